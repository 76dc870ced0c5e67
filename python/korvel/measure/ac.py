"""Frequency responses: dc_gain, bandwidth, unity_gain_frequency,
phase_margin, gain_margin.

A response is a complex trace over frequency, or a real one holding its
magnitude (linear, not dB). Gains are in dB; between two points the gain
and the phase are interpolated linearly over log10 of the frequency, as a
Bode plot draws them (linearly for a segment starting at 0 Hz). Phases are
in degrees, unwrapped along the sweep from the first point's phase in
(−180°, 180°].
"""

import numpy as np

from ._core import quiet, Reasons, Trace, crossing, value_at


def _gain_db(y):
    with np.errstate(divide="ignore"):
        return 20.0 * np.log10(np.abs(y))


def _phase_deg(y, what):
    if not np.iscomplexobj(y):
        raise TypeError(f"{what} needs a complex response: a magnitude has no phase")
    return np.degrees(np.unwrap(np.angle(y), axis=1))


def _start(t):
    reasons = Reasons(t.rows)
    last = t.last_index()
    reasons.set(last < 0, "no points")
    reasons.set(last < 1, "fewer than two points")
    return reasons


@quiet
def dc_gain(h, *, x=None):
    """The gain at the first point of the sweep, in dB."""
    t = Trace(h, x, "h")
    reasons = Reasons(t.rows)
    reasons.set(t.last_index() < 0, "no points")
    return t.result(_gain_db(t.y[:, 0]), reasons.text, "dB")


@quiet
def bandwidth(h, db=3.0, *, x=None):
    """The first frequency where the gain has fallen `db` dB below the gain
    at the first point (the −3 dB bandwidth by default). NaN when it never
    falls that far."""
    t = Trace(h, x, "h")
    reasons = _start(t)
    out = np.full(t.rows, np.nan)
    for rows in t.block_rows():
        g = _gain_db(t.y[rows])
        v, found = crossing(g, t.xrows(rows), g[:, 0] - db, "fall", logx=True)
        reasons.set(~found, f"the gain never falls {db:g} dB below its first point's", rows)
        out[rows] = v
    return t.result(out, reasons.text, t.sweep_units)


def _unity(t, rows):
    g = _gain_db(t.y[rows])
    return crossing(g, t.xrows(rows), np.zeros(g.shape[0]), "fall", logx=True)


UNITY_REASON = "the gain never falls through 0 dB"


@quiet
def unity_gain_frequency(h, *, x=None):
    """The first frequency where the gain falls through 0 dB. NaN when it
    never does."""
    t = Trace(h, x, "h")
    reasons = _start(t)
    out = np.full(t.rows, np.nan)
    for rows in t.block_rows():
        v, found = _unity(t, rows)
        reasons.set(~found, UNITY_REASON, rows)
        out[rows] = v
    return t.result(out, reasons.text, t.sweep_units)


@quiet
def phase_margin(loop, *, x=None):
    """180° plus the loop's unwrapped phase at its unity-gain frequency, in
    degrees. NaN when the gain never falls through 0 dB."""
    t = Trace(loop, x, "loop")
    reasons = _start(t)
    out = np.full(t.rows, np.nan)
    for rows in t.block_rows():
        xb = t.xrows(rows)
        f0, found = _unity(t, rows)
        reasons.set(~found, UNITY_REASON, rows)
        phase = _phase_deg(t.y[rows], "phase_margin")
        out[rows] = 180.0 + value_at(phase, xb, f0, logx=True)
    return t.result(out, reasons.text, "deg")


@quiet
def gain_margin(loop, *, x=None):
    """Minus the loop's gain in dB where its unwrapped phase first falls
    through −180°. NaN when the phase never gets there."""
    t = Trace(loop, x, "loop")
    reasons = _start(t)
    out = np.full(t.rows, np.nan)
    for rows in t.block_rows():
        xb = t.xrows(rows)
        phase = _phase_deg(t.y[rows], "gain_margin")
        f180, found = crossing(phase, xb, np.full(phase.shape[0], -180.0), "fall", logx=True)
        reasons.set(~found, "the phase never falls through -180°", rows)
        out[rows] = -value_at(_gain_db(t.y[rows]), xb, f180, logx=True)
    return t.result(out, reasons.text, "dB")
