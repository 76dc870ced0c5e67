"""Sets of runs for the viewer's tests, written by tools/make_runs, and what
the server should answer for them, computed straight from korvel.open."""

import os
import pathlib
import subprocess

import numpy as np

import korvel

# The run that is no PSF file, beside the good ones: open_runs skips it.
BROKEN = "run_00100x.psf"


def make(folder, count, points, family=False):
    """folder with `count` runs of `points` points (traces "out", "n1"); with
    family, a results directory of one Monte Carlo family; else also
    BROKEN, garbage that a glob over run_*.psf matches."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    program = os.environ.get("KORVEL_MAKE_RUNS")
    assert program, "KORVEL_MAKE_RUNS must name build/tools/make_runs"
    args = [program, str(folder), str(count), str(points), "2", "1", "simple"] + (["family"] if family else [])
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    if not family:
        (folder / BROKEN).write_bytes(b"this is no result file\n" * 8)
    return folder


def matrix(paths, name):
    """(runs, points) float64: every run's values of `name`, by korvel.open."""
    rows = []
    for p in paths:
        with korvel.open(p) as f:
            rows.append(np.asarray(f[name], dtype=np.float64))
    return np.array(rows)


def column_starts(sweep, x, first, stop, exact):
    """The first point of every column of an answer whose columns start at
    the sweep points x (a rising sweep)."""
    if exact:
        return np.arange(first, stop)
    starts = np.searchsorted(sweep, x, side="left")
    assert starts[0] == first and np.all(np.diff(starts) > 0)
    assert np.array_equal(sweep[starts], x)
    return starts


def per_column(values, starts, stop):
    """(min, max) of each run's values over each column: (runs, columns) each."""
    part = values[:, starts[0]:stop]
    at = starts - starts[0]
    return np.minimum.reduceat(part, at, axis=1), np.maximum.reduceat(part, at, axis=1)
