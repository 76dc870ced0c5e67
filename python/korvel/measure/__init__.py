"""Measurements of traces: crossings, delays, rise and fall times,
overshoot, settling, frequency, averages, AC margins and spectra.

    from korvel import measure
    ds = korvel.open("tran.psf").to_xarray()
    measure.rise_time(ds["out"])            # a number, in the sweep's units
    measure.delay(ds["in"], ds["out"], 0.9)

Each function takes a trace as a 1-D numpy array with its sweep as x=, or
as an xarray DataArray whose last dimension is the sweep (its coordinate:
the dimension's own, or, for runs padded to a common length, a coordinate
over (run, point)). A DataArray with more dimensions (run, or any other) is
measured whole, with array operations over all its runs at once, and the
result is a DataArray over those other dimensions; a numpy array with
leading axes gives a numpy array over them.

Between two points a trace is linear: levels are crossed where the line
between the points crosses them, on the file's own uneven points, never on
a resampled grid (spectrum, thd, sndr and enob resample, and say so). A
run that ends early ends in NaN (a padded run) and is measured on its own
points.

Where the event does not exist (no crossing, no settling, a window beyond
the trace) the result is NaN, never an exception, and why(result) says why:
a str for a number, an array of str for a numpy array, and for a DataArray
the "reason" coordinate over its dimensions, "" where measured (its
attrs["reason"] sums the reasons up: "no rising crossing of 0.5 (3 of
1000)"). Bad arguments (an unknown edge, a numpy trace without x=) raise.
"""

from ._core import ComplexValue, Measured, Value
from .ac import bandwidth, dc_gain, gain_margin, phase_margin, unity_gain_frequency
from .integrals import average, integral, maximum, minimum, rms
from .periodic import duty_cycle, frequency, period
from .reason import why
from .spectra import enob, sndr, spectrum, thd
from .transitions import cross, delay, fall_time, overshoot, rise_time, settling_time, value_at

__all__ = [
    "cross", "value_at", "delay", "rise_time", "fall_time", "overshoot", "settling_time",
    "frequency", "period", "duty_cycle",
    "average", "rms", "integral", "minimum", "maximum",
    "dc_gain", "bandwidth", "unity_gain_frequency", "phase_margin", "gain_margin",
    "spectrum", "thd", "sndr", "enob",
    "why", "Value", "ComplexValue", "Measured",
]
