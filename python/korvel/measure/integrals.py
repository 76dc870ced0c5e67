"""Integrals and extremes over a window of the sweep: integral, average,
rms (trapezoidal over the trace's own points, the window's ends
interpolated), minimum and maximum."""

import numpy as np

from ._core import quiet, Reasons, Trace, as_rows, gather, number_text, real_levels
from ._core import value_at as _value_at


def _window(t, start, stop):
    """(a, b) per row and the reasons of rows whose window is not inside
    their trace."""
    r = np.arange(t.rows)
    last = t.last_index()
    x_first = gather(t.x, r, np.zeros(t.rows, np.intp))
    x_last = gather(t.x, r, np.maximum(last, 0))
    a = x_first.astype(np.float64) if start is None else as_rows(start, t.rows, "start")
    b = x_last.astype(np.float64) if stop is None else as_rows(stop, t.rows, "stop")
    reasons = Reasons(t.rows)
    reasons.set(last < 0, "no points")
    reasons.set(~(b > a), "an empty window: stop is not after start")
    with np.errstate(invalid="ignore"):
        outside = (a < x_first) | (b > x_last)
    if outside.any():
        text = "the window reaches beyond the trace's sweep"
        if np.ndim(start) == 0 and np.ndim(stop) == 0:
            lo = "start" if start is None else number_text(float(start))
            hi = "end" if stop is None else number_text(float(stop))
            text = f"the window [{lo}, {hi}] reaches beyond the trace's sweep"
        reasons.set(outside, text)
    return a, b, reasons


def _trapezoid(t, a, b, square):
    """∫ y dx (∫ |y|² dx when square) over [a, b] per row, the trace linear
    between its points."""
    dtype = np.float64 if square or not np.iscomplexobj(t.y) else np.complex128
    out = np.zeros(t.rows, dtype)
    for rows in t.block_rows():
        yb, xb = t.y[rows], t.xrows(rows)
        if xb.ndim == 1:
            xb = xb[None, :]
        x0, x1 = xb[:, :-1], xb[:, 1:]
        y0, y1 = yb[:, :-1], yb[:, 1:]
        lo, hi = a[rows][:, None], b[rows][:, None]
        with np.errstate(invalid="ignore", divide="ignore"):
            xa = np.clip(x0, lo, hi)
            xc = np.clip(x1, lo, hi)
            dx = x1 - x0
            slope = np.where(dx > 0, (y1 - y0) / np.where(dx > 0, dx, 1.0), 0.0)
            ya = y0 + slope * (xa - x0)
            yc = y0 + slope * (xc - x0)
            if square:
                ya = ya.real**2 + ya.imag**2 if np.iscomplexobj(ya) else ya * ya
                yc = yc.real**2 + yc.imag**2 if np.iscomplexobj(yc) else yc * yc
            area = (xc - xa) * (ya + yc) * 0.5
        # A segment with a NaN end (a padded tail) adds nothing.
        area = np.where(np.isfinite(area), area, 0)
        out[rows] = area.sum(axis=1)
    return out


@quiet
def integral(y, start=None, stop=None, *, x=None):
    """∫ y dx from start to stop (the whole sweep by default), trapezoidal
    over the trace's own points, the window's ends interpolated. NaN when
    the window is empty or reaches beyond the trace."""
    t = Trace(y, x)
    a, b, reasons = _window(t, start, stop)
    out = _trapezoid(t, a, b, square=False)
    out = np.where(reasons.text == "", out, np.nan)
    units = f"{t.units}*{t.sweep_units}" if t.units and t.sweep_units else ""
    return t.result(out, reasons.text, units)


@quiet
def average(y, start=None, stop=None, *, x=None):
    """integral(y, start, stop) / (stop − start): the mean over the sweep,
    not over the points."""
    t = Trace(y, x)
    a, b, reasons = _window(t, start, stop)
    with np.errstate(invalid="ignore", divide="ignore"):
        out = _trapezoid(t, a, b, square=False) / (b - a)
    out = np.where(reasons.text == "", out, np.nan)
    return t.result(out, reasons.text, t.units)


@quiet
def rms(y, start=None, stop=None, *, x=None):
    """√(∫ |y|² dx / (stop − start)), the squares trapezoidal over the
    trace's own points and the window's interpolated ends."""
    t = Trace(y, x)
    a, b, reasons = _window(t, start, stop)
    with np.errstate(invalid="ignore", divide="ignore"):
        out = np.sqrt(_trapezoid(t, a, b, square=True) / (b - a))
    out = np.where(reasons.text == "", out, np.nan)
    return t.result(out, reasons.text, t.units)


def _extreme(y, start, stop, x, where, largest):
    t = Trace(y, x)
    a, b, reasons = _window(t, start, stop)
    value = np.full(t.rows, np.nan)
    at = np.full(t.rows, np.nan)
    for rows in t.block_rows():
        yb, xb = real_levels(t.y[rows]), t.xrows(rows)
        xf = np.broadcast_to(xb, yb.shape)
        with np.errstate(invalid="ignore"):
            keep = (xf >= a[rows][:, None]) & (xf <= b[rows][:, None]) & np.isfinite(yb)
        fill = -np.inf if largest else np.inf
        masked = np.where(keep, yb, fill)
        i = np.argmax(masked, axis=1) if largest else np.argmin(masked, axis=1)
        r = np.arange(yb.shape[0])
        v = masked[r, i]
        xv = gather(xb, r, i).astype(np.float64)
        # The window's own ends, where the trace is interpolated.
        for end in (a[rows], b[rows]):
            ve = _value_at(yb, xb, end)
            with np.errstate(invalid="ignore"):
                better = (ve > v) if largest else (ve < v)
            v = np.where(better, ve, v)
            xv = np.where(better, end, xv)
        value[rows] = v
        at[rows] = xv
    bad = reasons.text != ""
    value[bad] = np.nan
    at[bad] = np.nan
    v = t.result(value, reasons.text, t.units)
    if not where:
        return v
    return v, t.result(at, reasons.text, t.sweep_units)


@quiet
def minimum(y, where=False, start=None, stop=None, *, x=None):
    """The smallest value of the trace from start to stop (its magnitude for
    a complex trace); with where=True the pair (value, sweep value)."""
    return _extreme(y, start, stop, x, where, largest=False)


@quiet
def maximum(y, where=False, start=None, stop=None, *, x=None):
    """The largest value of the trace from start to stop (its magnitude for
    a complex trace); with where=True the pair (value, sweep value)."""
    return _extreme(y, start, stop, x, where, largest=True)
