"""The analyses that a PATH given to `korvel view` holds, in file order.

A PSF file is one analysis, named by its file name. A folder is read with
korvel.open_results when the package has it (a results directory); without
it, every PSF file directly in the folder is one analysis, recognised by its
content (the binary form ends in the word "Clarissa" before the table
offset; the ASCII form starts with the word HEADER, listed so that the page
can say why it is not shown).
"""

import os

import korvel

_TRAILER = b"Clarissa"
_TRAILER_SIZE = 12  # "Clarissa" and the table offset


class Analysis:
    """One entry of the listing: what the page shows of it before it is opened."""

    def __init__(self, name, opener, type="", description="", file=""):
        self.name = name
        self.type = type or ""
        self.description = description or ""
        self.file = file
        self._opener = opener

    def open(self):
        """A korvel.File; the reader's exceptions pass through."""
        return self._opener()


def analyses(path):
    """The analyses of `path` (a PSF file or a folder) in file order."""
    path = os.fspath(path)
    if not os.path.isdir(path):
        name = os.path.basename(os.path.normpath(path)) or path
        return [Analysis(name, lambda: korvel.open(path), file=name)]
    if hasattr(korvel, "open_results"):
        return _results(path)
    return _folder(path)


def _results(path):
    out = []
    for name, entry in korvel.open_results(path).items():
        out.append(Analysis(str(name), entry.open, type=getattr(entry, "type", ""),
                            description=getattr(entry, "description", ""),
                            file=os.path.basename(str(getattr(entry, "file", "") or ""))))
    return out


def _folder(path):
    out = []
    with os.scandir(path) as entries:
        files = sorted((e for e in entries if e.is_file()), key=lambda e: e.name)
    for entry in files:
        if is_psf(entry.path):
            full = entry.path
            out.append(Analysis(entry.name, lambda full=full: korvel.open(full), file=entry.name))
    return out


def is_psf(path):
    """Whether the file's bytes are those of a PSF file, binary or ASCII."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            f.seek(0, os.SEEK_END)
            size = f.tell()
            if size >= _TRAILER_SIZE:
                f.seek(size - _TRAILER_SIZE)
                if f.read(len(_TRAILER)) == _TRAILER:
                    return True
    except OSError:
        return False
    words = head.split(None, 1)
    return bool(words) and words[0] == b"HEADER"
