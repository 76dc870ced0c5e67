"""korvel measure SOURCE EXPR... [--limit "EXPR < VALUE" ...] [--csv] [--stats]

Measures every run of SOURCE (a PSF file, a glob of them, a folder of
runs or a results directory, as korvel.open_runs takes them) with each EXPR, a call of a korvel.measure function read by the
grammar of korvel.measure.expr: one row per run, one column per EXPR (and
per limit's EXPR not among them). --csv writes CSV; --stats prints the
distribution of each EXPR over the runs instead of the rows, and the yield
when limits are given. A complex result (the average or integral of a
complex trace) is shown and compared as its magnitude; the reason of each
NaN goes to standard error.

Exit status: 0; 1 when a run fails a limit (the failing runs listed on
standard error; a NaN fails every limit on it); 2 on a bad expression (with
the column of the fault), an unknown signal, a source that cannot be read,
or bad usage.
"""

import csv
import math
import os
import sys

import numpy as np

USAGE = ('usage: python3 -m korvel measure SOURCE EXPR... [--limit "EXPR < VALUE" ...] [--csv] [--stats]\n'
         "  SOURCE  a PSF file, a glob of them (quoted), a folder of runs or a results directory\n"
         "  EXPR    a measurement: rise_time(out), delay(in, out, 0.9), bandwidth(\"v(out)\"),\n"
         "          cross(out, 0.5, edge=fall, n=2); numbers take f p n u m k M G T\n"
         "  --limit EXPR < VALUE (or <=, >, >=, or LOW < EXPR < HIGH): runs outside fail (exit 1)\n"
         "  --csv   CSV instead of the table\n"
         "  --stats the distribution of each EXPR over the runs, and the yield")

# The distribution of one EXPR over the runs, in the columns `korvel runs`
# gives one value per run.
STATS = ("count", "mean", "std", "min", "p1", "p5", "median", "p95", "p99", "max")


class _Usage(Exception):
    def __init__(self, message=""):
        super().__init__(message)
        self.message = message


class _Failure(Exception):
    """A fault that ends the command with exit status 2."""


def _parse_args(argv):
    positional, limits, options = [], [], set()
    args = list(argv)
    while args:
        a = args.pop(0)
        if a in ("-h", "--help"):
            raise _Usage()
        if a == "--limit":
            if not args:
                raise _Usage("--limit needs an expression such as 'rise_time(out) < 2n'")
            limits.append(args.pop(0))
        elif a.startswith("--limit="):
            limits.append(a[len("--limit="):])
        elif a in ("--csv", "--stats"):
            options.add(a)
        elif a == "--":
            positional.extend(args)
            break
        elif a.startswith("--"):
            raise _Usage(f"unknown option {a!r}")
        else:
            positional.append(a)
    if not positional:
        raise _Usage("SOURCE is missing")
    if len(positional) < 2 and not limits:
        raise _Usage("no EXPR to measure")
    return positional[0], positional[1:], limits, options


def _show_error(kind, text, e):
    caret = " " * (e.column - 1) + "^"
    return f"{kind} {text!r}: {e}\n  {text}\n  {caret}"


def _compile(exprs, limit_texts):
    from .measure import expr as grammar

    calls, limits = [], []
    for text in exprs:
        try:
            calls.append(grammar.parse(text))
        except grammar.ExprError as e:
            raise _Failure(_show_error("bad expression", text, e)) from None
    for text in limit_texts:
        try:
            limits.append(grammar.parse_limit(text))
        except grammar.ExprError as e:
            raise _Failure(_show_error("bad limit", text, e)) from None
    # The columns: each EXPR, then each limit's EXPR not among them.
    columns = {c.text: c for c in calls}
    for lim in limits:
        columns.setdefault(lim.call.text, lim.call)
    return list(columns.values()), limits


# -- the runs -----------------------------------------------------------------


def _runs(source, names):
    """The runs of SOURCE with the `names` signals, read now: korvel.open_runs
    on their shared sweep, or, when their sweeps differ, each run on its own
    points padded with NaN (dims run and point, a 2-D sweep coordinate),
    which every measurement takes as it is."""
    import korvel

    def read(align):
        try:
            return korvel.open_runs(source, signals=sorted(names), align=align, chunks=None)
        except KeyError:
            # Not a signal of the file: a member of a struct signal
            # ("NAME.member", a variable of its own in the Dataset) is found
            # among all of them, else measuring says which is missing.
            return korvel.open_runs(source, align=align, chunks=None)

    try:
        try:
            ds = read("exact")
        except korvel.MismatchError:
            ds = read("pad")
    except (korvel.Error, OSError, ValueError) as e:
        raise _Failure(str(e)) from None
    if not any(set(ds[v].dims) - {"run"} for v in ds.data_vars):
        raise _Failure(f"{source}: not swept: there is nothing to measure over")
    return ds


# -- measuring --------------------------------------------------------------------


def _measure(ds, call):
    from . import measure

    def signal(name):
        if name not in ds.data_vars:
            known = ", ".join(sorted(str(v) for v in ds.data_vars))
            raise _Failure(f"{call.text}: no signal {name!r} (read: {known})")
        return ds[name]

    try:
        result = call.evaluate(signal)
    except (TypeError, ValueError) as e:
        raise _Failure(f"{call.text}: {e}") from None
    values = np.asarray(result.values if hasattr(result, "values") else result).reshape(-1)
    reasons = np.asarray(measure.why(result)).reshape(-1)
    if values.dtype.kind == "c":
        values = np.abs(values)
    units = str(getattr(result, "attrs", {}).get("units", ""))
    return values.astype(np.float64), reasons.astype(str), units


def _fmt(v):
    if isinstance(v, str):
        return v
    if math.isnan(v):
        return "nan"
    return f"{v:.6g}"


def _print_rows(out, paths, columns, results, as_csv):
    header = ["run"] + [c.text for c in columns]
    rows = [[p] + [_fmt(results[c.text][0][i]) for c in columns] for i, p in enumerate(paths)]
    _print_table(out, header, rows, as_csv)


def _print_table(out, header, rows, as_csv):
    if as_csv:
        w = csv.writer(out, lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)
        return
    widths = [max(len(str(r[k])) for r in [header] + rows) for k in range(len(header))]
    for r in [header] + rows:
        cells = [str(c).ljust(widths[0]) if k == 0 or header[k] == "units" else str(c).rjust(widths[k])
                 for k, c in enumerate(r)]
        print("  ".join(cells).rstrip(), file=out)


def statistics(values):
    """dict STATS name -> value over the runs' finite values (count an int;
    std of the sample, 0 for one value; NaN without values)."""
    v = values[np.isfinite(values)]
    out = {"count": int(v.size)}
    if v.size == 0:
        out.update({k: float("nan") for k in STATS[1:]})
        return out
    q = np.percentile(v, [1, 5, 50, 95, 99])
    out.update({"mean": float(v.mean()), "std": float(v.std(ddof=1)) if v.size > 1 else 0.0,
                "min": float(v.min()), "p1": q[0], "p5": q[1], "median": q[2], "p95": q[3], "p99": q[4],
                "max": float(v.max())})
    return out


def _print_stats(out, columns, results, limits, passed, as_csv):
    rows = []
    for c in columns:
        values, _, units = results[c.text]
        s = statistics(values)
        if as_csv:
            rows.append([c.text, str(s["count"])] + [repr(float(s[k])) for k in STATS[1:]])
        else:
            rows.append([c.text, str(s["count"])] + [_fmt(s[k]) for k in STATS[1:]] + [units])
    header = ["expr"] + list(STATS) + ([] if as_csv else ["units"])
    _print_table(out, header, rows, as_csv)
    if not limits:
        return
    total = passed[0].size if passed else 0
    lines = [["limit", "pass", "runs", "yield"]]
    for lim, ok in zip(limits, passed):
        lines.append([lim.text, str(int(ok.sum())), str(total), _percent(ok.sum(), total)])
    both = np.logical_and.reduce(passed)
    lines.append(["all limits", str(int(both.sum())), str(total), _percent(both.sum(), total)])
    if not as_csv:
        print(file=out)
    _print_table(out, lines[0], lines[1:], as_csv)


def _percent(k, n):
    return f"{100.0 * k / n:.2f} %" if n else "nan"


def run(source, exprs, limit_texts, options, out=None, err=None):
    out = sys.stdout if out is None else out
    err = sys.stderr if err is None else err
    columns, limits = _compile(exprs, limit_texts)
    names = set()
    for c in columns:
        names.update(c.signals.values())
    ds = _runs(source, names)
    paths = [str(p) for p in ds["path"].values] if "path" in ds.coords else [source]
    results = {c.text: _measure(ds, c) for c in columns}
    for c in columns:
        values, reasons, _ = results[c.text]
        for i in np.flatnonzero(np.isnan(values)):
            print(f"korvel measure: {paths[i]}: {c.text} is nan: {reasons[i] or 'no reason given'}", file=err)
    passed = [lim.passes(results[lim.call.text][0]) for lim in limits]
    if "--stats" in options:
        _print_stats(out, columns, results, limits, passed, "--csv" in options)
    else:
        _print_rows(out, paths, columns, results, "--csv" in options)
    failed = False
    for lim, ok in zip(limits, passed):
        values = results[lim.call.text][0]
        for i in np.flatnonzero(~ok):
            failed = True
            print(f"korvel measure: {paths[i]} fails {lim.text}: {_fmt(values[i])}", file=err)
    return 1 if failed else 0


def main(argv):
    try:
        source, exprs, limits, options = _parse_args(argv)
    except _Usage as e:
        if e.message:
            print(f"korvel measure: {e.message}\n{USAGE}", file=sys.stderr)
            return 2
        print(USAGE)
        return 0
    try:
        return run(source, exprs, limits, options)
    except _Failure as e:
        print(f"korvel measure: {e}", file=sys.stderr)
        return 2
    except BrokenPipeError:
        # The reader of the output went away (| head): no traceback, and no
        # second error when the interpreter flushes standard output at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
