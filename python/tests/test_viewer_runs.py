"""korvel view over a set of runs: the band of a signal over 200 runs and the
runs drawn as lines, checked against numpy on every run's own values; the
histogram at a sweep point; the runs' paths, parameters and the skipped
one; which sources are runs; the refusals; and the measurements between
the cursors of one file."""

import json
import math

import numpy as np
import pytest

import korvel
from korvel import measure
from korvel.viewer import runset, server
from runs_support import BROKEN, column_starts, make, matrix, per_column
from viewer_support import Client

RUNS, POINTS = 200, 1500


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return make(tmp_path_factory.mktemp("viewer-runs") / "mc", RUNS, POINTS)


@pytest.fixture(scope="module")
def served(folder):
    srv = server.ViewerServer(runset.RunSet([str(folder / "run_*.psf")]))
    srv.start()
    paths = sorted(str(p) for p in folder.glob("run_0*.psf") if p.name != BROKEN)
    yield Client(srv), paths
    srv.shutdown()
    srv.server_close()


def band(client, traces, lines=(), **params):
    """(headers, x, [(lo, hi)] per trace, [[(min, max)] per line] per trace)."""
    query = dict(params, analysis="runs", traces=json.dumps(traces), lines=json.dumps(list(lines)))
    status, headers, body = client.get("/api/trace", query)
    assert status == 200, body
    n = int(headers["X-Korvel-Points"])
    v = np.frombuffer(body, "<f8")
    assert v.size == n * (1 + 2 * len(traces) * (1 + len(lines)))
    x, at = v[:n], n
    bands, runs = [], []
    for _ in traces:
        bands.append((v[at:at + n], v[at + n:at + 2 * n]))
        at += 2 * n
    for _ in traces:
        rows = []
        for _ in lines:
            rows.append((v[at:at + n], v[at + n:at + 2 * n]))
            at += 2 * n
        runs.append(rows)
    return headers, x, bands, runs


@pytest.mark.parametrize("view", [
    {},  # the whole sweep, in columns
    {"x0": 2.0e-7, "x1": 9.5e-7, "columns": 97},  # zoomed, still columns
    {"x0": 3.0e-7, "x1": 3.4e-7, "columns": 500},  # a few dozen points: exact
    {"columns": 1},  # one column holds every point
])
def test_band_and_lines_are_each_runs_min_and_max_per_column(served, view):
    client, paths = served
    lines = [0, 7, 199]
    headers, x, bands, runs = band(client, [{"signal": "out"}, {"signal": "n1"}], lines, **view)
    assert headers["X-Korvel-Runs"] == "0,7,199" and int(headers["X-Korvel-Total"]) == POINTS
    with korvel.open(paths[0]) as f:
        sweep = np.asarray(f.sweep, dtype=np.float64)
    first, stop = int(headers["X-Korvel-First"]), int(headers["X-Korvel-Stop"])
    exact = headers["X-Korvel-Mode"] == "exact"
    assert exact == (view.get("x1", 0) - view.get("x0", 0) < 1e-7 and "x0" in view)
    starts = column_starts(sweep, x, first, stop, exact)
    for k, name in enumerate(["out", "n1"]):
        lo, hi = per_column(matrix(paths, name), starts, stop)
        assert np.array_equal(bands[k][0], lo.min(axis=0)), name
        assert np.array_equal(bands[k][1], hi.max(axis=0)), name
        for j, r in enumerate(lines):
            assert np.array_equal(runs[k][j][0], lo[r]) and np.array_equal(runs[k][j][1], hi[r]), (name, r)
    # Not a flat band: the runs differ.
    assert np.all(bands[0][1][1:] > bands[0][0][1:])


def test_histogram_at_a_sweep_point_holds_every_runs_value(served):
    client, paths = served
    x = 4.2e-7
    got = client.json("/api/histogram", {"signal": "out", "x": repr(x), "bins": "12"})
    with korvel.open(paths[0]) as f:
        sweep = np.asarray(f.sweep)
    i = int(np.argmin(np.abs(sweep - x)))
    values = matrix(paths, "out")[:, i]
    assert got["index"] == i and got["x"] == sweep[i]
    assert got["values"] == values.tolist() and got["missing"] == 0
    counts, edges = np.histogram(values, bins=12, range=(values.min(), values.max()))
    assert got["counts"] == counts.tolist() and got["edges"] == edges.tolist()
    assert sum(got["counts"]) == RUNS


def test_runs_listed_with_their_paths_parameters_and_the_skipped_one(served, folder):
    client, paths = served
    got = client.json("/api/runs")
    assert got["count"] == RUNS and [r["path"] for r in got["runs"]] == paths
    assert [r["index"] for r in got["runs"]] == list(range(RUNS))
    # The header properties that differ between runs, as open_runs gives them.
    ds = korvel.open_runs(paths)
    assert set(got["parameters"]) == {c for c in ds.coords if c != "path" and ds[c].dims == ("run",)}
    assert {"gain", "tau", "run"} <= set(got["parameters"])
    for r in (0, 123):
        assert got["runs"][r]["parameters"] == {c: ds[c].values[r].item() for c in got["parameters"]}
    assert len(got["skipped"]) == 1 and got["skipped"][0].startswith(str(folder / BROKEN) + ": ")
    assert got["spread"][0] == 0 and got["spread"][-1] == RUNS - 1 and len(got["spread"]) == runset.MAX_LINES
    listing = client.json("/api/analyses")
    assert listing["runs"] == RUNS and [a["name"] for a in listing["analyses"]] == ["runs"]
    signals = client.json("/api/signals", {"analysis": "runs"})
    assert [s["name"] for s in signals["signals"]] == ["out", "n1"] and signals["sweep"]["points"] == POINTS


def test_values_at_a_cursor_over_runs(served):
    client, paths = served
    traces = json.dumps([{"signal": "out"}])
    got = client.json("/api/values", {"analysis": "runs", "traces": traces, "x": "5e-7", "run": "42"})
    values = matrix(paths, "out")[:, got["index"]]
    assert got["run"] == 42 and got["values"] == [values[42]]
    assert got["low"] == [values.min()] and got["high"] == [values.max()]
    got = client.json("/api/values", {"analysis": "runs", "traces": traces, "x": "5e-7"})
    assert got["values"] == [None]


@pytest.mark.parametrize("path,params,status,text", [
    ("/api/trace", {"lines": json.dumps(list(range(51)))}, 400, "at most 50"),
    ("/api/trace", {"lines": "[200]"}, 404, "no run 200"),
    ("/api/trace", {"lines": "[-1]"}, 404, "no run -1"),
    ("/api/trace", {"lines": "[true]"}, 400, "run indices"),
    ("/api/trace", {"lines": '["/etc/passwd"]'}, 400, "run indices"),
    ("/api/trace", {"lines": "{"}, 400, "JSON list"),
    ("/api/trace", {"traces": '[{"signal": "nope"}]'}, 404, "no signal"),
    ("/api/trace", {"traces": '[{"signal": "out", "part": "db"}]'}, 400, "not complex"),
    ("/api/trace", {"analysis": "other"}, 404, "no analysis"),
    ("/api/values", {"x": "1e-7", "run": "x"}, 400, "integer"),
    ("/api/values", {"x": "1e-7", "run": "-3"}, 400, "at least 0"),
    ("/api/histogram", {"signal": "out"}, 400, "x is needed"),
    ("/api/histogram", {"signal": "out", "x": "nan"}, 400, "finite"),
    ("/api/histogram", {"signal": "../run_00001.psf", "x": "0"}, 404, "no signal"),
    ("/api/measure", {"a": "0", "b": "1e-6"}, 400, "pick a run"),
])
def test_bad_requests_over_runs_are_refused_with_a_reason(served, path, params, status, text):
    client, _ = served
    query = {"analysis": "runs", "traces": json.dumps([{"signal": "out"}])}
    query.update(params)
    got, _, body = client.get(path, query)
    assert got == status, body
    assert text in json.loads(body)["error"]


def test_the_runs_routes_keep_the_servers_rules(served):
    client, _ = served
    assert client.get("/api/runs", token=None)[0] == 403
    assert client.get("/api/runs", host="evil.example:80")[0] == 403
    assert client.get("/api/histogram", {"signal": "out", "x": "0"}, token="wrong")[0] == 403


def test_which_sources_are_runs(folder, tmp_path):
    family = make(tmp_path / "family", 5, 50, family=True)
    lone = make(tmp_path / "lone", 1, 50, family=True)
    one = str(folder / "run_00000.psf")
    cases = [
        ([one], False),
        ([one, str(folder / "run_00001.psf")], True),
        ([str(folder / "run_*.psf")], True),
        ([str(folder)], False),  # a folder of PSF files without an index: its files, as before
        ([str(family)], True),  # a results directory with a family of runs
        ([str(lone)], False),  # a family of one member: the folder, as before
    ]
    for paths, runs in cases:
        assert runset.is_runs_source(paths) is runs, paths
    rs = runset.RunSet([str(family)])
    assert rs.n == 5 and rs.skipped == [] and rs.paths[0].endswith("run_00000.psf")


def test_a_single_file_server_has_no_runs_routes(folder):
    srv = server.ViewerServer(korvel.viewer.data.Results(str(folder / "run_00000.psf")))
    srv.start()
    try:
        client = Client(srv)
        assert client.get("/api/runs")[0] == 404
        assert client.json("/api/analyses")["runs"] is None
    finally:
        srv.shutdown()
        srv.server_close()


@pytest.fixture(scope="module")
def one_file(folder):
    path = folder / "run_00003.psf"
    srv = server.ViewerServer(korvel.viewer.data.Results(str(path)))
    srv.start()
    yield Client(srv), path
    srv.shutdown()
    srv.server_close()


def measured(client, a, b, signals=("out", "n1")):
    return client.json("/api/measure", {"analysis": "run_00003.psf", "a": repr(a), "b": repr(b),
                                        "traces": json.dumps([{"signal": s} for s in signals])})


def test_measurements_between_the_cursors_are_korvel_measures_on_the_window(one_file):
    client, path = one_file
    with korvel.open(path) as f:
        x = np.asarray(f.sweep)
        out, n1 = np.asarray(f["out"]), np.asarray(f["n1"])
    # B left of A: the window is the same.
    for a, b in [(0.0, 1.2e-6), (1.2e-6, 0.0), (5e-8, 4e-7)]:
        got = measured(client, a, b)
        keep = (x >= min(a, b)) & (x <= max(a, b))
        assert got["points"] == int(keep.sum())
        xs, o, n = x[keep], out[keep], n1[keep]
        assert got["traces"][0]["rise_time"] == {"value": float(measure.rise_time(o, x=xs)), "units": "s",
                                                 "reason": ""}
        assert got["traces"][1]["overshoot"]["value"] == float(measure.overshoot(n, x=xs))
        level_o, level_n = (o.min() + o.max()) / 2, (n.min() + n.max()) / 2
        # n1 follows out at once: the delay is about nothing, or NaN where
        # rounding puts n1's crossing a hair before out's; either is korvel.measure's.
        d = measure.delay(o, n, level_o, level_n, x=xs)
        want = {"value": None, "units": "s", "reason": measure.why(d)} if math.isnan(d) else \
            {"value": float(d), "units": "s", "reason": ""}
        assert got["delay"] == want
        assert math.isnan(d) or abs(d) < 1e-12


def test_measurements_that_cannot_be_made_say_why(one_file):
    client, path = one_file
    with korvel.open(path) as f:
        x = np.asarray(f.sweep)
    # Between two neighbouring points' middles: no point, or one.
    got = measured(client, (x[10] + x[11]) / 2, (x[10] + x[11]) / 2 + 1e-12)
    assert got["points"] == 0
    assert got["traces"][0]["rise_time"]["value"] is None
    assert "fewer than two points" in got["traces"][0]["rise_time"]["reason"]
    assert "fewer than two points" in got["delay"]["reason"]
    # One signal: no delay.
    got = measured(client, 0.0, 1e-6, signals=("out",))
    assert got["delay"] is None and got["traces"][0]["rise_time"]["value"] > 0
    # The settled tail barely moves: it rises, but a 10-90 % of the window
    # may exist; a window reversed in time has no rising step where it falls.
    got = measured(client, x[-3], x[-1])
    for t in got["traces"]:
        for name in ("rise_time", "overshoot"):
            m = t[name]
            assert (m["value"] is None) == bool(m["reason"]), m
            assert m["value"] is None or math.isfinite(m["value"])


@pytest.mark.parametrize("b_shape,delay", [
    ("rise", 2.0),  # both rise: from a's 50 % crossing to b's
    ("fall", 2.0),  # b falls: its falling crossing of its own 50 % level
    ("flat", None),  # b never crosses: NaN with its reason
])
def test_delay_between_the_first_two_traces_at_their_own_50_percent_levels(b_shape, delay):
    from korvel.viewer import measures

    x = np.linspace(0.0, 10.0, 1001)
    a = np.clip(x - 2.5, 0.0, 1.0)  # 0 -> 1, crossing 0.5 at 3
    b = {"rise": 4 * np.clip(x - 4.5, 0.0, 1.0) + 1,  # 1 -> 5, crossing 3 at 5
         "fall": -np.clip(x - 4.5, 0.0, 1.0),  # 0 -> -1, crossing -0.5 at 5
         "flat": np.full_like(x, 2.0)}[b_shape]
    got = measures.between(x, [a, b], 10.0, 0.0, "s")
    assert got["points"] == 1001
    if delay is None:
        assert got["delay"]["value"] is None and got["delay"]["reason"]
    else:
        assert got["delay"]["value"] == pytest.approx(delay, abs=1e-9) and got["delay"]["reason"] == ""
    assert got["traces"][0]["rise_time"]["value"] == pytest.approx(0.8, abs=1e-9)
    assert got["traces"][0]["overshoot"] == {"value": 0.0, "units": "%", "reason": ""}


def _view(args):
    import os
    import subprocess
    import sys

    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(korvel.__file__))))
    return subprocess.Popen([sys.executable, "-m", "korvel", "view", *args, "--no-browser"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


@pytest.mark.parametrize("source,runs,skipped", [
    (["run_*.psf"], RUNS, 1),  # a glob (quoted: the command expands it)
    (["run_00000.psf", "run_00001.psf", "run_00002.psf"], 3, 0),  # several files
    (["run_00000.psf"], None, 0),  # one file: as before
])
def test_command_serves_a_glob_or_several_files_as_runs(folder, source, runs, skipped):
    import signal
    import urllib.request

    proc = _view([str(folder / s) for s in source])
    try:
        lines = [proc.stdout.readline() for _ in range(2)]
        url = lines[1].strip()
        assert url.startswith("http://127.0.0.1:") and "/?token=" in url
        if runs is not None:
            assert f"({runs} runs" in lines[0] and (f"{skipped} skipped" in lines[0]) == bool(skipped)
        listing = json.loads(urllib.request.urlopen(url.replace("/?", "/api/analyses?"), timeout=30).read())
        assert listing["runs"] == runs
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 0 and "Traceback" not in err, err


def test_command_refuses_a_missing_file_and_a_glob_without_runs(folder, tmp_path):
    proc = _view([str(folder / "run_00000.psf"), str(tmp_path / "missing.psf")])
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 1 and "no such file or directory" in err
    proc = _view([str(tmp_path / "none_*.psf")])
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 1 and "no file matches" in err and "Traceback" not in err


def test_runs_whose_values_do_not_fit_are_read_again_with_the_same_answers(served, folder):
    # A set whose values are not kept (max_bytes below one signal's): the
    # lines, the histogram and the values at a cursor read the runs again.
    client, paths = served
    small = runset.RunSet([str(folder / "run_*.psf")], max_bytes=1 << 16)
    sig = small.signal("out")
    assert sig.values is None
    kept = runset.RunSet([str(folder / "run_*.psf")])
    for view in [(None, None, 300), (3.0e-7, 3.4e-7, 500)]:
        assert small.band([{"signal": "out"}], [3, 150], *view) == kept.band([{"signal": "out"}], [3, 150], *view)
    assert small.histogram("out", None, 6e-7, 15) == kept.histogram("out", None, 6e-7, 15)
    traces = [{"signal": "out"}, {"signal": "n1"}]
    assert small.values_at("runs", traces, 2e-7, 9) == kept.values_at("runs", traces, 2e-7, 9)


def test_measurements_over_runs_are_the_picked_runs(served):
    client, paths = served
    traces = json.dumps([{"signal": "out"}, {"signal": "n1"}])
    got = client.json("/api/measure", {"analysis": "runs", "traces": traces, "a": "1e-8", "b": "6e-7", "run": "77"})
    with korvel.open(paths[77]) as f:
        x, out = np.asarray(f.sweep), np.asarray(f["out"])
    keep = (x >= 1e-8) & (x <= 6e-7)
    assert got["run"] == 77 and got["points"] == int(keep.sum())
    assert got["traces"][0]["rise_time"]["value"] == float(measure.rise_time(out[keep], x=x[keep]))
    assert client.get("/api/measure", {"analysis": "runs", "traces": traces, "a": "0", "b": "1e-7",
                                       "run": str(RUNS)})[0] == 404


def test_runs_of_different_sweeps_are_refused_with_a_reason(tmp_path):
    make(tmp_path / "a", 2, 100)
    make(tmp_path / "b", 1, 120)
    paths = [str(tmp_path / "a" / "run_00000.psf"), str(tmp_path / "b" / "run_00000.psf")]
    with pytest.raises(korvel.MismatchError, match="must share the first run's sweep") as e:
        runset.RunSet(paths)
    assert "align=" not in str(e.value)
    proc = _view(paths)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 1 and "must share the first run's sweep" in err and "Traceback" not in err


def test_runs_of_every_kind_of_trace(fixtures, tmp_path):
    # Two copies of one file: the band is the trace itself, for doubles,
    # integers and a complex trace's parts; a struct is not drawn over runs.
    import shutil

    from viewer_support import expected_trace

    paths = []
    for k in range(2):
        paths.append(str(tmp_path / f"copy{k}.psf"))
        shutil.copy(fixtures / "simple.psf", paths[-1])
    rs = runset.RunSet(paths)
    cases = [("v", None), ("n", None), ("b", None), ("z", "db"), ("z", "phase"), ("z", None)]
    for name, part in cases:
        body, exact, points, first, stop = rs.band([{"signal": name, "part": part}], [1], None, None, 1000)
        assert exact and points == stop - first
        v = np.frombuffer(body, "<f8")
        want = expected_trace(paths[0], name, part=part)
        for k in range(1, 5):
            assert np.array_equal(v[k * points:(k + 1) * points], want, equal_nan=True), (name, part, k)
    names = [s["name"] for s in rs.describe("runs")["signals"]]
    assert "s" not in names and {"v", "n", "b", "z"} <= set(names)
    with pytest.raises(runset.data.NotFound):
        rs.signal("s")
    with pytest.raises(runset.data.BadRequest):
        rs.signal("v", ("x",))
