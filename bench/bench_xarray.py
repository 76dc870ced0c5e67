"""Benchmark of the Python package's xarray engine, Dask and conversion, and
of many runs at once, each against a reference measured in the same run.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_xarray.py \\
        --writer build/bench/write_swept_files --make-runs build/tools/make_runs \\
        --data build/bench-data [--repeat R] [--only NAME,...]

  load      xarray.open_dataset(path, engine="korvel").load() of the
            1,000,000 x 20 file (both layouts) against f.read(); also,
            without a target, a lazy load's floor: opening the file, reading
            its sweep (which a Dataset keeps in memory from its open) and
            f.read() (3R rounds: each takes a fraction of a second)
  cluster   open_mfdataset of 200 runs of about 5 MB (12,500 points x 50
            traces) with parallel=True on a LocalCluster of 4 worker
            processes, computing the largest value of every trace over all
            runs, against the same computation in a plain loop over the
            files in one process; also (for what xarray, Dask and the
            cluster cost of themselves) the same on an engine that reads
            nothing
  convert   korvel convert FILE OUT.mat of the 1,000,000 x 20 file against
            korvel.open, f.read() and scipy.io.savemat of the same arrays
            (both write over their output of the round before, 2R rounds;
            also, with no target, the command writing a new OUT each time)
  runs      1,000 runs of about 2 MB (5,000 points x 50 traces, 2 GB):
            open_mfdataset(..., parallel=False) plus the last point of one
            trace of every run, in a process of its own, against xarray's
            netCDF4 engine doing the same on the same values written as
            NetCDF-4 files: the client's peak memory (VmHWM) and time, and
            where the time goes (opening, combining, computing); also the
            same on an engine that reads nothing (xarray's own floor)

The runs (make_runs, seeded) and their NetCDF-4 copies are written once into
--data, in the build tree, and reused by later runs; the 1,000,000 x 20
files go to a scratch directory that is removed at the end.
"""

import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from benchlib import median_times, netcdf_copies, print_targets, runs_folder

LOAD_TARGET = 1.2
CLUSTER_TARGET = 0.5
CONVERT_TARGET = 1.5
RUNS_PEAK_MB = 400
RUNS_PEAK_RATIO = 0.6
RUNS_TIME_RATIO = 1.0


# -- an engine that reads nothing -------------------------------------------------------


def _no_close():
    pass


def reads_nothing_engine(template):
    """An xarray engine whose Datasets look like the korvel engine's of
    `template` (the same sweep coordinate, variables, dtypes and attributes,
    as lazily indexed arrays) but read no file: every variable is zeros.
    What a combination of runs costs on it is what xarray, Dask and the
    cluster cost of themselves, whatever the backend.

    (A class made here, not at module level: Dask's workers get it by value,
    with its template, however this program was started.)"""
    import xarray as xr
    from xarray.backends import BackendArray, BackendEntrypoint
    from xarray.core import indexing

    with xr.open_dataset(template, engine="korvel") as ds:
        dim = next(iter(ds.dims))
        sweep, sweep_attrs = ds[dim].values, dict(ds[dim].attrs)
        variables = {name: (ds[name].dtype, dict(ds[name].attrs)) for name in ds.data_vars}
        header = dict(ds.attrs)

    class Zeros(BackendArray):
        def __init__(self, dtype):
            self.shape, self.dtype = sweep.shape, dtype

        def __getitem__(self, key):
            return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC,
                                                      lambda k: np.zeros(self.shape, self.dtype)[k])

    def open_dataset(self, filename_or_obj, *, drop_variables=None):
        # A sweep of its own per run, as a reader gives it.
        out = {dim: xr.Variable((dim,), sweep.copy(), sweep_attrs)}
        for name, (dtype, attrs) in variables.items():
            out[name] = xr.Variable((dim,), indexing.LazilyIndexedArray(Zeros(dtype)), dict(attrs))
        ds = xr.Dataset(out, attrs=dict(header))
        ds.set_close(_no_close)
        return ds

    return type("ReadsNothing", (BackendEntrypoint,), {"open_dataset": open_dataset})


# -- load and convert of the big file ---------------------------------------------------


def bench_load_and_convert(args, rows, which):
    import scipy.io
    import xarray as xr

    import korvel
    from korvel import convert

    scratch = tempfile.mkdtemp(prefix="korvel-bench-xarray-")
    try:
        lines = subprocess.run([args.writer, scratch, str(args.points), str(args.traces)], check=True,
                               capture_output=True, text=True).stdout.split("\n")
        for line in filter(str.strip, lines):
            layout, path = line.split()[:2]
            shape = f"{layout} {args.points}x{args.traces}"
            f = korvel.open(path)
            if "load" in which:
                def load():
                    with xr.open_dataset(path, engine="korvel") as ds:
                        ds.load()
                def sweep_and_read():
                    # What any lazy load must do at least: the sweep at open
                    # (xarray keeps a dimension coordinate in memory, so it
                    # is still held when the values come), the values once.
                    # In the simple layout each is a pass over every record.
                    with korvel.open(path) as g:
                        sweep = g.sweep
                        g.read()
                    del sweep

                eng, ref, floor = median_times([load, f.read, sweep_and_read], 3 * args.repeat)
                ratio = eng / ref
                print(f"load/{shape}: open_dataset().load() {eng * 1e3:.1f} ms, f.read() {ref * 1e3:.1f} ms, "
                      f"x_ref {ratio:.3f}", flush=True)
                print(f"load/{shape}: open, the sweep, f.read() {floor * 1e3:.1f} ms, {floor / ref:.3f} x f.read() "
                      f"(no target: the floor of a lazy load)", flush=True)
                rows.append((f"xarray load/{shape}", ratio, "x f.read()", LOAD_TARGET))
            if "convert" in which:
                out_ref = os.path.join(scratch, "ref.mat")
                out = os.path.join(scratch, "out.mat")

                def reference():
                    with korvel.open(path) as g:
                        values = g.read()
                        mdict = {"time": g.sweep}
                    mdict.update(values)
                    scipy.io.savemat(out_ref, mdict, format="5", long_field_names=True, oned_as="column")

                def command():
                    convert.convert(path, out)

                eng, ref = median_times([command, reference], 2 * args.repeat)
                ratio = eng / ref
                print(f"convert/{shape}: korvel convert .mat {eng * 1e3:.1f} ms, open + f.read() + savemat "
                      f"{ref * 1e3:.1f} ms, x_ref {ratio:.3f}", flush=True)
                rows.append((f"convert .mat/{shape}", ratio, "x read+savemat", CONVERT_TARGET))
                # The command again, writing a new OUT each time (removed
                # after its round, outside the time): the part of the figure
                # above that replacing an existing OUT by a rename costs.
                fresh = []
                for i in range(max(3, args.repeat // 2)):
                    target = os.path.join(scratch, f"new{i}.mat")
                    start = time.perf_counter()
                    convert.convert(path, target)
                    fresh.append(time.perf_counter() - start)
                    os.unlink(target)
                new = statistics.median(fresh)
                print(f"convert/{shape}: the same command to a new OUT each time {new * 1e3:.1f} ms, x_ref "
                      f"{new / ref:.3f} (informational)", flush=True)
            f.close()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# -- 200 runs on a cluster --------------------------------------------------------------


def bench_cluster(args, rows):
    import xarray as xr
    from dask.distributed import Client, LocalCluster

    import korvel

    paths = runs_folder(args, "runs200x5mb", 200, 12500, 50, "windowed")

    def serial_loop():
        best = None
        for p in paths:
            with korvel.open(p) as f:
                values = f.read()
                m = np.array([values[n].max() for n in f.names])
                best = m if best is None else np.maximum(best, m)
        return best

    cluster = LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None)
    client = Client(cluster)
    try:
        def on_cluster(engine):
            with xr.open_mfdataset(paths, engine=engine, combine="nested", concat_dim="run", parallel=True,
                                   coords="minimal", compat="override", inline_array=True) as ds:
                return ds.max().compute()

        # One round each: the cluster's side takes minutes (its own
        # scheduling of one task per trace and run), the loop seconds. The
        # engine that reads nothing goes first, so that the workers' own
        # start (their imports) is not charged to korvel's.
        start = time.perf_counter()
        on_cluster(reads_nothing_engine(paths[0]))
        floor = time.perf_counter() - start
        start = time.perf_counter()
        got = on_cluster("korvel")
        eng = time.perf_counter() - start
        expected = serial_loop()
        ref = median_times([serial_loop], 3)[0]
        assert np.array_equal([float(got[f"n{k}" if k else "out"]) for k in range(50)], expected)
    finally:
        client.close()
        import logging

        logging.getLogger("distributed").setLevel(logging.CRITICAL)
        cluster.close()
    ratio = eng / ref
    print(f"cluster/200 runs x 5 MB: open_mfdataset(parallel=True) + max on 4 workers {eng:.2f} s, "
          f"plain loop in one process {ref:.2f} s, x_ref {ratio:.3f}", flush=True)
    print(f"cluster/200 runs x 5 MB: the same on an engine that reads nothing {floor:.2f} s, x_ref "
          f"{floor / ref:.3f}: what xarray, Dask and the cluster cost of themselves", flush=True)
    rows.append(("dask cluster/200 runs x 5 MB, 4 workers", ratio, "x serial loop", CLUSTER_TARGET))


# -- 1,000 runs of 2 MB -----------------------------------------------------------------


def runs_child(engine, folder, pattern, name):
    """In a process of its own: open every run, combine them, take the last
    point of `name` in every run; prints the phases' seconds and the peak."""
    import xarray as xr

    def status(key):
        return [int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith(key)][0]

    paths = sorted(glob.glob(os.path.join(folder, pattern)))
    if engine == "nothing":
        engine = reads_nothing_engine(paths[0])
    base = status("VmRSS:")
    t0 = time.perf_counter()
    # What open_mfdataset(..., parallel=False) does, phase by phase.
    datasets = [xr.open_dataset(p, engine=engine, chunks={}) for p in paths]
    t1 = time.perf_counter()
    combined = xr.combine_nested(datasets, concat_dim="run")
    t2 = time.perf_counter()
    last = combined[name].isel(time=-1).values
    t3 = time.perf_counter()
    peak = status("VmHWM:")
    combined.close()
    for ds in datasets:
        ds.close()
    print(json.dumps({"open": t1 - t0, "combine": t2 - t1, "compute": t3 - t2, "total": t3 - t0,
                      "peak": peak, "base": base, "last": [float(v) for v in last]}))


def korvel_part(paths, name):
    """What of the korvel engine's time is the package's own: opening every
    run, its metadata and the last point, in a plain loop."""
    import korvel

    start = time.perf_counter()
    for p in paths:
        with korvel.open(p) as f:
            for n in f.names:
                f.type(n), f.units(n), f.properties(n)
            f.sweep, f.header
            f[name][-1]
    return time.perf_counter() - start


def bench_runs(args, rows):
    paths = runs_folder(args, "runs1000x2mb", 1000, 5000, 50, "windowed")
    nc_paths = netcdf_copies(args, paths)
    me = os.path.abspath(__file__)
    result = {}
    for engine, folder, pattern in [("korvel", os.path.dirname(paths[0]), "*.psf"),
                                    ("netcdf4", os.path.dirname(nc_paths[0]), "*.nc"),
                                    ("nothing", os.path.dirname(paths[0]), "*.psf")]:
        out = subprocess.run([sys.executable, me, "--runs-child", engine, folder, pattern, "n7"], check=True,
                             capture_output=True, text=True).stdout
        result[engine] = json.loads(out.strip().splitlines()[-1])
    k, n = result["korvel"], result["netcdf4"]
    assert k["last"] == n["last"], "the engines disagree"
    labels = {"korvel": "korvel", "netcdf4": "netcdf4", "nothing": "an engine that reads nothing"}
    for engine, r in result.items():
        print(f"runs/1000 x 2 MB, {labels[engine]}: open {r['open']:.1f} s, combine {r['combine']:.1f} s, "
              f"compute {r['compute']:.1f} s, total {r['total']:.1f} s; peak {r['peak'] / 2**20:.0f} MB "
              f"(at start {r['base'] / 2**20:.0f} MB)", flush=True)
    own = korvel_part(paths, "n7")
    print(f"runs/1000 x 2 MB: of the korvel engine's time, the package's own (a plain loop opening every run, "
          f"its metadata and the last point) is {own:.1f} s; the rest is xarray's and Dask's", flush=True)
    z = result["nothing"]
    print(f"runs/1000 x 2 MB: xarray's own floor (the same Datasets from an engine that reads nothing) is "
          f"{z['peak'] / 2**20:.0f} MB peak and {z['total']:.1f} s; korvel's share over it: "
          f"{(k['peak'] - z['peak']) / 2**20:.0f} MB, {k['total'] - z['total']:.1f} s", flush=True)
    rows.append(("runs 1000 x 2 MB peak memory", k["peak"] / 2**20, "MB", RUNS_PEAK_MB))
    rows.append(("runs 1000 x 2 MB peak memory", k["peak"] / n["peak"], "x netCDF4 engine", RUNS_PEAK_RATIO))
    rows.append(("runs 1000 x 2 MB time", k["total"] / n["total"], "x netCDF4 engine", RUNS_TIME_RATIO))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--writer", help="build/bench/write_swept_files")
    parser.add_argument("--make-runs", help="build/tools/make_runs")
    parser.add_argument("--data", default="build/bench-data", help="where the runs are kept between runs")
    parser.add_argument("--points", type=int, default=int(os.environ.get("KORVEL_BENCH_POINTS", 1000000)))
    parser.add_argument("--traces", type=int, default=int(os.environ.get("KORVEL_BENCH_TRACES", 20)))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--only", default="load,cluster,convert,runs")
    parser.add_argument("--runs-child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.runs_child:
        runs_child(*args.runs_child)
        return 0
    which = set(args.only.split(","))
    rows = []
    if which & {"load", "convert"}:
        bench_load_and_convert(args, rows, which)
    if "cluster" in which:
        bench_cluster(args, rows)
    if "runs" in which:
        bench_runs(args, rows)

    print_targets(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
