#!/usr/bin/env python3
"""Makes a question benchmark from code nobody tuned retrieval to.

    make_questions.py CORPUS OUTPUT_DIR [--source-dir CHECKOUT]

CORPUS is "python" (python3.11's standard library) or "tsjs" (rxjs, zod, ajv and express
with its dependencies from the checkout's node_modules). The corpus is copied into
OUTPUT_DIR and OUTPUT_DIR/questions.json lists the questions with the file and the
declaration each is about:

  docstring  the first sentence of a function's, method's or class's docstring; that
             docstring is removed from the copy (its lines blanked, a python body keeps
             a "pass"), so only the code is left to find it by.
  bug        a user's report of an error the code raises ("raise XError('...')",
             "throw new XError('...')"), formatted values filled in, a third with a
             traceback; the target is the function that raises.

Deterministic: every choice is made by a hash of the file and the name.
"""
import argparse
import ast
import hashlib
import json
import os
import re
import shutil
import sys
from collections import Counter

PYTHON_LIBRARY = "/usr/lib/python3.11"
PYTHON_SKIPPED_DIRS = {"test", "site-packages", "dist-packages", "__pycache__"}
TARGETS = {"python": (250, 60), "tsjs": (150, 40)}
PER_FILE = 2
MIN_WORDS, MAX_WORDS = 4, 40


def stable_hash(*parts):
    return int(hashlib.sha1("\0".join(str(p) for p in parts).encode()).hexdigest()[:12], 16)


def pick(options, *key):
    return options[stable_hash(*key) % len(options)]


# ---------------------------------------------------------------- copying the corpora

def copy_tree(source, destination, extensions, skipped_dirs=()):
    """Copies the regular files with the extensions; their paths relative to the output root."""
    copied = []
    if not os.path.isdir(source):
        return copied
    for directory, dirs, files in os.walk(source):
        dirs[:] = sorted(d for d in dirs if d not in skipped_dirs and not os.path.islink(os.path.join(directory, d)))
        for name in sorted(files):
            path = os.path.join(directory, name)
            if os.path.islink(path) or not os.path.isfile(path) or os.path.splitext(name)[1] not in extensions:
                continue
            relative = os.path.relpath(path, source)
            target = os.path.join(destination, relative)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(path, target)
            copied.append(target)
    return copied


def express_packages(modules):
    seen, order, stack = set(), [], ["express"]
    while stack:
        package = stack.pop()
        if package in seen:
            continue
        seen.add(package)
        try:
            with open(os.path.join(modules, package, "package.json"), encoding="utf-8") as f:
                manifest = json.load(f)
        except (OSError, ValueError):
            continue
        order.append(package)
        stack.extend(manifest.get("dependencies", {}) or {})
    return order


def copy_corpus(corpus, out, source_dir):
    if corpus == "python":
        return copy_tree(PYTHON_LIBRARY, out, {".py"}, PYTHON_SKIPPED_DIRS)
    modules = os.path.join(source_dir, "node_modules")
    copied = copy_tree(os.path.join(modules, "rxjs/src"), os.path.join(out, "rxjs/src"), {".ts"})
    copied += copy_tree(os.path.join(modules, "zod/src/v3"), os.path.join(out, "zod/src"), {".ts"})
    copied += copy_tree(os.path.join(modules, "ajv/lib"), os.path.join(out, "ajv/lib"), {".ts"})
    for package in express_packages(modules):
        copied += copy_tree(os.path.join(modules, package), os.path.join(out, package), {".js"}, {"node_modules"})
    return copied


# ---------------------------------------------------------------- sentences

STRIP_MARKUP = [
    (re.compile(r"\{@link(?:code|plain)?\s+([^}|\s]+)(?:[|\s]+([^}]*))?\}"),
     lambda m: (m.group(2) or m.group(1)).strip()),
    (re.compile(r":[a-z]+:`~?([^`<]*?)(?:\s*<[^>]*>)?`"), lambda m: m.group(1)),  # :func:`name`
    (re.compile(r"`+([^`]*)`+"), lambda m: m.group(1)),
    (re.compile(r"\*\*([^*]+)\*\*"), lambda m: m.group(1)),
    (re.compile(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])"), lambda m: m.group(1)),
    (re.compile(r"</?[a-zA-Z][^>]*>"), lambda m: ""),
    (re.compile(r"\[([^\]]+)\]\([^)]*\)"), lambda m: m.group(1)),
]


def first_sentence(text):
    """The first sentence of the first paragraph, markup stripped; None when there is none."""
    paragraph = []
    for line in text.strip().splitlines():
        line = line.strip()
        if not line or line.startswith("@"):
            if paragraph:
                break
            if line.startswith("@"):
                return None
            continue
        paragraph.append(line)
    joined = " ".join(paragraph)
    for pattern, replace in STRIP_MARKUP:
        joined = pattern.sub(replace, joined)
    joined = re.sub(r"\s+", " ", joined).strip()
    match = re.search(r"(?<!\be\.g)(?<!\bi\.e)(?<!\betc)[.!?](\s|$)", joined)
    sentence = joined[: match.start() + 1] if match else joined
    return sentence.strip() or None


def said_elsewhere(sentence, lines, first, last):
    """Whether the file says the sentence outside lines first..last (1-based): then removing
    the docstring would not hide it."""
    words = sentence.rstrip(".").split()
    pattern = r"\W+".join(re.escape(w) for w in words)
    if not re.search(pattern, "\n".join(lines)):
        return False
    return bool(re.search(pattern, "\n".join(lines[: first - 1] + lines[last:])))


def usable_sentence(sentence, name):
    if not sentence:
        return False
    words = sentence.split()
    if not MIN_WORDS <= len(words) <= MAX_WORDS:
        return False
    plain = re.sub(r"[^a-z0-9]", "", sentence.lower())
    if plain in (re.sub(r"[^a-z0-9]", "", name.lower()), ""):
        return False
    if sentence.lower().startswith(("deprecated", "todo", "xxx", "internal", "copyright", "eslint", "istanbul")):
        return False
    if sentence.endswith(":") or sentence.endswith(","):
        return False
    return True


def public(name):
    return not name.startswith("_")


# ---------------------------------------------------------------- bug reports

BUG_OPENINGS = [
    "After upgrading, my code started failing with this error:",
    "I get this error and I can't tell what I'm doing wrong:",
    "Calling it with what looks like valid input fails:",
    "Our CI began to fail today with:",
    "This worked last week but now it raises:",
    "When I run my script I see:",
    "Getting an unexpected error in production:",
    "Is this a bug? I keep getting:",
]
BUG_CLOSINGS = [
    "Is this expected?",
    "Where does this come from and how do I fix it?",
    "What input is it expecting?",
    "Any idea what triggers this?",
    "Which check is raising this?",
    "Is there a workaround?",
]
NUMERIC_NAME = re.compile(r"(^|_)(n|i|j|k|num|count|size|len|length|index|idx|pos|position|line|lineno|width|"
                          r"height|offset|start|end|depth|level|max|min|limit|version|port|code|status|year|"
                          r"month|day|hour|minute|second|timeout|bits|bytes|nbytes)($|_|s$)")
STRING_VALUES = ["foo", "data.txt", "utf-8", "abc", "default", "my_value", "x"]
NUMBER_VALUES = ["3", "0", "42", "-1", "7", "256"]


def plausible_value(expression, spec, key):
    """A value a user might have passed for the formatted expression."""
    name = re.sub(r"\W+", "_", expression.lower()).strip("_")
    last = name.split("_")[-1] if name else ""
    if spec and spec[-1:] in "dixXo" or spec[-1:] in "efg" or NUMERIC_NAME.search(name or "") or last.isdigit():
        return pick(NUMBER_VALUES, key, expression)
    if "type" in name or "cls" in name or "class" in name:
        return pick(["int", "str", "NoneType", "list", "dict"], key, expression)
    return pick(STRING_VALUES, key, expression)


def quote_if(value, conversion):
    return repr(value) if conversion == "r" else value


def python_message(node, key):
    """The message text of `raise X(<message>)` with formatted values filled; None when not literal."""
    if isinstance(node, ast.Constant) and isinstance(node.value, str):
        return node.value
    if isinstance(node, ast.JoinedStr):
        parts = []
        for value in node.values:
            if isinstance(value, ast.Constant):
                parts.append(str(value.value))
            elif isinstance(value, ast.FormattedValue):
                spec = ""
                if isinstance(value.format_spec, ast.JoinedStr):
                    spec = "".join(str(v.value) for v in value.format_spec.values if isinstance(v, ast.Constant))
                filled = plausible_value(ast.unparse(value.value), spec, key)
                parts.append(quote_if(filled, "r" if value.conversion == ord("r") else ""))
            else:
                return None
        return "".join(parts)
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Mod) and isinstance(node.left, ast.Constant) \
            and isinstance(node.left.value, str):
        template = node.left.value
        operands = node.right.elts if isinstance(node.right, ast.Tuple) else [node.right]
        names = [ast.unparse(o) for o in operands]
        counter = iter(range(1000))

        def fill(match):
            if match.group(0) == "%%":
                return "%"
            index = next(counter)
            expression = names[index] if index < len(names) else match.group(0)
            value = plausible_value(expression, match.group(2), key)
            return quote_if(value, "r" if match.group(2) == "r" else "")
        return re.sub(r"%(\([^)]*\))?[-#0 +]*\d*(?:\.\d+)?([a-zA-Z%])|%%", fill, template)
    if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "format" \
            and isinstance(node.func.value, ast.Constant) and isinstance(node.func.value.value, str):
        args = [ast.unparse(a) for a in node.args]
        keywords = {k.arg: ast.unparse(k.value) for k in node.keywords if k.arg}
        counter = iter(range(1000))

        def fill(match):
            field, conversion, spec = match.group(1), match.group(2) or "", match.group(3) or ""
            if field == "":
                index = next(counter)
                expression = args[index] if index < len(args) else "value"
            elif field.isdigit():
                expression = args[int(field)] if int(field) < len(args) else "value"
            else:
                expression = keywords.get(field.split(".")[0].split("[")[0], field)
            return quote_if(plausible_value(expression, spec, key), conversion)
        try:
            return re.sub(r"\{([^{}!:]*)(?:!([rsa]))?(?::([^{}]*))?\}", fill, node.func.value.value)
        except IndexError:
            return None
    return None


def usable_message(message):
    if not message:
        return False
    message = message.strip()
    words = re.findall(r"[A-Za-z]{2,}", message)
    return 3 <= len(words) and len(message) <= 200 and "\n" not in message


def bug_question(error, message, traceback, key):
    opening = pick(BUG_OPENINGS, key, "open")
    closing = pick(BUG_CLOSINGS, key, "close")
    body = (traceback + "\n" if traceback else "") + f"{error}: {message}"
    return f"{opening}\n\n{body}\n\n{closing}"


APP_FUNCTIONS = ["handler", "main", "processTicksAndRejections", "Object.<anonymous>"]
APP_CALLS = ["main()", "run(args)", "handler(request)", "process(items)", "load_config(path)"]


# ---------------------------------------------------------------- python

def python_candidates(out, files):
    docs, bugs, edits = [], [], {}
    for path in files:
        relative = os.path.relpath(path, out)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            tree = ast.parse(text)
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        lines = text.split("\n")
        stack = [(tree, None)]
        while stack:
            node, function = stack.pop()
            for child in ast.iter_child_nodes(node):
                inner = function
                if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                    if not isinstance(child, ast.ClassDef):
                        inner = child
                    docs.extend(python_docstring(relative, lines, child))
                if isinstance(child, ast.Raise) and function is not None:
                    bug = python_bug(relative, lines, child, function)
                    if bug:
                        bugs.append(bug)
                stack.append((child, inner))
        edits[relative] = lines
    return docs, bugs, edits


def python_docstring(relative, lines, node):
    body = node.body
    if not body or not isinstance(body[0], ast.Expr) or not isinstance(body[0].value, ast.Constant) \
            or not isinstance(body[0].value.value, str):
        return []
    statement = body[0]
    if statement.lineno == node.lineno:
        return []  # on the declaration's line
    end_line = lines[statement.end_lineno - 1]
    if end_line.encode()[statement.end_col_offset:].decode(errors="ignore").strip() not in ("",):
        return []
    if lines[statement.lineno - 1].encode()[: statement.col_offset].strip():
        return []
    sentence = first_sentence(ast.get_docstring(node) or "")
    if not usable_sentence(sentence, node.name):
        return []
    if said_elsewhere(sentence, lines, statement.lineno, statement.end_lineno):
        return []
    return [{"kind": "docstring", "question": sentence, "path": relative, "name": node.name, "line": node.lineno,
             "remove": (statement.lineno, statement.end_lineno), "public": public(node.name)}]


def python_bug(relative, lines, node, function):
    exc = node.exc
    if not isinstance(exc, ast.Call) or not exc.args:
        return None
    error = exc.func.attr if isinstance(exc.func, ast.Attribute) else getattr(exc.func, "id", None)
    if not error or not re.search(r"(Error|Exception|Warning|Exit)$", error):
        return None
    key = (relative, function.name, node.lineno)
    message = python_message(exc.args[0], key)
    if not usable_message(message):
        return None
    traceback = None
    if stable_hash(*key, "trace") % 3 == 0:
        source = lines[node.lineno - 1].strip()
        app_line = 10 + stable_hash(*key, "app") % 90
        traceback = ("Traceback (most recent call last):\n"
                     f"  File \"/home/user/project/app.py\", line {app_line}, in <module>\n"
                     f"    {pick(APP_CALLS, *key)}\n"
                     f"  File \"{PYTHON_LIBRARY}/{relative}\", line {node.lineno}, in {function.name}\n"
                     f"    {source}")
    return {"kind": "bug", "question": bug_question(error, message.strip(), traceback, key), "path": relative,
            "name": function.name, "line": function.lineno, "public": public(function.name)}


def apply_python_edits(out, chosen, edits):
    for relative, removals in chosen.items():
        lines = list(edits[relative])
        for first, last in removals:
            indent = re.match(r"\s*", lines[first - 1]).group(0)
            lines[first - 1] = indent + "pass"
            for number in range(first, last):
                lines[number] = ""
        text = "\n".join(lines)
        try:
            ast.parse(text)
        except SyntaxError:
            return relative  # a fault of this script: stop rather than write a broken file
        with open(os.path.join(out, relative), "w", encoding="utf-8") as f:
            f.write(text)
    return None


# ---------------------------------------------------------------- TypeScript and JavaScript

KEYWORDS = {"if", "for", "while", "switch", "return", "function", "catch", "typeof", "new", "constructor", "super",
            "else", "do", "try", "with", "await", "yield", "delete", "void", "throw"}
JS_DECLARATIONS = [
    re.compile(r"^\s*(?:export\s+)?(?:default\s+)?(?:declare\s+)?(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)"),
    re.compile(r"^\s*(?:export\s+)?(?:default\s+)?(?:declare\s+)?(?:abstract\s+)?class\s+([A-Za-z_$][\w$]*)"),
    re.compile(r"^\s*(?:export\s+)?(?:declare\s+)?(?:interface|type|enum)\s+([A-Za-z_$][\w$]*)"),
    re.compile(r"^\s*(?:export\s+)?(?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*[:=]"),
    # CommonJS exports; other member assignments (Router.prototype.x = ...) declare no symbol
    re.compile(r"^\s*(?:module\.)?exports\.([A-Za-z_$][\w$]*)\s*=\s*(?:async\s+)?function\b"),
    re.compile(r"^\s*(?:(?:public|private|protected|static|async|readonly|override|abstract|get|set)\s+)*"
               r"\*?([A-Za-z_$][\w$]*)\s*(?:<[^>]*>)?\s*\("),
]
JS_FUNCTIONS = JS_DECLARATIONS[:2] + JS_DECLARATIONS[3:]
TEST_PATH = re.compile(r"/(?:tests?|__tests__|spec)/|\.(?:test|spec)\.[jt]s$")
JSDOC = re.compile(r"/\*\*(?!/)(.*?)\*/", re.S)
THROW = re.compile(r"throw\s+new\s+([A-Za-z_$][\w$.]*)\s*\(\s*(['\"`])((?:\\.|(?!\2).)*)\2\s*([,)+])", re.S)


def js_declaration(line, patterns=JS_DECLARATIONS):
    for pattern in patterns:
        match = pattern.match(line)
        if match and match.group(1) not in KEYWORDS:
            return match.group(1)
    return None


def jsdoc_text(body):
    out = []
    for line in body.split("\n"):
        line = re.sub(r"^\s*\*?\s?", "", line.rstrip())
        out.append(line)
    return "\n".join(out)


def js_candidates(out, files):
    docs, bugs, edits = [], [], {}
    for path in files:
        relative = os.path.relpath(path, out)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except UnicodeDecodeError:
            continue
        lines = text.split("\n")
        edits[relative] = lines
        if TEST_PATH.search("/" + relative):
            continue  # the index sets tests aside
        declared = Counter(js_declaration(line) for line in lines)
        starts = [0]
        for line in lines:
            starts.append(starts[-1] + len(line) + 1)

        def line_of(offset):
            low, high = 0, len(starts) - 1
            while low < high:
                middle = (low + high + 1) // 2
                if starts[middle] <= offset:
                    low = middle
                else:
                    high = middle - 1
            return low + 1

        for match in JSDOC.finditer(text):
            first, last = line_of(match.start()), line_of(match.end() - 1)
            if lines[first - 1][: match.start() - starts[first - 1]].strip():
                continue
            if lines[last - 1][match.end() - starts[last - 1]:].strip():
                continue
            if last >= len(lines):
                continue
            name = js_declaration(lines[last])
            if not name or declared[name] > 1:
                continue  # an overload, or a name declared twice: the index keeps one place
            sentence = first_sentence(jsdoc_text(match.group(1)))
            if not usable_sentence(sentence, name):
                continue
            if said_elsewhere(sentence, lines, first, last):
                continue
            docs.append({"kind": "docstring", "question": sentence, "path": relative, "name": name, "line": last + 1,
                         "remove": (first, last), "public": public(name)})
        for match in THROW.finditer(text):
            number = line_of(match.start())
            indent = len(lines[number - 1]) - len(lines[number - 1].lstrip())
            function, function_line = None, None
            for earlier in range(number - 1, max(0, number - 200), -1):
                line = lines[earlier - 1]
                if not line.strip() or len(line) - len(line.lstrip()) >= indent:
                    continue
                name = js_declaration(line, JS_FUNCTIONS)
                # a declaration that opens a body here, not a call or a signature
                if name and (line.rstrip().endswith("{") or "=>" in line or re.search(r"\bfunction\b", line)):
                    function, function_line = name, earlier
                    break
            if not function:
                continue
            key = (relative, function, number)
            message = match.group(3)
            message = re.sub(r"\$\{([^}]*)\}", lambda m: plausible_value(m.group(1), "", key), message)
            message = message.replace("\\'", "'").replace('\\"', '"').replace("\\n", " ")
            if match.group(4) == "+":
                message += pick(["foo", "3", "undefined", "bar"], *key)
            if not usable_message(message):
                continue
            error = match.group(1).split(".")[-1]
            traceback = None
            if stable_hash(*key, "trace") % 3 == 0:
                column = indent + 7
                traceback = (f"{error}: {message.strip()}\n"
                             f"    at {function} (/app/node_modules/{relative}:{number}:{column})\n"
                             f"    at {pick(APP_FUNCTIONS, *key)}"
                             f" (/app/src/{pick(['server.js', 'index.js', 'routes.js'], *key)}:"
                             f"{10 + stable_hash(*key, 'app') % 90}:{3 + stable_hash(*key, 'col') % 20})")
                question = f"{pick(BUG_OPENINGS, *key, 'open')}\n\n{traceback}\n\n{pick(BUG_CLOSINGS, *key, 'close')}"
            else:
                question = bug_question(error, message.strip(), None, key)
            bugs.append({"kind": "bug", "question": question, "path": relative, "name": function,
                         "line": function_line, "public": public(function)})
    return docs, bugs, edits


def apply_js_edits(out, chosen, edits):
    for relative, removals in chosen.items():
        lines = list(edits[relative])
        for first, last in removals:
            for number in range(first - 1, last):
                lines[number] = ""
        with open(os.path.join(out, relative), "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
    return None


# ---------------------------------------------------------------- choosing

def choose(candidates, count, per_file, salt):
    """At most per_file a file, the files' first picks before their second, public names first."""
    by_file = {}
    for candidate in candidates:
        by_file.setdefault(candidate["path"], []).append(candidate)
    ordered = []
    for path, group in by_file.items():
        seen_names = set()
        unique = []
        # a name asked twice in one file is ambiguous: keep it once
        for candidate in sorted(group, key=lambda c: (not c["public"], stable_hash(salt, path, c["name"], c["line"]))):
            if candidate["name"] in seen_names:
                continue
            seen_names.add(candidate["name"])
            unique.append(candidate)
        for place, candidate in enumerate(unique[:per_file]):
            ordered.append(((place, not candidate["public"], stable_hash(salt, path, candidate["name"])), candidate))
    ordered.sort(key=lambda item: item[0])
    return [candidate for _, candidate in ordered[:count]]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("corpus", choices=sorted(TARGETS))
    parser.add_argument("output")
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    args = parser.parse_args()
    out = os.path.abspath(args.output)
    os.makedirs(out, exist_ok=True)
    files = copy_corpus(args.corpus, out, os.path.abspath(args.source_dir))
    if not files:
        print(f"make_questions: no files for the {args.corpus} corpus", file=sys.stderr)
        return 2
    docstring_count, bug_count = TARGETS[args.corpus]
    if args.corpus == "python":
        docs, bugs, edits = python_candidates(out, files)
    else:
        docs, bugs, edits = js_candidates(out, files)
    asked_docs = choose(docs, docstring_count, PER_FILE, "docstring")
    asked_bugs = choose(bugs, bug_count, 1, "bug")
    removals = {}
    for question in asked_docs:
        removals.setdefault(question["path"], []).append(question["remove"])
    failed = (apply_python_edits if args.corpus == "python" else apply_js_edits)(out, removals, edits)
    if failed:
        print(f"make_questions: removing docstrings broke {failed}", file=sys.stderr)
        return 1
    questions = []
    for prefix, group in (("doc", asked_docs), ("bug", asked_bugs)):
        for number, question in enumerate(sorted(group, key=lambda q: (q["path"], q["line"], q["name"])), 1):
            questions.append({"id": f"{args.corpus}-{prefix}-{number:03d}", "kind": question["kind"],
                              "question": question["question"], "path": question["path"], "name": question["name"],
                              "line": question["line"]})
    with open(os.path.join(out, "questions.json"), "w", encoding="utf-8") as f:
        json.dump({"corpus": args.corpus, "questions": questions}, f, indent=1, ensure_ascii=False)
        f.write("\n")
    print(f"make_questions: {len(files)} files, {len(asked_docs)} docstring and {len(asked_bugs)} bug questions "
          f"(of {len(docs)} and {len(bugs)} candidates)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
