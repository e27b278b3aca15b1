"""Counts, from git's own log output, the commits of a period that changed each component.

Usage: component_commits.py REPO SINCE PATHS_JSON

PATHS_JSON names a file holding a JSON object from each path to count to its component.
Reads git log --since=SINCE --format=%x1e%H --name-only -z and prints a JSON object from
each component to the number of commits that changed at least one of its paths: a commit
that changed several files of one component counts once for it.
"""
import json
import subprocess
import sys


def main():
    repo, since, paths_file = sys.argv[1:4]
    with open(paths_file, encoding="utf-8") as handle:
        component_of = json.load(handle)
    out = subprocess.run(
        ["git", "-C", repo, "log", "--since=" + since, "--format=%x1e%H", "--name-only", "-z"],
        check=True, capture_output=True, stdin=subprocess.DEVNULL).stdout
    commits = []
    for token in out.decode("utf-8", "replace").split("\0"):
        token = token.lstrip("\n")
        if token.startswith("\x1e"):
            commits.append(set())
        elif token and commits:
            commits[-1].add(token)
    counts = {}
    for paths in commits:
        for component in {component_of[path] for path in paths if path in component_of}:
            counts[component] = counts.get(component, 0) + 1
    print(json.dumps(counts, sort_keys=True))


if __name__ == "__main__":
    main()
