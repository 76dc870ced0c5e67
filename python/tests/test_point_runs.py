"""Runs of points read where they lie in the file (the viewer's large
traces): the values of any run of points equal those of the whole trace,
in both layouts, across the blocks of the windowed one; what cannot be read
so says None; a run outside the sweep or a broken layout is an error."""

import shutil

import numpy as np
import pytest

import korvel
from fixtures import BIG_POINTS, POINTS, expected

# Runs at the ends, across the windowed layout's blocks of 8 points, single
# points, none.
RUNS = [(0, POINTS), (0, 1), (POINTS - 1, 1), (7, 2), (8, 8), (5, 30), (39, 0), (40, 0), (0, 0), (13, 1)]


@pytest.mark.parametrize("first, count", RUNS)
def test_a_run_is_the_whole_trace_s_slice(swept_path, first, count):
    with korvel.open(swept_path) as f:
        got = f._reader.read_run(["v", "n", "g1"], first, count)
        assert got is not None
        sweep, (v, n, g1) = got
        stop = first + count
        for have, name in [(sweep, "time"), (v, "v"), (n, "n"), (g1, "g1")]:
            assert have.dtype == np.float64
            np.testing.assert_array_equal(have, expected(name)[first:stop].astype(np.float64))
        assert f._reader.read_run(["v"], first, count, sweep=False)[0] is None


def test_runs_of_a_larger_file_tile_it(fixtures):
    with korvel.open(fixtures / "big.psf") as f:
        whole = f["v"]
        pieces = [f._reader.read_run(["v"], a, min(3001, BIG_POINTS - a))[1][0] for a in range(0, BIG_POINTS, 3001)]
    np.testing.assert_array_equal(np.concatenate(pieces), whole)


@pytest.mark.parametrize("name", ["b", "z", "s"])
def test_a_trace_that_is_not_a_plain_word_is_not_read_so(swept_path, name):
    with korvel.open(swept_path) as f:
        assert f._reader.read_run([name], 0, 3) is None


def test_the_text_form_and_a_non_swept_file_are_not_read_so(fixtures):
    with korvel.open(fixtures / "simple.txt") as f:
        assert f._reader.read_run(["v"], 0, 3) is None
    with korvel.open(fixtures / "dcop.psf") as f:
        assert f._reader.read_run([], 0, 0) is None


@pytest.mark.parametrize("first, count", [(-1, 1), (0, POINTS + 1), (POINTS, 1), (2**40, 1), (0, -1)])
def test_a_run_outside_the_sweep_is_an_error(swept_path, first, count):
    with korvel.open(swept_path) as f:
        with pytest.raises((korvel.Error, ValueError)):
            f._reader.read_run(["v"], first, count)


def test_a_name_that_is_no_trace_is_a_key_error(swept_path):
    with korvel.open(swept_path) as f:
        with pytest.raises(KeyError):
            f._reader.read_run(["nope"], 0, 1)


@pytest.mark.parametrize("layout", ["simple", "windowed"])
def test_a_broken_record_or_block_head_is_an_error_not_a_wrong_value(fixtures, tmp_path, layout):
    # The head of the last record (simple) or of the last block (windowed)
    # overwritten: a run over it fails, one before it still reads.
    source = fixtures / f"{layout}.psf"
    data = bytearray(source.read_bytes())
    with korvel.open(source) as f:
        good = f._reader.read_run(["v"], 0, POINTS)[1][0]
    head = (16).to_bytes(4, "big")
    # The last typed-item head before the values' end: the last record's
    # (simple) or block's (windowed) first word.
    if layout == "simple":
        at = _last_record(data, head)
    else:
        at = _last_block(data)
    data[at:at + 4] = (99).to_bytes(4, "big")
    broken = tmp_path / "broken.psf"
    broken.write_bytes(bytes(data))
    with korvel.open(broken) as f:
        np.testing.assert_array_equal(f._reader.read_run(["v"], 0, 8)[1][0], good[:8])
        with pytest.raises(korvel.Error):
            f._reader.read_run(["v"], POINTS - 1, 1)


def _last_record(data, head):
    # Records of the simple layout are 16 + 5 traces' items + the group's:
    # the last record starts one record length before the values' end, found
    # as the sweep's chunk (16, id 10, 19.5 as a big-endian double).
    import struct

    marker = head + (10).to_bytes(4, "big") + struct.pack(">d", (POINTS - 1) * 0.5)
    at = bytes(data).rfind(marker)
    assert at > 0
    return at


def _last_block(data):
    # The last block holds points 32 .. 39: its head is 16 and then 8, right
    # before the sweep value 16.0 (point 32).
    import struct

    marker = (16).to_bytes(4, "big") + (8).to_bytes(4, "big") + struct.pack(">d", 32 * 0.5)
    at = bytes(data).rfind(marker)
    assert at > 0
    return at
