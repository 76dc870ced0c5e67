"""The analyses that a PATH given to `korvel view` holds, in file order.

A PSF file is one analysis, named by its file name. A folder is read with
korvel.open_results: the analyses of its index logFile, or, without one,
every PSF file directly in the folder (recognised by its content, either
form) under its file name, so that the page can also say why one does not
open.
"""

import os

import korvel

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
        # Always read in part: a run still going (or killed) shows the
        # points it completed, and a finished file reads as ever.
        return [Analysis(name, lambda: korvel.open(path, partial=True), file=name)]
    return _results(path)


def _results(path):
    out = []
    for name, entry in korvel.open_results(path).items():
        out.append(Analysis(str(name), entry.open, type=getattr(entry, "type", ""),
                            description=getattr(entry, "description", ""),
                            file=os.path.basename(str(getattr(entry, "file", "") or ""))))
    return out
