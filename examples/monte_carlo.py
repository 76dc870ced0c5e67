"""The spread of one measure over a folder of runs, on a Dask cluster.

    PYTHONPATH=build/python /usr/bin/python3 examples/monte_carlo.py DIR \\
        [--signal out] [--scheduler ADDRESS | --workers N | --serial] [--png OUT.png]

Every PSF file of DIR is a run (a Monte Carlo sample, a corner), told by its
content whatever its name (".tran", ".psf", ...); when DIR is a results
directory whose index lists one family of runs (the iterations of a Monte
Carlo analysis), its members are the runs. They are opened as one Dataset with the dimension "run" (korvel.open_runs: the first
run's schema, every other run checked against it, each on its own points);
the measure is the final value of the signal (its last point in a swept
run, the value itself in an operating point). The table gives its
distribution over the runs and the histogram goes to --png (default
DIR/monte_carlo.png).

With --scheduler ADDRESS the work goes to an existing Dask cluster (the
workers must see DIR at the same path and have korvel on their path);
otherwise a dask.distributed.LocalCluster of --workers worker processes
(default 4) on this machine, listening on 127.0.0.1 only. --serial reads
everything in this one process, on the library's threads, without Dask.

The graph is a task per batch of runs (up to 256), not per run and signal:
each task opens its batch's files in the worker that runs it and reads the
signal of every run into one array, and only those values travel. A
thousand runs need the memory of their paths, not of their values.
"""

import argparse
import os
import pathlib
import sys
import time

import numpy as np


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("folder", type=pathlib.Path)
    p.add_argument("--signal", default="out", help='the signal whose final value is measured (default "out")')
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of an existing Dask scheduler, e.g. tcp://10.0.0.5:8786")
    where.add_argument("--workers", type=int, default=4, help="worker processes of the local cluster (default 4)")
    where.add_argument("--serial", action="store_true", help="everything in this process, no cluster")
    p.add_argument("--png", type=pathlib.Path, help="the histogram (default FOLDER/monte_carlo.png)")
    return p.parse_args(argv)


def final_values(paths, signal, parallel):
    """The runs' Dataset and the signal's final value in each run (numpy)."""
    import korvel

    # Each run on its own points (a real transient's time steps differ from
    # run to run); read now, on this process's threads, when not parallel.
    ds = korvel.open_runs(paths, align="pad", chunks="auto" if parallel else None)
    if signal not in ds:
        raise SystemExit(f"monte_carlo: no signal {signal!r} in the runs (they have {', '.join(ds.data_vars)})")
    ds = ds[[signal]]
    return ds, np.asarray(korvel.run_values(ds, signal, "final").compute())


def table(values, units):
    finite = values[np.isfinite(values)]
    rows = [("runs", f"{len(values)}"), ("finite", f"{len(finite)}")]
    if len(finite):
        q = np.percentile(finite, [1, 5, 50, 95, 99])
        rows += [("mean", finite.mean()), ("std", finite.std(ddof=1) if len(finite) > 1 else 0.0),
                 ("min", finite.min()), ("p1", q[0]), ("p5", q[1]), ("median", q[2]), ("p95", q[3]),
                 ("p99", q[4]), ("max", finite.max())]
    lines = []
    for name, value in rows:
        text = value if isinstance(value, str) else f"{value:.6g} {units}".rstrip()
        lines.append(f"  {name:<8}{text}")
    return "\n".join(lines)


def histogram(values, signal, units, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(6, 4))
    finite = values[np.isfinite(values)]
    ax.hist(finite, bins=max(10, min(60, len(finite) // 10)))
    ax.set_xlabel(f"final value of {signal}" + (f" ({units})" if units else ""))
    ax.set_ylabel("runs")
    ax.set_title(f"{len(values)} runs")
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def run_paths(folder):
    """The runs of `folder`: the members of the one family of runs its index
    lists, or else every PSF file in it."""
    import korvel

    if not folder.is_dir():
        return []
    if (folder / "logFile").is_file():
        results = korvel.open_results(folder)
        parents = {a.parent for a in results.values() if a.parent}
        if len(parents) == 1:
            return [a.file for a in results.values() if a.parent in parents]
    # A results folder's index logFile is PSF too, but it is no run.
    return sorted(str(p) for p in folder.iterdir() if p.name != "logFile" and korvel.is_psf_file(p))


def main(argv):
    args = parse_args(argv)
    paths = run_paths(args.folder)
    if not paths:
        print(f"monte_carlo: no PSF file in {args.folder}", file=sys.stderr)
        return 1
    client = cluster = None
    if not args.serial:
        from dask.distributed import Client, LocalCluster

        if args.scheduler:
            client = Client(args.scheduler)
        else:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address="127.0.0.1:0")
            client = Client(cluster)
    try:
        start = time.perf_counter()
        ds, values = final_values(paths, args.signal, parallel=not args.serial)
        seconds = time.perf_counter() - start
        units = ds[args.signal].attrs.get("units", "")
        ds.close()
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            # Workers still sending their heartbeat while the scheduler stops
            # log the closed connection; the work is done by then.
            import logging

            logging.getLogger("distributed").setLevel(logging.CRITICAL)
            cluster.close()
    where = "this process" if args.serial else (args.scheduler or f"a LocalCluster of {args.workers} workers")
    print(f"final value of {args.signal!r} over {len(paths)} runs in {args.folder} "
          f"({seconds:.2f} s on {where}):")
    print(table(values, units))
    png = args.png or args.folder / "monte_carlo.png"
    histogram(values, args.signal, units, png)
    print(f"histogram: {png}")
    return 0


if __name__ == "__main__":
    os.environ.setdefault("MPLBACKEND", "Agg")
    sys.exit(main(sys.argv[1:]))
