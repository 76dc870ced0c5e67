"""`python3 -m korvel plot FILE GLOB... [-o OUT]` (or `plot DIR ANALYSIS GLOB...`, an
analysis of a results directory): selected signals against the sweep.

Signals of one units share a panel; panels of different units are stacked
over one x axis. A complex signal is drawn as magnitude in dB (a panel per
units) and unwrapped phase (one panel for all). Ticks carry engineering
prefixes and the units ("10 ns", "500 mV") where the units take one, and
engineering notation where they do not ("35e-18 V^2/Hz": korvel.units).
"""

import argparse
import os
import sys

import numpy as np

from . import glob_match
from .units import digits_for, format_value, prefixable
from . import open as open_file

# More lines than this in one panel get distinct colours and line styles and
# a legend beside the panel, where it cannot cover the data.
FEW_LINES = 10
LINE_STYLES = ["-", "--", ":", "-."]


class PlotError(Exception):
    """A plot that cannot be made; the message says why."""


def select(names, patterns):
    """The names that any pattern matches, in file order, matched as psfdump's -s."""
    chosen = [n for n in names if any(glob_match(p, n) for p in patterns)]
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


def columns(name, values, kind, units):
    """(label name, units, values) per line of one signal: a struct gives one
    per member, by position, with the member's units."""
    if values.dtype.names is None:
        return [(name, units, values)]
    if not kind.members:
        raise PlotError(f"{name} is a struct without members: nothing to plot")
    out = []
    for field, member in zip(values.dtype.names, kind.members):
        out.extend(columns(f"{name}.{field}", values[field], member, str(member.properties.get("units", ""))))
    return out


def formatter(units):
    """The ticks of an axis in `units`: SI prefixes with the units where the
    units take one ("10 ns", "500 mV"), engineering notation elsewhere
    ("35e-18 V^2/Hz", "800e-3 mA"): korvel.units decides, for the viewer too."""
    from matplotlib.ticker import EngFormatter, Formatter

    if prefixable(units):
        return EngFormatter(unit=units)

    class EngineeringNotation(Formatter):
        # As many digits as tell the axis's neighbouring ticks apart.
        def __call__(self, x, pos=None):
            locs = sorted(float(v) for v in getattr(self, "locs", []) if np.isfinite(v))
            steps = [b - a for a, b in zip(locs, locs[1:]) if b > a]
            if not steps:
                return format_value(x, units)
            return format_value(x, units, digits_for(max(abs(locs[0]), abs(locs[-1])), min(steps), 3))

    return EngineeringNotation()


def styles(count):
    """(colour, line style) of each of `count` lines of one panel: the default
    cycle for a few, distinct colours and alternating styles beyond."""
    import matplotlib

    if count <= FEW_LINES:
        return [(f"C{k}", "-") for k in range(count)]
    cmap = matplotlib.colormaps["turbo"]
    return [(cmap(k / (count - 1)), LINE_STYLES[k % len(LINE_STYLES)]) for k in range(count)]


def legend(ax, count):
    if count > FEW_LINES:
        ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0, fontsize="small",
                  ncol=1 + (count - 1) // 30)
    else:
        ax.legend(loc="best", fontsize="small")


def figure(path, patterns):
    """The matplotlib figure of the signals that `patterns` select."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import NullFormatter

    with open_file(path) as f:
        if not f.swept:
            raise PlotError("not a swept file: there is no sweep to plot against")
        names = select(f.names, patterns)
        sweep = f.sweep
        xname = f.sweep_name
        if sweep.dtype.names is not None:
            raise PlotError(f"the sweep parameter {xname} is a struct: there is no axis to plot against")
        if sweep.size == 0:
            raise PlotError("the file has no points: there is nothing to plot")
        xunits = f.sweep_units()
        kinds = {n: f.type(n) for n in names}
        units = {n: f.units(n) for n in names}
        for n in names:
            if kinds[n].kind == "struct" and not kinds[n].members:
                raise PlotError(f"{n} is a struct without members: nothing to plot")
        values = f.read(names)
        title = f.header.get("analysis name", os.path.basename(str(path)))

    # Lines of real values, grouped by units in order of first appearance;
    # complex ones apart: their magnitudes by units, their phases together.
    real, magnitude, phases = {}, {}, []
    for n in names:
        for name, u, y in columns(n, values[n], kinds[n], units[n]):
            if np.iscomplexobj(y):
                magnitude.setdefault(u, []).append((name, y))
                phases.append((name, u, y))
            else:
                real.setdefault(u, []).append((name, y))

    panels = len(real) + len(magnitude) + (1 if phases else 0)
    fig, axes = plt.subplots(panels, 1, sharex=True, squeeze=False, figsize=(8, 3.2 * panels + 0.8))
    axes = list(axes[:, 0])
    logx = log_x(xname, xunits, sweep)
    crowded = False

    at = 0
    for u, lines in real.items():
        ax = axes[at]
        at += 1
        for (name, y), (colour, style) in zip(lines, styles(len(lines))):
            ax.plot(sweep, y, label=label(name, u), color=colour, linestyle=style)
        shown = [name for name, _ in lines]
        ax.set_ylabel(label(", ".join(shown) if len(shown) <= 3 else "value", u))
        ax.yaxis.set_major_formatter(formatter(u))
        legend(ax, len(lines))
        crowded |= len(lines) > FEW_LINES
    complex_style = {name: style for (name, _, _), style in zip(phases, styles(len(phases)))}
    for u, lines in magnitude.items():
        ax = axes[at]
        at += 1
        for name, y in lines:
            colour, style = complex_style[name]
            with np.errstate(divide="ignore"):
                ax.plot(sweep, 20 * np.log10(np.abs(y)), label=label(name, u), color=colour, linestyle=style)
        ax.set_ylabel(f"magnitude of {u} (dB)" if u else "magnitude (dB)")
        legend(ax, len(lines))
        crowded |= len(lines) > FEW_LINES
    if phases:
        ax = axes[at]
        for name, u, y in phases:
            colour, style = complex_style[name]
            # Unwrapped: a phase that passes 180 degrees goes on instead of jumping by 360.
            ax.plot(sweep, np.degrees(np.unwrap(np.angle(y))), label=label(name, u), color=colour, linestyle=style)
        ax.set_ylabel("phase (deg)")
        legend(ax, len(phases))
        crowded |= len(phases) > FEW_LINES

    for ax in axes:
        if logx:
            ax.set_xscale("log")
        ax.grid(True, which="both", alpha=0.3)
    bottom = axes[-1]
    bottom.xaxis.set_major_formatter(formatter(xunits))
    if logx:
        bottom.xaxis.set_minor_formatter(NullFormatter())
    bottom.set_xlabel(label(xname, xunits))
    axes[0].set_title(title)
    if crowded:
        fig.set_figwidth(fig.get_figwidth() + 3)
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


def same_file(a, b):
    """Whether paths a and b name one file (links followed); False when either is not there."""
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def reason(error, path):
    """The message of a package error without the path, which the plot's line names once."""
    text = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
    return text.replace(f": {path}", "")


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
    if analyses[name].refused:
        raise PlotError(analyses[name].refused)
    return analyses[name].file, words[1:]


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m korvel plot",
                                     description="Plot signals of a swept PSF file against its sweep.")
    parser.add_argument("file", help="a swept PSF file, or a results directory followed by an analysis name")
    parser.add_argument("patterns", nargs="+", metavar="GLOB", help="shell-style patterns of signal names, as psfdump -s")
    parser.add_argument("-o", "--output", help="OUT.png, OUT.svg or OUT.pdf (default: <file name>.png here)")
    args = parser.parse_args(argv)
    if args.output and os.path.splitext(args.output)[1].lower() not in (".png", ".svg", ".pdf"):
        parser.error("the output must end in .png, .svg or .pdf")
    from . import Error

    path, patterns = args.file, args.patterns
    if os.path.isdir(path):
        # DIR ANALYSIS GLOB...: the analysis's file is what is read.
        try:
            path, patterns = analysis_file(path, patterns, parser)
        except (PlotError, Error) as e:
            print(f"korvel plot: {args.file}: {reason(e, args.file)}", file=sys.stderr)
            return 1
    out = args.output if args.output else os.path.basename(path) + ".png"
    # Before anything is written: an output that is the input would destroy it.
    if same_file(out, path):
        print(f"korvel plot: {out}: is also an input", file=sys.stderr)
        return 2
    try:
        written = plot(path, patterns, out)
    except PlotError as e:
        print(f"korvel plot: {path}: {e}", file=sys.stderr)
        return 1
    except Error as e:
        print(f"korvel plot: {path}: {reason(e, path)}", file=sys.stderr)
        return 1
    print(written)
    return 0
