"""The measurements the page's readout shows between cursors A and B, by
korvel.measure on the file's own points in the window [A, B] (both ends
kept, whichever cursor is left):

- per shown trace: rise_time (10 % to 90 % of the step from the window's
  first value to its last) and overshoot (in percent of that step);
- for the first two shown traces: delay from the first to the second, each
  crossing its own 50 % level (halfway between its smallest and largest
  value in the window), on the edge each one takes over the window (rising
  when it ends above where it starts, falling when below, either when it
  ends where it starts).

A value that cannot be measured is NaN, sent as null with korvel.measure's
reason.
"""

import math

import numpy as np

from .. import measure


def _result(value, units):
    v = float(value)
    if math.isfinite(v):
        return {"value": v, "units": units, "reason": ""}
    try:
        reason = measure.why(value)
    except TypeError:  # a plain float
        reason = ""
    return {"value": None, "units": units, "reason": str(reason or "not a number")}


def _edge(y):
    finite = y[np.isfinite(y)]
    if finite.size < 2 or finite[-1] == finite[0]:
        return "either"
    return "rise" if finite[-1] > finite[0] else "fall"


def _level(y):
    finite = y[np.isfinite(y)]
    return float((finite.min() + finite.max()) / 2) if finite.size else math.nan


def window(sweep, a, b):
    """The indices of the sweep points within [min(a, b), max(a, b)]."""
    lo, hi = min(a, b), max(a, b)
    return np.nonzero((sweep >= lo) & (sweep <= hi))[0]


def between(sweep, traces, a, b, sweep_units=""):
    """{"points", "traces": [{"rise_time", "overshoot"}], "delay"} of the
    traces (float64 values over `sweep`) between a and b."""
    keep = window(sweep, a, b)
    x = np.ascontiguousarray(sweep[keep])
    if keep.size >= 2 and x[-1] < x[0]:  # a falling sweep: measured in the order of x rising
        keep, x = keep[::-1], x[::-1]
    out = {"points": int(keep.size), "traces": [], "delay": None}
    if keep.size < 2:
        why = "fewer than two points between the cursors"
        for _ in traces:
            out["traces"].append({"rise_time": {"value": None, "units": sweep_units, "reason": why},
                                  "overshoot": {"value": None, "units": "%", "reason": why}})
        if len(traces) >= 2:
            out["delay"] = {"value": None, "units": sweep_units, "reason": why}
        return out
    ys = [np.ascontiguousarray(np.asarray(t, dtype=np.float64)[keep]) for t in traces]
    for y in ys:
        out["traces"].append({"rise_time": _result(measure.rise_time(y, x=x), sweep_units),
                              "overshoot": _result(measure.overshoot(y, x=x), "%")})
    if len(ys) >= 2:
        la, lb = _level(ys[0]), _level(ys[1])
        if not (math.isfinite(la) and math.isfinite(lb)):
            out["delay"] = {"value": None, "units": sweep_units, "reason": "a trace has no number in the window"}
        else:
            d = measure.delay(ys[0], ys[1], la, lb, _edge(ys[0]), _edge(ys[1]), x=x)
            out["delay"] = _result(d, sweep_units)
    return out
