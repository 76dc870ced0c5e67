"""`python3 -m korvel plot FILE GLOB... [-o OUT]` (or `plot DIR ANALYSIS GLOB...`, an
analysis of a results directory): selected signals against the sweep."""

import argparse
import fnmatch
import os
import sys

import numpy as np

from . import open as open_file


class PlotError(Exception):
    """A plot that cannot be made; the message says why."""


def select(names, patterns):
    """The names that any shell-style pattern matches, in file order."""
    chosen = [n for n in names if any(fnmatch.fnmatchcase(n, p) for p in patterns)]
    if not chosen:
        raise PlotError(f"no signal matches {' '.join(patterns)}")
    return chosen


def log_x(sweep_name, units, sweep):
    """A frequency sweep, or positive values over more than two decades."""
    if (sweep_name or "").lower() in ("freq", "frequency") or units == "Hz":
        return bool(sweep.size) and bool(np.all(sweep > 0))
    if sweep.size == 0 or not np.all(np.isfinite(sweep)) or not np.all(sweep > 0):
        return False
    return bool(sweep.max() / sweep.min() > 100.0)


def label(name, units):
    return f"{name} ({units})" if units else name


def columns(name, values, units):
    """(label, values) per line of one signal: a struct gives one per member."""
    if values.dtype.names:
        out = []
        for member in values.dtype.names:
            out.extend(columns(f"{name}.{member}", values[member], ""))
        return out
    return [(label(name, units), values)]


def figure(path, patterns):
    """The matplotlib figure of the signals that `patterns` select."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    with open_file(path) as f:
        if not f.swept:
            raise PlotError("not a swept file: there is no sweep to plot against")
        names = select(f.names, patterns)
        sweep = f.sweep
        xunits = f.sweep_units()
        values = f.read(names)
        units = {n: f.units(n) for n in names}
        title = f.header.get("analysis name", os.path.basename(str(path)))
        xname = f.sweep_name

    complex_names = [n for n in names if np.iscomplexobj(values[n])]
    real_names = [n for n in names if n not in complex_names]
    # Real signals have a panel of their own (on top); complex ones two, for
    # magnitude and phase: a real value drawn on a dB axis would mislead.
    panels = (1 if real_names else 0) + (2 if complex_names else 0)
    fig, axes = plt.subplots(panels, 1, sharex=True, squeeze=False, figsize=(8, 3.2 * panels + 0.8))
    axes = axes[:, 0]
    logx = log_x(xname, xunits, sweep)

    if real_names:
        ax = axes[0]
        for n in real_names:
            for text, y in columns(n, values[n], units[n]):
                ax.plot(sweep, y, label=text)
        shared = {units[n] for n in real_names}
        ax.set_ylabel(label(", ".join(real_names) if len(real_names) <= 3 else "value", shared.pop() if len(shared) == 1 else ""))
    if complex_names:
        mag, phase = axes[-2], axes[-1]
        for n in complex_names:
            v = values[n]
            with np.errstate(divide="ignore"):
                mag.plot(sweep, 20 * np.log10(np.abs(v)), label=label(n, units[n]))
            phase.plot(sweep, np.degrees(np.angle(v)), label=label(n, units[n]))
        mag.set_ylabel("magnitude (dB)")
        phase.set_ylabel("phase (deg)")

    for ax in axes:
        if logx:
            ax.set_xscale("log")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(loc="best", fontsize="small")
    axes[-1].set_xlabel(label(xname, xunits))
    axes[0].set_title(title)
    fig.tight_layout()
    return fig


def plot(path, patterns, out=None):
    """Writes the figure (to <file name>.png here by default); returns its path."""
    import matplotlib.pyplot as plt

    fig = figure(path, patterns)
    if out is None:
        out = os.path.basename(str(path)) + ".png"
    try:
        fig.savefig(out)
    except OSError as e:  # a missing folder, no permission, a full disk
        raise PlotError(f"cannot write {out}: {e.strerror or e}") from e
    finally:
        plt.close(fig)
    return out


def analysis_file(directory, words, parser):
    """DIR ANALYSIS GLOB...: the file of the analysis and the patterns."""
    if len(words) < 2:
        parser.error("a results directory is followed by an analysis name and at least one GLOB")
    from .results import open_results

    analyses = open_results(directory)
    name = words[0]
    if name not in analyses:
        known = ", ".join(analyses) or "none"
        raise PlotError(f"no analysis {name!r} in the results directory (analyses: {known})")
    return analyses[name].file, words[1:]


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m korvel plot",
                                     description="Plot signals of a swept PSF file against its sweep.")
    parser.add_argument("file", help="a swept PSF file, or a results directory followed by an analysis name")
    parser.add_argument("patterns", nargs="+", metavar="GLOB", help="shell-style patterns of signal names")
    parser.add_argument("-o", "--output", help="OUT.png, OUT.svg or OUT.pdf (default: <file name>.png here)")
    args = parser.parse_args(argv)
    if args.output and os.path.splitext(args.output)[1].lower() not in (".png", ".svg", ".pdf"):
        parser.error("the output must end in .png, .svg or .pdf")
    from . import Error

    try:
        path, patterns = args.file, args.patterns
        if os.path.isdir(path):
            path, patterns = analysis_file(path, patterns, parser)
        out = plot(path, patterns, args.output)
    except (PlotError, Error) as e:
        print(f"korvel plot: {args.file}: {e}", file=sys.stderr)
        return 1
    print(out)
    return 0
