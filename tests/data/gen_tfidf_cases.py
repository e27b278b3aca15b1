"""Writes tfidf_cases.json: hashing TF-IDF vectors of fixed batches, computed as the
backend's rules say (code-aware tokens, light stemmer, 1 + ln(c) times the batch's idf,
signed MD5 buckets, unit length). Run: python3 gen_tfidf_cases.py > tfidf_cases.json
"""
import hashlib
import json
import math
import re

SEPARATORS = ["_", "-", ".", "/", "::", "\\", "(", ")", "[", "]", "{", "}", ",", ";"]
SUFFIXES = ["ation", "ment", "ness", "ting", "ing", "ies", "ion", "ers", "ed", "ly", "er", "es", "s"]


def stem(word):
    if len(word) <= 4:
        return word
    for suffix in SUFFIXES:
        if word.endswith(suffix) and len(word) - len(suffix) >= 3:
            return word[: -len(suffix)]
    return word


def tokenize(text):
    out = []
    for i, c in enumerate(text):
        if i > 0 and c.isupper() and text[i - 1].islower():
            out.append(" ")
        out.append(c)
    text = "".join(out).lower()
    for sep in SEPARATORS:
        text = text.replace(sep, " ")
    return [stem(piece) for piece in text.split() if len(piece) >= 2]


def h(text):
    return int.from_bytes(hashlib.md5(text.encode("utf-8"), usedforsecurity=False).digest()[:8], "little")


def embed(texts, dimension):
    tokenized = [tokenize(t) for t in texts]
    n = len(texts)
    df = {}
    for toks in tokenized:
        for term in set(toks):
            df[term] = df.get(term, 0) + 1
    vectors = []
    for toks in tokenized:
        vec = [0.0] * dimension
        if toks:
            counts = {}
            for t in toks:
                counts[t] = counts.get(t, 0) + 1
            for term, c in counts.items():
                tf = 1 + math.log(c)
                idf = math.log((n + 1) / (df[term] + 1)) + 1
                bucket = h(term) % dimension
                sign = 1.0 if h(term + "_sign") % 2 == 0 else -1.0
                vec[bucket] += (sign * tf) * idf
            norm = math.sqrt(sum(v * v for v in vec))
            if norm > 0:
                vec = [v / norm for v in vec]
        vectors.append(vec)
    return vectors


BATCHES = [
    (256, ["function parse_file_names\nsrc/parser.py\nParse every file name.", "class HTTPServer\nserve requests"]),
    (256, ["getHTTPResponse camelCaseWord utf8Decoder", "", "a.b::c", "std:vector std::vector testing testing testing"]),
    (64, ["nation classes parser names file bus", "Ünïcode ÀbcDéf naïveWord", "method Repository.open\nOpens the index"]),
    (16, ["one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen"]),
]

cases = []
for dimension, texts in BATCHES:
    cases.append({
        "dimension": dimension,
        "texts": texts,
        "tokens": [tokenize(t) for t in texts],
        "vectors": embed(texts, dimension),
    })
print("[\n" + ",\n".join(json.dumps(case, ensure_ascii=False) for case in cases) + "\n]")
