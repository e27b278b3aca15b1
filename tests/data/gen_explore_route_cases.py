#!/usr/bin/env python3
"""Writes explore_route_cases.json: what CPython's re gives for the explore router's
patterns over a seeded, generated set of queries (the shapes the router looks for, mixed
with Unicode white space, case variants, and characters whose class differs between
engines), so the router's tests compare its compiled patterns against the real thing.

Run by hand from this directory (python3 gen_explore_route_cases.py); the output is
committed and the build never runs this.
"""

import json
import random
import re

TESTS_OF = re.compile(
    r"^(?:(?:which|what|find|show|list|all|the)\s+)*tests?\s+(?:for|of|on|covering|cover|covers|exercising|exercise"
    r"|calling|(?:that|which)\s+(?:cover|covers|exercise|exercises|call|calls|test|tests))\s+(?:the\s+|a\s+|an\s+)?"
    r"(?P<target>[^\s?]+)\s*\??$",
    re.IGNORECASE,
)
TESTS_AFTER = re.compile(r"^(?P<target>[^\s?]+)\s+tests?\s*\??$", re.IGNORECASE)
QUALIFIED_NAME = re.compile(r"[A-Za-z_$][\w$]*(?:(?:\.|::|#)[A-Za-z_$][\w$]*)*")
SHAPE = re.compile(
    r"\b(architecture|overview|components?|structure|layers?|layering|layout|organi[sz](?:ed|ation)|big picture"
    r"|high[- ]level|main parts|modules)\b",
    re.IGNORECASE,
)
WHOLE = re.compile(r"\b(repo|repository|project|codebase|code base|system|this code|the code|whole)\b", re.IGNORECASE)

WORDS = [
    "which", "what", "find", "show", "list", "all", "the", "a", "an", "tests", "test", "Tests", "TEST", "teſt",
    "for", "of", "on", "covering", "cover", "covers", "exercising", "exercise", "calling", "that", "call", "calls",
    "src/app/cart.py", "cart.py", "Cart.total", "apply_discount", "ns::Type", "Type#method", "$el", "2fa", "x",
    "parser", "Offloader", "getX", "notes.xyz", "a..b", "x.", "_x", "$", "é", "日本", "naïve_ñame", "a\u0301b",
    "architecture", "overview", "component", "components", "structure", "layers", "layering", "layout",
    "organised", "organization", "organizeD", "big picture", "high-level", "high level", "main parts", "modules",
    "repo", "repos", "repository", "project", "projects", "codebase", "code base", "system", "this code",
    "the code", "whole", "wholesale", "REPO", "Repository", "\u212aey", "?", "??", "src\\app", "how", "why",
]
SEPARATORS = [" ", " ", " ", "  ", "\t", "\n", "\u00a0", "\u2003", "\u3000", "\x1c", "\x1f", "\u180e", "\u200b",
              "\x85", "", "?", "-", "_", ".", "é"]


def generate(rng):
    count = rng.randint(1, 6)
    parts = []
    for index in range(count):
        if index:
            parts.append(rng.choice(SEPARATORS))
        parts.append(rng.choice(WORDS))
    if rng.random() < 0.2:
        parts.append(rng.choice(SEPARATORS))
    return "".join(parts)


def shaped(rng):
    lead = rng.choice(["", "which ", "what ", "show the ", "find all ", "list "])
    noun = rng.choice(["tests", "test", "TESTS", "Tests"])
    verb = rng.choice(["for", "of", "on", "covering", "that cover", "which call", "that test", "exercising"])
    article = rng.choice(["", "the ", "a ", "an "])
    target = rng.choice(WORDS)
    tail = rng.choice(["", "?", " ?", "  ", "\u00a0?", "\x1c", "\u180e"])
    return f"{lead}{noun}{rng.choice([' ', chr(0xa0), chr(0x1c)])}{verb} {article}{target}{tail}"


def main():
    rng = random.Random(20261219)
    texts = [generate(rng) for _ in range(1500)] + [shaped(rng) for _ in range(800)]
    texts += [word + rng.choice([" tests", " test?", "\ttests ?", "\u180etests", "\x1ctest"]) for word in WORDS]
    cases = []
    seen = set()
    for text in texts:
        if text in seen:
            continue
        seen.add(text)
        of = TESTS_OF.match(text)
        after = TESTS_AFTER.match(text)
        cases.append({
            "text": text,
            "tests_of": of.group("target") if of else None,
            "tests_after": after.group("target") if after else None,
            "qualified_name": QUALIFIED_NAME.fullmatch(text) is not None,
            "shape": SHAPE.search(text) is not None,
            "whole": WHOLE.search(text) is not None,
        })
    with open("explore_route_cases.json", "w", encoding="utf-8") as out:
        out.write("[\n" + ",\n".join(json.dumps(case, ensure_ascii=True) for case in cases) + "\n]\n")


if __name__ == "__main__":
    main()
