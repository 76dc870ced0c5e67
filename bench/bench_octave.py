"""Benchmark of korvel_read in Octave against the Python package's f.read().

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_octave.py \
        --writer build/bench/write_swept_files --octave-dir build/octave \
        [--points N] [--traces T] [--repeat R]

build/bench/write_swept_files writes the large swept files of the C++
benchmarks (N points x T double traces, 1,000,000 x 20 by default) into a
scratch directory under /tmp, which is removed at the end; the windowed one
is read. Every trace, both ways, R times each:

  Python   f.read() of a korvel.File opened once (the file is not opened again)
  Octave   s = korvel_read(path): open, the sweep and every trace, in one
           octave-cli process that times each call with tic/toc (Octave's
           start-up is not counted)

The two alternate in rounds (Python, Octave, Python, Octave), so that both see
the same machine; the ratio is Octave's median time over Python's, against
its target ("met" or "MISSED"). Beside it, without a target, Octave's own
floor for a result of that size: zeros(N, T), the same doubles allocated and
zeroed by Octave itself (a MEX file's arrays cost at least that, and Octave
copies what a MEX file returns once more).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import korvel

READ_TARGET = 1.3
ROUNDS = 2


def python_times(path, repeat):
    times = []
    with korvel.open(path) as f:
        f.read()  # the first walk checks the blocks' framing
        for _ in range(repeat):
            t0 = time.perf_counter()
            values = f.read()
            times.append(time.perf_counter() - t0)
            del values
    return times


def octave_times(octave, octave_dir, path, repeat, points, traces):
    """(korvel_read's times, zeros' times) in one octave-cli process."""
    script = (
        f"addpath('{octave_dir}'); path = '{path}';"
        "s = korvel_read(path); n = numel(fieldnames(s)) - 3; clear s;"
        f"if n ~= {traces}, error('korvel_read gave %d traces', n); end;"
        f"t = zeros(1, {repeat});"
        f"for r = 1:{repeat}, tic; s = korvel_read(path); t(r) = toc; clear s; end;"
        "printf('%.9f\\n', t);"
        f"for r = 1:{repeat}, tic; z = zeros({points}, {traces}); t(r) = toc; clear z; end;"
        "printf('floor %.9f\\n', t);"
    )
    out = subprocess.run([octave, "--norc", "--no-gui", "--quiet", "--eval", script], check=True,
                         capture_output=True, text=True).stdout
    reads, floors = [], []
    for line in out.split("\n"):
        if line.startswith("floor "):
            floors.append(float(line.split()[1]))
        elif line.strip():
            reads.append(float(line))
    return reads, floors


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--writer", required=True, help="build/bench/write_swept_files")
    parser.add_argument("--octave-dir", required=True, help="build/octave: korvel_read.mex")
    parser.add_argument("--octave", default="octave-cli")
    parser.add_argument("--points", type=int, default=int(os.environ.get("KORVEL_BENCH_POINTS", 1000000)))
    parser.add_argument("--traces", type=int, default=int(os.environ.get("KORVEL_BENCH_TRACES", 20)))
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args(argv)
    if not shutil.which(args.octave) or not os.path.exists(os.path.join(args.octave_dir, "korvel_read.mex")):
        print(f"bench_octave: no {args.octave} or no korvel_read.mex in {args.octave_dir}: nothing measured")
        return 0

    scratch = tempfile.mkdtemp(prefix="korvel-bench-octave-")
    try:
        lines = subprocess.run([args.writer, scratch, str(args.points), str(args.traces)], check=True,
                               capture_output=True, text=True).stdout.split("\n")
        path = next(line.split()[1] for line in lines if line.startswith("windowed "))
        py, oct_, floor = [], [], []
        for _ in range(ROUNDS):
            py += python_times(path, args.repeat)
            reads, floors = octave_times(args.octave, os.path.abspath(args.octave_dir), path, args.repeat,
                                         args.points, args.traces)
            oct_ += reads
            floor += floors
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    shape = f"windowed {args.points}x{args.traces}"
    p, o = statistics.median(py), statistics.median(oct_)
    ratio = o / p
    z = statistics.median(floor)
    print(f"read_all/{shape}: Octave korvel_read {o * 1e3:.2f} ms, Python f.read() {p * 1e3:.2f} ms, "
          f"x_python {ratio:.3f}")
    print(f"floor/{shape}: Octave zeros({args.points}, {args.traces}) {z * 1e3:.2f} ms "
          f"(korvel_read {o / z:.3f} x that, Python's f.read() {p / z:.3f} x; no target)")
    print("\nMeasured ratio (Octave over Python, in the same run) and target:")
    label = f"octave korvel_read every trace/{shape}"
    print(f"  {label:<52} {ratio:8.3f} x f.read()         target <= {READ_TARGET:.3f}   "
          f"{'met' if ratio <= READ_TARGET else 'MISSED'}")
    print("All targets met." if ratio <= READ_TARGET else "Some targets missed.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
