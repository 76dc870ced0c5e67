"""What the viewer's server knows of many runs of one circuit (a glob,
several files, a results directory's family of runs): the runs, read once
through korvel.open_runs, and per signal what the page draws of them.

A signal of every run is drawn at once as a band: the minimum and maximum
over the runs of each pixel column. The minimum over a column of the
minimum over the runs is the minimum over the runs of each run's own
minimum over that column, so the band of any view is the envelope of two
traces worked out once per signal: the smallest and the largest value of
all runs at every sweep point. Those are folded batch by batch as
open_runs reads the runs (on the library's threads, with the GIL
released), and from then on an answer costs what one trace's costs
(envelope.py), whatever the number of runs.

Up to MAX_LINES runs are drawn as thin lines besides the band (the ones
the page names, or runs spread over the set); each is a trace of its own,
with its own envelope. The histogram at a sweep point takes every run's
value there. The values of all runs are kept while they fit in
`max_bytes`; beyond that, what needs them reads them again, batch by batch.

Runs are named by their index in the set (the order open_runs gives them),
signals by name; never by path.
"""

import collections
import math
import os
import threading

import numpy as np

import korvel

from . import data, envelope

# The most runs drawn as lines at once.
MAX_LINES = 50
# The most bins of a histogram.
MAX_BINS = 200
# The name under which the page lists the set (its only "analysis").
ANALYSIS = "runs"


def is_runs_source(paths):
    """Whether `korvel view` arguments name a set of runs: several paths,
    a glob pattern that is no file's name, or a results directory whose
    index holds one family of two runs or more."""
    if len(paths) != 1:
        return True
    path = paths[0]
    if not os.path.exists(path) and any(c in path for c in "*?["):
        return True
    if os.path.isdir(path):
        try:
            results = korvel.open_results(path)
        except korvel.Error:
            return False
        if not results.indexed:
            return False
        # One family (open_runs takes it without a name) of more than one
        # member: a single member is one analysis's detail (a DC operating
        # point's info), shown as the folder it is.
        members = collections.Counter(a.parent for a in results.values() if a.parent)
        return len(members) == 1 and next(iter(members.values())) >= 2
    return False


def _source(paths):
    return paths[0] if len(paths) == 1 else list(paths)


class Signal:
    """One signal (or a complex signal's part) over every run: the band's
    two traces, the values of every run while they fit, and the lines
    drawn of it so far."""

    def __init__(self, lo, hi, values):
        self.lo = envelope.Trace(lo)
        self.hi = envelope.Trace(hi)
        self.values = values  # (runs, points) float64, or None when it did not fit
        self.lines = collections.OrderedDict()  # run index -> envelope.Trace

    @property
    def nbytes(self):
        own = self.lo.nbytes + self.hi.nbytes + sum(t.nbytes for t in self.lines.values())
        return own + (self.values.nbytes if self.values is not None else 0)


def _as_float(values, part):
    """float64 values of a run's signal: a complex one as its magnitude in
    dB or its phase in degrees (as data.Results shows one file's)."""
    if np.iscomplexobj(values):
        with np.errstate(divide="ignore", invalid="ignore"):
            return 20 * np.log10(np.abs(values)) if part in (None, "db") else np.degrees(np.angle(values))
    return np.asarray(values, dtype=np.float64)


class RunSet:
    """The viewer's model of a set of runs, shared by the server's threads;
    it answers as data.Results does, for the one analysis ANALYSIS, and
    besides it the runs, their band, lines and histograms."""

    def __init__(self, paths, max_bytes=1 << 30, analysis=None):
        paths = [os.fspath(p) for p in ([paths] if isinstance(paths, (str, os.PathLike)) else paths)]
        self.path = paths[0] if len(paths) == 1 else f"{len(paths)} files"
        self.source = _source(paths)
        self.max_bytes = max_bytes
        try:
            self.ds = korvel.open_runs(self.source, analysis=analysis, on_error="skip")
        except korvel.MismatchError as e:
            # open_runs' advice (align=) is no option of the viewer's.
            raise korvel.MismatchError(f"the runs must share the first run's sweep to be drawn together: "
                                       f"{str(e).split('; align=')[0]}") from None
        if not self.ds.sizes.get("run", 0):
            raise korvel.Error("no run could be opened")
        self.paths = [str(p) for p in self.ds["path"].values]
        self.skipped = [str(s) for s in self.ds.attrs.get("skipped", [])]
        dims = [d for d in self.ds.dims if d != "run"]
        if len(dims) != 1:
            raise korvel.Error("the runs are not swept: there is nothing to draw over them")
        self.sweep_name = dims[0]
        sweep = np.asarray(self.ds[self.sweep_name].values, dtype=np.float64)
        self.sweep = envelope.Sweep(sweep)
        # The run coordinates besides path: what differs from run to run.
        self.parameters = [c for c in self.ds.coords
                           if c != "path" and self.ds[c].dims == ("run",)]
        self.entries = [_FirstRun(self.paths[0])]
        self.first = data.Opened(self.entries[0])
        self._lock = threading.RLock()
        self._signals = collections.OrderedDict()  # (name, part) -> Signal
        self._building = {}  # (name, part) -> threading.Lock, so a signal is read once

    @property
    def n(self):
        return len(self.paths)

    # -- as data.Results --------------------------------------------------------

    def listing(self):
        return [{"index": 0, "name": ANALYSIS, "type": "runs", "description": f"{self.n} runs", "file": ""}]

    def _check_analysis(self, name):
        if name not in (ANALYSIS, "0"):
            raise data.NotFound(f"no analysis {name!r}")

    def describe(self, name):
        self._check_analysis(name)
        f = self.first.file
        out = {"analysis": ANALYSIS, "swept": True, "header": data.jsonable(f.header)}
        out["header"]["analysis name"] = f"{self.n} runs"
        signals = []
        for sig in self.first.names:
            if sig not in self.ds.data_vars:
                continue
            t = f.type(sig)
            signals.append({"name": sig, "kind": t.kind, "type": t.name, "units": f.units(sig),
                            "properties": data.jsonable(f.properties(sig)), "members": []})
        out["signals"] = signals
        values = self.sweep.values
        finite = values[np.isfinite(values)]
        out["sweep"] = {"name": self.sweep_name, "units": self.first.units_of_sweep or "", "points": len(values),
                        "log": self.first.log_x(),
                        "min": data._number(finite.min()) if finite.size else None,
                        "max": data._number(finite.max()) if finite.size else None}
        out["runs"] = self.n
        return out

    def runs(self):
        """Every run: its index, path and parameters; and the runs skipped."""
        columns = {c: [data.jsonable(v.item() if hasattr(v, "item") else v) for v in self.ds[c].values]
                   for c in self.parameters}
        items = [{"index": i, "path": p, "parameters": {c: columns[c][i] for c in self.parameters}}
                 for i, p in enumerate(self.paths)]
        return {"count": self.n, "parameters": self.parameters, "runs": items, "skipped": self.skipped,
                "spread": spread(self.n, MAX_LINES)}

    # -- a signal over the runs -------------------------------------------------

    def signal(self, name, member=(), part=None):
        """The Signal of `name` (a complex one's part), read on first use."""
        if not isinstance(name, str):
            raise data.BadRequest("a signal is named by a string")
        if member:
            raise data.BadRequest("struct members are not drawn over runs")
        if name not in self.ds.data_vars or self.ds[name].dims != ("run", self.sweep_name):
            raise data.NotFound(f"no signal {name!r} in the runs")
        if part is not None and part not in data.PARTS:
            raise data.BadRequest(f"part must be one of {', '.join(data.PARTS)}")
        complex_ = np.dtype(self.ds[name].dtype).kind == "c"
        if part is not None and not complex_:
            raise data.BadRequest(f"{name} is not complex: it has no {part}")
        if complex_ and part is None:
            part = "db"
        key = (name, part)
        with self._lock:
            got = self._signals.get(key)
            if got is not None:
                self._signals.move_to_end(key)
                return got
            building = self._building.setdefault(key, threading.Lock())
        with building:
            with self._lock:
                got = self._signals.get(key)
                if got is not None:
                    return got
            got = self._read_signal(name, part)
            with self._lock:
                self._signals[key] = got
                self._building.pop(key, None)
                self._trim()
            return got

    def _blocks(self, name, part):
        """The values of every run, batch by batch: (first run, (runs, points) float64)."""
        arr = self.ds[name].data
        if not hasattr(arr, "blocks"):  # read already (numpy)
            yield 0, _as_float(np.asarray(arr), part)
            return
        start = 0
        for b in range(arr.numblocks[0]):
            block = _as_float(np.asarray(arr.blocks[b].compute(scheduler="sync")), part)
            yield start, block
            start += block.shape[0]

    def _read_signal(self, name, part):
        points = len(self.sweep)
        keep = self.n * points * 8 <= self.max_bytes
        values = np.empty((self.n, points)) if keep else None
        lo = np.full(points, np.nan)
        hi = np.full(points, np.nan)
        with np.errstate(invalid="ignore"):
            for start, block in self._blocks(name, part):
                if values is not None:
                    values[start:start + block.shape[0]] = block
                # fmin/fmax: a NaN of one run leaves the others' values.
                np.fmin(lo, np.fmin.reduce(block, axis=0), out=lo)
                np.fmax(hi, np.fmax.reduce(block, axis=0), out=hi)
        return Signal(lo, hi, values)

    def _trim(self):
        total = sum(s.nbytes for s in self._signals.values())
        while total > self.max_bytes and len(self._signals) > 1:
            _, old = self._signals.popitem(last=False)
            total -= old.nbytes

    def _run_rows(self, name, part, runs):
        """{run: float64 values} of some runs, read again (the values did not fit)."""
        sub = korvel.open_runs([self.paths[r] for r in runs], signals=[name], chunks=None)
        values = _as_float(np.asarray(sub[name].values), part)
        return dict(zip(runs, values))

    def line(self, sig, key, run):
        got = sig.lines.get(run)
        if got is None:
            row = sig.values[run] if sig.values is not None else self._run_rows(key[0], key[1], [run])[run]
            got = envelope.Trace(row)
            with self._lock:
                sig.lines[run] = got
                while len(sig.lines) > 2 * MAX_LINES:
                    sig.lines.popitem(last=False)
        return got

    def _run_index(self, value):
        if isinstance(value, bool) or not isinstance(value, int):
            raise data.BadRequest("a run is named by its index")
        if not 0 <= value < self.n:
            raise data.NotFound(f"no run {value}: there are {self.n}")
        return value

    def band(self, traces, lines, x0, x1, columns):
        """(body, exact, points, first, stop): the x of every point or
        column, then per trace the band's minimum and maximum per column,
        then per trace and per run of `lines` that run's minimum and
        maximum per column (the same twice where the view is exact)."""
        if not traces:
            raise data.BadRequest("no trace asked for")
        if len(lines) > MAX_LINES:
            raise data.BadRequest(f"at most {MAX_LINES} runs are drawn as lines")
        lines = [self._run_index(r) for r in lines]
        got = []
        for t in traces:
            key = (t.get("signal"), t.get("part"))
            sig = self.signal(key[0], t.get("member") or (), key[1])
            got.append((sig, (key[0], key[1] if key[1] is not None or not self._complex(key[0]) else "db")))
        window = envelope.Window(self.sweep, x0, x1, columns, self.first.log_x())
        parts = [np.ascontiguousarray(window.x, dtype="<f8")]
        for sig, _ in got:
            parts.append(window.reduce(sig.lo)[0])
            parts.append(window.reduce(sig.hi)[1])
        for sig, key in got:
            for r in lines:
                ymin, ymax = window.reduce(self.line(sig, key, r))
                parts.extend((ymin, ymax))
        body = b"".join(np.ascontiguousarray(p, dtype="<f8").tobytes() for p in parts)
        return body, window.exact, window.points, window.first, window.stop

    def _complex(self, name):
        return name in self.ds.data_vars and np.dtype(self.ds[name].dtype).kind == "c"

    def at(self, name, part, x):
        """(index, x, values of every run) at the sweep point nearest x."""
        sig = self.signal(name, (), part)
        sweep = self.sweep.values
        i = data.nearest_point(sweep, self.sweep.direction, x)
        if sig.values is not None:
            column = sig.values[:, i].copy()
        else:
            column = np.concatenate([b[:, i] for _, b in self._blocks(name, part if self._complex(name) else None)])
        return i, float(sweep[i]), column

    def histogram(self, name, part, x, bins):
        """The histogram over the runs of the value at the sweep point
        nearest x: its edges and counts, every run's value, and how many
        runs have no number there."""
        bins = max(1, min(int(bins), MAX_BINS))
        i, at, column = self.at(name, part, x)
        finite = np.isfinite(column)
        if finite.any():
            lo, hi = float(column[finite].min()), float(column[finite].max())
            if lo == hi:
                lo, hi = lo - 0.5, hi + 0.5
            counts, edges = np.histogram(column[finite], bins=bins, range=(lo, hi))
        else:
            counts, edges = np.zeros(0, np.int64), np.zeros(0)
        return {"index": i, "x": data._number(at), "edges": [float(e) for e in edges],
                "counts": [int(c) for c in counts], "missing": int((~finite).sum()),
                "values": [data._number(v) for v in column]}

    def values_at(self, name, traces, x, run=None):
        """As data.Results.values_at, for one run (None: the band's ends at
        that point, as "low" and "high")."""
        self._check_analysis(name)
        sweep = self.sweep.values
        i = data.nearest_point(sweep, self.sweep.direction, x)
        out = {"index": i, "x": data._number(sweep[i]), "step": data._number(data.neighbour_step(sweep, i))}
        sigs = [self.signal(t.get("signal"), t.get("member") or (), t.get("part")) for t in traces]
        out["low"] = [data._number(s.lo.values[i]) for s in sigs]
        out["high"] = [data._number(s.hi.values[i]) for s in sigs]
        if run is not None:
            run = self._run_index(run)
            keys = [(t.get("signal"), t.get("part") if t.get("part") is not None or not self._complex(t.get("signal"))
                     else "db") for t in traces]
            out["run"] = run
            out["values"] = [data._number(self.line(s, k, run).values[i]) for s, k in zip(sigs, keys)]
        else:
            out["values"] = [None for _ in sigs]
        return out

    def run_file(self, run):
        """The korvel.File path of one run (for the measurements of a run)."""
        return self.paths[self._run_index(run)]


def spread(n, count):
    """`count` run indices spread evenly over n runs (all of them when fewer)."""
    if n <= count:
        return list(range(n))
    return sorted({int(round(v)) for v in np.linspace(0, n - 1, count)})


class _FirstRun:
    """The first run as a listing entry, for the signals' names and types."""

    def __init__(self, path):
        self.name = ANALYSIS
        self.path = path

    def open(self):
        return korvel.open(self.path)
