"""Threads on one File and on several; a File travels as its path."""

import concurrent.futures
import os
import subprocess
import pickle
import sys
import threading
import time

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


@pytest.mark.parametrize("query", ["read", "getitem"])
def test_the_gil_is_released_while_a_file_is_read(fixtures, query):
    """A thread that waits for the GIL runs while the query is inside the
    reader. With a switch interval of 100 s the interpreter never takes the
    GIL from this thread, so only a query that releases it lets the other
    thread in while the queries run. The queries repeat until the other
    thread has run: how soon the system schedules it does not matter, only
    that it can; the bound (far below the switch interval) stops a query
    that never lets it in."""
    path = fixtures / "big.psf"
    f = korvel.open(path)
    queries = {"read": lambda: f.read(["v", "s", "g1"]), "getitem": lambda: f["v"]}
    go = threading.Lock()
    go.acquire()
    state = {"inside": False, "seen": None}

    def other():
        with go:
            state["seen"] = state["inside"]

    old = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        t = threading.Thread(target=other)
        t.start()
        state["inside"] = True
        go.release()
        # Nothing between the queries lets the other thread in.
        give_up = time.monotonic() + 60
        while state["seen"] is None and time.monotonic() < give_up:
            queries[query]()
        state["inside"] = False
        t.join()
    finally:
        sys.setswitchinterval(old)
    assert state["seen"] is True


# The open of a FIFO ends only when a writer has written the file and closed
# it; here the writer is a Python thread of the same process, so the open
# ends only if it lets that thread have the GIL while it waits for the
# bytes. In a child, killed if it hangs.
OPEN_FROM_A_THREADS_FIFO = """
import sys, threading, korvel
fifo, source = sys.argv[1:]
data = open(source, "rb").read()
sys.setswitchinterval(100.0)

def writer():
    with open(fifo, "wb") as out:  # returns once the reader has opened it
        out.write(data)

t = threading.Thread(target=writer)
t.start()
f = korvel.open(fifo)
t.join()
print(len(f["v"]))
"""


def test_the_gil_is_released_while_a_file_is_opened(fixtures, tmp_path):
    fifo = tmp_path / "big.fifo"
    os.mkfifo(fifo)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(korvel.__file__))))
    try:
        done = subprocess.run([sys.executable, "-c", OPEN_FROM_A_THREADS_FIFO, str(fifo), str(fixtures / "big.psf")],
                              capture_output=True, text=True, env=env, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the open held the GIL while it waited for the writer thread")
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{BIG_POINTS}\n"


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


def test_many_runs_example_prints_a_table(fixtures):
    script = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "many_runs.py")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(korvel.__file__))))
    done = subprocess.run([sys.executable, script, str(fixtures), "g1"], capture_output=True, text=True,
                          env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    rows = {line.split()[0]: line.split() for line in done.stdout.splitlines()[1:]}
    assert rows["simple.psf"][1:] == ["tran", "40", f"{-39.25:.6g}", "V"]
    assert rows["big.psf"][2] == str(BIG_POINTS)
    assert rows["dcop.psf"][1:] == ["dcOp", "-", "-"]
