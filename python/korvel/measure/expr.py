"""The expressions of `korvel measure`: a call of one measurement, and the
limits on them, read by a tokenizer and a recursive-descent parser of
their own (never by Python's eval).

    measurement := call
    limit       := call CMP number | number CMP call | number CMP call CMP number
    call        := NAME "(" [argument ("," argument)*] ")"
    argument    := [NAME "="] value
    value       := NUMBER | STRING | NAME
    CMP         := "<" | "<=" | ">" | ">="

NAME is a function name (of korvel.measure), a keyword, a bare signal name
(letters, digits, "_", "." and ":", not starting with a digit), or a bare
word for a keyword that takes a word (edge=fall, window=rect). STRING is a
quoted signal name, "v(out)" or 'v(out)', with \\ escaping the quote or
itself. NUMBER is a decimal number, with or without an exponent and a
sign, and an optional SI suffix: f p n u m k M G T (1n = 1e-9, 2.5k =
2500). Every error carries the column (from 1) where it was found.
"""

import inspect

from . import ac, integrals, periodic, spectra, transitions

SI = {"f": 1e-15, "p": 1e-12, "n": 1e-9, "u": 1e-6, "m": 1e-3, "k": 1e3, "M": 1e6, "G": 1e9, "T": 1e12}

# The measurements a command line may call: each returns one number per run.
FUNCTIONS = {
    f.__name__: f
    for f in (transitions.cross, transitions.value_at, transitions.delay, transitions.rise_time,
              transitions.fall_time, transitions.overshoot, transitions.settling_time, periodic.frequency,
              periodic.period, periodic.duty_cycle, integrals.average, integrals.rms, integrals.integral,
              integrals.minimum, integrals.maximum, ac.dc_gain, ac.bandwidth, ac.unity_gain_frequency,
              ac.phase_margin, ac.gain_margin, spectra.thd, spectra.sndr, spectra.enob)
}
SIGNAL_PARAMETERS = {"y", "a", "b", "h", "loop"}
WORD_PARAMETERS = {"edge": ("rise", "fall", "either"), "edge_a": ("rise", "fall", "either"),
                   "edge_b": ("rise", "fall", "either"), "window": ("hann", "rect")}
# Parameters that are not the command line's: the sweep comes from the
# file, and `where` would make a pair of numbers.
HIDDEN_PARAMETERS = {"x", "where"}


class ExprError(ValueError):
    """A bad expression: message and the column (from 1) of the fault."""

    def __init__(self, message, column):
        super().__init__(f"column {column}: {message}")
        self.message = message
        self.column = column


class Token:
    __slots__ = ("kind", "text", "value", "column")

    def __init__(self, kind, text, value, column):
        self.kind = kind  # "name", "number", "string", "op", "end"
        self.text = text
        self.value = value
        self.column = column

    def __repr__(self):
        return f"Token({self.kind}, {self.text!r}, col {self.column})"


def _name_start(c):
    return c.isascii() and (c.isalpha() or c == "_")


def _name_char(c):
    return c.isascii() and (c.isalnum() or c in "_.:")


def tokenize(text):
    tokens = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        col = i + 1
        if c in " \t":
            i += 1
        elif c in "(),=":
            tokens.append(Token("op", c, None, col))
            i += 1
        elif c in "<>":
            op = text[i:i + 2] if text[i + 1:i + 2] == "=" else c
            tokens.append(Token("op", op, None, col))
            i += len(op)
        elif c in "\"'":
            i, value = _string(text, i)
            tokens.append(Token("string", text[col - 1:i], value, col))
        elif c.isdigit() or c == "." or (c in "+-" and i + 1 < n and (text[i + 1].isdigit() or text[i + 1] == ".")):
            i, value = _number(text, i)
            tokens.append(Token("number", text[col - 1:i], value, col))
        elif _name_start(c):
            j = i + 1
            while j < n and _name_char(text[j]):
                j += 1
            tokens.append(Token("name", text[i:j], text[i:j], col))
            i = j
        else:
            raise ExprError(f"unexpected character {c!r}", col)
    tokens.append(Token("end", "", None, n + 1))
    return tokens


def _string(text, i):
    quote = text[i]
    out = []
    j = i + 1
    while j < len(text):
        c = text[j]
        if c == "\\" and j + 1 < len(text) and text[j + 1] in (quote, "\\"):
            out.append(text[j + 1])
            j += 2
        elif c == quote:
            if not out:
                raise ExprError("an empty signal name", i + 1)
            return j + 1, "".join(out)
        else:
            out.append(c)
            j += 1
    raise ExprError(f"the string opened here has no closing {quote}", i + 1)


def _number(text, i):
    n = len(text)
    j = i
    if text[j] in "+-":
        j += 1
    start_digits = j
    while j < n and text[j].isdigit():
        j += 1
    if j < n and text[j] == ".":
        j += 1
        while j < n and text[j].isdigit():
            j += 1
    mantissa = text[start_digits:j]
    if mantissa in ("", ".") or not any(ch.isdigit() for ch in mantissa):
        raise ExprError("a number needs digits", i + 1)
    if j < n and text[j] in "eE" and j + 1 < n and (text[j + 1].isdigit() or
                                                     (text[j + 1] in "+-" and j + 2 < n and text[j + 2].isdigit())):
        j += 2
        while j < n and text[j].isdigit():
            j += 1
    value = float(text[i:j])
    if j < n and text[j] in SI:
        value *= SI[text[j]]
        j += 1
    if j < n and _name_char(text[j]):
        raise ExprError(f"unexpected {text[j]!r} after the number {text[i:j]!r} (suffixes: f p n u m k M G T)",
                        j + 1)
    return j, value


class Value:
    """An argument's value: a number, a quoted string or a bare word."""

    __slots__ = ("kind", "value", "column", "text")

    def __init__(self, kind, value, column, text):
        self.kind = kind
        self.value = value
        self.column = column
        self.text = text


class Call:
    """One measurement: the function, its arguments by parameter name, and
    the names of the signals it reads."""

    def __init__(self, name, function, arguments, signals, text):
        self.name = name
        self.function = function
        self.arguments = arguments  # parameter -> Value
        self.signals = signals  # parameter -> signal name
        self.text = text

    def evaluate(self, signal):
        """The measurement, with signal(name) giving each signal's trace."""
        kwargs = {}
        for param, v in self.arguments.items():
            kwargs[param] = signal(self.signals[param]) if param in self.signals else v.value
        return self.function(**kwargs)

    def __repr__(self):
        return f"Call({self.text!r})"


class Limit:
    """A limit on one measurement: lower and upper bounds, each (value,
    inclusive) or None."""

    def __init__(self, call, lower, upper, text):
        self.call = call
        self.lower = lower
        self.upper = upper
        self.text = text

    def passes(self, values):
        """Bool array: the values within the limit (NaN never is)."""
        import numpy as np

        v = np.asarray(values, dtype=np.float64)
        ok = ~np.isnan(v)
        with np.errstate(invalid="ignore"):
            if self.lower is not None:
                ok &= (v >= self.lower[0]) if self.lower[1] else (v > self.lower[0])
            if self.upper is not None:
                ok &= (v <= self.upper[0]) if self.upper[1] else (v < self.upper[0])
        return ok


class _Parser:
    def __init__(self, text):
        self.text = text
        self.tokens = tokenize(text)
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos]

    def take(self):
        tok = self.tokens[self.pos]
        self.pos += 1
        return tok

    def expect(self, kind, text=None, what=None):
        tok = self.peek()
        if tok.kind != kind or (text is not None and tok.text != text):
            raise ExprError(f"expected {what or repr(text)}, found {_describe(tok)}", tok.column)
        return self.take()

    def end(self):
        tok = self.peek()
        if tok.kind != "end":
            raise ExprError(f"unexpected {_describe(tok)} after the expression", tok.column)

    def call(self):
        tok = self.peek()
        if tok.kind != "name":
            raise ExprError(f"expected a measurement such as rise_time(out), found {_describe(tok)}", tok.column)
        self.take()
        function = FUNCTIONS.get(tok.text)
        if function is None:
            raise ExprError(f"unknown measurement {tok.text!r} (known: {', '.join(sorted(FUNCTIONS))})", tok.column)
        start = tok.column - 1
        self.expect("op", "(", "'(' after " + tok.text)
        positional, keywords = [], {}
        if not (self.peek().kind == "op" and self.peek().text == ")"):
            while True:
                name_tok = None
                if self.peek().kind == "name" and self.tokens[self.pos + 1].text == "=" and \
                        self.tokens[self.pos + 1].kind == "op":
                    name_tok = self.take()
                    self.take()
                value = self.value()
                if name_tok is None:
                    if keywords:
                        raise ExprError("a positional argument after a keyword argument", value.column)
                    positional.append(value)
                else:
                    if name_tok.text in keywords:
                        raise ExprError(f"{name_tok.text} given twice", name_tok.column)
                    keywords[name_tok.text] = (name_tok, value)
                sep = self.peek()
                if sep.kind == "op" and sep.text == ",":
                    self.take()
                    continue
                break
        close = self.expect("op", ")", "',' or ')'")
        text = self.text[start:close.column]
        return _bind(tok, function, positional, keywords, text)

    def value(self):
        tok = self.peek()
        if tok.kind in ("number", "string", "name"):
            self.take()
            return Value(tok.kind, tok.value, tok.column, tok.text)
        raise ExprError(f"expected a signal, a number or a word, found {_describe(tok)}", tok.column)

    def number(self):
        tok = self.expect("number", what="a number")
        return tok.value


def _describe(tok):
    return "the end" if tok.kind == "end" else repr(tok.text)


def _parameters(function):
    return [p for p in inspect.signature(function).parameters.values() if p.name not in HIDDEN_PARAMETERS]


def _bind(name_tok, function, positional, keywords, text):
    params = _parameters(function)
    names = [p.name for p in params]
    if len(positional) > len(params):
        raise ExprError(f"{name_tok.text} takes at most {len(params)} arguments ({', '.join(names)})",
                        positional[len(params)].column)
    arguments = dict(zip(names, positional))
    for key, (ktok, value) in keywords.items():
        if key not in names:
            raise ExprError(f"{name_tok.text} has no argument {key!r} (its arguments: {', '.join(names)})",
                            ktok.column)
        if key in arguments:
            raise ExprError(f"{key} given twice", ktok.column)
        arguments[key] = value
    for p in params:
        if p.default is inspect.Parameter.empty and p.name not in arguments:
            raise ExprError(f"{name_tok.text} needs its argument {p.name}", name_tok.column)
    signals = {}
    for key, value in arguments.items():
        if key in SIGNAL_PARAMETERS:
            if value.kind == "number":
                raise ExprError(f"{key} is a signal, not the number {value.text}", value.column)
            signals[key] = value.value
        elif key in WORD_PARAMETERS:
            if value.kind == "number" or value.value not in WORD_PARAMETERS[key]:
                raise ExprError(f"{key} is one of {', '.join(WORD_PARAMETERS[key])}, not {value.text}",
                                value.column)
        elif value.kind != "number":
            raise ExprError(f"{key} is a number, not {value.text}", value.column)
    ordered = {n: arguments[n] for n in names if n in arguments}
    return Call(name_tok.text, function, ordered, signals, text)


def parse(text):
    """The Call of one measurement, e.g. 'delay(in, out, 0.9)'."""
    p = _Parser(text)
    call = p.call()
    p.end()
    return call


_FLIP = {"<": ">", "<=": ">=", ">": "<", ">=": "<="}


def parse_limit(text):
    """The Limit of 'EXPR < VALUE', 'EXPR >= VALUE', 'VALUE < EXPR' or
    'LOW < EXPR < HIGH' (any of < <= > >=)."""
    p = _Parser(text)
    bounds = []
    if p.peek().kind == "number":
        value = p.take().value
        op = p.peek()
        if op.kind != "op" or op.text not in _FLIP:
            raise ExprError(f"expected <, <=, > or >= after the number, found {_describe(op)}", op.column)
        p.take()
        # VALUE op EXPR reads as EXPR flipped-op VALUE.
        bounds.append((_FLIP[op.text], value, op.column))
    call = p.call()
    op = p.peek()
    if op.kind == "op" and op.text in _FLIP:
        p.take()
        bounds.append((op.text, p.number(), op.column))
    p.end()
    if not bounds:
        raise ExprError("a limit compares the measurement with a number, e.g. rise_time(out) < 2n", op.column)
    lower = upper = None
    for cmp, value, column in bounds:
        if cmp in (">", ">="):
            if lower is not None:
                raise ExprError("two lower bounds", column)
            lower = (value, cmp == ">=")
        else:
            if upper is not None:
                raise ExprError("two upper bounds", column)
            upper = (value, cmp == "<=")
    return Limit(call, lower, upper, text.strip())
