"""The exceptions of the korvel package."""


class Error(Exception):
    """A PSF file could not be read; the base of the package's exceptions."""


class FileOpenError(Error, OSError):
    """The file could not be opened or read: an OSError with errno and filename."""


class InvalidFileError(Error, ValueError):
    """The file is not a PSF file, or its bytes do not hold together.

    filename is the file's path; offset the byte where a read of a binary
    file failed, or None when the fault is not one read's (a count the bytes
    cannot hold, a chunk or data type id that does not fit); line and column
    (from 1) where a text-form file stops parsing, None for a binary file.
    """

    filename = None
    offset = None
    line = None
    column = None
