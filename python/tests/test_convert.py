"""korvel convert: every format read back bit for bit, selection, and failures
that leave an existing output as it was."""

import os
import subprocess
import sys

import h5py
import numpy as np
import pytest
import scipy.io
import xarray as xr

import korvel
from korvel import convert as convert_module
from test_xarray import leaf_values

SOURCES = ["simple.psf", "windowed.psf", "nested.psf", "dcop.psf", "empty_sweep.psf"]


def same_bits(got, want):
    got, want = np.asarray(got), np.asarray(want)
    assert got.dtype == want.dtype, (got.dtype, want.dtype)
    assert got.shape == want.shape, (got.shape, want.shape)
    assert got.tobytes() == want.tobytes()


def expected(f):
    """{original variable name: numpy value}, the sweep included."""
    dtypes = {"double": np.float64, "int32": np.int32, "int8": np.int8, "complex": np.complex128}
    out = {var: np.asarray(v, dtypes[kind]) for var, (v, _, kind) in leaf_values(f).items()}
    if f.swept:
        out[f.sweep_name] = np.asarray(f.sweep)
    return out


def read_mat(path):
    """{original name: value as MATLAB holds it (2-D)}, and the simplified file."""
    simple = scipy.io.loadmat(path, simplify_cells=True)
    raw = scipy.io.loadmat(path)
    return {simple["names"][k]: raw[k] for k in simple["names"]}, simple


def read_nc(path):
    with xr.open_dataset(path, engine="netcdf4") as ds:
        out = {}
        for var in list(ds.variables):
            v = ds[var]
            name = v.attrs["name"]
            if "complex" in v.attrs:
                part = v.attrs["complex"]
                out.setdefault(name, {})[part] = v.values
            else:
                out[name] = v.values
        attrs = dict(ds.attrs)
    for name, value in out.items():
        if isinstance(value, dict):
            z = np.empty(value["real"].shape, np.complex128)
            z.real, z.imag = value["real"], value["imag"]
            out[name] = z
    return out, attrs


def read_h5(path):
    with h5py.File(path, "r") as h5:
        return {d.attrs["name"]: d[()] for d in h5.values()}, dict(h5.attrs)


def run(*args):
    return subprocess.run([sys.executable, "-m", "korvel", "convert", *map(str, args)],
                          capture_output=True, text=True)


@pytest.mark.parametrize("source", SOURCES)
def test_every_format_reads_back_bit_for_bit(fixtures, tmp_path, source):
    f = korvel.open(fixtures / source)
    want = expected(f)
    for ext in ["mat", "nc", "h5"]:
        out = tmp_path / f"out.{ext}"
        assert convert_module.main([str(fixtures / source), str(out)]) == 0
        got = {"mat": read_mat, "nc": read_nc, "h5": read_h5}[ext](out)[0]
        assert sorted(got) == sorted(want), ext
        for name, value in want.items():
            g = got[name]
            if ext == "mat":
                # MATLAB has no 1-D or 0-D arrays: a column, or 1 x 1.
                # An empty one is 0 x 0.
                shapes = [(value.size, 1) if value.ndim else (1, 1)] + ([(0, 0)] if value.size == 0 else [])
                assert g.shape in shapes, (name, g.shape)
                g = g.reshape(value.shape)
            same_bits(g, value)
        if ext == "nc":
            assert read_nc(out)[1] == f.header
        if ext == "h5":
            assert read_h5(out)[1] == {k: v for k, v in f.header.items()}


def test_matlab_names_map_and_units(fixtures, tmp_path):
    out = tmp_path / "x.mat"
    assert convert_module.main([str(fixtures / "simple.psf"), str(out)]) == 0
    _, m = read_mat(out)
    assert m["names"]["s_x"] == "s.x" and m["names"]["time"] == "time"
    assert m["units"]["s_x"] == "m" and m["units"]["time"] == "s"
    raw = scipy.io.loadmat(out)
    assert np.iscomplexobj(raw["z"]) and raw["z"].shape == (40, 1)


@pytest.mark.parametrize("name, clean", [
    ("out", "out"), ("I0.net/2", "I0_net_2"), ("2nd", "x2nd"), ("_x", "x_x"), ("vöut", "v_ut"), ("ö", "x_"),
    ("a" * 80, "a" * 63),
])
def test_matlab_name(name, clean):
    assert convert_module.matlab_name(name) == clean


def test_names_that_clash_stay_apart():
    unique = convert_module._Names(convert_module.matlab_name, 63, reserved=("names",))
    assert [unique(n) for n in ["a.b", "a_b", "a:b", "names", "b" * 70, "b" * 64]] == [
        "a_b", "a_b_2", "a_b_3", "names_2", "b" * 63, "b" * 61 + "_2"]


def test_selection_with_s(fixtures, tmp_path):
    out = tmp_path / "sel.h5"
    assert convert_module.main([str(fixtures / "simple.psf"), str(out), "-s", "s", "-s", "g[!0]"]) == 0
    got, _ = read_h5(out)
    assert sorted(got) == ["g1", "s.c", "s.k", "s.x", "time"]
    r = run(fixtures / "simple.psf", tmp_path / "none.nc", "-s", "nothing*")
    assert r.returncode == 1 and "no signal matches the -s patterns" in r.stderr
    assert not (tmp_path / "none.nc").exists()


@pytest.mark.parametrize("args, code, message", [
    ([], 2, "expected FILE and OUT"),
    (["{src}", "{tmp}/x.txt"], 2, "extension must be .mat, .nc, .h5 or .hdf5"),
    (["{src}", "{tmp}/x.mat", "-s"], 2, "-s needs a pattern"),
    (["{src}", "{tmp}/x.mat", "--bogus"], 2, "unknown option"),
    (["{tmp}/missing.psf", "{tmp}/x.mat"], 1, "missing.psf"),
    (["{tmp}/garbage.psf", "{tmp}/x.h5"], 1, "garbage.psf"),
    (["{src}", "{tmp}/no/such/dir/x.nc"], 1, "x.nc"),
    (["{src}", "{tmp}"], 2, "extension"),
])
def test_failures_are_messages_and_exit_codes(fixtures, tmp_path, args, code, message):
    (tmp_path / "garbage.psf").write_bytes(b"garbage" * 10)
    r = run(*[a.format(src=fixtures / "simple.psf", tmp=tmp_path) for a in args])
    assert r.returncode == code, r.stderr
    assert message in r.stderr
    assert "Traceback" not in r.stderr


def test_a_failed_conversion_leaves_the_existing_output(fixtures, tmp_path, monkeypatch):
    out = tmp_path / "keep.h5"
    out.write_bytes(b"the previous result")
    r = run(tmp_path / "missing.psf", out)
    assert r.returncode == 1 and out.read_bytes() == b"the previous result"

    def failing(fh, columns, sweep, header):
        fh.write(b"half a file")
        raise RuntimeError("disk on fire")

    monkeypatch.setitem(convert_module._WRITERS, "h5", failing)
    assert convert_module.main([str(fixtures / "simple.psf"), str(out)]) == 1
    assert out.read_bytes() == b"the previous result"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["keep.h5"]  # no temporary left


def test_a_successful_conversion_replaces_the_output_with_a_normal_mode(fixtures, tmp_path):
    out = tmp_path / "x.nc"
    out.write_bytes(b"old")
    old_umask = os.umask(0o022)
    try:
        assert convert_module.main([str(fixtures / "dcop.psf"), str(out)]) == 0
    finally:
        os.umask(old_umask)
    assert read_nc(out)[0]["out"] == 0.75
    assert os.stat(out).st_mode & 0o777 == 0o644
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.nc"]


def test_korvel_command_and_module_agree(fixtures, tmp_path):
    r = run(fixtures / "simple.psf", tmp_path / "a.mat")
    assert r.returncode == 0, r.stderr
    r = subprocess.run([sys.executable, "-m", "korvel", "--help"], capture_output=True, text=True)
    assert "korvel convert FILE" in r.stdout
