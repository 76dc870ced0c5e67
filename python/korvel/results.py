"""A results directory: one file per analysis and the index logFile.

    import korvel
    run = korvel.open_results("run1")
    for name, analysis in run.items():          # in the index's order
        print(name, analysis.type, analysis.file, analysis.sweep_variables)
    with run["ac1-ac"].open() as f:
        gain = f["out"]

An entry of the index that cannot be read (a dataFile that names no file in
the directory, such as "../x" or "sub/x", or a member of the wrong kind) is
listed in its place all the same, refused: its `refused` says why, its file
is None, and its open() raises that korvel.InvalidFileError. The other
entries read as ever.

Without a logFile the directory's PSF files (either form, told by their
content) are its analyses, under their file names, in file-name order; their
type and description are then unknown (None and "").
"""

import collections.abc as _abc
import errno as _errno
import os as _os

from ._errors import FileOpenError, InvalidFileError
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
    refused: None, or why the index's entry cannot be read, with its line and
    column in the index (the korvel.InvalidFileError that open() then raises
    says it, followed by the index's path, as every InvalidFileError names
    its file; file is None).
    """

    __slots__ = ("name", "type", "file", "description", "sweep_variables", "parent", "format", "data_type",
                 "refused", "_refusal")

    def __init__(self, name, type, file, description="", sweep_variables=(), parent="", format="", data_type="",
                 refused=None):
        self.name = name
        self.type = type
        self.file = file
        self.description = description
        self.sweep_variables = list(sweep_variables)
        self.parent = parent
        self.format = format
        self.data_type = data_type
        # (message, index path, line, column) of a refused entry.
        self._refusal = refused
        self.refused = refused[0] if refused else None

    def open(self):
        """The analysis's file as a korvel.File (InvalidFileError when the
        index's entry is refused)."""
        from . import File

        if self._refusal:
            message, index, line, column = self._refusal
            error = InvalidFileError(f"{message}: {index}")
            error.filename, error.line, error.column = index, line, column
            raise error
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
        index = _os.path.join(path, "logFile")
        for name, type_, _file, file_path, fmt, parent, description, sweep_variables, data_type, refused in entries:
            refusal = (refused[0], index, refused[1], refused[2]) if refused else None
            self._analyses[name] = Analysis(name, type_ if self.indexed else None, None if refused else file_path,
                                            description, sweep_variables, parent, fmt, data_type, refusal)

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
