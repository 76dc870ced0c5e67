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


def test_lines_hold_the_values_and_axes_the_units(fixtures):
    fig = plot.figure(fixtures / "simple.psf", ["v", "g?", "s"])
    (ax,) = fig.axes
    drawn = lines(ax)
    assert list(drawn) == ["v (V)", "s.x", "s.k", "s.c", "g0 (V)", "g1 (V)"]  # file order
    for name in ("v", "g0", "g1"):
        np.testing.assert_array_equal(drawn[f"{name} (V)"].get_xdata(), expected("time"))
        np.testing.assert_array_equal(drawn[f"{name} (V)"].get_ydata(), expected(name))
    np.testing.assert_array_equal(drawn["s.k"].get_ydata(), expected("s")["k"])
    assert ax.get_xlabel() == "time (s)"
    assert ax.get_title() == "tran"
    assert ax.get_xscale() == "linear"  # starts at 0: not logarithmic
    assert ax.get_legend() is not None


def test_complex_signal_as_magnitude_and_phase(fixtures):
    fig = plot.figure(fixtures / "windowed.psf", ["z"])
    mag, phase = fig.axes
    z = expected("z")[1:]  # the first value is 0: -inf dB
    # The legend names the signal with its units, as for a real signal.
    np.testing.assert_allclose(lines(mag)["z (A)"].get_ydata()[1:], 20 * np.log10(np.abs(z)))
    np.testing.assert_allclose(lines(phase)["z (A)"].get_ydata(), np.degrees(np.angle(expected("z"))))
    assert mag.get_ylabel() == "magnitude (dB)" and phase.get_ylabel() == "phase (deg)"
    assert phase.get_xlabel() == "time (s)" and mag.get_shared_x_axes().joined(mag, phase)


def test_real_signals_beside_complex_ones_get_their_own_panel(fixtures):
    fig = plot.figure(fixtures / "windowed.psf", ["z", "v"])
    values, mag, phase = fig.axes
    assert list(lines(values)) == ["v (V)"] and list(lines(mag)) == ["z (A)"] and list(lines(phase)) == ["z (A)"]
    np.testing.assert_array_equal(lines(values)["v (V)"].get_ydata(), expected("v"))
    assert values.get_title() and not mag.get_title()  # the title stands over the top panel
    assert mag.get_ylabel() == "magnitude (dB)"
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
