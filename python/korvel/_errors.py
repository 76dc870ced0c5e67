"""The exceptions of the korvel package."""


class Error(Exception):
    """A PSF file could not be read; the base of the package's exceptions."""


class FileOpenError(Error, OSError):
    """The file could not be opened or read: an OSError with errno and filename."""


class InvalidFileError(Error, ValueError):
    """The file is not a PSF binary file, or its bytes do not hold together."""
