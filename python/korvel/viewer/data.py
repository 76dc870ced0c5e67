"""What the viewer's server knows of the PATH it shows: the analyses, their
signals, and the traces it has read, kept while the page needs them.

Everything is named as the page names it: an analysis by its name in the
listing (or its index there), a signal by its name (or its index in the
file), a struct member by its path of member names, and for a complex
signal the part shown ("db" magnitude in dB, "phase" in degrees).
"""

import collections
import math
import threading

import numpy as np

import korvel

from . import envelope, pyramid, sources


class NotFound(KeyError):
    """A name that the listing or the file does not have."""

    def __str__(self):
        return self.args[0] if self.args else "not found"


class BadRequest(ValueError):
    """A request whose parameters cannot be used."""


PARTS = ("db", "phase")
# A file of this many points or more keeps an overview per trace, not the
# trace (pyramid.py): 32 MB of float64 a trace.
BIG_POINTS = 1 << 22
# The kinds of trace shown from an overview.
LARGE_KINDS = ("double", "int32")


def _points(f):
    """The sweep points a file's header says, or None."""
    n = f.header.get("PSF sweep points")
    return int(n) if isinstance(n, (int, np.integer)) and n >= 0 else None


def _runs(f, n):
    """Whether the file's points can be read in runs (where they lie)."""
    try:
        return n > 0 and f._reader.read_run([], n - 1, 1) is not None
    except Exception:
        return False


def jsonable(value):
    """A header or property value as JSON can carry it (no NaN, no numpy)."""
    if isinstance(value, dict):
        return {str(k): jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [jsonable(v) for v in value]
    if isinstance(value, (np.integer,)):
        return int(value)
    if isinstance(value, (float, np.floating)):
        value = float(value)
        return value if math.isfinite(value) else repr(value)
    if isinstance(value, (complex, np.complexfloating)):
        return {"re": jsonable(value.real), "im": jsonable(value.imag)}
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return value


def _number(value):
    """A float for JSON: None for NaN and the infinities."""
    value = float(value)
    return value if math.isfinite(value) else None


class Opened:
    """One analysis opened: its korvel.File and what is worked out once.

    A swept file of `big_points` points or more that can be read in runs of
    points (a binary file) keeps neither its sweep nor its traces: `big` (a
    pyramid.BigFile) answers for it from an overview per trace. Any other
    keeps its sweep (`sweep`) and the traces it is asked for."""

    def __init__(self, analysis, big_points=None, file=None):
        self.analysis = analysis
        self.file = file if file is not None else analysis.open()
        self.names = self.file.names
        self.swept = self.file.swept
        self.sweep = None
        self.big = None
        if self.swept:
            n = _points(self.file)
            if not getattr(self.file, "complete", True):
                # The header promises the points of the whole run; only the
                # complete ones are there.
                n = self.file.npoints
            if big_points is not None and n is not None and n >= big_points and _runs(self.file, n):
                self.big = pyramid.BigFile(self.file._reader, n)
            else:
                values = self.file.sweep
                self.sweep = envelope.Sweep(values if values is not None else np.zeros(0))
        self.units_of_sweep = self.file.sweep_units() if self.swept else None
        self._log_x = None

    @property
    def points(self):
        return self.big.n if self.big is not None else len(self.sweep) if self.sweep is not None else 0

    def signal_name(self, name):
        if not isinstance(name, str):
            raise BadRequest("a signal is named by a string")
        if name in self.file:
            return name
        if name.isdigit() and int(name) < len(self.names):
            return self.names[int(name)]
        raise NotFound(f"no signal {name!r} in {self.analysis.name}")

    def log_x(self):
        """Whether the x axis is logarithmic (as `korvel plot` decides)."""
        if self._log_x is None:
            from ..plot import log_x

            if self.big is not None:
                # The ends of a sweep that rises or falls are its extremes.
                ends = np.array(self.big.ends)
                self._log_x = bool(self.big.n and log_x(self.file.sweep_name, self.units_of_sweep, ends))
            else:
                self._log_x = bool(self.sweep is not None and len(self.sweep) and
                                   log_x(self.file.sweep_name, self.units_of_sweep, self.sweep.values))
        return self._log_x


class Results:
    """The viewer's model of PATH, shared by the server's threads.

    Opened files are kept (at most `max_files`, the least recently used
    closed first) and so are the float64 traces they gave (at most
    `max_bytes` in all). Files of `big_points` points or more keep an
    overview per trace instead (pyramid.py).
    """

    def __init__(self, path, max_files=8, max_bytes=1 << 30, big_points=BIG_POINTS):
        self.path = path
        self.entries = sources.analyses(path)
        self.by_name = {a.name: a for a in self.entries}
        self.max_files = max_files
        self.max_bytes = max_bytes
        self.big_points = big_points
        self._lock = threading.RLock()
        self._opened = collections.OrderedDict()
        self._traces = collections.OrderedDict()
        self._trace_bytes = 0

    # -- the listing ------------------------------------------------------------

    def listing(self):
        return [{"index": i, "name": a.name, "type": a.type, "description": a.description, "file": a.file}
                for i, a in enumerate(self.entries)]

    def analysis(self, name):
        if not isinstance(name, str) or name == "":
            raise BadRequest("an analysis must be named")
        entry = self.by_name.get(name)
        if entry is None and name.isdigit() and int(name) < len(self.entries):
            entry = self.entries[int(name)]
        if entry is None:
            raise NotFound(f"no analysis {name!r}")
        return entry

    def opened(self, name):
        """The Opened analysis; the reader's errors (korvel.Error) pass through."""
        entry = self.analysis(name)
        with self._lock:
            done = self._opened.get(entry.name)
            if done is not None:
                self._opened.move_to_end(entry.name)
                return done
            done = Opened(entry, self.big_points)
            self._opened[entry.name] = done
            while len(self._opened) > self.max_files:
                old, _ = self._opened.popitem(last=False)
                self._drop_traces(old)
            return done

    # -- what the page lists ----------------------------------------------------

    def describe(self, name):
        """The analysis as the page shows it: header, sweep, signals, and the
        values of a non-swept file."""
        op = self.opened(name)
        f = op.file
        out = {"analysis": op.analysis.name, "swept": op.swept, "header": jsonable(f.header)}
        signals = []
        for sig in op.names:
            t = f.type(sig)
            signals.append({"name": sig, "kind": t.kind, "type": t.name, "units": f.units(sig),
                            "properties": jsonable(f.properties(sig)), "members": _members(t)})
        out["signals"] = signals
        if op.swept:
            out["progress"] = progress(f)
        if op.swept and op.big is not None:
            big = op.big
            ends = [v for v in big.ends if math.isfinite(v)]
            lo = big.xmin if big.xmin is not None else min(ends, default=None)
            hi = big.xmax if big.xmax is not None else max(ends, default=None)
            out["sweep"] = {"name": f.sweep_name, "units": op.units_of_sweep or "", "points": big.n,
                            "log": op.log_x(), "min": lo, "max": hi, "large": True}
        elif op.swept:
            values = op.sweep.values
            finite = values[np.isfinite(values)]
            out["sweep"] = {"name": f.sweep_name, "units": op.units_of_sweep or "", "points": len(values),
                            "log": op.log_x(),
                            "min": _number(finite.min()) if finite.size else None,
                            "max": _number(finite.max()) if finite.size else None}
        else:
            rows = []
            values = f.read()
            for sig, t in zip(op.names, (f.type(s) for s in op.names)):
                props = jsonable(f.properties(sig))
                _rows(rows, sig, values[sig], t, f.units(sig), props)
            out["values"] = rows
        return out

    # -- traces -----------------------------------------------------------------

    def trace(self, name, signal, member=(), part=None):
        """(Opened, envelope.Trace): one float64 value per sweep point of the
        signal (a struct member, a complex signal's part), read once and kept."""
        op = self.opened(name)
        if not op.swept:
            raise BadRequest(f"{op.analysis.name} is not swept: it has no traces")
        signal = op.signal_name(signal)
        member = tuple(member or ())
        if not all(isinstance(m, str) for m in member):
            raise BadRequest("struct members are named by strings")
        if part is not None and part not in PARTS:
            raise BadRequest(f"part must be one of {', '.join(PARTS)}")
        if op.big is not None:
            kind = op.file.type(signal).kind
            if member or part is not None or kind not in LARGE_KINDS:
                raise BadRequest(f"{signal} is a {kind} trace of {op.big.n} points: traces this large are shown "
                                 f"only of {' or '.join(LARGE_KINDS)} values")
            return op, signal
        key = (op.analysis.name, signal, member, part)
        with self._lock:
            values = self._traces.get(key)
            if values is not None:
                self._traces.move_to_end(key)
                return op, values
        values = op.file[signal]
        for m in member:
            if values.dtype.names is None or m not in values.dtype.names:
                raise NotFound(f"no member {'.'.join((signal,) + member)} in {op.analysis.name}")
            values = values[m]
        if values.dtype.names is not None:
            raise BadRequest(f"{'.'.join((signal,) + member)} is a struct: name one of its members")
        if np.iscomplexobj(values):
            if part is None:
                part = "db"
            with np.errstate(divide="ignore", invalid="ignore"):
                values = 20 * np.log10(np.abs(values)) if part == "db" else np.degrees(np.angle(values))
            key = key[:3] + (part,)
        elif part is not None:
            raise BadRequest(f"{signal} is not complex: it has no {part}")
        values = envelope.Trace(values)
        with self._lock:
            if key not in self._traces:
                self._traces[key] = values
                self._trace_bytes += values.nbytes
                while self._trace_bytes > self.max_bytes and len(self._traces) > 1:
                    _, old = self._traces.popitem(last=False)
                    self._trace_bytes -= old.nbytes
        return op, values

    def answer(self, name, traces, x0, x1, columns):
        """What the page gets for the traces over [x0, x1]: (body, exact,
        points, total, first, stop) as envelope.answer gives them."""
        op, got = self._traces_of(name, traces)
        if op.big is not None:
            body, exact, points, first, stop = op.big.answer(got, x0, x1, columns, op.log_x())
        else:
            body, exact, points, first, stop = envelope.answer(op.sweep, got, x0, x1, columns, op.log_x())
        return body, exact, points, op.points, first, stop

    def preview(self, name, traces):
        """(body, points, total, progress) while the overviews of a large
        file's traces are built: points spread over the sweep, exact."""
        op, got = self._traces_of(name, traces)
        progress = min(op.big.pyramid(n).fraction() for n in got)
        body, points = op.big.preview(got)
        return body, points, op.points, progress

    def _traces_of(self, name, traces):
        if not traces:
            raise BadRequest("no trace asked for")
        got = [self.trace(name, t.get("signal"), t.get("member") or (), t.get("part")) for t in traces]
        return got[0][0], [values for _, values in got]

    def values_at(self, name, traces, x):
        """The exact values of the traces at the sweep point nearest x, and
        the distance from that point to its nearest neighbour (`step`: the
        digits the page's readout needs)."""
        got = [self.trace(name, t.get("signal"), t.get("member") or (), t.get("part")) for t in traces]
        op = got[0][0] if got else self.opened(name)
        if op.big is not None:
            i, x, step, values = op.big.values_at([n for _, n in got], x)
            return {"index": i, "x": _number(x), "step": _number(step), "values": [_number(v) for v in values]}
        sweep = op.sweep.values if op.sweep is not None else np.zeros(0)
        i = nearest_point(sweep, op.sweep.direction if op.sweep is not None else 0, x)
        return {"index": i, "x": _number(sweep[i]), "step": _number(neighbour_step(sweep, i)),
                "values": [_number(t.values[i]) for _, t in got]}

    def refresh(self, name):
        """Reads what the file's writer appended since it was last read:
        {"new": the new complete points, and progress()}. With new points
        the analysis is taken again from the file (its sweep and traces
        read anew); korvel.FileChangedError passes through."""
        entry = self.analysis(name)
        with self._lock:
            op = self.opened(entry.name)
            new = 0
            if op.swept:
                new = op.file.refresh()
                if new:
                    self._drop_traces(entry.name)
                    self._opened[entry.name] = Opened(entry, self.big_points, op.file)
            out = {"new": int(new)}
            out.update(progress(op.file) if op.swept else {"complete": True, "npoints": 0, "line": ""})
            return out

    def _drop_traces(self, analysis_name):
        for key in [k for k in self._traces if k[0] == analysis_name]:
            self._trace_bytes -= self._traces.pop(key).nbytes


def progress(f):
    """How far the writer of a swept file got: its complete points, whether
    it is finished, and the line the page shows of it."""
    complete = bool(getattr(f, "complete", True))
    n = getattr(f, "npoints", None)
    if n is None:
        n = _points(f) or 0
    line = f"{n:,} points are complete" + (" — the file is finished" if complete else
                                            " — the file is not finished")
    return {"complete": complete, "npoints": int(n), "line": line}


def nearest_point(sweep, direction, x):
    """The index of the sweep point nearest x (the first of two as near).

    An x beyond an end is that end: |sweep - x| would be the same number for
    every point once x dwarfs the sweep (1e10 against points below 2e-3),
    and the search would pick any of them. A rising or falling sweep is
    searched (numpy's searchsorted); any other is scanned over its numbers.
    """
    x = float(x)
    if math.isnan(x):
        raise BadRequest("x must be a number")
    n = len(sweep)
    if n == 0:
        raise BadRequest("the sweep has no points")
    if direction != 0:
        rising = sweep if direction > 0 else sweep[::-1]
        if x <= rising[0]:
            i = 0
        elif x >= rising[-1]:
            i = n - 1
        else:
            i = int(np.searchsorted(rising, x, side="left"))  # rising[i - 1] < x <= rising[i]
            below, above = x - rising[i - 1], rising[i] - x
            # Of two as near, the one first in the file.
            if below < above or (below == above and direction > 0):
                i -= 1
        return i if direction > 0 else n - 1 - i
    finite = np.isfinite(sweep)
    if not finite.any():
        return 0
    numbers = np.where(finite, sweep, np.nan)
    lo, hi = np.nanmin(numbers), np.nanmax(numbers)
    if x >= hi:
        return int(np.nanargmax(numbers))
    if x <= lo:
        return int(np.nanargmin(numbers))
    return int(np.nanargmin(np.abs(numbers - x)))


def neighbour_step(sweep, i):
    """|x| between point i and its nearest neighbour (NaN with none)."""
    steps = [abs(float(sweep[j]) - float(sweep[i])) for j in (i - 1, i + 1) if 0 <= j < len(sweep)]
    steps = [s for s in steps if math.isfinite(s) and s > 0]
    return min(steps) if steps else math.nan


def _members(t):
    return [{"name": m.name, "kind": m.kind, "units": str(m.properties.get("units", "")),
             "members": _members(m)} for m in t.members]


def _rows(rows, name, value, t, units, props):
    """The rows of a non-swept value: a struct gives one per member."""
    if isinstance(value, dict):
        by_name = {m.name: m for m in t.members}
        for member, v in value.items():
            mt = by_name.get(member)
            sub_units = str(mt.properties.get("units", "")) if mt is not None else ""
            _rows(rows, f"{name}.{member}", v, mt, sub_units, props)
        return
    row = {"name": name, "kind": t.kind if t is not None else "", "type": t.name if t is not None else "",
           "units": units, "properties": props}
    if isinstance(value, complex):
        row["value"] = {"re": _number(value.real), "im": _number(value.imag)}
        row["text"] = f"{value.real!r}{'+' if value.imag >= 0 or math.isnan(value.imag) else '-'}{abs(value.imag)!r}j"
    elif isinstance(value, (int, np.integer)):
        row["value"] = int(value)
        row["text"] = str(int(value))
    elif isinstance(value, (float, np.floating)):
        row["value"] = _number(value)
        row["text"] = repr(float(value))
    else:
        row["value"] = None
        row["text"] = str(value)
    rows.append(row)
