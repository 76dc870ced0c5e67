"""xarray's engine "korvel": PSF result files opened lazily.

    ds = xarray.open_dataset("tran.psf", engine="korvel")
    runs = xarray.open_mfdataset(paths, engine="korvel", combine="nested",
                                 concat_dim="run", parallel=True)

The backend is registered as the entry point "korvel" of the group
xarray.backends (korvel.XarrayBackend is the same class, for
engine=korvel.XarrayBackend). The Dataset has the layout of
korvel.dataset (File.to_xarray).

Opening a file reads its metadata: names, types, properties and the sweep
parameter (a dimension coordinate is an index, which xarray needs in
memory). No trace is decoded until a variable is loaded, and loading one
variable decodes that signal only; nothing is kept once the values are
handed over, so a combined Dataset over many runs holds their metadata and
no values. Loading a whole Dataset (KorvelDataset.load, compute) reads the
variables still in a file with one query for that file.

Readers are kept by xarray's CachingFileManager, as the netCDF4 and
h5netcdf backends keep theirs: at most
xarray.set_options(file_cache_maxsize=...) files (128 by default) are open
at once over every Dataset of the process; a file evicted from that cache
is opened again when its data is needed. Each load first checks that the
file is still the one that was opened (device, inode, size, modification
time): a run rewritten meanwhile raises FileChangedError instead of mixing
the old metadata with new values.

A Dataset pickles as the paths and the names of its files, so Dask workers
open the files they read themselves.
"""

import collections
import os
import threading

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint, CachingFileManager
from xarray.core import indexing

from . import _korvel
from . import dataset as _dataset
from . import _errors
from ._errors import FileChangedError


def _stamp(path):
    st = os.stat(path)
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def _check(path, stamp):
    try:
        now = _stamp(path)
    except OSError:
        now = None
    if now != stamp:
        raise FileChangedError(path)


def _open_run(path, stamp, mode=None):
    """The opener of the file cache: the file, as long as it is unchanged.

    (A CachingFileManager that was pickled passes `mode` although none was
    given: its "no mode" marker does not survive pickling. Reading is the
    only mode.)"""
    from . import open as _open

    f = _open(path)
    try:
        _check(path, stamp)
    except BaseException:
        f.close()
        raise
    return f


class _Run:
    """One file of a Dataset: its cached reader and what it must still be.

    A _Run travels as its path and stamp. Unpickled, it is the one _Run of
    that file in the process (_shared_run): Dask hands every task its own
    copy of the arrays, and a CachingFileManager of its own for each would
    close the file as soon as the task was done (xarray closes a cached file
    when no manager of it is left), so every task would open its file again.
    """

    def __init__(self, path):
        self.path = path
        try:
            # Taken before the file is opened and checked once it is: a file
            # replaced in between is caught as well.
            self.stamp = _stamp(path)
        except OSError:
            from . import open as _open

            _open(path).close()  # the package's FileOpenError, as korvel.open says it
            raise
        self.manager = CachingFileManager(_open_run, path, kwargs={"stamp": self.stamp})

    def get(self, name):
        """The value of signal `name`, from a reader that is open now."""
        return self._query(lambda f: f[name], repr(name))

    def read(self, names):
        """The values of the signals `names`, in one query (File.read)."""
        return self._query(lambda f: f.read(names), "the signals " + ", ".join(map(repr, names)))

    def _query(self, ask, what):
        """ask(f) on a reader that is open now.

        The cache may close a reader as soon as another thread opens a file
        beyond file_cache_maxsize; a query that meets a closed reader takes
        the reopened one.
        """
        for _ in range(8):
            _check(self.path, self.stamp)
            f = self.manager.acquire()
            try:
                return ask(f)
            except ValueError:
                if not f.closed:
                    raise
        raise _errors.Error(f"{self.path}: the file cache closed the file at every attempt to read {what}")

    def close(self):
        self.manager.close()

    def __reduce__(self):
        return (_shared_run, (self.path, self.stamp))


# The _Runs that unpickling made, by (path, stamp): a few hundred bytes each,
# the files themselves in xarray's cache. The oldest are forgotten beyond
# _SHARED_KEPT; a forgotten one's file closes once no array uses it.
_SHARED = collections.OrderedDict()
_SHARED_LOCK = threading.Lock()
_SHARED_KEPT = 8192


def _shared_run(path, stamp):
    key = (path, stamp)
    with _SHARED_LOCK:
        run = _SHARED.get(key)
        if run is not None:
            _SHARED.move_to_end(key)
            return run
        run = _Run.__new__(_Run)
        run.path, run.stamp = path, stamp
        run.manager = CachingFileManager(_open_run, path, kwargs={"stamp": stamp})
        _SHARED[key] = run
        if len(_SHARED) > _SHARED_KEPT:
            _SHARED.popitem(last=False)
        return run


class KorvelArray(BackendArray):
    """One variable, decoded from its file each time it is indexed."""

    def __init__(self, run, leaf, shape):
        self.run = run
        self.leaf = leaf
        self.shape = shape
        self.dtype = leaf.dtype

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._getitem)

    def _getitem(self, key):
        return self.pick(self.run.get(self.leaf.signal), key)

    def pick(self, value, key):
        """The elements `key` of this variable, from its signal's `value`."""
        values = _dataset.as_array(self.leaf, value)
        out = values[key]
        if not isinstance(out, np.ndarray):
            # One element of an object array is the object itself (a string,
            # a list): xarray must get it as a 0-d array, or it makes an
            # array out of the list.
            out = np.empty((), values.dtype)
            out[()] = values[key]
        return out


def _whole_source(data):
    """The KorvelArray a variable's data still reads in full from its file,
    through xarray's wrappers; None for anything else (values in memory, a
    selection, arrays of other engines)."""
    while isinstance(data, (indexing.MemoryCachedArray, indexing.CopyOnWriteArray)):
        data = data.array
    if type(data) is not indexing.LazilyIndexedArray or not isinstance(data.array, KorvelArray):
        return None
    if data.shape != data.array.shape:
        return None
    return data


def read_together(variables):
    """Loads the `variables` that still read a whole signal from a file, one
    query per file for all of that file's signals (KorvelDataset.load)."""
    by_run = {}
    for v in variables:
        lazy = _whole_source(v._data)
        if lazy is not None:
            run = lazy.array.run
            by_run.setdefault(id(run), (run, []))[1].append((v, lazy))
    for run, items in by_run.values():
        signals = list(dict.fromkeys(lazy.array.leaf.signal for _, lazy in items))
        if len(signals) < 2:
            continue  # one query either way: the variable's own
        try:
            values = run.read(signals)
        except _errors.Error:
            # Each variable's own query then says what is wrong, as it would
            # have without this one.
            continue
        for v, lazy in items:
            source = lazy.array
            value = values[source.leaf.signal]
            v.data = indexing.explicit_indexing_adapter(
                lazy.key, source.shape, indexing.IndexingSupport.BASIC, lambda key: source.pick(value, key))
        del values


class KorvelDataset(xr.Dataset):
    """The Datasets of korvel (File.to_xarray and the engine "korvel"): an
    xarray.Dataset whose load() and compute() read the variables still in a
    file with one query per file, as File.read does, instead of one query
    per variable. In the simple layout, where every point holds all the
    traces, one trace is read by a pass over all the values: a Dataset of 20
    traces loads in one pass instead of 20. Loading one variable still reads
    that variable's signal only. A Dataset of korvel.open_runs loads its
    variables with one read of every run for all of them
    (korvel.runs.load_together)."""

    __slots__ = ()

    def load(self, **kwargs):
        from .runs import load_together

        read_together(self.variables.values())
        load_together(self.variables.values())
        return super().load(**kwargs)


def open_lazy(path, drop_variables=None):
    """The Dataset of one file, no trace decoded (XarrayBackend.open_dataset)."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    run = _Run(path)
    try:
        with run.manager.acquire_context() as f:
            ds = _build(f, run, drop_variables)
    except BaseException:
        run.close()
        raise
    ds.set_close(run.close)
    return ds


def _build(f, run, drop_variables):
    if drop_variables is None:
        drop = frozenset()
    elif isinstance(drop_variables, str):
        drop = frozenset([drop_variables])
    else:
        drop = frozenset(drop_variables)
    sweep = _dataset.sweep_coordinate(f)
    dims = () if sweep is None else (sweep[0],)
    shape = () if sweep is None else (len(sweep[1]),)
    variables = {}
    if sweep is not None and sweep[0] not in drop:
        variables[sweep[0]] = xr.Variable(dims, sweep[1], sweep[2])
    for leaf in _dataset.leaves(f):
        if _dropped(leaf, drop):
            continue
        data = indexing.LazilyIndexedArray(KorvelArray(run, leaf, shape))
        variables[leaf.var] = xr.Variable(dims, data, leaf.attrs)
    return KorvelDataset(variables, attrs=dict(f.header))


def _dropped(leaf, drop):
    """Whether drop_variables names the leaf's variable, or the struct it is
    a member of: a struct signal's name drops all its members, as does the
    name of a struct member that holds structs ("c1.dev")."""
    if leaf.var in drop:
        return True
    path = leaf.signal
    for key in leaf.members:
        if path in drop:
            return True
        path = f"{path}.{key}"
    return False


def is_psf(path):
    """True when the file's bytes are a PSF file: the binary form's trailer
    "Clarissa" twelve bytes before the end, or the text form's first word
    HEADER (the test a results directory without an index lists its
    analyses by): korvel.is_psf_file."""
    from . import is_psf_file

    return is_psf_file(path)


class XarrayBackend(BackendEntrypoint):
    """xarray's engine "korvel" (see korvel.xarray_backend)."""

    description = "PSF result files of circuit simulators, read by korvel"
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(self, filename_or_obj, *, drop_variables=None):
        if not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
            raise TypeError(f"the korvel engine opens files by path, not {type(filename_or_obj).__name__}")
        return open_lazy(filename_or_obj, drop_variables)

    def guess_can_open(self, filename_or_obj):
        if not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
            return False
        return is_psf(filename_or_obj)


def to_xarray(f):
    """Every value of the korvel.File `f` as a KorvelDataset, read in one
    pass (File.to_xarray)."""
    return KorvelDataset(*_dataset.dataset_parts(f, *_dataset.read_leaves(f)))


__all__ = ["XarrayBackend", "KorvelDataset", "FileChangedError", "open_lazy", "is_psf", "to_xarray"]
