"""Files as xarray Datasets and pandas objects: eagerly (File.to_xarray,
to_pandas) and through the lazy engine "korvel"."""

from pathlib import Path

import numpy as np
import pandas as pd
import pytest
import xarray as xr

import korvel
from korvel import xarray_backend

FIXTURE_FILES = ["simple.psf", "windowed.psf", "nested.psf", "dcop.psf", "empty_sweep.psf", "header_only.psf"]


def leaf_values(f):
    """{variable name: (value, units, type name, kind)} from f's own queries."""
    out = {}

    def walk(var, value, t, units):
        if t.kind == "struct":
            for m in t.members:
                walk(f"{var}.{m.name}", value[m.name], m, m.properties.get("units", ""))
        else:
            out[var] = (value, units, t.kind)

    for name in f.names:
        walk(name, f[name], f.type(name), f.units(name))
    return out


def check_dataset(ds, f):
    assert ds.attrs == f.header
    expected = leaf_values(f)
    assert sorted(ds.data_vars) == sorted(expected)
    if f.swept:
        assert list(ds.dims) == [f.sweep_name]
        sweep = ds[f.sweep_name]
        np.testing.assert_array_equal(sweep.values, f.sweep)
        assert sweep.attrs["units"] == f.sweep_units()
    else:
        assert dict(ds.dims) == {}
    for var, (value, units, kind) in expected.items():
        v = ds[var]
        signal = var.split(".")[0]
        assert v.dims == ((f.sweep_name,) if f.swept else ())
        np.testing.assert_array_equal(v.values, np.asarray(value))
        assert v.dtype == np.asarray(value).dtype or not f.swept
        assert v.attrs["units"] == units
        assert v.attrs["type"] == f.type(signal).name
        assert v.attrs["kind"] == kind
        for k, p in f.properties(signal).items():
            assert v.attrs[k] == p


@pytest.mark.parametrize("name", FIXTURE_FILES)
def test_dataset_of_every_fixture_kind(fixtures, name):
    with korvel.open(fixtures / name) as f:
        eager = f.to_xarray()
        check_dataset(eager, f)
        with xr.open_dataset(fixtures / name, engine="korvel") as lazy:
            check_dataset(lazy, f)
            xr.testing.assert_identical(lazy.load(), eager)


def test_struct_members_and_dtypes(fixtures):
    ds = korvel.open(fixtures / "simple.psf").to_xarray()
    assert {n: str(ds[n].dtype) for n in ["v", "n", "b", "z", "s.x", "s.k", "s.c"]} == {
        "v": "float64", "n": "int32", "b": "int8", "z": "complex128",
        "s.x": "float64", "s.k": "int32", "s.c": "int8"}
    assert ds["s.x"].attrs["units"] == "m" and ds["s.x"].attrs["type"] == "op"
    assert ds["v"].attrs["probe"] == "p1" and ds["v"].attrs["index"] == 3
    dc = xr.open_dataset(fixtures / "dcop.psf", engine=korvel.XarrayBackend)
    assert set(dc.data_vars) >= {"c1.w", "c1.dev.q", "c1.dev.p", "m1.vth"}
    assert dc["c1.dev.p"].shape == () and complex(dc["c1.dev.p"]) == 0.5 + 0.25j


class Counting:
    """Counts the values korvel.File hands out (f[name] and f.read()):
    `names` every name, `queries` each call as ("get", name) or ("read",
    [names])."""

    def __init__(self, monkeypatch):
        self.names = []
        self.queries = []
        getitem, read = korvel.File.__getitem__, korvel.File.read

        def counted_getitem(f, name):
            self.names.append(name)
            self.queries.append(("get", name))
            return getitem(f, name)

        def counted_read(f, names=None):
            self.names.extend(f.names if names is None else names)
            self.queries.append(("read", list(f.names if names is None else names)))
            return read(f, names)

        monkeypatch.setattr(korvel.File, "__getitem__", counted_getitem)
        monkeypatch.setattr(korvel.File, "read", counted_read)


def test_opening_decodes_no_trace_and_loading_decodes_one(fixtures, monkeypatch):
    count = Counting(monkeypatch)
    with xr.open_dataset(fixtures / "simple.psf", engine="korvel") as ds:
        assert ds["time"].size == 40
        assert count.names == []
        np.testing.assert_array_equal(ds["s.k"].values, korvel.open(fixtures / "simple.psf")["s"]["k"])
        assert count.names == ["s", "s"]  # the backend's one, then the check's
        count.names.clear()
        assert float(ds["v"][-1]) == 55.5
        assert count.names == ["v"]


@pytest.mark.parametrize("name", ["simple.psf", "windowed.psf", "dcop.psf"])
def test_loading_the_whole_dataset_is_one_query_per_file(fixtures, monkeypatch, name):
    with korvel.open(fixtures / name) as f:
        eager = f.to_xarray()
        signals = [n for n in f.names if not f.swept or n != f.sweep_name]
    count = Counting(monkeypatch)
    with xr.open_dataset(fixtures / name, engine="korvel") as ds:
        assert isinstance(ds, xarray_backend.KorvelDataset)
        computed = ds.compute()
        assert count.queries == [("read", signals)]
        xr.testing.assert_identical(computed, eager)
        count.queries.clear()
        xr.testing.assert_identical(ds.load(), eager)
        assert count.queries == [("read", signals)]
        count.queries.clear()
        ds.load()  # in memory now: nothing is read again
        assert count.queries == []


def test_what_a_whole_load_reads_together(fixtures, monkeypatch, tmp_path):
    count = Counting(monkeypatch)
    with xr.open_dataset(fixtures / "simple.psf", engine="korvel") as ds:
        # The members of a struct are one signal; variables in memory
        # already are not read again.
        ds["n"].load()
        count.queries.clear()
        part = ds[["v", "s.k", "s.x", "n"]].load()
        assert count.queries == [("read", ["v", "s"])]
        np.testing.assert_array_equal(part["s.k"].values, ds["s.k"].values)
        # A selection reads its variables one by one, as before.
        count.queries.clear()
        ds[["b", "z"]].isel(time=slice(2, 5)).load()
        assert sorted(count.queries) == [("get", "b"), ("get", "z")]
        # One variable left in a file is its own query.
        count.queries.clear()
        ds[["n", "s.c"]].load()
        assert count.queries == [("get", "s")]
    # A Dataset pickles as its files: the copy loads in one query too.
    import pickle

    with xr.open_dataset(fixtures / "windowed.psf", engine="korvel") as ds:
        copy = pickle.loads(pickle.dumps(ds))
        count.queries.clear()
        xr.testing.assert_identical(copy.load(), ds.load())
        assert [kind for kind, _ in count.queries] == ["read", "read"]
    # A file that changed fails as each variable's own query fails.
    changed = tmp_path / "changed.psf"
    changed.write_bytes((fixtures / "windowed.psf").read_bytes())
    with xr.open_dataset(changed, engine="korvel") as ds:
        changed.write_bytes((fixtures / "simple.psf").read_bytes())
        with pytest.raises(xarray_backend.FileChangedError, match="the file changed since it was opened"):
            ds.load()


@pytest.mark.parametrize("source, drop, gone", [
    ("simple.psf", ["v", "s.x"], {"v", "s.x"}),
    ("simple.psf", "z", {"z"}),
    # A struct signal's name drops every member, nested ones too.
    ("simple.psf", ["s"], {"s.x", "s.k", "s.c"}),
    ("dcop.psf", ["m1", "out"], {"m1.vth", "m1.region", "m1.alpha", "out"}),
    ("dcop.psf", ["c1"], {"c1.w", "c1.dev.q", "c1.dev.p"}),
    ("dcop.psf", ["c1.dev"], {"c1.dev.q", "c1.dev.p"}),
    ("dcop.psf", ["m1.rd", "c1.de", "nothing"], set()),
    # The sweep's name drops the coordinate, not the trace renamed from it.
    ("sweep_named.txt", ["vi"], {"vi"}),
    ("sweep_named.txt", ["vi_1"], {"vi_1"}),
])
def test_drop_variables(fixtures, source, drop, gone):
    with korvel.open(fixtures / source) as f:
        every = set(f.to_xarray().variables)
    with xr.open_dataset(fixtures / source, engine="korvel", drop_variables=drop) as ds:
        assert set(ds.variables) == every - gone


def test_closing_the_dataset_closes_the_file(fixtures, monkeypatch):
    opened = []
    real_open = korvel.open
    monkeypatch.setattr(korvel, "open", lambda path: opened.append(real_open(path)) or opened[-1])
    ds = xr.open_dataset(fixtures / "windowed.psf", engine="korvel")
    assert len(opened) == 1 and not opened[0].closed
    ds.close()
    assert opened[0].closed
    # A closed Dataset's values are still there to load: the file opens again.
    np.testing.assert_array_equal(ds["g0"].values, np.arange(40) + 0.25)


def test_guess_can_open_looks_at_the_content(fixtures, tmp_path):
    backend = korvel.XarrayBackend()
    renamed = tmp_path / "result.dat"
    renamed.write_bytes((fixtures / "simple.psf").read_bytes())
    text = tmp_path / "text.out"
    text.write_text("HEADER\n\"PSF version\" \"1.00\"\nEND\n")
    near = tmp_path / "near.psf"
    near.write_text("HEADERS are not a PSF file\n")
    other = tmp_path / "other.psf"
    other.write_bytes(b"\0" * 64)
    assert backend.guess_can_open(str(renamed)) and backend.guess_can_open(renamed)
    assert backend.guess_can_open(text)
    for path in [near, other, tmp_path, tmp_path / "missing.psf"]:
        assert not backend.guess_can_open(path), path
    # Found by content among xarray's engines, without engine=.
    assert "v" in xr.open_dataset(renamed)


def test_backend_errors_are_the_package_errors(fixtures, tmp_path):
    bad = tmp_path / "bad.psf"
    bad.write_bytes(b"not a psf file at all")
    with pytest.raises(korvel.InvalidFileError):
        xr.open_dataset(bad, engine="korvel")
    with pytest.raises(korvel.FileOpenError):
        xr.open_dataset(tmp_path / "missing.psf", engine="korvel")


def test_to_pandas(fixtures):
    f = korvel.open(fixtures / "simple.psf")
    df = f.to_pandas()
    assert isinstance(df, pd.DataFrame) and df.index.name == "time"
    np.testing.assert_array_equal(df.index.values, f.sweep)
    assert list(df.columns) == ["v", "n", "b", "z", "s.x", "s.k", "s.c", "g0", "g1"]
    np.testing.assert_array_equal(df["z"].values, f["z"])
    np.testing.assert_array_equal(df["s.c"].values, f["s"]["c"])
    assert df["n"].dtype == np.int32
    s = korvel.open(fixtures / "dcop.psf").to_pandas()
    assert isinstance(s, pd.Series)
    assert s["out"] == 0.75 and s["cnt"] == -7 and s["i"] == 1 - 2j and s["c1.dev.q"] == 3
    assert korvel.open(fixtures / "header_only.psf").to_pandas().empty


def test_file_changed_error_is_a_package_error():
    assert issubclass(xarray_backend.FileChangedError, korvel.Error)
    # One class, wherever it is imported from.
    assert korvel.FileChangedError is xarray_backend.FileChangedError


def test_only_the_backend_imports_xarray():
    # korvel, its dataset layout and pandas conversion load without xarray;
    # the backend, which alone imports it, imports them (no circle).
    import subprocess
    import sys

    code = ("import sys, korvel, korvel.dataset, korvel.results; "
            "assert 'xarray' not in sys.modules, 'xarray imported'; "
            "import korvel.xarray_backend; assert 'xarray' in sys.modules")
    subprocess.run([sys.executable, "-c", code], check=True)
    imports = [line.strip() for line in (Path(korvel.__file__).parent / "dataset.py").read_text().splitlines()
               if line.strip().startswith(("import ", "from "))]
    assert not [line for line in imports if "xarray" in line], imports


@pytest.mark.parametrize("names, keys", [
    (["x", "k"], ["x", "k"]),
    (["x", "x"], ["x", "x_1"]),
    (["x", "x", "x_1"], ["x", "x_2", "x_1"]),
    (["a", "a", "a"], ["a", "a_1", "a_2"]),
])
def test_struct_member_keys_of_repeated_names(names, keys):
    from korvel.dataset import member_keys

    assert member_keys(names) == keys


def test_object_values_stay_objects_through_the_lazy_engine():
    # The text form's strings and arrays are objects: indexing must hand
    # xarray 0-d object arrays, not the list or string inside.
    from korvel.dataset import Leaf

    leaf = Leaf("a", "a", (), "array", {}, False)
    run = type("Run", (), {"get": lambda self, name: [1.5, 2.5]})()
    array = xarray_backend.KorvelArray(run, leaf, ())
    got = np.asarray(xr.Variable((), xr.core.indexing.LazilyIndexedArray(array)).values)
    assert got.dtype == object and got.shape == () and got[()] == [1.5, 2.5]
    leaf = Leaf("s", "s", (), "string", {}, True)
    run = type("Run", (), {"get": lambda self, name: ["ab", "c"]})()
    v = xr.Variable(("t",), xr.core.indexing.LazilyIndexedArray(xarray_backend.KorvelArray(run, leaf, (2,))))
    assert v.dtype == object and list(v.values) == ["ab", "c"] and v[1].values[()] == "c"


# A DC sweep of the source "vi" with a node "vi": the node's values (0.25,
# 0.75) are not the swept ones (0, 1), and every front-end keeps them.
SWEEP_NAMED = ["sweep_named.txt", "sweep_named.psf"]


def check_sweep_named(ds):
    assert list(ds.dims) == ["vi"] and sorted(ds.data_vars) == ["vi_1", "vo"]
    np.testing.assert_array_equal(ds["vi"].values, [0.0, 1.0])
    np.testing.assert_array_equal(ds["vi_1"].values, [0.25, 0.75])
    np.testing.assert_array_equal(ds["vo"].values, [-1.0, -2.0])
    assert ds["vi_1"].dims == ("vi",)
    assert ds["vi_1"].attrs["name"] == "vi" and ds["vi_1"].attrs["units"] == "V"
    assert "name" not in ds["vo"].attrs


@pytest.mark.parametrize("source", SWEEP_NAMED)
@pytest.mark.parametrize("front_end", ["to_xarray", "engine", "engine_load"])
def test_a_trace_named_as_the_sweep_is_kept(fixtures, source, front_end):
    if front_end == "to_xarray":
        with korvel.open(fixtures / source) as f:
            check_sweep_named(f.to_xarray())
        return
    with xr.open_dataset(fixtures / source, engine="korvel") as ds:
        check_sweep_named(ds.load() if front_end == "engine_load" else ds)


@pytest.mark.parametrize("source", ["sweep_as_trace.psf", "sweep_as_trace.txt"])
@pytest.mark.parametrize("front_end", ["to_xarray", "engine", "engine_load", "to_pandas"])
def test_the_sweep_listed_as_a_trace_is_the_coordinate_only(fixtures, source, front_end):
    # Of the sweep's own type (key "sweep"): no values of its own in the
    # binary form, the parameter's again in the text form.
    if front_end == "to_pandas":
        df = korvel.open(fixtures / source).to_pandas()
        assert df.index.name == "vi" and list(df.columns) == ["vo"]
        return
    if front_end == "to_xarray":
        ds = korvel.open(fixtures / source).to_xarray()
    else:
        ds = xr.open_dataset(fixtures / source, engine="korvel")
        ds = ds.load() if front_end == "engine_load" else ds
    assert list(ds.dims) == ["vi"] and list(ds.data_vars) == ["vo"]
    np.testing.assert_array_equal(ds["vi"].values, [0.0, 1.0])
    np.testing.assert_array_equal(ds["vo"].values, [-1.0, -2.0])


@pytest.mark.parametrize("source", SWEEP_NAMED)
def test_a_trace_named_as_the_sweep_is_a_column_of_pandas(fixtures, source):
    df = korvel.open(fixtures / source).to_pandas()
    assert df.index.name == "vi" and list(df.columns) == ["vi_1", "vo"]
    np.testing.assert_array_equal(df.index.values, [0.0, 1.0])
    np.testing.assert_array_equal(df["vi_1"].values, [0.25, 0.75])


class FakeType:
    def __init__(self, kind="double", members=()):
        self.kind, self.name, self.properties = kind, kind, {}
        self.members = [FakeMember(n, t) for n, t in members]


class FakeMember(FakeType):
    def __init__(self, name, t):
        self.__dict__.update(vars(t))
        self.name = name


class FakeFile:
    """What dataset.leaves asks of a file: names, types, units, properties."""

    def __init__(self, sweep, signals):
        self.swept, self.sweep_name = sweep is not None, sweep
        self.signals = dict(signals)
        self.names = list(self.signals)

    def type(self, name):
        return self.signals[name]

    def units(self, name):
        return ""

    def properties(self, name):
        return {}


STRUCT_RD = FakeType("struct", [("rd", FakeType()), ("vth", FakeType())])


@pytest.mark.parametrize("sweep, signals, variables", [
    ("vi", [("vi", FakeType()), ("vo", FakeType())], ["vi_1", "vo"]),
    # The first free suffix: one that no other variable has as its own name.
    ("vi", [("vi", FakeType()), ("vi_1", FakeType()), ("vo", FakeType())], ["vi_2", "vi_1", "vo"]),
    ("vi", [("vi_1", FakeType()), ("vi", FakeType())], ["vi_1", "vi_2"]),
    # A plain signal and a struct member of one name: the first keeps it.
    (None, [("m1", STRUCT_RD), ("m1.rd", FakeType())], ["m1.rd", "m1.vth", "m1.rd_1"]),
    (None, [("m1.rd", FakeType()), ("m1", STRUCT_RD)], ["m1.rd", "m1.rd_1", "m1.vth"]),
    ("t", [("t", STRUCT_RD)], ["t.rd", "t.vth"]),
    ("t", [("a", FakeType()), ("b", FakeType())], ["a", "b"]),
])
def test_variable_names_are_unique(sweep, signals, variables):
    from korvel import dataset

    f = FakeFile(sweep, signals)
    leaves = dataset.leaves(f)
    assert [leaf.var for leaf in leaves] == variables
    for leaf in leaves:
        own = ".".join((leaf.signal,) + tuple(m.name for m in _member_path(f, leaf)))
        assert leaf.attrs.get("name", leaf.var) == own
    # Asking for some signals names their variables as asking for all does.
    for name in f.names:
        assert [leaf.var for leaf in dataset.leaves(f, [name])] == [
            leaf.var for leaf in leaves if leaf.signal == name]


def _member_path(f, leaf):
    t, out = f.type(leaf.signal), []
    for key in leaf.members:
        t = next(m for m in t.members if m.name == key)
        out.append(t)
    return out
