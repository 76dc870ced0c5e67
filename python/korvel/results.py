"""A results directory: one file per analysis and the index logFile.

    import korvel
    run = korvel.open_results("run1")
    for name, analysis in run.items():          # in the index's order
        print(name, analysis.type, analysis.file, analysis.sweep_variables)
    with run["ac1-ac"].open() as f:
        gain = f["out"]

Without a logFile the directory's PSF files (either form, told by their
content) are its analyses, under their file names, in file-name order; their
type and description are then unknown (None and "").
"""

import collections.abc as _abc
import errno as _errno
import os as _os

from ._errors import FileOpenError
from . import _korvel

__all__ = ["open_results", "Results", "Analysis"]


class Analysis:
    """One analysis of a results directory.

    name: its name in the index (or its file name); type: the analysis type
    ("ac", "dc", "tran", ...; None without an index); file: the path of its
    PSF file; description, parent and format as the index says ("" when it
    does not); sweep_variables: the swept names, a list; data_type: the
    index's "data_type" property ("" without one), which does not tell a
    swept analysis from a non-swept one: open the file for that.
    """

    __slots__ = ("name", "type", "file", "description", "sweep_variables", "parent", "format", "data_type")

    def __init__(self, name, type, file, description="", sweep_variables=(), parent="", format="", data_type=""):
        self.name = name
        self.type = type
        self.file = file
        self.description = description
        self.sweep_variables = list(sweep_variables)
        self.parent = parent
        self.format = format
        self.data_type = data_type

    def open(self):
        """The analysis's file as a korvel.File."""
        from . import File

        return File(self.file)

    def __repr__(self):
        return f"korvel.Analysis(name={self.name!r}, type={self.type!r}, file={self.file!r})"


class Results(_abc.Mapping):
    """Analysis name -> Analysis, iterating in the index's order."""

    def __init__(self, directory):
        path = _os.fspath(directory)
        if isinstance(path, bytes):
            path = _os.fsdecode(path)
        if not _os.path.isdir(path):
            err = _errno.ENOTDIR if _os.path.exists(path) else _errno.ENOENT
            raise FileOpenError(err, f"not a results directory: {_os.strerror(err)}", path)
        self.directory = path
        self.indexed, entries = _korvel.results(path)
        self._analyses = {}
        for name, type_, _file, file_path, fmt, parent, description, sweep_variables, data_type in entries:
            self._analyses[name] = Analysis(name, type_ if self.indexed else None, file_path, description,
                                            sweep_variables, parent, fmt, data_type)

    def __getitem__(self, name):
        return self._analyses[name]

    def __iter__(self):
        return iter(self._analyses)

    def __len__(self):
        return len(self._analyses)

    def __repr__(self):
        return f"<korvel.Results {self.directory!r} ({len(self)} analyses)>"


def open_results(directory):
    """Reads a results directory (str or os.PathLike) as a korvel.Results."""
    return Results(directory)
