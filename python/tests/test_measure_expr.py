"""The expressions of `korvel measure`: what they read, and where they
fail."""

import numpy as np
import pytest

from korvel.measure import expr

PARSED = [
    # (text, function, {parameter: value}, {parameter: signal})
    ("rise_time(out)", "rise_time", {}, {"y": "out"}),
    ("delay(in, out, 0.9)", "delay", {"level_a": 0.9}, {"a": "in", "b": "out"}),
    ('bandwidth("v(out)")', "bandwidth", {}, {"h": "v(out)"}),
    ("bandwidth('v(out)', db=6)", "bandwidth", {"db": 6.0}, {"h": "v(out)"}),
    (r'cross("a\"b", 1.5m)', "cross", {"level": 1.5e-3}, {"y": 'a"b'}),
    ("cross(I0:p, -2.5u, edge=fall, n=-1)", "cross", {"level": -2.5e-6, "edge": "fall", "n": -1.0},
     {"y": "I0:p"}),
    ("cross(out, 1e-3, edge='either')", "cross", {"level": 1e-3, "edge": "either"}, {"y": "out"}),
    ("  settling_time( out ,band = 2e-2 )  ", "settling_time", {"band": 0.02}, {"y": "out"}),
    ("thd(out, 1k, harmonics=5, stop=10m, window=rect)", "thd",
     {"fundamental": 1e3, "harmonics": 5.0, "stop": 1e-2, "window": "rect"}, {"y": "out"}),
    ("value_at(x.member, .5n)", "value_at", {"x0": 0.5e-9}, {"y": "x.member"}),
]


@pytest.mark.parametrize("text,function,numbers,signals", PARSED)
def test_expressions_parse(text, function, numbers, signals):
    call = expr.parse(text)
    assert call.name == function
    assert call.signals == signals
    got = {k: v.value for k, v in call.arguments.items() if k not in signals}
    assert got.keys() == numbers.keys()
    for k, v in numbers.items():
        assert got[k] == (v if isinstance(v, str) else pytest.approx(v, rel=1e-15)), k


@pytest.mark.parametrize("suffix,scale", list(expr.SI.items()))
def test_si_suffixes(suffix, scale):
    call = expr.parse(f"cross(out, 2.5{suffix})")
    assert call.arguments["level"].value == pytest.approx(2.5 * scale, rel=1e-15)


ERRORS = [
    # (text, column, words of the message)
    ("rise_time(out", 14, "expected ',' or ')'"),
    ("rise_time out", 11, "'(' after rise_time"),
    ("rise_tim(out)", 1, "unknown measurement 'rise_tim'"),
    ("rise_time(out, 1x)", 17, "unexpected 'x' after the number"),
    ("rise_time(out, 2.)extra", 19, "after the expression"),
    ("rise_time(out, low=)", 20, "expected a signal, a number or a word"),
    ("rise_time(1.5)", 11, "y is a signal, not the number 1.5"),
    ("rise_time(out, fast)", 16, "low is a number, not fast"),
    ("rise_time(out, lo=0.2)", 16, "no argument 'lo'"),
    ("rise_time(out, low=0.2, 0.8)", 25, "positional argument after a keyword"),
    ("rise_time(out, low=0.2, low=0.3)", 25, "low given twice"),
    ("rise_time(out, 0.1, 0.9, 0, 1, 2)", 32, "at most 5 arguments"),
    ("delay(in, out)", 1, "needs its argument level_a"),
    ("cross(out, 1, edge=up)", 20, "edge is one of rise, fall, either"),
    ('cross("out, 1)', 7, "no closing"),
    ('cross("", 1)', 7, "empty signal name"),
    ("cross(out; 1)", 10, "unexpected character ';'"),
    ("cross(out, 1, where=1)", 15, "no argument 'where'"),
    ("spectrum(out)", 1, "unknown measurement 'spectrum'"),
    ("", 1, "expected a measurement"),
    ("cross(out, -)", 12, "unexpected character '-'"),
    ("cross(out, 1e)", 13, "unexpected 'e' after the number"),
]


@pytest.mark.parametrize("text,column,words", ERRORS)
def test_errors_say_where(text, column, words):
    with pytest.raises(expr.ExprError) as info:
        expr.parse(text)
    assert info.value.column == column
    assert words in info.value.message
    assert str(info.value).startswith(f"column {column}: ")


LIMITS = [
    # (text, [values passing], [values failing])
    ("rise_time(out) < 2n", [1e-9, -1.0], [2e-9, 3e-9, np.nan]),
    ("rise_time(out) <= 2n", [2e-9], [2.0001e-9, np.nan]),
    ("overshoot(out) > 5", [5.5], [5.0, np.nan]),
    ("5 >= overshoot(out)", [5.0, 1.0], [5.1]),
    ("1n < rise_time(out) < 2n", [1.5e-9], [1e-9, 2e-9, 0.5e-9, np.nan]),
    ("1n <= rise_time(out) <= 2n", [1e-9, 2e-9], [2.1e-9]),
]


@pytest.mark.parametrize("text,passing,failing", LIMITS)
def test_limits(text, passing, failing):
    lim = expr.parse_limit(text)
    assert lim.call.name in ("rise_time", "overshoot")
    assert lim.passes(np.array(passing)).all()
    assert not lim.passes(np.array(failing)).any()


LIMIT_ERRORS = [
    ("rise_time(out)", 15, "compares the measurement with a number"),
    ("rise_time(out) < ", 18, "expected a number"),
    ("rise_time(out) < out", 18, "expected a number"),
    ("1 < 2", 5, "expected a measurement"),
    ("1 < rise_time(out) > 0", 20, "two lower bounds"),
    ("1 = rise_time(out)", 3, "expected <, <=, > or >="),
    ("rise_time(out) < 1 < 2", 20, "after the expression"),
]


@pytest.mark.parametrize("text,column,words", LIMIT_ERRORS)
def test_limit_errors_say_where(text, column, words):
    with pytest.raises(expr.ExprError) as info:
        expr.parse_limit(text)
    assert info.value.column == column
    assert words in info.value.message


def test_no_input_breaks_the_parser_but_with_an_expression_error():
    # Random texts from the grammar's own characters and a few others: a
    # parse either succeeds or raises ExprError, never anything else.
    rng = np.random.default_rng(1234)
    alphabet = list("rise_tmoucday(),=<>'\"\\ .-+e19knMx:;") + ["rise_time(", "delay(", "cross(", "1n", "=="]
    valid = [t for t, *_ in PARSED] + [t for t, *_ in LIMITS]
    for i in range(6000):
        if i % 2:
            text = "".join(rng.choice(alphabet, size=rng.integers(0, 24)))
        else:
            # A valid expression with a few characters deleted, repeated or
            # replaced.
            chars = list(valid[rng.integers(len(valid))])
            for _ in range(rng.integers(1, 4)):
                k = int(rng.integers(len(chars)))
                what = rng.integers(3)
                if what == 0:
                    del chars[k]
                elif what == 1:
                    chars.insert(k, chars[k])
                else:
                    chars[k] = str(rng.choice(alphabet))
                if not chars:
                    break
            text = "".join(chars)
        for parse in (expr.parse, expr.parse_limit):
            try:
                parse(text)
            except expr.ExprError as e:
                assert 1 <= e.column <= len(text) + 1


def test_never_evaluates_python():
    # A Python expression is not a measurement: nothing of it runs.
    for text in ("__import__('os').system('true')", "rise_time(out.__class__)", "rise_time(out)+1"):
        try:
            call = expr.parse(text)
        except expr.ExprError:
            continue
        # What parses is a call of a measurement with a signal name, only.
        assert call.function in expr.FUNCTIONS.values()
        assert call.signals == {"y": "out.__class__"}


def test_the_package_names_the_measurements():
    import korvel

    # korvel.measure without importing it first, and every function the
    # command line offers is one of its functions.
    for name, function in expr.FUNCTIONS.items():
        assert getattr(korvel.measure, name) is function
