"""Files a run has not finished: read in part with partial=True, refused
without it, and followed with refresh() while another process appends."""

import os
import select
import subprocess
import sys

import numpy as np
import pytest

import korvel
from fixtures import POINTS, SWEPT_NAMES, expected


def _same(name, values, npoints):
    want = expected(name, npoints)
    assert len(values) == npoints
    if want.dtype.names:
        for field in want.dtype.names:
            np.testing.assert_array_equal(values[field], want[field])
    else:
        np.testing.assert_array_equal(values, want)


@pytest.mark.parametrize("name, points", [("cut_simple.psf", 13), ("cut_windowed.psf", 24)])
def test_a_prefix_gives_its_complete_points(fixtures, name, points):
    path = fixtures / name
    with korvel.open(path, partial=True) as f:
        assert f.complete is False
        assert f.npoints == points
        size = os.path.getsize(path)
        assert f.partial_reason == (f"no section table: the file ends at byte {size:,}; "
                                    f"{points:,} of the points are complete")
        _same("time", f.sweep, points)
        for n in SWEPT_NAMES:
            _same(n, f[n], points)
        values = f.read()
        for n in SWEPT_NAMES:
            _same(n, values[n], points)
        # Nothing was appended.
        assert f.refresh() == 0


def test_a_text_prefix_gives_its_complete_points(fixtures):
    with korvel.open(fixtures / "cut_simple.txt", partial=True) as f:
        assert f.complete is False
        assert 0 < f.npoints < POINTS
        assert f.partial_reason.startswith("no END: the file ends at byte ")
        for n in SWEPT_NAMES:
            _same(n, f[n], f.npoints)


@pytest.mark.parametrize("name", ["simple.psf", "windowed.psf", "simple.txt", "dcop.psf"])
def test_a_complete_file_reads_as_always_with_partial(fixtures, name):
    with korvel.open(fixtures / name, partial=True) as f, korvel.open(fixtures / name) as g:
        assert f.complete is True
        assert f.partial_reason is None
        assert f.npoints == (POINTS if g.swept else 0)
        assert f.names == g.names
        for n in g.names:
            np.testing.assert_array_equal(np.asarray(f[n]), np.asarray(g[n]))


_UNPATCHED = ["unpatched_simple_0.psf", "unpatched_simple_past.psf", "unpatched_windowed_0.psf",
              "unpatched_windowed_past.psf"]


@pytest.mark.parametrize(
    "name, cause",
    [("cut_simple.psf", "no section table"), ("cut_windowed.psf", "no section table")]
    # Table and trailer written, the end words still placeholders.
    + [(name, "end offsets not written yet") for name in _UNPATCHED],
)
def test_without_partial_a_prefix_is_incomplete(fixtures, name, cause):
    path = fixtures / name
    with pytest.raises(korvel.InvalidFileError) as caught:
        korvel.open(path)
    size = os.path.getsize(path)
    assert str(caught.value) == (f"incomplete: {cause} (the file ends at byte {size:,}; use "
                                 f"partial=True to read the complete points): {path}")
    assert caught.value.filename == str(path)


@pytest.mark.parametrize("name", _UNPATCHED)
def test_a_file_without_its_end_words_gives_every_point_in_part(fixtures, name):
    with korvel.open(fixtures / name, partial=True) as f:
        assert f.npoints == POINTS
        for n in SWEPT_NAMES:
            _same(n, f[n], POINTS)


def test_a_prefix_of_a_file_without_a_sweep_is_refused_also_in_part(fixtures):
    path = fixtures / "cut_dcop.psf"
    with pytest.raises(korvel.InvalidFileError, match="a file without a sweep has no complete points"):
        korvel.open(path, partial=True)


def test_a_prefix_pickles_as_one_read_in_part(fixtures):
    import pickle

    f = pickle.loads(pickle.dumps(korvel.open(fixtures / "cut_simple.psf", partial=True)))
    assert f.npoints == 13


# A child process that grows a file to each piece it is told of, in place
# (never truncating it), and says "done" once the piece is written.
_GROWER = r"""
import os, sys
target = sys.argv[1]
for line in sys.stdin:
    data = open(line.strip(), "rb").read()
    fd = os.open(target, os.O_WRONLY | os.O_CREAT, 0o644)
    had = os.lseek(fd, 0, os.SEEK_END)
    os.pwrite(fd, data[:had], 0)
    os.pwrite(fd, data[had:], had)
    os.close(fd)
    print("done", flush=True)
"""


class _Grower:
    def __init__(self, target):
        self.proc = subprocess.Popen([sys.executable, "-c", _GROWER, str(target)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def grow_to(self, piece, bound=60):
        self.proc.stdin.write(f"{piece}\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], bound)
        assert ready, "the writer did not write its piece"
        assert self.proc.stdout.readline().strip() == "done"

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(60)


def test_refresh_reads_what_another_process_appends(fixtures, tmp_path):
    target = tmp_path / "growing.psf"
    grower = _Grower(target)
    try:
        grower.grow_to(fixtures / "growing.0.psf")
        f = korvel.open(target, partial=True)
        assert f.npoints == 0
        assert len(f["v"]) == 0
        total = 0
        for k, points in [(1, 8), (2, 16), (3, 32), (4, POINTS)]:
            grower.grow_to(fixtures / f"growing.{k}.psf")
            total += f.refresh()
            assert total == points == f.npoints
            for n in SWEPT_NAMES:
                _same(n, f[n], points)
        assert f.complete is True
        assert f.partial_reason is None
        assert f.refresh() == 0
    finally:
        grower.close()


def test_refresh_of_a_file_that_shrank_raises_file_changed(fixtures, tmp_path):
    target = tmp_path / "shrinking.psf"
    target.write_bytes((fixtures / "growing.3.psf").read_bytes())
    f = korvel.open(target, partial=True)
    assert f.npoints == 32
    with open(target, "r+b") as out:
        out.truncate(os.path.getsize(fixtures / "growing.1.psf"))
    with pytest.raises(korvel.FileChangedError) as caught:
        f.refresh()
    assert caught.value.filename == str(target)


def test_xarray_reads_a_prefix_with_partial(fixtures, tmp_path):
    xr = pytest.importorskip("xarray")
    target = tmp_path / "growing.psf"
    target.write_bytes((fixtures / "growing.2.psf").read_bytes())
    with pytest.raises(korvel.InvalidFileError, match="incomplete"):
        xr.open_dataset(target, engine="korvel")
    ds = xr.open_dataset(target, engine="korvel", partial=True)
    try:
        assert ds.sizes["time"] == 16
        # The file grows meanwhile: the Dataset keeps its points.
        target.write_bytes((fixtures / "growing.3.psf").read_bytes())
        np.testing.assert_array_equal(ds["v"].values, expected("v", 16))
        ds.load()
        np.testing.assert_array_equal(ds["g1"].values, expected("g1", 16))
    finally:
        ds.close()
