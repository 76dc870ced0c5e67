"""Many runs of one circuit as one Dataset: korvel.open_runs.

    import korvel
    ds = korvel.open_runs("mc/*.psf")                      # lazy, chunked along "run"
    final = ds["out"].isel(time=-1).compute()              # one value per run
    ds = korvel.open_runs("results", analysis="mc1")       # a family of runs in a results directory
    ds = korvel.open_runs(paths, align="pad")              # runs with their own time steps
    ds = korvel.open_runs(paths, align="interp", grid=np.linspace(0, 1e-6, 1001))

A Monte Carlo, corner or regression study leaves hundreds to tens of
thousands of result files of one circuit. They are opened here once, from
one schema: the first run's names, types, units and sweep; every other run
is opened in parallel and checked against it (its metadata only, and with
align="exact" its sweep), and its header read. Header properties that
differ between runs are coordinates along "run" (an iteration number, a
corner name, a seed), beside "path"; the ones every run shares are the
Dataset's attrs.

Every variable is a Dask array chunked along "run" in batches (of about
64 MB, at most 256 runs). One task reads a batch: its runs are opened and
read by the library's worker threads with the GIL released, each signal's
values into one (runs, points) array, and at most a bounded number of files
are open at once in the process (set_max_open). A computation over N runs
is about N / batch tasks, not N per variable: the graph knows which
variables a computation needs, and a batch's task reads all of those from
each of its files at once and no others. The graph holds paths, not readers,
so it pickles and runs unchanged on a dask.distributed cluster, whose
workers open the files themselves. chunks=None reads everything now, on the
same threads, without Dask.

The alignment of the runs' sweeps:

- "exact" (default): every run has the first run's sweep; dims
  ("run", SWEEP) with the sweep as dimension coordinate. A run that differs
  raises MismatchError (a ValueError and a korvel.Error).
- "pad": dims ("run", "point"); the sweep is a 2-D coordinate, each run's
  own values then NaN; "npoints" along "run" says how many each run has.
  Integer signals become float64.
- "interp": every run interpolated linearly onto `grid` (the sweep's new
  dimension coordinate), real and imaginary parts each on their own, NaN
  outside a run's span.

A run that cannot be opened, is no PSF file, lacks a signal or has it with
another type raises (on_error="raise") or is left out (on_error="skip"),
listed in ds.attrs["skipped"] as "PATH: reason".
"""

import glob as _glob
import os
import uuid
import weakref

import numpy as np

from . import _errors, _korvel
from . import dataset as _dataset

__all__ = ["open_runs", "run_values", "set_max_open", "MismatchError", "REDUCTIONS"]

MismatchError = _errors.MismatchError

# A batch: about this many bytes of values, and at most this many runs.
BATCH_BYTES = 64 << 20
BATCH_RUNS = 256
# Threads that open and read the runs of one call (the caller's and the
# library's workers; the library has eight).
THREADS = 8

# The kinds read as numbers by the batch read; others (struct members,
# strings, arrays) go through korvel.File.
_NUMERIC = {"double": "f8", "single": "f8", "int32": "i4", "int8": "i1", "complex": "c16"}
_STATUS_UNREADABLE, _STATUS_SCHEMA, _STATUS_ALIGN = 1, 2, 3


def set_max_open(n):
    """At most `n` files open at once by the batch reads of this process
    (64 by default); each reading thread holds one."""
    _korvel.set_max_open(int(n))


# -- the runs a source names --------------------------------------------------------------


def _fspath(p):
    p = os.fspath(p)
    return os.fsdecode(p) if isinstance(p, bytes) else p


def _has_magic(text):
    return any(c in text for c in "*?[")


def _runs_of(source, analysis):
    """[(path, failure reason or None)]: the runs `source` names, in order."""
    if isinstance(source, (str, bytes, os.PathLike)):
        items = [_fspath(source)]
        single = True
    else:
        items = [_fspath(s) for s in source]
        single = False
    out = []
    for item in items:
        if os.path.isdir(item):
            out.extend(_family(item, analysis))
        elif single and _has_magic(item) and not os.path.exists(item):
            matches = sorted(_glob.glob(item))
            if not matches:
                raise _errors.FileNotFoundOpenError(2, f"no file matches {item!r}", item)
            out.extend((m, None) for m in matches)
        else:
            out.append((item, None))
    return out


def _family(directory, analysis):
    """The runs of a results directory: the members of the family of
    `analysis` (the entries whose parent it is), or that analysis itself.
    Without `analysis`: the directory's only family, or every PSF file of a
    folder without an index."""
    from .results import Results

    results = Results(directory)
    if analysis is None:
        if not results.indexed:
            return [(a.file, None) for a in results.values()]
        parents = list(dict.fromkeys(a.parent for a in results.values() if a.parent))
        if len(parents) != 1:
            raise ValueError(f"{directory} is a results directory: say which analysis with analysis=NAME")
        analysis = parents[0]
    members = [a for a in results.values() if a.parent == analysis]
    if members:
        return [(a.file, None) for a in members]
    if analysis in results:
        return [(results[analysis].file, None)]
    return [(directory, f"no analysis {analysis!r} in the results directory")]


# -- the schema ---------------------------------------------------------------------------


def _select(names, signals):
    """The signals of `names` that `signals` selects (names or glob patterns), in
    file order; every name of the file for None."""
    if signals is None:
        return list(names)
    if isinstance(signals, str):
        signals = [signals]
    present = set(names)
    chosen = set()
    for s in signals:
        if s in present:
            chosen.add(s)
            continue
        hits = [n for n in names if _korvel.glob_match(s, n)]
        if not hits:
            raise KeyError(s)
        chosen.update(hits)
    return [n for n in names if n in chosen]


class _Schema:
    """What the first run says every run holds."""

    def __init__(self, f, signals, align, grid):
        self.swept = f.swept
        names = _select(f.names, signals)
        sweep = _dataset.sweep_coordinate(f)
        self.sweep_name = sweep[0] if sweep else ""
        self.sweep_values = sweep[1] if sweep else None
        self.sweep_attrs = sweep[2] if sweep else {}
        self.leaves = _dataset.leaves(f, names)
        self.signals = list(dict.fromkeys(l.signal for l in self.leaves))
        self.kinds = [f.type(n).kind for n in self.signals]
        self.header = f.header
        self.align = align if self.swept else "exact"
        self.grid = None if grid is None else np.asarray(grid, dtype=np.float64)
        padded = self.align in ("pad", "interp")
        self.numeric = []  # (leaf, out type) read by the batch read
        self.other = []  # leaves read through korvel.File
        for leaf in self.leaves:
            t = _NUMERIC.get(leaf.kind)
            if t is None or leaf.members:
                self.other.append(leaf)
            else:
                if padded and t in ("i4", "i1"):
                    t = "f8"
                self.numeric.append((leaf, t))

    def dtype(self, leaf):
        for l, t in self.numeric:
            if l is leaf:
                return np.dtype(t)
        if self.align in ("pad", "interp") and leaf.dtype.kind in "iub":
            return np.dtype(np.float64)
        return leaf.dtype


# -- the batch read -----------------------------------------------------------------------


class _Batch:
    """One task's work: the runs' paths and what to read (picklable, small:
    the schema's names and options, not readers)."""

    __slots__ = ("paths", "names", "vars", "kinds", "out_types", "swept", "sweep_name", "mode", "width",
                 "grid", "want_sweep", "other", "partial")

    def __init__(self, paths, schema, width, want_sweep, partial=False):
        self.paths = list(paths)
        self.partial = partial
        self.names = [l.signal for l, _ in schema.numeric]
        self.vars = [l.var for l, _ in schema.numeric]  # each signal's variable, which may be NAME_1
        self.kinds = [l.kind for l, _ in schema.numeric]
        self.out_types = [t for _, t in schema.numeric]
        self.swept = schema.swept
        self.sweep_name = schema.sweep_name
        self.mode = schema.align
        self.width = width
        self.grid = schema.grid
        self.want_sweep = want_sweep
        # (var, signal, members, dtype str) of the leaves read through korvel.File
        self.other = [(l.var, l.signal, l.members, l.kind, schema.dtype(l).str) for l in schema.other]

    @classmethod
    def joined(cls, batches):
        """One batch of the runs of `batches`, in order."""
        out = cls.__new__(cls)
        out.__setstate__(batches[0].__getstate__())
        out.paths = [p for b in batches for p in b.paths]
        return out

    def __getstate__(self):
        return {k: getattr(self, k) for k in self.__slots__}

    def __setstate__(self, state):
        for k, v in state.items():
            setattr(self, k, v)


def _read(batch, wanted=None):
    """{var: array, "__sweep__": (runs, width) array when asked for} of the
    runs of `batch`; `wanted` (vars) limits what is read. A run that fails
    now (it changed or went away since it was opened) raises."""
    if wanted is not None:
        wanted = set(wanted)
    names, variables, kinds, out_types = [], [], [], []
    for i, name in enumerate(batch.names):
        if wanted is None or batch.vars[i] in wanted:
            names.append(name)
            variables.append(batch.vars[i])
            kinds.append(batch.kinds[i])
            out_types.append(batch.out_types[i])
    want_sweep = batch.want_sweep and (wanted is None or "__sweep__" in wanted)
    values, sweep, _, errors, _ = _korvel.read_runs(batch.paths, names, kinds, out_types, batch.swept,
                                                     batch.sweep_name, batch.mode, batch.width, batch.grid,
                                                     want_sweep, THREADS, None, False, batch.partial)
    if errors:
        index, status, reason = errors[0]
        _raise_failure(batch.paths[index], status, reason)
    out = {var: values[name] for name, var in zip(names, variables)}
    del values
    if sweep is not None:
        out["__sweep__"] = sweep
    other = [o for o in batch.other if wanted is None or o[0] in wanted]
    if other:
        out.update(_read_other(batch, other))
    return out


def _read_other(batch, other):
    """The leaves that are no plain numbers (struct members, strings),
    through korvel.File, run by run."""
    from . import open as _open

    n = len(batch.paths)
    width = batch.width if batch.swept else None
    out = {}
    for var, _, _, _, dtype in other:
        shape = (n,) if width is None else (n, width)
        arr = np.empty(shape, np.dtype(dtype))
        if arr.dtype.kind in "fc":
            arr.fill(np.nan)
        elif arr.dtype.kind == "O":
            arr.fill(None)
        else:
            arr.fill(0)
        out[var] = arr
    signals = list(dict.fromkeys(o[1] for o in other))
    for r, path in enumerate(batch.paths):
        with _open(path, partial=batch.partial) as f:
            values = f.read(signals)
            x = np.asarray(f.sweep, dtype=np.float64) if batch.swept and batch.mode == "interp" else None
        for var, signal, members, kind, _ in other:
            leaf = _dataset.Leaf(var, signal, members, kind, {}, batch.swept)
            v = _dataset.as_array(leaf, values[signal])
            if width is None:
                out[var][r] = v[()] if v.ndim == 0 else v
            elif x is not None:
                out[var][r] = _interp(x, v, batch.grid)
            else:
                if batch.mode == "exact" and len(v) != width:
                    raise MismatchError(f"{path}: {len(v)} points, where the first run has {width}")
                out[var][r, :len(v)] = v[:width]
    return out


def _interp(x, y, grid):
    if np.iscomplexobj(y):
        return _interp(x, y.real, grid) + 1j * _interp(x, y.imag, grid)
    return np.interp(grid, x, y.astype(np.float64), left=np.nan, right=np.nan)


def _is_dask(data):
    return type(data).__module__.startswith("dask.")


def _pick(values, var):
    return values[var]


def _read_one(batch, var):
    return _read(batch, [var])[var]


def _raise_failure(path, status, reason):
    if status == _STATUS_UNREADABLE:
        # The package's own exception, as korvel.open raises it for this
        # file (FileNotFoundError, InvalidFileError, ...).
        from . import open as _open

        _open(path).close()
        raise _errors.Error(f"{path}: {reason}")
    if status == _STATUS_ALIGN:
        err = MismatchError(f"{path}: {reason}; align=\"exact\" needs every run on the first run's sweep: "
                            f"align=\"pad\" keeps each run's own points, align=\"interp\" with grid= puts "
                            f"them on one")
    else:
        err = MismatchError(f"{path}: {reason}")
    err.filename = path
    raise err


# -- the Dask graph -----------------------------------------------------------------------


def _layer_class():
    from dask.highlevelgraph import Layer, MaterializedLayer

    class RunsLayer(Layer):
        """The tasks of a set of runs: per batch, one read of the variables a
        computation needs. Its keys are the variables' chunks,
        (ARRAY NAME, batch[, 0]); culled to some of them (what dask does
        before it computes), each batch reads only those variables, in one
        task, and a batch that needs one variable is that one task."""

        def __init__(self, name, batches, arrays, swept):
            super().__init__()
            self.name = name
            self.batches = batches  # [_Batch]
            self.arrays = arrays  # {array name: var}
            self.swept = swept

        def _key(self, array, b):
            return (array, b, 0) if self.swept else (array, b)

        def is_materialized(self):
            return False

        def get_output_keys(self):
            return {self._key(a, b) for a in self.arrays for b in range(len(self.batches))}

        def _tasks(self, needed):
            """{key: task} reading, for each batch, the variables `needed`
            of it ({batch: [array names]})."""
            dsk = {}
            for b, arrays in needed.items():
                batch = self.batches[b]
                if len(arrays) == 1:
                    dsk[self._key(arrays[0], b)] = (_read_one, batch, self.arrays[arrays[0]])
                    continue
                read = (self.name, b)
                dsk[read] = (_read, batch, [self.arrays[a] for a in arrays])
                for a in arrays:
                    dsk[self._key(a, b)] = (_pick, read, self.arrays[a])
            return dsk

        def _all(self):
            if getattr(self, "_materialized", None) is None:
                self._materialized = self._tasks({b: list(self.arrays) for b in range(len(self.batches))})
            return self._materialized

        def __getitem__(self, key):
            return self._all()[key]

        def __iter__(self):
            return iter(self._all())

        def __len__(self):
            return len(self._all())

        def __contains__(self, key):
            return key in self._all()

        def cull(self, keys, all_hlg_keys):
            needed = {}
            for key in keys:
                if key[0] in self.arrays:
                    needed.setdefault(key[1], []).append(key[0])
            dsk = self._tasks({b: sorted(a) for b, a in needed.items()})
            deps = {}
            for k, task in dsk.items():
                deps[k] = {task[1]} if task[0] is _pick else set()
            return MaterializedLayer(dsk), deps

        def __reduce__(self):
            return (_make_layer, (self.name, self.batches, self.arrays, self.swept))

    return RunsLayer


_RUNS_LAYER = None
# The runs layer of each variable's dask array, by the array's name, while
# any graph holds that layer (for load_together).
_ARRAYS = weakref.WeakValueDictionary()


def _make_layer(name, batches, arrays, swept):
    global _RUNS_LAYER
    if _RUNS_LAYER is None:
        _RUNS_LAYER = _layer_class()
    return _RUNS_LAYER(name, batches, arrays, swept)


def _dask_arrays(batches, sizes, shapes, dtypes, swept):
    """{var: dask array} over the batches, one layer for all of them."""
    import dask.array as da
    from dask.highlevelgraph import HighLevelGraph, MaterializedLayer

    token = uuid.uuid4().hex
    layer_name = f"korvel-runs-{token}"
    arrays = {f"{var}-{token}": var for var in shapes}
    layer = _make_layer(layer_name, batches, arrays, swept)
    out = {}
    for array, var in arrays.items():
        # The array's own layer holds no task: its chunks are the runs
        # layer's keys, so that culling tells that layer which variables to
        # read together.
        graph = HighLevelGraph({layer_name: layer, array: MaterializedLayer({})},
                               {layer_name: set(), array: {layer_name}})
        chunks = (tuple(sizes),) + tuple((s,) for s in shapes[var])
        out[var] = da.Array(graph, array, chunks, dtype=dtypes[var])
        _ARRAYS[array] = layer
    return out


def load_together(variables):
    """Loads the variables of `variables` that are still an open_runs
    Dataset's own dask arrays straight from their files, when the
    computation would run on this process's threads anyway
    (KorvelDataset.load): one read of all their runs into the final arrays,
    where Dask would read batch by batch and then copy the batches into
    one array. On any other scheduler (a dask.distributed Client) Dask
    computes them, on its workers."""
    import dask
    import dask.local
    import dask.threaded
    from dask.base import get_scheduler

    scheduler = get_scheduler()
    if scheduler is not None and scheduler not in (dask.threaded.get, dask.local.get_sync):
        return
    by_layer = {}
    for v in variables:
        name = getattr(v._data, "name", None)
        layer = _ARRAYS.get(name) if isinstance(name, str) else None
        if layer is not None and layer.batches and layer.batches[0].paths:
            by_layer.setdefault(id(layer), (layer, []))[1].append((v, layer.arrays[name]))
    for layer, items in by_layer.values():
        values = _read(_Batch.joined(layer.batches), [var for _, var in items])
        for v, var in items:
            v.data = values[var]
        del values


# -- open_runs ----------------------------------------------------------------------------


def _header_coordinates(headers):
    """(coords, attrs) of the runs' headers: a property that is the same in
    every run is an attr, any other a coordinate along "run" (None where a
    run lacks it)."""
    keys = list(dict.fromkeys(k for h in headers for k in h))
    coords, attrs = {}, {}
    missing = object()
    for k in keys:
        values = [h.get(k, missing) for h in headers]
        first = values[0]
        if all(v is not missing and type(v) is type(first) and v == first for v in values):
            attrs[k] = first
            continue
        if any(v is missing for v in values) or len({type(v) for v in values}) > 1:
            arr = np.empty(len(values), object)
            arr[:] = [None if v is missing else v for v in values]
        else:
            arr = np.asarray(values)
        coords[k] = arr
    return coords, attrs


def _batch_runs(chunks, bytes_per_run):
    if chunks == "auto":
        return max(1, min(BATCH_RUNS, BATCH_BYTES // max(1, bytes_per_run)))
    if isinstance(chunks, dict):
        chunks = chunks.get("run", "auto")
        return _batch_runs(chunks, bytes_per_run)
    if isinstance(chunks, (int, np.integer)) and not isinstance(chunks, bool) and chunks > 0:
        return int(chunks)
    raise ValueError(f"chunks is \"auto\", a number of runs, {{\"run\": N}} or None, not {chunks!r}")


def open_runs(source, *, analysis=None, signals=None, align="exact", grid=None, on_error="raise", chunks="auto",
              partial=False):
    """Many runs of one circuit as one korvel.KorvelDataset with a dimension
    "run" (see korvel.runs).

    source: a glob pattern (its matches sorted), a path, a list of paths, or
    a results directory (or a list of them) with analysis=NAME: the members
    of the family whose parent is NAME (Monte Carlo iterations, the points
    of a parametric sweep), or NAME itself; without analysis, the
    directory's only family, or every PSF file of a folder without an
    index. Both forms of the format mix
    freely. signals: names or glob patterns (every signal by default).
    align: "exact", "pad" or "interp" (with grid). on_error: "raise" or
    "skip". chunks: "auto", runs per batch, {"run": N}, or None to read now.
    partial: read a run its writer has not finished for its complete points
    (as korvel.open(path, partial=True)); with align="exact" runs of
    different complete point counts are a mismatch as ever.
    """
    import xarray as xr

    from . import open as _open
    from .xarray_backend import KorvelDataset

    if align not in ("exact", "pad", "interp"):
        raise ValueError(f"align is \"exact\", \"pad\" or \"interp\", not {align!r}")
    if align == "interp" and grid is None:
        raise ValueError("align=\"interp\" needs grid=, the sweep values to interpolate onto")
    if align != "interp" and grid is not None:
        raise ValueError("grid= is for align=\"interp\"")
    if on_error not in ("raise", "skip"):
        raise ValueError(f"on_error is \"raise\" or \"skip\", not {on_error!r}")
    if chunks is not None:
        _batch_runs(chunks, 1)  # checked before any file is opened

    runs = _runs_of(source, analysis)
    skipped = []

    def fail(path, status, reason):
        if on_error == "skip" and status != _STATUS_ALIGN:
            skipped.append(f"{path}: {reason}")
            return
        _raise_failure(path, status, reason)

    # The first run that opens gives the schema.
    schema = None
    start = 0
    for start, (path, reason) in enumerate(runs):
        if reason is not None:
            fail(path, _STATUS_UNREADABLE, reason)
            continue
        try:
            with _open(path, partial=partial) as f:
                schema = _Schema(f, signals, align, grid)
            break
        except KeyError:
            raise
        except _errors.Error as e:
            if on_error == "raise":
                raise
            skipped.append(f"{path}: {e}")
    if schema is None:
        raise _errors.Error("no run could be opened" + (": " + "; ".join(skipped[:3]) if skipped else ""))

    rest = runs[start:]
    candidates = [p for p, r in rest if r is None]
    reference = schema.sweep_values if (schema.swept and schema.align == "exact") else None
    if reference is not None:
        reference = np.asarray(reference, dtype=np.float64)
    # Read now (chunks=None) and on a width known before any run is read:
    # one pass opens, checks and reads each run. Otherwise the runs are
    # checked now and read when computed.
    once = chunks is None and (not schema.swept or schema.align != "pad")
    if once:
        width = 0 if not schema.swept else len(schema.sweep_values if schema.align == "exact" else schema.grid)
        batch = _Batch(candidates, schema, width, False, partial)
        eager, _, counts, errors, eager_headers = _korvel.read_runs(
            batch.paths, batch.names, batch.kinds, batch.out_types, batch.swept, batch.sweep_name, batch.mode,
            batch.width, batch.grid, False, THREADS, reference, True, partial)
        failed = {i: (status, reason) for i, status, reason in errors}
        scanned = [(failed[i][0], failed[i][1], None, -1) if i in failed else (0, "", eager_headers[i], counts[i])
                   for i in range(len(candidates))]
        del eager_headers
    else:
        scanned = _korvel.scan_runs(candidates, schema.signals, schema.kinds, schema.swept, schema.sweep_name,
                                    reference, schema.align == "pad", schema.align == "interp", THREADS,
                                    partial)
    paths, headers, npoints = [], [], []
    it = iter(scanned)
    for path, reason in rest:
        if reason is not None:
            fail(path, _STATUS_UNREADABLE, reason)
            continue
        status, why, header, n = next(it)
        if status:
            fail(path, status, why)
            continue
        paths.append(path)
        headers.append(header)
        npoints.append(n)
    del scanned

    coords, attrs = _header_coordinates(headers)
    del headers
    attrs = dict(attrs)
    if on_error == "skip":
        attrs["skipped"] = skipped

    swept = schema.swept
    if not swept:
        width, dims = None, ("run",)
    elif schema.align == "exact":
        width, dims = len(schema.sweep_values), ("run", schema.sweep_name)
    elif schema.align == "pad":
        width, dims = (max(npoints) if npoints else 0), ("run", "point")
    else:
        width, dims = len(schema.grid), ("run", schema.sweep_name)
    shape = () if width is None else (width,)
    want_sweep = swept and schema.align == "pad"

    dtypes = {leaf.var: schema.dtype(leaf) for leaf in schema.leaves}
    if want_sweep:
        dtypes["__sweep__"] = np.dtype(np.float64)
    per_run = sum(d.itemsize for d in dtypes.values()) * (width or 1)

    n = len(paths)
    if once:
        if failed:
            keep = [i for i in range(len(candidates)) if i not in failed]
            eager = {k: v[keep] for k, v in eager.items()}
        data = {var: eager[name] for name, var in zip(batch.names, batch.vars)}
        del eager
        if schema.other and n:
            batch = _Batch(paths, schema, width or 0, False, partial)
            data.update(_read_other(batch, batch.other))
    elif chunks is None:
        batch = _Batch(paths, schema, width if width is not None else 0, want_sweep, partial)
        data = _read(batch) if n else {}
        if not n:
            data = {v: np.empty((0,) + shape, d) for v, d in dtypes.items()}
    else:
        size = _batch_runs(chunks, per_run)
        sizes = [min(size, n - s) for s in range(0, n, size)] or [0]
        batches = [_Batch(paths[s:s + size], schema, width if width is not None else 0, want_sweep, partial)
                   for s in range(0, n, size)] or [_Batch([], schema, width or 0, want_sweep, partial)]
        data = _dask_arrays(batches, sizes, {v: shape for v in dtypes}, dtypes, swept)

    variables = {}
    for leaf in schema.leaves:
        variables[leaf.var] = xr.Variable(dims, data[leaf.var], leaf.attrs)
    coord_vars = {"path": xr.Variable(("run",), np.array(paths, dtype=str))}
    for k, v in coords.items():
        coord_vars[k] = xr.Variable(("run",), v)
    if swept:
        if schema.align == "exact":
            coord_vars[schema.sweep_name] = xr.Variable((schema.sweep_name,), schema.sweep_values,
                                                        schema.sweep_attrs)
        elif schema.align == "interp":
            coord_vars[schema.sweep_name] = xr.Variable((schema.sweep_name,), schema.grid, schema.sweep_attrs)
        else:
            coord_vars[schema.sweep_name] = xr.Variable(("run", "point"), data["__sweep__"], schema.sweep_attrs)
            coord_vars["npoints"] = xr.Variable(("run",), np.asarray(npoints, dtype=np.int64))
    return KorvelDataset(variables, coords=coord_vars, attrs=attrs)


# -- one value per run --------------------------------------------------------------------

REDUCTIONS = ("final", "at", "min", "max")


def _reduce_block(values, sweep, npoints, how, at):
    """One value per row of `values` (runs, points): the final point, the
    value at sweep value `at` (linearly between points, NaN outside the
    run's span), or the smallest or largest (by magnitude when complex);
    NaN for a run without points. `sweep` is (points,) or (runs, points),
    `npoints` each run's count of points (None: every point counts)."""
    values = np.asarray(values)
    runs, points = values.shape
    counts = np.full(runs, points, np.int64) if npoints is None else np.asarray(npoints, np.int64)
    if how == "final":
        out_dtype = values.dtype if (npoints is None and points) else np.result_type(values.dtype, np.float64)
        out = np.full(runs, np.nan, out_dtype) if out_dtype.kind in "fc" else np.zeros(runs, out_dtype)
        has = counts > 0
        out[has] = values[np.nonzero(has)[0], counts[has] - 1]
        return out
    if how in ("min", "max"):
        v = np.abs(values) if np.iscomplexobj(values) else values.astype(np.float64, copy=False)
        out = np.full(runs, np.nan)
        for r in range(runs):
            row = v[r, :counts[r]]
            row = row[~np.isnan(row)]
            if len(row):
                out[r] = row.min() if how == "min" else row.max()
        return out
    if how == "at":
        sweep = np.asarray(sweep, dtype=np.float64)
        out = np.full(runs, np.nan, np.complex128 if np.iscomplexobj(values) else np.float64)
        for r in range(runs):
            k = counts[r]
            x = sweep[:k] if sweep.ndim == 1 else sweep[r, :k]
            if k:
                out[r] = _interp(x, values[r, :k], np.array([float(at)]))[0]
        return out
    raise ValueError(f"a reduction is one of {', '.join(REDUCTIONS)}, not {how!r}")


def run_values(ds, name, how="final", at=None):
    """The value of variable `name` per run of an open_runs Dataset, as a
    DataArray along "run" (lazy when the Dataset is): how="final" (the
    last point), "at" (the value at sweep value `at`, linearly between
    points, NaN outside a run's span), "min" or "max" (by magnitude for a
    complex signal). A non-swept run's value is the value itself."""
    import xarray as xr

    if how not in REDUCTIONS:
        raise ValueError(f"a reduction is one of {', '.join(REDUCTIONS)}, not {how!r}")
    if how == "at" and at is None:
        raise ValueError("how=\"at\" needs at=, a sweep value")
    var = ds[name]
    if var.ndim == 1:
        return var
    sweep_dim = var.dims[1]
    padded = "npoints" in ds.coords and sweep_dim == "point"
    npoints = ds["npoints"].values if padded else None
    sweep = None
    if how == "at":
        sweep_name = next((c for c in ds.coords if ds[c].dims == ("run", "point")), None) if padded else sweep_dim
        sweep = ds[sweep_name].data
    data = var.data
    if _is_dask(data):
        import dask.array as da

        run_chunks = data.chunks[0]
        args = [data.rechunk({1: -1}), "rp"]
        if npoints is not None:
            args += [da.from_array(np.asarray(npoints), chunks=(run_chunks,)), "r"]
        if sweep is not None and np.ndim(sweep) == 2:
            s = sweep if _is_dask(sweep) else da.from_array(np.asarray(sweep), chunks=data.chunks)
            args += [s.rechunk((run_chunks, -1)), "rp"]
        shared = None if sweep is None or np.ndim(sweep) == 2 else np.asarray(sweep)
        probe = _reduce_block(np.zeros((1, 1), data.dtype), np.zeros(1), None, how, 0.0 if at is None else at)

        def block(v, *rest):
            rest = list(rest)
            n_block = rest.pop(0) if npoints is not None else None
            s_block = rest.pop(0) if rest else shared
            return _reduce_block(v, s_block, n_block, how, at)

        result = da.blockwise(block, "r", *args, dtype=probe.dtype, concatenate=True)
    else:
        result = _reduce_block(np.asarray(data), None if sweep is None else np.asarray(sweep), npoints, how, at)
    coords = {k: c for k, c in var.coords.items() if c.dims == ("run",)}
    return xr.DataArray(result, dims=("run",), coords=coords, name=name, attrs=dict(var.attrs))
