"""Numbers with their units as `korvel plot` and `korvel view` write them.

A unit that is one plain symbol ("V", "s", "Hz", "Ohm", or none at all)
takes an SI prefix: 1.5e-9 s is "1.5 ns". A unit with a power or a quotient
("V^2/Hz", "V**2", "A/sqrt(Hz)", "m2") takes none: a prefix binds to the
first symbol alone and is raised with it, so "35 aV^2/Hz" would mean
35e-36 V^2/Hz, not 35e-18. Nor does a unit that carries a prefix already
("mA", "ns", "kOhm"): "800 mmA" says nothing. Those numbers are written in
engineering notation instead, an exponent that is a multiple of three
before the units: "35e-18 V^2/Hz", "800e-3 mA".

PREFIXABLE is the rule, as a regular expression that Python's `re` and the
page's JavaScript read alike: the server hands it to the page, so the plot
and the viewer cannot disagree on which units take a prefix. The page's
formatting (static/viewer.js, korvelFormat) writes the same text as
`format_value` below; a table of cases checks both.
"""

import decimal
import re

# The prefixes of the powers of a thousand that have one.
PREFIXES = {-24: "y", -21: "z", -18: "a", -15: "f", -12: "p", -9: "n", -6: "µ", -3: "m", 0: "",
            3: "k", 6: "M", 9: "G", 12: "T", 15: "P", 18: "E"}

# A prefix letter followed by a unit it is commonly put on: "mA", "ns", "kOhm".
_PREFIXED = "[yzafpnuµμmkMGTPE](?:V|A|s|Hz|W|F|H|Ohm|Ω|m|g|J|C|S|K)"
# Letters only (no power, no quotient, no space, no digit) and not a prefixed
# unit: a whole-string match, with no syntax that the two readers differ on.
PREFIXABLE = f"(?!{_PREFIXED}$)[A-Za-zΩµμ°]*"
_PREFIXABLE = re.compile(PREFIXABLE)

# The fewest significant digits a number is written with: a mantissa in
# [1, 1000) needs three.
MIN_DIGITS = 3
MAX_DIGITS = 17


def prefixable(units):
    """Whether a number in `units` is written with an SI prefix."""
    return _PREFIXABLE.fullmatch(units or "") is not None


def _digits_and_exponent(v, digits):
    """The `digits` significant decimal digits of |v| (ties away from zero,
    from its exact binary value, as JavaScript's toExponential rounds) and
    the power of ten of the first one."""
    exact = decimal.Decimal(abs(v))
    with decimal.localcontext() as ctx:
        ctx.prec = 1100  # more than any double's exact decimal expansion
        exponent = exact.adjusted()
        scaled = exact.scaleb(-exponent)
        quantum = decimal.Decimal(1).scaleb(-(digits - 1))
        rounded = scaled.quantize(quantum, rounding=decimal.ROUND_HALF_UP)
        if rounded >= 10:
            exponent += 1
            rounded = exact.scaleb(-exponent).quantize(quantum, rounding=decimal.ROUND_HALF_UP)
    text = format(rounded, "f").replace(".", "")
    return text[:digits].ljust(digits, "0"), exponent


def format_value(v, units="", digits=5):
    """`v` with `digits` significant digits and its units: "1.5 ns",
    "250m" (no units: the prefix alone), "35e-18 V^2/Hz"."""
    digits = max(MIN_DIGITS, min(MAX_DIGITS, int(digits)))
    v = float(v)
    if v != v:
        return "NaN"
    if v in (float("inf"), float("-inf")):
        return "∞" if v > 0 else "−∞"
    if v == 0:
        mantissa, power = "0", 0
    else:
        figures, exponent = _digits_and_exponent(v, digits)
        power = (exponent // 3) * 3
        point = 1 + exponent - power
        mantissa = (figures[:point] + "." + figures[point:]).rstrip("0").rstrip(".")
        if v < 0:
            mantissa = "-" + mantissa
    if prefixable(units) and power in PREFIXES:
        prefix = PREFIXES[power]
        return f"{mantissa} {prefix}{units}" if units else mantissa + prefix
    text = mantissa + (f"e{power}" if power else "")
    return f"{text} {units}" if units else text


def digits_for(magnitude, step, least=5):
    """The significant digits that tell numbers of about `magnitude` apart
    when they are `step` apart (at least `least`)."""
    import math

    magnitude, step = abs(float(magnitude)), abs(float(step))
    if not (math.isfinite(magnitude) and math.isfinite(step)) or step == 0 or magnitude == 0:
        return max(MIN_DIGITS, least)
    need = math.floor(math.log10(magnitude)) - math.floor(math.log10(step)) + 2
    return max(least, min(MAX_DIGITS, need))
