"""Independent checks of the code facts an index states about a repository.

  code_fact_checks.py words ROOT CANDIDATES
      CANDIDATES holds one "path<TAB>start<TAB>end<TAB>name" line per dead-code candidate.
      Prints one "used<TAB>name<TAB>path:line<TAB>where" line for each candidate whose name
      occurs as a word in a tracked text file outside the candidate's own lines and outside
      comments (a private Java member: in its own file only; a Java line that declares a
      method of the name is none), then "checked N".

  code_fact_checks.py bodies ROOT GROUPS
      GROUPS holds one "group<TAB>path<TAB>line" line per member of a duplicate group
      (Python files). Prints one "differs<TAB>group<TAB>path:line" line for each member whose
      body (the statements under the def, read by the ast module) differs from the first
      member's, then "checked N".
"""

import ast
import io
import re
import subprocess
import sys
import tokenize
from collections import defaultdict

WORD = re.compile(r"[A-Za-z_$][A-Za-z0-9_$]*")
JS_SUFFIXES = (".js", ".mjs", ".cjs", ".jsx", ".ts", ".mts", ".cts", ".tsx")
# Languages whose comments are written // and /* */, and whose quotes hold strings or a character.
C_FAMILY_SUFFIXES = JS_SUFFIXES + (".java", ".cs", ".go")
MAX_FILE_BYTES = 2_000_000


def tracked_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True).stdout
    return [p for p in out.decode("utf-8", "replace").split("\0") if p]


def blank(text, start, end):
    """The text with [start, end) made spaces, line ends kept."""
    return text[:start] + "".join(c if c == "\n" else " " for c in text[start:end]) + text[end:]


def python_without_comments(text):
    lines = text.split("\n")
    try:
        for tok in tokenize.generate_tokens(io.StringIO(text).readline):
            if tok.type == tokenize.COMMENT:
                row, col = tok.start
                line = lines[row - 1]
                lines[row - 1] = line[:col] + " " * (len(line) - col)
    except (tokenize.TokenError, IndentationError, SyntaxError):
        pass
    return "\n".join(lines)


def js_without_comments(text):
    """The text with its // and /* */ comments made spaces, strings and characters kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'`":
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\":
                    j += 1
                elif text[j] == "\n" and c != "`":
                    break
                j += 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def readable(root, path):
    try:
        with open(f"{root}/{path}", "rb") as f:
            data = f.read(MAX_FILE_BYTES + 1)
    except OSError:
        return None
    if len(data) > MAX_FILE_BYTES or b"\0" in data[:8192]:
        return None
    text = data.decode("utf-8", "replace")
    if path.endswith(".py"):
        return python_without_comments(text)
    if path.endswith(C_FAMILY_SUFFIXES):
        return js_without_comments(text)
    return text


def is_private_java(root, path, line, name):
    """Whether the declaration of `name` on `line` (or the lines of its annotations before
    it) says private."""
    try:
        with open(f"{root}/{path}", encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
    except OSError:
        return False
    for text in lines[max(0, line - 1):line + 4]:
        before, found, _ = text.partition(name)
        if found:
            return re.search(r"\bprivate\b", before) is not None
    return False


JAVA_STATEMENT_WORDS = {"return", "throw", "new", "else", "case", "yield", "assert"}


def declares_java_method(line, name):
    """Whether the Java line declares a method or constructor `name` (a type, then the name
    and its parameters), which names it without using it."""
    match = re.match(r"\s*((?:[\w$<>\[\],.?@]+\s+)+)" + re.escape(name) + r"\s*\(", line)
    return match is not None and match.group(1).split()[0] not in JAVA_STATEMENT_WORDS


def check_words(root, candidates_path):
    candidates = []
    with open(candidates_path, encoding="utf-8") as f:
        for line in f:
            path, start, end, name = line.rstrip("\n").split("\t")
            candidates.append((path, int(start), int(end), name))
    wanted = {c[3] for c in candidates}
    places = defaultdict(list)  # name -> [(path, line)]
    for path in tracked_files(root):
        text = readable(root, path)
        if text is None:
            continue
        for number, line in enumerate(text.split("\n"), start=1):
            for word in WORD.findall(line):
                if word in wanted and not (path.endswith(".java") and declares_java_method(line, word)):
                    places[word].append((path, number))
    for path, start, end, name in candidates:
        # Java's private members are seen only inside their top-level class's file.
        own_file = path.endswith(".java") and is_private_java(root, path, start, name)
        elsewhere = [(p, n) for p, n in places[name]
                     if not (p == path and start <= n <= end) and (p == path or not own_file)]
        if elsewhere:
            p, n = elsewhere[0]
            print(f"used\t{name}\t{path}:{start}\t{p}:{n}")
    print(f"checked {len(candidates)}")


def body_at(root, path, line, cache):
    if path not in cache:
        try:
            with open(f"{root}/{path}", encoding="utf-8") as f:
                cache[path] = ast.parse(f.read())
        except (OSError, SyntaxError, ValueError):
            cache[path] = None
    tree = cache[path]
    if tree is None:
        return None
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            first = min([node.lineno] + [d.lineno for d in node.decorator_list])
            if line in (node.lineno, first):
                return ast.dump(ast.Module(body=node.body, type_ignores=[]))
    return None


def check_bodies(root, groups_path):
    members = defaultdict(list)
    with open(groups_path, encoding="utf-8") as f:
        for line in f:
            group, path, number = line.rstrip("\n").split("\t")
            members[group].append((path, int(number)))
    cache = {}
    checked = 0
    for group, rows in sorted(members.items()):
        first = None
        for path, number in rows:
            body = body_at(root, path, number, cache)
            checked += 1
            if first is None:
                first = body
            elif body is None or body != first:
                print(f"differs\t{group}\t{path}:{number}")
    print(f"checked {checked}")


if __name__ == "__main__":
    mode, root, listing = sys.argv[1:4]
    (check_words if mode == "words" else check_bodies)(root, listing)
