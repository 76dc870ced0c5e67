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


def read_back(path, var):
    """Variable `var` of a converted file, as its format holds it: MATLAB's
    (simplified by scipy), NetCDF-4's through xarray, HDF5's through h5py
    (strings as str)."""
    ext = path.suffix[1:]
    if ext == "mat":
        m = scipy.io.loadmat(path, simplify_cells=True)
        return m[var], m["names"][var], m["units"][var]
    if ext == "nc":
        with xr.open_dataset(path, engine="netcdf4") as ds:
            v = ds[var]
            return v.values, v.attrs["name"], v.attrs["units"]
    with h5py.File(path, "r") as h5:
        d = h5[var]
        value = d.asstr()[()] if h5py.check_string_dtype(d.dtype) else d[()]
        return value, d.attrs["name"], d.attrs["units"]


@pytest.mark.parametrize("source", ["sweep_named.txt", "sweep_named.psf"])
@pytest.mark.parametrize("ext", ["mat", "nc", "h5"])
def test_a_trace_named_as_the_sweep_is_converted(fixtures, tmp_path, source, ext):
    out = tmp_path / f"out.{ext}"
    assert convert_module.main([str(fixtures / source), str(out)]) == 0
    sweep, name, _ = read_back(out, "vi")
    trace, trace_name, units = read_back(out, "vi_1")
    np.testing.assert_array_equal(np.ravel(sweep), [0.0, 1.0])
    np.testing.assert_array_equal(np.ravel(trace), [0.25, 0.75])
    assert (name, trace_name, units) == ("vi", "vi", "V")
    np.testing.assert_array_equal(np.ravel(read_back(out, "vo")[0]), [-1.0, -2.0])


@pytest.mark.parametrize("source", ["sweep_as_trace.psf", "sweep_as_trace.txt"])
@pytest.mark.parametrize("ext", ["mat", "nc", "h5"])
def test_the_sweep_listed_as_a_trace_is_converted_once(fixtures, tmp_path, source, ext):
    out = tmp_path / f"out.{ext}"
    r = run(fixtures / source, out)
    assert r.returncode == 0, r.stderr
    got = {"mat": read_mat, "nc": read_nc, "h5": read_h5}[ext](out)[0]
    assert sorted(got) == ["vi", "vo"]
    np.testing.assert_array_equal(np.ravel(got["vi"]), [0.0, 1.0])
    np.testing.assert_array_equal(np.ravel(got["vo"]), [-1.0, -2.0])


def unescape(text):
    """The bytes of a text as the conversion wrote it: \\\\ a backslash,
    \\xHH the byte HH, anything else as it stands."""
    out, i = bytearray(), 0
    while i < len(text):
        if text.startswith("\\\\", i):
            out += b"\\"
            i += 2
        elif text.startswith("\\x", i):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += text[i].encode()
            i += 1
    return bytes(out)


@pytest.mark.parametrize("text, written", [
    ("out", "out"),
    ("vöut \\ ok", "vöut \\ ok"),  # UTF-8 as it is, backslash and all
    ("v\udcff", "v\\xff"),
    ("\udce9V", "\\xe9V"),
    ("a\\b\udc80ö", "a\\\\b\\x80ö"),
    ("nul\0byte \\", "nul\\x00byte \\\\"),  # UTF-8, but cut at the NUL in NetCDF-4 and HDF5
    # UTF-8 that looks like an escape is escaped too, so that every text
    # reads back; other backslashes stay as they are.
    ("a\\x41", "a\\\\x41"),
    ("a\\\\b", "a\\\\\\\\b"),
    ("net\\<3\\> \\", "net\\<3\\> \\"),
])
def test_texts_are_escaped_reversibly(text, written):
    assert convert_module.escaped(text) == written
    assert unescape(written) == text.encode("utf-8", "surrogateescape")


# The text form's values that are no numbers, through each format: the
# value read back, or the reason in the message.
TEXT_VALUES = [
    # signal, variable (.nc/.h5; .mat's is MATLAB's), value, units
    ("s1", "s1", "s1", 'say "hi" \\ there', ""),
    ("s0", "s0", "s0", "nul\\x00byte", ""),
    ("a1", "a1", "a1", np.array([1.0, 2.0, 3.0]), ""),
    ("a0", "a0", "a0", np.zeros(0), ""),
    ("names", "names", "names_2", ["x", "y\\xff"], ""),
    ("zs", "zs", "zs", np.array([1 + 2j, -1 + 0.5j]), ""),
    ("m", "m", "m", np.array([[1.0, 2.0], [3.0, 4.0]]), ""),
    ("st", "st.label", "st_label", "lbl", ""),
    ("st", "st.steps", "st_steps", np.array([1, 2, 3]), ""),
    ("v*", "v\\xff", "v_xff", 0.5, "\\xe9V"),
]


@pytest.mark.parametrize("ext", ["mat", "nc", "h5"])
@pytest.mark.parametrize("signal, var, mat_var, value, units", TEXT_VALUES)
def test_text_form_values_in_every_format(fixtures, tmp_path, ext, signal, var, mat_var, value, units):
    out = tmp_path / f"out.{ext}"
    r = run(fixtures / "text_values.txt", out, "-s", signal)
    assert r.returncode == 0, r.stderr
    if ext == "nc" and signal == "zs":  # complex: two variables
        got = read_back(out, "zs.real")[0] + 1j * read_back(out, "zs.imag")[0]
        name = read_back(out, "zs.real")[1]
    else:
        got, name, got_units = read_back(out, mat_var if ext == "mat" else var)
        assert got_units == units or (ext == "mat" and not units and len(got_units) == 0)
    assert name == var
    if isinstance(value, str):
        assert got == value
    elif isinstance(value, list):
        assert list(np.ravel(got)) == value
    else:
        np.testing.assert_array_equal(np.reshape(got, np.shape(value)), value)
    if ext == "mat":
        assert scipy.io.loadmat(out)[mat_var].dtype.kind != "O" or isinstance(value, list)


@pytest.mark.parametrize("ext", ["nc", "h5"])
@pytest.mark.parametrize("args, signal, reason", [
    (["-s", "recs"], "recs", "an array of structs"),
    (["-s", "ragged"], "ragged", "arrays of different lengths"),
    ([], "ragged", "arrays of different lengths"),  # the first in the file stops the whole
])
def test_values_a_format_cannot_hold_stop_with_the_signal_and_why(fixtures, tmp_path, ext, args, signal, reason):
    out = tmp_path / f"out.{ext}"
    r = run(fixtures / "text_values.txt", out, *args)
    assert r.returncode == 1 and "Traceback" not in r.stderr
    assert f"the signal {signal!r} cannot be written to {out}: " in r.stderr and reason in r.stderr
    assert list(tmp_path.iterdir()) == []  # no output, no temporary
    out.write_bytes(b"the previous result")
    assert run(fixtures / "text_values.txt", out, *args).returncode == 1
    assert out.read_bytes() == b"the previous result" and list(tmp_path.iterdir()) == [out]


def test_matlab_holds_structs_and_ragged_arrays_as_cells(fixtures, tmp_path):
    out = tmp_path / "out.mat"
    r = run(fixtures / "text_values.txt", out)
    assert r.returncode == 0, r.stderr
    m = scipy.io.loadmat(out, simplify_cells=True)
    assert m["recs"] == [{"a": 0.5, "b": 1}, {"a": 1.5, "b": 2}]
    assert [list(np.ravel(row)) for row in m["ragged"]] == [[1.0, 2.0], [3.0]]


@pytest.mark.parametrize("ext", ["mat", "nc", "h5"])
def test_a_header_and_properties_that_are_not_utf8_are_escaped(fixtures, tmp_path, ext):
    out = tmp_path / f"out.{ext}"
    assert run(fixtures / "text_values.txt", out, "-s", "v*").returncode == 0
    if ext == "nc":
        with xr.open_dataset(out, engine="netcdf4") as ds:
            assert ds.attrs["tool"] == "sim\\xff"
            assert ds["v\\xff"].attrs["note"] == "n\\xe9" and ds["v\\xff"].attrs["type"] == "V\\xe9"
    elif ext == "h5":
        with h5py.File(out, "r") as h5:
            assert h5.attrs["tool"] == "sim\\xff"
            assert h5["v\\xff"].attrs["note"] == "n\\xe9" and h5["v\\xff"].attrs["type"] == "V\\xe9"
    else:
        # MATLAB holds no attributes: the names and units structs.
        m = scipy.io.loadmat(out, simplify_cells=True)
        assert m["names"]["v_xff"] == "v\\xff" and m["units"]["v_xff"] == "\\xe9V"
