"""Numbers in their units: which units take an SI prefix, and the text of a
number, as korvel plot writes it (the page's twin is checked against the
same table in test_viewer_browser.py)."""

import json
import pathlib

import pytest

from korvel import plot, units

TABLE = json.loads((pathlib.Path(__file__).parent / "number_texts.json").read_text(encoding="utf-8"))


def number(v):
    return float(v)


@pytest.mark.parametrize("value, unit, digits, text", TABLE["format"])
def test_format_value(value, unit, digits, text):
    assert units.format_value(number(value), unit, digits) == text


@pytest.mark.parametrize("magnitude, step, least, digits", TABLE["digits"])
def test_digits_for(magnitude, step, least, digits):
    assert units.digits_for(magnitude, step, least) == digits


@pytest.mark.parametrize("unit, takes", [
    ("", True), ("V", True), ("s", True), ("Hz", True), ("Ohm", True), ("Ω", True), ("m", True), ("deg", True),
    ("V^2/Hz", False), ("V**2", False), ("V2", False), ("V²", False), ("A/sqrt(Hz)", False), ("V/m", False),
    ("V s", False), ("V*s", False), ("mA", False), ("ns", False), ("kOhm", False), ("uV", False), ("µs", False),
    ("dB (V)", False),
])
def test_which_units_take_a_prefix(unit, takes):
    assert units.prefixable(unit) is takes


def test_the_plot_of_a_noise_analysis_writes_no_prefix_on_its_units(fixtures):
    fig = plot.figure(fixtures / "noise.psf", ["out"])
    (ax,) = fig.axes
    fig.canvas.draw()
    texts = [t.get_text() for t in ax.get_yticklabels() if t.get_text()]
    assert texts and all(t.endswith("e-18 V^2/Hz") or t == "0 V^2/Hz" for t in texts), texts
    assert len(set(texts)) == len(texts)
    assert plot.formatter("V^2/Hz")(3.5e-17) == "35e-18 V^2/Hz"
    assert ax.xaxis.get_major_formatter()(2e3) == "2 kHz"
