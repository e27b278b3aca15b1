#!/usr/bin/env python3
"""Writes the table that the decision messages' tests compare cache keys and request sizes
against, as CPython's json and hashlib compute them.

Run by hand from this directory (python3 gen_decision_key_cases.py); the output is
committed and the build never runs this. It writes decision_key_cases.json: for each
request (configured model, question version, state, questions) its cache key, the SHA-256
of the canonical text (keys sorted, no white space, non-ASCII as itself), and its size,
the UTF-8 length of {"state", "questions"} written with ", " and ": " in the given order.
A NaN or an infinity cannot travel in JSON, so the file writes them as the texts "@nan",
"@inf" and "@-inf", which the test turns back into numbers.
"""

import hashlib
import json
import sys

NAN = float("nan")
INF = float("inf")


def cache_key(model, state, questions, question_version):
    key = {"v": "1", "qv": question_version, "model": model, "state": state, "questions": questions}
    text = json.dumps(key, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256(text.encode("utf-8")).hexdigest(), text


def request_size(state, questions):
    return len(json.dumps({"state": state, "questions": questions}, ensure_ascii=False).encode("utf-8"))


def marked(value):
    """The value with every NaN and infinity written as its marker text."""
    if isinstance(value, float) and value != value:
        return "@nan"
    if isinstance(value, float) and value in (INF, -INF):
        return "@inf" if value > 0 else "@-inf"
    if isinstance(value, dict):
        return {k: marked(v) for k, v in value.items()}
    if isinstance(value, list):
        return [marked(v) for v in value]
    return value


def choice(instructions, criteria):
    return {"type": "choice", "instructions": instructions, "criteria": dict(criteria)}


RERANK = "Which candidate most directly implements or answers what the query asks about?"

REQUESTS = [
    ("decider-large", "rerank-1",
     {"query": "where is the cache flushed?",
      "candidates": {"C00": "function app.flush in src/cache.ts \u2014 flush(): void: Writes pages.",
                     "C01": "class app.Cache in src/cache.ts"}},
     {"best": choice(RERANK, [("C00", None), ("C01", None)])}),
    ("m", "cite-1",
     {"claim": "Le cache est vid\u00e9 \u00e0 minuit \U0001F319.", "cited_source": "12: flush()\n13:\treturn"},
     {"relation": choice("How does the cited_source relate to the claim?",
                         [("supports", "yes"), ("contradicts", "no"), ("says_nothing", "neither")])}),
    ("m", "edge-resolve-1",
     {"z": 1, "Z": 2, "a": {"\u00e9": True, "e": False, "\U0001D4B3": None, "": []}, "\u00e9": "x"},
     {"pick": {"type": "choice", "criteria": {"b": None, "a": None}, "instructions": "?"},
      "sure": {"type": "noul", "instructions": "It holds."}}),
    ("m", "1",
     "controls \x00\x01\x08\x0c\n\r\t\x1f\x7f \" \\ / \u2028 \u00a0 end",
     {"x": {"type": "noul", "instructions": "tab\there \"q\""}}),
    ("m", "rerank-2",
     {"numbers": [0, 1, -7, 1.0, 0.5, -0.0, 1e-05, 0.0001, 1e16, 9999999999999998.0, 123456789.123, 1e300,
                  5e-324, 2.5e-7, 9223372036854775807, 9223372036854775808, -9223372036854775808, 0.1 + 0.2]},
     {"rate": {"type": "score", "instructions": "Rate.", "criteria": ["low", "mid", "high"]}}),
    ("m", "rerank-1", ["a", 2, None, True, {"k": "v"}, []], {}),
    ("", "", "", {}),
    ("m", "dead-code-1",
     {"symbol": "pkg.mod.helper", "name": "helper", "kind": "function", "file": "pkg/mod.py", "line": 12,
      "index_confidence": "likely", "index_reasons": ["exported"], "used_by_tests": False, "source": "",
      "mentions_in_file": []},
     {"verdict": choice("Is it dead code?", [("dead", "d"), ("used_dynamically", "u"), ("unsure", "?")])}),
    ("m", "x-1", {"nan": NAN, "inf": INF, "minus": -INF}, {"x": {"type": "noul", "instructions": "?"}}),
]


def main():
    cases = []
    for model, version, state, questions in REQUESTS:
        key, text = cache_key(model, state, questions, version)
        cases.append({"model": model, "question_version": version, "state": marked(state),
                      "questions": marked(questions), "key": key, "key_text": text,
                      "size": request_size(state, questions)})
    with open("decision_key_cases.json", "w", encoding="ascii") as out:
        json.dump({"python": sys.version.split()[0], "cases": cases}, out, ensure_ascii=True, indent=1)
        out.write("\n")


if __name__ == "__main__":
    main()
