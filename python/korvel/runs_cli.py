"""korvel runs: the distribution of one value per run over a set of runs.

    korvel runs SOURCE... [-a ANALYSIS] [-s GLOB]... [--final | --at X | --min | --max]
                [--csv] [--hist OUT.png] [--workers N | --scheduler ADDR]

SOURCE is a glob pattern (quoted, so that the shell leaves it), PSF files,
or a results directory: its family of runs named by -a (Monte Carlo
iterations, a parametric sweep), or, without -a, its only family, or every
PSF file of a folder without an index. The runs are opened as one Dataset
(korvel.open_runs, each run on its own points) and per selected signal one
value is taken from every run: its final point (the default), its value at
sweep value X (linearly between points; a run that does not reach X has
none), or its minimum or maximum. The table gives per signal count, mean,
std (of the sample), min, p1, p5, median, p95, p99 and max; --csv writes the
same as CSV with the header signal,count,mean,std,min,p1,p5,median,p95,p99,max.
Complex signals are summarised by magnitude (a note says which). Runs that
cannot be read or do not fit the first are left out and counted on standard
error. --hist writes a histogram per signal into one image.

The work runs on this machine's threads, on a LocalCluster of --workers
processes (listening on 127.0.0.1), or on the Dask scheduler at --scheduler.
Exit status: 0, 1 on any error, 2 on bad usage.
"""

import argparse
import math
import sys

import numpy as np

COLUMNS = ("count", "mean", "std", "min", "p1", "p5", "median", "p95", "p99", "max")
PERCENTILES = (1, 5, 50, 95, 99)


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        print(f"korvel runs: {message}", file=sys.stderr)
        raise SystemExit(2)


def parse_args(argv):
    p = _Parser(prog="korvel runs", description=__doc__.split("\n\n")[0])
    p.add_argument("source", nargs="+", help="glob pattern, PSF files or a results directory")
    p.add_argument("-a", "--analysis", help="the analysis of a results directory whose family are the runs")
    p.add_argument("-s", "--signal", action="append", dest="signals", metavar="GLOB",
                   help="signals to summarise, a name or glob pattern (repeatable; default every signal)")
    which = p.add_mutually_exclusive_group()
    which.add_argument("--final", action="store_const", dest="how", const="final",
                       help="the final point of each run (the default)")
    which.add_argument("--at", type=float, metavar="X", help="the value at sweep value X, linearly interpolated")
    which.add_argument("--min", action="store_const", dest="how", const="min", help="each run's minimum")
    which.add_argument("--max", action="store_const", dest="how", const="max", help="each run's maximum")
    p.add_argument("--csv", action="store_true", help="CSV instead of the table")
    p.add_argument("--hist", metavar="OUT.png", help="a histogram per signal, into this image")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N", help="a LocalCluster of N worker processes")
    where.add_argument("--scheduler", metavar="ADDR", help="the address of a running Dask scheduler")
    args = p.parse_args(argv)
    if args.at is not None:
        if not math.isfinite(args.at):
            p.error("--at takes a finite number")
        args.how = "at"
    elif args.how is None:
        args.how = "final"
    if args.workers is not None and args.workers < 1:
        p.error("--workers takes a positive number")
    return args


def summary(values):
    """{column: value} of the finite values (magnitudes of complex ones):
    count, mean, std (ddof 1; 0 for one value), min, p1, p5, median, p95,
    p99, max (NaN without values)."""
    v = np.asarray(values)
    if v.dtype.kind == "c":
        v = np.abs(v)
    v = v.astype(np.float64, copy=False)
    v = v[np.isfinite(v)]
    out = {"count": len(v)}
    if not len(v):
        out.update({c: math.nan for c in COLUMNS[1:]})
        return out
    q = np.percentile(v, PERCENTILES)
    out.update({"mean": v.mean(), "std": v.std(ddof=1) if len(v) > 1 else 0.0, "min": v.min(), "p1": q[0],
                "p5": q[1], "median": q[2], "p95": q[3], "p99": q[4], "max": v.max()})
    return out


def _source(args):
    return args.source[0] if len(args.source) == 1 else list(args.source)


def _describe(how, at):
    if how == "at":
        return f"value at {at:g}"
    return {"final": "final value", "min": "minimum", "max": "maximum"}[how]


def _table(rows, units):
    width = max([len("signal")] + [len(name) for name, _ in rows])
    lines = [f"{'signal':<{width}}  " + "  ".join(f"{c:>12}" for c in COLUMNS) + "  units"]
    for name, s in rows:
        cells = [f"{s['count']:>12d}"] + [f"{s[c]:>12.6g}" for c in COLUMNS[1:]]
        lines.append(f"{name:<{width}}  " + "  ".join(cells) + f"  {units.get(name, '')}".rstrip())
    return "\n".join(lines)


def _csv(rows):
    import csv
    import io

    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(("signal",) + COLUMNS)
    for name, s in rows:
        w.writerow([name, s["count"]] + [repr(float(s[c])) for c in COLUMNS[1:]])
    return out.getvalue()


def _histogram(path, per_signal, what, runs):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    n = len(per_signal)
    cols = math.ceil(math.sqrt(n))
    rows = math.ceil(n / cols)
    fig, axes = plt.subplots(rows, cols, figsize=(4 * cols, 3 * rows), squeeze=False)
    for ax, (name, values, units, complex_) in zip(axes.flat, per_signal):
        v = np.abs(values) if complex_ else np.asarray(values, dtype=np.float64)
        v = v[np.isfinite(v)]
        ax.hist(v, bins=max(10, min(60, len(v) // 10)) if len(v) else 10)
        label = f"|{name}|" if complex_ else name
        ax.set_xlabel(f"{what} of {label}" + (f" ({units})" if units else ""))
        ax.set_ylabel("runs")
    for ax in list(axes.flat)[n:]:
        ax.set_visible(False)
    fig.suptitle(f"{runs} runs")
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def run(args, out=sys.stdout, err=sys.stderr):
    import dask

    from . import runs as _runs

    ds = _runs.open_runs(_source(args), analysis=args.analysis, signals=args.signals, align="pad",
                         on_error="skip")
    skipped = ds.attrs.get("skipped", [])
    total = ds.sizes["run"] + len(skipped)
    if skipped:
        print(f"korvel runs: {len(skipped)} of {total} runs skipped:", file=err)
        for line in skipped:
            print(f"  {line}", file=err)
    if ds.sizes["run"] == 0:
        print("korvel runs: no run to summarise", file=err)
        return 1
    names = [v for v in ds.data_vars if ds[v].dtype.kind in "iufcb"]
    dropped = [v for v in ds.data_vars if v not in names]
    if dropped:
        print(f"korvel runs: not numbers, left out: {', '.join(dropped)}", file=err)
    if not names:
        print("korvel runs: no numeric signal to summarise", file=err)
        return 1
    lazy = [_runs.run_values(ds, v, args.how, at=args.at).data for v in names]
    values = dask.compute(*lazy)
    units = {v: ds[v].attrs.get("units", "") for v in names}
    complex_names = [v for v in names if ds[v].dtype.kind == "c"]
    rows = [(v, summary(x)) for v, x in zip(names, values)]
    what = _describe(args.how, args.at)
    note = (f"complex, summarised by magnitude: {', '.join(complex_names)}" if complex_names else "")
    if args.csv:
        out.write(_csv(rows))
        if note:
            print(f"korvel runs: {note}", file=err)
    else:
        print(f"{what} over {ds.sizes['run']} runs:", file=out)
        print(_table(rows, units), file=out)
        if note:
            print(f"note: {note}", file=out)
    if args.hist:
        _histogram(args.hist, [(v, x, units[v], v in complex_names) for v, x in zip(names, values)], what,
                   ds.sizes["run"])
        print(f"histogram: {args.hist}", file=err if args.csv else out)
    return 0


def main(argv):
    args = parse_args(argv)
    from . import _errors

    client = cluster = None
    try:
        if args.workers is not None or args.scheduler:
            from dask.distributed import Client, LocalCluster

            if args.scheduler:
                client = Client(args.scheduler)
            else:
                cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0")
                client = Client(cluster)
        return run(args)
    except (_errors.Error, OSError, ValueError, KeyError) as e:
        text = f"no signal matches {e.args[0]!r}" if isinstance(e, KeyError) else str(e)
        print(f"korvel runs: {text}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            import logging

            logging.getLogger("distributed").setLevel(logging.CRITICAL)
            cluster.close()
