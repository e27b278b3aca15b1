#!/usr/bin/env python3
"""Writes the tables that the tool answers' tests compare against, as CPython computes them.

Run by hand with CPython 3.11 from this directory (python3 gen_tool_answer_cases.py); the
outputs are committed and the build never runs this. It writes:
  similarity_cases.json   difflib.SequenceMatcher(None, a, b).ratio() over pairs of names,
                          short and long (autojunk), ASCII and not; ratios as double bits
  literal_cases.json      repr() of the Python value a JSON text reads as
  answer_text_cases.json  json.dumps(answer, ensure_ascii=False, separators=(",", ":")) of
                          fixture answers; a string given as {"$bytes": hex} is those bytes,
                          which Python decodes with errors="replace" before dumping
"""

import difflib
import json
import random

from gen_pytext_cases import bits_of, header, write

SEED = 20250426


# --- difflib ratios ------------------------------------------------------------------

NAMES = [
    "", "a", "ab", "ba", "abc", "acb", "query", "querry", "qeury", "q", "limit", "limt", "offset", "ofset",
    "token_budget", "budget", "tokens", "max_tokens", "file_pattern", "pattern", "path", "paths", "file",
    "files", "fqn", "fqdn", "name", "names", "detail", "details", "Detail", "callers", "caller", "references",
    "refs", "hierarchy", "similar", "symbols", "symbol", "code", "definition", "semantic", "recommended",
    "for_file", "code_for_test", "changed_files", "include_indirect", "include_transitive", "since", "branch",
    "base_branch", "head_branch", "group_by", "source_only", "é", "éa", "naïve", "naive", "日本", "日本語",
    "😀x", "x😀", "aaaa", "aaab", "abab", "baba",
]


def long_text(rng, n, alphabet):
    return "".join(rng.choice(alphabet) for _ in range(n))


def similarity_cases():
    rng = random.Random(SEED)
    pairs = []
    for a in NAMES:
        for b in NAMES[::7]:
            pairs.append((a, b))
    for _ in range(400):
        pairs.append((long_text(rng, rng.randint(0, 12), "abcde_"), long_text(rng, rng.randint(0, 12), "abcde_")))
    # Long texts: frequent elements stop seeding matches (autojunk) once b has 200 or more.
    for n in (199, 200, 201, 250, 400):
        for _ in range(6):
            pairs.append((long_text(rng, rng.randint(150, 420), "ab c"), long_text(rng, n, "ab c")))
            pairs.append((long_text(rng, rng.randint(150, 420), "abcdefghij"), long_text(rng, n, "abcdefghij")))
    cases = []
    for a, b in pairs:
        cases.append({"a": a, "b": b, "ratio": bits_of(difflib.SequenceMatcher(None, a, b).ratio())})
    return cases


# --- literal forms -------------------------------------------------------------------

LITERAL_INPUTS = [
    'null', 'true', 'false', '0', '-7', '123456789012345678', '2.0', '-0.0', '0.1', '1e16', '1e-05', '1.5e300',
    '0.0001', '123.456', '""', '"abc"', '"it\'s"', '"say \\"hi\\""', '"both \' and \\""', '"back\\\\slash"',
    '"tab\\tline\\nret\\r"', '"\\u0000\\u0007\\u007f\\u0085\\u00a0"', '"é日本😀"', '"\\u2028\\ufeff"',
    '[]', '{}', '[1, "a", null, true, 2.5]', '{"a": 1, "b": [true, false, null], "c": {"d": "e"}}',
    '[[], [[]], {"k": []}]', '{"quote\'s": "x", "": 0}', '["x", ["y", ["z"]]]',
]


def literal_cases():
    return [{"input": text, "out": repr(json.loads(text))} for text in LITERAL_INPUTS]


# --- answer texts --------------------------------------------------------------------

def fixture_answers():
    explore = {
        "route": "question",
        "symbols": [
            {"fqn": "app.models.Cart.total", "name": "total", "kind": "method", "file": "src/app/models.py",
             "line": 42, "signature": "def total(self) -> Decimal:", "summary": "Return the total. Ignores tax."},
            {"fqn": "app.i18n.translate", "name": "translate", "kind": "function",
             "file": "src/app/i18n/日本語.py", "line": 7, "signature": "def translate(text: str) -> str:",
             "summary": "Traduit « é » → 😀, ‘quotes’ and \u2028 separators."},
            {"fqn": "broken", "name": "broken", "kind": "function", "file": {"$bytes": "7372632f62ad6e2e7079"},
             "line": 1, "code": {"$bytes": "7820e282203d2022ff22"}},
        ],
        "components": [{"name": "api", "layer": None, "file_count": 12, "symbol_count": 340}],
        "notes": ["control: \x00\x01\x1f\x7f tab\there", "new\nline", "back\\slash and \"quotes\""],
        "scores": [0.1, 2.0, 1e16, 1e-07, -0.0, 123456789.125, 0.30000000000000004],
        "counts": {"big": 9007199254740993, "negative": -12, "zero": 0},
        "truncated": False,
        "found": True,
        "empty": {},
        "list": [],
        "next_steps": [{"tool": "symbol", "args": {"action": "detail", "fqn": "app.models.Cart.total"},
                     "reason": "Details of the best hit"}],
    }
    return [
        explore,
        {"a": [1, 2], "b": None},
        {},
        [],
        "é",
        "line\nbreak",
        {"z": 1, "a": 2},
        {"only_invalid": {"$bytes": "ff"}, "truncated_sequence": {"$bytes": "61e282"},
         "overlong": {"$bytes": "c0af"}, "surrogate": {"$bytes": "eda080"}},
    ]


def decoded(value):
    if isinstance(value, dict):
        if set(value) == {"$bytes"}:
            return bytes.fromhex(value["$bytes"]).decode("utf-8", "replace")
        return {key: decoded(item) for key, item in value.items()}
    if isinstance(value, list):
        return [decoded(item) for item in value]
    return value


def answer_text_cases():
    cases = []
    for answer in fixture_answers():
        text = json.dumps(decoded(answer), ensure_ascii=False, separators=(",", ":"))
        cases.append({"input": json.dumps(answer, ensure_ascii=True), "out": text})
    return cases


def main():
    write("similarity_cases.json", dict(header(), cases=similarity_cases()))
    write("literal_cases.json", dict(header(), cases=literal_cases()))
    write("answer_text_cases.json", dict(header(), cases=answer_text_cases()))


if __name__ == "__main__":
    main()
