"""korvel.measure over many runs at once: a DataArray over run (shared
sweep, or each run's own sweep padded with NaN) measures the same as the
loop over its runs, reasons included."""

import math

import numpy as np
import pytest
import xarray as xr

from korvel import measure as m
from korvel.measure import _core
from measure_support import uneven, uneven_log

RUNS = 7


def _step_runs():
    """Runs of an RC step with tau varying, one flat run (no step) and one
    that overshoots and rings."""
    t = uneven(0.0, 10e-6, 1500, seed=2)
    rows = []
    for k in range(RUNS):
        tau = 0.5e-6 * (1 + 0.15 * k)
        rows.append(1 - np.exp(-t / tau))
    rows[3] = np.full_like(t, 0.25)  # no step: NaN for every step measurement
    rows[5] = 1 - np.exp(-t / 0.6e-6) * np.cos(2 * np.pi * t / 2e-6)  # rings
    return t, np.array(rows)


def _sine_runs():
    t = uneven(0.0, 1e-3, 3000, seed=4)
    rows = [np.sin(2 * np.pi * (5e3 + 1e3 * k) * t) + 0.05 * k * np.sin(2 * np.pi * 3 * (5e3 + 1e3 * k) * t)
            for k in range(RUNS)]
    rows[2] = t * 1e3  # a ramp: no period
    return t, np.array(rows)


def _ac_runs():
    f = uneven_log(1e2, 1e10, 200, seed=6)
    rows = [1e3 / ((1 + 1j * f / 1e4) * (1 + 1j * f / (1e7 * (1 + 0.5 * k)))) for k in range(RUNS)]
    rows[4] = 0.5 / (1 + 1j * f / 1e6)  # never above 0 dB
    return f, np.array(rows)


MEASUREMENTS = [
    # (name, waveforms, measurement of one trace)
    ("cross", _step_runs, lambda y, **k: m.cross(y, 0.5, **k)),
    ("cross last falling", _sine_runs, lambda y, **k: m.cross(y, 0.2, edge="fall", n=-1, **k)),
    ("cross either 3rd", _sine_runs, lambda y, **k: m.cross(y, 0.0, edge="either", n=3, **k)),
    ("value_at", _step_runs, lambda y, **k: m.value_at(y, 3.3e-6, **k)),
    ("rise_time", _step_runs, lambda y, **k: m.rise_time(y, **k)),
    ("rise_time 20-80", _step_runs, lambda y, **k: m.rise_time(y, low=0.2, high=0.8, **k)),
    ("fall_time", _step_runs, lambda y, **k: m.fall_time(1 - y, **k)),
    ("overshoot", _step_runs, lambda y, **k: m.overshoot(y, **k)),
    ("settling_time", _step_runs, lambda y, **k: m.settling_time(y, band=0.02, **k)),
    ("frequency", _sine_runs, lambda y, **k: m.frequency(y, **k)),
    ("period", _sine_runs, lambda y, **k: m.period(y, level=0.1, **k)),
    ("duty_cycle", _sine_runs, lambda y, **k: m.duty_cycle(y, level=0.3, **k)),
    ("average window", _sine_runs, lambda y, **k: m.average(y, start=1e-4, stop=7.5e-4, **k)),
    ("rms", _sine_runs, lambda y, **k: m.rms(y, **k)),
    ("integral", _step_runs, lambda y, **k: m.integral(y, stop=4e-6, **k)),
    ("maximum", _step_runs, lambda y, **k: m.maximum(y, **k)),
    ("minimum window", _sine_runs, lambda y, **k: m.minimum(y, start=2e-4, stop=3e-4, **k)),
    ("maximum where", _step_runs, lambda y, **k: m.maximum(y, where=True, **k)[1]),
    ("dc_gain", _ac_runs, lambda y, **k: m.dc_gain(y, **k)),
    ("bandwidth", _ac_runs, lambda y, **k: m.bandwidth(y, **k)),
    ("unity_gain_frequency", _ac_runs, lambda y, **k: m.unity_gain_frequency(y, **k)),
    ("phase_margin", _ac_runs, lambda y, **k: m.phase_margin(y, **k)),
    ("thd", _sine_runs, lambda y, **k: m.thd(y, 1e4, start=0.0, stop=1e-3, n=2048, **k)),
    ("sndr", _sine_runs, lambda y, **k: m.sndr(y, 1e4, start=0.0, stop=1e-3, n=2048, **k)),
]


def _one_by_one(measure, x, rows):
    values, reasons = [], []
    for y in rows:
        keep = np.isfinite(y) & np.isfinite(x if x.ndim == 1 else x[len(values)])
        xs = x if x.ndim == 1 else x[len(values)]
        r = measure(y[keep], x=xs[keep])
        values.append(complex(r) if np.iscomplexobj(r) else float(r))
        reasons.append(m.why(r))
    return np.array(values), np.array(reasons)


def _assert_same(got, reasons, values, expected_reasons):
    np.testing.assert_allclose(got, values, rtol=1e-11, atol=0, equal_nan=True)
    assert list(reasons) == list(expected_reasons)


@pytest.mark.parametrize("name,waves,measure", MEASUREMENTS, ids=[c[0] for c in MEASUREMENTS])
def test_dataarray_over_runs_equals_the_loop_over_runs(name, waves, measure):
    x, rows = waves()
    da = xr.DataArray(rows, dims=("run", "sweep"),
                      coords={"sweep": x, "path": ("run", [f"run_{k}.psf" for k in range(RUNS)])})
    got = measure(da)
    assert got.dims == ("run",)
    assert list(got["path"].values) == [f"run_{k}.psf" for k in range(RUNS)]
    values, reasons = _one_by_one(measure, x, rows)
    _assert_same(got.values, m.why(got).values, values, reasons)
    # The summary names each reason with how many runs have it.
    for text in set(reasons) - {""}:
        assert f"{text} ({list(reasons).count(text)} of {RUNS})" in got.attrs["reason"]


@pytest.mark.parametrize("name,waves,measure", MEASUREMENTS, ids=[c[0] for c in MEASUREMENTS])
def test_padded_runs_are_measured_on_their_own_points(name, waves, measure):
    # Each run its own sweep and length, padded with NaN to the longest:
    # dims (run, point) and a 2-D sweep coordinate.
    x, rows = waves()
    n = x.size
    xs = np.full((RUNS, n), np.nan)
    ys = np.full((RUNS, n), np.nan, dtype=rows.dtype)
    for k in range(RUNS):
        keep = np.sort(np.random.default_rng(k).choice(n, size=n - int(0.05 * n * k), replace=False))
        # The first and the last points stay, so that every run spans the sweep.
        keep = np.unique(np.concatenate([[0], keep, [n - 1]]))
        xs[k, :keep.size] = x[keep]
        ys[k, :keep.size] = rows[k, keep]
    da = xr.DataArray(ys, dims=("run", "point"), coords={"sweep": (("run", "point"), xs)})
    got = measure(da)
    values, reasons = _one_by_one(measure, xs, ys)
    _assert_same(got.values, m.why(got).values, values, reasons)


def test_small_blocks_measure_the_same(monkeypatch):
    # Rows are measured a block at a time; a block boundary changes nothing.
    x, rows = _step_runs()
    da = xr.DataArray(rows, dims=("run", "time"), coords={"time": x})
    whole = [f(da) for f in (m.rise_time, m.settling_time, m.overshoot, m.integral)]
    monkeypatch.setattr(_core, "BLOCK_ELEMENTS", 2 * x.size)
    for before, f in zip(whole, (m.rise_time, m.settling_time, m.overshoot, m.integral)):
        after = f(da)
        np.testing.assert_array_equal(after.values, before.values)
        assert list(m.why(after).values) == list(m.why(before).values)


def test_more_leading_dimensions_and_numpy_arrays():
    x, rows = _step_runs()
    cube = np.stack([rows, 2 * rows])  # (corner, run, time)
    da = xr.DataArray(cube, dims=("corner", "run", "time"),
                      coords={"time": x, "corner": ["tt", "ff"]})
    got = m.rise_time(da)
    assert got.dims == ("corner", "run")
    assert list(got["corner"].values) == ["tt", "ff"]
    np.testing.assert_allclose(got.sel(corner="ff"), got.sel(corner="tt"), rtol=1e-12, equal_nan=True)
    # A numpy array with leading axes: a numpy array of results, reasons
    # of the same shape.
    arr = m.rise_time(cube, x=x)
    assert arr.shape == (2, RUNS)
    np.testing.assert_allclose(arr, got.values, rtol=0, equal_nan=True)
    assert m.why(arr).shape == (2, RUNS)
    assert m.why(arr)[0, 3].startswith("no rising step") and m.why(arr)[0, 0] == ""
    # A 0-d result of a 1-D DataArray keeps its reason in attrs.
    one = m.rise_time(da.isel(corner=0, run=3))
    assert one.dims == () and one.attrs["reason"].startswith("no rising step")


def test_per_run_levels():
    # A level per run, as a DataArray over run.
    x, rows = _step_runs()
    da = xr.DataArray(rows, dims=("run", "time"), coords={"time": x})
    levels = xr.DataArray(np.linspace(0.2, 0.8, RUNS), dims="run")
    got = m.cross(da, levels)
    for k in range(RUNS):
        one = m.cross(rows[k], float(levels[k]), x=x)
        assert (math.isnan(one) and math.isnan(got[k])) or got[k] == pytest.approx(one, rel=1e-12)


def test_runs_opened_by_open_runs(make_runs, tmp_path):
    import korvel
    from measure_support import write_traces

    # Runs of one sweep, lazily (Dask): one value per run, with the runs'
    # coordinates (path, and the header properties that differ).
    folder = make_runs(12, 300, 1)
    ds = korvel.open_runs(str(folder / "*.psf"))
    got = m.rise_time(ds["out"])
    assert got.dims == ("run",) and "path" in got.coords and "tau" in got.coords
    for k, path in enumerate(got["path"].values):
        one = m.rise_time(korvel.open(str(path)).to_xarray()["out"])
        assert float(got[k]) == pytest.approx(float(one), rel=1e-12)
    # Runs of their own time steps and lengths: align="pad".
    paths = []
    for k in range(4):
        t = uneven(0.0, (4 + k) * 1e-6, 300 + 40 * k, seed=30 + k)
        y = np.sin(2 * np.pi * 1e6 * t) * (1 - np.exp(-t / 1e-6))
        paths.append(str(write_traces(tmp_path / f"p{k}.psf", "time", t, {"v": y})))
    padded = korvel.open_runs(paths, align="pad")
    assert padded["v"].dims == ("run", "point")
    for measure in (lambda y: m.frequency(y), lambda y: m.cross(y, 0.5, n=-1), lambda y: m.rms(y, start=1e-6),
                    lambda y: m.maximum(y), lambda y: m.settling_time(y, band=0.5)):
        got = measure(padded["v"])
        for k, path in enumerate(paths):
            one = measure(korvel.open(path).to_xarray()["v"])
            np.testing.assert_allclose(float(got[k]), float(one), rtol=1e-12, equal_nan=True)
            assert m.why(got).values[k] == m.why(one)
            # One run of the padded Dataset, its sweep a coordinate over "point".
            alone = measure(padded["v"].isel(run=k))
            np.testing.assert_allclose(float(alone), float(one), rtol=1e-12, equal_nan=True)
