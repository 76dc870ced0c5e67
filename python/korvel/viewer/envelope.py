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

The work is the extension's (python/src/envelope.cpp): an answer is one
call that writes its bytes, about 60 microseconds for 3000 columns of a
1,000,000-point trace, where the same steps in numpy took half a
millisecond.
"""

import numpy as np

from .. import _korvel

# The most columns a request may ask for: an envelope answer stays below
# 3 * 3000 * 8 = 72 KB, an exact one below 2 * 3000 * 8 = 48 KB.
MAX_COLUMNS = _korvel.ENVELOPE_MAX_COLUMNS


class Trace:
    """One float64 value per sweep point, and the minimum and maximum of
    every whole block (NaN only where a whole block is NaN)."""

    def __init__(self, values):
        self.values = np.ascontiguousarray(values, dtype=np.float64)
        self.blocks = _korvel.EnvelopeTrace(self.values)

    @property
    def nbytes(self):
        return self.values.nbytes + self.blocks.level_bytes

    def __len__(self):
        return len(self.values)


class Sweep:
    """The sweep values as float64, their direction (1 rising, -1 falling, 0
    neither) and the first x of every block, worked out once per file."""

    def __init__(self, values):
        self.values = np.ascontiguousarray(values, dtype=np.float64)
        self.blocks = _korvel.EnvelopeSweep(self.values)
        self.direction = self.blocks.direction

    def __len__(self):
        return len(self.values)


def answer(sweep, traces, x0, x1, columns, log):
    """(body, exact, points, first, stop): Window(sweep, x0, x1, columns,
    log).answer(traces) and the window's figures, in one call."""
    columns = max(1, min(int(columns), MAX_COLUMNS))
    return _korvel.envelope_answer(sweep.blocks, [t.blocks for t in traces], x0, x1, columns, bool(log))


class Window:
    """The indices [first, stop) of the sweep points that a view shows, and
    how they fall into columns; shared by every trace of one request.

    x0 or x1 None leaves that end open; a sweep that is neither rising nor
    falling is shown whole. `block` is the block size the columns start on
    (None when they start on points), `starts` the first point of every
    column from `first` (None when the window is exact)."""

    def __init__(self, sweep, x0, x1, columns, log):
        columns = max(1, min(int(columns), MAX_COLUMNS))
        self._columns = _korvel.EnvelopeWindow(sweep.blocks, x0, x1, columns, bool(log))
        c = self._columns
        self.total, self.first, self.stop, self.exact, self.block = c.total, c.first, c.stop, c.exact, c.block
        self.points = c.points

    @property
    def x(self):
        """The x of every point (exact) or of every column's first point."""
        return self._columns.x

    @property
    def starts(self):
        return self._columns.starts

    def reduce(self, trace):
        """(ymin, ymax) of a Trace over the window; both are the same array
        when the window is exact."""
        return self._columns.reduce(trace.blocks)

    def answer(self, traces):
        """The viewer's answer for these Traces: the x of every point or
        column, then per trace its values (exact) or its minima and then its
        maxima, as little-endian float64 bytes."""
        return self._columns.answer([t.blocks for t in traces])
