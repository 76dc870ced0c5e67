"""The core of the measurements: traces as rows, crossings, interpolation,
and the results with their reasons.

Every measurement sees its input as rows: y of shape (R, N), one row per
run (or per element of the leading dimensions), the sweep x either shared,
shape (N,), or one row per run, shape (R, N). A run with fewer points than
the others ends in NaN (x and y alike), as runs padded to a common length
come; every step here treats a segment (i, i+1) as part of the trace only
when both of its ends are finite, so a padded tail is never crossed, never
integrated and never taken for the final value.

Rows are processed in blocks of about BLOCK_ELEMENTS values, each block
with whole-array numpy operations: the temporaries of a block stay in the
cache and the memory a measurement needs does not grow with the number of
runs.
"""

import functools

import numpy as np

BLOCK_ELEMENTS = 1 << 18


def quiet(function):
    """A measurement reports a missing event as NaN and its reason: the
    floating-point warnings on the way there (a NaN compared, inf − inf)
    say nothing more, and are not raised."""

    @functools.wraps(function)
    def measured(*args, **kwargs):
        with np.errstate(all="ignore"):
            return function(*args, **kwargs)

    return measured


# A NaN that no missing event explains: it comes from the values themselves.
NAN_VALUES = "the trace holds NaN or infinite values where it is measured"


class Value(float):
    """A measured number; `reason` says why it is NaN ("" when it is not)."""

    __slots__ = ("reason",)

    def __new__(cls, value, reason=""):
        self = super().__new__(cls, value)
        self.reason = reason
        return self

    def __reduce__(self):
        return (Value, (float(self), self.reason))


class ComplexValue(complex):
    """A measured complex number (an average or integral of a complex trace)."""

    __slots__ = ("reason",)

    def __new__(cls, value, reason=""):
        self = super().__new__(cls, value)
        self.reason = reason
        return self

    def __reduce__(self):
        return (ComplexValue, (complex(self), self.reason))


class Measured(np.ndarray):
    """A numpy array of measured values over the leading axes of the input;
    `reason` is an array of str of the same shape ("" where measured). A
    view or a result of arithmetic on it carries no reasons."""

    def __array_finalize__(self, obj):
        self.reason = None


def _is_dataarray(y):
    try:
        import xarray as xr
    except ImportError:
        return False
    return isinstance(y, xr.DataArray)


class Trace:
    """One input of a measurement, as rows; wraps the results back in the
    input's own kind (a number, a numpy array, a DataArray)."""

    def __init__(self, y, x=None, what="y"):
        self.da = None
        self.sweep_units = ""
        self.units = ""
        if _is_dataarray(y):
            self._from_dataarray(y, x, what)
        else:
            self._from_array(y, x, what)
        if self.y.dtype.kind not in "fc":
            self.y = self.y.astype(np.float64)
        if self.x.dtype.kind != "f":
            self.x = self.x.astype(np.float64)
        if self.y.shape[1] == 0:
            # No points at all: one NaN point, which every measurement
            # reports as "no points".
            self.y = np.full((self.y.shape[0], 1), np.nan, dtype=self.y.dtype)
            self.x = np.full(1 if self.x.ndim == 1 else (self.x.shape[0], 1), np.nan)
        self.rows = self.y.shape[0]
        self.npoints = self.y.shape[1]
        self._last = None

    def _from_array(self, y, x, what):
        y = np.asarray(y)
        if y.ndim == 0:
            raise ValueError(f"{what}: a trace is an array over the sweep, not a single number")
        if x is None:
            raise TypeError(f"{what}: a numpy trace needs its sweep, x=")
        x = np.asarray(x)
        if x.ndim == 1:
            if x.shape[0] != y.shape[-1]:
                raise ValueError(f"{what}: x has {x.shape[0]} points, the trace {y.shape[-1]}")
        elif x.shape != y.shape:
            raise ValueError(f"{what}: x of shape {x.shape} does not match the trace's {y.shape}")
        self.lead = y.shape[:-1]
        rows = int(np.prod(self.lead, dtype=np.int64))
        self.y = y.reshape(rows, y.shape[-1])
        self.x = x if x.ndim == 1 else x.reshape(rows, x.shape[-1])

    def _from_dataarray(self, da, x, what):
        if da.ndim == 0:
            raise ValueError(f"{what}: {da.name or 'the DataArray'} is not swept")
        dim = da.dims[-1]
        self.da = da
        self.dim = dim
        self.units = str(da.attrs.get("units", ""))
        if x is None:
            coord = self._sweep_coordinate(da, dim)
            if coord is None:
                raise ValueError(f"{what}: {da.name or 'the DataArray'} has no coordinate for its sweep {dim!r}")
            self.sweep_units = str(coord.attrs.get("units", ""))
            x = coord.values if coord.ndim == 1 else _broadcast_coord(coord, da)
        else:
            x = np.asarray(x)
        self.lead = da.shape[:-1]
        y = np.asarray(da.values)
        rows = int(np.prod(self.lead, dtype=np.int64))
        self.y = y.reshape(rows, y.shape[-1])
        if x.ndim == 1:
            if x.shape[0] != y.shape[-1]:
                raise ValueError(f"{what}: x has {x.shape[0]} points, the trace {y.shape[-1]}")
            self.x = x
        else:
            self.x = np.ascontiguousarray(np.broadcast_to(x, y.shape)).reshape(rows, y.shape[-1])

    @staticmethod
    def _sweep_coordinate(da, dim):
        if dim in da.coords:
            return da.coords[dim]
        # Runs padded to a common length: the sweep is a coordinate over
        # (run, point), its own name, not the dimension's.
        for name, coord in da.coords.items():
            if coord.ndim >= 1 and coord.dims[-1] == dim and coord.dtype.kind in "fiu":
                return coord
        return None

    # -- rows --------------------------------------------------------------------

    def block_rows(self):
        """Slices of rows, each about BLOCK_ELEMENTS values."""
        step = max(1, BLOCK_ELEMENTS // max(1, self.npoints))
        return [slice(r, min(r + step, self.rows)) for r in range(0, self.rows, step)]

    def xrows(self, rows):
        return self.x if self.x.ndim == 1 else self.x[rows]

    def last_index(self):
        """Per row, the index of the last point with finite x and y (-1 for a
        row without any)."""
        if self._last is None:
            self._last = last_finite(self.y, self.x)
        return self._last

    # -- results -------------------------------------------------------------------

    def result(self, values, reasons, units=""):
        """Values (R,) and their reasons (R,) as the input's kind of result."""
        values = np.asarray(values)
        reasons = np.asarray(reasons, dtype=object)
        unexplained = np.isnan(values) & (reasons == "")
        if unexplained.any():
            reasons = reasons.copy()
            reasons[unexplained] = NAN_VALUES
        if self.da is not None:
            return self._dataarray_result(values, reasons, units)
        if self.lead == ():
            v = values[0]
            if np.iscomplexobj(v):
                return ComplexValue(complex(v), reasons[0])
            return Value(float(v), reasons[0])
        out = values.reshape(self.lead).view(Measured)
        out.reason = np.asarray(reasons, dtype=object).reshape(self.lead).astype(str)
        return out

    def _dataarray_result(self, values, reasons, units):
        import xarray as xr

        dims = self.da.dims[:-1]
        coords = {}
        for name, coord in self.da.coords.items():
            if set(coord.dims) <= set(dims) and name != self.dim:
                coords[name] = coord
        attrs = {"units": units} if units else {}
        values = values.reshape(self.lead)
        if not dims:
            attrs["reason"] = reasons[0]
            return xr.DataArray(values, dims=dims, coords=coords, attrs=attrs, name=self.da.name)
        reason = np.asarray(reasons, dtype=object).reshape(self.lead).astype(str)
        attrs["reason"] = summarize(reason)
        coords["reason"] = (dims, reason)
        return xr.DataArray(values, dims=dims, coords=coords, attrs=attrs, name=self.da.name)


def _broadcast_coord(coord, da):
    return coord.broadcast_like(da).transpose(*da.dims).values


def summarize(reason):
    """The distinct reasons of an array of them, with how many elements
    each: "no rising crossing of 0.5 (3 of 1000)"; "" when none is NaN."""
    flat = np.asarray(reason).ravel()
    texts, counts = np.unique(flat[flat != ""], return_counts=True)
    return "; ".join(f"{t} ({c} of {flat.size})" for t, c in zip(texts, counts))


class Reasons:
    """Reasons of R results as they are found: the first one set for a row
    stays."""

    def __init__(self, rows):
        self.text = np.full(rows, "", dtype=object)

    def set(self, mask, text, rows=slice(None)):
        part = self.text[rows]
        mask = np.asarray(mask) & (part == "")
        if mask.any():
            part[mask] = text
            self.text[rows] = part

    def __getitem__(self, rows):
        return self.text[rows]


def last_finite(y, x):
    """Per row, the index of the last point where x and y are finite (-1 when
    none is)."""
    n = y.shape[1]
    xl = x[..., -1] if x.ndim == 1 else x[:, -1]
    tail = np.isfinite(y[:, -1]) & np.isfinite(xl)
    last = np.full(y.shape[0], n - 1, dtype=np.intp)
    if not tail.all():
        bad = np.flatnonzero(~tail)
        xs = x if x.ndim == 1 else x[bad]
        ok = np.isfinite(y[bad]) & np.isfinite(xs)
        any_ok = ok.any(axis=1)
        last[bad] = np.where(any_ok, n - 1 - np.argmax(ok[:, ::-1], axis=1), -1)
    return last


def gather(a, r, i):
    """a[r, i] for a 2-D a, a[i] for a shared 1-D one."""
    return a[i] if a.ndim == 1 else a[r, i]


def real_levels(y):
    """The real trace that level crossings are measured on: the magnitude of
    a complex one."""
    return np.abs(y) if np.iscomplexobj(y) else y


EDGES = ("rise", "fall", "either")


def check_edge(edge):
    if edge not in EDGES:
        raise ValueError(f"edge must be one of {', '.join(EDGES)}, not {edge!r}")
    return edge


def edge_word(edge):
    return {"rise": "rising", "fall": "falling", "either": ""}[edge]


def segment_crossings(y, level, edge):
    """Bool (R, N-1): segment (i, i+1) crosses `level` (R,) on `edge`.

    Rising means from below the level to at-or-above it, falling from
    at-or-above to below; so crossings of each row alternate, and a point
    exactly on the level belongs to the side above. A segment with a NaN
    end crosses nothing."""
    lv = level[:, None]
    hi = y >= lv
    lo = y < lv  # False for NaN, as hi is
    if edge == "rise":
        return lo[:, :-1] & hi[:, 1:]
    if edge == "fall":
        return hi[:, :-1] & lo[:, 1:]
    return (lo[:, :-1] & hi[:, 1:]) | (hi[:, :-1] & lo[:, 1:])


def pick_crossing(c, n):
    """(index, found) of the n-th True of each row of c (n=-1 the last)."""
    r = np.arange(c.shape[0])
    if n == 1:
        i = np.argmax(c, axis=1)
    elif n == -1:
        i = c.shape[1] - 1 - np.argmax(c[:, ::-1], axis=1)
    elif n > 1:
        count = np.cumsum(c, axis=1, dtype=np.int32)
        i = np.argmax(count >= n, axis=1)
    else:
        count = np.cumsum(c[:, ::-1], axis=1, dtype=np.int32)
        i = c.shape[1] - 1 - np.argmax(count >= -n, axis=1)
    return i, c[r, i]


def interpolate_at(y, x, i, level, logx=False):
    """The sweep value where segment i of each row meets `level`, linearly
    (over log10 of x when logx, for segments of positive x)."""
    r = np.arange(y.shape[0])
    y0, y1 = y[r, i], y[r, i + 1]
    x0, x1 = gather(x, r, i), gather(x, r, i + 1)
    with np.errstate(divide="ignore", invalid="ignore"):
        f = (level - y0) / (y1 - y0)
        f = np.where(y1 == y0, 0.0, f)
        if logx:
            pos = (x0 > 0) & (x1 > 0)
            lx0 = np.log10(np.where(pos, x0, 1.0))
            lx1 = np.log10(np.where(pos, x1, 1.0))
            return np.where(pos, 10.0 ** (lx0 + f * (lx1 - lx0)), x0 + f * (x1 - x0))
    return x0 + f * (x1 - x0)


def crossing(y, x, level, edge, n=1, logx=False):
    """(sweep value, found) of the n-th `edge` crossing of `level` per row;
    y (R, N) real, x (N,) or (R, N), level (R,)."""
    if y.shape[1] < 2:
        return np.full(y.shape[0], np.nan), np.zeros(y.shape[0], bool)
    c = segment_crossings(y, level, edge)
    i, found = pick_crossing(c, n)
    t = interpolate_at(y, x, i, level, logx)
    return np.where(found, t, np.nan), found


def crossing_after(y, x, level, edge, after, logx=False):
    """(sweep value, found) of the first `edge` crossing of `level` at or
    after the sweep value `after` (R,) of each row."""
    if y.shape[1] < 2:
        return np.full(y.shape[0], np.nan), np.zeros(y.shape[0], bool)
    c = segment_crossings(y, level, edge)
    x1 = x[1:] if x.ndim == 1 else x[:, 1:]
    with np.errstate(invalid="ignore"):
        c &= x1 >= after[:, None]
    i, found = pick_crossing(c, 1)
    t = interpolate_at(y, x, i, level, logx)
    # The first segment left may cross before `after` (it only ends after
    # it): then the next crossing is the one.
    early = found & (t < after)
    if early.any():
        rows = np.flatnonzero(early)
        c2 = c[rows]
        c2[np.arange(rows.size), i[rows]] = False
        i2, f2 = pick_crossing(c2, 1)
        t2 = interpolate_at(y[rows], x if x.ndim == 1 else x[rows], i2, level[rows], logx)
        t[rows] = np.where(f2, t2, np.nan)
        found[rows] = f2
    return np.where(found, t, np.nan), found


def value_at(y, x, x0, logx=False):
    """y interpolated at the sweep value x0 (R,) of each row, over log10 x
    when logx; NaN outside the row's finite points."""
    rows, n = y.shape
    r = np.arange(rows)
    xb = np.broadcast_to(x, y.shape)
    with np.errstate(invalid="ignore"):
        upto = (xb <= x0[:, None]) & np.isfinite(y) & np.isfinite(xb)
    k = np.sum(upto, axis=1) - 1
    last = last_finite(y, x)
    out = np.full(rows, np.nan, dtype=np.result_type(y.dtype, np.float64))
    on_last = (k >= 0) & (k == last) & (gather(x, r, np.maximum(last, 0)) == x0)
    out[on_last] = y[r, np.maximum(last, 0)][on_last]
    inside = (k >= 0) & (k < last)
    if inside.any():
        ri, ki = r[inside], k[inside]
        xa, xc = gather(x, ri, ki), gather(x, ri, ki + 1)
        t = x0[inside]
        if logx and np.all(xa > 0) and np.all(t > 0):
            xa, xc, t = np.log10(xa), np.log10(xc), np.log10(t)
        w = (t - xa) / (xc - xa)
        ya, yc = y[ri, ki], y[ri, ki + 1]
        out[inside] = ya + w * (yc - ya)
    return out


def as_rows(value, rows, name):
    """A per-row parameter: a number, or an array over the leading axes (a
    DataArray or numpy array of the same shape), as (R,) float."""
    if value is None:
        return None
    if _is_dataarray(value):
        value = value.values
    a = np.asarray(value, dtype=np.float64)
    if a.ndim == 0:
        return np.full(rows, float(a))
    if a.size != rows:
        raise ValueError(f"{name}: {a.size} values for {rows} traces")
    return a.reshape(rows)


def number_text(v):
    return f"{v:.6g}"
