"""Benchmark of korvel.measure against hand-written numpy of the same
definitions, measured in the same run.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_measure.py [--repeat R] [--runs N] [--points P]

  rise_time  korvel.measure.rise_time over a DataArray of 1,000 runs x
             100,000 points (an RC step each, its own tau and gain, on one
             uneven sweep) against the same definition written with whole-
             array numpy: first and last values, the 10 % and 90 % levels,
             the first rising crossing of each (a comparison, a shift and
             argmax along the sweep) and the linear interpolation there
  thd        korvel.measure.thd of a trace of 1,000,000 uneven points (a
             sine and two harmonics, 1,000,000 uniform points) against
             np.interp onto the uniform points, the Hann window,
             numpy.fft.rfft and the harmonics' bins summed by hand

Each figure is the median of R rounds (after one untimed), the two sides
alternating in each round.
"""

import argparse
import sys

import numpy as np
from benchlib import median_times, print_targets

RISE_TARGET = 1.5
THD_TARGET = 1.5


def uneven(n, stop, seed):
    rng = np.random.default_rng(seed)
    x = np.concatenate([[0.0], np.cumsum(1.0 + 0.8 * rng.random(n - 1))])
    return x * (stop / x[-1])


def reference_rise_time(y, x, low=0.1, high=0.9):
    initial, final = y[:, 0], y[:, -1]
    step = final - initial
    r = np.arange(y.shape[0])

    def first_rising(level):
        above = y >= level[:, None]
        c = ~above[:, :-1] & above[:, 1:]
        i = np.argmax(c, axis=1)
        y0, y1 = y[r, i], y[r, i + 1]
        t = x[i] + (level - y0) / (y1 - y0) * (x[i + 1] - x[i])
        return np.where(c[r, i], t, np.nan)

    return first_rising(initial + high * step) - first_rising(initial + low * step)


def bench_rise_time(args, rows):
    import xarray as xr

    from korvel import measure

    x = uneven(args.points, 1e-6, 1)
    rng = np.random.default_rng(2)
    tau = 1e-7 * (1 + 0.1 * rng.standard_normal(args.runs))
    gain = 1 + 0.05 * rng.standard_normal(args.runs)
    y = np.empty((args.runs, args.points))
    for k in range(args.runs):  # building the data, not measured
        np.multiply(-x, 1 / tau[k], out=y[k])
        np.exp(y[k], out=y[k])
        y[k] = gain[k] * (1 - y[k])
    da = xr.DataArray(y, dims=("run", "time"), coords={"time": ("time", x, {"units": "s"})})
    got = measure.rise_time(da).values
    ref = reference_rise_time(y, x)
    assert np.allclose(got, ref, rtol=1e-12, atol=0), "rise_time and the reference disagree"
    own, base = median_times([lambda: measure.rise_time(da), lambda: reference_rise_time(y, x)], args.repeat)
    print(f"rise_time of {args.runs} runs x {args.points} points: korvel.measure {own * 1e3:.1f} ms, "
          f"numpy reference {base * 1e3:.1f} ms", flush=True)
    rows.append((f"rise_time {args.runs} x {args.points} / numpy", own / base, "x", RISE_TARGET))


def reference_thd(y, x, fundamental, n, harmonics=9):
    a, b = x[0], x[-1]
    grid = a + np.arange(n) * ((b - a) / n)
    samples = np.interp(grid, x, y)
    w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)
    power = np.abs(np.fft.rfft(samples * w)) ** 2
    k0 = int(round(fundamental * (b - a)))

    def tone(k):
        return power[k - 1:k + 2].sum()

    return 100 * np.sqrt(sum(tone(h * k0) for h in range(2, harmonics + 1)) / tone(k0))


def bench_thd(args, rows):
    from korvel import measure

    f0 = 1e3
    x = uneven(args.thd_points, 100 / f0, 3)
    y = np.sin(2 * np.pi * f0 * x) + 0.01 * np.sin(2 * np.pi * 2 * f0 * x) + 0.003 * np.sin(2 * np.pi * 3 * f0 * x)
    n = args.thd_points
    got = measure.thd(y, f0, n=n, x=x)
    ref = reference_thd(y, x, f0, n)
    assert abs(got - ref) <= 1e-9 * ref, f"thd {got} and the reference {ref} disagree"
    own, base = median_times([lambda: measure.thd(y, f0, n=n, x=x), lambda: reference_thd(y, x, f0, n)],
                             args.repeat)
    print(f"thd of {args.thd_points} points: korvel.measure {own * 1e3:.1f} ms, "
          f"interp + rfft by hand {base * 1e3:.1f} ms", flush=True)
    rows.append((f"thd {args.thd_points} points / interp+rfft", own / base, "x", THD_TARGET))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--points", type=int, default=100_000)
    parser.add_argument("--thd-points", type=int, default=1_000_000)
    parser.add_argument("--only", default="rise_time,thd")
    args = parser.parse_args(argv)
    which = set(args.only.split(","))
    rows = []
    if "rise_time" in which:
        bench_rise_time(args, rows)
    if "thd" in which:
        bench_thd(args, rows)
    print_targets(rows, unit_width=10)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
