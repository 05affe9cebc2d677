#!/usr/bin/env python3
"""Exact model of the checker's real-number conversion; writes the fixture
tests/fixtures/realnumber_model.txt that realnumber_model_test.cpp replays.

Everything here is integer and Fraction arithmetic: each step of the
conversion is rounded explicitly to the x87 extended format (64-bit
significand, 15-bit exponent, subnormals, overflow to infinity), ties to even,
so the model shares no floating-point code with the program it checks. The
power-of-ten constants are derived here from 10^N as exact integers.

Usage: python3 tests/tools/realmodel.py [output path]
The seed is fixed: running it again gives the same file, so a change shows up
as a reviewable diff.

Fixture lines (after '#' comment lines):
    <extended> <single> <text>
<extended> is the 80-bit pattern as 20 hex digits (sign and biased exponent,
then the 64-bit significand) or fail@<error position>; <single> is the 32-bit
pattern of toSingle as 8 hex digits, or "none" when the value has no single.
<text> is the rest of the line after the second space, verbatim.
"""

import random
import sys
from fractions import Fraction
from pathlib import Path

SEED = 20261222

# x87 extended: 64-bit significand with explicit integer bit.
EXT_PRECISION = 64
EXT_MIN_EXPONENT = -16382  # of the smallest normal, 2^-16382
EXT_MAX_EXPONENT = 16383
EXT_BIAS = 16383
EXT_SUBNORMAL_QUANTUM = EXT_MIN_EXPONENT - (EXT_PRECISION - 1)  # 2^-16445

SINGLE_PRECISION = 24
SINGLE_MIN_EXPONENT = -126
SINGLE_BIAS = 127
SINGLE_SUBNORMAL_QUANTUM = SINGLE_MIN_EXPONENT - (SINGLE_PRECISION - 1)  # 2^-149
# Magnitudes from here on round to infinity as singles.
SINGLE_OVERFLOW = (2 - Fraction(1, 2**24)) * 2**127

INF = "inf"  # a positive infinity; values in the model are never negative


def floor_log2(q):
    """floor(log2(q)) for a Fraction q > 0."""
    n, d = q.numerator, q.denominator
    e = n.bit_length() - d.bit_length()
    # 2^e <= q  <=>  n >= d * 2^e
    if e >= 0:
        if n < d << e:
            e -= 1
    else:
        if n << -e < d:
            e -= 1
    return e


def round_half_even(q):
    """The integer nearest to the Fraction q >= 0, ties to even."""
    whole, rest = divmod(q.numerator, q.denominator)
    twice = 2 * rest
    if twice > q.denominator or (twice == q.denominator and whole % 2 == 1):
        whole += 1
    return whole


def round_to_format(q, precision, min_exponent, subnormal_quantum):
    """q >= 0 rounded to a binary format with unbounded exponent above."""
    if q == 0:
        return Fraction(0)
    e = floor_log2(q)
    quantum = max(e - (precision - 1), subnormal_quantum)
    scaled = q / Fraction(2) ** quantum
    return round_half_even(scaled) * Fraction(2) ** quantum


EXT_MAX = Fraction(2**EXT_PRECISION - 1) * Fraction(2) ** (EXT_MAX_EXPONENT - EXT_PRECISION + 1)


def ext(q):
    """One rounding to extended; INF when it overflows."""
    if q is INF:
        return INF
    r = round_to_format(q, EXT_PRECISION, EXT_MIN_EXPONENT, EXT_SUBNORMAL_QUANTUM)
    return INF if r > EXT_MAX else r


def mul(a, b):
    if a is INF or b is INF:
        return INF if (a != 0 and b != 0) else Fraction(0)
    return ext(a * b)


def div(a, b):
    # b is a power of ten here: finite and at least 1.
    if a is INF:
        return INF
    return ext(a / b)


def nearest_extended(n):
    """The extended value nearest to the integer n (exact integer rounding)."""
    return ext(Fraction(n))


SMALL_POWERS = [Fraction(10**i) for i in range(8)]
LARGE_POWERS = [nearest_extended(10 ** (8 * 2**k)) for k in range(10)]

MAX_EXPONENT = 4998


def scan_integer(text, start):
    """The system's integer scan from 1-based position start.
    Returns (value, position, failed)."""
    length = len(text)
    p = start
    if p < 1 or p > length:
        return 0, start, True
    at = lambda pos: text[pos - 1]
    negative = False
    if at(p) in "+-":
        negative = at(p) == "-"
        p += 1
        if p > length:
            return 0, length + 1, True
    value = 0
    if at(p) == "$":
        p += 1
        if p > length:
            return 0, length + 1, True
        while p <= length and at(p) in "0123456789ABCDEFabcdef":
            if value >= 268435456:
                return 0, p, True
            value = value * 16 + int(at(p), 16)
            p += 1
        if p > length:
            pattern = (-value if negative else value) & 0xFFFFFFFF
            signed = pattern - 2**32 if pattern >= 2**31 else pattern
            return signed, p, False
    else:
        while p <= length and at(p) in "0123456789":
            if value >= 268435456:
                return 0, p, True
            value = value * 10 + int(at(p))
            p += 1
    if value == 0:
        return 0, p, False
    if negative:
        value = -value
    if value < -(2**31) or value > 2**31 - 1:
        return 0, p, True
    return value, p, False


def scale(v, n):
    """v times ten to the power n, in the program's steps."""
    if n > 4096:
        v = mul(v, LARGE_POWERS[9])
        n -= 4096
    elif n < -4096:
        v = div(v, LARGE_POWERS[9])
        n += 4096
    if n == 0:
        return v
    m = abs(n)
    p = SMALL_POWERS[m % 8]
    bits = m // 8
    for k in range(10):
        if (bits >> k) & 1:
            p = mul(p, LARGE_POWERS[k])
    return mul(v, p) if n > 0 else div(v, p)


def parse_real(text):
    """(negative, value) on success, or ("fail", position)."""
    length = len(text)
    i = 0  # index of the next character; its position is i + 1
    while i < length and text[i] == " ":
        i += 1
    if i == length:
        return "fail", i + 1
    negative = False
    if text[i] in "+-":
        negative = text[i] == "-"
        i += 1
    v = Fraction(0)
    mantissa = False
    fraction_digits = 0
    while i < length and text[i] in "0123456789":
        v = ext(mul(v, Fraction(10)) + int(text[i]))
        mantissa = True
        i += 1
    if i < length and text[i] == ".":
        i += 1
        mantissa = True
        while i < length and text[i] in "0123456789":
            v = ext(mul(v, Fraction(10)) + int(text[i]))
            fraction_digits += 1
            i += 1
    if not mantissa:
        return "fail", i + 1
    exponent = 0
    if i < length and text[i] in "Ee":
        i += 1
        value, position, failed = scan_integer(text, i + 1)
        if failed:
            return "fail", position
        i = position - 1
        if value < -MAX_EXPONENT or value > MAX_EXPONENT:
            return "fail", i + 1
        exponent = value
    v = scale(v, exponent - fraction_digits)
    if v is INF:
        return "fail", i + 1
    if i < length:
        return "fail", i + 1
    return negative, v


def extended_bits(negative, v):
    if v == 0:
        exponent, significand = 0, 0
    else:
        e = floor_log2(v)
        if e >= EXT_MIN_EXPONENT:
            exponent = e + EXT_BIAS
            significand = v / Fraction(2) ** (e - EXT_PRECISION + 1)
        else:
            exponent = 0
            significand = v / Fraction(2) ** EXT_SUBNORMAL_QUANTUM
        assert significand.denominator == 1
        significand = significand.numerator
    return "%04X%016X" % ((0x8000 if negative else 0) | exponent, significand)


def single_bits(negative, v):
    if v >= SINGLE_OVERFLOW:
        return "none"
    r = round_to_format(v, SINGLE_PRECISION, SINGLE_MIN_EXPONENT, SINGLE_SUBNORMAL_QUANTUM)
    if r == 0:
        exponent, fraction = 0, 0
    else:
        e = floor_log2(r)
        if e >= SINGLE_MIN_EXPONENT:
            exponent = e + SINGLE_BIAS
            fraction = (r / Fraction(2) ** (e - SINGLE_PRECISION + 1)).numerator - 2**23
        else:
            exponent = 0
            fraction = (r / Fraction(2) ** SINGLE_SUBNORMAL_QUANTUM).numerator
    assert exponent < 255
    return "%08X" % ((0x80000000 if negative else 0) | exponent << 23 | fraction)


def expectation(text):
    outcome = parse_real(text)
    if outcome[0] == "fail":
        return "fail@%d 00000000" % outcome[1]
    negative, v = outcome
    return "%s %s" % (extended_bits(negative, v), single_bits(negative, v))


# ---- the texts -------------------------------------------------------------

DIGITS = "0123456789"


def digits(rng, count, leading_nonzero=True):
    first = rng.choice("123456789") if leading_nonzero else rng.choice(DIGITS)
    return first + "".join(rng.choice(DIGITS) for _ in range(count - 1))


def with_point(rng, mantissa):
    """The digits with a point somewhere among or around them, or none."""
    choice = rng.random()
    if choice < 0.3:
        return mantissa
    where = rng.randint(0, len(mantissa))
    return mantissa[:where] + "." + mantissa[where:]


def exponent_text(rng, value):
    """An exponent of the given value in one of its spellings."""
    style = rng.random()
    if style < 0.12:
        # Hexadecimal, in either case, the sign before the "$".
        hex_digits = "%X" % abs(value)
        if rng.random() < 0.5:
            hex_digits = hex_digits.lower()
        sign = "-" if value < 0 else rng.choice(["", "+"])
        return sign + "$" + hex_digits
    if style < 0.2:
        sign = "-" if value < 0 else "+"
        return sign + "0" * rng.randint(1, 3) + str(abs(value))
    return str(value)


def signed(rng, body):
    return rng.choice(["", "", "-", "+"]) + body


def number(rng, mantissa, exponent):
    letter = rng.choice("EEEe")
    return mantissa + letter + exponent_text(rng, exponent)


def generate(rng):
    texts = []
    add = texts.append

    # Short and long integers, around the point where v stops being exact.
    for _ in range(300):
        add(signed(rng, digits(rng, rng.randint(1, 22))))
    for _ in range(300):
        add(signed(rng, with_point(rng, digits(rng, rng.randint(18, 40), rng.random() < 0.8))))
    for power in (63, 64, 65, 66, 80, 100):
        for delta in range(-3, 4):
            add(str(2**power + delta))
            add(str(2**power + delta) + "." + "0" * rng.randint(0, 5))

    # Exponents across the whole range.
    for _ in range(900):
        mantissa = with_point(rng, digits(rng, rng.randint(1, 40), rng.random() < 0.9))
        add(signed(rng, number(rng, mantissa, rng.randint(-4998, 4998))))

    # Where the single step by 10^4096 starts: n = e - f just inside and
    # just beyond 4096 in size, for short and long mantissas.
    for _ in range(300):
        whole = digits(rng, rng.randint(1, 25))
        fraction = digits(rng, rng.randint(0, 12), False) if rng.random() < 0.5 else ""
        mantissa = whole + ("." + fraction if fraction or rng.random() < 0.2 else "")
        n = rng.choice([4096, -4096]) + rng.randint(-8, 8)
        e = max(-4998, min(4998, n + len(fraction)))
        add(signed(rng, number(rng, mantissa, e)))

    # The edges of the exponent range and of the extended range.
    for _ in range(250):
        mantissa = with_point(rng, digits(rng, rng.randint(1, 25)))
        add(signed(rng, number(rng, mantissa, rng.choice([-1, 1]) * rng.randint(4990, 5002))))
    for _ in range(200):
        # Near the largest extended value, 1.18973149535723176502E4932.
        lead = "118973149535723176" + digits(rng, rng.randint(1, 12), False)
        shift = len(lead) - 1
        add(signed(rng, number(rng, lead, 4932 - shift)))
        add(signed(rng, number(rng, lead[0] + "." + lead[1:], 4932)))
    for _ in range(200):
        # Near the smallest normal (3.36E-4932) and subnormal (3.65E-4951)
        # extended values, where a division leaves the normal range.
        lead = rng.choice(["33621031431120935", "36451995318824746", "18225997659412373"])
        lead += digits(rng, rng.randint(0, 10), False)
        target = rng.choice([-4932, -4951]) if lead[0] == "3" else -4951
        add(signed(rng, number(rng, lead[0] + "." + lead[1:], target + rng.randint(-2, 1))))
    for exponent in (4931, 4932, 4933, -4931, -4932, -4933, -4950, -4951, -4952):
        add("1E%d" % exponent)
        add("9.99999999999999999999E%d" % exponent)

    # Around the single range: the overflow threshold, the largest single,
    # the smallest normal and subnormal singles and their halfway points.
    single_edges = [
        SINGLE_OVERFLOW,
        (2 - Fraction(1, 2**23)) * 2**127,
        Fraction(2) ** 128,
        Fraction(2) ** -126,
        Fraction(2) ** -149,
        Fraction(2) ** -150,
        Fraction(3) * Fraction(2) ** -150,
    ]
    for edge in single_edges:
        for significant in (8, 12, 20, 30, 40):
            e = 0
            while edge * Fraction(10) ** e < 10 ** (significant - 1):
                e += 1
            while edge * Fraction(10) ** e >= 10**significant:
                e -= 1
            core = edge * Fraction(10) ** e
            for delta in (-1, 0, 1, 2):
                m = core.numerator // core.denominator + delta
                add(signed(rng, "%sE%d" % (m, -e)))
                text = str(m)
                add(signed(rng, "%s.%sE%d" % (text[0], text[1:], len(text) - 1 - e)))
    # Integers halfway between neighbouring singles, ties to even.
    for base in (2**24, 2**25, 2**30, 10**8):
        for delta in range(-5, 9):
            add(str(base + delta))

    # Hexadecimal exponents, the 32-bit pattern included.
    for _ in range(120):
        value = rng.randint(-4998, 4998)
        add(signed(rng, digits(rng, rng.randint(1, 8)) + "E" + ("-" if value < 0 else "") + "$%X" % abs(value)))
    for pattern in ("$FFFFFFFF", "$FFFFFFF6", "$FFFFEC78", "$FFFFEC77", "-$FFFFFFFF", "$80000000",
                    "$7FFFFFFF", "$1386", "$1387", "-$1386", "-$1387", "$10000000", "$1000", "$0",
                    "-$0", "$", "-$", "$G", "$1g", "+$A"):
        add("1E" + pattern)
        add("2.5e" + pattern)

    # Syntax: points, signs, spaces, and a stray character anywhere.
    fixed = ["", " ", "   ", "+", "-", ".", "-.", "+.", ".E5", "-.E5", "5.", ".5", "+.5E1", "E5", "e5",
             "1E", "1E+", "1E-", "1E 5", " 12", "12 ", "1e5", "1E5", "..", "1..", ".1.", "--1", "+-1",
             " -1", "- 1", "1 ", "\t1", "1\t", "1E\t5", "0E4998", "-0E4998", "1E4998", "1E-4998",
             "1E4999", "1E-4999", "1E2147483647", "1E2147483648", "1E268435455", "1E268435456",
             "1E2684354560", "1E3000000000", "1E-2147483648", "1E-2147483649", "0", "-0", "+0",
             "0.0", "00000", "0E0", "1E0", "1E-0", "1E+0", "$10", "1,5", "1.5x", "x1", "1x",
             "1Ex", "1E5x", "1E5 ", "1E5.", "1 E5", "1E 5 ", "1D5", "inf", "nan", "1E$A", "1E-$A",
             "1E$a", "1e-$a", "3.4028235E38", "3.40282357E38", "1E39", "-5E38", "1E-46", "1E-45",
             "1.0005", "1.0014", "1.0015", "2.501", "0.0009999", "0.001", "100000004", "100000005",
             " " * 40 + "7", "9" * 255, "1" + "0" * 254, "0." + "0" * 252 + "1",
             "." + "9" * 254, "1" * 248 + "E-4998", "1" * 249 + "E4998"]
    texts.extend(fixed)
    for _ in range(500):
        body = signed(rng, number(rng, with_point(rng, digits(rng, rng.randint(1, 12))), rng.randint(-60, 60)))
        body = " " * rng.choice([0, 0, 0, 1, 3]) + body
        where = rng.randint(0, len(body))
        stray = rng.choice([" ", "\t", ".", "+", "-", "E", "e", "$", "x", "0", "5", "A", ",", "\x1a", "\xe0"])
        if rng.random() < 0.2:
            add(body[:where] + body[where + 1:])
        else:
            add(body[:where] + stray + body[where:])

    for text in texts:
        assert len(text) <= 255 and "\n" not in text and "\r" not in text, repr(text)
    return texts


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[1] / "fixtures" / "realnumber_model.txt"
    rng = random.Random(SEED)
    texts = generate(rng)
    lines = [
        "# Generated by tests/tools/realmodel.py (seed %d); regenerate on purpose and review by diff." % SEED,
        "# <extended bits | fail@position> <single bits | none> <text: rest of the line, in code page 866>",
    ]
    for text in texts:
        lines.append("%s %s" % (expectation(text), text))
    out.parent.mkdir(parents=True, exist_ok=True)
    with open(out, "w", encoding="latin-1", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    print("%d texts written to %s" % (len(texts), out))


if __name__ == "__main__":
    main()
