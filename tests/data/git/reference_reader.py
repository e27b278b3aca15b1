#!/usr/bin/env python3
"""Reads a repository's history from git's own output and prints it as JSON.

  reference_reader.py REPO log --since TEXT [--ref REF] [--max-count N]
      {"commits": [{"id", "timestamp", "files": [file...]}...]}, newest first; the files of
      each commit from `git diff-tree --numstat -z` and `--name-status -z -M` (none for a merge)
  reference_reader.py REPO diff BASE HEAD
      {"files": [file...]} of BASE...HEAD, from `git diff --numstat -z` and `--name-status -z -M`
  reference_reader.py REPO spans BASE HEAD [--merge-base] [--filter LETTERS] [--path P]...
      {"spans": [[path, [{"start", "end", "added"}...]]...]}: each file's hunk headers of its own
      `git diff -U0` (paths as git quotes them by default, C-unquoted)

A file is {"path", "status", "additions", "deletions", "old_path"} (old_path null unless
renamed or copied). Standard library only.
"""
import argparse
import json
import re
import subprocess
import sys

STATUS = {"A": "added", "C": "copied", "D": "deleted", "M": "modified", "R": "renamed", "T": "modified"}
ESCAPES = {ord("a"): 7, ord("b"): 8, ord("f"): 12, ord("n"): 10, ord("r"): 13, ord("t"): 9, ord("v"): 11}
HUNK = re.compile(rb"^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@")


def git(repo, args):
    done = subprocess.run(["git", *args], cwd=repo, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    if done.returncode != 0:
        sys.exit("git %s failed: %s" % (" ".join(args), done.stderr.decode("utf-8", "replace")))
    return done.stdout


def text(raw):
    return raw.decode("utf-8", "replace")


def count(field):
    return int(field) if field.isdigit() else 0


def name_statuses(repo, args):
    """(status, path, old_path) of each file of a `--name-status -z` listing, in its order."""
    tokens = git(repo, args).split(b"\0")
    entries = []
    i = 0
    while i < len(tokens):
        token = tokens[i]
        i += 1
        if not token:
            continue
        letter = chr(token[0])
        if letter in "RC":
            old, new = tokens[i], tokens[i + 1]
            i += 2
            entries.append((STATUS[letter], text(new), text(old)))
        else:
            entries.append((STATUS.get(letter, "modified"), text(tokens[i]), None))
            i += 1
    return entries


def numstats(repo, args):
    """The line counts of each path (the newer side) of a `--numstat -z` listing."""
    tokens = git(repo, args).split(b"\0")
    counts = {}
    i = 0
    while i < len(tokens):
        token = tokens[i]
        i += 1
        if not token:
            continue
        added, deleted, path = token.split(b"\t", 2)
        if path == b"":
            path = tokens[i + 1]
            i += 2
        counts[text(path)] = (count(added), count(deleted))
    return counts


def files_of(repo, args):
    counts = numstats(repo, args[:1] + ["--numstat"] + args[1:])
    files = []
    for status, path, old in name_statuses(repo, args[:1] + ["--name-status"] + args[1:]):
        added, deleted = counts.get(path, (0, 0))
        files.append({"path": path, "status": status, "additions": added, "deletions": deleted, "old_path": old})
    return files


def read_log(repo, since, ref, max_count):
    listing = git(repo, ["log", "--since=" + since, "--max-count=%d" % max_count, "--format=%H %P%x00%ct",
                         "--end-of-options", ref or "HEAD"])
    commits = []
    for line in listing.decode().splitlines():
        ids, stamp = line.split("\0")
        ids = ids.split()
        files = []
        if len(ids) <= 2:
            files = files_of(repo, ["diff-tree", "--root", "--no-commit-id", "-r", "-M", "-z", ids[0]])
        commits.append({"id": ids[0], "timestamp": int(stamp), "files": files})
    return {"commits": commits}


def unquote(raw):
    """A name as git writes it in a patch, C-quoted or not, as bytes."""
    if not (len(raw) >= 2 and raw.startswith(b'"') and raw.endswith(b'"')):
        return raw
    body = raw[1:-1]
    out = bytearray()
    i = 0
    while i < len(body):
        if body[i] == 0x5C and i + 1 < len(body):
            digits = body[i + 1:i + 4]
            if len(digits) == 3 and all(0x30 <= d <= 0x37 for d in digits):
                out.append(int(digits, 8))
                i += 4
                continue
            out.append(ESCAPES.get(body[i + 1], body[i + 1]))
            i += 2
            continue
        out.append(body[i])
        i += 1
    return bytes(out)


def read_spans(repo, base, head, merge_base, diff_filter, paths):
    revisions = [base + "..." + head] if merge_base else [base, head]
    limit = ["--", *paths] if paths else []
    entries = name_statuses(repo, ["--literal-pathspecs", "diff", "--name-status", "-z", "-M", "--no-textconv",
                                   "--diff-filter=" + diff_filter, "--end-of-options", *revisions, *limit])
    result = []
    for _status, path, old in entries:
        own = [old, path] if old is not None else [path]
        patch = git(repo, ["--literal-pathspecs", "diff", "-U0", "--no-color", "--no-ext-diff", "--no-textconv", "-M",
                           "--diff-filter=" + diff_filter, "--end-of-options", *revisions, "--", *own])
        lines = patch.split(b"\n")
        named = None
        spans = []
        for line in lines:
            if named is None and line.startswith(b"+++ "):
                name = line[4:]
                if name.endswith(b"\t"):
                    name = name[:-1]
                if name == b"/dev/null":
                    continue  # a side that is gone (a type change's old file comes first)
                name = unquote(name)
                if not name.startswith(b"b/"):
                    sys.exit("unexpected path line %r" % line)
                named = text(name[2:])
                if named != path:
                    sys.exit("patch names %r for %r" % (named, path))
                continue
            match = HUNK.match(line)
            if named is None or not match:
                continue
            old_count = 1 if match.group(2) is None else int(match.group(2))
            start = int(match.group(3))
            new_count = 1 if match.group(4) is None else int(match.group(4))
            if new_count == 0:
                spans.append({"start": max(start, 1), "end": max(start, 1), "added": False})
            else:
                spans.append({"start": start, "end": start + new_count - 1, "added": old_count == 0})
        if spans:
            result.append([path, spans])
    return {"spans": result}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("repo")
    commands = parser.add_subparsers(dest="command", required=True)
    log = commands.add_parser("log")
    log.add_argument("--since", required=True)
    log.add_argument("--ref")
    log.add_argument("--max-count", type=int, default=5000)
    diff = commands.add_parser("diff")
    diff.add_argument("base")
    diff.add_argument("head")
    spans = commands.add_parser("spans")
    spans.add_argument("base")
    spans.add_argument("head")
    spans.add_argument("--merge-base", action="store_true")
    spans.add_argument("--filter", default="MR")
    spans.add_argument("--path", action="append", default=[])
    args = parser.parse_args()
    if args.command == "log":
        answer = read_log(args.repo, args.since, args.ref, args.max_count)
    elif args.command == "diff":
        answer = {"files": files_of(args.repo, ["diff", "-M", "-z", "--no-textconv", "--end-of-options",
                                                args.base + "..." + args.head])}
    else:
        answer = read_spans(args.repo, args.base, args.head, args.merge_base, args.filter, args.path)
    json.dump(answer, sys.stdout, sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
