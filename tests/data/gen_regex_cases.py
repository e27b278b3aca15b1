#!/usr/bin/env python3
"""Writes regex_cases.json: what CPython 3.11's re gives for patterns whose meaning PCRE2
shares, so the regex wrapper's tests compare search, match, fullmatch, finditer, findall,
split and sub (spans in code points, as Python reports them) against the real thing.

Run by hand from this directory (python3 gen_regex_cases.py); the output is committed
and the build never runs this.
"""

import json
import re
import sys
import unicodedata

FLAGS = {"i": re.IGNORECASE, "m": re.MULTILINE, "s": re.DOTALL, "x": re.VERBOSE}

# (pattern, flags, subjects, replacement templates)
CASES = [
    (r"\w+", "", ["hello world", "héllo wörld_1", "日本語 テキスト", "a1_b2", "", "  ", "x\u0301y", "½ ² ٣", "a·b"],
     [r"<\g<0>>", "-"]),
    (r"\d+", "", ["abc 123 ٣٤٥ ௧௨ ² ½", "", "12ab34"], [r"#"]),
    (r"(\w)(\d)?", "", ["a1 b c2", "é"], [r"\2\1", r"[\1|\2]"]),
    (r"a*", "", ["baaa", "", "aaa", "bab"], ["-", r"<\g<0>>"]),
    (r"x*", "", ["abxd", "xx", ""], ["-"]),
    (r"", "", ["abc", "", "é😀"], ["-"]),
    (r"\b", "", ["a b", "hello, world", " é "], ["|"]),
    (r"\B", "", ["ab cd", " "], ["|"]),
    (r"(?P<word>\w+)\s(?P<num>\d+)", "", ["item 42 and thing 7", "no numbers"],
     [r"\g<num> \g<word>", r"\g<2>=\g<1>", r"\2\g<word>"]),
    (r"^\s*$", "m", ["a\n\n  \nb\n", "", "\n"], ["<empty>"]),
    (r"^\w+", "m", ["one two\nthree four\n five"], [r"[\g<0>]"]),
    (r"a$", "", ["a\n", "a\na", "a", "ba\n\n"], ["Z"]),
    (r"a$", "m", ["a\na\n", "ab\na"], ["Z"]),
    (r"$", "", ["a\nb\n", "", "ab"], ["!"]),
    (r"^", "m", ["a\nb\n", "x"], ["> "]),
    (r"[aeiou]", "i", ["AEIOU aeiou xyz"], ["*"]),
    (r"(a)|(b)", "", ["abc", "cba", ""], [r"[\1\2]"]),
    (r"σ", "i", ["Σσς", "ΣΑΣ"], ["s"]),
    (r"k", "i", ["kK\u212a"], ["_"]),
    (r"ß", "i", ["ßẞ ss SS"], ["ss"]),
    (r"(?i)straße", "", ["STRASSE straße STRAẞE Straße"], ["X"]),
    (r".", "", ["a\nb\r"], ["."]),
    (r".", "s", ["a\nb"], ["."]),
    (r"(?<=a)b", "", ["ab cb ab"], ["B"]),
    (r"\s+", "", ["a b\tc\nd\u00a0e\u2003f\u3000g\u2028h\x0bi\x0cj\x85k"], ["_"]),
    (r"(\d+)-(\d+)", "", ["10-20 and 3-4", "7-", "1-2-3"],
     [r"\2-\1", r"\g<2>:\g<1>", r"[\g<0>]", r"\\", r"\n", r"\t|", r"a\-b", "é", r"\0", r"\07x", r"\101", r"\1\2"]),
    (r"(?P<first>\w+) (?P<last>\w+)", "", ["Ada Lovelace, Alan Turing"],
     [r"\g<last>, \g<first>", r"\g<first>\g<last>"]),
    (r"(a)?b", "", ["b ab"], [r"[\1]"]),
    (r",", "", ["a,b,,c,", "", ","], [";"]),
    (r"(,)", "", ["a,b,,c,"], [r"<\1>"]),
    (r"(,)|(;)", "", ["a,b;c"], [r"\1\2"]),
    (r"\s*", "", ["a b  c", ""], ["-"]),
    (r"\W+", "", ["Words, words, words.", "...a..."], [" "]),
    (r"[^\x00-\x7f]+", "", ["aé😀b", "ascii"], ["?"]),
    (r"😀+", "", ["😀😀a😀"], ["E"]),
    (r"\bfoo\b", "", ["foo foobar foo_bar (foo) éfoo"], ["bar"]),
    (r" a  b # comment", "x", ["ab a b"], ["X"]),
    (r"a|ab", "", ["ab", "a", "b"], ["X"]),
    (r"(a+)+b", "", ["aaab aab b"], [r"(\1)"]),
    (r"(?:ab)+?", "", ["ababab"], ["X"]),
    ("[\u00e0-\u00ff]", "", ["àbçdé"], ["_"]),  # the characters themselves: PCRE2 has no \u
]

TEMPLATE_ERRORS = [r"\q", "\\", r"ab\\\\\z", r"\g", r"\gx", r"\g<", r"\g<>", r"\g<nope>", r"\g<1a>", r"\g<3>",
                   r"\3", r"\400", r"\g<-1>", r"\x41", r"\g<n", r"abc\d", r"\g<n>\g<2", r"\99"]


def span(m, group=0):
    return None if m is None or m.start(group) < 0 else [m.start(group), m.end(group)]


def flags_of(letters):
    value = 0
    for letter in letters:
        value |= FLAGS[letter]
    return value


def case_of(pattern, letters, subject, templates):
    regex = re.compile(pattern, flags_of(letters))
    found = regex.search(subject)
    result = {
        "pattern": pattern, "flags": letters, "subject": subject,
        "search": span(found),
        "search_groups": [span(found, g) for g in range(1, regex.groups + 1)] if found else None,
        "match": span(regex.match(subject)),
        "fullmatch": span(regex.fullmatch(subject)),
        "finditer": [[span(m, g) for g in range(regex.groups + 1)] for m in regex.finditer(subject)],
        "findall": regex.findall(subject),
        "split": regex.split(subject),
        "split1": regex.split(subject, maxsplit=1),
        "subs": [],
    }
    for template in templates:
        for count in (0, 1):
            out, n = regex.subn(template, subject, count=count)
            result["subs"].append({"repl": template, "count": count, "out": out, "n": n})
    return result


def template_errors():
    regex = re.compile(r"(\d+)-(?P<n>\d+)")
    errors = []
    for template in TEMPLATE_ERRORS:
        try:
            regex.sub(template, "1-2")
        except (re.error, IndexError) as error:
            errors.append({"pattern": regex.pattern, "repl": template, "error": str(error)})
        else:
            raise SystemExit("template unexpectedly valid: %r" % template)
    return errors


def main():
    cases = []
    for pattern, letters, subjects, templates in CASES:
        for subject in subjects:
            cases.append(case_of(pattern, letters, subject, templates))
    payload = {"python": sys.version.split()[0], "unicode": unicodedata.unidata_version, "cases": cases,
               "template_errors": template_errors()}
    with open("regex_cases.json", "w", encoding="ascii") as out:
        json.dump(payload, out, ensure_ascii=True, separators=(",", ":"))
        out.write("\n")


if __name__ == "__main__":
    main()
