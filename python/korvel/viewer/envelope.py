"""What the page gets of a trace for one x range: the exact points when they
are few, otherwise the minimum and maximum of each pixel column.

Every point of the range lands in exactly one column, so no spike is lost
however far out the view is; the x of a column is that of its first point,
so the columns of every trace over the same sweep line up.
"""

import numpy as np

# The most columns a request may ask for: an envelope answer stays below
# 3 * 3000 * 8 = 72 KB, an exact one below 2 * 3000 * 8 = 48 KB.
MAX_COLUMNS = 3000


class Sweep:
    """The sweep values as float64 and their direction (1 rising, -1
    falling, 0 neither), worked out once per file."""

    def __init__(self, values):
        self.values = np.ascontiguousarray(values, dtype=np.float64)
        d = np.diff(self.values)
        if np.all(d >= 0):
            self.direction = 1
        elif np.all(d <= 0):
            self.direction = -1
        else:
            self.direction = 0

    def __len__(self):
        return len(self.values)


class Window:
    """The indices [first, stop) of the sweep points that a view shows, and
    how they fall into columns; shared by every trace of one request."""

    def __init__(self, sweep, x0, x1, columns, log):
        columns = max(1, min(int(columns), MAX_COLUMNS))
        self.total = len(sweep)
        self.first, self.stop = _index_range(sweep, x0, x1)
        count = self.stop - self.first
        self.exact = count <= columns
        part = sweep.values[self.first:self.stop]
        if self.exact:
            self.starts = None
            self.x = part
            return
        lo, hi = float(part[0]), float(part[-1])
        if not (np.isfinite(lo) and np.isfinite(hi)) or lo == hi or sweep.direction == 0:
            # No x scale to divide: equal shares of the points.
            starts = (np.arange(columns, dtype=np.int64) * count) // columns
        else:
            if log and lo > 0 and hi > 0:
                edges = np.logspace(np.log10(lo), np.log10(hi), columns + 1)
            else:
                edges = np.linspace(lo, hi, columns + 1)
            if hi < lo:  # a falling sweep: search the reversed order
                starts = count - np.searchsorted(part[::-1], edges[:-1], side="right")
            else:
                starts = np.searchsorted(part, edges[:-1], side="left")
            starts[0] = 0
        starts = np.unique(starts)  # empty columns go; the rest keep their order
        starts = starts[starts < count]
        self.starts = starts
        self.x = part[starts]

    @property
    def points(self):
        return len(self.x)

    def reduce(self, values):
        """(ymin, ymax) of `values` (one float64 per sweep point) over the
        window; both are the same array when the window is exact."""
        part = values[self.first:self.stop]
        if self.exact:
            y = np.ascontiguousarray(part, dtype=np.float64)
            return y, y
        with np.errstate(invalid="ignore"):
            # fmin/fmax skip a NaN unless the whole column is NaN.
            ymin = np.fmin.reduceat(part, self.starts)
            ymax = np.fmax.reduceat(part, self.starts)
        return ymin.astype(np.float64, copy=False), ymax.astype(np.float64, copy=False)


def _index_range(sweep, x0, x1):
    """[first, stop) of the points with x0 <= x <= x1, widened by one point on
    each side so that the lines reach the edges of the view. A sweep that is
    not monotonic has no range of indices: it is shown whole."""
    n = len(sweep)
    if n == 0:
        return 0, 0
    if (x0 is None and x1 is None) or sweep.direction == 0:
        return 0, n
    lo = -np.inf if x0 is None else float(x0)
    hi = np.inf if x1 is None else float(x1)
    if lo > hi:
        lo, hi = hi, lo
    values = sweep.values
    if sweep.direction < 0:
        rev = values[::-1]
        a = np.searchsorted(rev, lo, side="left")
        b = np.searchsorted(rev, hi, side="right")
        first, stop = n - b, n - a
    else:
        first = int(np.searchsorted(values, lo, side="left"))
        stop = int(np.searchsorted(values, hi, side="right"))
    first = max(0, int(first) - 1)
    stop = min(n, int(stop) + 1)
    if stop - first < 2:  # a range beyond an end: the two points at that end
        first = max(0, min(first, n - 2))
        stop = min(n, first + 2)
    return first, stop
