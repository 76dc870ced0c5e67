"""The exceptions of the korvel package."""


class Error(Exception):
    """A PSF file could not be read; the base of the package's exceptions."""


class FileOpenError(Error, OSError):
    """The file could not be opened or read: an OSError with errno and filename.

    A missing file is also a FileNotFoundError, a permission error a
    PermissionError and a directory an IsADirectoryError, as Python's own
    open raises them.
    """


class FileNotFoundOpenError(FileOpenError, FileNotFoundError):
    """FileOpenError for a file that does not exist."""


class PermissionOpenError(FileOpenError, PermissionError):
    """FileOpenError for a file the process may not read."""


class IsADirectoryOpenError(FileOpenError, IsADirectoryError):
    """FileOpenError for a path that names a directory."""


class InvalidFileError(Error, ValueError):
    """The file is not a PSF file, or its bytes do not hold together: every
    way a file fails to parse.

    filename is the file's path; offset the byte where a read of a binary
    file failed, or None when the fault is not one read's (a count the bytes
    cannot hold, a chunk or data type id that does not fit); line and column
    (from 1) where a text-form file stops parsing, None for a binary file.
    """

    filename = None
    offset = None
    line = None
    column = None


class FileChangedError(Error):
    """A file changed between being opened and one of its values being read
    (its device, inode, size or modification time differ): open it again.

    filename is the file's path.
    """

    def __init__(self, path):
        super().__init__(f"{path}: the file changed since it was opened; open it again")
        self.filename = path


class MismatchError(Error, ValueError):
    """A run of a set opened as one (korvel.open_runs) does not fit the
    first run: it lacks a signal, has one of another type, or (with
    align="exact") another sweep. filename is that run's path."""

    filename = None
