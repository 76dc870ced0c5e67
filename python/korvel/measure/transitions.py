"""Crossings and steps: cross, value_at, delay, rise_time, fall_time,
overshoot, settling_time."""

import numpy as np

from ._core import (quiet, Reasons, Trace, as_rows, check_edge, crossing, crossing_after, edge_word, gather,
                    number_text, real_levels)
from ._core import value_at as _value_at


def _level_text(level, given):
    return number_text(float(given)) if np.ndim(given) == 0 else "its level"


def _crossing_reason(edge, level_text, n):
    word = edge_word(edge)
    kind = f"{word} crossing" if word else "crossing"
    if n == 1:
        return f"no {kind} of {level_text}"
    if n == -1:
        return f"no {kind} of {level_text}"
    return f"fewer than {abs(n)} {kind}s of {level_text}"


def _check_n(n):
    if isinstance(n, bool) or int(n) != n or n == 0:
        raise ValueError(f"n counts crossings from 1 (or back from -1), not {n!r}")
    return int(n)


def _empty_rows(trace, reasons, need=2):
    last = trace.last_index()
    reasons.set(last < 0, "no points")
    reasons.set(last < need - 1, "fewer than two points")


@quiet
def cross(y, level, edge="rise", n=1, *, x=None):
    """The sweep value of the n-th crossing of `level` (n=-1 the last, -2 the
    one before), on the rising, falling or either edge, interpolated
    linearly between the two points around it. A complex trace is measured
    on its magnitude. NaN when there is no such crossing."""
    check_edge(edge)
    n = _check_n(n)
    t = Trace(y, x)
    lv = as_rows(level, t.rows, "level")
    out = np.full(t.rows, np.nan)
    reasons = Reasons(t.rows)
    _empty_rows(t, reasons)
    for rows in t.block_rows():
        v, found = crossing(real_levels(t.y[rows]), t.xrows(rows), lv[rows], edge, n)
        out[rows] = v
        reasons.set(~found, _crossing_reason(edge, _level_text(lv, level), n), rows)
    return t.result(out, reasons.text, t.sweep_units)


@quiet
def value_at(y, x0, *, x=None):
    """The trace at the sweep value x0, interpolated linearly; NaN outside
    the trace's sweep."""
    t = Trace(y, x)
    at = as_rows(x0, t.rows, "x0")
    out = value_at_rows(t, at)
    reasons = Reasons(t.rows)
    _empty_rows(t, reasons, need=1)
    reasons.set(np.isnan(out), f"{_level_text(at, x0)} is outside the sweep")
    return t.result(out, reasons.text, t.units)


def value_at_rows(t, at):
    out = None
    for rows in t.block_rows():
        v = _value_at(t.y[rows], t.xrows(rows), at[rows])
        if out is None:
            out = np.full(t.rows, np.nan, dtype=v.dtype)
        out[rows] = v
    return out


@quiet
def delay(a, b, level_a, level_b=None, edge_a="rise", edge_b="rise", n=1, *, x=None):
    """b's first crossing of level_b (level_a by default) at or after a's
    n-th crossing of level_a, minus a's: the delay from a to b. NaN when a
    never crosses, or b does not cross after it."""
    check_edge(edge_a)
    check_edge(edge_b)
    n = _check_n(n)
    ta = Trace(a, x, "a")
    tb = Trace(b, x, "b")
    if ta.rows != tb.rows or ta.lead != tb.lead:
        raise ValueError(f"a and b have different leading shapes: {ta.lead} and {tb.lead}")
    la = as_rows(level_a, ta.rows, "level_a")
    lb = la if level_b is None else as_rows(level_b, tb.rows, "level_b")
    given_b = level_a if level_b is None else level_b
    out = np.full(ta.rows, np.nan)
    reasons = Reasons(ta.rows)
    _empty_rows(ta, reasons)
    _empty_rows(tb, reasons)
    for rows in ta.block_rows():
        t0, fa = crossing(real_levels(ta.y[rows]), ta.xrows(rows), la[rows], edge_a, n)
        reasons.set(~fa, "a: " + _crossing_reason(edge_a, _level_text(la, level_a), n), rows)
        t1, fb = crossing_after(real_levels(tb.y[rows]), tb.xrows(rows), lb[rows], edge_b, t0)
        word = edge_word(edge_b)
        reasons.set(~fb, f"b: no {word + ' ' if word else ''}crossing of {_level_text(lb, given_b)} after a's", rows)
        out[rows] = t1 - t0
    return ta.result(out, reasons.text, ta.sweep_units)


def _ends(t, initial, final):
    """initial and final of each row: the given ones, else the first and the
    last finite values."""
    r = np.arange(t.rows)
    last = t.last_index()
    y = t.y
    if initial is None:
        ini = real_levels(y[:, 0]).astype(np.float64)
        ini = np.where(last >= 0, ini, np.nan)
    else:
        ini = as_rows(initial, t.rows, "initial")
    if final is None:
        fin = real_levels(y[r, np.maximum(last, 0)]).astype(np.float64)
        fin = np.where(last >= 0, fin, np.nan)
    else:
        fin = as_rows(final, t.rows, "final")
    return ini, fin


def _transition(y, low, high, initial, final, x, rising):
    t = Trace(y, x)
    ini, fin = _ends(t, initial, final)
    step = fin - ini
    reasons = Reasons(t.rows)
    _empty_rows(t, reasons)
    if rising:
        reasons.set(~(step > 0), "no rising step: the final value is not above the initial one")
        ok = step > 0
    else:
        reasons.set(~(step < 0), "no falling step: the final value is not below the initial one")
        ok = step < 0
    edge = "rise" if rising else "fall"
    lo = np.where(ok, ini + low * step, np.nan)
    hi = np.where(ok, ini + high * step, np.nan)
    out = np.full(t.rows, np.nan)
    for rows in t.block_rows():
        yb, xb = real_levels(t.y[rows]), t.xrows(rows)
        t_lo, f_lo = crossing(yb, xb, lo[rows], edge)
        t_hi, f_hi = crossing(yb, xb, hi[rows], edge)
        # From the trace's own start the high level is crossed after the low
        # one; with an initial value of the caller's it may be crossed first.
        early = f_lo & f_hi & (t_hi < t_lo)
        if early.any():
            e = np.flatnonzero(early)
            xe = xb if xb.ndim == 1 else xb[e]
            t_hi[e], f_hi[e] = crossing_after(yb[e], xe, hi[rows][e], edge, t_lo[e])
        reasons.set(~f_lo, f"the trace never crosses its {100 * low:g} % level", rows)
        reasons.set(~f_hi, f"the trace never crosses its {100 * high:g} % level after its {100 * low:g} % level",
                    rows)
        out[rows] = t_hi - t_lo
    return t.result(out, reasons.text, t.sweep_units)


@quiet
def rise_time(y, low=0.1, high=0.9, initial=None, final=None, *, x=None):
    """From the first rising crossing of initial + low·(final − initial) to
    the first rising crossing of initial + high·(final − initial) after it;
    initial and final default to the trace's first and last values. NaN
    when the step does not rise or a level is never crossed."""
    return _transition(y, low, high, initial, final, x, rising=True)


@quiet
def fall_time(y, low=0.1, high=0.9, initial=None, final=None, *, x=None):
    """rise_time of a falling step: from the first falling crossing of
    initial + low·(final − initial) to the first falling crossing of
    initial + high·(final − initial) after it."""
    return _transition(y, low, high, initial, final, x, rising=False)


@quiet
def overshoot(y, initial=None, final=None, *, x=None):
    """How far the trace goes past its final value, in percent of the step
    (final − initial): beyond the final value in the step's direction; 0
    when it never passes it. NaN when there is no step."""
    t = Trace(y, x)
    ini, fin = _ends(t, initial, final)
    step = fin - ini
    reasons = Reasons(t.rows)
    _empty_rows(t, reasons, need=1)
    reasons.set(~(step != 0), "no step: the final value equals the initial one")
    out = np.full(t.rows, np.nan)
    for rows in t.block_rows():
        yb = real_levels(t.y[rows])
        up = np.fmax.reduce(yb, axis=1)
        down = np.fmin.reduce(yb, axis=1)
        s, f = step[rows], fin[rows]
        with np.errstate(invalid="ignore", divide="ignore"):
            past = np.where(s > 0, up - f, f - down) / np.abs(s)
        out[rows] = np.where(s != 0, 100.0 * np.maximum(past, 0.0), np.nan)
    return t.result(out, reasons.text, "%")


@quiet
def settling_time(y, band=0.01, final=None, initial=None, *, x=None):
    """From the start of the sweep to the last moment the trace is outside
    final ± band·|final − initial|, where it enters the band for good
    (interpolated); 0 when it never leaves the band. NaN when it is still
    outside at its last point, or there is no step."""
    t = Trace(y, x)
    ini, fin = _ends(t, initial, final)
    tol = band * np.abs(fin - ini)
    reasons = Reasons(t.rows)
    _empty_rows(t, reasons, need=1)
    reasons.set(~(tol > 0), "no step: the final value equals the initial one")
    out = np.full(t.rows, np.nan)
    last = t.last_index()
    for rows in t.block_rows():
        yb, xb = real_levels(t.y[rows]), t.xrows(rows)
        n = yb.shape[1]
        r = np.arange(yb.shape[0])
        f, tl = fin[rows], tol[rows]
        with np.errstate(invalid="ignore"):
            outside = np.abs(yb - f[:, None]) > tl[:, None]
        anywhere = outside.any(axis=1)
        k = n - 1 - np.argmax(outside[:, ::-1], axis=1)
        lr = last[rows]
        never = anywhere & (k >= lr)
        reasons.set(never, "the trace does not settle: it is outside the band at its last point", rows)
        k = np.minimum(k, max(n - 2, 0))
        x_start = gather(xb, r, np.zeros(r.size, np.intp))
        ok = anywhere & ~never & (tl > 0)
        res = np.where(tl > 0, 0.0, np.nan)
        if ok.any() and n > 1:
            yk = yb[r, k]
            edge_level = np.where(yk > f, f + tl, f - tl)
            y0, y1 = yk, yb[r, k + 1]
            x0, x1 = gather(xb, r, k), gather(xb, r, k + 1)
            with np.errstate(invalid="ignore", divide="ignore"):
                w = np.where(y1 != y0, (edge_level - y0) / (y1 - y0), 0.0)
            res = np.where(ok, x0 + w * (x1 - x0) - x_start, res)
        out[rows] = np.where(never, np.nan, res)
    return t.result(out, reasons.text, t.sweep_units)
