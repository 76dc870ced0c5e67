"""Benchmark of `korvel view`'s server: the first showing of one trace of
1,000,000 points against the server's floor, and a trace of 100,000,000
points shown from its overview.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_viewer.py \
        --writer build/bench/write_swept_files [--points N] [--columns C] [--repeat R] \
        [--big-points M] [--pass-reference build/bench/pass_reference]

build/bench/write_swept_files writes the file (N points, 1,000,000 by
default, in the simple layout) into a scratch directory under /tmp, removed
at the end. The viewer's server runs in a process of its own on 127.0.0.1
(as it does for the browser) and is asked over one kept-alive HTTP
connection, as the page asks it, in the same run and alternating in every
repetition:

  answer      GET /api/trace for the whole sweep in C columns (3000 by
              default, the most the server gives): what the page first shows
  reference   the same server sending the whole trace as float64 (N * 8
              bytes) over the same connection

Both start with the file open and the trace kept by the server (the page has
listed the signals, and reading the trace is the same work either way): the
ratio is the answer's median time over the reference's. Also measured: the
floor of any answer of this server (informational: the same bytes worked out
once and sent as they are, after the same reading, checks and parsing of the
request), the same two with the trace read again first (informational: the
read through the module is common to both), and the bytes of the answer on
the wire, headers included. The answer and the floor each follow a whole
trace. The answer's target is against the floor.

The large trace: write_swept_files writes M points (100,000,000 by default,
1.6 GB; --big-points 0 leaves it out) of one trace in the windowed layout
into the same scratch directory, and a second server shows it as a large
file (an overview per trace, korvel/viewer/pyramid.py):

  build       the overview built once (the server's own time of the pass),
              against pass_reference: one pass by hand in C++ over the same
              file's blocks, positional reads, the sweep and the trace
              decoded, the extremes of every 128 points (one thread)
  answers     views from the whole sweep to about a hundred points, each
              against the floor of the same answer (its bytes ready)
  memory      the server's peak resident memory after all of it, against
              150 MB plus what the overview holds

The build and the reference alternate, three of each, the file in the
page cache for both (it is read once before).

Runs: tools/make_runs writes R runs (1,000 by default; --runs 0 leaves
them out) of P points (5,000) into the scratch directory, and in this
process, alternating, three of each, the files in the page cache:

  band        the first band answer of "out" over every run for the whole
              sweep in C columns, from nothing: the runs opened from their
              glob (korvel/viewer/runset.py, through open_runs), read and
              folded, then the answer
  reference   the plain loop: each run's korvel.open(p)["out"], its minimum
              and maximum per column in numpy (the same columns), folded
              over the runs

The table at the end compares every figure with its target.
"""

import argparse
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

import numpy as np

import korvel
from korvel.viewer import data, runset, server

ANSWER_TARGET = 2.0  # x the floor
BYTES_TARGET = 100_000
BUILD_TARGET = 1.5  # x the reference pass
BIG_ANSWER_TARGET = 2.0  # x the floor
BAND_TARGET = 1.0  # x the plain numpy loop over the runs
MEMORY_TARGET = 150 * 1024 * 1024  # bytes beside the overview


class BenchHandler(server.Handler):
    """The viewer's handler plus the reference (the whole trace as float64),
    the floor (the same answer's bytes, ready) and a way to make the server
    forget the traces it keeps."""

    def do_GET(self):  # noqa: N802 - the base class's name
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/bench/forget":
            forget(self.server.results)
            return self._json({})
        if url.path == "/bench/ready":
            return self.ready()
        if url.path == "/bench/build":
            return self.build(urllib.parse.parse_qs(url.query))
        if url.path == "/bench/memory":
            return self._json(memory(self.server.results))
        if url.path != "/bench/whole":
            return super().do_GET()
        query = urllib.parse.parse_qs(url.query)
        _, trace = self.server.results.trace(query["analysis"][0], query["signal"][0])
        self._send(200, memoryview(trace.values.astype("<f8", copy=False)).cast("B"), "application/octet-stream")


    def ready(self):
        """/api/trace's answer to the same query, worked out once and then
        sent as it is, after the same reading, checks and parsing of the
        request: what no answer of this server can take less than."""
        path, query = server._target(self.path)
        self._check(query)
        key = self.path
        if self.server.ready.get("key") != key:
            results = self.server.results
            body, exact, points, total, first, stop = results.answer(
                server._one(query, "analysis"), server._traces(query), server._float(query, "x0"),
                server._float(query, "x1"), server._int(query, "columns", 1000))
            self.server.ready = {"key": key, "body": body, "headers": [
                ("X-Korvel-Mode", "exact" if exact else "envelope"), ("X-Korvel-Points", points),
                ("X-Korvel-Total", total), ("X-Korvel-First", first), ("X-Korvel-Stop", stop)]}
        self._send(200, self.server.ready["body"], "application/octet-stream", self.server.ready["headers"])


    def build(self, query):
        """The overview of a large file's trace built again, in this thread:
        the pass's seconds as the server sees them."""
        op = self.server.results.opened(query["analysis"][0])
        signal = query["signal"][0]
        with op.big._lock:
            op.big.pyramids.pop(signal, None)
        self.server.ready = {}
        t0 = time.perf_counter()
        built = op.big.pyramid(signal)
        built.wait()
        seconds = time.perf_counter() - t0
        return self._json({"seconds": seconds, "bytes": op.big.nbytes})


def memory(results):
    """The process's peak resident bytes and what the overviews hold."""
    peak = 0
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1]) * 1024
    with results._lock:
        opened = list(results._opened.values())
    return {"peak": peak, "pyramids": sum(op.big.nbytes for op in opened if op.big is not None)}


class BenchServer(server.ViewerServer):
    def __init__(self, results):
        super().__init__(results)
        self.RequestHandlerClass = BenchHandler
        self.ready = {}


def get(conn, token, path, params):
    """(seconds, bytes on the wire) of one request, its body read whole."""
    url = path + "?" + urllib.parse.urlencode(params)
    t0 = time.perf_counter()
    conn.request("GET", url, headers={server.TOKEN_HEADER: token})
    answer = conn.getresponse()
    body = answer.read()
    seconds = time.perf_counter() - t0
    if answer.status != 200:
        raise RuntimeError(f"{url}: {answer.status} {body[:200]!r}")
    head = len(f"HTTP/1.1 {answer.status} {answer.reason}\r\n") + 2
    head += sum(len(f"{k}: {v}\r\n") for k, v in answer.getheaders())
    return seconds, head + len(body), body


def forget(results):
    """The server forgets the traces it keeps (the file stays open)."""
    with results._lock:
        results._traces.clear()
        results._trace_bytes = 0


def serve(path):
    """The server's process: says its port and token, serves until killed."""
    srv = BenchServer(data.Results(path))
    print(srv.port, srv.token, flush=True)
    srv.serve_forever()


def main(argv):
    if len(argv) == 2 and argv[0] == "--serve":
        return serve(argv[1])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--writer", required=True, help="build/bench/write_swept_files")
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=3000)
    parser.add_argument("--repeat", type=int, default=15)
    parser.add_argument("--big-points", type=int, default=100_000_000,
                        help="points of the large trace (0: no large trace)")
    parser.add_argument("--pass-reference", help="build/bench/pass_reference (default: beside --writer)")
    parser.add_argument("--runs", type=int, default=1000, help="runs of the band (0: no runs)")
    parser.add_argument("--runs-points", type=int, default=5000, help="points of each run")
    parser.add_argument("--make-runs", help="build/tools/make_runs (default: ../tools beside --writer)")
    args = parser.parse_args(argv)
    if args.make_runs is None:
        args.make_runs = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.writer))), "tools",
                                      "make_runs")
    if args.pass_reference is None:
        args.pass_reference = os.path.join(os.path.dirname(os.path.abspath(args.writer)), "pass_reference")

    scratch = tempfile.mkdtemp(prefix="korvel-bench-viewer-")
    try:
        lines = subprocess.run([args.writer, scratch, str(args.points), "1"], check=True, capture_output=True,
                               text=True).stdout.split("\n")
        path = next(line.split()[1] for line in lines if line.startswith("simple "))
        proc = subprocess.Popen([sys.executable, __file__, "--serve", path], stdout=subprocess.PIPE, text=True)
        try:
            port, token = proc.stdout.readline().split()
            conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=120)
            wire, whole_wire, kept, cold = measure(conn, token, path, args)
            conn.close()
        finally:
            proc.kill()
            proc.wait()
        big = measure_big(scratch, args) if args.big_points > 0 else None
        band = measure_runs(scratch, args) if args.runs > 0 else None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    rows = report(args, wire, whole_wire, kept, cold)
    if big is not None:
        rows += report_big(args, big)
    if band is not None:
        rows += report_runs(args, band)
    print("\nMeasured (in the same run) and targets:")
    for label, value, unit, target, met in rows:
        print(f"  {label:<60} {value:9.3f} {unit:<4} target <= {target:.3f}   {'met' if met else 'MISSED'}")
    print("All targets met." if all(r[4] for r in rows) else "Some targets missed.")
    return 0


def _plain_band(paths, name, sweep, columns):
    """The reference: each run's minimum and maximum per column in numpy,
    folded over the runs. The columns: the envelope's own for the whole
    sweep (their first points)."""
    lo = hi = None
    for p in paths:
        with korvel.open(p) as f:
            v = f[name]
        a, b = np.minimum.reduceat(v, columns), np.maximum.reduceat(v, columns)
        lo = a if lo is None else np.minimum(lo, a)
        hi = b if hi is None else np.maximum(hi, b)
    return lo, hi


def measure_runs(scratch, args):
    """Band answers from nothing and the plain loop, alternating."""
    folder = os.path.join(scratch, "runs")
    os.mkdir(folder)
    subprocess.run([args.make_runs, folder, str(args.runs), str(args.runs_points), "2", "1"], check=True,
                   capture_output=True)
    pattern = os.path.join(folder, "run_*.psf")
    paths = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".psf"))
    for p in paths:  # into the page cache
        with open(p, "rb") as f:
            while f.read(1 << 20):
                pass
    traces = [{"signal": "out"}]
    bands, plains, warm = [], [], []
    for _ in range(3):
        t0 = time.perf_counter()
        rs = runset.RunSet([pattern])
        body, exact, points, first, stop = rs.band(traces, [], None, None, args.columns)
        bands.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        rs.band(traces, [], None, None, args.columns)
        warm.append(time.perf_counter() - t0)
        got = np.frombuffer(body, "<f8")
        x = got[:points]
        sweep = rs.sweep.values
        columns = np.searchsorted(sweep, x) if not exact else np.arange(points)
        t0 = time.perf_counter()
        lo, hi = _plain_band(paths, "out", sweep, columns)
        plains.append(time.perf_counter() - t0)
        if not (np.array_equal(lo, got[points:2 * points]) and np.array_equal(hi, got[2 * points:3 * points])):
            raise SystemExit("bench_viewer: the band differs from the plain loop's")
        del rs
    return {"band": bands, "plain": plains, "warm": warm, "points": points, "runs": len(paths)}


def report_runs(args, r):
    band, plain, warm = (statistics.median(r[k]) for k in ("band", "plain", "warm"))
    print(f"\n{r['runs']} runs of {args.runs_points} points, the band of one signal in {r['points']} columns, "
          f"median of 3:")
    print(f"  band answer from nothing {band * 1e3:8.1f} ms (runs {', '.join(f'{b * 1e3:.1f}' for b in r['band'])}); "
          f"the plain loop {plain * 1e3:8.1f} ms (runs {', '.join(f'{b * 1e3:.1f}' for b in r['plain'])})")
    print(f"  (informational: the next band answer, the runs read: {warm * 1e3:.3f} ms)")
    return [(f"band of {r['runs']} runs x {args.runs_points} points / plain numpy loop", band / plain, "x",
             BAND_TARGET, band / plain <= BAND_TARGET)]


def measure_big(scratch, args):
    """The large trace's figures: builds and reference passes, answers and
    floors per view, the server's memory."""
    line = subprocess.run([args.writer, scratch, str(args.big_points), "1", "windowed"], check=True,
                          capture_output=True, text=True).stdout.split()
    _, path, _, offset, points, traces, _ = line
    # Once through the page cache, as every later pass finds it.
    reference = [args.pass_reference, path, offset, points, traces]
    subprocess.run(reference, check=True, capture_output=True)
    proc = subprocess.Popen([sys.executable, __file__, "--serve", path], stdout=subprocess.PIPE, text=True)
    try:
        port, token = proc.stdout.readline().split()
        conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=600)
        analysis = os.path.basename(path)
        signal = "v0"
        get(conn, token, "/api/signals", {"analysis": analysis})
        builds, passes = [], []
        for _ in range(3):
            passes.append(float(subprocess.run(reference, check=True, capture_output=True,
                                               text=True).stdout.split()[0]))
            _, _, body = get(conn, token, "/bench/build", {"analysis": analysis, "signal": signal})
            builds.append(json.loads(body)["seconds"])
        n = int(points)
        end = (n - 1) * 1e-9  # write_swept_files' sweep: i * 1e-9
        middle = 0.37 * end
        views = [("whole sweep", None, None), ("a tenth", middle - end / 20, middle + end / 20),
                 ("a thousandth", middle - end / 2000, middle + end / 2000),
                 ("65,536 points", middle - 32768e-9, middle + 32768e-9),
                 ("a hundred points", middle - 50e-9, middle + 49e-9)]
        answers = []
        traces_param = json.dumps([{"signal": signal}])
        for label, x0, x1 in views:
            params = {"analysis": analysis, "traces": traces_param, "columns": args.columns}
            if x0 is not None:
                params.update(x0=repr(x0), x1=repr(x1))
            _, wire, body = get(conn, token, "/api/trace", params)
            _, ready_wire, ready = get(conn, token, "/bench/ready", params)
            assert ready == body and ready_wire == wire
            times = {"answer": [], "ready": []}
            for _ in range(args.repeat):
                times["answer"].append(get(conn, token, "/api/trace", params)[0])
                times["ready"].append(get(conn, token, "/bench/ready", params)[0])
            answers.append((label, wire, statistics.median(times["answer"]), statistics.median(times["ready"])))
        _, _, body = get(conn, token, "/bench/memory", {})
        mem = json.loads(body)
        conn.close()
    finally:
        proc.kill()
        proc.wait()
    return {"points": n, "bytes": os.path.getsize(path), "builds": builds, "passes": passes,
            "answers": answers, "memory": mem}


def report_big(args, big):
    points = f"{big['points']:,}".replace(",", " ")
    build, ref = statistics.median(big["builds"]), statistics.median(big["passes"])
    print(f"\none trace of {points} points ({big['bytes'] / 2**20:.0f} MiB, windowed), {args.columns} columns:")
    print(f"  overview build {build * 1e3:8.1f} ms (runs {', '.join(f'{b * 1e3:.1f}' for b in big['builds'])}), "
          f"reference pass {ref * 1e3:8.1f} ms (runs {', '.join(f'{p * 1e3:.1f}' for p in big['passes'])})")
    worst = 0.0
    for label, wire, answer, ready in big["answers"]:
        worst = max(worst, answer / ready)
        print(f"  {label:<18} answer {answer * 1e3:7.3f} ms, floor {ready * 1e3:7.3f} ms ({wire} bytes): "
              f"{answer / ready:.3f} x")
    mem = big["memory"]
    beside = mem["peak"] - mem["pyramids"]
    print(f"  server peak {mem['peak'] / 2**20:.1f} MiB, of which the overview {mem['pyramids'] / 2**20:.1f} MiB")
    return [
        ("large trace: overview build / reference pass", build / ref, "x", BUILD_TARGET, build / ref <= BUILD_TARGET),
        ("large trace: slowest answer / its floor", worst, "x", BIG_ANSWER_TARGET, worst <= BIG_ANSWER_TARGET),
        ("large trace: server peak beside the overview", beside / 2**20, "MiB", MEMORY_TARGET / 2**20,
         beside <= MEMORY_TARGET),
    ]


def measure(conn, token, path, args):
    """The bytes of both answers on the wire and their times, kept and cold."""
    analysis = os.path.basename(path)
    signal = korvel.open(path).names[0]
    traces = json.dumps([{"signal": signal}])
    answer_params = {"analysis": analysis, "traces": traces, "columns": args.columns}
    whole_params = {"analysis": analysis, "signal": signal}

    # What the page does first: the listing, then the trace.
    get(conn, token, "/api/signals", {"analysis": analysis})
    _, wire, body = get(conn, token, "/api/trace", answer_params)
    _, whole_wire, whole = get(conn, token, "/bench/whole", whole_params)
    with korvel.open(path) as f:
        assert np.frombuffer(whole, "<f8").tobytes() == f[signal].astype("<f8").tobytes()
        expected = f[signal]
    n = (len(body) // 8) // 3
    values = np.frombuffer(body, "<f8")
    assert values[n:2 * n].min() == expected.min() and values[2 * n:].max() == expected.max()

    _, ready_wire, ready = get(conn, token, "/bench/ready", answer_params)
    assert ready == body and ready_wire == wire

    kept = {"answer": [], "reference": [], "ready": []}
    cold = {"answer": [], "reference": []}
    for _ in range(args.repeat):
        # The answer and its floor each right after a whole trace (which
        # leaves the caches to both alike).
        kept["reference"].append(get(conn, token, "/bench/whole", whole_params)[0])
        kept["answer"].append(get(conn, token, "/api/trace", answer_params)[0])
        kept["reference"].append(get(conn, token, "/bench/whole", whole_params)[0])
        kept["ready"].append(get(conn, token, "/bench/ready", answer_params)[0])
        get(conn, token, "/bench/forget", {})
        cold["reference"].append(get(conn, token, "/bench/whole", whole_params)[0])
        get(conn, token, "/bench/forget", {})
        cold["answer"].append(get(conn, token, "/api/trace", answer_params)[0])
    return wire, whole_wire, kept, cold


def report(args, wire, whole_wire, kept, cold):
    med = {k: {s: statistics.median(v) for s, v in d.items()} for k, d in (("kept", kept), ("cold", cold))}
    points = f"{args.points:,}".replace(",", " ")
    print(f"one trace of {points} points, {args.columns} columns, median of {args.repeat}:")
    for k, label in (("kept", "trace kept by the server"), ("cold", "trace read first")):
        print(f"  {label:<26} answer {med[k]['answer'] * 1e3:7.2f} ms ({wire} bytes), "
              f"whole trace {med[k]['reference'] * 1e3:7.2f} ms ({whole_wire} bytes)")
    ratio = med["kept"]["answer"] / med["kept"]["reference"]
    ready_ratio = med["kept"]["ready"] / med["kept"]["reference"]
    cold_ratio = med["cold"]["answer"] / med["cold"]["reference"]
    print(f"  {'the same bytes, ready':<26} answer {med['kept']['ready'] * 1e3:7.2f} ms: the floor of an answer "
          f"(the request read, checked and parsed, the bytes sent as they are)")
    floor_ratio = med["kept"]["answer"] / med["kept"]["ready"]
    print(f"  (informational: answer / whole trace as float64 = {ratio:.3f}; the floor, ready bytes / whole trace "
          f"= {ready_ratio:.3f}; with the trace read first in both, answer / whole trace = {cold_ratio:.3f})")
    return [
        ("first showing: answer / the floor of an answer", floor_ratio, "x", ANSWER_TARGET,
         floor_ratio <= ANSWER_TARGET),
        ("answer on the wire", wire / 1000, "KB", BYTES_TARGET / 1000, wire <= BYTES_TARGET),
    ]


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
