"""korvel.open_results: a results directory by its index, or by its files."""

import errno
import os
import pathlib
import subprocess
import sys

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


@pytest.mark.parametrize("data_file, shown", [("../run/dcOp.dc", "../run/dcOp.dc"), ("/etc/passwd", "/etc/passwd"),
                                               ("sub/a.dc", "sub/a.dc"), ("..", ".."), ("a\0/../b", "a\\0/../b")],
                         ids=["up", "absolute", "below", "dotdot", "nul"])
def test_an_entry_that_leads_outside_its_directory_is_refused_alone(fixtures, tmp_path, data_file, shown):
    (tmp_path / "ac1..ac").write_bytes((fixtures / "run" / "dcOp.dc").read_bytes())
    (tmp_path / "logFile").write_bytes((
        'HEADER\nTYPE\n"analysisInst" STRUCT(\n"dataFile" STRING *\n)\nVALUE\n'
        f'"x" "analysisInst" ("{data_file}")\n"ac" "analysisInst" ("ac1..ac")\nEND\n').encode())
    run = korvel.open_results(tmp_path)
    assert list(run) == ["x", "ac"]
    with run["ac"].open() as f:
        assert f["out"] == 0.75
    x = run["x"]
    # Worded as a malformed index is: the reason with its line and column,
    # then (in the exception) the index's path.
    message = f'Invalid PSF text File at line 7, column 1: analysis "x": dataFile "{shown}" is not the name ' \
              'of a file in the directory'
    assert (x.refused, x.file) == (message, None)
    with pytest.raises(korvel.InvalidFileError) as info:
        x.open()
    assert str(info.value) == f"{message}: {tmp_path}/logFile"
    assert (info.value.filename, info.value.line, info.value.column) == (str(tmp_path / "logFile"), 7, 1)


def test_an_index_that_is_a_fifo_is_an_open_error(tmp_path):
    # In a child with a bound: a regression would wait for a writer forever.
    os.mkfifo(tmp_path / "logFile")
    code = ("import errno, korvel, sys\n"
            "try:\n    korvel.open_results(sys.argv[1])\n"
            "except korvel.FileOpenError as e:\n"
            "    print(e.errno == errno.EINVAL, e.filename, e.strerror)\n")
    done = subprocess.run([sys.executable, "-c", code, str(tmp_path)], capture_output=True, text=True,
                          timeout=60, env=child_env())
    assert done.stdout == f"True {tmp_path}/logFile Error opening PSF file: not a regular file\n", done.stderr
    done = subprocess.run([sys.executable, "-m", "korvel", "view", str(tmp_path), "--no-browser"],
                          capture_output=True, text=True, timeout=60, env=child_env())
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"korvel view: {tmp_path}/logFile: Error opening PSF file: not a regular file\n"


def test_what_is_no_directory(tmp_path):
    with pytest.raises(korvel.FileOpenError) as info:
        korvel.open_results(tmp_path / "missing")
    assert info.value.errno == errno.ENOENT and info.value.filename == str(tmp_path / "missing")
    (tmp_path / "file").write_bytes(b"x")
    with pytest.raises(korvel.FileOpenError) as info:
        korvel.open_results(tmp_path / "file")
    assert info.value.errno == errno.ENOTDIR


def child_env():
    return dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(korvel.__file__))))


def run_plot(*args, cwd=None):
    env = child_env()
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
