"""Benchmark of the Python package on the large swept files of the C++ benchmarks.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py \
        --writer build/bench/write_swept_files [--points N] [--traces T] [--repeat R]

build/bench/write_swept_files writes one file per layout (N points x T double
traces, 1,000,000 x 20 by default) into a scratch directory under /tmp, which
is removed at the end. For each layout, in the same run and alternating in
every repetition, the package is timed against a numpy reference that knows
the layout: numpy.frombuffer over the file's bytes in memory, viewed with a
big-endian dtype and the layout's strides, then astype to native doubles.

  one trace   f[name]  against the strided view of that trace, astype
  f.read()    every trace in one call against the reference for every trace
              (the faster of one astype per trace and one astype of the
              2-D view of all traces)
  peak        the peak resident memory that f.read() adds, in a process of
              its own, against the file size plus the result arrays
  open        korvel.open (and closing the file) against a fresh read of the
              whole file into memory (from the page cache)
  first query simple layout: f[name] as the first query of a freshly
              opened file (its records' framing not yet checked) against the
              strided view
  open + one trace, windowed layout, in a process of its own: the bytes
              read (rchar of /proc/self/io) against the bytes of the sections
              before the values, the blocks' heads (count word and parameter
              values) and that trace's windows; the peak resident memory added
              (VmHWM) against the trace's array plus 16 MB

The ratios are the package's median time over the reference's; the table at
the end compares them with their targets ("met" or "MISSED").
"""

import argparse
import gc
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import korvel

ONE_TRACE_TARGET = 1.0
FIRST_QUERY_TARGET = 2.0
READ_ALL_TARGET = 0.8
PEAK_SLACK = 4 << 20  # "a few MB" over the file and the result arrays
OPEN_TARGET = 0.05
OPEN_BYTES_TARGET = 1.1
OPEN_PEAK_SLACK = 16 << 20


class Layout:
    """What a reference needs to know of one file (write_swept_files' line)."""

    def __init__(self, line):
        name, path, size, data, points, traces, window = line.split()
        self.name, self.path = name, path
        self.size, self.data, self.points = int(size), int(data), int(points)
        self.traces, self.window = int(traces), int(window)

    # Simple layout: records of 16 bytes (chunk id, parameter id), the
    # parameter's 8, then per trace 8 bytes (chunk id, trace id) and its 8.
    def record_length(self):
        return 16 + 16 * self.traces

    # Windowed layout: blocks of m = window / 8 points: 8 bytes of header, m
    # parameter values, then one window per trace, its m values at the end.
    def block_points(self):
        return self.window // 8

    def block_length(self, m):
        return 8 + 8 * m + self.traces * self.window


def reference_trace(buf, lay, k, out=None):
    """Trace k as native doubles, from strided big-endian views of the bytes."""
    if out is None:
        out = np.empty(lay.points)
    if lay.name == "simple":
        view = np.ndarray((lay.points,), ">f8", buf, lay.data + 16 + 16 * k + 8, (lay.record_length(),))
        out[:] = view
        return out
    m = lay.block_points()
    full, rest = divmod(lay.points, m)
    step = lay.block_length(m)
    if full:
        first = lay.data + 8 + 8 * m + k * lay.window  # m values fill the window: no padding
        view = np.ndarray((full, m), ">f8", buf, first, (step, 8))
        out[: full * m].reshape(full, m)[:] = view
    if rest:
        block = lay.data + full * step
        first = block + 8 + 8 * rest + k * lay.window + lay.window - 8 * rest
        out[full * m:] = np.ndarray((rest,), ">f8", buf, first, (8,))
    return out


def reference_one(buf, lay, k):
    return reference_trace(buf, lay, k)


def reference_one_checked(buf, lay, k):
    """The simple layout's trace k, checking every record's first word (16) as
    the reader does: a second cache line per record, the reader's cost."""
    heads = np.ndarray((lay.points,), ">i4", buf, lay.data, (lay.record_length(),))
    if not (heads == 16).all():
        raise ValueError("a record that does not start with 16")
    return reference_trace(buf, lay, k)


def reference_all_per_trace(buf, lay):
    return {f"v{k}": reference_trace(buf, lay, k) for k in range(lay.traces)}


def reference_all_2d(buf, lay):
    """Every trace with one astype of a (traces, points) view."""
    out = np.empty((lay.traces, lay.points))
    if lay.name == "simple":
        view = np.ndarray((lay.traces, lay.points), ">f8", buf, lay.data + 24, (16, lay.record_length()))
        out[:] = view
    else:
        m = lay.block_points()
        full, rest = divmod(lay.points, m)
        step = lay.block_length(m)
        if full:
            view = np.ndarray((lay.traces, full, m), ">f8", buf, lay.data + 8 + 8 * m, (lay.window, step, 8))
            out[:, : full * m].reshape(lay.traces, full, m)[:] = view
        if rest:
            block = lay.data + full * step
            first = block + 8 + 8 * rest + lay.window - 8 * rest
            out[:, full * m:] = np.ndarray((lay.traces, rest), ">f8", buf, first, (lay.window, 8))
    return {f"v{k}": out[k] for k in range(lay.traces)}


def versus(reference, package, repeat):
    """Alternates reference and package; returns their median times and the
    ratio of the medians (a shared machine's outliers move a median least)."""
    ref_times, pkg_times = [], []
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        result = reference()
        ref_times.append(time.perf_counter() - t0)
        del result
        gc.collect()
        t0 = time.perf_counter()
        result = package()
        pkg_times.append(time.perf_counter() - t0)
        del result
    pkg, ref = statistics.median(pkg_times), statistics.median(ref_times)
    return pkg, ref, pkg / ref


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_rss_bytes():
    """The process's peak resident memory (VmHWM: unlike ru_maxrss, not
    carried over from the parent across fork and exec)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


def peak_child(path):
    """In a process of its own: the resident memory before the file is opened,
    the peak up to the end of f.read(), and the bytes of the result arrays."""
    gc.collect()
    base = rss_bytes()
    with korvel.open(path) as f:
        result = f.read()
        peak = peak_rss_bytes()
        arrays = sum(a.nbytes for a in result.values())
    print(base, peak, arrays)


def rchar():
    """Bytes this process has read through read(2) and its kin so far."""
    with open("/proc/self/io") as io:
        for line in io:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise RuntimeError("no rchar in /proc/self/io")


def open_child(path, name):
    """In a process of its own: the bytes that korvel.open reads, those that
    open and one f[name] read, the resident memory before, the peak after,
    and the bytes of the trace's array."""
    gc.collect()
    base = rss_bytes()
    before = rchar()
    with korvel.open(path) as f:
        opened = rchar()
        values = f[name]
        read = rchar()
        peak = peak_rss_bytes()
    print(opened - before, read - before, base, peak, values.nbytes)


def needed_bytes(lay):
    """Windowed layout: the bytes before the first block, every block's head
    (chunk id, count word, parameter values) and one trace's window in it,
    and the section table with the trailer after the values."""
    m = lay.block_points()
    blocks, rest = divmod(lay.points, m)
    heads = blocks * (8 + 8 * m) + (8 + 8 * rest if rest else 0)
    windows = (blocks + (1 if rest else 0)) * lay.window
    values_end = lay.data + blocks * lay.block_length(m) + (lay.block_length(rest) if rest else 0)
    return lay.data + heads + windows + (lay.size - values_end)


def open_and_close(path):
    with korvel.open(path):
        pass


def read_whole(path):
    with open(path, "rb") as fh:
        return fh.read()


def first_query_versus(reference, path, name, repeat):
    """f[name] on a file opened just before (not timed) against `reference`."""
    ref_times, pkg_times = [], []
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        result = reference()
        ref_times.append(time.perf_counter() - t0)
        del result
        gc.collect()
        with korvel.open(path) as f:
            t0 = time.perf_counter()
            result = f[name]
            pkg_times.append(time.perf_counter() - t0)
        del result
    pkg, ref = statistics.median(pkg_times), statistics.median(ref_times)
    return pkg, ref, pkg / ref


def check(lay, f, buf):
    k = lay.traces // 2
    np.testing.assert_array_equal(f[f"v{k}"], reference_one(buf, lay, k))
    got = f.read()
    for name, values in reference_all_2d(buf, lay).items():
        np.testing.assert_array_equal(got[name], values)
    per_trace = reference_all_per_trace(buf, lay)
    np.testing.assert_array_equal(per_trace[f"v{k}"], got[f"v{k}"])
    expected = float(k) + (lay.points - 1) * 1e-3
    assert got[f"v{k}"][-1] == expected, (got[f"v{k}"][-1], expected)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--writer", required=True, help="build/bench/write_swept_files")
    parser.add_argument("--points", type=int, default=int(os.environ.get("KORVEL_BENCH_POINTS", 1000000)))
    parser.add_argument("--traces", type=int, default=int(os.environ.get("KORVEL_BENCH_TRACES", 20)))
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--peak-child", help=argparse.SUPPRESS)
    parser.add_argument("--open-child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.peak_child:
        peak_child(args.peak_child)
        return 0
    if args.open_child:
        open_child(*args.open_child)
        return 0

    scratch = tempfile.mkdtemp(prefix="korvel-bench-python-")
    rows = []
    try:
        lines = subprocess.run([args.writer, scratch, str(args.points), str(args.traces)], check=True,
                               capture_output=True, text=True).stdout.split("\n")
        layouts = [Layout(line) for line in lines if line.strip()]
        for lay in layouts:
            shape = f"{lay.name} {lay.points}x{lay.traces}"
            with open(lay.path, "rb") as fh:
                buf = fh.read()
            with korvel.open(lay.path) as f:
                check(lay, f, buf)
                k = lay.traces // 2
                name = f"v{k}"
                pkg, ref, ratio = versus(lambda: reference_one(buf, lay, k), lambda: f[name], args.repeat)
                print(f"one_trace/{shape}: f[name] {pkg * 1e3:.2f} ms, numpy {ref * 1e3:.2f} ms, x_ref {ratio:.3f}")
                rows.append((f"python one_trace/{shape}", ratio, "x ref", ONE_TRACE_TARGET, ratio <= ONE_TRACE_TARGET))
                if lay.name == "simple":
                    pkg, ref, ratio = first_query_versus(lambda: reference_one(buf, lay, k), lay.path, name,
                                                         args.repeat)
                    print(f"first query/{shape}: f[name] {pkg * 1e3:.2f} ms, numpy {ref * 1e3:.2f} ms, "
                          f"x_ref {ratio:.3f}")
                    rows.append((f"python one_trace first query/{shape}", ratio, "x ref", FIRST_QUERY_TARGET,
                                 ratio <= FIRST_QUERY_TARGET))
                    pkg, ref, ratio = versus(lambda: reference_one_checked(buf, lay, k), lambda: f[name], args.repeat)
                    print(f"one_trace/{shape}: f[name] {pkg * 1e3:.2f} ms, numpy checking the record headers too "
                          f"{ref * 1e3:.2f} ms, x_ref {ratio:.3f} (no target)")

                per_trace = versus(lambda: reference_all_per_trace(buf, lay), lambda: None, 3)[1]
                two_d = versus(lambda: reference_all_2d(buf, lay), lambda: None, 3)[1]
                fastest = reference_all_2d if two_d <= per_trace else reference_all_per_trace
                pkg, ref, ratio = versus(lambda: fastest(buf, lay), f.read, args.repeat)
                which = "2-D view" if fastest is reference_all_2d else "per trace"
                print(f"read_all/{shape}: f.read() {pkg * 1e3:.2f} ms, numpy ({which}) {ref * 1e3:.2f} ms, "
                      f"x_ref {ratio:.3f}")
                rows.append((f"python read_all/{shape}", ratio, "x ref", READ_ALL_TARGET, ratio <= READ_ALL_TARGET))
            del buf

            pkg, ref, ratio = versus(lambda: read_whole(lay.path), lambda: open_and_close(lay.path), args.repeat)
            print(f"open/{shape}: korvel.open {pkg * 1e3:.3f} ms, reading the whole file {ref * 1e3:.2f} ms, "
                  f"x_ref {ratio:.4f}")
            rows.append((f"python open/{shape}", ratio, "x whole read", OPEN_TARGET, ratio <= OPEN_TARGET))
            me = [sys.executable, os.path.abspath(__file__), "--writer", args.writer,
                  "--open-child", lay.path, f"v{lay.traces // 2}"]
            opened, read, base, peak, trace = map(int, subprocess.run(me, check=True, capture_output=True,
                                                                      text=True).stdout.split())
            print(f"open + one trace/{shape}: open reads {opened} bytes, open + f[name] {read} bytes "
                  f"(file {lay.size}), peak adds {(peak - base) / 2**20:.1f} MB (trace {trace / 2**20:.1f} MB)")
            if lay.name == "windowed":
                needed = needed_bytes(lay)
                rows.append((f"python open + one trace bytes/{shape}", read / needed, "x needed bytes",
                             OPEN_BYTES_TARGET, read <= OPEN_BYTES_TARGET * needed))
                limit = trace + OPEN_PEAK_SLACK
                rows.append((f"python open + one trace peak/{shape}", (peak - base) / limit, "x (trace + 16 MB)",
                             1.0, peak - base <= limit))

            me = [sys.executable, os.path.abspath(__file__), "--writer", args.writer, "--peak-child", lay.path]
            base, peak, arrays = map(int, subprocess.run(me, check=True, capture_output=True,
                                                         text=True).stdout.split())
            added = peak - base
            limit = lay.size + arrays + PEAK_SLACK
            print(f"peak/{shape}: open + f.read() add {added / 2**20:.1f} MB at their peak "
                  f"(file {lay.size / 2**20:.1f} MB, arrays {arrays / 2**20:.1f} MB)")
            rows.append((f"python read_all peak/{shape}", added / (lay.size + arrays), "x (file + arrays)",
                         limit / (lay.size + arrays), added <= limit))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print("\nMeasured ratios (package over numpy reference, in the same run) and targets:")
    for label, value, unit, target, met in rows:
        print(f"  {label:<52} {value:8.3f} {unit:<18} target <= {target:.3f}   {'met' if met else 'MISSED'}")
    all_met = all(r[4] for r in rows)
    print("All targets met." if all_met else "Some targets missed.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
