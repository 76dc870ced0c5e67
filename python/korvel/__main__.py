"""python3 -m korvel COMMAND ... (or the `korvel` command): `plot`, `convert`, `view`, `runs` and `measure`."""

import sys

USAGE = (
    "usage: python3 -m korvel plot FILE GLOB... [-o OUT.png|.svg|.pdf]\n"
    "       python3 -m korvel plot DIR ANALYSIS GLOB... [-o OUT.png|.svg|.pdf]\n"
    "       python3 -m korvel convert FILE OUT.mat|OUT.nc|OUT.h5 [-s GLOB]...\n"
    "       python3 -m korvel view PATH [--port N] [--no-browser] [--follow]\n"
    "       python3 -m korvel runs SOURCE... [-a ANALYSIS] [-s GLOB]... [--final | --at X | --min | --max]\n"
    "                              [--csv] [--hist OUT.png] [--workers N | --scheduler ADDR]\n"
    '       python3 -m korvel measure SOURCE EXPR... [--limit "EXPR < VALUE" ...] [--csv] [--stats]'
)


def main(argv=None):
    if argv is None:
        argv = sys.argv[1:]
    if not argv or argv[0] in ("-h", "--help"):
        print(USAGE, file=sys.stdout if argv else sys.stderr)
        return 0 if argv else 2
    if argv[0] == "plot":
        from .plot import main as plot_main

        return plot_main(argv[1:])
    if argv[0] == "view":
        from .viewer import main as view_main

        return view_main(argv[1:])
    if argv[0] == "convert":
        from .convert import main as convert_main

        return convert_main(argv[1:])
    if argv[0] == "runs":
        from .runs_cli import main as runs_main

        return runs_main(argv[1:])
    if argv[0] == "measure":
        from .measure_cli import main as measure_main

        return measure_main(argv[1:])
    print(f"korvel: unknown command {argv[0]!r}\n{USAGE}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
