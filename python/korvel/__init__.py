"""Every value of a PSF result file, binary or text form, as numpy arrays and
Python numbers.

    import korvel
    with korvel.open("tran.psf") as f:
        print(f.names, f.sweep_name, f.units("out"))
        out = f["out"]              # numpy array over the sweep
        values = f.read()           # every signal, in one pass over the points

A swept file gives a 1-D array per signal (float64, complex128, int32 or
int8; a numpy structured array for a struct type); a non-swept file gives a
float, int or complex per signal, and a dict for a struct value.

A File may be used by several threads at once. It pickles as its path and
opens the file again when unpickled, so process pools can map over files.

A run that was killed, or is still running, leaves a file without its end
(a binary file without its section table, or with it but its end offsets
not yet written; a text file without END).
korvel.open refuses it with InvalidFileError ("incomplete: ..."); opened
with partial=True it gives the points that are complete:

    f = korvel.open("tran.psf", partial=True)
    f.complete, f.npoints, f.partial_reason
    new = f.refresh()           # the points appended since, read
"""

import os as _os
import threading as _threading

from ._errors import Error, FileChangedError, FileOpenError, InvalidFileError
from . import _korvel
from .results import open_results, Results, Analysis
from .runs import open_runs, run_values, MismatchError

__version__ = _korvel.__version__

__all__ = ["open", "File", "Type", "Error", "FileOpenError", "InvalidFileError", "FileChangedError",
           "glob_match", "is_psf_file", "open_results", "Results", "Analysis", "open_runs", "run_values",
           "MismatchError"]


class Type:
    """The data type of a signal: its name, kind, properties and members.

    kind is "double", "int32", "int8", "complex" or "struct", and for the
    text form's own kinds "single", "string" or "array"; members lists
    the member types of a struct in file order and is empty otherwise.
    """

    __slots__ = ("name", "kind", "properties", "members")

    def __init__(self, name, kind, properties, members):
        self.name = name
        self.kind = kind
        self.properties = properties
        self.members = members

    @classmethod
    def _from_description(cls, desc):
        name, kind, properties, members = desc
        return cls(name, kind, properties, [cls._from_description(m) for m in members])

    def __eq__(self, other):
        if not isinstance(other, Type):
            return NotImplemented
        return (self.name, self.kind, self.properties, self.members) == (
            other.name, other.kind, other.properties, other.members)

    def __repr__(self):
        return f"korvel.Type(name={self.name!r}, kind={self.kind!r})"


class File:
    """One PSF file. Opening it reads what describes the values (header,
    types, names, sweep); a value is read when it is asked for (a text-form
    file is parsed whole when it is opened). See the package's doc."""

    def __init__(self, path, partial=False):
        self._reader = None
        self._path = _os.fspath(path)
        if isinstance(self._path, bytes):
            self._path = _os.fsdecode(self._path)
        self._partial = bool(partial)
        self._reader = _korvel.Reader(self._path, self._partial)
        self._names = tuple(self._reader.names)
        self._name_set = frozenset(self._names)

    # -- lifetime ---------------------------------------------------------------

    def close(self):
        """Releases the file's memory once no other thread is reading it."""
        self._unopened = False
        self._reader = None

    @property
    def closed(self):
        return self._reader is None and not self._unopened

    def __enter__(self):
        self._open_reader()
        return self

    def __exit__(self, *exc):
        self.close()

    def _open_reader(self):
        reader = self._reader
        if reader is None:
            if self._unopened:
                return self._open_unpickled()
            raise ValueError(f"I/O operation on closed korvel.File {self._path!r}")
        return reader

    # -- opened on first use after unpickling --------------------------------------

    _unopened = False

    def _open_unpickled(self):
        with _unpickle_lock:
            if self._unopened:
                reader = _korvel.Reader(self._path, self._partial)
                self._names = tuple(reader.names)
                self._name_set = frozenset(self._names)
                self._reader = reader
                self._unopened = False
        return self._open_reader()

    # A File travels as its path. Unpickled, it holds no reader (no memory,
    # no file descriptor) until it is first used; a thousand Files sent to a
    # worker open one at a time, as each is read.
    def __reduce__(self):
        if not self._unopened:
            self._open_reader()
        return (_unpickled, (self._path, self._partial))

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<korvel.File {self._path!r} ({state})>"

    # -- the file ---------------------------------------------------------------

    @property
    def path(self):
        return self._path

    # -- a file its writer has not finished -----------------------------------------

    @property
    def complete(self):
        """False for a file opened with partial=True whose end was not there
        when it was last read (a prefix); True otherwise."""
        return self._open_reader().complete

    @property
    def npoints(self):
        """The points the values hold: of a prefix, the complete ones; 0 when
        the file is not swept."""
        return self._open_reader().npoints

    @property
    def partial_reason(self):
        """For a prefix, why and how far it reads ("no section table: the file
        ends at byte 10,231,807; 41,200 of the points are complete"); None
        for a complete file."""
        return self._open_reader().partial_reason

    def refresh(self):
        """Reads what was appended to a prefix since it was last read (only
        that) and returns how many more points are complete (0 when nothing
        changed, or the file was complete); the values then hold them all. A
        file that shrank or was written again raises FileChangedError."""
        return self._open_reader().refresh()

    @property
    def form(self):
        """The file's form: "binary" or "text"."""
        return self._open_reader().form

    @property
    def header(self):
        """dict: header property name -> int, float or str."""
        return self._open_reader().header()

    @property
    def swept(self):
        return self._open_reader().swept

    @property
    def sweep_name(self):
        """The name of the (first) sweep parameter; None when not swept."""
        return self._open_reader().sweep_name()

    @property
    def sweep(self):
        """The sweep parameter's values (1-D numpy array); None when not swept."""
        return self._open_reader().sweep()

    def sweep_units(self):
        """The "units" of the sweep parameter: its own property, else its type's
        ("" when neither has one); None when not swept."""
        return self._open_reader().sweep_units()

    def sweep_properties(self):
        """dict of the sweep parameter's own properties (those stored with it in
        the sweep section, not its type's); None when not swept."""
        return self._open_reader().sweep_properties()

    @property
    def names(self):
        """The signal names in file order, groups replaced by their members."""
        self._open_reader()
        return list(self._names)

    def __contains__(self, name):
        self._open_reader()
        return name in self._name_set

    def __len__(self):
        self._open_reader()
        return len(self._names)

    def __iter__(self):
        self._open_reader()
        return iter(self._names)

    # -- values -----------------------------------------------------------------

    def __getitem__(self, name):
        return self._open_reader().get(_name(name))

    def read(self, names=None):
        """dict name -> value for `names` (every signal by default); the
        traces of a swept file are read in one pass over the points."""
        reader = self._open_reader()
        if names is None:
            names = self._names
        elif isinstance(names, str):
            raise TypeError("read() takes a list of names, not one name")
        return reader.read([_name(n) for n in names])

    def type(self, name):
        """The korvel.Type of a signal."""
        return Type._from_description(self._open_reader().type(_name(name)))

    def properties(self, name):
        """dict of the signal's own properties (empty when it has none)."""
        return self._open_reader().properties(_name(name))

    def units(self, name):
        """The signal's "units": its own property, else its type's, else ""."""
        return self._open_reader().units(_name(name))

    # -- labelled data (korvel.dataset) -------------------------------------------

    def to_xarray(self):
        """Every value as an xarray.Dataset: the sweep as dimension coordinate,
        one variable per trace ("NAME.member" per struct member), units,
        types and properties in attrs."""
        from .xarray_backend import to_xarray

        return to_xarray(self)

    def to_pandas(self):
        """A pandas.DataFrame indexed by the sweep, or a Series by name when
        the file is not swept."""
        from .dataset import to_pandas

        return to_pandas(self)


_unpickle_lock = _threading.Lock()


def _unpickled(path, partial=False):
    f = File.__new__(File)
    f._path = path
    f._partial = partial
    f._reader = None
    f._unopened = True
    return f


def __getattr__(name):
    # The xarray classes, imported with xarray only when asked for.
    if name in ("XarrayBackend", "KorvelDataset"):
        from . import xarray_backend

        return getattr(xarray_backend, name)
    # The measurements, korvel.measure, imported when first used.
    if name == "measure":
        import importlib

        return importlib.import_module(".measure", __name__)
    raise AttributeError(f"module 'korvel' has no attribute {name!r}")


def _name(name):
    if not isinstance(name, str):
        raise KeyError(name)
    return name


def glob_match(pattern, name):
    """Whether the shell-style `pattern` matches the whole signal `name`, as
    psfdump's -s matches: `*`, `?`, `[abc]`, `[a-z]`, `[!abc]` (or `[^abc]`),
    and `\\` makes the next character literal; no case folding."""
    return _korvel.glob_match(pattern, name)


def is_psf_file(path):
    """Whether `path` (str, bytes or os.PathLike) is a regular file whose
    bytes are PSF, in either form: the text form's first word HEADER, or the
    binary form's trailer "Clarissa" twelve bytes before the end. The
    reader's own test, as a results directory without an index tells its
    analyses: a folder of runs is selected by it, whatever the file names
    (".tran", ".ac", ".dc"). Only a few bytes are read; a FIFO or a directory
    is none (and not opened)."""
    try:
        path = _os.fsdecode(_os.fspath(path))
    except TypeError:
        return False
    return "\0" not in path and _korvel.is_psf_file(path)


def open(path, partial=False):
    """Opens a PSF file (str or os.PathLike) as a korvel.File; with
    partial=True a file its writer has not finished is read for its complete
    points (File.complete, File.npoints, File.partial_reason, File.refresh)."""
    return File(path, partial)
