"""korvel.open_runs: many runs as one Dataset along "run" (values, alignment,
coordinates, failures, the Dask graph, a cluster, ten thousand runs), and
run_values, the one value per run that `korvel runs` summarises."""

import json
import os
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import xarray as xr

import korvel
from korvel import runs as korvel_runs


@pytest.fixture(scope="module")
def runs_dir(fixtures):
    return fixtures / "runs"


def files(folder, *names):
    return [str(folder / n) for n in names]


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def leaf_values(f, var):
    """The values korvel.open gives for a variable ("s.x": member x of s)."""
    signal, _, member = var.partition(".")
    values = f[signal]
    return values[member] if member else values


def reference_rows(path, var, align, grid, width):
    """What row `path` of `var` must hold under `align`."""
    with korvel.open(path) as f:
        if align == "exact" or not f.swept:
            # The single file's Dataset: its values, in the dtype of each kind.
            return f.to_xarray()[var].values
        v = np.asarray(leaf_values(f, var))
        sweep = np.asarray(f.sweep)
    if align == "pad":
        dtype = np.complex128 if v.dtype.kind == "c" else np.float64
        out = np.full(width, np.nan, dtype)
        out[:len(v)] = v
        return out
    if v.dtype.kind == "c":
        return (np.interp(grid, sweep, v.real, left=np.nan, right=np.nan)
                + 1j * np.interp(grid, sweep, v.imag, left=np.nan, right=np.nan))
    return np.interp(grid, sweep, v.astype(np.float64), left=np.nan, right=np.nan)


GRID = np.arange(-1.0, 21.0, 0.375)

# (id, source relative to runs/ or a list of files, open_runs arguments)
VALUE_CASES = [
    ("family, mixed forms and layouts", "mc", {"analysis": "mc1"}),
    ("glob over binary and text", "same/r*", {}),
    ("list, eager", ["same/r0.psf", "same/r3.txt", "same/r1.psf"], {"chunks": None}),
    ("one run a batch", "same/r*", {"chunks": 1}),
    ("other grids padded", "grid/*.psf", {"align": "pad"}),
    ("other grids padded, eager", "grid/*.psf", {"align": "pad", "chunks": None}),
    ("other grids interpolated", "grid/*.psf", {"align": "interp", "grid": GRID}),
    ("chosen signals", "same/r*", {"signals": ["z", "s", "n"], "chunks": {"run": 2}}),
    ("not swept", "op/*.psf", {}),
    ("a trace named as the sweep", ["../sweep_named.psf", "../sweep_named.txt", "../sweep_named.psf"], {}),
    ("the sweep listed as a trace", ["../sweep_as_trace.psf", "../sweep_as_trace.psf"], {"chunks": None}),
]


def source_of(runs_dir, source):
    if isinstance(source, list):
        return [str(runs_dir / s) for s in source]
    return str(runs_dir / source)


@pytest.mark.parametrize("source,kwargs", [c[1:] for c in VALUE_CASES], ids=[c[0] for c in VALUE_CASES])
def test_values_are_each_runs_own(runs_dir, source, kwargs):
    ds = korvel.open_runs(source_of(runs_dir, source), **kwargs)
    assert isinstance(ds, korvel.KorvelDataset)
    lazy = kwargs.get("chunks", "auto") is not None
    for var in ds.data_vars:
        import dask.array

        assert isinstance(ds[var].data, dask.array.Array) == lazy, var
    loaded = ds.load()
    align = kwargs.get("align", "exact")
    paths = list(loaded["path"].values)
    assert len(paths) == loaded.sizes["run"] > 1
    width = loaded.sizes.get("point")
    for r, path in enumerate(paths):
        with korvel.open(path) as f:
            expected_vars = [v for v in korvel.open(paths[0]).to_xarray().data_vars]
        for var in loaded.data_vars:
            assert var in expected_vars
            want = reference_rows(path, var, align, kwargs.get("grid"), width)
            got = loaded[var].values[r]
            if align == "exact":
                assert same_bits(got, want), (path, var)
            else:
                np.testing.assert_array_equal(got, want.astype(got.dtype), err_msg=f"{path} {var}")
    if align == "pad":
        with korvel.open(paths[0]) as f:
            sweep_name = f.sweep_name
        assert loaded[sweep_name].dims == ("run", "point")
        for r, path in enumerate(paths):
            with korvel.open(path) as f:
                n = len(f.sweep)
                assert loaded["npoints"].values[r] == n
                np.testing.assert_array_equal(loaded[sweep_name].values[r, :n], f.sweep)
                assert np.isnan(loaded[sweep_name].values[r, n:]).all()
        assert loaded["n"].dtype == np.float64  # int32 padded with NaN
    if align == "interp":
        np.testing.assert_array_equal(loaded["time"].values, GRID)


def test_selected_signals_and_patterns(runs_dir):
    ds = korvel.open_runs(str(runs_dir / "same/r*"), signals=["z", "s*"])
    assert list(ds.data_vars) == ["z", "s.x", "s.k", "s.c"]
    ds = korvel.open_runs(str(runs_dir / "same/r*"), signals="v")
    assert list(ds.data_vars) == ["v"]
    with pytest.raises(KeyError):
        korvel.open_runs(str(runs_dir / "same/r*"), signals=["nothing*"])


def test_family_of_a_results_directory(runs_dir):
    ds = korvel.open_runs(str(runs_dir / "mc"), analysis="mc1")
    results = korvel.open_results(runs_dir / "mc")
    family = [a.file for a in results.values() if a.parent == "mc1"]
    assert list(ds["path"].values) == family and len(family) == 4
    # What differs between the runs is a coordinate along "run"; what they
    # share the Dataset's attrs.
    assert list(ds["mciteration"].values) == [1, 2, 3, 4]
    assert list(ds["corner"].values) == ["c1", "c2", "c3", "c4"]
    assert ds.attrs["temp"] == 27.0 and ds.attrs["analysis name"] == "tran"
    assert "mciteration" not in ds.attrs and "skipped" not in ds.attrs
    assert ds["v"].attrs["units"] == "V" and ds["time"].attrs["units"] == "s"
    # An analysis that has no family is one run per directory.
    one = korvel.open_runs([str(runs_dir / "mc"), str(runs_dir / "mc")], analysis="dcOp-dc")
    assert one.sizes["run"] == 2 and one["vdd"].values.tolist() == [1.8, 1.8]
    # Without analysis=, a directory's only family; a folder without an
    # index, every PSF file in it; an index without one family asks.
    assert list(korvel.open_runs(str(runs_dir / "mc"))["path"].values) == family
    ops = korvel.open_runs(str(runs_dir / "op"))
    assert [os.path.basename(p) for p in ops["path"].values] == ["op0.psf", "op1.psf", "op2.psf"]
    with pytest.raises(ValueError, match="analysis=NAME"):
        korvel.open_runs(str(runs_dir.parent / "reordered"))


# (id, files under runs/, expected exception, text of the message, reason when skipped)
FAILURE_CASES = [
    ("lacks a signal", ["same/r0.psf", "bad/lacking.psf"], korvel.MismatchError, 'no signal "z"',
     'no signal "z"'),
    ("another type", ["same/r0.psf", "bad/othertype.psf"], korvel.MismatchError,
     'the signal "n" is double, where the first run\'s is int32', "is double"),
    ("no PSF file", ["same/r0.psf", "bad/nopsf.psf"], korvel.InvalidFileError, "nopsf.psf", "not a binary PSF file"),
    ("missing", ["same/r0.psf", "bad/gone.psf"], FileNotFoundError, "gone.psf", "No such file"),
    ("not swept", ["same/r0.psf", "op/op0.psf"], korvel.MismatchError, "not swept", "not swept"),
    ("first run fails", ["bad/nopsf.psf", "same/r0.psf"], korvel.InvalidFileError, "nopsf.psf", "not a binary PSF file"),
]


# Read later (checked when opened) and read at once (checked as read).
@pytest.mark.parametrize("chunks", ["auto", None])
@pytest.mark.parametrize("names,exc,text,reason", [c[1:] for c in FAILURE_CASES],
                         ids=[c[0] for c in FAILURE_CASES])
def test_a_failing_run_raises_or_is_skipped(runs_dir, names, exc, text, reason, chunks):
    paths = files(runs_dir, *names)
    bad = next(p for p in paths if "bad/" in p or "op/" in p)
    with pytest.raises(exc, match=text.replace("(", r"\(")) as info:
        korvel.open_runs(paths, chunks=chunks)
    assert isinstance(info.value, korvel.Error)
    if exc is korvel.MismatchError:
        assert bad in str(info.value) and info.value.filename == bad
    ds = korvel.open_runs(paths + files(runs_dir, "same/r1.psf"), on_error="skip", chunks=chunks)
    good = [p for p in paths + files(runs_dir, "same/r1.psf") if p != bad]
    assert list(ds["path"].values) == good
    [skipped] = ds.attrs["skipped"]
    assert skipped.startswith(bad + ": ") and reason in skipped
    loaded = ds.load()
    for r, p in enumerate(good):
        assert same_bits(loaded["v"].values[r], korvel.open(p)["v"])


@pytest.mark.parametrize("other,how", [("short.psf", "30 points, where the first run has 40"),
                                       ("fine.psf", '"time" is 0.25 at point 1, where the first run\'s is 0.5')])
def test_exact_alignment_names_the_run_that_differs(runs_dir, other, how):
    paths = files(runs_dir, "grid/a.psf", "same/r0.psf", "grid/" + other, "grid/short.psf")
    for on_error, chunks in [("raise", "auto"), ("skip", "auto"), ("raise", None), ("skip", None)]:
        with pytest.raises(ValueError) as info:
            korvel.open_runs(paths, on_error=on_error, chunks=chunks)
        err = info.value
        assert isinstance(err, korvel.Error) and isinstance(err, korvel.MismatchError)
        message = str(err)
        assert message.startswith(paths[2] + ": ") and how in message
        assert 'align="pad"' in message and 'align="interp"' in message


@pytest.mark.parametrize("kwargs,text", [
    ({"align": "nearest"}, "align"),
    ({"align": "interp"}, "grid="),
    ({"grid": [0, 1]}, "grid="),
    ({"on_error": "ignore"}, "on_error"),
    ({"chunks": "big"}, "chunks"),
    ({"chunks": 0}, "chunks"),
])
def test_bad_arguments(runs_dir, kwargs, text):
    with pytest.raises(ValueError, match=text):
        korvel.open_runs(str(runs_dir / "same/r*"), **kwargs)


def test_a_glob_without_matches(runs_dir):
    with pytest.raises(FileNotFoundError):
        korvel.open_runs(str(runs_dir / "none*.psf"))


# -- the graph ------------------------------------------------------------------------------


def graph_of(array):
    import dask

    # Culled as dask culls before computing; not fused, so that the tasks
    # can be told apart.
    with dask.config.set({"optimization.fuse.active": False}):
        (opt,) = dask.optimize(array)
    return dict(opt.__dask_graph__())


def read_tasks(graph):
    return [t for t in graph.values() if isinstance(t, tuple) and t and t[0] in (korvel_runs._read,
                                                                                 korvel_runs._read_one)]


def test_a_reduction_is_a_task_per_batch_reading_only_its_variable(make_runs):
    folder = make_runs(600, 20, 6)
    ds = korvel.open_runs(str(folder / "*.psf"), chunks=50)
    assert ds["out"].data.numblocks == (12, 1)
    graph = graph_of(ds["out"].max().data)
    reads = read_tasks(graph)
    # One read per batch, and only "out" read: not a task per run nor per
    # variable, and no other trace decoded.
    assert len(reads) == 12
    assert all(t[0] is korvel_runs._read_one and t[2] == "out" for t in reads)
    assert len(graph) < 40, len(graph)
    # Two variables: each batch reads both in one task.
    graph = graph_of((ds["out"] - ds["n3"]).max().data)
    reads = read_tasks(graph)
    assert len(reads) == 12 and all(t[0] is korvel_runs._read and sorted(t[2]) == ["n3", "out"] for t in reads)
    # The default batch: at most 256 runs.
    assert korvel.open_runs(str(folder / "*.psf"))["out"].data.numblocks == (3, 1)


def test_loading_reads_each_file_once(make_runs, monkeypatch):
    folder = make_runs(60, 20, 6)
    calls = []
    real = korvel._korvel.read_runs

    def counting(paths, names, *args):
        calls.append((tuple(paths), tuple(names)))
        return real(paths, names, *args)

    monkeypatch.setattr(korvel._korvel, "read_runs", counting)
    import dask

    # KorvelDataset.load (straight into the final arrays), and Dask
    # computing the variables together (batch by batch).
    for load in (lambda ds: ds.load(), lambda ds: dict(zip(ds.data_vars, dask.compute(*ds.data_vars.values())))):
        ds = korvel.open_runs(str(folder / "*.psf"), chunks=16)
        calls.clear()
        loaded = load(ds)
        read = [p for paths, _ in calls for p in paths]
        assert sorted(read) == sorted(ds["path"].values)  # every file once
        assert all(len(names) == 6 for _, names in calls)
        for r, p in enumerate(ds["path"].values[:5]):
            assert same_bits(np.asarray(loaded["n5"])[r], korvel.open(p)["n5"])


def test_a_dataset_pickles_as_paths(runs_dir):
    ds = korvel.open_runs(str(runs_dir / "same/r*"), chunks=2)
    data = pickle.dumps(ds)
    assert len(data) < 20000
    again = pickle.loads(data)
    assert same_bits(again["z"].values, ds["z"].values)
    assert list(again["path"].values) == list(ds["path"].values)


def test_at_most_the_open_file_bound(make_runs):
    # A bound of 2 files open in the whole process still reads every run,
    # on every thread that asks.
    folder = make_runs(60, 20, 6)
    korvel_runs.set_max_open(2)
    try:
        ds = korvel.open_runs(str(folder / "*.psf"), chunks=7)
        final = korvel.run_values(ds, "out").compute()
    finally:
        korvel_runs.set_max_open(64)
    want = [korvel.open(p)["out"][-1] for p in ds["path"].values]
    assert same_bits(final.values, np.array(want))


# -- one value per run ----------------------------------------------------------------------


def expected_value(path, var, how, at):
    with korvel.open(path) as f:
        v = np.asarray(leaf_values(f, var))
        x = np.asarray(f.sweep, dtype=np.float64)
    if how == "final":
        return v[-1]
    if how == "min":
        return (np.abs(v) if v.dtype.kind == "c" else v).min()
    if how == "max":
        return (np.abs(v) if v.dtype.kind == "c" else v).max()
    if v.dtype.kind == "c":
        return (np.interp(at, x, v.real, left=np.nan, right=np.nan)
                + 1j * np.interp(at, x, v.imag, left=np.nan, right=np.nan))
    return np.interp(at, x, v.astype(np.float64), left=np.nan, right=np.nan)


@pytest.mark.parametrize("align", ["exact", "pad"])
@pytest.mark.parametrize("how,at", [("final", None), ("min", None), ("max", None), ("at", 3.25), ("at", 0.0),
                                    ("at", 16.0), ("at", 50.0)])
@pytest.mark.parametrize("chunks", ["auto", None])
def test_run_values(runs_dir, align, how, at, chunks):
    source = str(runs_dir / ("same/r*" if align == "exact" else "grid/*.psf"))
    ds = korvel.open_runs(source, align=align, chunks=chunks)
    for var in ("v", "n", "z"):
        got = korvel.run_values(ds, var, how, at=at)
        assert got.dims == ("run",)
        assert list(got["path"].values) == list(ds["path"].values)
        got = got.values
        for r, p in enumerate(ds["path"].values):
            want = expected_value(p, var, how, at)
            np.testing.assert_array_equal(got[r], want, err_msg=f"{p} {var} {how} {at}")


def test_run_values_of_runs_not_swept(runs_dir):
    ds = korvel.open_runs(str(runs_dir / "op/*.psf"))
    assert korvel.run_values(ds, "vdd", "max").values.tolist() == [1.8, 1.925, 2.05]
    with pytest.raises(ValueError):
        korvel.run_values(ds, "vdd", "median")


# -- a cluster and many runs -------------------------------------------------------------------


@pytest.mark.parametrize("processes", [True, False])
def test_on_a_local_cluster_of_2_workers(make_runs, runs_dir, processes):
    from dask.distributed import Client, LocalCluster

    folder = make_runs(120, 30, 4, "windowed")
    # Over TCP on the loopback, threads in this process too: dask's
    # in-process transport has no host, and the HTTP servers of its
    # scheduler and workers would then listen on every interface.
    cluster = LocalCluster(n_workers=2, threads_per_worker=2, processes=processes, host="127.0.0.1",
                           protocol="tcp://", dashboard_address="127.0.0.1:0")
    try:
        with Client(cluster):
            ds = korvel.open_runs(str(folder / "*.psf"), chunks=25)
            final = korvel.run_values(ds, "out").compute().values
            loaded = ds.load()
            mc = korvel.open_runs(str(runs_dir / "mc"), analysis="mc1").load()
    finally:
        cluster.close()
    paths = list(ds["path"].values)
    assert same_bits(final, np.array([korvel.open(p)["out"][-1] for p in paths]))
    for r in (0, 77, 119):
        with korvel.open(paths[r]) as f:
            for name in f.names:
                assert same_bits(loaded[name].values[r], f[name])
    for r, p in enumerate(mc["path"].values):
        assert same_bits(mc["s.k"].values[r], korvel.open(p)["s"]["k"])


# AddressSanitizer keeps freed memory in quarantine: peaks measure that.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(UNDER_ASAN, reason="peak memory under AddressSanitizer is its own")
def test_10000_tiny_runs_with_256_open_files(make_runs):
    folder = make_runs(10000, 10, 3)
    script = textwrap.dedent(f"""
        import json, os, resource
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))
        import numpy, xarray, dask.array, korvel
        def status(key):
            return [int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith(key)][0]
        def peak():
            return status("VmHWM:")
        # The peak from here on: the imports of xarray and Dask leave one
        # above what stays in use, which would hide the growth.
        try:
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")  # resets VmHWM to the memory in use now
        except OSError:
            pass
        before = status("VmRSS:")
        ds = korvel.open_runs({str(folder)!r} + "/*.psf")
        opened = peak()
        final = korvel.run_values(ds, "out").compute()
        done = peak()
        print(json.dumps({{"before": before, "opened": opened, "done": done, "runs": ds.sizes["run"],
                           "fds": len(os.listdir("/proc/self/fd")), "final": final.values.tolist(),
                           "paths": ds["path"].values.tolist()}}))
    """)
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=900)
    assert r.returncode == 0, r.stderr[-3000:]
    got = json.loads(r.stdout.strip().splitlines()[-1])
    print({k: got[k] for k in ("before", "opened", "done", "fds")})
    assert got["runs"] == 10000
    # The open Dataset holds its schema once and a few dozen bytes per run
    # (a path, the header properties that differ); holding a reader, a
    # File or an array per run would take far more than this.
    assert got["opened"] - got["before"] < 50 * 2**20, got
    assert got["done"] - got["before"] < 80 * 2**20, got
    assert got["fds"] < 64
    paths = got["paths"]
    for r in range(0, 10000, 997):
        assert got["final"][r] == korvel.open(paths[r])["out"][-1]


# -- korvel runs ----------------------------------------------------------------------------


def korvel_runs_command(*args):
    return subprocess.run([sys.executable, "-m", "korvel", "runs", *map(str, args)], capture_output=True,
                          text=True, timeout=300)


def parse_csv(text):
    lines = text.strip().splitlines()
    assert lines[0] == "signal,count,mean,std,min,p1,p5,median,p95,p99,max"
    return {cells[0]: [float(c) for c in cells[1:]] for cells in (line.split(",") for line in lines[1:])}


def numpy_summary(values):
    v = np.abs(values) if np.iscomplexobj(values) else np.asarray(values, dtype=np.float64)
    v = v[np.isfinite(v)]
    q = np.percentile(v, [1, 5, 50, 95, 99])
    return [len(v), v.mean(), v.std(ddof=1), v.min(), *q, v.max()]


@pytest.mark.parametrize("option,how,at", [([], "final", None), (["--final"], "final", None),
                                           (["--at", "1.75e-8"], "at", 1.75e-8), (["--min"], "min", None),
                                           (["--max"], "max", None)])
def test_cli_csv_against_numpy(make_runs, option, how, at):
    folder = make_runs(50, 30, 3)
    r = korvel_runs_command(folder / "*.psf", "--csv", *option)
    assert r.returncode == 0, r.stderr
    got = parse_csv(r.stdout)
    paths = sorted(str(p) for p in folder.glob("*.psf"))
    assert list(got) == ["out", "n1", "n2"]
    for name, row in got.items():
        per_run = []
        for p in paths:
            with korvel.open(p) as f:
                v, x = f[name], f.sweep
            per_run.append({"final": v[-1], "min": v.min(), "max": v.max(),
                            "at": np.interp(at or 0.0, x, v)}[how])
        np.testing.assert_allclose(row, numpy_summary(np.array(per_run)), rtol=1e-12, err_msg=name)


def test_cli_table_skipped_runs_and_complex(runs_dir, tmp_path):
    hist = tmp_path / "hist.png"
    r = korvel_runs_command(runs_dir / "same/r0.psf", runs_dir / "bad/nopsf.psf", runs_dir / "same/r1.psf",
                            runs_dir / "grid/short.psf", "-s", "z", "-s", "v", "--max", "--hist", hist)
    assert r.returncode == 0, r.stderr
    assert "1 of 4 runs skipped" in r.stderr and "nopsf.psf" in r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == "maximum over 3 runs:"
    assert lines[1].split() == ["signal", "count", "mean", "std", "min", "p1", "p5", "median", "p95", "p99",
                                "max", "units"]
    rows = {line.split()[0]: line.split() for line in lines[2:4]}
    assert rows["v"][1] == "3" and rows["v"][-1] == "V"
    maxima = [np.abs(korvel.open(runs_dir / p)["z"]).max() for p in ("same/r0.psf", "same/r1.psf",
                                                                      "grid/short.psf")]
    assert float(rows["z"][10]) == pytest.approx(max(maxima), rel=1e-5)
    assert any("complex" in line and "magnitude" in line and "z" in line for line in lines)
    assert hist.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # A results directory: its only family.
    r = korvel_runs_command(runs_dir / "mc", "--csv", "-s", "n")
    assert r.returncode == 0, r.stderr
    assert parse_csv(r.stdout)["n"][0] == 4


@pytest.mark.parametrize("args,status,text", [
    (["--min", "--max"], 2, "not allowed"),
    (["--at", "nan"], 2, "finite"),
    (["--at"], 2, "expected one argument"),
    (["--workers", "0"], 2, "positive"),
    (["--bogus"], 2, "unrecognized"),
    (["-s", "nothing*"], 1, "no signal matches"),
])
def test_cli_usage_and_errors(runs_dir, args, status, text):
    r = korvel_runs_command(runs_dir / "same/r0.psf", *args)
    assert r.returncode == status, r.stderr
    assert text in r.stderr and "Traceback" not in r.stderr


def test_cli_missing_source(tmp_path):
    r = korvel_runs_command(tmp_path / "gone.psf")
    assert r.returncode == 1 and "gone.psf" in r.stderr and "Traceback" not in r.stderr
    r = korvel_runs_command()
    assert r.returncode == 2


def test_cli_on_a_local_cluster_equals_threads(make_runs):
    folder = make_runs(50, 30, 3)
    here = korvel_runs_command(folder / "*.psf", "--csv", "--max")
    cluster = korvel_runs_command(folder / "*.psf", "--csv", "--max", "--workers", "2")
    assert here.returncode == 0 and cluster.returncode == 0, cluster.stderr
    assert cluster.stdout == here.stdout


def test_make_runs_writes_a_family(tmp_path):
    subprocess.run([os.environ["KORVEL_MAKE_RUNS"], str(tmp_path), "12", "20", "2", "3", "windowed", "family"],
                   check=True, stdout=subprocess.DEVNULL)
    results = korvel.open_results(tmp_path)
    assert results["mc1"].type == "montecarlo" and results["mc1"].open()["iterations"] == 12
    ds = korvel.open_runs(str(tmp_path), analysis="mc1")
    assert [os.path.basename(p) for p in ds["path"].values] == [f"run_{k:05d}.psf" for k in range(12)]
    assert list(ds["run"].values) == list(range(12)) and ds.attrs["seed"] == 3
    assert same_bits(ds["n1"].values[7], korvel.open(tmp_path / "run_00007.psf")["n1"])


# Each run on its own points (damage may change a sweep value, which is no
# failure to read), checked when opened and read later, or read at once.
@pytest.mark.parametrize("align,chunks", [("pad", "auto"), ("pad", None), ("interp", None), ("interp", 3)])
def test_damaged_runs_are_skipped_never_crash(fixtures, runs_dir, tmp_path, align, chunks):
    good = runs_dir / "same/r0.psf"
    data = good.read_bytes()
    damaged = [fixtures / f"{name}.psf" for name in ("bad_chunk", "long_string", "bad_type", "missing_type",
                                                     "missing_key")]
    for n in (0, 10, 100, len(data) // 2, len(data) - 13, len(data) - 1):
        path = tmp_path / f"cut{n}.psf"
        path.write_bytes(data[:n])
        damaged.append(path)
    rng = np.random.default_rng(7)
    for k in range(6):
        flipped = bytearray(data)
        for at in rng.integers(0, len(data), 8):
            flipped[at] ^= 0xFF
        path = tmp_path / f"flipped{k}.psf"
        path.write_bytes(bytes(flipped))
        damaged.append(path)
    paths = [str(good)] + [str(p) for p in damaged] + [str(runs_dir / "same/r2.psf")]
    grid = np.arange(0, 20, 0.5) if align == "interp" else None
    ds = korvel.open_runs(paths, on_error="skip", chunks=chunks, align=align, grid=grid)
    kept = list(ds["path"].values)
    skipped = [s.split(": ", 1)[0] for s in ds.attrs["skipped"]]
    assert sorted(kept + skipped) == sorted(paths)
    assert kept[0] == str(good) and kept[-1] == str(runs_dir / "same/r2.psf")
    loaded = ds.load()
    for r, p in enumerate(kept):
        with korvel.open(p) as f:
            want = reference_rows(p, "v", align, grid, loaded.sizes.get("point"))
            np.testing.assert_array_equal(loaded["v"].values[r], want, err_msg=p)


# -- a run its writer has not finished ----------------------------------------------------------


def test_a_run_cut_short_is_read_for_its_complete_points_with_partial(runs_dir, tmp_path):
    whole = runs_dir / "same/r0.psf"
    data = whole.read_bytes()
    cut = tmp_path / "cut.psf"
    cut.write_bytes(data[:len(data) // 2])  # the bytes a run has written so far
    with korvel.open(cut, partial=True) as f:
        assert f.complete is False
        npoints = f.npoints
        expected_v = np.asarray(f["v"])
    with korvel.open(whole) as g:
        total = len(g.sweep)
        np.testing.assert_array_equal(expected_v, np.asarray(g["v"])[:npoints])
    assert 0 < npoints < total
    paths = [str(whole), str(cut), str(runs_dir / "same/r1.psf")]
    for chunks in ("auto", None):
        ds = korvel.open_runs(paths, align="pad", partial=True, chunks=chunks).load()
        assert ds["npoints"].values.tolist() == [total, npoints, total]
        row = ds["v"].values[1]
        np.testing.assert_array_equal(row[:npoints], expected_v)
        assert np.isnan(row[npoints:]).all()
        np.testing.assert_array_equal(ds["time"].values[0], np.asarray(korvel.open(whole).sweep))
        # Runs of different complete point counts do not align exactly.
        with pytest.raises(korvel.MismatchError, match=f"{npoints} points, where the first run has {total}"):
            korvel.open_runs(paths, partial=True, chunks=chunks)
        # Without partial the unfinished run is refused, or skipped.
        with pytest.raises(korvel.Error):
            korvel.open_runs(paths, align="pad", chunks=chunks).load()
        ds = korvel.open_runs(paths, align="pad", on_error="skip", chunks=chunks)
        assert list(ds["path"].values) == [paths[0], paths[2]]
    # A complete run reads as always with partial.
    full = korvel.open_runs(paths[::2], partial=True, chunks=None)
    same = korvel.open_runs(paths[::2], chunks=None)
    assert same_bits(full["v"].values, same["v"].values)
