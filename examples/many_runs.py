"""One measurement over a folder of result files, in a pool of processes.

    PYTHONPATH=build/python /usr/bin/python3 examples/many_runs.py examples out

For every PSF file of the folder (told by its content, whatever its name:
a simulator's results folder has ".tran", ".ac", ".dc" files), a worker
process opens the file, takes the final value of the signal NAME (default
"out"): the last point of a swept result, the value itself in a DC operating
point, and closes it again. Only paths travel to the workers and each file is
open only while it is read, so the folder may hold more runs than the
process may open files; the same map runs on a Dask cluster's client.map as
well.
"""

import concurrent.futures
import pathlib
import sys

import numpy as np

import korvel


def final_value(path, name):
    """(path, analysis, points, final value of `name`, its units, error) of
    one file, opened here, in the worker."""
    try:
        with korvel.open(path) as f:
            analysis = f.header.get("analysis name", "")
            if name not in f:
                return path, analysis, None, None, "", None
            value = f[name]
            if isinstance(value, np.ndarray):
                points = len(value)
                value = value[-1] if points else None
            else:
                points = None
            return path, analysis, points, value, f.units(name), None
    except korvel.Error as e:
        return path, "", None, None, "", str(e)


def describe(value):
    if value is None:
        return "-"
    if isinstance(value, (complex, np.complexfloating)):
        return f"{abs(value):.6g} at {np.degrees(np.angle(value)):.1f} deg"
    if isinstance(value, dict):
        return f"struct of {len(value)} members"
    if isinstance(value, np.void):
        return f"struct of {len(value)} members"
    return f"{value:.6g}"


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    folder = pathlib.Path(argv[1])
    name = argv[2] if len(argv) == 3 else "out"
    # A results folder's index logFile is PSF too, but describes the others.
    paths = sorted(str(p) for p in folder.iterdir() if p.name != "logFile" and korvel.is_psf_file(p))
    if not paths:
        print(f"many_runs: no PSF file in {folder}", file=sys.stderr)
        return 1
    with concurrent.futures.ProcessPoolExecutor() as pool:
        rows = list(pool.map(final_value, paths, [name] * len(paths), chunksize=16))

    print(f"{'file':<24} {'analysis':<10} {'points':>7}  final {name}")
    for path, analysis, points, value, units, error in rows:
        if error is not None:
            print(f"{path}: {error}", file=sys.stderr)
            continue
        shown = describe(value) + (f" {units}" if value is not None and units else "")
        print(f"{pathlib.Path(path).name:<24} {analysis:<10} {'-' if points is None else points:>7}  {shown}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
