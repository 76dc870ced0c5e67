"""`korvel view PATH... [--port N] [--no-browser]`: the signals of a PSF file, a
results directory or a folder of PSF files, in a page served on this machine
(server.py says what it serves, and how it refuses everyone else). Several
files, a glob pattern or a results directory with a family of runs are shown
as runs: every run of a signal at once, as a band (runset.py)."""

import argparse
import os
import sys

USAGE_PROG = "python3 -m korvel view"


def main(argv=None):
    parser = argparse.ArgumentParser(prog=USAGE_PROG, description=(
        "Show the signals of PSF files in the browser: serves a page on 127.0.0.1 "
        "and prints its URL (with its token); Ctrl-C stops it."))
    parser.add_argument("path", metavar="PATH", nargs="+",
                        help="a PSF file, a results directory or a folder of PSF files; several files, a glob "
                             "pattern (quoted) or a results directory with a family of runs: the runs at once")
    parser.add_argument("--port", type=int, default=0, help="the port to listen on (default: any free port)")
    parser.add_argument("--no-browser", action="store_true", help="only print the URL; open no browser")
    parser.add_argument("--follow", action="store_true",
                        help="redraw as the file grows (a run still writing it)")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("--port must be between 0 and 65535")
    for path in args.path:
        # A glob pattern names files only once expanded (open_runs does it).
        if not os.path.exists(path) and not (len(args.path) == 1 and any(c in path for c in "*?[")):
            print(f"korvel view: {path}: no such file or directory", file=sys.stderr)
            return 1
    from .server import serve

    return serve(args.path[0] if len(args.path) == 1 else args.path, args.port, open_browser=not args.no_browser,
                 follow=args.follow)
