"""Many runs at once: open_mfdataset on Dask and within one machine's limits
(open files, memory); readers evicted from xarray's file cache and opened
again; runs rewritten under an open Dataset; what a File holds."""

import gc
import json
import os
import pathlib
import pickle
import resource
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import xarray as xr

import korvel
from korvel.xarray_backend import FileChangedError

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "monte_carlo.py")


def run_paths(folder):
    return sorted(str(p) for p in folder.glob("*.psf"))


def plain_loop(paths, name):
    """The final value of `name` in every run, one File after the other."""
    out = []
    for p in paths:
        with korvel.open(p) as f:
            out.append(f[name][-1])
    return np.array(out)


def child(script, limit_files=None):
    """Runs `script` in a fresh interpreter (RLIMIT_NOFILE = limit_files) and
    returns what it printed last, as JSON."""
    prelude = ""
    if limit_files:
        prelude = f"import resource; resource.setrlimit(resource.RLIMIT_NOFILE, ({limit_files}, {limit_files}))\n"
    r = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(script)], capture_output=True, text=True,
                       timeout=600)
    assert r.returncode == 0, r.stderr[-3000:]
    return json.loads(r.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def dask_client():
    from dask.distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None)
    client = Client(cluster)
    yield client
    client.close()
    cluster.close()


def test_open_mfdataset_on_a_cluster_equals_a_serial_loop(make_runs, dask_client):
    paths = run_paths(make_runs(40, 30, 4))
    with xr.open_mfdataset(paths, engine="korvel", combine="nested", concat_dim="run", parallel=True) as ds:
        assert ds.sizes == {"run": 40, "time": 30}
        assert ds.attrs["analysis name"] == "tran"
        loaded = ds.compute()
    for r, p in enumerate(paths):
        with korvel.open(p) as f:
            for name in f.names:
                np.testing.assert_array_equal(loaded[name].values[r], f[name])
            np.testing.assert_array_equal(loaded["time"].values, f.sweep)
    assert loaded["out"].attrs["units"] == "V"


def test_2000_runs_with_256_open_files(make_runs):
    folder = make_runs(2000, 50, 4)
    paths = run_paths(folder)
    got = child(f"""
        import glob, json, xarray as xr
        paths = sorted(glob.glob({str(folder)!r} + "/*.psf"))
        assert len(paths) == 2000
        ds = xr.open_mfdataset(paths, engine="korvel", combine="nested", concat_dim="run")
        final = ds["out"].isel(time=-1).values
        print(json.dumps([float(v) for v in final]))
    """, limit_files=256)
    np.testing.assert_array_equal(np.array(got), plain_loop(paths, "out"))


# AddressSanitizer (make test's sanitizer stage preloads it) keeps freed
# memory in quarantine and maps shadow memory: peaks measure those instead.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(UNDER_ASAN, reason="peak memory under AddressSanitizer is its own")
def test_1000_runs_of_2_mb_hold_their_metadata_not_their_values(make_runs):
    folder = make_runs(1000, 25000, 10, "windowed")
    paths = run_paths(folder)
    data = sum(os.path.getsize(p) for p in paths)
    got = child(f"""
        import glob, json, xarray as xr, dask.array
        def status(key):
            return [int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith(key)][0]
        base = status("VmRSS:")
        ds = xr.open_mfdataset(sorted(glob.glob({str(folder)!r} + "/*.psf")), engine="korvel", combine="nested", concat_dim="run")
        opened = status("VmHWM:")
        final = ds["n3"].isel(time=-1).values
        print(json.dumps({{"base": base, "opened": opened, "loaded": status("VmHWM:"),
                          "final": [float(v) for v in final]}}))
    """)
    np.testing.assert_array_equal(np.array(got["final"]), plain_loop(paths, "n3"))
    # The runs' values are 2 GB: a Dataset that kept them (or a reader per
    # run holding its file) would need that much. Its metadata is the sweep
    # (25,000 points a run) and the names and types.
    grown = got["opened"] - got["base"]
    # A reader holds its file's metadata, not its bytes: the 128 readers of
    # xarray's file cache holding their whole files would add 280 MB to the
    # 300 MB that xarray's own Datasets take here.
    assert grown < data / 5, (grown, data)
    # One trace of every run (200 kB each) is decoded and released in turn.
    assert got["loaded"] - got["opened"] < 150 << 20, got


@pytest.fixture
def six_runs(make_runs, tmp_path):
    """Copies of six small runs, which a test may rewrite."""
    out = []
    for p in run_paths(make_runs(6, 20, 3)):
        shutil.copy(p, tmp_path)
        out.append(tmp_path / os.path.basename(p))
    return out


class OpenFiles:
    """The korvel.Files that korvel.open made (the backend opens through it)."""

    def __init__(self, monkeypatch):
        self.files = []
        real = korvel.open

        def counted(path):
            f = real(path)
            self.files.append(f)
            return f

        monkeypatch.setattr(korvel, "open", counted)

    def open_now(self):
        return sum(not f.closed for f in self.files)


def test_evicted_readers_reopen_with_the_same_values(six_runs, monkeypatch):
    opened = OpenFiles(monkeypatch)
    with xr.set_options(file_cache_maxsize=2):
        datasets = [xr.open_dataset(p, engine="korvel") for p in six_runs]
        assert opened.open_now() <= 2
        for name in ["out", "n1", "n2", "out"]:
            for p, ds in zip(six_runs, datasets):
                with korvel.File(p) as f:  # not through korvel.open: not counted
                    np.testing.assert_array_equal(ds[name].values, f[name])
                assert opened.open_now() <= 2
        for ds in datasets:
            ds.close()
    # Every load after the first two found its reader evicted.
    assert len(opened.files) > 6 * 3


@pytest.mark.parametrize("how", ["in place", "replaced"])
def test_a_run_rewritten_between_two_loads_is_reported(six_runs, how):
    target, other = six_runs[0], six_runs[1]
    ds = xr.open_dataset(target, engine="korvel")
    before = ds["out"].values
    stat = os.stat(target)
    if how == "in place":
        with open(target, "r+b") as fh:
            fh.write(other.read_bytes())
    else:
        tmp = target.with_suffix(".new")
        shutil.copy(other, tmp)
        os.replace(tmp, target)
    # Same size: the modification time must tell, even within one tick of
    # the file system's clock.
    os.utime(target, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000))
    with pytest.raises(FileChangedError, match=str(target)) as e:
        ds["n1"].values
    assert isinstance(e.value, korvel.Error) and e.value.filename == str(target)
    assert before.shape == (20,)
    ds.close()


def test_a_run_rewritten_while_evicted_is_reported(six_runs):
    with xr.set_options(file_cache_maxsize=1):
        first = xr.open_dataset(six_runs[0], engine="korvel")
        second = xr.open_dataset(six_runs[1], engine="korvel")  # evicts the first's reader
        second["out"].values
        shutil.copy(six_runs[2], six_runs[0])
        os.utime(six_runs[0], ns=(0, 1))
        with pytest.raises(FileChangedError):
            first["out"].values
        first.close()
        second.close()


def fds_on(path):
    """How many of this process's file descriptors are open on `path`."""
    target = os.path.realpath(path)
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(f"/proc/self/fd/{fd}") == target
        except OSError:
            pass
    return count


def test_a_file_holds_at_most_one_descriptor(fixtures):
    path = fixtures / "big.psf"
    f = korvel.open(path)
    assert fds_on(path) <= 1
    f["v"]
    f.read()
    assert fds_on(path) <= 1
    f.close()
    assert fds_on(path) == 0
    with korvel.open(path) as g:
        g.read()
        assert fds_on(path) <= 1
    assert fds_on(path) == 0
    h = korvel.open(path)
    h["s"]
    del h
    gc.collect()
    assert fds_on(path) == 0


def test_an_unpickled_file_holds_nothing_until_used(fixtures):
    path = fixtures / "simple.psf"
    f = korvel.open(path)
    data = pickle.dumps(f)
    f.close()
    copies = [pickle.loads(data) for _ in range(50)]
    assert fds_on(path) == 0
    assert all(not c.closed for c in copies)
    assert all(c._reader is None for c in copies)  # no memory held either
    assert copies[0].names == ["v", "n", "b", "z", "s", "g0", "g1"]
    np.testing.assert_array_equal(copies[1]["v"], 1.5 * np.arange(40) - 3)
    assert fds_on(path) <= 2
    # An unpickled File pickles again without being opened, and closes.
    again = pickle.loads(pickle.dumps(copies[2]))
    assert again._reader is None and copies[2]._reader is None
    copies[3].close()
    assert copies[3].closed
    with pytest.raises(ValueError, match="closed"):
        copies[3]["v"]


def test_an_unpickled_file_whose_path_is_gone_fails_when_used(fixtures, tmp_path):
    path = tmp_path / "gone.psf"
    shutil.copy(fixtures / "simple.psf", path)
    data = pickle.dumps(korvel.open(path))
    path.unlink()
    f = pickle.loads(data)
    with pytest.raises(korvel.FileOpenError):
        f["v"]


def limit_open_files():
    resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))


@pytest.fixture(scope="module")
def named_as_a_simulator_names_them(make_runs, tmp_path_factory):
    """2,000 runs under the names a simulator gives (".tran", ".ac", ...,
    not ".psf"), beside a file and a folder that are no PSF file, and the
    folder of the same runs as make_runs wrote them."""
    runs = make_runs(2000, 50, 4)
    folder = tmp_path_factory.mktemp("named")
    for k, path in enumerate(run_paths(runs)):
        name = pathlib.Path(path).stem + (".tran", ".ac", ".dc", "")[k % 4]
        try:
            os.link(path, folder / name)
        except OSError:
            shutil.copyfile(path, folder / name)
    (folder / "notes.txt").write_text("not a run\n")
    (folder / "sub.tran").mkdir()
    return folder, runs


# Over 2,000 runs, in one process and on a LocalCluster, with at most 256
# open files (the workers inherit the limit); the runs are found by their
# content, not their names.
@pytest.mark.parametrize("where", [["--serial"], ["--workers", "2"]])
def test_monte_carlo_example(named_as_a_simulator_names_them, tmp_path, where):
    folder, runs = named_as_a_simulator_names_them
    png = tmp_path / "hist.png"
    env = dict(os.environ, MPLBACKEND="Agg")
    r = subprocess.run([sys.executable, EXAMPLE, str(folder), "--png", str(png), *where], capture_output=True,
                       text=True, env=env, timeout=600, preexec_fn=limit_open_files)
    assert r.returncode == 0, r.stderr[-3000:]
    assert "over 2000 runs" in r.stdout
    lines = dict(line.split(None, 1) for line in r.stdout.splitlines()[1:] if line.startswith("  "))
    finals = plain_loop(run_paths(runs), "out")
    assert lines["runs"].strip() == "2000"
    assert float(lines["mean"].split()[0]) == pytest.approx(finals.mean(), rel=1e-5)
    assert float(lines["max"].split()[0]) == pytest.approx(finals.max(), rel=1e-5)
    assert png.stat().st_size > 1000


def test_many_runs_example(named_as_a_simulator_names_them):
    folder, runs = named_as_a_simulator_names_them
    script = os.path.join(os.path.dirname(EXAMPLE), "many_runs.py")
    r = subprocess.run([sys.executable, script, str(folder), "out"], capture_output=True, text=True, timeout=600,
                       preexec_fn=limit_open_files)
    assert r.returncode == 0, r.stderr[-3000:]
    rows = [line.split() for line in r.stdout.splitlines()[1:]]
    finals = plain_loop(run_paths(runs), "out")
    assert [row[0] for row in rows] == sorted(p.name for p in folder.iterdir() if p.name.startswith("run_"))
    by_run = {pathlib.Path(row[0]).stem: row for row in rows}
    for k, path in enumerate(run_paths(runs)):
        row = by_run[pathlib.Path(path).stem]
        assert row[2:] == ["50", f"{finals[k]:.6g}", "V"], row


def test_the_examples_say_when_a_folder_holds_no_psf_file(tmp_path):
    (tmp_path / "notes.txt").write_text("not a run\n")
    for script, args in (("many_runs.py", []), ("monte_carlo.py", ["--serial"])):
        r = subprocess.run([sys.executable, os.path.join(os.path.dirname(EXAMPLE), script), str(tmp_path), *args],
                           capture_output=True, text=True, timeout=600)
        assert (r.returncode, r.stdout) == (1, ""), script
        assert f"no PSF file in {tmp_path}" in r.stderr, script


def test_unpickled_arrays_share_one_reader_per_file(six_runs, monkeypatch):
    # Dask gives every task its own unpickled copy of an array: they must
    # not each open the file again.
    opened = OpenFiles(monkeypatch)
    with xr.open_dataset(six_runs[0], engine="korvel", chunks={}) as ds:
        blob = pickle.dumps(ds["n2"].data)
        with korvel.File(six_runs[0]) as f:
            want = f["n2"]
        for _ in range(10):
            np.testing.assert_array_equal(pickle.loads(blob).compute(scheduler="sync"), want)
    assert len(opened.files) == 2  # the Dataset's own, and the one all copies share
