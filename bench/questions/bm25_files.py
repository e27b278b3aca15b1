#!/usr/bin/env python3
"""The baseline of the question benchmark: plain BM25 over the whole text of every file.

    bm25_files.py CORPUS_DIR [QUESTIONS_JSON]

Knows nothing of code: words are lowercase alphanumeric runs less a standard English
stop-word list, k1 = 1.2, b = 0.75. Ranks every file of CORPUS_DIR (hidden folders and
questions.json left out) for each question of QUESTIONS_JSON (default
CORPUS_DIR/questions.json) and prints JSON: the share of questions whose file is first
(file_acc1), among the first 5 (file_acc5) and the mean reciprocal rank over the first
100 (file_mrr), overall and per kind.
"""
import json
import math
import os
import re
import sys
from collections import Counter, defaultdict

K1, B = 1.2, 0.75
MRR_DEPTH = 100
WORD = re.compile(r"[a-z0-9]+")
STOP_WORDS = frozenset("""
a about above after again against all am an and any are aren't as at be because been before being below between
both but by can cannot could couldn't did didn't do does doesn't doing don't down during each few for from further
had hadn't has hasn't have haven't having he he'd he'll he's her here here's hers herself him himself his how how's
i i'd i'll i'm i've if in into is isn't it it's its itself let's me more most mustn't my myself no nor not of off on
once only or other ought our ours ourselves out over own same shan't she she'd she'll she's should shouldn't so some
such than that that's the their theirs them themselves then there there's these they they'd they'll they're they've
this those through to too under until up very was wasn't we we'd we'll we're we've were weren't what what's when
when's where where's which while who who's whom why why's with won't would wouldn't you you'd you'll you're you've
your yours yourself yourselves s t d ll m re ve
""".split())


def words(text):
    return [w for w in WORD.findall(text.lower()) if w not in STOP_WORDS]


def corpus_files(root):
    for directory, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(files):
            relative = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
            if relative != "questions.json" and not name.startswith("."):
                yield relative


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    root = sys.argv[1]
    with open(sys.argv[2] if len(sys.argv) == 3 else os.path.join(root, "questions.json"), encoding="utf-8") as f:
        questions = json.load(f)["questions"]
    paths, lengths, postings = [], [], defaultdict(list)
    for relative in corpus_files(root):
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as f:
            counts = Counter(words(f.read()))
        document = len(paths)
        paths.append(relative)
        lengths.append(sum(counts.values()))
        for word, count in counts.items():
            postings[word].append((document, count))
    total = len(paths)
    average = sum(lengths) / max(total, 1)
    norms = [K1 * (1 - B + B * length / average) for length in lengths]
    totals = defaultdict(lambda: {"questions": 0, "acc1": 0, "acc5": 0, "mrr": 0.0})
    for question in questions:
        scores = defaultdict(float)
        for word, repeats in Counter(words(question["question"])).items():
            listed = postings.get(word)
            if not listed:
                continue
            idf = math.log(1 + (total - len(listed) + 0.5) / (len(listed) + 0.5))
            for document, count in listed:
                scores[document] += repeats * idf * count * (K1 + 1) / (count + norms[document])
        ranked = sorted(scores, key=lambda document: (-scores[document], paths[document]))
        rank = next((i + 1 for i, d in enumerate(ranked[:MRR_DEPTH]) if paths[d] == question["path"]), None)
        for group in ("overall", question["kind"]):
            entry = totals[group]
            entry["questions"] += 1
            entry["acc1"] += rank == 1
            entry["acc5"] += rank is not None and rank <= 5
            entry["mrr"] += 1.0 / rank if rank else 0.0
    report = {"files": total}
    for group in sorted(totals, key=lambda g: (g != "overall", g)):
        entry = totals[group]
        count = entry["questions"]
        report[group] = {"questions": count, "file_acc1": entry["acc1"] / count, "file_acc5": entry["acc5"] / count,
                         "file_mrr": entry["mrr"] / count}
    json.dump(report, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
