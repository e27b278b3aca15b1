"""Reads a period of git's own log output and folds renames into one history per file.

Usage: period_fold.py REPO SINCE changes|hotspots [REF]

changes:  git log --since=SINCE --format=%x1e%ct --name-status -M -z; prints one JSON object
          per file (path, status, old_path when renamed, commits, last_changed in UTC), the
          latest change first, then more commits, then the path.
hotspots: git log --since=SINCE --format= --name-status -M -z; prints a JSON object from
          each file that exists at the end of the period (by its last path) to its commits.
"""
import datetime
import json
import subprocess
import sys

STATUS = {"A": "added", "M": "modified", "D": "deleted", "R": "renamed", "C": "copied", "T": "modified"}


def log_tokens(repo, since, header, ref):
    args = ["git", "-C", repo, "log", "--since=" + since, "--format=" + header, "--name-status", "-M", "-z",
            "--end-of-options", ref]
    out = subprocess.run(args, check=True, capture_output=True, stdin=subprocess.DEVNULL).stdout
    return out.decode("utf-8", "replace").split("\0")


def changes_of(tokens):
    """(timestamp or None, status, path, old path or None) per file change, newest commit first."""
    stamp = None
    i = 0
    while i < len(tokens):
        token = tokens[i].lstrip("\n")
        i += 1
        if token == "":
            continue
        if token.startswith("\x1e"):
            stamp = int(token[1:])
            continue
        kind = token[0]
        if kind in "RC":
            old, new = tokens[i], tokens[i + 1]
            i += 2
            yield stamp, STATUS[kind], new, old
        else:
            path = tokens[i]
            i += 1
            yield stamp, STATUS[kind], path, None


def fold(changes):
    by_path = {}
    for stamp, status, path, old in reversed(list(changes)):
        moved = old if status == "renamed" else None
        history = by_path.pop(moved, None) if moved is not None else None
        if history is None:
            history = by_path.get(path)
        if history is None:
            history = {"origin": moved or path, "created": status in ("added", "copied"), "commits": 0,
                       "last": 0}
        history["path"] = path
        history["exists"] = status != "deleted"
        history["commits"] += 1
        history["last"] = max(history["last"], stamp or 0)
        by_path[path] = history
    return list(by_path.values())


def status_of(history):
    if not history["exists"]:
        return "deleted"
    if history["created"]:
        return "added"
    return "modified" if history["path"] == history["origin"] else "renamed"


def main():
    repo, since, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    ref = sys.argv[4] if len(sys.argv) > 4 else "HEAD"
    if mode == "changes":
        histories = fold(changes_of(log_tokens(repo, since, "%x1e%ct", ref)))
        histories.sort(key=lambda h: (-h["last"], -h["commits"], h["path"]))
        for h in histories:
            row = {"path": h["path"], "status": status_of(h)}
            if row["status"] == "renamed":
                row["old_path"] = h["origin"]
            row["commits"] = h["commits"]
            row["last_changed"] = datetime.datetime.fromtimestamp(h["last"], tz=datetime.timezone.utc).isoformat()
            print(json.dumps(row, ensure_ascii=False))
    else:
        histories = fold(changes_of(log_tokens(repo, since, "", ref)))
        print(json.dumps({h["path"]: h["commits"] for h in histories if h["exists"]}, ensure_ascii=False,
                         sort_keys=True))


if __name__ == "__main__":
    main()
