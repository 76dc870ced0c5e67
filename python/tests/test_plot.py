"""python3 -m korvel plot: the image files and what the figure shows."""

import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import korvel
from korvel import plot
from fixtures import expected


def run_plot(*args, cwd=None):
    # The package as this test imports it, wherever the command runs.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(korvel.__file__))))
    return subprocess.run([sys.executable, "-m", "korvel", "plot", *map(str, args)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def test_png_and_svg_files(fixtures, tmp_path):
    done = run_plot(fixtures / "simple.psf", "v", "g*", "-o", tmp_path / "out.png")
    assert done.returncode == 0, done.stderr
    assert png_size(tmp_path / "out.png") == (800, 400)  # 8 x 4 inches at 100 dpi

    done = run_plot(fixtures / "windowed.psf", "z", "-o", tmp_path / "out.svg")
    assert done.returncode == 0, done.stderr
    svg = ET.parse(tmp_path / "out.svg").getroot()
    assert svg.tag.endswith("svg") and svg.get("width") == "576pt" and svg.get("height") == "518.4pt"


def test_default_output_is_the_file_name_in_the_current_folder(fixtures, tmp_path):
    done = run_plot(fixtures / "simple.psf", "v", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "simple.psf.png").is_file()


def lines(ax):
    return {line.get_label(): line for line in ax.get_lines()}


def test_lines_hold_the_values_and_panels_the_units(fixtures):
    """One panel per units, stacked over one x axis, in order of first appearance."""
    fig = plot.figure(fixtures / "simple.psf", ["v", "g?", "s"])
    volts, metres, plain = fig.axes
    assert list(lines(volts)) == ["v (V)", "g0 (V)", "g1 (V)"]  # file order
    assert list(lines(metres)) == ["s.x (m)"]  # a struct member's units are its type's
    assert list(lines(plain)) == ["s.k", "s.c"]
    assert volts.get_ylabel() == "v, g0, g1 (V)" and metres.get_ylabel() == "s.x (m)"
    for name in ("v", "g0", "g1"):
        np.testing.assert_array_equal(lines(volts)[f"{name} (V)"].get_xdata(), expected("time"))
        np.testing.assert_array_equal(lines(volts)[f"{name} (V)"].get_ydata(), expected(name))
    np.testing.assert_array_equal(lines(plain)["s.k"].get_ydata(), expected("s")["k"])
    assert all(ax.get_shared_x_axes().joined(volts, ax) for ax in fig.axes)
    assert plain.get_xlabel() == "time (s)"
    assert volts.get_title() == "tran"
    assert volts.get_xscale() == "linear"  # starts at 0: not logarithmic
    assert all(ax.get_legend() is not None for ax in fig.axes)


def test_units_on_the_references_label_the_panels_and_the_x_axis(fixtures):
    fig = plot.figure(fixtures / "ac_units.psf", ["*"])
    current, mag, phase = fig.axes
    assert current.get_ylabel() == "i (mA)" and mag.get_ylabel() == "magnitude of V (dB)"
    assert phase.get_xlabel() == "freq (Hz)" and phase.get_xscale() == "log"
    assert phase.xaxis.get_major_formatter()(1e4) == "10 kHz"


@pytest.mark.parametrize(
    "units, value, text",
    [("s", 1e-8, "10 ns"), ("V", 0.5, "500 mV"), ("Hz", 2e6, "2 MHz"), ("", 3e3, "3 k"), ("m", 0.01, "10 mm")],
)
def test_ticks_have_engineering_prefixes(units, value, text):
    assert plot.formatter(units)(value) == text


@pytest.mark.parametrize("units", ["mA", "ns", "kOhm", "uV"])
def test_units_with_a_prefix_are_not_prefixed_again(units):
    from matplotlib.ticker import EngFormatter

    assert not isinstance(plot.formatter(units), EngFormatter)


@pytest.mark.parametrize(
    "patterns, chosen",
    [
        (["[^v]*"], ["n", "b", "z", "s", "g0", "g1"]),  # a negated set, as psfdump reads it
        (["[!gv]"], ["n", "b", "z", "s"]),
        (["g\\0"], ["g0"]),  # a backslash makes the next character literal
        (["?", "g1"], ["v", "n", "b", "z", "s", "g1"]),
    ],
)
def test_patterns_select_as_psfdump_does(patterns, chosen):
    assert plot.select(["v", "n", "b", "z", "s", "g0", "g1"], patterns) == chosen


def test_the_glob_is_psfdumps():
    assert korvel.glob_match("V0\\:p", "V0:p") and korvel.glob_match("[^o]*", "vout")
    assert not korvel.glob_match("[^o]*", "out") and not korvel.glob_match("v*", "V1")


def test_many_signals_have_distinct_styles_and_a_legend_beside_the_data(fixtures):
    fig = plot.figure(fixtures / "many.psf", ["t*"])
    (ax,) = fig.axes
    drawn = ax.get_lines()
    assert len(drawn) == 12
    looks = {(tuple(np.round(matplotlib_rgba(line.get_color()), 6)), line.get_linestyle()) for line in drawn}
    assert len(looks) == 12
    assert len({tuple(np.round(matplotlib_rgba(line.get_color()), 6)) for line in drawn}) == 12
    assert len({line.get_linestyle() for line in drawn}) > 1
    fig.canvas.draw()
    legend_box = ax.get_legend().get_window_extent()
    assert legend_box.x0 >= ax.get_window_extent().x1  # beside the axes, over no data
    assert legend_box.x1 <= fig.bbox.x1  # and inside the figure


def matplotlib_rgba(colour):
    from matplotlib.colors import to_rgba

    return to_rgba(colour)


def test_phase_is_unwrapped(fixtures):
    fig = plot.figure(fixtures / "phase.psf", ["z"])
    phase = fig.axes[-1]
    np.testing.assert_allclose(lines(phase)["z (V)"].get_ydata(), 100.0 * np.arange(8), atol=1e-9)


def test_complex_signal_as_magnitude_and_phase(fixtures):
    fig = plot.figure(fixtures / "windowed.psf", ["z"])
    mag, phase = fig.axes
    z = expected("z")[1:]  # the first value is 0: -inf dB
    # The legend names the signal with its units, as for a real signal.
    np.testing.assert_allclose(lines(mag)["z (A)"].get_ydata()[1:], 20 * np.log10(np.abs(z)))
    np.testing.assert_allclose(lines(phase)["z (A)"].get_ydata(), np.degrees(np.angle(expected("z"))))
    assert mag.get_ylabel() == "magnitude of A (dB)" and phase.get_ylabel() == "phase (deg)"
    assert phase.get_xlabel() == "time (s)" and mag.get_shared_x_axes().joined(mag, phase)


def test_real_signals_beside_complex_ones_get_their_own_panel(fixtures):
    fig = plot.figure(fixtures / "windowed.psf", ["z", "v"])
    values, mag, phase = fig.axes
    assert list(lines(values)) == ["v (V)"] and list(lines(mag)) == ["z (A)"] and list(lines(phase)) == ["z (A)"]
    np.testing.assert_array_equal(lines(values)["v (V)"].get_ydata(), expected("v"))
    assert values.get_title() and not mag.get_title()  # the title stands over the top panel
    assert mag.get_ylabel() == "magnitude of A (dB)"
    assert phase.get_xlabel() == "time (s)" and values.get_shared_x_axes().joined(values, phase)


@pytest.mark.parametrize(
    "name, units, sweep, log",
    [
        ("freq", "Hz", [1e3, 1e4], True),
        ("x", "", [1.0, 1e3], True),
        ("x", "", [1.0, 50.0], False),
        ("time", "s", [0.0, 1e-9, 1e-6], False),
        ("x", "", [-1.0, 1e3], False),
    ],
)
def test_logarithmic_x_axis(name, units, sweep, log):
    assert plot.log_x(name, units, np.array(sweep)) is log


def test_refusals(fixtures, tmp_path):
    done = run_plot(fixtures / "dcop.psf", "*", cwd=tmp_path)
    assert done.returncode == 1 and "not a swept file" in done.stderr
    done = run_plot(fixtures / "simple.psf", "nothing*", cwd=tmp_path)
    assert done.returncode == 1 and "no signal matches nothing*" in done.stderr
    done = run_plot(tmp_path / "missing.psf", "*", cwd=tmp_path)
    assert done.returncode == 1 and "Error opening PSF file" in done.stderr
    done = run_plot(fixtures / "simple.psf", "v", "-o", tmp_path / "out.jpg")
    assert done.returncode == 2 and ".png, .svg or .pdf" in done.stderr
    # An output that cannot be written is a message and exit 1, not a traceback.
    done = run_plot(fixtures / "simple.psf", "v", "-o", tmp_path / "no-such-folder" / "out.png")
    assert done.returncode == 1 and "Traceback" not in done.stderr
    assert f"cannot write {tmp_path / 'no-such-folder' / 'out.png'}: No such file or directory" in done.stderr
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "name, message",
    [
        ("empty_sweep.psf", "the file has no points"),
        ("struct_sweep.psf", "the sweep parameter p is a struct"),
        ("empty_struct.psf", "e is a struct without members"),
    ],
)
def test_files_that_give_no_plot_are_refused_with_a_message(fixtures, tmp_path, name, message):
    done = run_plot(fixtures / name, "*", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.startswith(f"korvel plot: {fixtures / name}: {message}")
    assert "Traceback" not in done.stderr and os.listdir(tmp_path) == []


def test_a_failure_names_the_path_once(tmp_path):
    path = tmp_path / "missing.psf"
    done = run_plot(path, "*", cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr == f"korvel plot: {path}: Error opening PSF file: No such file or directory\n"


@pytest.mark.parametrize("how", ["same path", "relative path", "symbolic link", "hard link"])
def test_an_output_that_is_the_input_is_refused_before_anything_is_written(fixtures, tmp_path, how):
    data = (fixtures / "simple.psf").read_bytes()
    source = tmp_path / "run.png"  # a PSF file that happens to end in .png
    source.write_bytes(data)
    out = {"same path": source, "relative path": "run.png", "symbolic link": tmp_path / "link.png",
           "hard link": tmp_path / "hard.png"}[how]
    if how == "symbolic link":
        os.symlink(source, out)
    if how == "hard link":
        os.link(source, out)
    done = run_plot(source, "v", "-o", out, cwd=tmp_path)
    assert done.returncode == 2
    assert done.stderr == f"korvel plot: {out}: is also an input\n"
    assert source.read_bytes() == data
