"""korvel.open_results: a results directory by its index, or by its files."""

import errno

import numpy as np
import pytest

import korvel
from fixtures import expected


def test_the_index_gives_the_analyses_in_its_order(fixtures):
    run = korvel.open_results(fixtures / "run")
    assert list(run) == ["tran-tran", "dcOp-dc", "ac-ac"]  # not sorted
    assert len(run) == 3 and "dcOp-dc" in run and "dcOp.dc" not in run
    tran = run["tran-tran"]
    assert tran.name == "tran-tran"
    assert tran.type == "tran"
    assert tran.file == str(fixtures / "run" / "tran.tran")
    assert tran.description == "Transient Analysis `tran': time = (0 s -> 19.5 s)"
    assert tran.sweep_variables == ["time"]
    assert tran.data_type == "swept_scalar"
    assert (tran.format, tran.parent) == ("PSF", "")
    assert run["ac-ac"].parent == "tran-tran"
    assert run["dcOp-dc"].sweep_variables == []
    assert [a.type for a in run.values()] == ["tran", "dc", "ac"]


def test_each_analysis_opens_in_its_own_form(fixtures):
    run = korvel.open_results(fixtures / "run")
    with run["tran-tran"].open() as f:
        assert f.form == "text"
        np.testing.assert_array_equal(f["v"], expected("v"))
    with run["ac-ac"].open() as f:
        assert f.form == "binary"
        np.testing.assert_array_equal(f["z"], expected("z"))
    with run["dcOp-dc"].open() as f:
        assert not f.swept and f["out"] == 0.75


def test_members_are_found_by_name(fixtures):
    run = korvel.open_results(fixtures / "reordered")
    assert list(run) == ["tran-tran", "dcOp-dc"]
    tran = run["tran-tran"]
    assert (tran.type, tran.sweep_variables) == ("tran", ["time"])
    assert tran.file == str(fixtures / "reordered" / "tran.tran")
    assert tran.description.startswith("Transient Analysis")
    assert (tran.format, tran.parent) == ("", "")


def test_without_an_index_the_psf_files_by_content(fixtures):
    plain = korvel.open_results(fixtures / "plain")
    assert not plain.indexed
    assert list(plain) == ["a.dc", "b.tran"]  # notes.txt is no PSF file
    a = plain["a.dc"]
    assert a.file == str(fixtures / "plain" / "a.dc")
    assert (a.type, a.description, a.sweep_variables) == (None, "", [])
    assert plain["b.tran"].open().form == "text"


@pytest.mark.parametrize(
    "text, where",
    [
        ('HEADER\n"PSFversion" "1.00"\nTYPE\n"analysisInst" STRUCT(\n"dataFile" STRING *\nVALUE\nEND\n',
         " at line 6, column 1: "),
        ('HEADER\nTYPE\n"analysisInst" STRUCT(\n"dataFile" STRING *\n)\nVALUE\n"a" "analysisInst" ("a.tran"\n',
         " at line 8, column 1: "),
    ],
    ids=["unclosed struct", "cut short"],
)
def test_a_malformed_index_names_line_and_column(tmp_path, text, where):
    (tmp_path / "logFile").write_text(text)
    with pytest.raises(korvel.InvalidFileError) as info:
        korvel.open_results(tmp_path)
    message = str(info.value)
    assert message.startswith(f"Invalid PSF text File{where}"), message
    assert message.endswith(f": {tmp_path}/logFile"), message
    assert info.value.filename == str(tmp_path / "logFile")


@pytest.mark.parametrize("data_file", ["../run/dcOp.dc", "/etc/passwd", "sub/a.dc", ".."])
def test_an_index_that_leads_outside_its_directory_is_refused(tmp_path, data_file):
    (tmp_path / "logFile").write_text(
        'HEADER\nTYPE\n"analysisInst" STRUCT(\n"dataFile" STRING *\n)\nVALUE\n'
        f'"x" "analysisInst" ("{data_file}")\nEND\n')
    with pytest.raises(korvel.InvalidFileError, match="is not the name of a file in the directory") as info:
        korvel.open_results(tmp_path)
    assert str(info.value).startswith('Invalid PSF text File at line 7, column 1: analysis "x": dataFile')
    assert str(info.value).endswith(f": {tmp_path}/logFile")
    assert (info.value.line, info.value.column) == (7, 1)


def test_what_is_no_directory(tmp_path):
    with pytest.raises(korvel.FileOpenError) as info:
        korvel.open_results(tmp_path / "missing")
    assert info.value.errno == errno.ENOENT and info.value.filename == str(tmp_path / "missing")
    (tmp_path / "file").write_bytes(b"x")
    with pytest.raises(korvel.FileOpenError) as info:
        korvel.open_results(tmp_path / "file")
    assert info.value.errno == errno.ENOTDIR


def run_plot(*args, cwd=None):
    import os
    import subprocess
    import sys

    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(korvel.__file__))))
    return subprocess.run([sys.executable, "-m", "korvel", "plot", *map(str, args)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)


def test_plot_an_analysis_of_a_directory(fixtures, tmp_path):
    from korvel import plot

    done = run_plot(fixtures / "run", "tran-tran", "v", "g*", "-o", tmp_path / "out.png")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out.png").read_bytes()[:4] == b"\x89PNG"
    # The same figure as from the file itself, which is in the text form.
    path, patterns = plot.analysis_file(fixtures / "run", ["tran-tran", "v"], None)
    assert (path, patterns) == (str(fixtures / "run" / "tran.tran"), ["v"])
    (ax,) = plot.figure(path, patterns).axes
    np.testing.assert_array_equal(ax.get_lines()[0].get_ydata(), expected("v"))


def test_plot_from_a_directory_needs_an_analysis_it_lists(fixtures):
    done = run_plot(fixtures / "run", "nope", "v")
    assert done.returncode == 1
    assert "no analysis 'nope' in the results directory (analyses: tran-tran, dcOp-dc, ac-ac)" in done.stderr
    done = run_plot(fixtures / "run", "tran-tran")  # no GLOB after the analysis
    assert done.returncode == 2 and "followed by an analysis name and at least one GLOB" in done.stderr
