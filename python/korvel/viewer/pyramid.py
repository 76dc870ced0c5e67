"""Traces too large to hold: what the page gets of them is worked out from an
overview built once per trace, plus the few points at a view's edges read
from the file where they lie.

The overview of a trace (a "pyramid") holds the minimum and maximum of
every block of BLOCK = 2^7 points and of every block of 4, 16, 64, ... such
blocks, and, once per file, the x of the first point of every block and the
sweep's direction. It is built by one streaming pass over the file in runs
of points (python/src/pyramid.cpp, on the reader's worker threads, the GIL
released) the first time the page asks for the trace, and takes 1/48 of the
trace's float64 bytes (and the sweep's x of every block 1/128 of the
sweep's); nothing else of the trace or the sweep stays in memory. While it
is built the page gets a preview: PREVIEW points spread over the sweep, read
one by one, and how far the pass has come.

An answer then reads at most a few blocks of the file. The sweep points of
a view are found from the blocks' first x and one block's points read at
each end. A view of at most READ_POINTS points is read whole and shown as
an ordinary trace is (envelope.py). A larger one is divided into columns
that start on block boundaries (the x of each block's first point is
known) at the level where a column holds four blocks or more (or at the
finest, one block or more: a column then starts at most a block, less than
a pixel, after its edge): the extremes of its blocks, and for the first and
last column also the exact points before the first whole block and after
the last, read from the file.
"""

import math
import os
import threading

import numpy as np

from . import envelope
from .. import _korvel

BLOCK = 1 << 7
# Each level's blocks hold this many of the level below's.
FANOUT = 4
# A view of at most this many points is read from the file whole (at most
# 2 MB of records) and answered as a trace in memory is.
READ_POINTS = 1 << 16
# Points of the preview while the overview is built.
PREVIEW = 2000


class Building(Exception):
    """The overview is not built yet; `progress` says how far it is (0..1)."""

    def __init__(self, progress):
        super().__init__(f"the trace's overview is being built ({100 * progress:.0f}% done)")
        self.progress = progress


class Pyramid:
    """The overview of one trace: built by a thread of its own, once."""

    def __init__(self, big, name):
        self.big = big
        self.name = name
        self.progress = np.zeros(1, dtype=np.int64)
        self.error = None
        self.lo = []
        self.hi = []
        self.done = threading.Event()
        self.preview = None
        self._thread = threading.Thread(target=self._build, name=f"korvel-pyramid-{name}", daemon=True)
        self._thread.start()

    @property
    def nbytes(self):
        return sum(a.nbytes for a in self.lo) + sum(a.nbytes for a in self.hi)

    def fraction(self):
        n = self.big.n
        return 1.0 if n == 0 else min(1.0, int(self.progress[0]) / n)

    def _build(self):
        try:
            threads = max(1, min(4, os.cpu_count() or 1))
            got = self.big.reader.build_pyramid(self.name, BLOCK, threads, self.progress)
            if got is None:
                raise RuntimeError(f"{self.name} cannot be read in runs of points")
            lo, hi = [got["lo"]], [got["hi"]]
            # Each level from the one below: whole blocks of FANOUT only.
            while len(lo[-1]) >= FANOUT:
                whole = len(lo[-1]) // FANOUT * FANOUT
                with np.errstate(invalid="ignore"):
                    lo.append(np.fmin.reduce(lo[-1][:whole].reshape(-1, FANOUT), axis=1))
                    hi.append(np.fmax.reduce(hi[-1][:whole].reshape(-1, FANOUT), axis=1))
            self.lo, self.hi = lo, hi
            self.big.set_sweep(got["starts"], int(got["direction"]), got["xmin"], got["xmax"])
        except BaseException as e:  # the page is told; the server goes on
            self.error = e
        finally:
            self.done.set()

    def wait(self, timeout=None):
        """Whether it is built (an error it met is raised)."""
        if not self.done.wait(timeout):
            return False
        if self.error is not None:
            raise self.error
        return True


class BigFile:
    """The large traces of one opened file: `reader` its korvel._korvel.Reader,
    `n` its sweep points."""

    def __init__(self, reader, n):
        self.reader = reader
        self.n = n
        self._lock = threading.Lock()
        self.pyramids = {}
        self.starts = None  # x of the first point of every block, once a pass has gone over the sweep
        self.direction = 0
        self.xmin = self.xmax = None
        self._keys = {}
        ends = self.read([], 0, 1)[0] if n else np.zeros(0)
        last = self.read([], n - 1, 1)[0] if n else np.zeros(0)
        self.ends = (float(ends[0]), float(last[0])) if n else (math.nan, math.nan)

    def read(self, names, first, count, sweep=True):
        """(x or None, [values per name]) of points [first, first + count)."""
        got = self.reader.read_run(list(names), int(first), int(count), sweep)
        if got is None:
            raise RuntimeError("the file cannot be read in runs of points")
        return got

    def set_sweep(self, starts, direction, xmin, xmax):
        with self._lock:
            if self.starts is None:
                self.starts, self.direction = starts, direction
                self.xmin = None if math.isnan(xmin) else float(xmin)
                self.xmax = None if math.isnan(xmax) else float(xmax)

    @property
    def nbytes(self):
        """What the overviews hold."""
        with self._lock:
            pyramids = list(self.pyramids.values())
        return sum(p.nbytes for p in pyramids) + (self.starts.nbytes if self.starts is not None else 0)

    def pyramid(self, name):
        """The trace's overview, its build started on first use."""
        with self._lock:
            p = self.pyramids.get(name)
            if p is None:
                p = self.pyramids[name] = Pyramid(self, name)
            return p

    def ready(self, names):
        """The overviews of `names`, or Building with the least progress."""
        pyramids = [self.pyramid(name) for name in names]
        waiting = [p for p in pyramids if not p.wait(0)]
        if waiting:
            raise Building(min(p.fraction() for p in waiting))
        return pyramids

    # -- answers ----------------------------------------------------------------

    def preview(self, names):
        """(body, points): PREVIEW points spread over the sweep, exact, as an
        exact answer's body; read once per trace."""
        pyramids = [self.pyramid(name) for name in names]
        for p in pyramids:
            if p.preview is None:
                index = np.unique(np.linspace(0, max(0, self.n - 1), min(PREVIEW, self.n)).astype(np.int64))
                x = np.empty(index.size)
                y = np.empty(index.size)
                for k, i in enumerate(index):
                    got = self.read([p.name], i, 1)
                    x[k], y[k] = got[0][0], got[1][0][0]
                p.preview = (x, y)
        x = pyramids[0].preview[0]
        body = np.concatenate([x] + [p.preview[1] for p in pyramids]).astype("<f8").tobytes()
        return body, len(x)

    def answer(self, names, x0, x1, columns, log):
        """(body, exact, points, first, stop) as envelope.answer gives them
        for a trace in memory; Building while an overview is not built."""
        pyramids = self.ready(names)
        columns = max(1, min(int(columns), envelope.MAX_COLUMNS))
        first, stop = self.index_range(x0, x1)
        count = stop - first
        if count <= READ_POINTS:
            x, values = self.read(names, first, count)
            sweep = envelope.Sweep(x)
            body, exact, points, a, b = envelope.answer(sweep, [envelope.Trace(v) for v in values], x0, x1,
                                                        columns, log)
            return body, exact, points, first + a, first + b
        return self._columns(pyramids, first, stop, columns, log) + (first, stop)

    def index_range(self, x0, x1):
        """[first, stop) of the points with x0 <= x <= x1, widened by one
        point on each side (as envelope.plan finds them in memory)."""
        n, d = self.n, self.direction
        if n == 0 or (x0 is None and x1 is None) or d == 0:
            return 0, n
        lo = -math.inf if x0 is None else x0
        hi = math.inf if x1 is None else x1
        if lo > hi:
            lo, hi = hi, lo
        if d > 0:
            first, stop = self.search(lo, "left"), self.search(hi, "right")
        else:  # d * x rises: lo <= x <= hi is -hi <= -x <= -lo
            first, stop = self.search(-hi, "left"), self.search(-lo, "right")
        first = max(0, first - 1)
        stop = min(n, stop + 1)
        if stop - first < 2:  # a range beyond an end: the two points at that end
            first = max(0, min(first, n - 2))
            stop = min(n, first + 2)
        return first, stop

    def search(self, v, side):
        """numpy's searchsorted of v in the rising keys d * x, from the
        blocks' first x and one block's points."""
        d = self.direction
        j = int(np.searchsorted(self.keys(0), v, side=side))
        if j == 0:
            return 0
        a = (j - 1) * BLOCK
        x = self.read([], a, min(BLOCK, self.n - a))[0]
        return a + int(np.searchsorted(d * x, v, side=side))

    def keys(self, level):
        """The direction times the x of the first point of every block of the
        level, worked out once (a third more than the finest blocks' in all)."""
        with self._lock:
            keys = self._keys.get(level)
            if keys is None:
                keys = self._keys[level] = np.ascontiguousarray(self.direction * self.starts[::FANOUT ** level])
            return keys

    def _columns(self, pyramids, first, stop, columns, log):
        """(body, False, points) of the columns over [first, stop): the work
        is the extension's (pyramid_bounds, pyramid_body)."""
        count = stop - first
        level = 0
        while (level + 1 < len(pyramids[0].lo) and
               FANOUT * BLOCK * FANOUT ** (level + 1) * columns <= count):
            level += 1
        size = BLOCK * FANOUT ** level
        lo_x = float(self.read([], first, 1)[0][0])
        hi_x = float(self.read([], stop - 1, 1)[0][0])
        bounds = _korvel.pyramid_bounds(self.direction, first, stop, size, self.keys(level), lo_x, hi_x, columns,
                                        bool(log))
        # The exact points before the first whole block and after the last.
        head_end = min(int(bounds[1]), -(-first // BLOCK) * BLOCK)
        tail_start = max(int(bounds[-2]), stop // BLOCK * BLOCK, head_end)
        names = [p.name for p in pyramids]
        _, head = self.read(names, first, head_end - first, sweep=False)
        _, tail = self.read(names, tail_start, stop - tail_start, sweep=False)
        parts = [(p.lo[level], p.hi[level], p.lo[0], p.hi[0], h, t) for p, h, t in zip(pyramids, head, tail)]
        body = _korvel.pyramid_body(bounds, size, BLOCK, self.starts, lo_x, head_end, tail_start, parts)
        return body, False, len(bounds) - 1

    # -- values -----------------------------------------------------------------

    def values_at(self, names, x):
        """(index, x, step, [values]) at the sweep point nearest x."""
        from .data import BadRequest, nearest_point, neighbour_step

        x = float(x)
        if math.isnan(x):
            raise BadRequest("x must be a number")
        if self.n == 0:
            raise BadRequest("the sweep has no points")
        if self.starts is None:
            if names:
                self.ready(names)
            else:
                raise Building(0.0)
        d = self.direction
        if d == 0:
            raise BadRequest("the sweep is neither rising nor falling: no nearest point is searched for")
        i = self.search(d * x, "left") if math.isfinite(x) else (0 if d * x < 0 else self.n - 1)
        a = max(0, i - 2)
        b = min(self.n, i + 2)
        xs, _ = self.read([], a, b - a)
        k = nearest_point(xs, d, x)
        got = self.read(names, a + k, 1, sweep=False)[1]
        return a + k, float(xs[k]), neighbour_step(xs, k), [float(v[0]) for v in got]

