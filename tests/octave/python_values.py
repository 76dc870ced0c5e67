"""What the Python package reads from PSF files, as JSON for the Octave test
(korvel_octave_tests.m): per file its form, sweep, names, kinds, units,
header property names and every number, struct members flattened to
NAME.member as korvel_read names them. Numbers travel as the hex digits of
their IEEE 754 bits (Octave's hex2num reads them back bit for bit; its
jsondecode does not round every decimal to the nearest double).

    python_values.py OUT.json FILE...
"""
import json
import struct
import sys

import numpy as np

import korvel


def bits(values):
    return [struct.pack(">d", float(x)).hex() for x in values]


def parts(value):
    """(re, im) lists of a numeric value or array; im None for real kinds."""
    a = np.atleast_1d(np.asarray(value))
    if np.iscomplexobj(a):
        return bits(a.real), bits(a.imag)
    return bits(a), None


def leaves(name, value, out):
    if isinstance(value, dict):
        for key, member in value.items():
            leaves(name + "." + key, member, out)
    elif isinstance(value, np.ndarray) and value.dtype.names:
        for key in value.dtype.names:
            leaves(name + "." + key, value[key], out)
    elif isinstance(value, (str, list)):
        return  # texts and arrays of the text form: no numbers
    else:
        re, im = parts(value)
        out.append({"name": name, "re": re, "im": im if im is not None else []})


def describe(path):
    f = korvel.open(path)
    names = f.names
    entry = {
        "path": path,
        "form": f.form,
        "swept": bool(f.swept),
        "names": names,
        "kinds": [f.type(n).kind for n in names],
        "units": [f.units(n) for n in names],
        "header": sorted(f.header),
        "sweep_name": f.sweep_name or "",
        "sweep_units": (f.sweep_units() or "") if f.swept else "",
        "sweep": bits(f.sweep) if f.swept else [],
        "leaves": [],
    }
    values = f.read()
    for n in names:
        leaves(n, values[n], entry["leaves"])
    return entry


def main():
    out = sys.argv[1]
    with open(out, "w") as stream:
        json.dump([describe(p) for p in sys.argv[2:]], stream)


if __name__ == "__main__":
    main()
