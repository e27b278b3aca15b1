"""What the grounding queries should give for some pages of an index, counted from the raw
rows of its files, symbols and edges tables (no grouping or nesting done in SQL).

Usage: grounding_counts.py INDEX_DB PAGES_JSON
PAGES_JSON maps a page name to its file ids. Prints one JSON object: per page its files,
declarations (and how many declarations of a listed kind lie inside a body), inbound and
outbound references and declaration counts; and the languages resolved through imports.
"""
import json
import sqlite3
import sys
from collections import Counter

GROUNDING_KINDS = {"class", "constant", "enum", "function", "interface", "method", "namespace", "type", "variable"}
BODY_KINDS = {"function", "method", "variable", "constant"}
TRUSTED = {"local", "import", "unique"}
TOPLEVEL = "toplevel"


def main():
    db_path, pages_path = sys.argv[1], sys.argv[2]
    with open(pages_path, encoding="utf-8") as f:
        pages = json.load(f)
    con = sqlite3.connect(db_path)
    files = {row[0]: (row[1], row[2] or "") for row in con.execute("SELECT id, path, language FROM files")}
    symbols = {}
    by_file = {}
    for row in con.execute("SELECT id, file_id, name, kind, start_line, end_line FROM symbols"):
        sid, file_id, name, kind, start, end = row
        symbols[sid] = (file_id, name, kind, start or 0, end or 0)
        by_file.setdefault(file_id, []).append(sid)
    edges = list(con.execute("SELECT source_id, target_id, resolution FROM edges"))

    def hidden(sid):
        file_id, _, _, start, end = symbols[sid]
        for other in by_file[file_id]:
            if other == sid:
                continue
            _, _, kind, o_start, o_end = symbols[other]
            if kind in BODY_KINDS and o_start <= start and o_end >= end and (o_start < start or o_end > end):
                return True
        return False

    out = {"pages": {}}
    for name, ids in pages.items():
        ids = set(ids)
        page = {}
        page["files"] = sorted([[i, files[i][0], files[i][1]] for i in ids if i in files], key=lambda r: r[1])
        declared, inside = [], 0
        for file_id in ids:
            for sid in by_file.get(file_id, []):
                if symbols[sid][2] not in GROUNDING_KINDS:
                    continue
                if hidden(sid):
                    inside += 1
                else:
                    declared.append(sid)
        declared.sort(key=lambda s: (files[symbols[s][0]][0], symbols[s][3], s))
        page["declarations"] = [[s, files[symbols[s][0]][0], symbols[s][3]] for s in declared]
        page["inside_bodies"] = inside
        counts = Counter(files[symbols[s][0]][0] for s in declared)
        page["declaration_counts"] = dict(sorted(counts.items()))
        inbound, outbound = Counter(), Counter()
        for source, target, resolution in edges:
            s_file, t_file = symbols[source][0], symbols[target][0]
            if symbols[target][2] == TOPLEVEL:
                continue
            resolution = resolution or "legacy"
            if t_file in ids:
                inbound[(files[s_file][0], target, resolution)] += 1
            if s_file in ids and t_file != s_file and resolution in TRUSTED:
                outbound[(files[s_file][0], target, resolution)] += 1
        page["inbound"] = sorted(
            [src, tgt, files[symbols[tgt][0]][0], symbols[tgt][1], symbols[tgt][2], res, n]
            for (src, tgt, res), n in inbound.items())
        page["outbound"] = sorted([src, tgt, res, n] for (src, tgt, res), n in outbound.items())
        out["pages"][name] = page
    languages = set()
    for source, _, resolution in edges:
        if resolution == "import":
            languages.add(files[symbols[source][0]][1])
    out["import_languages"] = sorted(languages)
    json.dump(out, sys.stdout, sort_keys=True)


if __name__ == "__main__":
    main()
