"""korvel view's server: the listing, the signals, the traces (exact and
min/max per column), the errors, and the refusals (token, Host, paths)."""

import json
import math
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import korvel
from korvel.viewer import data, envelope, sources
from fixtures import BIG_POINTS, POINTS, expected
from viewer_support import Client, expected_trace, make_folder, start


@pytest.fixture(scope="module")
def served(fixtures, tmp_path_factory):
    root = tmp_path_factory.mktemp("viewer")
    folder = make_folder(fixtures, root)
    srv = start(folder)
    yield folder, Client(srv)
    srv.shutdown()
    srv.server_close()


def test_listing_holds_the_psf_files_by_content_in_name_order(served):
    folder, client = served
    got = client.json("/api/analyses")
    assert got["folder"] is True and got["path"] == "served"
    names = [a["name"] for a in got["analyses"]]
    # notes.txt is no PSF file; the text one cut short and the broken one are listed
    # so that the page can say what is wrong with them.
    assert names == ["ascii.psf", "bad.psf", "big.psf", "dcop.psf", "empty_sweep.psf", "nested.psf",
                     "simple.psf", "windowed.psf"]
    assert [a["index"] for a in got["analyses"]] == list(range(len(names)))
    # An analysis may be named by its index in the listing.
    assert client.json("/api/signals", {"analysis": "6"})["analysis"] == "simple.psf"


def test_a_single_file_is_one_analysis(fixtures):
    srv = start(fixtures / "simple.psf")
    try:
        got = Client(srv).json("/api/analyses")
        assert got["folder"] is False and [a["name"] for a in got["analyses"]] == ["simple.psf"]
    finally:
        srv.shutdown()
        srv.server_close()


@pytest.mark.parametrize("name", ["simple.psf", "windowed.psf"])
def test_signals_of_a_swept_file(served, name):
    folder, client = served
    got = client.json("/api/signals", {"analysis": name})
    assert got["swept"] is True
    assert got["sweep"] == {"name": "time", "units": "s", "points": POINTS, "log": False,
                            "min": 0.0, "max": (POINTS - 1) * 0.5}
    by_name = {s["name"]: s for s in got["signals"]}
    assert list(by_name) == ["v", "n", "b", "z", "s", "g0", "g1"]
    assert [(s["kind"], s["units"]) for s in got["signals"]] == [
        ("double", "V"), ("int32", ""), ("int8", "bit"), ("complex", "A"), ("struct", ""),
        ("double", "V"), ("double", "V")]
    assert by_name["v"]["properties"] == {"probe": "p1", "index": 3}
    assert by_name["s"]["members"] == [
        {"name": "x", "kind": "double", "units": "m", "members": []},
        {"name": "k", "kind": "int32", "units": "", "members": []},
        {"name": "c", "kind": "int8", "units": "", "members": []}]
    assert got["header"]["analysis name"] in ("tran", "ac")


def test_non_swept_file_is_a_table_of_values_with_units_and_properties(served):
    folder, client = served
    got = client.json("/api/signals", {"analysis": "dcop.psf"})
    assert got["swept"] is False and "sweep" not in got
    rows = {r["name"]: r for r in got["values"]}
    assert list(rows) == ["out", "cnt", "flag", "i", "m1.vth", "m1.region", "m1.alpha", "c1.w",
                          "c1.dev.q", "c1.dev.p"]
    assert rows["out"]["value"] == 0.75 and rows["out"]["units"] == "V" and rows["out"]["text"] == "0.75"
    assert rows["out"]["properties"] == {"probe": "p1", "rank": 2, "gain": 0.5}
    assert rows["cnt"]["value"] == -7 and rows["cnt"]["kind"] == "int32"
    assert rows["i"]["value"] == {"re": 1.0, "im": -2.0} and rows["i"]["units"] == "A"
    assert rows["m1.vth"]["value"] == 0.45 and rows["m1.vth"]["units"] == "V"
    assert rows["m1.vth"]["properties"] == {"model": "nch"}
    assert rows["c1.dev.p"]["value"] == {"re": 0.5, "im": 0.25}


# (signal, member, part) over the 20000 points of big.psf: every kind.
BIG_TRACES = [("v", [], None), ("n", [], None), ("b", [], None), ("z", [], "db"), ("z", [], "phase"),
              ("s", ["x"], None), ("s", ["c"], None), ("g1", [], None)]


def _spec(signal, member, part):
    out = {"signal": signal}
    if member:
        out["member"] = member
    if part:
        out["part"] = part
    return out


@pytest.mark.parametrize("x0, x1, columns", [
    (None, None, 700),          # the whole sweep
    (1000.25, 6000.0, 333),     # a range between points
    (0.0, 4000.0, 1999),        # almost as many columns as points
])
def test_envelope_is_the_min_and_max_of_every_column(served, x0, x1, columns):
    folder, client = served
    path = str(folder / "big.psf")
    sweep = expected("time", BIG_POINTS)
    params = {"columns": columns}
    if x0 is not None:
        params.update(x0=x0, x1=x1)
    headers, x, reduced = client.trace("big.psf", [_spec(*t) for t in BIG_TRACES], **params)
    assert headers["X-Korvel-Mode"] == "envelope"
    first, stop = int(headers["X-Korvel-First"]), int(headers["X-Korvel-Stop"])
    assert int(headers["X-Korvel-Total"]) == BIG_POINTS
    lo = -np.inf if x0 is None else x0
    hi = np.inf if x1 is None else x1
    inside = np.flatnonzero((sweep >= lo) & (sweep <= hi))
    # Every point of the range is covered, plus at most one neighbour a side.
    assert first <= inside[0] and stop >= inside[-1] + 1
    assert inside[0] - first <= 1 and stop - (inside[-1] + 1) <= 1
    assert 0 < len(x) <= columns
    # A column starts at a sweep point; its points are those up to the next.
    starts = np.searchsorted(sweep, x)
    np.testing.assert_array_equal(sweep[starts], x)
    assert starts[0] == first and np.all(np.diff(starts) > 0)
    for (signal, member, part), (ymin, ymax) in zip(BIG_TRACES, reduced):
        values = expected_trace(path, signal, member, part)[first:stop]
        want_min = np.fmin.reduceat(values, starts - first)
        want_max = np.fmax.reduceat(values, starts - first)
        np.testing.assert_array_equal(ymin, want_min, err_msg=signal)
        np.testing.assert_array_equal(ymax, want_max, err_msg=signal)


def test_full_zoom_gives_the_points_bit_for_bit(served):
    folder, client = served
    traces = [("v", [], None), ("n", [], None), ("z", [], "phase"), ("s", ["k"], None)]
    # The whole of a small file, and a few points of the big one.
    for name, params in [("simple.psf", {"columns": 40}), ("windowed.psf", {"columns": 3000}),
                         ("big.psf", {"x0": 5000.0, "x1": 5020.0, "columns": 800})]:
        path = str(folder / name)
        headers, x, reduced = client.trace(name, [_spec(*t) for t in traces], **params)
        assert headers["X-Korvel-Mode"] == "exact", name
        first, stop = int(headers["X-Korvel-First"]), int(headers["X-Korvel-Stop"])
        with korvel.open(path) as f:
            assert x.tobytes() == f.sweep[first:stop].astype("<f8").tobytes()
            assert f["v"][first:stop].astype("<f8").tobytes() == reduced[0][0].tobytes()
        for (signal, member, part), (y, _) in zip(traces, reduced):
            assert y.tobytes() == expected_trace(path, signal, member, part)[first:stop].astype("<f8").tobytes()
    assert (first, stop) == (9999, 10042)  # 10000..10040 and a neighbour on each side


def test_answer_size_is_bounded_by_the_columns_not_the_trace(served):
    folder, client = served
    status, headers, body = client.get("/api/trace", {
        "analysis": "big.psf", "traces": json.dumps([{"signal": "v"}]), "columns": 10**9})
    assert status == 200
    assert int(headers["X-Korvel-Points"]) == envelope.MAX_COLUMNS
    assert len(body) == 3 * 8 * envelope.MAX_COLUMNS < 100_000


def test_values_at_the_sweep_point_nearest_x(served):
    folder, client = served
    got = client.json("/api/values", {"analysis": "big.psf", "x": 100.3,
                                      "traces": json.dumps([{"signal": "v"}, {"signal": "s", "member": ["x"]},
                                                            {"signal": "z", "part": "db"}])})
    assert got["index"] == 201 and got["x"] == 100.5
    z = expected("z", 202)[201]
    assert got["values"] == [1.5 * 201 - 3, 201 / 4, 20 * np.log10(abs(z))]


@pytest.mark.parametrize("path, params, status, text", [
    ("/api/signals", {"analysis": "nothing.psf"}, 404, "no analysis"),
    ("/api/signals", {"analysis": "../secret.psf"}, 404, "no analysis"),
    ("/api/signals", {"analysis": "SECRET"}, 404, "no analysis"),  # replaced by the absolute path below
    ("/api/signals", {"analysis": "99"}, 404, "no analysis"),
    ("/api/signals", {}, 400, "analysis is needed"),
    ("/api/signals", {"analysis": "bad.psf"}, 422, "bad.psf"),
    ("/api/signals", {"analysis": "ascii.psf"}, 422, "incomplete: no END"),
    ("/api/trace", {"analysis": "simple.psf", "traces": '[{"signal": "nope"}]'}, 404, "no signal"),
    ("/api/trace", {"analysis": "simple.psf", "traces": '[{"signal": "v", "member": ["x"]}]'}, 404, "no member"),
    ("/api/trace", {"analysis": "simple.psf", "traces": '[{"signal": "s"}]'}, 400, "is a struct"),
    ("/api/trace", {"analysis": "simple.psf", "traces": '[{"signal": "v", "part": "db"}]'}, 400, "not complex"),
    ("/api/trace", {"analysis": "simple.psf", "traces": '[{"signal": "z", "part": "re"}]'}, 400, "part"),
    ("/api/trace", {"analysis": "simple.psf", "traces": "v"}, 400, "JSON"),
    ("/api/trace", {"analysis": "simple.psf", "traces": "[]"}, 400, "no trace"),
    ("/api/trace", {"analysis": "simple.psf", "traces": '[{"signal": "v"}]', "columns": "0"}, 400, "columns"),
    ("/api/trace", {"analysis": "simple.psf", "traces": '[{"signal": "v"}]', "x0": "abc"}, 400, "x0"),
    ("/api/trace", {"analysis": "simple.psf", "traces": '[{"signal": "v"}]', "x1": "nan"}, 400, "x1"),
    ("/api/trace", {"analysis": "dcop.psf", "traces": '[{"signal": "out"}]'}, 400, "not swept"),
    ("/api/values", {"analysis": "empty_sweep.psf", "traces": '[{"signal": "v"}]', "x": "1"}, 400, "no points"),
    ("/api/values", {"analysis": "simple.psf", "traces": '[{"signal": "v"}]'}, 400, "x is needed"),
    ("/api/nothing", {}, 404, "no such page"),
    ("/static/server.py", {}, 404, "no such file"),
    ("/static/../server.py", {}, 404, ""),
    ("/static/%2e%2e/data.py", {}, 404, ""),
])
def test_errors_are_answers_and_the_server_goes_on(served, path, params, status, text):
    folder, client = served
    if params.get("analysis") == "SECRET":
        params = dict(params, analysis=str(folder.parent / "secret.psf"))
    got, headers, body = client.get(path, params)
    assert got == status, body
    assert headers["Content-Type"] == "application/json"
    assert text in json.loads(body)["error"]
    assert client.json("/api/analyses")["analyses"]  # still serving


def test_methods_other_than_get_are_refused(served):
    folder, client = served
    status, _, body = client.get("/api/analyses", method="POST")
    assert status == 405 and b"not allowed" in body


def test_token_and_host_are_checked_on_every_request(served):
    folder, client = served
    port = client.srv.port
    wrong = client.srv.token[:-1] + ("A" if client.srv.token[-1] != "A" else "B")
    cases = [
        # (path, token, host, status)
        ("/api/analyses", "query", None, 200),
        ("/api/analyses", "header", None, 200),
        ("/api/analyses", "header", f"localhost:{port}", 200),
        ("/api/analyses", "header", f"LOCALHOST:{port}", 200),
        ("/api/analyses", "header", f"[::1]:{port}", 200),
        ("/api/analyses", None, None, 403),
        ("/api/analyses", "", None, 403),
        ("/api/analyses", wrong, None, 403),
        ("/api/analyses", client.srv.token + "x", None, 403),
        ("/", None, None, 403),
        ("/static/viewer.js", None, None, 403),
        ("/api/nothing", None, None, 403),  # refused before anything is looked up
        # A page of another site that rebinds its name to 127.0.0.1.
        ("/api/analyses", "query", f"attacker.example:{port}", 403),
        ("/api/analyses", "query", "127.0.0.1", 403),
        ("/api/analyses", "query", f"127.0.0.1:{port + 1}", 403),
        ("/api/analyses", "query", f"127.0.0.2:{port}", 403),
        ("/api/analyses", "query", "", 403),
    ]
    for path, token, host, status in cases:
        got, _, body = client.get(path, token=token, host=host)
        assert got == status, (path, token, host, body)
        if status == 403:
            assert b"refused" in body and client.srv.token.encode() not in body


def test_the_page_and_its_assets(served):
    folder, client = served
    status, headers, body = client.get("/")
    assert status == 200 and headers["Content-Type"].startswith("text/html")
    page = body.decode()
    assert f'content="{client.srv.token}"' in page and "{{TOKEN}}" not in page
    assert "default-src 'self'" in headers["Content-Security-Policy"]
    for name in ("uPlot.iife.min.js", "uPlot.min.css", "viewer.js", "viewer.css"):
        assert f"static/{name}?token=" in page
        status, headers, body = client.get("/static/" + name)
        assert status == 200 and len(body) > 100, name
    assert b"uPlot" in client.get("/static/uPlot.iife.min.js")[2]


def test_server_listens_on_the_loopback_only(served):
    folder, client = served
    assert client.srv.server_address[0] == "127.0.0.1"
    assert client.srv.url == f"http://127.0.0.1:{client.srv.port}/?token={client.srv.token}"
    assert len(client.srv.token) >= 40


def test_evicted_files_and_traces_are_read_again(served):
    folder, _ = served
    results = data.Results(str(folder), max_files=1, max_bytes=1)
    for _ in range(2):
        for name in ("simple.psf", "windowed.psf"):
            _, trace = results.trace(name, "v")
            np.testing.assert_array_equal(trace.values, expected("v"))
    assert len(results._opened) == 1 and len(results._traces) == 1


def test_a_results_directory_is_listed_by_open_results(monkeypatch, fixtures):
    class Entry:
        def __init__(self, file, type_):
            self.file, self.type, self.description, self.sweep_variables = file, type_, "a run", []

        def open(self):
            return korvel.open(self.file)

    entries = {"tran": Entry(str(fixtures / "simple.psf"), "tran"), "dcOp": Entry(str(fixtures / "dcop.psf"), "dc")}
    monkeypatch.setattr(korvel, "open_results", lambda path: entries, raising=False)
    got = sources.analyses(str(fixtures))
    assert [(a.name, a.type, a.description, a.file) for a in got] == [
        ("tran", "tran", "a run", "simple.psf"), ("dcOp", "dc", "a run", "dcop.psf")]
    assert got[1].open().names == ["out", "cnt", "flag", "i", "m1", "c1"]


def _view(args, **kw):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(korvel.__file__))))
    return subprocess.Popen([sys.executable, "-m", "korvel", "view", *args], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kw)


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM])
def test_command_prints_the_url_and_stops_cleanly_on_ctrl_c(served, stop):
    folder, _ = served
    proc = _view([str(folder), "--no-browser"])
    try:
        lines = [proc.stdout.readline() for _ in range(2)]
        url = lines[1].strip()
        assert url.startswith("http://127.0.0.1:") and "/?token=" in url
        import urllib.request

        listing = json.loads(urllib.request.urlopen(url.replace("/?", "/api/analyses?"), timeout=30).read())
        assert len(listing["analyses"]) == 8
        proc.send_signal(stop)
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 0, err
    assert "stopped" in out and "Traceback" not in err


def test_command_errors(tmp_path):
    proc = _view([str(tmp_path / "missing"), "--no-browser"])
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 1 and "no such file or directory" in err
    # A port in use is said as such.
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen()
        proc = _view([str(tmp_path), "--no-browser", "--port", str(s.getsockname()[1])])
        out, err = proc.communicate(timeout=60)
    assert proc.returncode == 1 and "cannot listen" in err


# -- the envelope on its own: sweeps and values the fixtures do not have --------


def _window(sweep, x0, x1, columns, log=False):
    return envelope.Window(envelope.Sweep(np.asarray(sweep, dtype=np.float64)), x0, x1, columns, log)


def test_no_spike_is_lost_however_far_out():
    rng = np.random.default_rng(7)
    n = 1_000_003
    sweep = np.cumsum(rng.uniform(0.5, 1.5, n))  # uneven steps, as a transient run has
    values = rng.normal(0, 1e-3, n)
    spikes = rng.choice(n, 25, replace=False)
    values[spikes] = rng.choice([-1, 1], 25) * rng.uniform(5, 10, 25)
    win = _window(sweep, None, None, 1500)
    ymin, ymax = win.reduce(envelope.Trace(values))
    assert not win.exact and win.points <= 1500
    for i in spikes:
        col = np.searchsorted(win.x, sweep[i], side="right") - 1
        assert ymin[col] <= values[i] <= ymax[col]
        assert values[i] in (ymin[col], ymax[col])


@pytest.mark.parametrize("sweep, x0, x1, first, stop", [
    (np.arange(10.0), 2.5, 6.5, 2, 8),              # a point beyond each side
    (np.arange(10.0), 3.0, 6.0, 2, 8),
    (np.arange(10.0), 4.2, 4.7, 4, 6),              # between two points
    (np.arange(10.0), 20.0, 30.0, 8, 10),           # beyond the end: the last two
    (np.arange(10.0), -5.0, -1.0, 0, 2),
    (np.arange(10.0), 6.0, 3.0, 2, 8),              # the ends in either order
    (np.arange(10.0)[::-1], 2.5, 6.5, 2, 8),        # a falling sweep
    (np.array([0.0, 2.0, 1.0, 3.0]), 1.5, 2.5, 0, 4),  # not monotonic: shown whole
    (np.zeros(0), 0.0, 1.0, 0, 0),
])
def test_index_range(sweep, x0, x1, first, stop):
    win = _window(sweep, x0, x1, 1000)
    assert (win.first, win.stop) == (first, stop)
    assert win.exact


def test_log_columns_are_even_in_decades():
    sweep = np.logspace(3, 9, 601)  # 1 kHz to 1 GHz, 100 points a decade
    win = _window(sweep, None, None, 6, log=True)
    np.testing.assert_allclose(win.x, [1e3, 1e4, 1e5, 1e6, 1e7, 1e8], rtol=1e-12)


def test_falling_sweep_and_nan_values():
    sweep = np.linspace(10.0, 0.0, 1001)
    values = np.arange(1001.0)
    values[450:550] = np.nan  # part of two columns
    win = _window(sweep, None, None, 10)
    ymin, ymax = win.reduce(envelope.Trace(values))
    assert win.points == 10 and np.all(np.diff(win.x) < 0)
    assert np.all(np.isfinite(ymin)) and ymin[0] == 0 and ymax[-1] == 1000
    # A column of NaN only stays NaN: there is nothing to draw there.
    values[:] = np.nan
    ymin, ymax = win.reduce(envelope.Trace(values))
    assert np.all(np.isnan(ymin)) and np.all(np.isnan(ymax))


@pytest.mark.parametrize("x0, x1, columns", [
    (None, None, 3000), (None, None, 1500), (None, None, 7),    # blocks of 64, 4096 and 262144
    (12345.6, 700001.2, 2000), (333.3, 90000.1, 100),             # edges inside blocks
    (5.5, 900.5, 50),                                           # too few points per column for blocks
])
def test_minima_from_blocks_equal_those_of_the_points(x0, x1, columns):
    rng = np.random.default_rng(11)
    n = 1_000_003
    sweep = np.cumsum(rng.uniform(0.5, 1.5, n))
    values = rng.normal(0, 1, n)
    values[rng.choice(n, 50, replace=False)] = 50.0
    values[rng.choice(n, 5000, replace=False)] = np.nan
    values[300_000:300_200] = np.nan  # whole blocks of NaN
    values[rng.choice(n, 20, replace=False)] = np.inf
    values[rng.choice(n, 20, replace=False)] = -np.inf
    values[500_032:500_160] = np.nan  # blocks whose only number is an infinity
    values[[500_040, 500_100]] = [-np.inf, np.inf]
    win = _window(sweep, x0, x1, columns)
    assert not win.exact
    if columns >= 1500:
        assert win.block is not None
    ymin, ymax = win.reduce(envelope.Trace(values))
    # The columns as the answer gives them: each from its x to the next one's.
    starts = np.searchsorted(sweep, win.x) - win.first
    part = values[win.first:win.stop]
    with np.errstate(invalid="ignore"):
        np.testing.assert_array_equal(ymin, np.fmin.reduceat(part, starts))
        np.testing.assert_array_equal(ymax, np.fmax.reduceat(part, starts))
    # Moving the edges to block boundaries keeps nearly every column.
    assert len(win.x) > 0.9 * min(columns, win.stop - win.first) or columns == 7


def test_a_trace_of_another_length_than_its_sweep_is_an_error_not_a_read_past_it():
    sweep = np.arange(100_000.0)
    # Columns of blocks, of points, and exact points.
    for x0, x1, columns in ((None, None, 10), (None, None, 3000), (70_000.0, 70_010.0, 3000)):
        win = _window(sweep, x0, x1, columns)
        for n in (50_000, 99_999, 100_001):
            with pytest.raises(ValueError, match=f"a trace of {n} points over a sweep of 100000"):
                win.reduce(envelope.Trace(np.zeros(n)))
            with pytest.raises(ValueError, match="points over a sweep"):
                win.answer([envelope.Trace(np.zeros(len(sweep))), envelope.Trace(np.zeros(n))])


def test_nested_members_and_a_sweep_without_points(served):
    folder, client = served
    path = str(folder / "nested.psf")
    got = client.json("/api/signals", {"analysis": "nested.psf"})
    cell = got["signals"][0]
    assert [m["name"] for m in cell["members"]] == ["w", "dev", "flag"]
    assert [m["name"] for m in cell["members"][1]["members"]] == ["q", "p"]
    traces = [("cell", ["dev", "p"], "phase"), ("cell", ["dev", "q"], None), ("cell", ["flag"], None)]
    headers, x, reduced = client.trace("nested.psf", [_spec(*t) for t in traces], columns=100)
    assert headers["X-Korvel-Mode"] == "exact" and len(x) == 5
    for t, (y, _) in zip(traces, reduced):
        assert y.tobytes() == expected_trace(path, *t).tobytes()
    headers, x, reduced = client.trace("empty_sweep.psf", [{"signal": "v"}], columns=100)
    assert headers["X-Korvel-Points"] == "0" and len(x) == 0 and len(reduced[0][0]) == 0


def nearest_by_search(sweep, x):
    """The nearest point as numpy's searchsorted finds it in a rising sweep:
    an x beyond an end is that end; of two as near, the first."""
    i = int(np.searchsorted(sweep, x))
    if i == 0:
        return 0
    if i == len(sweep):
        return len(sweep) - 1
    return i - 1 if x - sweep[i - 1] <= sweep[i] - x else i


# Far beyond the ends (where |sweep - x| is one number for every point),
# just beyond, on points, between them and half-way.
FAR_AND_NEAR = [-1e300, -1e10, -1.0, -1e-300, 0.0, 0.1, 0.25, 0.26, 100.3, 5000.75, 9999.4, 9999.5, 9999.6,
                2e4, 1e10, 1e300]


@pytest.mark.parametrize("x", FAR_AND_NEAR)
def test_values_at_any_x_are_those_of_the_nearest_point(served, x):
    folder, client = served
    sweep = np.arange(20000) * 0.5
    got = client.json("/api/values", {"analysis": "big.psf", "x": repr(x), "traces": json.dumps([{"signal": "v"}])})
    i = nearest_by_search(sweep, x)
    assert (got["index"], got["x"], got["values"], got["step"]) == (i, sweep[i], [1.5 * i - 3], 0.5)


@pytest.mark.parametrize("x", ["inf", "-inf", "nan"])
def test_values_at_an_x_that_is_no_finite_number_is_refused(served, x):
    folder, client = served
    got = client.json("/api/values", {"analysis": "big.psf", "x": x, "traces": json.dumps([{"signal": "v"}])},
                      status=400)
    assert "finite" in got["error"]


@pytest.mark.parametrize("x", FAR_AND_NEAR + [math.inf, -math.inf])
@pytest.mark.parametrize("shape", ["rising", "falling", "neither", "with nan"])
def test_the_nearest_point_of_any_sweep(shape, x):
    # The infinities are the ends; a sweep that is neither rising nor
    # falling is scanned over its numbers.
    rising = np.concatenate([[-3.0], np.arange(1000) * 2e-3, [9999.5]])
    sweep = {"rising": rising, "falling": rising[::-1].copy(), "neither": np.roll(rising, 7),
             "with nan": np.where(np.arange(rising.size) % 5 == 1, np.nan, rising)}[shape]
    direction = {"rising": 1, "falling": -1}.get(shape, 0)
    got = data.nearest_point(sweep, direction, x)
    finite = np.where(np.isfinite(sweep))[0]
    order = finite[np.argsort(sweep[finite], kind="stable")]
    k = nearest_by_search(sweep[order], x)
    assert sweep[got] == sweep[order][k]


def test_the_nearest_point_of_no_point_or_nan_is_refused():
    with pytest.raises(data.BadRequest):
        data.nearest_point(np.zeros(0), 1, 0.0)
    with pytest.raises(data.BadRequest):
        data.nearest_point(np.arange(3.0), 1, math.nan)


# -- a single file is read in part ----------------------------------------------------------------


@pytest.mark.parametrize("name, points, line", [
    ("cut_simple.psf", 13, "13 points are complete — the file is not finished"),
    ("cut_windowed.psf", 24, "24 points are complete — the file is not finished"),
    ("simple.psf", POINTS, f"{POINTS:,} points are complete — the file is finished"),
])
def test_a_single_file_cut_short_shows_its_complete_points(fixtures, name, points, line):
    srv = start(fixtures / name)
    try:
        client = Client(srv)
        got = client.json("/api/signals", {"analysis": name})
        assert got["sweep"]["points"] == points
        assert got["progress"] == {"complete": name == "simple.psf", "npoints": points, "line": line}
        headers, x, [(v, _)] = client.trace(name, [{"signal": "v"}], columns=4000)
        assert headers["X-Korvel-Mode"] == "exact"
        assert (int(headers["X-Korvel-First"]), int(headers["X-Korvel-Stop"])) == (0, points)
        with korvel.open(fixtures / name, partial=True) as f:
            assert x.tobytes() == f.sweep.astype("<f8").tobytes()
            assert v.tobytes() == f["v"].astype("<f8").tobytes()
        # Nothing incomplete is shown: the values are the whole file's first points.
        assert v.tobytes() == expected("v", points).astype("<f8").tobytes()
    finally:
        srv.shutdown()
        srv.server_close()


def test_refresh_reads_the_points_appended_since(fixtures, tmp_path):
    # The file grows through the pieces a writer leaves (each a prefix of
    # the next, the last the whole file): each refresh shows exactly the
    # points complete so far, and the traces asked for after it hold them.
    target = tmp_path / "growing.psf"
    target.write_bytes((fixtures / "growing.0.psf").read_bytes())
    srv = start(target)
    try:
        client = Client(srv)
        name = "growing.psf"
        assert client.json("/api/signals", {"analysis": name})["progress"]["npoints"] == 0
        assert client.json("/api/refresh", {"analysis": name})["new"] == 0
        seen = 0
        for k in range(1, 5):
            # In place, as a writer does: the bytes it has, then the new ones.
            with open(target, "r+b") as out:
                out.write((fixtures / f"growing.{k}.psf").read_bytes())
            got = client.json("/api/refresh", {"analysis": name})
            with korvel.open(fixtures / f"growing.{k}.psf", partial=True) as f:
                want = f.npoints
                complete = f.complete
                v = f["v"].astype("<f8").tobytes()
            assert got["new"] == want - seen and got["npoints"] == want and got["complete"] is complete
            seen = want
            assert client.json("/api/signals", {"analysis": name})["progress"] == {
                "complete": complete, "npoints": want, "line": got["line"]}
            if want:
                _, _, [(y, _)] = client.trace(name, [{"signal": "v"}], columns=4000)
                assert y.tobytes() == v
        assert got["line"].endswith("the file is finished") and seen == POINTS
    finally:
        srv.shutdown()
        srv.server_close()


def test_refresh_of_a_file_that_shrank_is_an_error_answer(fixtures, tmp_path):
    target = tmp_path / "growing.psf"
    target.write_bytes((fixtures / "growing.2.psf").read_bytes())
    srv = start(target)
    try:
        client = Client(srv)
        assert client.json("/api/signals", {"analysis": "growing.psf"})["progress"]["npoints"] == 16
        with open(target, "r+b") as out:
            out.truncate(os.path.getsize(fixtures / "growing.1.psf"))
        status, _, body = client.get("/api/refresh", {"analysis": "growing.psf"})
        assert status >= 400 and b"error" in body
        assert client.get("/api/analyses")[0] == 200  # the server goes on
    finally:
        srv.shutdown()
        srv.server_close()
