"""`korvel measure` on files and folders of runs written by our own
writers."""

import csv
import io
import math

import numpy as np
import pytest

import korvel
from korvel import measure as m
from korvel.__main__ import main
from measure_support import uneven, write_traces

RUNS = 24
POINTS = 300


@pytest.fixture(scope="module")
def runs(make_runs):
    """A folder of RUNS runs of make_runs: "out" = gain·(1 − exp(−t/tau)) on
    1 ns steps, gain and tau in each run's header."""
    return make_runs(RUNS, POINTS, 2)


def _measure(capsys, *args):
    rc = main(["measure", *map(str, args)])
    out, err = capsys.readouterr()
    return rc, out, err


def _csv(out):
    rows = list(csv.reader(io.StringIO(out)))
    return rows[0], rows[1:]


def _closed_form_rise_time(path):
    h = korvel.open(path).header
    tau = h["tau"]
    ratio = 1 - math.exp(-(POINTS - 1) * 1e-9 / tau)  # final / gain
    return tau * (math.log(1 - 0.1 * ratio) - math.log(1 - 0.9 * ratio))


def test_runs_folder_as_csv_matches_the_closed_form(capsys, runs):
    rc, out, err = _measure(capsys, runs, "rise_time(out)", "overshoot(out)", "--csv")
    assert rc == 0, err
    header, rows = _csv(out)
    assert header == ["run", "rise_time(out)", "overshoot(out)"]
    assert len(rows) == RUNS
    tau_max = max(korvel.open(r[0]).header["tau"] for r in rows)
    for path, rise, over in rows:
        # 1 ns steps: each crossing within h²/(8 tau); printed to 6 digits.
        expected = _closed_form_rise_time(path)
        assert abs(float(rise) - expected) <= 2 * (1e-9) ** 2 / (8 * tau_max) + 1e-6 * expected
        assert float(over) == 0.0


def test_a_glob_and_one_file(capsys, runs):
    rc, out, _ = _measure(capsys, runs / "run_0000*.psf", "rise_time(out)", "--csv")
    assert rc == 0
    _, rows = _csv(out)
    assert [r[0] for r in rows] == [str(runs / f"run_{k:05d}.psf") for k in range(10)]
    rc, out, _ = _measure(capsys, runs / "run_00003.psf", "rise_time(out)")
    assert rc == 0
    lines = out.splitlines()
    assert lines[0].split() == ["run", "rise_time(out)"]
    assert len(lines) == 2
    assert float(lines[1].split()[1]) == pytest.approx(_closed_form_rise_time(runs / "run_00003.psf"), rel=1e-5)


def test_limits_fail_the_runs_outside_and_exit_1(capsys, runs):
    _, out, _ = _measure(capsys, runs, "rise_time(out)", "--csv")
    _, rows = _csv(out)
    values = {p: float(v) for p, v in rows}
    threshold = float(np.median(list(values.values())))
    rc, out, err = _measure(capsys, runs, "rise_time(out)", "--limit", f"rise_time(out) < {threshold!r}")
    assert rc == 1
    failing = sorted(p for p, v in values.items() if not v < threshold)
    listed = sorted(line.split()[2] for line in err.splitlines() if " fails " in line)
    assert listed == failing and failing
    # All within: exit 0, nothing on standard error.
    rc, _, err = _measure(capsys, runs, "rise_time(out)", "--limit", "0 < rise_time(out) < 1")
    assert rc == 0 and err == ""
    # A limit's measurement that is no EXPR becomes a column of its own.
    rc, out, _ = _measure(capsys, runs, "rise_time(out)", "--limit", "overshoot(out) <= 0", "--csv")
    assert rc == 0
    assert _csv(out)[0] == ["run", "rise_time(out)", "overshoot(out)"]


def test_stats_and_yield(capsys, runs):
    _, out, _ = _measure(capsys, runs, "rise_time(out)", "--csv")
    values = np.array([float(v) for _, v in _csv(out)[1]])
    threshold = float(np.sort(values)[RUNS // 4])
    rc, out, _ = _measure(capsys, runs, "rise_time(out)", "--limit", f"rise_time(out) < {threshold!r}", "--stats",
                          "--csv")
    assert rc == 1
    rows = list(csv.reader(io.StringIO(out)))
    assert rows[0] == ["expr", "count", "mean", "std", "min", "p1", "p5", "median", "p95", "p99", "max"]
    stats = dict(zip(rows[0], rows[1]))
    assert stats["count"] == str(RUNS)
    assert float(stats["mean"]) == pytest.approx(values.mean(), rel=1e-5)
    assert float(stats["std"]) == pytest.approx(values.std(ddof=1), rel=1e-5)
    assert float(stats["p5"]) == pytest.approx(np.percentile(values, 5), rel=1e-5)
    assert float(stats["max"]) == pytest.approx(values.max(), rel=1e-5)
    passing = int((values < threshold).sum())
    assert rows[2] == ["limit", "pass", "runs", "yield"]
    assert rows[3] == [f"rise_time(out) < {threshold!r}", str(passing), str(RUNS), f"{100 * passing / RUNS:.2f} %"]
    assert rows[4][:3] == ["all limits", str(passing), str(RUNS)]
    # The table: the result's units beside its figures; a NaN run is not
    # counted.
    rc, out, _ = _measure(capsys, runs, "rise_time(out)", "cross(out,1e9)", "--stats")
    lines = out.splitlines()
    assert lines[0].split() == ["expr", "count", "mean", "std", "min", "p1", "p5", "median", "p95", "p99", "max",
                                "units"]
    assert lines[1].split()[1] == str(RUNS) and lines[1].split()[-1] == "s"
    assert lines[2].split()[1:3] == ["0", "nan"]


def test_runs_of_their_own_lengths_and_nan_reasons(capsys, tmp_path):
    # Runs of different lengths and sweeps, each measured on its own points.
    expected = []
    for k in range(4):
        t = uneven(0.0, 5e-6 + k * 1e-6, 400 + 50 * k, seed=k)
        y = 1 - np.exp(-t / (0.5e-6 * (1 + k)))
        if k == 2:
            y = np.zeros_like(t)  # never crosses
        write_traces(tmp_path / f"r{k}.psf", "time", t, {"out": y})
        expected.append(m.cross(y, 0.5, x=t))
    rc, out, err = _measure(capsys, tmp_path, "cross(out, 0.5)", "--csv")
    assert rc == 0
    got = [float(v) for _, v in _csv(out)[1]]
    np.testing.assert_allclose(got, expected, rtol=1e-5, equal_nan=True)
    assert f"{tmp_path / 'r2.psf'}: cross(out, 0.5) is nan: no rising crossing of 0.5" in err
    # NaN fails every limit.
    rc, _, err = _measure(capsys, tmp_path, "cross(out, 0.5)", "--limit", "cross(out, 0.5) < 1")
    assert rc == 1
    assert f"{tmp_path / 'r2.psf'} fails cross(out, 0.5) < 1: nan" in err


def test_struct_members_and_grouped_signals(capsys, fixtures):
    # The fixture writer's swept file: time = i/2, v = 1.5 i - 3, g0 = i + 1/4
    # (in a group) and the struct s with s.x = i/4.
    rc, out, _ = _measure(capsys, fixtures / "simple.psf", "value_at(s.x, 1.25)", "value_at(v, 1.25)",
                          "cross(g0, 3)", "--csv")
    assert rc == 0
    assert [float(v) for v in _csv(out)[1][0][1:]] == [0.625, 0.75, 1.375]


USAGE_ERRORS = [
    # (arguments after SOURCE, words on standard error)
    (["rise_time(out"], "column 14: expected ',' or ')'"),
    (["rise_time(out, 1x)"], "column 17"),
    (["--limit", "rise_time(out) <"], "bad limit"),
    (["rise_time(nope)"], "no signal 'nope'"),
    (["phase_margin(out)"], "needs a complex response"),
    ([], "no EXPR"),
    (["rise_time(out)", "--bogus"], "unknown option '--bogus'"),
    (["rise_time(out)", "--limit"], "--limit needs"),
]


@pytest.mark.parametrize("args,words", USAGE_ERRORS)
def test_bad_expressions_and_usage_exit_2(capsys, runs, args, words):
    rc, out, err = _measure(capsys, runs, *args)
    assert rc == 2
    assert words in err
    assert out == ""


def test_bad_sources_exit_2(capsys, tmp_path, fixtures):
    (tmp_path / "not.psf").write_bytes(b"not a PSF file at all")
    for source, words in ((tmp_path / "missing.psf", "No such file"), (tmp_path / "empty*.psf", "no file matches"),
                          (tmp_path / "not.psf", "not.psf"), (fixtures / "dcop.psf", "not swept")):
        rc, _, err = _measure(capsys, source, "rise_time(out)")
        assert rc == 2 and words in err, err
    assert main(["measure"]) == 2
    assert main(["measure", "--help"]) == 0
    assert "measure SOURCE EXPR" in capsys.readouterr().out
