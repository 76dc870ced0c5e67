"""korvel convert FILE OUT [-s GLOB]...: a PSF file as MATLAB, NetCDF-4 or HDF5.

The format is OUT's extension:

  .mat        MATLAB (scipy.io.savemat, level 5): one variable per signal
              (struct members as NAME.member) under a MATLAB-valid name, the
              sweep parameter as a variable of its own, and two structs
              mapping those names to the originals ("names") and to the
              units ("units"). Complex values stay complex; a swept signal
              is a column.
  .nc         NetCDF-4 (xarray's netCDF4 store): the Dataset of
              File.to_xarray. NetCDF has no complex type, so a complex
              signal NAME is two variables "NAME.real" and "NAME.imag",
              each with the attribute "complex" = "real" or "imag".
  .h5, .hdf5  HDF5 (h5py): one dataset per signal at the top level, the
              sweep parameter one of its own, complex kept complex; the
              attributes of File.to_xarray on each, the header on the file.

Every variable of .nc and .h5 carries its original name in the attribute
"name": a "/" in a name (a group separator in both formats) becomes "_".
A trace named as the sweep parameter is written under the name the Dataset
gives it (NAME_1, see korvel.dataset), its own name in "name" (and in the
"names" struct of .mat).

The text form's values that are no numbers: a string is a string in every
format (MATLAB char, NetCDF-4 and HDF5 variable-length strings); an array
of numbers or strings is an array (a dimension "VAR.dim_K" of its own per
axis in .nc; complex elements as "VAR.real" and "VAR.imag"); an array
whose elements are structs or arrays of different lengths is a cell array
in .mat, and stops .nc and .h5 with a message naming the signal and why.

A name, unit, property or string that is not UTF-8 (Python holds its bytes
as surrogate escapes) or holds a NUL (where NetCDF-4 and HDF5 would end it)
is written with each such byte (one not part of a UTF-8 character, or the
NUL) as the four characters \\xHH (two lower-case hex digits) and each
backslash doubled; so is a text that holds a backslash followed by "x" or
by another backslash. Any other text is written as it is. Reading \\\\ as a
backslash, \\xHH as the byte HH and anything else as it stands gives every
text's bytes back.

-s GLOB selects the signals whose names match the shell-style pattern (as
psfdump -s); it may be repeated. The output is built in memory and written
to a temporary file beside OUT, which takes OUT's place only once it is
complete (an existing OUT swaps names with it at once, then goes): a failed
conversion leaves an existing OUT as it was. The NetCDF-4
and HDF5 files are built in memory and their bytes written with Python's own
I/O: the HDF5 library never handles a failed write itself (the netCDF4 and
h5py of Debian 12 leave the process to crash at exit after such a failure
even when it was caught). scipy writes .mat files with Python's I/O anyway,
so those go straight into the temporary file.

Exit status: 0 success, 1 failure (reported on standard error), 2 bad
command line.
"""

import io
import os
import re
import sys
import tempfile

import numpy as np

USAGE = "usage: korvel convert FILE OUT.mat|OUT.nc|OUT.h5 [-s GLOB]..."
FORMATS = {".mat": "mat", ".nc": "nc", ".h5": "h5", ".hdf5": "h5"}


class ConvertError(Exception):
    """A conversion failed; the message names the file it concerns."""


def main(argv):
    try:
        src, out, patterns = _parse(argv)
    except _Usage as e:
        if e.message:
            print(f"korvel convert: {e.message}\n{USAGE}", file=sys.stderr)
            return 2
        print(USAGE)
        return 0
    try:
        convert(src, out, patterns)
    except ConvertError as e:
        print(f"korvel convert: {e}", file=sys.stderr)
        return 1
    return 0


class _Usage(Exception):
    def __init__(self, message=""):
        super().__init__(message)
        self.message = message


def _parse(argv):
    positional, patterns = [], []
    args = list(argv)
    while args:
        a = args.pop(0)
        if a in ("-h", "--help"):
            raise _Usage()
        if a == "-s":
            if not args:
                raise _Usage("-s needs a pattern")
            patterns.append(args.pop(0))
        elif a.startswith("-s") and len(a) > 2:
            patterns.append(a[2:])
        elif a.startswith("-") and a != "-":
            raise _Usage(f"unknown option {a!r}")
        else:
            positional.append(a)
    if len(positional) != 2:
        raise _Usage("expected FILE and OUT")
    src, out = positional
    if _format(out) is None:
        raise _Usage(f"{out}: the extension must be .mat, .nc, .h5 or .hdf5")
    return src, out, patterns


def _format(out):
    return FORMATS.get(os.path.splitext(out)[1].lower())


def convert(src, out, patterns=()):
    """Writes the signals of `src` that `patterns` select (all without) to
    `out`, in the format of its extension; raises ConvertError."""
    import korvel

    from . import dataset

    fmt = _format(out)
    if fmt is None:
        raise ConvertError(f"{out}: the extension must be .mat, .nc, .h5 or .hdf5")
    try:
        with korvel.open(src) as f:
            names = [n for n in f.names if _selected(n, patterns)]
            if not names:
                raise ConvertError(f"{src}: " + ("no signal matches the -s patterns" if patterns else "the file has no signals"))
            leaves = dataset.leaves(f, names)
            values = f.read(list(dict.fromkeys(leaf.signal for leaf in leaves)))
            sweep = dataset.sweep_coordinate(f)
            header = dict(f.header)
    except korvel.Error as e:
        raise ConvertError(str(e)) from None
    columns = []
    for leaf in leaves:
        try:
            array = _storable(dataset.as_array(leaf, values[leaf.signal]), fmt)
        except _Unstorable as e:
            raise ConvertError(f"{src}: the signal {escaped(leaf.name)!r} cannot be written to {out}: {e}") from None
        columns.append((_escaped_leaf(leaf), array))
    del values
    if sweep is not None:
        sweep = (escaped(sweep[0]), sweep[1], _escaped_attrs(sweep[2]))
    header = _escaped_attrs(header)
    _replace(out, lambda fh: _WRITERS[fmt](fh, columns, sweep, header))


def _selected(name, patterns):
    """Whether -s selects the signal, with psfdump's own patterns."""
    from . import glob_match

    return not patterns or any(glob_match(p, name) for p in patterns)


# -- texts and values -----------------------------------------------------------------


def escaped(text):
    """`text` as a str every format can store, from which its bytes come
    back exactly: unchanged when it is UTF-8 without a NUL (NetCDF-4 and
    HDF5 end their strings and names at one) and holds neither of the two
    escapes; otherwise each byte that is not UTF-8 (a surrogate escape, as
    the package holds such bytes) and each NUL as \\xHH and each backslash
    as \\\\. Reading \\\\ as a backslash, \\xHH as the byte HH and anything
    else as it stands undoes both cases."""
    try:
        text.encode("utf-8")
        if "\0" not in text and "\\\\" not in text and "\\x" not in text:
            return text
    except UnicodeEncodeError:
        pass
    raw = text.replace("\\", "\\\\").replace("\0", "\\x00").encode("utf-8", "surrogateescape")
    return raw.decode("utf-8", "backslashreplace")


def _escaped_value(value):
    if isinstance(value, str):
        return escaped(value)
    if isinstance(value, (list, tuple)):
        return [_escaped_value(v) for v in value]
    if isinstance(value, dict):
        return {escaped(k): _escaped_value(v) for k, v in value.items()}
    return value


def _escaped_attrs(attrs):
    return {escaped(k): _escaped_value(v) for k, v in attrs.items()}


def _escaped_leaf(leaf):
    from .dataset import Leaf

    return Leaf(escaped(leaf.var), leaf.signal, leaf.members, leaf.kind, _escaped_attrs(leaf.attrs), leaf.swept,
                name=escaped(leaf.name))


class _Unstorable(Exception):
    """A value the format has no form for; the message says why."""


def _storable(array, fmt):
    """A column of as_array as the writers take it: numbers as they are;
    a string value as a 0-d object array of its (escaped) str; an array
    value as a numpy array of its elements (numbers, or strings as objects),
    or for .mat an object array (a cell array) when the elements are no
    such rectangle."""
    if array.dtype != object:
        return array
    if array.ndim:
        # Only a single value is ever a string or an array: the text form
        # sweeps numbers and structs of numbers only.
        raise _Unstorable("a trace of values that are no numbers")
    value = array[()]
    if isinstance(value, str):
        out = np.empty((), object)
        out[()] = escaped(value)
        return out
    if not isinstance(value, list):
        raise _Unstorable(f"a value of the type {type(value).__name__}")
    return _element_array(_escaped_value(value), fmt)


def _element_array(items, fmt):
    shape, leaves = _rectangle(items)
    strings = sum(isinstance(v, str) for v in leaves)
    if shape is None or any(isinstance(v, dict) for v in leaves) or 0 < strings < len(leaves):
        if fmt == "mat":
            return _cells(items)
        if shape is None:
            raise _Unstorable("an array of arrays of different lengths has no form as an array")
        if strings:
            raise _Unstorable("an array of strings and numbers has no form as an array")
        raise _Unstorable("an array of structs has no form in this format")
    if strings:
        out = np.empty(len(leaves), object)
        out[:] = leaves
        return out.reshape(shape)
    if not leaves:
        return np.zeros(shape, np.float64)
    return np.array(leaves).reshape(shape)


def _rectangle(items):
    """(shape, elements in row-major order) of nested lists that form a
    rectangle; (None, elements) when they do not."""
    if not isinstance(items, list):
        return (), [items]
    parts = [_rectangle(v) for v in items]
    elements = [e for _, es in parts for e in es]
    shapes = {p[0] for p in parts}
    if not parts:
        return (0,), []
    if len(shapes) != 1 or None in shapes:
        return None, elements
    return (len(items),) + shapes.pop(), elements


def _cells(items):
    """Nested lists as MATLAB cell arrays (object arrays), structs (dicts)
    kept for scipy to write as MATLAB structs."""
    if not isinstance(items, list):
        return items
    out = np.empty(len(items), object)
    for k, v in enumerate(items):
        out[k] = _cells(v)
    return out


# -- names --------------------------------------------------------------------------


class _Names:
    """Unique names made by `clean`, in the order they are asked for."""

    def __init__(self, clean, limit=None, reserved=()):
        self.clean, self.limit = clean, limit
        self.taken = set(reserved)

    def __call__(self, name):
        base = self.clean(name)
        candidate, n = base, 1
        while candidate in self.taken:
            n += 1
            suffix = f"_{n}"
            stem = base if self.limit is None else base[: self.limit - len(suffix)]
            candidate = stem + suffix
        self.taken.add(candidate)
        return candidate


def matlab_name(name):
    """A MATLAB-valid variable or field name for `name` (63 characters at
    most, a letter first, then letters, digits and underscores)."""
    clean = re.sub(r"[^A-Za-z0-9_]", "_", name)
    if not clean or not clean[0].isalpha() or not clean.isascii():
        clean = "x" + clean
    return clean[:63]


def _slash_free(name):
    clean = name.replace("/", "_")
    return clean if clean not in ("", ".") else "_" + clean


# -- the formats --------------------------------------------------------------------


# Each writer writes the whole file to the open binary file `fh`.


def _mat(fh, columns, sweep, header):
    import scipy.io

    unique = _Names(matlab_name, 63, reserved=("names", "units"))
    mdict, names, units = {}, {}, {}
    if sweep is not None:
        var = unique(sweep[0])
        mdict[var], names[var], units[var] = sweep[1], sweep[0], sweep[2]["units"]
    for leaf, array in columns:
        var = unique(leaf.var)
        if array.dtype == object and array.ndim == 0:
            array = array[()]  # a string: MATLAB char
        mdict[var], names[var], units[var] = array, leaf.name, leaf.attrs["units"]
    mdict["names"] = names
    mdict["units"] = units
    # scipy writes with Python's own I/O: straight into the file.
    scipy.io.savemat(fh, mdict, format="5", long_field_names=True, oned_as="column")


def _nc(fh, columns, sweep, header):
    import netCDF4
    import xarray as xr
    from xarray.backends import NetCDF4DataStore
    from xarray.backends.api import dump_to_store

    unique = _Names(_slash_free)
    dims = () if sweep is None else (unique(sweep[0]),)
    coords = {}
    if sweep is not None:
        coords[dims[0]] = xr.Variable(dims, sweep[1], dict(sweep[2], name=sweep[0]))
    variables = {}
    for leaf, array in columns:
        attrs = dict(leaf.attrs, name=leaf.name)
        var_dims = dims
        if not leaf.swept and array.ndim:
            # An array value: a dimension of its own per axis.
            var_dims = tuple(unique(f"{leaf.var}.dim_{k}") for k in range(array.ndim))
        if array.dtype.kind == "c":
            for part in ("real", "imag"):
                variables[unique(f"{leaf.var}.{part}")] = xr.Variable(
                    var_dims, np.array(getattr(array, part)), dict(attrs, complex=part))
        else:
            variables[unique(leaf.var)] = xr.Variable(var_dims, array, attrs)
    ds = xr.Dataset(variables, coords=coords, attrs=header)
    nc = netCDF4.Dataset("korvel.nc", "w", format="NETCDF4", memory=1 << 20)
    try:
        dump_to_store(ds, NetCDF4DataStore(nc))
    except BaseException:
        nc.close()
        raise
    fh.write(nc.close())


def _h5(fh, columns, sweep, header):
    import h5py

    unique = _Names(_slash_free)
    buf = io.BytesIO()
    with h5py.File(buf, "w") as h5:
        _h5_attrs(h5.attrs, header)
        if sweep is not None:
            d = h5.create_dataset(unique(sweep[0]), data=sweep[1])
            _h5_attrs(d.attrs, dict(sweep[2], name=sweep[0]))
        for leaf, array in columns:
            if array.dtype == object:
                array = array.astype(h5py.string_dtype())  # strings: variable-length UTF-8
            d = h5.create_dataset(unique(leaf.var), data=array)
            _h5_attrs(d.attrs, dict(leaf.attrs, name=leaf.name))
    fh.write(buf.getbuffer())


def _h5_attrs(attrs, values):
    for k, v in values.items():
        attrs[_slash_free(k)] = v


_WRITERS = {"mat": _mat, "nc": _nc, "h5": _h5}


# -- the output file ------------------------------------------------------------------


def _replace(out, write):
    """Calls write(fh) on a temporary file beside `out`, then renames it to
    `out`; on any failure the temporary file goes and `out` stays as it was."""
    folder = os.path.dirname(os.path.abspath(out))
    tmp = None
    try:
        fd, tmp = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(out) + ".", suffix=".tmp")
        with os.fdopen(fd, "wb") as fh:
            # mkstemp's file is private (0600); the output gets the mode of a
            # newly created file.
            umask = os.umask(0)
            os.umask(umask)
            os.fchmod(fh.fileno(), 0o666 & ~umask)
            write(fh)
        os.replace(tmp, out)
        tmp = None
    except OSError as e:
        raise ConvertError(f"{out}: {e.strerror or e}") from None
    except ConvertError:
        raise
    except Exception as e:  # what the format's library reports
        raise ConvertError(f"{out}: {type(e).__name__}: {e}") from None
    finally:
        if tmp is not None:
            try:
                os.unlink(tmp)
            except OSError:
                pass
