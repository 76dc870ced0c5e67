"""Benchmark of korvel.open_runs, many runs as one Dataset, each figure
against a reference measured in the same run.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_runs.py \\
        --make-runs build/tools/make_runs --data build/bench-data [--repeat R] [--only NAME,...]

  final     1,000 runs of about 2 MB (5,000 points x 50 traces, windowed):
            open_runs plus the final value of one trace of every run, on
            this process's threads, against a plain loop of
            korvel.open(p)[name][-1] on 8 threads; and the same on a
            LocalCluster of 4 worker processes (its start not timed), against
            that loop mapped over the cluster. Printed beside them, without a
            target: open_mfdataset(engine="korvel", parallel=True) on the
            cluster, and xarray's netCDF4 engine on the same values written
            as NetCDF-4 files, in this process
  many      10,000 runs (500 points x 10 traces) opened and one reduction
            (the mean of every run's final value), in a process of its own:
            the growth of its peak memory, and the time of the open against
            open_mfdataset(engine="korvel") opening the same runs. That one
            takes minutes over 10,000 runs, so it opens the first 1,000 and
            its time is scaled by 10 (it grows linearly: a Dataset per run)
  load      every variable of the 1,000 runs of "final" read at once
            (open_runs(chunks=None): one pass opens, checks and reads each
            run) and loaded lazily opened (open_runs().load(): checked when
            opened, read when loaded), on one thread and on 8, against the
            sum of f.read() of each file in one thread; the runs are kept
            (2 GB of new memory), the reference's are not. Beside the
            one-thread figures, their floor measured in the same rounds: that
            reference plus the first touch of as much new memory as a load
            keeps, each timed on its own (what no reader that keeps the
            values can avoid)

The runs (make_runs, seeded) and the NetCDF-4 copies are written once into
--data and reused (bench_xarray.py writes and reads the same ones).
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import time

import numpy as np

from benchlib import median_times, netcdf_copies, print_targets, runs_folder

FINAL_TARGET = 0.5
CLUSTER_TARGET = 0.5
MANY_PEAK_MB = 150
MANY_OPEN_TARGET = 0.05
LOAD_ONE_TARGET = 1.2
LOAD_EIGHT_TARGET = 0.4
TRACE = "n7"


def threaded_loop(paths, name, threads=8):
    import korvel

    def final(p):
        with korvel.open(p) as f:
            return f[name][-1]

    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        return np.array(list(pool.map(final, paths)))


def open_runs_final(paths, name):
    import korvel

    ds = korvel.open_runs(paths, signals=[name])
    return korvel.run_values(ds, name, "final").values


def _final_of(path, name):
    import korvel

    with korvel.open(path) as f:
        return f[name][-1]


def bench_final(args, rows):
    import xarray as xr
    from dask.distributed import Client, LocalCluster

    paths = runs_folder(args, "runs1000x2mb", 1000, 5000, 50, "windowed")
    nc_paths = netcdf_copies(args, paths)
    want = threaded_loop(paths, TRACE)

    got = open_runs_final(paths, TRACE)
    assert np.array_equal(got, want), "open_runs and the loop disagree"
    eng, ref = median_times([lambda: open_runs_final(paths, TRACE), lambda: threaded_loop(paths, TRACE)],
                            args.repeat)
    print(f"final/1000 runs x 2 MB: open_runs + final value of {TRACE!r} {eng:.3f} s, threaded loop of "
          f"korvel.open(p)[{TRACE!r}][-1] on 8 threads {ref:.3f} s, x_ref {eng / ref:.3f}", flush=True)
    rows.append(("open_runs + final, 1000 x 2 MB, threads", eng / ref, "x threaded loop", FINAL_TARGET))

    # xarray's netCDF4 engine in a process of its own (as bench_xarray.py
    # runs it): HDF5 prints its error stack for every attribute it probes
    # from a thread other than the one that loaded netCDF4.
    xarray_bench = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench_xarray.py")
    out = subprocess.run([sys.executable, xarray_bench, "--runs-child", "netcdf4", os.path.dirname(nc_paths[0]),
                          "*.nc", TRACE], check=True, capture_output=True, text=True).stdout
    nc = json.loads(out.strip().splitlines()[-1])
    assert np.array_equal(nc["last"], want)
    print(f"final/1000 runs x 2 MB: xarray's netCDF4 engine (open_dataset per run, combine_nested, the last "
          f"point) on the same values {nc['total']:.2f} s, {nc['total'] / ref:.3f} x the threaded loop, "
          f"{nc['total'] / eng:.1f} x open_runs (no target)", flush=True)

    cluster = LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address="127.0.0.1:0")
    client = Client(cluster)
    try:
        def on_cluster():
            return open_runs_final(paths, TRACE)

        def loop_on_cluster():
            return np.array(client.gather(client.map(_final_of, paths, name=TRACE, pure=False)))

        # The workers import korvel, numpy and xarray once, before any round.
        client.run(lambda: __import__("korvel.runs") and __import__("xarray") and None)
        assert np.array_equal(on_cluster(), want) and np.array_equal(loop_on_cluster(), want)
        eng_c, ref_c = median_times([on_cluster, loop_on_cluster], args.repeat)
        print(f"final/1000 runs x 2 MB on a LocalCluster of 4 workers: open_runs + final {eng_c:.3f} s, the "
              f"loop mapped over the cluster {ref_c:.3f} s, x_ref {eng_c / ref_c:.3f}", flush=True)
        rows.append(("open_runs + final, 1000 x 2 MB, 4 workers", eng_c / ref_c, "x loop on the cluster",
                     CLUSTER_TARGET))

        start = time.perf_counter()
        with xr.open_mfdataset(paths, engine="korvel", combine="nested", concat_dim="run", parallel=True,
                               coords="minimal", compat="override", inline_array=True) as ds:
            mf = ds[TRACE].isel(time=-1).values
        mf_time = time.perf_counter() - start
        assert np.array_equal(mf, want)
        print(f"final/1000 runs x 2 MB on the cluster: open_mfdataset(engine=\"korvel\", parallel=True) "
              f"{mf_time:.2f} s, {mf_time / ref_c:.3f} x the loop on the cluster, {mf_time / eng_c:.1f} x "
              f"open_runs (no target)", flush=True)
    finally:
        client.close()
        import logging

        logging.getLogger("distributed").setLevel(logging.CRITICAL)
        cluster.close()


def many_child(folder, what):
    """In a process of its own: opens the runs of `folder` (open_runs, or
    open_mfdataset over the first 1,000) and prints the time, the memory
    and the result, as JSON."""
    import glob

    def status(key):
        return [int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith(key)][0]

    import dask.array  # noqa: F401
    import xarray as xr

    import korvel

    paths = sorted(glob.glob(os.path.join(folder, "*.psf")))
    # The peak from here on, above what the imports leave.
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    base = status("VmRSS:")
    if what == "open_runs":
        start = time.perf_counter()
        ds = korvel.open_runs(paths)
        opened = time.perf_counter() - start
        mean = float(korvel.run_values(ds, "out", "final").mean().compute())
        total = time.perf_counter() - start
        out = {"open": opened, "total": total, "runs": len(paths), "mean": mean}
    else:
        paths = paths[:1000]
        start = time.perf_counter()
        ds = xr.open_mfdataset(paths, engine="korvel", combine="nested", concat_dim="run", coords="minimal",
                               compat="override")
        opened = time.perf_counter() - start
        out = {"open": opened, "runs": len(paths)}
    out.update({"base": base, "peak": status("VmHWM:")})
    print(json.dumps(out))


def bench_many(args, rows):
    paths = runs_folder(args, "runs10000x500", 10000, 500, 10, "windowed")
    folder = os.path.dirname(paths[0])
    me = os.path.abspath(__file__)

    def child(what):
        out = subprocess.run([sys.executable, me, "--many-child", folder, what], check=True, capture_output=True,
                             text=True).stdout
        return json.loads(out.strip().splitlines()[-1])

    mine = child("open_runs")
    theirs = child("open_mfdataset")
    want = threaded_loop(paths, "out").mean()
    assert abs(mine["mean"] - want) <= 1e-12 * abs(want), (mine["mean"], want)
    grown = (mine["peak"] - mine["base"]) / 2**20
    scaled = theirs["open"] * len(paths) / theirs["runs"]
    print(f"many/10000 runs: open_runs {mine['open']:.2f} s to open, {mine['total']:.2f} s with the mean of the "
          f"final values; peak memory grew by {grown:.1f} MB", flush=True)
    print(f"many/10000 runs: open_mfdataset(engine=\"korvel\") opened {theirs['runs']} of them in "
          f"{theirs['open']:.2f} s (peak grew by {(theirs['peak'] - theirs['base']) / 2**20:.0f} MB): "
          f"{scaled:.1f} s scaled to {len(paths)}; open_runs' open {mine['open'] / scaled:.4f} x that",
          flush=True)
    rows.append(("10000 runs open + reduction, peak growth", grown, "MB", MANY_PEAK_MB))
    rows.append(("10000 runs open", mine["open"] / scaled, "x open_mfdataset (scaled)", MANY_OPEN_TARGET))


def first_touch(outputs):
    """New arrays of the (shape, dtype) of `outputs`, allocated as numpy
    allocates the load's (huge pages where the system gives them) and
    written once per page, then dropped: what a load that keeps its values
    pays for memory no one used before, which a reference that drops each
    file's arrays and reuses their memory never pays."""
    arrays = [np.empty(shape, dtype) for shape, dtype in outputs]
    for a in arrays:
        a.reshape(-1).view(np.uint8)[::4096] = 0
    del arrays


def bench_load(args, rows):
    import dask

    import korvel
    from korvel import runs as korvel_runs

    paths = runs_folder(args, "runs1000x2mb", 1000, 5000, 50, "windowed")

    def reads():
        for p in paths:
            with korvel.open(p) as f:
                f.read()

    def load(threads, chunks):
        def go():
            korvel_runs.THREADS = threads
            try:
                with dask.config.set(scheduler="synchronous" if threads == 1 else "threads", num_workers=threads):
                    ds = korvel.open_runs(paths, chunks=chunks)
                    if chunks is not None:
                        ds.load()
                del ds
            finally:
                korvel_runs.THREADS = 8
        return go

    # What a load keeps: every variable and coordinate of the Dataset.
    with korvel.open_runs(paths[:2], chunks=None) as two:
        outputs = [((len(paths),) + v.shape[1:] if v.dims[:1] == ("run",) else v.shape, v.dtype)
                   for v in two.variables.values() if v.dtype.kind != "U"]
    kept = sum(np.dtype(d).itemsize * int(np.prod(s)) for s, d in outputs)

    # The floor is the sum of two medians of the same rounds: the reference
    # and the first touch, each timed on its own (timed one after the other
    # in one function, the touch right after the reads' many small
    # allocations is much slower, and noisier, than in the load itself).
    times = median_times([load(1, None), load(8, None), load(1, "auto"), load(8, "auto"), reads,
                          lambda: first_touch(outputs)], args.repeat)
    ref, touch = times[4], times[5]
    low = ref + touch
    print(f"load/1000 runs x 2 MB: the one-thread floor {low:.3f} s, {low / ref:.3f} x f.read() alone: f.read() "
          f"of each file in one thread {ref:.3f} s and the first touch of the {kept / 2**30:.2f} GB a load "
          f"keeps {touch:.3f} s", flush=True)
    for (label, chunks), one, eight in [(("open_runs(chunks=None)", None), times[0], times[1]),
                                        (("open_runs().load()", "auto"), times[2], times[3])]:
        print(f"load/1000 runs x 2 MB, every variable: {label} on 1 thread {one:.3f} s, on 8 threads "
              f"{eight:.3f} s; f.read() of each file in one thread {ref:.3f} s; x_ref {one / ref:.3f} and "
              f"{eight / ref:.3f}; on 1 thread {one / low:.3f} x the floor", flush=True)
        rows.append((f"load all, 1000 x 2 MB, {label}, 1 thread", one / ref, "x f.read() loop", LOAD_ONE_TARGET,
                     f"(floor {low / ref:.3f} x; the figure {one / low:.3f} x the floor)"))
        rows.append((f"load all, 1000 x 2 MB, {label}, 8 threads", eight / ref, "x f.read() loop",
                     LOAD_EIGHT_TARGET))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--make-runs", help="build/tools/make_runs")
    parser.add_argument("--data", default="build/bench-data", help="where the runs are kept between runs")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--only", default="final,many,load")
    parser.add_argument("--many-child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.many_child:
        many_child(*args.many_child)
        return 0
    which = set(args.only.split(","))
    rows = []
    print(f"(the machine's load average at the start: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)",
          flush=True)
    if "final" in which:
        bench_final(args, rows)
    if "many" in which:
        bench_many(args, rows)
    if "load" in which:
        bench_load(args, rows)

    print_targets(rows, label_width=58, unit_width=26)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
