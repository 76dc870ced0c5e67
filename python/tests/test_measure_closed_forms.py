"""korvel.measure on waveforms with closed forms, written by our writer on
uneven sweeps and read back: each measured to the precision that linear
interpolation on its own grid allows (the bound is derived in each test
from the grid's largest step h and the waveform's curvature)."""

import math
import warnings

import numpy as np
import pytest

import korvel
from korvel import measure as m
from measure_support import uneven, uneven_log, write_traces

TAU = 1e-6
T0 = 2e-6  # the input's step


@pytest.fixture(scope="module")
def rc(tmp_path_factory):
    """An RC step: "in" a ramp from 0 to 1 centred on T0 (its 50 % exactly
    at T0), "out" = 1 - exp(-(t - T0)/TAU) after T0."""
    t = uneven(0.0, T0 + 20 * TAU, 4001)
    d = 1e-9
    # The ramp's ends are points of the grid, so that it is exactly linear.
    t = np.unique(np.concatenate([t, [T0 - d, T0 + d]]))
    vin = np.clip((t - (T0 - d)) / (2 * d), 0.0, 1.0)
    out = np.where(t > T0, 1.0 - np.exp(-(t - T0) / TAU), 0.0)
    path = write_traces(tmp_path_factory.mktemp("rc") / "rc.psf", "time", t, {"in": vin, "out": out})
    return korvel.open(path).to_xarray(), t


def _interp_time_error(t, curvature, slope):
    """Bound of the time error of a level crossing: the linear
    interpolation's value error h²/8·|y''| over the slope."""
    h = np.max(np.diff(t))
    return h * h / 8 * curvature / slope


def test_rc_step_rise_time_delay_and_settling(rc):
    ds, t = rc
    final = 1.0 - math.exp(-(t[-1] - T0) / TAU)
    lo, hi = 0.1 * final, 0.9 * final
    t_lo, t_hi = -TAU * math.log(1 - lo), -TAU * math.log(1 - hi)
    # y'' = -y'/TAU: the error of each crossing is below h²/(8 TAU).
    err = _interp_time_error(t, 1.0 / TAU**2, 1.0 / TAU) * 2
    assert abs(m.rise_time(ds["out"]) - (t_hi - t_lo)) <= err
    assert (t_hi - t_lo) == pytest.approx(TAU * math.log(9), rel=1e-8)
    # 50 % delay from in (exact: its ramp is linear) to out: TAU·ln 2.
    assert abs(m.delay(ds["in"], ds["out"], 0.5) - TAU * math.log(2)) <= err
    assert abs(m.cross(ds["out"], 0.5) - (T0 + TAU * math.log(2))) <= err
    # Settling into 1 % of the step: |y − final| = exp(-(t-T0)/TAU) − (1 − final).
    t_s = T0 - TAU * math.log(0.01 * final + (1 - final))
    assert abs(m.settling_time(ds["out"], band=0.01) - t_s) <= err
    # The value between two points: on the line between them.
    x0 = 0.5 * (t[100] + t[101])
    assert m.value_at(ds["out"], x0) == pytest.approx(0.5 * (float(ds["out"][100]) + float(ds["out"][101])))


def test_rc_fall_time_of_the_mirrored_step(tmp_path):
    t = uneven(0.0, 20 * TAU, 3001, seed=3)
    y = 5.0 * np.exp(-t / TAU)  # from 5 down to (nearly) 0
    ds = korvel.open(write_traces(tmp_path / "fall.psf", "time", t, {"v": y})).to_xarray()
    final = float(y[-1])
    lvl = lambda frac: 5.0 + frac * (final - 5.0)  # noqa: E731
    expected = -TAU * math.log(lvl(0.9) / 5) + TAU * math.log(lvl(0.1) / 5)
    err = _interp_time_error(t, 1.0 / TAU**2, 1.0 / TAU) * 2
    assert abs(m.fall_time(ds["v"]) - expected) <= err
    assert m.rise_time(ds["v"]) != m.rise_time(ds["v"])  # NaN: no rising step


@pytest.mark.parametrize("zeta", [0.2, 0.5, 0.7])
def test_damped_second_order_overshoot(tmp_path, zeta):
    wn = 2 * math.pi * 1e6
    wd = wn * math.sqrt(1 - zeta**2)
    t = uneven(0.0, 40 / (zeta * wn), 8001, seed=5)
    y = 1 - np.exp(-zeta * wn * t) * (np.cos(wd * t) + zeta / math.sqrt(1 - zeta**2) * np.sin(wd * t))
    ds = korvel.open(write_traces(tmp_path / "damped.psf", "time", t, {"out": y})).to_xarray()
    expected = 100 * math.exp(-zeta * math.pi / math.sqrt(1 - zeta**2))
    # The peak falls between points: the largest sample is below it by at
    # most h²/8·|y''|, and |y''| <= wn²/sqrt(1 − ζ²) there.
    h = np.max(np.diff(t))
    err = 100 * h * h / 8 * wn**2 / math.sqrt(1 - zeta**2)
    assert abs(m.overshoot(ds["out"], final=1.0) - expected) <= err
    # An overdamped step has none.
    assert m.overshoot(ds["out"] * 0 + (1 - np.exp(-t / TAU)), final=1.0) == 0.0


@pytest.fixture(scope="module")
def sines(tmp_path_factory):
    """A 10 kHz sine of amplitude 2 over 50 whole periods, a harmonic mix
    of 1 kHz (3rd and 5th harmonics), a 30 % square-ish pulse train."""
    f0 = 10e3
    t = uneven(0.0, 50 / f0, 40001, seed=9)
    sine = 2.0 * np.sin(2 * np.pi * f0 * t + 0.3)
    f1 = 1e3
    tm = uneven(0.0, 10 / f1, 20001, seed=13)
    mix = np.sin(2 * np.pi * f1 * tm) + 0.1 * np.sin(2 * np.pi * 3 * f1 * tm) + 0.05 * np.sin(2 * np.pi * 5 * f1 * tm)
    folder = tmp_path_factory.mktemp("sines")
    a = korvel.open(write_traces(folder / "sine.psf", "time", t, {"y": sine})).to_xarray()
    b = korvel.open(write_traces(folder / "mix.psf", "time", tm, {"y": mix})).to_xarray()
    return a, t, b, tm


def test_sine_frequency_period_rms_and_duty(sines):
    ds, t, _, _ = sines
    y = ds["y"]
    f0, amp = 10e3, 2.0
    h = np.max(np.diff(t))
    # Zero crossings of a sine: there y'' = 0, the interpolation error is of
    # order h³; over 49 periods the frequency is good to far better than h².
    w = 2 * np.pi * f0
    assert m.frequency(y) == pytest.approx(f0, rel=(w * h) ** 2)
    assert m.period(y) == pytest.approx(1 / f0, rel=(w * h) ** 2)
    assert m.duty_cycle(y, level=0.0) == pytest.approx(0.5, abs=(w * h) ** 2)
    # Trapezoids of y² over whole periods: relative error below (w h)²/6.
    assert m.rms(y) == pytest.approx(amp / math.sqrt(2), rel=(w * h) ** 2 / 6)
    assert m.average(y) == pytest.approx(0.0, abs=amp * (w * h) ** 2)
    # A window of its own: from a quarter period to 10.25 periods.
    assert m.rms(y, start=0.25 / f0, stop=10.25 / f0) == pytest.approx(amp / math.sqrt(2), rel=1e-3)
    top, where = m.maximum(y, where=True)
    assert top == pytest.approx(amp, rel=(w * h) ** 2 / 8)
    assert math.sin(w * where + 0.3) == pytest.approx(1.0, abs=(w * h) ** 2)
    assert m.minimum(y) == pytest.approx(-amp, rel=(w * h) ** 2 / 8)


def test_integral_exact_on_a_piecewise_linear_trace(tmp_path):
    # Linear between points, the trapezoids are exact, window ends included.
    x = np.array([0.0, 0.1, 0.35, 1.0, 2.0])
    y = np.array([0.0, 1.0, -1.0, 2.0, 2.0])
    ds = korvel.open(write_traces(tmp_path / "pwl.psf", "time", x, {"y": y})).to_xarray()
    total = 0.1 * 0.5 + 0.25 * 0.0 + 0.65 * 0.5 + 1.0 * 2.0
    assert m.integral(ds["y"]) == pytest.approx(total, rel=1e-12)
    # [0.05, 1.5]: y(0.05) = 0.5, y(1.5) = 2.
    part = 0.05 * 0.75 + 0.0 + 0.65 * 0.5 + 0.5 * 2.0
    assert m.integral(ds["y"], start=0.05, stop=1.5) == pytest.approx(part, rel=1e-12)
    assert m.average(ds["y"], start=0.05, stop=1.5) == pytest.approx(part / 1.45, rel=1e-12)
    # The largest value inside a window can be its interpolated end.
    assert m.maximum(ds["y"], start=0.0, stop=0.05) == pytest.approx(0.5)


def test_thd_sndr_enob_of_a_known_harmonic_mix(sines):
    _, _, ds, tm = sines
    expected = 100 * math.sqrt(0.1**2 + 0.05**2)
    # Resampled linearly onto 8192 points: the 5th harmonic has ~40 points
    # of the file per period, the linear interpolation's error is below
    # (2π·5·f·h)²/8 of its amplitude sum.
    h = np.max(np.diff(tm))
    err = 100 * (2 * np.pi * 5e3 * h) ** 2 / 8 * 1.15
    assert abs(m.thd(ds["y"], 1e3, n=8192) - expected) <= err
    assert abs(m.thd(ds["y"], 1e3, n=8192, window="rect") - expected) <= err
    # harmonics=3 counts the 3rd only.
    assert abs(m.thd(ds["y"], 1e3, harmonics=3, n=8192) - 10.0) <= err
    # Everything but the fundamental is the two harmonics.
    sndr = 10 * math.log10(1 / (0.1**2 + 0.05**2))
    assert m.sndr(ds["y"], 1e3, n=8192) == pytest.approx(sndr, abs=0.05)
    assert m.enob(ds["y"], 1e3, n=8192) == pytest.approx((sndr - 1.76) / 6.02, abs=0.01)
    freqs, amps = m.spectrum(ds["y"], n=8192, window="rect")
    k = int(round(3e3 * (tm[-1] - tm[0])))
    assert freqs[k] == pytest.approx(3e3)
    assert float(amps[k]) == pytest.approx(0.1, abs=1e-3)


F_POLE = 1e6


@pytest.fixture(scope="module")
def ac(tmp_path_factory):
    """One pole (gain 10 at 1 MHz), a two-pole and a three-pole loop, on
    an uneven log sweep, 20 points a decade on average."""
    f = uneven_log(1e2, 1e10, 161)
    f = np.unique(np.concatenate([f, [F_POLE]]))
    one = 10.0 / (1 + 1j * f / F_POLE)
    two = 1e3 / ((1 + 1j * f / 1e4) * (1 + 1j * f / 2e7))
    three = 100.0 / (1 + 1j * f / 1e5) ** 3
    path = write_traces(tmp_path_factory.mktemp("ac") / "ac.psf", "freq", f,
                        {"one": one, "two": two, "three": three, "mag": np.abs(one)}, sweep_units="Hz")
    return korvel.open(path).to_xarray(), f


def _log_err(f, curvature_db, slope_db):
    """Bound of the relative frequency error of a gain crossing, linear in
    dB over log10 f: h²/8·curvature (dB per decade²) over the slope (dB per
    decade), h the largest step in decades."""
    h = np.max(np.diff(np.log10(f)))
    return 10 ** (h * h / 8 * curvature_db / slope_db) - 1


def test_one_pole_bandwidth_and_phase_at_the_pole(ac):
    ds, f = ac
    # The gain is 3.0103 dB down at the pole; its curvature there in dB
    # over log10 f is 20·ln10/2 and its slope 10 dB a decade.
    rel = _log_err(f, 20 * math.log(10) / 2, 10.0)
    assert m.bandwidth(ds["one"], db=10 * math.log10(2)) == pytest.approx(F_POLE, rel=rel)
    assert m.bandwidth(ds["mag"], db=10 * math.log10(2)) == pytest.approx(F_POLE, rel=rel)
    assert m.dc_gain(ds["one"]) == pytest.approx(20.0, abs=1e-6)
    # Scaled to 0 dB at the pole, the phase there is −45°: margin 135°.
    at_pole = ds["one"] * (math.sqrt(2) / 10)
    assert m.unity_gain_frequency(at_pole) == pytest.approx(F_POLE, rel=1e-9)
    assert m.phase_margin(at_pole) == pytest.approx(135.0, abs=1e-9)


def test_two_pole_phase_margin_and_three_pole_gain_margin(ac):
    ds, f = ac
    a0, p1, p2 = 1e3, 1e4, 2e7
    # |L| = 1: (1 + x/p1²)(1 + x/p2²) = a0², x = f².
    qa, qb, qc = 1 / (p1 * p2) ** 2, 1 / p1**2 + 1 / p2**2, 1 - a0**2
    fu = math.sqrt((-qb + math.sqrt(qb * qb - 4 * qa * qc)) / (2 * qa))
    pm = 180 - math.degrees(math.atan(fu / p1) + math.atan(fu / p2))
    h = np.max(np.diff(np.log10(f)))
    # Near fu the gain falls ~20-40 dB a decade with curvature below 30 dB
    # a decade², the phase bends by less than 70° a decade².
    rel = _log_err(f, 30.0, 20.0)
    assert m.unity_gain_frequency(ds["two"]) == pytest.approx(fu, rel=rel)
    assert abs(m.phase_margin(ds["two"]) - pm) <= 70 * h * h / 8 + 45 * math.log10(1 + rel)
    assert math.isnan(m.gain_margin(ds["two"]))
    assert "-180" in m.why(m.gain_margin(ds["two"]))
    # Three equal poles: −180° at p·√3, where |L| = a0 / 8.
    gm = -20 * math.log10(100.0 / 8)
    assert m.gain_margin(ds["three"]) == pytest.approx(gm, abs=60 * h * h / 8 + 1e-6)


NAN_CASES = [
    # (name, measurement on the RC file's traces, a word of the reason)
    ("level never reached", lambda ds: m.cross(ds["out"], 2.0), "no rising crossing of 2"),
    ("no falling edge", lambda ds: m.cross(ds["out"], 0.5, edge="fall"), "falling"),
    ("third crossing of a single one", lambda ds: m.cross(ds["out"], 0.5, n=3), "fewer than 3"),
    ("fall time of a rising step", lambda ds: m.fall_time(ds["out"]), "no falling step"),
    ("b never crosses after a", lambda ds: m.delay(ds["out"], ds["in"], 0.5), "after a's"),
    ("a never crosses", lambda ds: m.delay(ds["in"], ds["out"], 3.0), "a: no rising crossing"),
    ("no step", lambda ds: m.overshoot(ds["out"] * 0 + 1.0), "no step"),
    ("not settled at the end", lambda ds: m.settling_time(ds["out"], final=2.0), "does not settle"),
    ("not periodic", lambda ds: m.frequency(ds["out"]), "fewer than two rising crossings"),
    ("window beyond the trace", lambda ds: m.average(ds["out"], start=-1.0), "beyond the trace"),
    ("empty window", lambda ds: m.rms(ds["out"], start=3e-6, stop=2e-6), "empty window"),
    ("value outside the sweep", lambda ds: m.value_at(ds["out"], 1.0), "outside the sweep"),
    ("no unity gain", lambda ds: m.unity_gain_frequency(ds["in"] * 0 + 0.5 + 0j), "0 dB"),
    ("no 3 dB fall", lambda ds: m.bandwidth(ds["in"] * 0 + 1.0), "3 dB"),
]


@pytest.mark.parametrize("name,measure,word", NAN_CASES, ids=[c[0] for c in NAN_CASES])
def test_missing_events_are_nan_with_their_reason(rc, name, measure, word):
    ds, _ = rc
    result = measure(ds)
    assert math.isnan(float(result))
    assert word in m.why(result)
    assert word in result.attrs["reason"]


def test_a_measured_value_has_no_reason(rc):
    ds, t = rc
    assert m.why(m.rise_time(ds["out"])) == ""
    r = m.rise_time(ds["out"].values, x=t)
    assert isinstance(r, float) and m.why(r) == ""
    assert m.rise_time(ds["out"]).attrs["units"] == "s"


def test_complex_traces(tmp_path):
    t = uneven(0.0, 1.0, 2001, seed=21)
    z = (1 - np.exp(-t / 0.1)) * np.exp(1j * 2 * np.pi * 3 * t)  # magnitude: an RC step
    ds = korvel.open(write_traces(tmp_path / "z.psf", "time", t, {"z": z})).to_xarray()
    # Levels are crossed by the magnitude.
    assert m.cross(ds["z"], 0.5) == pytest.approx(m.cross(np.abs(ds["z"]), 0.5), rel=1e-12)
    assert m.rise_time(ds["z"]) == pytest.approx(m.rise_time(np.abs(ds["z"])), rel=1e-12)
    # Averages and integrals stay complex; rms is of |z|.
    avg = m.average(ds["z"])
    assert np.iscomplexobj(avg.values)
    assert complex(avg) == pytest.approx(np.trapz(z, t) / (t[-1] - t[0]), rel=1e-9)
    assert m.rms(ds["z"]) == pytest.approx(math.sqrt(np.trapz(np.abs(z) ** 2, t)), rel=1e-9)
    c = m.average(z, x=t)
    assert isinstance(c, complex) and m.why(c) == ""
    # A magnitude has no phase.
    with pytest.raises(TypeError, match="complex"):
        m.phase_margin(np.abs(ds["z"]))


BAD_ARGUMENTS = [
    (lambda: m.cross(np.arange(3.0), 1.0), TypeError, "x="),
    (lambda: m.cross(np.arange(3.0), 1.0, x=np.arange(4.0)), ValueError, "4 points"),
    (lambda: m.cross(np.arange(3.0), 1.0, edge="up", x=np.arange(3.0)), ValueError, "edge"),
    (lambda: m.cross(np.arange(3.0), 1.0, n=0, x=np.arange(3.0)), ValueError, "from 1"),
    (lambda: m.thd(np.arange(8.0), 1.0, window="kaiser", x=np.arange(8.0)), ValueError, "window"),
    (lambda: m.why(1.5), TypeError, "korvel.measure"),
]


@pytest.mark.parametrize("call,error,word", BAD_ARGUMENTS)
def test_bad_arguments_raise(call, error, word):
    with pytest.raises(error, match=word):
        call()


def test_tiny_and_empty_traces_are_nan_not_errors():
    one = m.rise_time(np.array([1.0]), x=np.array([0.0]))
    assert math.isnan(one) and "fewer than two points" in m.why(one)
    empty = m.frequency(np.array([np.nan, np.nan]), x=np.array([0.0, 1.0]))
    assert math.isnan(empty) and m.why(empty) == "no points"
    assert math.isnan(m.average(np.array([np.nan] * 3), x=np.arange(3.0)))


HOSTILE = {
    "no points": (np.array([]), np.array([])),
    "one point": (np.array([1.0]), np.array([0.0])),
    "NaN inside": (np.array([0, np.nan, 1, 2.0, np.nan, 0]), np.arange(6.0)),
    "infinities": (np.array([0, np.inf, 1, -np.inf, 0.0]), np.arange(5.0)),
    "repeated sweep values": (np.array([0, 1, 1, 2.0, 0]), np.array([0, 1, 1, 1, 2.0])),
    "NaN in the sweep": (np.array([0, 1, 2.0, 3]), np.array([0, np.nan, 2, 3.0])),
    "integers": (np.arange(10), np.arange(10)),
}
EVERY_MEASUREMENT = [
    lambda y, x: m.cross(y, 0.5, x=x), lambda y, x: m.value_at(y, 0.5, x=x), lambda y, x: m.delay(y, y, 0.5, x=x),
    lambda y, x: m.rise_time(y, x=x), lambda y, x: m.fall_time(y, x=x), lambda y, x: m.overshoot(y, x=x),
    lambda y, x: m.settling_time(y, x=x), lambda y, x: m.frequency(y, x=x), lambda y, x: m.duty_cycle(y, x=x),
    lambda y, x: m.average(y, x=x), lambda y, x: m.rms(y, x=x), lambda y, x: m.integral(y, x=x),
    lambda y, x: m.minimum(y, x=x), lambda y, x: m.maximum(y, where=True, x=x)[1], lambda y, x: m.dc_gain(y, x=x),
    lambda y, x: m.bandwidth(y, x=x), lambda y, x: m.unity_gain_frequency(y, x=x),
    lambda y, x: m.phase_margin(y + 0j, x=x), lambda y, x: m.gain_margin(y + 0j, x=x),
    lambda y, x: m.thd(y, 1.0, x=x, n=16), lambda y, x: m.sndr(y, 1.0, x=x, n=16),
]


@pytest.mark.parametrize("name", list(HOSTILE))
def test_odd_traces_give_numbers_or_nan_never_errors_or_warnings(name):
    y, x = HOSTILE[name]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for measure in EVERY_MEASUREMENT:
            result = measure(y, x)
            value = complex(result) if isinstance(result, complex) else float(result)
            assert value == value or m.why(result) != ""  # NaN comes with its reason
