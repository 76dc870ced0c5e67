"""Waveforms of the measurement tests, written as PSF files by our own
writer (python/tests/write_traces.cpp), and the uneven sweeps they lie on."""

import os
import subprocess

import numpy as np
import pytest


def write_traces(path, sweep_name, sweep, traces, sweep_units="s"):
    """Writes `traces` (dict name -> values over `sweep`, double or complex)
    to the PSF file `path`; returns path."""
    program = os.environ.get("KORVEL_WRITE_TRACES")
    if not program:
        pytest.exit("KORVEL_WRITE_TRACES must name build/python/write_py_traces", returncode=2)
    sweep = np.asarray(sweep, dtype=np.float64)
    columns, specs = [sweep], []
    for name, values in traces.items():
        values = np.asarray(values)
        if np.iscomplexobj(values):
            columns += [values.real, values.imag]
            specs.append(f"{name}:complex:V")
        else:
            columns.append(values.astype(np.float64))
            specs.append(f"{name}:double:V")
    data = np.ascontiguousarray(np.stack(columns, axis=1), dtype="<f8").tobytes()
    subprocess.run([program, str(path), sweep_name, sweep_units] + specs, input=data, check=True)
    return path


def uneven(start, stop, n, seed=7, spread=0.8):
    """n sorted points from start to stop (both included), spaced unevenly:
    steps that differ by up to a factor 1 + spread from each other, as a
    simulator's adaptive steps do."""
    rng = np.random.default_rng(seed)
    steps = 1.0 + spread * rng.random(n - 1)
    x = np.concatenate([[0.0], np.cumsum(steps)])
    return start + (stop - start) * x / x[-1]


def uneven_log(start, stop, n, seed=11):
    """n frequencies from start to stop, uneven over log10."""
    return 10.0 ** uneven(np.log10(start), np.log10(stop), n, seed)
