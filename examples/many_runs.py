"""One measurement over a folder of result files, in a pool of processes.

    PYTHONPATH=build/python /usr/bin/python3 examples/many_runs.py examples out

For every PSF file of the folder, a worker process opens the file and takes
the final value of the signal NAME (default "out"): the last point of a swept
result, the value itself in a DC operating point. The korvel.File objects
travel to the workers as their paths (a File pickles as its path), so the
same map runs on a Dask cluster's client.map as well.
"""

import concurrent.futures
import pathlib
import sys

import numpy as np

import korvel


def final_value(f, name):
    """(file name, analysis, points, final value of `name`, its units) of one file."""
    analysis = f.header.get("analysis name", "")
    if name not in f:
        return f.path, analysis, None, None, ""
    value = f[name]
    if isinstance(value, np.ndarray):
        points = len(value)
        value = value[-1] if points else None
    else:
        points = None
    return f.path, analysis, points, value, f.units(name)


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
    files = []
    for path in sorted(folder.glob("*.psf")):
        try:
            files.append(korvel.open(path))
        except korvel.Error as e:
            print(f"{path}: {e}", file=sys.stderr)
    with concurrent.futures.ProcessPoolExecutor() as pool:
        rows = list(pool.map(final_value, files, [name] * len(files)))
    for f in files:
        f.close()

    print(f"{'file':<24} {'analysis':<10} {'points':>7}  final {name}")
    for path, analysis, points, value, units in rows:
        shown = describe(value) + (f" {units}" if value is not None and units else "")
        print(f"{pathlib.Path(path).name:<24} {analysis:<10} {'-' if points is None else points:>7}  {shown}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
