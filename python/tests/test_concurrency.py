"""Threads on one File and on several; a File travels as its path."""

import concurrent.futures
import pickle
import threading

import numpy as np
import pytest

import korvel
from fixtures import BIG_POINTS, SWEPT_NAMES, expected


def check_big(f):
    got = f.read(["v", "s"])
    np.testing.assert_array_equal(got["v"], expected("v", BIG_POINTS))
    np.testing.assert_array_equal(got["s"], expected("s", BIG_POINTS))
    np.testing.assert_array_equal(f["g1"], expected("g1", BIG_POINTS))
    assert f.type("z").kind == "complex" and f.names == SWEPT_NAMES


def run_threads(target, count=8):
    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        for future in [pool.submit(target, k) for k in range(count)]:
            future.result()


def test_threads_share_one_file(fixtures):
    with korvel.open(fixtures / "big.psf") as f:
        run_threads(lambda k: [check_big(f) for _ in range(3)])


def test_threads_each_with_their_own_file(fixtures):
    def work(k):
        path = fixtures / ("big.psf" if k % 2 else "windowed.psf")
        with korvel.open(path) as f:
            if k % 2:
                check_big(f)
            else:
                np.testing.assert_array_equal(f["z"], expected("z"))

    run_threads(work)


def test_reading_runs_while_other_threads_hold_the_gil(fixtures):
    """A long read releases the GIL: a Python thread keeps counting meanwhile."""
    with korvel.open(fixtures / "big.psf") as f:
        ticks = []
        stop = threading.Event()

        def count():
            while not stop.is_set():
                ticks.append(1)

        counter = threading.Thread(target=count)
        counter.start()
        try:
            for _ in range(20):
                f.read()
        finally:
            stop.set()
            counter.join()
        assert len(ticks) > 0


def test_close_while_another_thread_reads(fixtures):
    f = korvel.open(fixtures / "big.psf")
    started = threading.Barrier(2)
    errors = []

    def reader():
        started.wait()
        try:
            for _ in range(50):
                check_big(f)
        except ValueError as e:  # closed under it: the orderly answer
            assert "closed" in str(e)
        except Exception as e:  # anything else is a fault
            errors.append(e)

    t = threading.Thread(target=reader)
    t.start()
    started.wait()
    f.close()
    t.join()
    assert errors == []


def test_pickle_reopens_from_the_path(fixtures):
    with korvel.open(fixtures / "windowed.psf") as f:
        g = pickle.loads(pickle.dumps(f))
        assert g is not f and g.path == f.path and not g.closed
        np.testing.assert_array_equal(g["n"], f["n"])
        g.close()
    with pytest.raises(ValueError, match="closed"):
        pickle.dumps(f)


def final_value(f, name):
    return f.path, float(f[name][-1])


def test_process_pool_maps_over_files(fixtures):
    files = [korvel.open(fixtures / n) for n in ("simple.psf", "windowed.psf", "big.psf")]
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        results = list(pool.map(final_value, files, ["g0"] * 3))
    assert results == [(f.path, float(f["g0"][-1])) for f in files]
    for f in files:
        f.close()
