"""The exceptions of the korvel package."""


class Error(Exception):
    """A PSF file could not be read; the base of the package's exceptions."""


class FileOpenError(Error, OSError):
    """The file could not be opened or read: an OSError with errno and filename."""


class InvalidFileError(Error, ValueError):
    """The file is not a PSF binary file, or its bytes do not hold together.

    filename is the file's path; offset the byte where a read failed, or None
    when the fault is not one read's (a count the bytes cannot hold, a chunk
    or data type id that does not fit).
    """

    filename = None
    offset = None
