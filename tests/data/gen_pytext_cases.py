#!/usr/bin/env python3
"""Writes the tables that the text kit's tests compare against, as CPython computes them.

Run by hand with CPython 3.11 from this directory (python3 gen_pytext_cases.py); the
outputs are committed and the build never runs this. It writes:
  pytext_cases.json      str methods over sample strings, plus per-code-point tables of the
                         predicates and case mappings for every code point Python's Unicode
                         database assigns
  percent_cases.json     str % tuple, results and error messages
  float_repr_cases.json  repr(float) of doubles given by their bits
  utf8_decode_cases.json bytes.decode("utf-8", "replace") of byte strings given as hex
  pyjson_cases.json      json.dumps with each combination of options
Byte strings and doubles travel as hex so that the JSON carries them exactly.
"""

import json
import math
import random
import struct
import sys
import unicodedata

SEED = 20240611


def write(name, payload):
    with open(name, "w", encoding="ascii") as out:
        json.dump(payload, out, ensure_ascii=True, indent=None, separators=(",", ":"))
        out.write("\n")


def header():
    return {"python": sys.version.split()[0], "unicode": unicodedata.unidata_version}


# --- str methods -----------------------------------------------------------------

SAMPLES = [
    "", " ", "   ", "a", "  a  ", "hello world", "  hello   world  ", "Hello World", "HELLO", "hello",
    "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f a \x85\xa0",
    "\u1680x\u2000\u2001\u200a y\u2028\u2029\u202f\u205f\u3000",
    "\u200bzero\u200bwidth\u200b", "\u180emongolian\u180e", "a\x1fb\x1cc",
    "ß", "straße", "STRASSE", "Straße Maß", "ẞ", "İstanbul", "ıi", "iİ", "ﬁle ﬂow ﬀ", "ﬓ", "ŉ", "ǰ", "ΐ",
    "ΣΑΣ", "ΌΣΟΣ ΣΟΦΟΣ", "σς", "ΑΣ.", "Σ", "ΑΣ'Σ", "Α\u0301Σ", "ΑΣ\u0301", "ΣΑ", "Σ Σ", "ΑΣΑ", "aΣ", "ᾈ", "ᾳ", "ᾼ",
    "\u0345", "ǅ", "ǆungla", "ǅa", "ǅA", "ǈ", "ǲ", "Ⅻ", "ⅻ", "ª", "º", "²³", "½", "٣٤", "一二三", "𝟘𝟙", "𐐀𐐨",
    "Ⓐ", "ⓐ", "ℍ", "ℕ", "℘", "℮", "·", "a·b", "ꭰ", "Ꭰ", "ᏸ", "K", "Å",
    "😀 emoji 😀", "e\u0301", "\u0301abc", "a\u0301b\u0308", "👩\u200d💻",
    "a\r\nb\rc\nd\x0be\x0cf\x1cg\x1dh\x1ei\x85j\u2028k\u2029l", "\r\n", "\n\n", "\r\r\n", "line\n", "\nline",
    "x\x1f", "abc", "a,b,,c", ",a,", "a, b ,c ", "aaa", "abab", "'", '"', "'\"", "it's", 'say "hi"', "\\",
    "\x00\x07\x08\x7f\x80\x9f", "\xa0\xad", "\ue000", "\U000e0001", "\U0010ffff", "\U0001f600", "\ufeff", "\ufffd",
    "\u0378", "\U000e0100", "_id", "_", "1abc", "abc1", "a b", "Ab", "aB", "A1", "1", "١٢", "A_b9", "été",
    "Ünïcödé", "ÀÉÎÕÜ", "àéîõü", "Ǆ", "ǅ", "ǆ", "ÿ", "Ÿ", "µ", "ſ", "ﬅ", "ꙋ", "ᲀ", "ɐ", "Ɐ",
    "Ⱥ", "ⱥ", "ȿ", "ǁ", "\u2160\u2170", "x" * 3 + "\u00a0" + "y",
]

INVALID_SAMPLES = ["ff", "61ff62", "e282", "e2822061", "eda080", "f09f98", "c0af", "20ff20", "f4908080"]

SEPARATORS = [None, " ", ",", "ab", "a", "ß", "\U0001f600", "\n", "Σ", "aa"]
MAXSPLITS = [-1, 0, 1, 2]
STRIP_CHARS = ["", " ", "ab", "xyz", "aß", "\U0001f600", "\u0301", "Σ", " \t\n"]
CUT_COUNTS = [0, 1, 2, 5, 100]
# The samples that separators and strip sets have something to find in.
SPLIT_TEXTS = [
    "", " ", "a", "  a  ", "  hello   world  ", "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f a \x85\xa0",
    "\u1680x\u2000\u2001\u200a y\u2028\u2029\u202f\u205f\u3000", "\u200bzero\u200bwidth\u200b", "a\x1fb\x1cc",
    "a,b,,c", ",a,", "a, b ,c ", "aaa", "aaaa", "abab", "abcabc", "babab", "Straße Maß ß", "ΣΑΣ Σ", "ΑΣΑ",
    "😀 emoji 😀😀", "a\u0301b\u0301", "\u0301\u0301a\u0301", "a\nb\n\nc\n", "xyzzy", "zyx abc xyz",
    "a ab aba abab", "\xa0a\xa0",
]


def unary(s):
    return {
        "strip": s.strip(), "lstrip": s.lstrip(), "rstrip": s.rstrip(),
        "split": s.split(), "rsplit": s.rsplit(),
        "splitlines": s.splitlines(), "splitlines_keepends": s.splitlines(True),
        "lower": s.lower(), "upper": s.upper(), "casefold": s.casefold(), "capitalize": s.capitalize(),
        "isspace": s.isspace(), "isalpha": s.isalpha(), "isdigit": s.isdigit(), "isdecimal": s.isdecimal(),
        "isnumeric": s.isnumeric(), "isalnum": s.isalnum(), "isupper": s.isupper(), "islower": s.islower(),
        "isidentifier": s.isidentifier(), "isprintable": s.isprintable(),
        "repr": repr(s), "len": len(s),
        "offsets": [len(s[:i].encode("utf-8")) for i in range(len(s) + 1)],
    }


def text_cases():
    cases = []
    for s in SAMPLES:
        case = {"in": s}
        case.update(unary(s))
        cases.append(case)
    for hex_bytes in INVALID_SAMPLES:
        s = bytes.fromhex(hex_bytes).decode("utf-8", "replace")
        case = {"in_hex": hex_bytes}
        case.update(unary(s))
        del case["offsets"]  # byte offsets of invalid input are not those of the repaired text
        cases.append(case)
    return cases


def argument_cases():
    cases = []
    for s in SPLIT_TEXTS:
        for sep in SEPARATORS:
            for maxsplit in MAXSPLITS:
                cases.append({"fn": "split", "in": s, "sep": sep, "maxsplit": maxsplit, "out": s.split(sep, maxsplit)})
                cases.append({"fn": "rsplit", "in": s, "sep": sep, "maxsplit": maxsplit, "out": s.rsplit(sep, maxsplit)})
        for chars in STRIP_CHARS:
            cases.append({"fn": "strip", "in": s, "chars": chars, "out": s.strip(chars)})
            cases.append({"fn": "lstrip", "in": s, "chars": chars, "out": s.lstrip(chars)})
            cases.append({"fn": "rstrip", "in": s, "chars": chars, "out": s.rstrip(chars)})
    for s in SAMPLES:
        for count in CUT_COUNTS:
            cases.append({"fn": "cut", "in": s, "count": count, "out": s[:count]})
    for s in ["a,b", "", "abc"]:
        try:
            s.split("")
        except ValueError as error:
            cases.append({"fn": "split", "in": s, "sep": "", "maxsplit": -1, "error": str(error)})
        try:
            s.rsplit("")
        except ValueError as error:
            cases.append({"fn": "rsplit", "in": s, "sep": "", "maxsplit": -1, "error": str(error)})
    return cases


def ranges_of(pred, code_points):
    """Sorted [first, last] runs of the code points for which pred holds."""
    runs = []
    for c in code_points:
        if pred(c):
            if runs and runs[-1][1] == c - 1:
                runs[-1][1] = c
            else:
                runs.append([c, c])
    return runs


def char_tables():
    # Surrogates cannot travel in UTF-8, and code points this Unicode version leaves
    # unassigned may be assigned in ICU's newer one, so both stay out of the tables.
    assigned = [c for c in range(0x110000)
                if not 0xD800 <= c <= 0xDFFF and unicodedata.category(chr(c)) != "Cn"]
    preds = {
        "isspace": str.isspace, "isalpha": str.isalpha, "isdigit": str.isdigit, "isdecimal": str.isdecimal,
        "isnumeric": str.isnumeric, "isalnum": str.isalnum, "isupper": str.isupper, "islower": str.islower,
        "isprintable": str.isprintable, "isidentifier": str.isidentifier,
    }
    classes = {"assigned": ranges_of(lambda c: True, assigned)}
    for name, pred in preds.items():
        classes[name] = ranges_of(lambda c, pred=pred: pred(chr(c)), assigned)
    classes["identifier_continue"] = ranges_of(lambda c: ("a" + chr(c)).isidentifier(), assigned)
    maps = {}
    for name, fn in [("lower", str.lower), ("upper", str.upper), ("casefold", str.casefold),
                     ("capitalize", str.capitalize)]:
        maps[name] = [[c, fn(chr(c))] for c in assigned if fn(chr(c)) != chr(c)]
    return classes, maps


def pytext_payload():
    classes, maps = char_tables()
    payload = header()
    payload.update({"text": text_cases(), "with_args": argument_cases(), "char_classes": classes, "case_maps": maps})
    return payload


# --- %-templates -----------------------------------------------------------------

def bits_of(x):
    return struct.pack(">d", x).hex()


def typed(arg):
    if arg is None:
        return {"none": True}
    if isinstance(arg, bool):
        raise TypeError("bool has no typed form")
    if isinstance(arg, int):
        return {"i": arg}
    if isinstance(arg, float):
        return {"f": bits_of(arg)}
    return {"s": arg}


def percent_case(template, args):
    case = {"template": template, "args": [typed(a) for a in args]}
    try:
        case["out"] = template % tuple(args)
    except (TypeError, ValueError, OverflowError) as error:
        case["error"] = str(error)
    return case


INTS = [0, 1, -1, 42, -255, 65, 0x10ffff, 2**63 - 1, -2**63]
FLOATS = [0.0, -0.0, 1.5, -2.5, 0.125, 2.5, 0.5, 1e100, 1e-7, 123456.789, 1e16, 3.0, 1e22, 0.1,
          2.675, 1.0000000000000002, 5e-324, 1.7976931348623157e308, math.inf, -math.inf, math.nan, -1e-300]
STRINGS = ["", "abc", "ßü😀", "it's", "a\nb", "x", "é", "\U0001f600", "Σ"]
FLAGS = ["", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+#0", "- ", "0-"]
WIDTHS = ["", "1", "8"]
PRECISIONS = ["", ".", ".0", ".3"]


def percent_cases():
    rng = random.Random(SEED)
    cases = []
    values = INTS + FLOATS + STRINGS + [None]
    for conv in "sriduoxXeEfFgGca":
        for flags in FLAGS:
            for width in WIDTHS:
                for prec in PRECISIONS:
                    template = "%" + flags + width + prec + conv
                    for value in rng.sample(values, 2):
                        cases.append(percent_case(template, [value]))
    for conv in "sdxfgc":
        for value in values:
            cases.append(percent_case("%" + conv, [value]))
            cases.append(percent_case("<%10" + conv + ">", [value]))
    for i in range(500):
        conv = rng.choice("sriduoxXeEfFgGc")
        template = "%" + "".join(rng.sample("-+ #0", rng.randint(0, 3)))
        template += rng.choice(["", str(rng.randint(0, 30)), "*"])
        template += rng.choice(["", "." + str(rng.randint(0, 20)), ".*"])
        template += rng.choice(["", "", "", "h", "l", "L"]) + conv
        args = []
        if "*" in template.split(".")[0]:
            args.append(rng.randint(-20, 20))
        if ".*" in template:
            args.append(rng.randint(-3, 15))
        args.append(rng.choice(values))
        cases.append(percent_case(template, args))
    templates = [
        ("", []), ("plain", []), ("%%", []), ("100%%", []), ("%% %s %%", ["x"]), ("%s and %s", ["a", "b"]),
        ("%s", []), ("%s %s", ["a"]), ("%s", ["a", "b"]), ("", ["a"]), ("%", []), ("%", ["a"]), ("abc %", ["a"]),
        ("%-", ["a"]), ("%5", ["a"]), ("%.", ["a"]), ("%.5", ["a"]), ("%*", [5]), ("%*", []), ("%*s", ["a"]),
        ("%*s", [5, "a"]), ("%-*s|", [5, "a"]), ("%*s|", [-5, "a"]), ("%.*s", [2, "abcdef"]), ("%.*s", [-2, "abc"]),
        ("%*.*f", [10, 3, 3.14159]), ("%*.*f", [10, 3.0, 3.14159]), ("%.*f", ["x", 1.0]), ("%q", []), ("%q", [1]),
        ("ab%qcd", [1]), ("%5%", [1]), ("%5%", []), ("%(a)s", [1]), ("%(a)s", []), ("%ls", ["x"]), ("%hd", [3]),
        ("%Lf", [1.5]), ("%lld", [1]), ("%é", [1]), ("é%\U0001f600", [1]), ("%\x01", [1]), ("%c", ["ab"]),
        ("%c", [""]), ("%c", [-1]), ("%c", [0x110000]), ("%c", [1.5]), ("%c", [None]), ("%5c|", ["é"]),
        ("%-5c|", [0x1f600]), ("%.3c", ["x"]), ("%05c", ["x"]), ("%d", ["1"]), ("%x", [1.5]), ("%o", ["1"]),
        ("%X", [None]), ("%u", ["x"]), ("%f", ["1.5"]), ("%e", [None]), ("%d", [math.nan]), ("%d", [math.inf]),
        ("%i", [-math.inf]), ("%d", [1e300]), ("%d", [-0.9]), ("%d", [2.0**63]), ("%x", [2**63 - 1]),
        ("%r %a", ["é\n", "é\n"]), ("%a", ["\U0001f600\x7f"]), ("%r", ["it's"]), ("%r", [1.0]), ("%s", [1e16]),
        ("%r", [None]), ("%a", [1]), ("%10.3s|", ["é😀xyz"]), ("%-10r|", ["x"]), ("%.0s|", ["abc"]),
        ("%s%s%s", [1, 2.5, None]), ("%.1000f", [0.1]), ("%.60e", [1e-300]), ("%.30g", [0.1]),
        ("%#.0f %#.0e %#g %#.3g", [1.0, 1.0, 1.0, 1.0]), ("%g %g %g %g", [1e-5, 1e-4, 123456.0, 1234567.0]),
        ("%G %E %F", [1e-10, 1e10, math.inf]), ("%+.2f %+.2f", [0.0, -0.0]), ("% d % d", [5, -5]),
        ("%08.3f|%-8.3f|%+08d", [-3.14159, 2.5, 42]), ("%#o %#x %#X", [8, 255, 255]), ("%#08o|%#-8x|", [8, 255]),
        ("%0#10x", [-255]), ("%.5d %.5x %#.5o", [-42, 255, 8]), ("%+x % o", [255, 8]),
        ("%12345678901234567890123d", [1]), ("%.99999999999d", [1]), ("%.*d", [2**40, 1]),
        ("\u00e9\U0001f600 %s \u00e9", ["\U0001f600"]), ("%-5s|%5s|", ["\U0001f600", "é"]),
    ]
    for template, args in templates:
        cases.append(percent_case(template, args))
    return cases


# --- repr(float) -------------------------------------------------------------------

def float_cases():
    rng = random.Random(SEED)
    values = [0.0, -0.0, 1.0, -1.0, 0.1, 0.2, 0.3, 1 / 3, 2 / 3, 1.5, 100.0, 1e15, 1e16, 1e17, 9999999999999998.0,
              9999999999999999.0, 1234567890123456.7, 12345678901234567.0, 0.0001, 0.00001, 0.000123, 1.5e-5,
              1e-4, 9.999e-5, 1e22, 1e23, 1e-7, 5e-324, 2.2250738585072014e-308, 2.225073858507201e-308,
              1.7976931348623157e308, 2.0**53, 2.0**53 + 2, 2.0**63, 2.0**64, 123.456, -123.456, 1e100, 1e-100,
              math.pi, math.e, 0.5, 0.25, 0.125, 4.35, 0.07, 1.1, 2.675, 1e308, 9007199254740993.0,
              math.inf, -math.inf, math.nan, -math.nan]
    for exponent in range(-30, 31):
        values.append(10.0**exponent)
        values.append(1.5 * 10.0**exponent)
        values.append(-(10.0**exponent) * 0.999)
    for _ in range(3000):
        bits = rng.getrandbits(64)
        values.append(struct.unpack(">d", bits.to_bytes(8, "big"))[0])
    for _ in range(1000):
        values.append(round(rng.uniform(-1e6, 1e6), rng.randint(0, 8)))
    for _ in range(500):
        # Subnormals and values near the exponent form's edges.
        values.append(struct.unpack(">d", rng.getrandbits(52).to_bytes(8, "big"))[0])
        values.append(rng.uniform(1e15, 1e17))
        values.append(rng.uniform(1e-6, 1e-3))
    return [{"bits": bits_of(v), "repr": repr(v)} for v in values]


# --- bytes.decode("utf-8", "replace") --------------------------------------------------

def decode_cases():
    rng = random.Random(SEED)
    samples = ["", "41", "c3a9", "e282ac", "f09f9880", "80", "bf", "c0", "c1", "c2", "c0af", "c1bf", "c280",
               "dfbf", "e0", "e080", "e09f", "e0a080", "e0a0", "ed9fbf", "eda080", "edbfbf", "ee8080", "ef",
               "efbf", "efbfbd", "efbfbe", "efbfbf", "f0", "f08f", "f090", "f0908080", "f09080", "f4", "f48f",
               "f48fbfbf", "f490", "f4908080", "f5", "f8", "fc", "fe", "ff", "c3", "c341", "e241", "e28241",
               "f09f41", "f09f9841", "e2e282ac", "c3c3a9", "80808080", "f09f98f09f9880", "fffe", "c0c1f5f8fcfeff",
               "41c3", "41e282", "41f09f98", "ed80", "eda0", "edb080", "eda0bdedb880"]
    alphabet = [0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0,
                0xf1, 0xf4, 0xf5, 0xff]
    for _ in range(3000):
        samples.append(bytes(rng.choice(alphabet) for _ in range(rng.randint(1, 8))).hex())
    for b0 in range(256):
        for b1 in [0x41, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0]:
            samples.append(bytes([b0, b1]).hex())
            samples.append(bytes([b0, b1, 0x80]).hex())
            samples.append(bytes([b0, b1, 0x80, 0x80]).hex())
    cases = []
    for hex_bytes in samples:
        data = bytes.fromhex(hex_bytes)
        text = data.decode("utf-8", "replace")
        try:
            data.decode("utf-8")
            valid = True
        except UnicodeDecodeError:
            valid = False
        cases.append({"hex": hex_bytes, "out": text, "valid": valid, "len": len(text)})
    return cases


# --- json.dumps ---------------------------------------------------------------------

def json_cases():
    values = [
        None, True, False, 0, -1, 2**63 - 1, -2**63, 2**64 - 1, 1.0, -0.0, 0.1, 1e16, 1e-5, 1.5e300, 5e-324,
        123456789.125, "", "plain", "quote \" backslash \\ slash /", "\b\f\n\r\t", "\x00\x01\x1f\x7f",
        "é ß 😀 \u2028 \u2029 \ufeff \U0010ffff", "\ud7ff\ue000", [], {}, [[]], {"": {}}, [1, "a", None],
        {"b": 1, "a": 2, "c": {"z": [], "y": {}}}, {"é": "ü", "😀": ["😀"], "A": 1, "a": [1.5, [2, [3, {"k": None}]]]},
        [{"id": 1, "tags": ["x", "y"]}, {"id": 2, "tags": []}], {"n": [True, False, None], "f": [1.0, 2.5e-10]},
        {"10": 1, "9": 2, "1e": 3, "B": 4, "b": 5, "_": 6, "ä": 7, "z": 8},
        "control \x1b and \x7f and \x85", ["nested", ["deeper", ["deepest", [[], {}]]]],
    ]
    options = []
    for indent in [None, 0, 2, 4, -1]:
        for separators in [None, [",", ":"], [", ", ": "], [" ,", " : "]]:
            for ensure_ascii in [True, False]:
                for sort_keys in [False, True]:
                    options.append({"indent": indent, "separators": separators, "ensure_ascii": ensure_ascii,
                                    "sort_keys": sort_keys})
    cases = []
    for value in values:
        source = json.dumps(value)
        for option in options:
            kwargs = dict(option)
            if kwargs["separators"] is not None:
                kwargs["separators"] = tuple(kwargs["separators"])
            cases.append({"input": source, "options": option, "out": json.dumps(value, **kwargs)})
    return cases


def main():
    write("pytext_cases.json", pytext_payload())
    write("percent_cases.json", dict(header(), cases=percent_cases()))
    write("float_repr_cases.json", dict(header(), cases=float_cases()))
    write("utf8_decode_cases.json", dict(header(), cases=decode_cases()))
    write("pyjson_cases.json", dict(header(), cases=json_cases()))


if __name__ == "__main__":
    main()
