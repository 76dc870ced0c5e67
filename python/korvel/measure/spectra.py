"""Spectra: spectrum (the one measurement that resamples), thd, sndr,
enob.

A simulator's time steps are uneven, and an FFT wants uniform ones: the
trace is resampled linearly onto n uniform points start, start + T/n, ...,
start + (n − 1)·T/n (T = stop − start, stop itself left out, as a period
of a periodic sampling is), windowed and transformed.

Coherent sampling: make T a whole number of periods of the fundamental
(and n well above twice the highest harmonic's frequency × T). Then each
tone falls on one bin, k = f·T, and its energy stays in that bin (the
rectangular window) or in it and its two neighbours (the Hann window, the
default); a T that is not a whole number of periods spreads every tone
over the whole spectrum, which the Hann window keeps small but not away.
"""

import numpy as np

from ._core import quiet, Reasons, Trace, gather, number_text

WINDOWS = ("hann", "rect")
# The bins on each side of a tone's own that its energy spreads to.
_LOBE = {"hann": 1, "rect": 0}


def _window_values(window, n):
    if window not in WINDOWS:
        raise ValueError(f"window must be one of {', '.join(WINDOWS)}, not {window!r}")
    if window == "rect":
        return None
    # The periodic Hann window: its n points repeat with period n, as the
    # resampled trace does.
    return 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(n) / n)


def _resample(t, a, b, n):
    """(R, n) trace values at a + k·(b − a)/n, k = 0 .. n − 1."""
    k = np.arange(n) / n
    if t.x.ndim == 1 and np.all(a == a[0]) and np.all(b == b[0]):
        grid = a[0] + k * (b[0] - a[0])
        if t.rows == 1:
            return np.interp(grid, t.x, t.y[0])[None, :]
        i = np.clip(np.searchsorted(t.x, grid, side="right") - 1, 0, t.npoints - 2)
        x0, x1 = t.x[i], t.x[i + 1]
        w = (grid - x0) / (x1 - x0)
        return t.y[:, i] + w * (t.y[:, i + 1] - t.y[:, i])
    # Each run's own sweep: one search over all rows at once, each row's
    # sweep shifted by its number times a span larger than any row's (and
    # its padded tail repeating its last point), so that the rows sort one
    # after the other.
    x = np.broadcast_to(t.x, t.y.shape)
    last = t.last_index()
    r = np.arange(t.rows)
    idx = np.minimum(np.arange(t.npoints)[None, :], np.maximum(last, 0)[:, None])
    xs = x[r[:, None], idx]
    ys = t.y[r[:, None], idx]
    xs = np.where(np.isfinite(xs), xs, 0.0)  # a run without points
    lo = xs[:, :1]
    span = np.nanmax(xs - lo) if xs.size else 1.0
    gap = 2.0 * (span if span > 0 else 1.0)
    keys = ((xs - lo) + gap * r[:, None]).ravel()
    grid = a[:, None] + k[None, :] * (b - a)[:, None]
    q = ((grid - lo) + gap * r[:, None]).ravel()
    j = np.searchsorted(keys, q, side="right") - 1
    j = j.reshape(t.rows, n) - t.npoints * r[:, None]
    j = np.clip(j, 0, t.npoints - 2)
    x0, x1 = xs[r[:, None], j], xs[r[:, None], j + 1]
    y0, y1 = ys[r[:, None], j], ys[r[:, None], j + 1]
    with np.errstate(invalid="ignore", divide="ignore"):
        w = np.where(x1 > x0, (grid - x0) / (x1 - x0), 0.0)
    return y0 + w * (y1 - y0)


def _prepare(y, start, stop, n, x):
    t = Trace(y, x)
    r = np.arange(t.rows)
    last = t.last_index()
    x_first = gather(t.x, r, np.zeros(t.rows, np.intp)).astype(np.float64)
    x_last = gather(t.x, r, np.maximum(last, 0)).astype(np.float64)
    a = x_first if start is None else np.full(t.rows, float(start))
    b = x_last if stop is None else np.full(t.rows, float(stop))
    reasons = Reasons(t.rows)
    reasons.set(last < 1, "fewer than two points")
    reasons.set(~(b > a), "an empty window: stop is not after start")
    with np.errstate(invalid="ignore"):
        reasons.set((a < x_first) | (b > x_last), "the window reaches beyond the trace's sweep")
    if n is None:
        xb = np.broadcast_to(t.x, t.y.shape)
        with np.errstate(invalid="ignore"):
            inside = (xb >= a[:, None]) & (xb < b[:, None])
        n = int(inside.sum(axis=1).max()) if t.rows else 0
    n = int(n)
    if n < 2:
        raise ValueError(f"a spectrum needs at least 2 points, not {n}")
    return t, a, b, n, reasons


def _spectrum_rows(t, a, b, n, window, reasons):
    """(bin frequencies (R, n//2+1), amplitudes (R, n//2+1)): a tone of
    amplitude A on bin k reads A there."""
    w = _window_values(window, n)
    good = reasons.text == ""
    if not good.all():
        # Rows that cannot be resampled get a window inside their trace and
        # NaN after.
        a = np.where(good, a, 0.0)
        b = np.where(good, b, 1.0)
    samples = _resample(t, a, b, n)
    if w is not None:
        samples = samples * w
    spec = np.abs(np.fft.rfft(samples, axis=1))
    scale = 2.0 / (n if w is None else w.sum())
    spec *= scale
    spec[:, 0] *= 0.5
    if n % 2 == 0:
        spec[:, -1] *= 0.5
    spec[~good] = np.nan
    freqs = np.arange(spec.shape[1])[None, :] / (b - a)[:, None]
    return freqs, spec


@quiet
def spectrum(y, start=None, stop=None, n=None, window="hann", *, x=None):
    """(frequencies, amplitudes) of the trace from start to stop (the whole
    sweep by default), resampled linearly onto n uniform points (by default
    as many as the trace has in the window) — the one measurement that
    resamples. A sine of amplitude A that falls on a bin reads A there;
    the 0 Hz bin reads the mean. window: "hann" or "rect".

    For a numpy trace both are numpy arrays (frequencies 1-D when every row
    shares the window); for a DataArray the amplitudes are a DataArray over
    the leading dimensions and "freq"."""
    _window_values(window, 2)
    t, a, b, n, reasons = _prepare(y, start, stop, n, x)
    freqs, spec = _spectrum_rows(t, a, b, n, window, reasons)
    freq_axis = freqs[0]
    if t.da is not None:
        import xarray as xr

        dims = t.da.dims[:-1] + ("freq",)
        coords = {"freq": ("freq", freq_axis, {"units": "Hz" if t.sweep_units == "s" else ""})}
        for name, coord in t.da.coords.items():
            if set(coord.dims) <= set(t.da.dims[:-1]):
                coords[name] = coord
        mags = xr.DataArray(spec.reshape(t.lead + (spec.shape[1],)), dims=dims, coords=coords,
                            attrs={"units": t.units, "window": window, "points": n}, name=t.da.name)
        return freq_axis, mags
    shape = t.lead + (spec.shape[1],)
    same = np.all(freqs == freqs[:1])
    return (freq_axis if same else freqs.reshape(shape)), spec.reshape(shape)


def _tone_power(power, k, lobe):
    """Σ power over the bins k − lobe .. k + lobe of each row (k (R,))."""
    nb = power.shape[1]
    r = np.arange(power.shape[0])
    total = np.zeros(power.shape[0])
    for d in range(-lobe, lobe + 1):
        j = k + d
        ok = (j >= 0) & (j < nb)
        total += np.where(ok, power[r, np.clip(j, 0, nb - 1)], 0.0)
    return total


def _tones(y, fundamental, harmonics, start, stop, n, window, x):
    _window_values(window, 2)
    t, a, b, n, reasons = _prepare(y, start, stop, n, x)
    _, spec = _spectrum_rows(t, a, b, n, window, reasons)
    power = spec * spec
    nb = power.shape[1]
    lobe = _LOBE[window]
    f0 = float(fundamental)
    k0 = np.rint(f0 * (b - a)).astype(np.int64)
    good = reasons.text == ""
    reasons.set(good & ((k0 < 1) | (k0 + lobe >= nb)),
                f"the fundamental {number_text(f0)} is not inside the spectrum (0 Hz to half the sampling rate)")
    k0 = np.clip(k0, 1, nb - 1)
    p1 = _tone_power(power, k0, lobe)
    ph = np.zeros(t.rows)
    for h in range(2, int(harmonics) + 1):
        kh = h * k0
        ph += np.where(kh < nb, _tone_power(power, np.minimum(kh, nb - 1), lobe), 0.0)
    dc = power[:, : lobe + 1].sum(axis=1)
    rest = power.sum(axis=1) - dc - p1
    return t, p1, ph, rest, reasons


@quiet
def thd(y, fundamental, harmonics=9, start=None, stop=None, n=None, window="hann", *, x=None):
    """Total harmonic distortion in percent: 100·√(Σ P(h·f0)) / √P(f0) over
    the harmonics 2·f0 .. harmonics·f0 below half the sampling rate, from
    spectrum(y, start, stop, n, window); each tone's power summed over its
    own bin and, with the Hann window, its two neighbours.

    Sample coherently: make stop − start a whole number of periods of the
    fundamental, and n more than twice harmonics × that number, so that
    every tone falls on a bin of its own; otherwise each tone leaks into
    the others' bins (less with the Hann window than without) and the THD
    reads high."""
    t, p1, ph, _, reasons = _tones(y, fundamental, harmonics, start, stop, n, window, x)
    with np.errstate(invalid="ignore", divide="ignore"):
        out = 100.0 * np.sqrt(ph / p1)
    out = np.where(reasons.text == "", out, np.nan)
    return t.result(out, reasons.text, "%")


@quiet
def sndr(y, fundamental, start=None, stop=None, n=None, window="hann", *, x=None):
    """Signal to noise and distortion in dB: the fundamental's power over
    that of every other bin but 0 Hz's (and its neighbours with Hann)."""
    t, p1, _, rest, reasons = _tones(y, fundamental, 1, start, stop, n, window, x)
    with np.errstate(invalid="ignore", divide="ignore"):
        out = 10.0 * np.log10(p1 / rest)
    out = np.where(reasons.text == "", out, np.nan)
    return t.result(out, reasons.text, "dB")


@quiet
def enob(y, fundamental, start=None, stop=None, n=None, window="hann", *, x=None):
    """Effective number of bits: (sndr − 1.76) / 6.02."""
    t, p1, _, rest, reasons = _tones(y, fundamental, 1, start, stop, n, window, x)
    with np.errstate(invalid="ignore", divide="ignore"):
        out = (10.0 * np.log10(p1 / rest) - 1.76) / 6.02
    out = np.where(reasons.text == "", out, np.nan)
    return t.result(out, reasons.text, "bits")
