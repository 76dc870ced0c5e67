"""What the Python benchmarks share: the timing of rounds, the runs they
read (written once into --data and reused between benchmarks and runs),
and the table of figures against their targets.

The benchmarks run as scripts (bench/bench_NAME.py), so this folder is the
first entry of sys.path and `import benchlib` finds this module, from
`make bench` as from the command line.
"""

import glob
import os
import shutil
import statistics
import subprocess
import time


def median_times(fns, repeat):
    """Median seconds of each function over `repeat` rounds, after one round
    untimed. Each round runs every function once, starting one further along
    each time: none always runs first (after a pause) or right after the
    same other one (what a write of the one before leaves the disk and the
    page cache to do moves the next one's time)."""
    times = [[] for _ in fns]
    for fn in fns:
        fn()
    for r in range(repeat):
        for k in range(len(fns)):
            i = (r + k) % len(fns)
            start = time.perf_counter()
            fns[i]()
            times[i].append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def runs_folder(args, name, count, points, traces, layout):
    """A folder of make_runs' runs (args.make_runs) in args.data, written the
    first time."""
    folder = os.path.join(args.data, name)
    done = os.path.join(folder, ".complete")
    if not os.path.exists(done):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        print(f"writing {count} runs of {points} x {traces} into {folder} ...", flush=True)
        subprocess.run([args.make_runs, folder, str(count), str(points), str(traces), "1", layout], check=True,
                       stdout=subprocess.DEVNULL)
        open(done, "w").close()
    return sorted(glob.glob(os.path.join(folder, "*.psf")))


def netcdf_copies(args, paths):
    """The same runs as NetCDF-4 files (time coordinate, one variable per
    trace), written once beside them."""
    import netCDF4

    import korvel

    folder = os.path.join(args.data, "runs1000-nc")
    done = os.path.join(folder, ".complete")
    if not os.path.exists(done):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        print(f"writing {len(paths)} NetCDF-4 copies into {folder} ...", flush=True)
        for p in paths:
            with korvel.open(p) as f:
                values = f.read()
                out = os.path.join(folder, os.path.basename(p)[:-4] + ".nc")
                with netCDF4.Dataset(out, "w", format="NETCDF4") as nc:
                    nc.createDimension("time", len(f.sweep))
                    t = nc.createVariable("time", "f8", ("time",))
                    t[:] = f.sweep
                    t.units = "s"
                    for name in f.names:
                        v = nc.createVariable(name, "f8", ("time",))
                        v[:] = values[name]
                        v.units = f.units(name)
        open(done, "w").close()
    return sorted(glob.glob(os.path.join(folder, "*.nc")))


def print_targets(rows, label_width=44, unit_width=20):
    """The closing table: per (label, value, unit, target[, note]) row the
    figure, its target (value <= target), "met" or "MISSED" and the note
    (what the figure is to be read beside); then whether all were met."""
    print("\nMeasured figures (against references measured in the same run) and targets:")
    for label, value, unit, target, *note in rows:
        print(f"  {label:<{label_width}} {value:9.3f} {unit:<{unit_width}} target <= {target:.3f}   "
              f"{'met' if value <= target else 'MISSED'}" + (f"   {note[0]}" if note else ""))
    print("All targets met." if all(r[1] <= r[3] for r in rows) else "Some targets missed.")
