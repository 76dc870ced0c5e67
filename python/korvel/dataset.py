"""A korvel.File as labelled data: the layout of its xarray Dataset, and
its pandas objects.

    ds = f.to_xarray()     # xarray.Dataset, every value read now
    df = f.to_pandas()     # DataFrame by the sweep, or a Series by name

This module imports no xarray: korvel.xarray_backend makes the Datasets,
eager (File.to_xarray) and lazy (the engine "korvel"), both in this layout:

- a swept file: the sweep parameter is the dimension coordinate, named as
  in the file, with its units in attrs["units"]; each trace a 1-D variable
  over it;
- a non-swept file: each value a 0-dimensional variable;
- a struct signal: one variable per member, "NAME.member" (nested members
  "NAME.member.inner"), since xarray and the formats it writes have no
  struct type;
- the sweep parameter listed among the traces as well (of a type whose
  "key" is "sweep") is the coordinate only;
- a variable whose name another one took first (a trace named as the sweep
  parameter, as a DC sweep of a source "vi" with a node "vi" has; a signal
  "m1.rd" beside a struct "m1" with a member "rd") is kept under the first
  free name NAME_1, NAME_2, ..., by the rule of member_keys, with its own
  name in attrs["name"];
- each variable's attrs: "units" (of its type, "" without), "type" (the
  signal's type name), "kind" ("double", "int32", "int8" or "complex") and
  the signal's own properties; the header properties are the Dataset's
  attrs.

Only the public API of korvel.File is used, so anything korvel.open reads
works here.
"""

import numpy as np

_DTYPES = {
    "double": np.dtype(np.float64),
    "int32": np.dtype(np.int32),
    "int8": np.dtype(np.int8),
    "complex": np.dtype(np.complex128),
    # The text form's own kinds: a FLOAT SINGLE is read as a double; strings
    # and arrays are Python objects.
    "single": np.dtype(np.float64),
}
_OBJECT = np.dtype(object)


class Leaf:
    """One variable of the Dataset: a signal, or one member of a struct signal.

    signal is the signal's name in the file, members the path of member
    names inside it (empty for a plain signal).
    """

    __slots__ = ("var", "name", "signal", "members", "kind", "dtype", "attrs", "swept")

    def __init__(self, var, signal, members, kind, attrs, swept, name=None):
        self.var = var
        # The variable's own name, which `var` replaces when another
        # variable took it first.
        self.name = var if name is None else name
        self.signal = signal
        self.members = members
        self.kind = kind
        self.dtype = _DTYPES.get(kind, _OBJECT)
        self.attrs = attrs
        self.swept = swept

    def pick(self, value):
        """This leaf out of the signal's value (structured array or dict)."""
        for m in self.members:
            value = value[m]
        return value


def leaves(f, names=None):
    """The Leafs of `names` (every signal by default), in file order.

    Their variable names are unique, and the same whichever signals are
    asked for: the sweep parameter keeps its name, and so does the first
    variable of a name; a later one takes the name member_keys gives it
    among all the variables of the file, its own name in attrs["name"].
    """
    out = []
    swept = f.swept
    for name in f.names:
        t = f.type(name)
        if swept and name == f.sweep_name and t.properties.get("key") == "sweep":
            # The sweep parameter itself listed among the traces, by a type
            # of the sweep's kind: it takes no room in a binary point and
            # has no values of its own (the text form repeats the point's
            # parameter). A trace that only shares the name is kept.
            continue
        base = {"units": f.units(name), "type": t.name}
        props = f.properties(name)
        _walk(out, name, name, (), t, base, props, swept)
    first = [f.sweep_name] if swept else []
    keys = member_keys(first + [leaf.var for leaf in out])[len(first):]
    for leaf, key in zip(out, keys):
        if key != leaf.var:
            leaf.var = key
            leaf.attrs["name"] = leaf.name
    if names is not None:
        wanted = set(names)
        out = [leaf for leaf in out if leaf.signal in wanted]
    return out


def member_keys(names):
    """The keys of struct members in the values (dict keys, structured
    dtype fields), as the package gives them: the first member of a name
    keeps it, a later one takes the first NAME_1, NAME_2, ... that is neither
    taken nor another member's own name."""
    own, taken, keys = set(names), set(), []
    for name in names:
        key, n = name, 0
        while key in taken or (key != name and key in own):
            n += 1
            key = f"{name}_{n}"
        taken.add(key)
        keys.append(key)
    return keys


def _walk(out, var, signal, members, t, base, props, swept):
    if t.kind == "struct":
        for m, key in zip(t.members, member_keys([m.name for m in t.members])):
            inner = dict(base)
            inner["units"] = _str_units(m.properties)
            _walk(out, f"{var}.{key}", signal, members + (key,), m, inner, props, swept)
        return
    attrs = dict(base)
    attrs["kind"] = t.kind
    # The signal's own properties never replace the three above: those are
    # what a reader of the Dataset relies on.
    for k, v in props.items():
        attrs.setdefault(k, v)
    out.append(Leaf(var, signal, members, t.kind, attrs, swept))


def _str_units(properties):
    units = properties.get("units", "")
    return units if isinstance(units, str) else str(units)


def sweep_coordinate(f):
    """(name, values, attrs) of the sweep parameter; None when not swept."""
    if not f.swept:
        return None
    return f.sweep_name, np.asarray(f.sweep), {"units": f.sweep_units() or ""}


def as_array(leaf, value):
    """A leaf's value as a numpy array of its dtype (0-d when not swept)."""
    value = leaf.pick(value)
    if leaf.dtype is not _OBJECT:
        return np.asarray(value, dtype=leaf.dtype)
    # Strings and lists: one object per point (or one in all), never a list
    # spread over a dimension of its own.
    if not leaf.swept:
        out = np.empty((), _OBJECT)
        out[()] = value
        return out
    out = np.empty(len(value), _OBJECT)
    out[:] = list(value)
    return out


def read_leaves(f):
    """(leaves(f), the values of their signals read in one query)."""
    out = leaves(f)
    return out, f.read(list(dict.fromkeys(leaf.signal for leaf in out)))


def dataset_parts(f, variables, values):
    """The parts of the file's Dataset from its leaves and their `values`
    (read_leaves): its variables, coordinates and attributes, as
    xarray.Dataset takes them. The Dataset itself is made by
    korvel.xarray_backend, the one module that imports xarray."""
    sweep = sweep_coordinate(f)
    dims = () if sweep is None else (sweep[0],)
    coords = {} if sweep is None else {sweep[0]: (dims, sweep[1], sweep[2])}
    data = {}
    for leaf in variables:
        data[leaf.var] = (dims, as_array(leaf, values[leaf.signal]), leaf.attrs)
    return data, coords, dict(f.header)


def to_pandas(f):
    """A DataFrame indexed by the sweep (swept file) or a Series by name."""
    import pandas as pd

    variables, values = read_leaves(f)
    sweep = sweep_coordinate(f)
    if sweep is None:
        return pd.Series({leaf.var: leaf.pick(values[leaf.signal]) for leaf in variables}, dtype=object)
    columns = {}
    for leaf in variables:
        columns[leaf.var] = as_array(leaf, values[leaf.signal])
    return pd.DataFrame(columns, index=pd.Index(sweep[1], name=sweep[0]))
