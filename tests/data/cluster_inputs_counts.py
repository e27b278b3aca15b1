"""What cluster_inputs should give for a set of paths of an index, counted from the raw rows
of its files, symbols, edges and components tables (no grouping or joining done in SQL).

Usage: cluster_inputs_counts.py INDEX_DB ASKED_JSON
ASKED_JSON holds "paths" (the paths asked), "source_languages" (the languages of source code)
and "root" (the repository's directory on disk). Prints one JSON object: "files" as
[path, symbols, loc] rows, "units" as [root, name] rows, "edges" as [source, target, weight]
rows, each sorted; and "disk_lines", the line count of each production file's text on disk.
"""
import json
import os
import sqlite3
import sys
from collections import Counter

TRUSTED = {"local", "import", "unique"}
TOPLEVEL = "toplevel"
DOC_LINK = "doc_link"


def unit_root(pattern):
    if pattern == "**":
        return ""
    if not pattern.endswith("/**"):
        return None
    root = pattern[: -len("/**")]
    if any(c in root for c in "*?["):
        return None
    return root


def line_count(data):
    return max(1, data.count(b"\n") + (0 if data.endswith(b"\n") else 1))


def main():
    db_path, asked_path = sys.argv[1], sys.argv[2]
    with open(asked_path, encoding="utf-8") as f:
        asked = json.load(f)
    paths = set(asked["paths"])
    languages = set(asked["source_languages"])
    con = sqlite3.connect(db_path)

    production = {}
    for file_id, path, language, is_test in con.execute("SELECT id, path, language, is_test FROM files"):
        if path in paths and language in languages and is_test == 0:
            production[file_id] = path

    symbols = Counter()
    last_line = {}
    file_of = {}
    for sid, file_id, kind, end in con.execute("SELECT id, file_id, kind, end_line FROM symbols"):
        file_of[sid] = file_id
        if file_id not in production:
            continue
        if kind != TOPLEVEL:
            symbols[file_id] += 1
        last_line[file_id] = max(last_line.get(file_id, 0), end or 0)

    files = sorted([[path, symbols[i], last_line.get(i, 0)] for i, path in production.items()])

    pairs = Counter()
    for source, target, kind, resolution in con.execute("SELECT source_id, target_id, kind, resolution FROM edges"):
        if resolution not in TRUSTED or kind == DOC_LINK:
            continue
        s, t = file_of.get(source), file_of.get(target)
        if s is None or t is None or s == t or s not in production or t not in production:
            continue
        pairs[(production[s], production[t])] += 1
    edges = sorted([[s, t, n] for (s, t), n in pairs.items()])

    holding = set()
    for path in production.values():
        directory = path
        while True:
            directory = directory.rsplit("/", 1)[0] if "/" in directory else ""
            holding.add(directory)
            if not directory:
                break
    units = []
    for name, pattern in con.execute("SELECT name, path_pattern FROM components"):
        root = unit_root(pattern)
        if root is not None and root in holding:
            units.append([root, name])
    units.sort()

    disk_lines = {}
    for path in production.values():
        with open(os.path.join(asked["root"], path), "rb") as f:
            disk_lines[path] = line_count(f.read())

    print(json.dumps({"files": files, "units": units, "edges": edges, "disk_lines": disk_lines}))


if __name__ == "__main__":
    main()
