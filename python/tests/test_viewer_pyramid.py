"""korvel view on traces too large to hold: answers worked out from an
overview built once per trace and the points at a view's edges read from the
file. Every answer holds each point of its range in exactly one column,
with that column's exact extremes, in both layouts and for a falling sweep;
exact answers are the file's points; the preview while the overview is
built; values at any x; and what stays in memory."""

import json
import math
import os
import subprocess
import threading

import numpy as np
import pytest

import korvel
from korvel.viewer import data, envelope, pyramid
from viewer_support import Client, start

POINTS = 300_000
LAYOUTS = [("simple", "rising"), ("windowed", "rising"), ("windowed", "falling")]


def write_long(path, points, layout, direction):
    subprocess.run([os.environ["KORVEL_WRITE_FIXTURES"], "--long", str(path), str(points), layout, direction],
                   check=True)


@pytest.fixture(scope="module", params=LAYOUTS, ids=["-".join(p) for p in LAYOUTS])
def long_file(request, tmp_path_factory):
    layout, direction = request.param
    path = tmp_path_factory.mktemp("long") / f"{layout}-{direction}.psf"
    write_long(path, POINTS, layout, direction)
    with korvel.open(path) as f:
        truth = {"time": f.sweep, "v": f["v"], "n": f["n"].astype(np.float64)}
    return path, truth


def results(path, **kw):
    return data.Results(str(path), big_points=1000, **kw)


def built(res, names=("v", "n")):
    op = res.opened(os.path.basename(res.path))
    for name in names:
        assert op.big.pyramid(name).wait(120)
    return op


def check(answer, truth, names, x0, x1, columns):
    """The answer against the file: its range as a trace in memory finds it,
    its exact points, or columns that hold every point once with their
    exact extremes."""
    body, exact, points, total, first, stop = answer
    X = truth["time"]
    window = envelope.Window(envelope.Sweep(X), x0, x1, columns, False)
    assert (first, stop, total) == (window.first, window.stop, len(X))
    values = np.frombuffer(body, "<f8")
    per = 1 if exact else 2
    assert values.size == points * (1 + per * len(names))
    xs = values[:points]
    ys = [values[points + k * per * points:points + (k + 1) * per * points] for k in range(len(names))]
    if exact:
        assert exact == window.exact
        np.testing.assert_array_equal(xs, X[first:stop])
        for y, name in zip(ys, names):
            np.testing.assert_array_equal(y, truth[name][first:stop])
        return
    rising = X[-1] >= X[0]
    starts = np.searchsorted(X, xs) if rising else len(X) - 1 - np.searchsorted(X[::-1], xs)
    np.testing.assert_array_equal(X[starts], xs)
    assert starts[0] == first and np.all(np.diff(starts) > 0) and starts[-1] < stop
    assert points <= columns
    if stop - first >= 2 * pyramid.BLOCK * columns:
        assert points > columns // 2
    for y, name in zip(ys, names):
        part = truth[name][first:stop]
        with np.errstate(invalid="ignore"):
            np.testing.assert_array_equal(y[:points], np.fmin.reduceat(part, starts - first))
            np.testing.assert_array_equal(y[points:], np.fmax.reduceat(part, starts - first))


def views(truth):
    X = truth["time"]
    lo, hi = float(min(X[0], X[-1])), float(max(X[0], X[-1]))
    span = hi - lo
    return [(None, None, 3000), (None, None, 1), (None, None, 2), (None, None, 997),
            (lo + 0.1 * span, lo + 0.9 * span, 3000), (lo + 0.3 * span, lo + 0.30001 * span, 500),
            (lo + 0.5 * span, lo + 0.52 * span, 1200), (lo - span, lo + 0.001 * span, 100),
            (hi - 0.2 * span, hi + span, 64), (lo + 0.25 * span, lo + 0.25 * span, 10),
            (hi + 1, hi + 2, 10)]


@pytest.mark.parametrize("read_points", [pyramid.READ_POINTS, 1000])
def test_every_answer_holds_each_point_once_with_its_extremes(long_file, monkeypatch, read_points):
    # With fewer points read whole, the views go through the overview's levels.
    monkeypatch.setattr(pyramid, "READ_POINTS", read_points)
    path, truth = long_file
    res = results(path)
    built(res)
    name = os.path.basename(path)
    for x0, x1, columns in views(truth):
        for names in (["v"], ["v", "n"]):
            got = res.answer(name, [{"signal": s} for s in names], x0, x1, columns)
            check(got, truth, names, x0, x1, columns)


@pytest.mark.parametrize("read_points", [pyramid.READ_POINTS, 1000])
def test_an_answer_reads_a_few_blocks_and_nothing_is_held_but_the_overview(long_file, monkeypatch, read_points):
    monkeypatch.setattr(pyramid, "READ_POINTS", read_points)
    path, truth = long_file
    res = results(path)
    op = built(res)
    assert op.sweep is None and not res._traces
    assert op.big.nbytes <= (truth["v"].nbytes + truth["n"].nbytes) / 32 + truth["time"].nbytes / 64
    read = []
    original = op.big.read

    def counted(names, first, count, sweep=True):
        read.append(count)
        return original(names, first, count, sweep)

    monkeypatch.setattr(op.big, "read", counted)
    # Every view larger than what is read whole: the blocks at its ends only.
    for x0, x1, columns in views(truth):
        read.clear()
        got = res.answer(os.path.basename(path), [{"signal": "v"}, {"signal": "n"}], x0, x1, columns)
        if got[5] - got[4] > pyramid.READ_POINTS:
            assert sum(read) <= 8 * pyramid.BLOCK, (x0, x1, columns, read)


@pytest.mark.parametrize("x", [-1e300, -1.0, 0.0, 1e-9, 1.5e-9, 7.77e-5, 1.5e-4, 2.99999e-4, 3e-4, 1.0, 1e300,
                               math.inf, -math.inf])
def test_values_at_any_x_are_those_of_the_nearest_point(long_file, x):
    path, truth = long_file
    res = results(path)
    built(res)
    got = res.values_at(os.path.basename(path), [{"signal": "v"}, {"signal": "n"}], x)
    X = truth["time"]
    order = np.argsort(X, kind="stable")
    k = int(np.searchsorted(X[order], x))
    candidates = [order[j] for j in (k - 1, k) if 0 <= j < len(X)]
    best = min(candidates, key=lambda i: (abs(X[i] - x) if math.isfinite(x) else abs(i - (0 if (x < 0) == (X[-1] > X[0]) else len(X) - 1))))
    assert got["x"] == X[best]
    i = got["index"]
    assert X[i] == X[best]
    assert got["values"][1] == truth["n"][i]
    v = truth["v"][i]
    assert got["values"][0] == (None if math.isnan(v) else v)


def test_while_the_overview_is_built_the_page_gets_a_preview(long_file, monkeypatch):
    # The build waits until the test lets it go: what is answered meanwhile
    # does not depend on how fast it is.
    path, truth = long_file
    go = threading.Event()
    build = pyramid.Pyramid._build

    def held(self):
        go.wait(120)
        build(self)

    monkeypatch.setattr(pyramid.Pyramid, "_build", held)
    srv = start(path, big_points=1000)
    client = Client(srv)
    try:
        name = os.path.basename(path)
        params = {"analysis": name, "traces": json.dumps([{"signal": "v"}]), "columns": 800}
        status, headers, body = client.get("/api/trace", params)
        assert status == 200 and headers["X-Korvel-Mode"] == "preview"
        assert 0 <= float(headers["X-Korvel-Progress"]) < 1
        n = int(headers["X-Korvel-Points"])
        values = np.frombuffer(body, "<f8")
        index = np.unique(np.linspace(0, POINTS - 1, pyramid.PREVIEW).astype(np.int64))
        assert n == index.size
        np.testing.assert_array_equal(values[:n], truth["time"][index])
        np.testing.assert_array_equal(values[n:], truth["v"][index])
        got = client.json("/api/values", {"analysis": name, "traces": json.dumps([{"signal": "v"}]), "x": 0},
                          status=409)
        assert "being built" in got["error"]
        go.set()
        srv.results.opened(name).big.pyramid("v").wait(120)
        status, headers, body = client.get("/api/trace", params)
        assert status == 200 and headers["X-Korvel-Mode"] == "envelope"
    finally:
        go.set()
        srv.shutdown()
        srv.server_close()


def test_a_large_file_s_trace_must_be_plain_numbers(long_file):
    path, _ = long_file
    res = results(path)
    with pytest.raises(data.BadRequest, match="only of double or int32"):
        res.trace(os.path.basename(path), "v", part="db")
