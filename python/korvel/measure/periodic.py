"""Periodic traces: frequency, period, duty_cycle, from the rising
crossings of a level."""

import numpy as np

from ._core import quiet, Reasons, Trace, as_rows, gather, number_text, segment_crossings, real_levels


def _levels(t, level):
    if level is not None:
        return as_rows(level, t.rows, "level"), number_text(float(level)) if np.ndim(level) == 0 else "the level"
    lv = np.full(t.rows, np.nan)
    for rows in t.block_rows():
        yb = real_levels(t.y[rows])
        lv[rows] = 0.5 * (np.fmin.reduce(yb, axis=1) + np.fmax.reduce(yb, axis=1))
    return lv, "the midpoint of its minimum and maximum"


def _segment_times(yb, xb, c, lv):
    """(row, time) of every crossing segment marked in c, interpolated."""
    r, i = np.nonzero(c)
    y0, y1 = yb[r, i], yb[r, i + 1]
    x0, x1 = gather(xb, r, i), gather(xb, r, i + 1)
    return r, x0 + (lv[r] - y0) / (y1 - y0) * (x1 - x0), i


def _periods(y, level, x, duty):
    t = Trace(y, x)
    lv, text = _levels(t, level)
    reasons = Reasons(t.rows)
    reasons.set(t.last_index() < 0, "no points")
    freq = np.full(t.rows, np.nan)
    dc = np.full(t.rows, np.nan)
    for rows in t.block_rows():
        yb, xb = real_levels(t.y[rows]), t.xrows(rows)
        nrow = yb.shape[0]
        if yb.shape[1] < 2:
            reasons.set(np.ones(nrow, bool), f"fewer than two rising crossings of {text}", rows)
            continue
        lvb = lv[rows]
        rise = segment_crossings(yb, lvb, "rise")
        r, tr, ir = _segment_times(yb, xb, rise, lvb)
        count = np.bincount(r, minlength=nrow)
        enough = count >= 2
        reasons.set(~enough, f"fewer than two rising crossings of {text}", rows)
        # The crossings come row by row in sweep order: the first and the
        # last of each row bound its whole periods.
        first_at = np.zeros(nrow, np.intp)
        first_at[1:] = np.cumsum(count)[:-1]
        last_at = first_at + count - 1
        safe_first = np.minimum(first_at, max(tr.size - 1, 0))
        safe_last = np.clip(last_at, 0, max(tr.size - 1, 0))
        t_first = np.where(enough, tr[safe_first] if tr.size else np.nan, np.nan)
        t_last = np.where(enough, tr[safe_last] if tr.size else np.nan, np.nan)
        with np.errstate(invalid="ignore", divide="ignore"):
            span = t_last - t_first
            freq[rows] = np.where(enough, (count - 1) / span, np.nan)
        if duty:
            fall = segment_crossings(yb, lvb, "fall")
            rf, tf, i_f = _segment_times(yb, xb, fall, lvb)
            i_first = np.where(enough, ir[safe_first] if ir.size else 0, 0)
            i_last = np.where(enough, ir[safe_last] if ir.size else 0, 0)
            inside = (i_f > i_first[rf]) & (i_f < i_last[rf])
            falls = np.bincount(rf[inside], weights=tf[inside], minlength=nrow)
            rises = np.bincount(r, weights=tr, minlength=nrow) - np.where(enough, t_last, 0.0)
            with np.errstate(invalid="ignore", divide="ignore"):
                dc[rows] = np.where(enough, (falls - rises) / span, np.nan)
    return t, freq, dc, reasons


@quiet
def frequency(y, level=None, *, x=None):
    """1 / the mean spacing of the rising crossings of `level` (by default
    the midpoint of the trace's minimum and maximum): (crossings − 1) over
    the time from the first to the last. NaN with fewer than two."""
    t, freq, _, reasons = _periods(y, level, x, duty=False)
    return t.result(freq, reasons.text, "Hz" if t.sweep_units == "s" else "")


@quiet
def period(y, level=None, *, x=None):
    """The mean spacing of the rising crossings of `level`: 1 / frequency."""
    t, freq, _, reasons = _periods(y, level, x, duty=False)
    with np.errstate(divide="ignore"):
        return t.result(1.0 / freq, reasons.text, t.sweep_units)


@quiet
def duty_cycle(y, level=None, *, x=None):
    """The fraction of the time the trace is at or above `level`, over the
    whole periods from its first rising crossing to its last (a number
    from 0 to 1). NaN with fewer than two rising crossings."""
    t, _, dc, reasons = _periods(y, level, x, duty=True)
    return t.result(dc, reasons.text)
