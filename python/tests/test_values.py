"""Every value of a file, as the interface promises it."""

import os
import pathlib

import numpy as np
import pytest

import korvel
from fixtures import DCOP_VALUES, POINTS, STRUCT_DTYPE, SWEPT_NAMES, expected

DTYPES = {"v": np.float64, "n": np.int32, "b": np.int8, "z": np.complex128, "g0": np.float64, "g1": np.float64}


def test_swept_file_description(swept_path):
    with korvel.open(swept_path) as f:
        assert f.swept is True
        assert f.sweep_name == "time"
        assert f.sweep_units() == "s"
        assert f.names == SWEPT_NAMES
        assert list(f) == SWEPT_NAMES and len(f) == len(SWEPT_NAMES)
        assert "g1" in f and "grp" not in f and "time" not in f
        assert f.header["PSF sweep points"] == POINTS
        assert f.header["PSF version"] == "1.00"
        assert isinstance(f.header["PSF sweeps"], int)
        np.testing.assert_array_equal(f.sweep, expected("time"))
        assert f.sweep.dtype == np.float64


@pytest.mark.parametrize("name", sorted(DTYPES))
def test_swept_trace_of_every_kind(swept_path, name):
    with korvel.open(swept_path) as f:
        got = f[name]
        assert got.dtype == DTYPES[name] and got.shape == (POINTS,)
        np.testing.assert_array_equal(got, expected(name))


def test_struct_trace_is_a_structured_array_in_member_order(swept_path):
    with korvel.open(swept_path) as f:
        got = f["s"]
        assert got.dtype.names == ("x", "k", "c")
        assert got.dtype == STRUCT_DTYPE
        np.testing.assert_array_equal(got, expected("s"))
        t = f.type("s")
        assert (t.name, t.kind) == ("op", "struct")
        assert [(m.name, m.kind) for m in t.members] == [("x", "double"), ("k", "int32"), ("c", "int8")]
        assert t.members[0].properties == {"units": "m"}


def test_read_gives_every_trace_as_the_single_queries_do(swept_path):
    with korvel.open(swept_path) as f:
        everything = f.read()
        assert list(everything) == SWEPT_NAMES
        for name in SWEPT_NAMES:
            np.testing.assert_array_equal(everything[name], f[name])
            assert everything[name].dtype == f[name].dtype
        some = f.read(["g1", "v", "g1"])
        assert list(some) == ["g1", "v"]
        np.testing.assert_array_equal(some["g1"], expected("g1"))
        assert f.read([]) == {}


def test_arrays_own_their_memory_after_the_file_is_gone(swept_path):
    f = korvel.open(swept_path)
    v, z = f["v"], f.read(["z"])["z"]
    f.close()
    del f
    np.testing.assert_array_equal(v, expected("v"))
    np.testing.assert_array_equal(z, expected("z"))
    v[0] = 99.0  # writable, and no one else's
    assert v[0] == 99.0


def test_types_units_and_properties_of_traces(swept_path):
    with korvel.open(swept_path) as f:
        t = f.type("v")
        assert (t.name, t.kind, t.members) == ("V", "double", [])
        assert t.properties == {"key": "node", "units": "V"}
        assert [f.type(n).kind for n in SWEPT_NAMES] == ["double", "int32", "int8", "complex", "struct", "double", "double"]
        assert f.units("v") == "V" and f.units("n") == "" and f.units("z") == "A"
        assert f.properties("v") == {"probe": "p1", "index": 3}
        assert f.properties("g0") == {}


def test_units_stored_on_the_references_come_before_the_types(fixtures):
    """A simulator writes the sweep parameter's units on its reference in the
    sweep section; the type carries none."""
    with korvel.open(fixtures / "ac_units.psf") as f:
        assert f.sweep_name == "freq"
        assert f.sweep_units() == "Hz"
        assert f.sweep_properties() == {"units": "Hz"}
        assert f.units("out") == "V"
        assert f.units("i") == "mA"  # the reference's, over the type's "A"
        assert f.type("i").properties["units"] == "A"
        np.testing.assert_array_equal(f.sweep, [1e3, 1e4, 1e5])
    with korvel.open(fixtures / "simple.psf") as f:
        assert f.sweep_properties() == {} and f.sweep_units() == "s"  # from the type
    with korvel.open(fixtures / "dcop.psf") as f:
        assert f.sweep_properties() is None and f.sweep_units() is None


def test_non_swept_values_are_python_numbers_and_dicts(fixtures):
    with korvel.open(fixtures / "dcop.psf") as f:
        assert f.swept is False and f.sweep is None and f.sweep_name is None
        assert f.names == list(DCOP_VALUES)
        for name, value in DCOP_VALUES.items():
            got = f[name]
            assert got == value and type(got) is type(value), name
        assert list(f["m1"]) == ["vth", "region", "alpha"]  # file order, not name order
        assert f.read() == DCOP_VALUES
        assert f.read(["cnt"]) == {"cnt": -7}
        assert f.header == {"PSF sweeps": 0, "PSF version": "1.00", "analysis name": "dcOp", "temp": 27.0, "points": 3}


def test_non_swept_types_properties_and_units(fixtures):
    with korvel.open(fixtures / "dcop.psf") as f:
        assert f.properties("out") == {"probe": "p1", "rank": 2, "gain": 0.5}
        assert f.properties("cnt") == {}
        assert f.properties("m1") == {"model": "nch"}
        assert f.units("out") == "V" and f.units("cnt") == ""
        assert [f.type(n).kind for n in f] == ["double", "int32", "int8", "complex", "struct", "struct"]
        cell = f.type("c1")
        assert [m.name for m in cell.members] == ["w", "dev"]
        assert [(m.name, m.kind) for m in cell.members[1].members] == [("q", "int32"), ("p", "complex")]


def test_swept_file_of_no_points(fixtures):
    with korvel.open(fixtures / "empty_sweep.psf") as f:
        assert f.names == ["v", "s"]
        assert f["v"].shape == (0,) and f["v"].dtype == np.float64
        assert f["s"].shape == (0,) and f["s"].dtype == STRUCT_DTYPE
        assert f.sweep.shape == (0,)
        assert {k: v.shape for k, v in f.read().items()} == {"v": (0,), "s": (0,)}


def test_file_with_no_values(fixtures):
    with korvel.open(fixtures / "header_only.psf") as f:
        assert f.names == [] and len(f) == 0 and f.read() == {}
        assert f.swept is False and f.sweep is None
        assert f.header["analysis name"] == "none"


def test_open_takes_str_and_path_like(fixtures):
    class Custom(os.PathLike):
        def __fspath__(self):
            return str(fixtures / "dcop.psf")

    for path in (str(fixtures / "dcop.psf"), fixtures / "dcop.psf", Custom(), os.fsencode(fixtures / "dcop.psf")):
        with korvel.open(path) as f:
            assert f["out"] == 0.75
            assert isinstance(f.path, str)
    with pytest.raises(TypeError):
        korvel.open(42)


def test_big_trace_in_both_queries(fixtures):
    with korvel.open(fixtures / "big.psf") as f:
        from fixtures import BIG_POINTS
        np.testing.assert_array_equal(f["v"], expected("v", BIG_POINTS))
        np.testing.assert_array_equal(f.read(["s"])["s"], expected("s", BIG_POINTS))


def test_nested_struct_trace_is_a_nested_structured_array(fixtures):
    with korvel.open(fixtures / "nested.psf") as f:
        got = f["cell"]
        assert got.dtype.names == ("w", "dev", "flag")
        assert got["dev"].dtype.names == ("q", "p")
        i = np.arange(5)
        np.testing.assert_array_equal(got["w"], i * 2.0)
        np.testing.assert_array_equal(got["dev"]["q"], i - 5)
        np.testing.assert_array_equal(got["dev"]["p"], i + 0.5j)
        np.testing.assert_array_equal(got["flag"], (i % 3).astype(np.int8))
        assert got["dev"]["p"].dtype == np.complex128 and got["flag"].dtype == np.int8
        assert [m.name for m in f.type("cell").members[1].members] == ["q", "p"]


REPEATED_NAMES = ("x", "k", "x_2", "x_1")  # "x" again, after a member named "x_1"


def test_struct_members_of_one_name_are_fields_by_position(fixtures):
    with korvel.open(fixtures / "repeated_members.psf") as f:
        got = f["d"]
        assert got.dtype.names == REPEATED_NAMES
        assert [got.dtype[n] for n in REPEATED_NAMES] == [np.float64, np.int32, np.complex128, np.int8]
        assert [m.name for m in f.type("d").members] == ["x", "k", "x", "x_1"]
        i = np.arange(3)
        np.testing.assert_array_equal(got["k"], -i)
        np.testing.assert_array_equal(got["x_2"], i + 2j * i)
        np.testing.assert_array_equal(got["x_1"], i - 1)
    with korvel.open(fixtures / "repeated_members_dc.psf") as f:
        assert f["d"]["x_2"] == 1 + 2j and f["d"]["k"] == -1 and f["d"]["x_1"] == 0


def test_the_earlier_member_of_a_repeated_name_keeps_its_value(fixtures):
    with korvel.open(fixtures / "repeated_members.psf") as f:
        np.testing.assert_array_equal(f["d"]["x"], np.arange(3) + 0.5)
    with korvel.open(fixtures / "repeated_members_dc.psf") as f:
        assert f["d"] == {"x": 1.5, "k": -1, "x_2": 1 + 2j, "x_1": 0}
        assert tuple(f["d"]) == REPEATED_NAMES
