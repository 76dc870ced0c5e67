"""The values of the files that write_py_fixtures writes (see its source)."""

import numpy as np

POINTS = 40
BIG_POINTS = 20000
SWEPT_NAMES = ["v", "n", "b", "z", "s", "g0", "g1"]
STRUCT_DTYPE = np.dtype([("x", "<f8"), ("k", "<i4"), ("c", "i1")])


def expected(name, npoints=POINTS):
    i = np.arange(npoints)
    if name == "time":
        return i * 0.5
    if name == "v":
        return 1.5 * i - 3
    if name == "n":
        return (7 * i - 20).astype(np.int32)
    if name == "b":
        return ((3 * i) % 200 - 100).astype(np.int8)
    if name == "z":
        return (i - 2j * i).astype(np.complex128)
    if name == "s":
        out = np.zeros(npoints, STRUCT_DTYPE)
        out["x"] = i / 4
        out["k"] = -i
        out["c"] = i % 100 - 50
        return out
    if name == "g0":
        return i + 0.25
    if name == "g1":
        return -i - 0.25
    raise KeyError(name)


DCOP_VALUES = {
    "out": 0.75,
    "cnt": -7,
    "flag": -3,
    "i": 1 - 2j,
    "m1": {"vth": 0.45, "region": 2, "alpha": 65},
    "c1": {"w": 1.25, "dev": {"q": 3, "p": 0.5 + 0.25j}},
}
