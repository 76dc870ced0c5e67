"""What the page gets of a trace for one x range: the exact points when they
are few, otherwise the minimum and maximum of each pixel column.

Every point of the range lands in exactly one column, so no spike is lost
however far out the view is; the x of a column is that of its first point,
so the columns of every trace over the same sweep line up.

A trace keeps the minimum and maximum of each block of 64 points (and of
64 such blocks, and so on), worked out once when it is read: when a column
holds four blocks or more its left edge moves on to the next block boundary
(by less than a block, so less than a quarter of a column) and its extremes
come from the blocks, so an answer costs about the number of blocks in
view, not the points.
"""

import numpy as np

# The most columns a request may ask for: an envelope answer stays below
# 3 * 3000 * 8 = 72 KB, an exact one below 2 * 3000 * 8 = 48 KB.
MAX_COLUMNS = 3000
# The block sizes of a trace's minima and maxima, each 64 of the one before.
BLOCKS = (64, 64**2, 64**3)


class Trace:
    """One float64 value per sweep point, and the minimum and maximum of
    every whole block of each size in BLOCKS (NaN only where a whole block
    is NaN)."""

    def __init__(self, values):
        self.values = np.ascontiguousarray(values, dtype=np.float64)
        self.levels = {}
        lo = hi = self.values
        step = BLOCKS[0]
        for size in BLOCKS:
            blocks = len(lo) // step
            if len(self.values) // size < 4:
                break
            with np.errstate(invalid="ignore"):
                lo = np.fmin.reduce(lo[:blocks * step].reshape(blocks, step), axis=1)
                hi = np.fmax.reduce(hi[:blocks * step].reshape(blocks, step), axis=1)
            self.levels[size] = (lo, hi)
            step = 64

    @property
    def nbytes(self):
        return self.values.nbytes + sum(lo.nbytes + hi.nbytes for lo, hi in self.levels.values())

    def __len__(self):
        return len(self.values)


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
        # The first x of every block, rising: column edges are searched for
        # there (a search of the whole sweep touches far more memory).
        self.block_starts = {}
        if self.direction != 0:
            for size in BLOCKS:
                if len(self.values) // size >= 4:
                    self.block_starts[size] = self.direction * self.values[::size]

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
        self.block = None
        size = _block_size(count / columns)
        if size in sweep.block_starts and np.isfinite(lo) and np.isfinite(hi) and lo != hi:
            self._block_columns(sweep, size, _edges(lo, hi, columns, log))
            return
        if not (np.isfinite(lo) and np.isfinite(hi)) or lo == hi or sweep.direction == 0:
            # No x scale to divide: equal shares of the points.
            starts = (np.arange(columns, dtype=np.int64) * count) // columns
        else:
            edges = _edges(lo, hi, columns, log)
            if hi < lo:  # a falling sweep: search the reversed order
                starts = count - np.searchsorted(part[::-1], edges[:-1], side="right")
            else:
                starts = np.searchsorted(part, edges[:-1], side="left")
            starts[0] = 0
        starts = np.unique(starts)  # empty columns go; the rest keep their order
        starts = starts[starts < count]
        self.starts = starts
        self.x = part[starts]

    def _block_columns(self, sweep, size, edges):
        """Columns of at least four blocks each start at the first block
        boundary at or past their left edge (by less than a block)."""
        keys = sweep.block_starts[size]
        a = -(-self.first // size)           # the first block that starts in the window
        b = (self.stop - 1) // size + 1      # past the last one
        found = a + np.searchsorted(keys[a:b], sweep.direction * edges[1:-1], side="left")
        found = np.unique(found[(found > self.first / size) & (found * size < self.stop)])
        self.block = size
        self.starts = np.concatenate(([0], found * size - self.first))
        self.x = np.concatenate((sweep.values[self.first:self.first + 1], sweep.direction * keys[found]))

    @property
    def points(self):
        return len(self.x)

    def reduce(self, trace):
        """(ymin, ymax) of a Trace over the window; both are the same array
        when the window is exact."""
        part = trace.values[self.first:self.stop]
        if self.exact:
            return part, part
        with np.errstate(invalid="ignore"):
            # fmin/fmax skip a NaN unless the whole column is NaN.
            if self.block is not None and self.block in trace.levels and len(self.starts) > 1:
                return self._from_blocks(trace, self.block)
            return np.fmin.reduceat(part, self.starts), np.fmax.reduceat(part, self.starts)

    def _from_blocks(self, trace, size):
        # The points before the first whole block, the blocks, the points
        # after the last: every column but the first and last is blocks only.
        values = trace.values
        a = -(-self.first // size) * size
        b = self.stop // size * size
        head, tail = values[self.first:a], values[b:self.stop]
        inner = self.first + self.starts[1:]  # block boundaries in [a, b]
        lo, hi = trace.levels[size]
        at = np.concatenate(([0], len(head) + (inner - a) // size))
        ymin = np.fmin.reduceat(np.concatenate((head, lo[a // size:b // size], tail)), at)
        ymax = np.fmax.reduceat(np.concatenate((head, hi[a // size:b // size], tail)), at)
        return ymin, ymax


def _block_size(per_column):
    """The largest block size of which a column holds four, or None."""
    for size in reversed(BLOCKS):
        if 4 * size <= per_column:
            return size
    return None


def _edges(lo, hi, columns, log):
    """The columns + 1 edges from lo to hi, even in x or in log x."""
    if log and lo > 0 and hi > 0:
        return np.logspace(np.log10(lo), np.log10(hi), columns + 1)
    return np.linspace(lo, hi, columns + 1)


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
