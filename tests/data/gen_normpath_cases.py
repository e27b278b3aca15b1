"""Writes normpath_cases.json: generated paths and what posixpath.normpath gives after
backslashes are turned into "/" (paths that then start with "//" are left out)."""
import json
import posixpath
import random

random.seed(20261219)
PARTS = ["a", "b", "src", ".", "..", "", "x.py", "..a", ".b", "a..", "...", "\\", "c d"]
cases = ["", ".", "..", "/", "/..", "a/..", "./a//b/../c/", "a/../../b", "../x", "/abs/./x/",
         "src\\auth\\x.py", "src/app/models.py", "a\\..\\..\\b", "///a", "/../../a"]
for _ in range(2000):
    n = random.randint(1, 8)
    path = random.choice(["", "/", "./", "../", "\\"])
    path += random.choice(["/", "\\"]).join(random.choice(PARTS) for _ in range(n))
    if random.random() < 0.3:
        path += random.choice(["/", "\\", "/."])
    cases.append(path)
out = []
seen = set()
for path in cases:
    forward = path.replace("\\", "/")
    if forward.startswith("//") and not forward.startswith("///"):
        continue
    if path in seen:
        continue
    seen.add(path)
    out.append([path, posixpath.normpath(forward)])
with open("normpath_cases.json", "w", encoding="utf-8") as f:
    json.dump(out, f, indent=0, ensure_ascii=False)
    f.write("\n")
