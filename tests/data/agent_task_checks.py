#!/usr/bin/env python3
"""Judges the tools' answers to everyday agent tasks against the code itself.

usage: agent_task_checks.py TASKS.json

TASKS.json holds {"code_bases": {name: {"root": dir, "language": "python"|"go"|"typescript"}},
"tasks": [{"id", "code_base", "kind", "target": {...}, "answer": {...}}]}. Each code base's
facts are read without the index: Python through the `ast` module, TypeScript through the
TypeScript compiler's parser (the `typescript` package pinned in package.json, run by node),
Go through text rules (comments and literals blanked, `func` declarations at the start of a
line, bodies by brace matching). For each task one line is printed:
"id<TAB>right|partial|wrong<TAB>reason".
"""
import ast
import json
import os
import re
import subprocess
import sys

# A declaration: file, name, owner (class or receiver type, or ""), first and last line,
# whether it is top-level and public. A call: file, line, called name, the declaration that
# holds it (an index into the declarations, or None at module level).


class Facts:
    def __init__(self):
        self.decls = []
        self.calls = []
        self.tests = set()
        self.files = set()
        self.imports = set()  # (importing file, imported file)

    def add_decl(self, file, name, owner, start, end, top, public, kind):
        self.decls.append({"file": file, "name": name, "owner": owner, "start": start, "end": end, "top": top,
                           "public": public, "kind": kind})
        return len(self.decls) - 1


def is_test_path(path, language):
    base = os.path.basename(path)
    if language == "go":
        return base.endswith("_test.go")
    if language == "python":
        return base.startswith("test_") or base.endswith("_test.py") or "/tests/" in "/" + path
    return bool(re.search(r"\.(test|spec)\.[cm]?[jt]sx?$", base)) or "/tests/" in "/" + path


def walk_files(root, suffixes):
    out = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in (".git", "memory", "node_modules", "__pycache__"))
        for name in sorted(names):
            if name.endswith(suffixes) and not name.endswith(".d.ts"):
                out.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return out


# ---- Python: the ast module ----

def python_facts(root):
    facts = Facts()
    for path in walk_files(root, (".py",)):
        facts.files.add(path)
        if is_test_path(path, "python"):
            facts.tests.add(path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as handle:
            try:
                tree = ast.parse(handle.read())
            except SyntaxError:
                continue
        package = path.split("/")[:-1]
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom):
                base = package[:len(package) - node.level + 1] if node.level else []
                module = base + (node.module.split(".") if node.module else [])
                names = [module] + [module + [alias.name] for alias in node.names]
            elif isinstance(node, ast.Import):
                names = [alias.name.split(".") for alias in node.names]
            else:
                continue
            for parts in names:
                for candidate in ("/".join(parts) + ".py", "/".join(parts + ["__init__.py"])):
                    facts.imports.add((path, candidate))
        # An explicit stack of (node, owner class, holding declaration, depth in classes/functions).
        stack = [(child, "", None, 0) for child in reversed(tree.body)]
        while stack:
            node, owner, holder, depth = stack.pop()
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                kind = "class" if isinstance(node, ast.ClassDef) else "function"
                index = facts.add_decl(path, node.name, owner, node.lineno, node.end_lineno, depth == 0,
                                       not node.name.startswith("_"), kind)
                for decorator in node.decorator_list:
                    stack.append((decorator, owner, holder, depth))
                inner_owner = node.name if kind == "class" else owner
                for child in reversed(list(ast.iter_child_nodes(node))):
                    if child in node.decorator_list:
                        continue
                    stack.append((child, inner_owner, index, depth + 1))
                continue
            if isinstance(node, ast.Call):
                name = None
                if isinstance(node.func, ast.Name):
                    name = node.func.id
                elif isinstance(node.func, ast.Attribute):
                    name = node.func.attr
                if name:
                    facts.calls.append({"file": path, "line": node.lineno, "name": name, "in": holder,
                                        "qualified": isinstance(node.func, ast.Attribute)})
            for child in reversed(list(ast.iter_child_nodes(node))):
                stack.append((child, owner, holder, depth))
    return facts


# ---- Go: text rules ----

def blank_go_text(text):
    """The text with comments, strings and runes turned to spaces, newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * max(0, j - i - 2) + c)
            i = j
        elif c == "`":
            j = text.find("`", i + 1)
            j = n if j < 0 else j + 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


GO_KEYWORDS = {"func", "if", "for", "switch", "return", "go", "defer", "select", "case", "make", "new", "len",
               "cap", "append", "panic", "recover", "copy", "delete", "string", "int", "byte", "rune", "error",
               "bool", "map", "chan", "interface", "struct", "close", "print", "println", "float64", "int64",
               "uint", "uint8", "int32", "uint64", "range", "type", "var", "const", "import", "package"}
GO_FUNC = re.compile(r"^func\s*(\(\s*\w*\s*\*?\s*(\w+)(?:\[[^\]]*\])?\s*\))?\s*(\w+)", re.M)


def line_at(text, offset):
    return text.count("\n", 0, offset) + 1


def go_body(text, start):
    """The offsets of the body braces of the declaration starting at `start`, or None."""
    i, parens, n = start, 0, len(text)
    while i < n:
        c = text[i]
        if c == "(":
            parens += 1
        elif c == ")":
            parens -= 1
        elif c == "{":
            before = text[max(0, i - 12):i].rstrip()
            if parens == 0 and not before.endswith(("interface", "struct")):
                break
            # an interface{} or struct{...} inside the signature: skip it
            depth, i = 1, i + 1
            while i < n and depth:
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                i += 1
            continue
        elif c == "\n" and parens == 0:
            return None  # a declaration without a body
        i += 1
    if i >= n:
        return None
    depth, j = 0, i
    while j < n:
        depth += {"{": 1, "}": -1}.get(text[j], 0)
        if depth == 0:
            return i, j
        j += 1
    return i, n - 1


def go_facts(root):
    facts = Facts()
    for path in walk_files(root, (".go",)):
        facts.files.add(path)
        if is_test_path(path, "go"):
            facts.tests.add(path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as handle:
            text = blank_go_text(handle.read())
        bodies = []
        for match in GO_FUNC.finditer(text):
            owner, name = match.group(2) or "", match.group(3)
            body = go_body(text, match.end())
            end = line_at(text, body[1]) if body else line_at(text, match.start())
            index = facts.add_decl(path, name, owner, line_at(text, match.start()), end, True,
                                   name[:1].isupper(), "method" if owner else "function")
            if body:
                bodies.append((body[0], body[1], index))
        for match in re.finditer(r"^type\s+(\w+)", text, re.M):
            name = match.group(1)
            facts.add_decl(path, name, "", line_at(text, match.start()), line_at(text, match.start()), True,
                           name[:1].isupper(), "type")
        for start, end, index in bodies:
            for call in re.finditer(r"(?<![\w.])((?:\w+\.)*)(\w+)\s*\(", text[start:end]):
                name = call.group(2)
                if name in GO_KEYWORDS:
                    continue
                facts.calls.append({"file": path, "line": line_at(text, start + call.start()), "name": name,
                                    "in": index, "qualified": bool(call.group(1))})
    return facts


# ---- TypeScript: the TypeScript compiler's parser, through node ----

TS_WALK = r"""
const ts = require(process.argv[1]);
const fs = require("fs");
const root = process.argv[2];
const files = JSON.parse(fs.readFileSync(0, "utf8"));
const out = [];
for (const path of files) {
  const text = fs.readFileSync(root + "/" + path, "utf8");
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true);
  const line = (pos) => source.getLineAndCharacterOfPosition(pos).line + 1;
  const decls = [], calls = [];
  const exported = (node) => !!(ts.getCombinedModifierFlags(node) & ts.ModifierFlags.Export);
  const stack = [[source, "", null, 0]];
  while (stack.length) {
    const [node, owner, holder, depth] = stack.pop();
    let innerOwner = owner, innerHolder = holder;
    const decl = (name, kind, top, pub) => {
      decls.push([name, owner, line(node.getStart(source)), line(node.end), top, pub, kind]);
      innerHolder = decls.length - 1;
    };
    const top = node.parent && ts.isSourceFile(node.parent);
    if ((ts.isFunctionDeclaration(node) || ts.isClassDeclaration(node) || ts.isInterfaceDeclaration(node) ||
         ts.isTypeAliasDeclaration(node) || ts.isEnumDeclaration(node)) && node.name) {
      const kind = ts.isFunctionDeclaration(node) ? "function" : ts.isClassDeclaration(node) ? "class" : "type";
      // an overload signature folds into the implementation that follows it
      if (!(ts.isFunctionDeclaration(node) && !node.body)) decl(node.name.text, kind, top, top && exported(node));
      if (ts.isClassDeclaration(node)) innerOwner = node.name.text;
    } else if ((ts.isMethodDeclaration(node) || ts.isGetAccessor(node) || ts.isSetAccessor(node)) &&
               node.name && ts.isIdentifier(node.name) && node.body) {
      decl(node.name.text, "method", false, false);
    } else if (ts.isVariableStatement(node) && top) {
      for (const each of node.declarationList.declarations) {
        if (ts.isIdentifier(each.name)) {
          decls.push([each.name.text, "", line(each.getStart(source)), line(each.end), true, exported(node), "variable"]);
          stack.push([each, owner, decls.length - 1, depth + 1]);
        }
      }
      continue;
    } else if (ts.isCallExpression(node)) {
      const callee = node.expression;
      const name = ts.isIdentifier(callee) ? callee.text : ts.isPropertyAccessExpression(callee) ? callee.name.text : null;
      if (name) calls.push([line(node.getStart(source)), name, innerHolder, !ts.isIdentifier(callee)]);
    }
    const children = [];
    node.forEachChild((child) => { children.push(child); });
    for (let i = children.length - 1; i >= 0; --i) stack.push([children[i], innerOwner, innerHolder, depth + 1]);
  }
  const imports = [];
  for (const statement of source.statements) {
    if ((ts.isImportDeclaration(statement) || ts.isExportDeclaration(statement)) && statement.moduleSpecifier &&
        ts.isStringLiteral(statement.moduleSpecifier)) imports.push(statement.moduleSpecifier.text);
  }
  out.push({path, decls, calls, imports});
}
process.stdout.write(JSON.stringify(out));
"""


def typescript_module():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "node_modules", "typescript"))


def typescript_facts(root):
    facts = Facts()
    paths = walk_files(root, (".ts", ".tsx", ".mts", ".cts"))
    run = subprocess.run(["node", "-e", TS_WALK, typescript_module(), root], input=json.dumps(paths),
                         capture_output=True, text=True, timeout=600, check=True)
    for each in json.loads(run.stdout):
        path = each["path"]
        facts.files.add(path)
        if is_test_path(path, "typescript"):
            facts.tests.add(path)
        for module in each["imports"]:
            if module.startswith("."):
                joined = os.path.normpath(os.path.join(os.path.dirname(path), module)).replace(os.sep, "/")
                joined = re.sub(r"\.js$", "", joined)
                for candidate in (joined + ".ts", joined + ".tsx", joined + "/index.ts"):
                    facts.imports.add((path, candidate))
        base = len(facts.decls)
        for name, owner, start, end, top, public, kind in each["decls"]:
            facts.add_decl(path, name, owner, start, end, top, public, kind)
        for line, name, holder, qualified in each["calls"]:
            facts.calls.append({"file": path, "line": line, "name": name, "in": None if holder is None else base + holder,
                                "qualified": qualified})
    return facts


def read_facts(root, language):
    facts = {"python": python_facts, "go": go_facts, "typescript": typescript_facts}[language](root)
    facts.language = language
    return facts


# ---- what an answer names ----

def last_name(fqn):
    name = str(fqn).split("#")[0]
    for separator in ("::", "/"):
        name = name.split(separator)[-1]
    return name.split(".")[-1]


def rows_with_files(value):
    """Every object of the answer that names a file, with the name it gives (fqn or name), found
    through an explicit stack; the next steps are no part of the answer."""
    rows, stack = [], [value]
    while stack:
        node = stack.pop()
        if isinstance(node, dict):
            file = node.get("file") or node.get("path") or node.get("file_path")
            name = node.get("fqn") or node.get("name") or node.get("symbol")
            if isinstance(file, str):
                if name == file or node.get("kind") in ("file", "module"):
                    rows.append((file, MODULE, node))
                else:
                    rows.append((file, last_name(name) if isinstance(name, str) else None, node))
            for key, child in reversed(list(node.items())):
                if key not in ("next_steps", "hints", "suggestions"):
                    stack.append(child)
        elif isinstance(node, list):
            stack.extend(reversed(node))
    return rows


def files_named(value):
    """Every repository path the answer's text names (rows and plain strings)."""
    text = json.dumps({k: v for k, v in value.items() if k != "next_steps"} if isinstance(value, dict) else value)
    return set(re.findall(r"[\w./-]+\.(?:py|go|ts|tsx)\b", text))


def missing_reason(answer):
    if not isinstance(answer, dict):
        return "no answer"
    if "error" in answer:
        return "an error: " + str(answer["error"])[:100]
    nearest = [row.get("fqn") for row in answer.get("did_you_mean", []) if isinstance(row, dict)][:2]
    return f"found false for {answer.get('fqn') or answer.get('path')}" + (f", nearest {nearest}" if nearest else "")


def not_found(answer):
    return not isinstance(answer, dict) or "error" in answer or answer.get("found") is False


def decl_keys(facts, indices):
    return {(facts.decls[i]["file"], facts.decls[i]["name"]) for i in indices}


def find_decl(facts, target):
    for index, decl in enumerate(facts.decls):
        if decl["file"] == target["file"] and decl["name"] == target["name"] and \
                (not target.get("owner") or decl["owner"] == target["owner"]):
            return index
    return None


MODULE = "<module>"


def calls_of(facts, file, name):
    """The calls that may call `name` of `file`. A method is called through a receiver
    (`x.name(...)`); a function by its bare name, where no declaration of the caller's file
    takes the name (for Go: from its own package folder), or through a module or package
    (`m.name(...)`) when no other file declares the name. A name other files declare too
    counts only in the file itself and in the files that import it."""
    go = facts.language == "go"
    target = next((d for d in facts.decls if d["file"] == file and d["name"] == name), None)
    method = target is not None and target["owner"] != "" and target["kind"] in ("function", "method")
    folder = os.path.dirname(file)
    declared_in = {d["file"] for d in facts.decls if d["name"] == name and d["top"]}
    others = {d["file"] for d in facts.decls if d["name"] == name and d["file"] != file}
    importers = {a for a, b in facts.imports if b == file}
    out = []
    for call in facts.calls:
        if call["name"] != name:
            continue
        if others and not go and call["file"] != file and call["file"] not in importers:
            continue
        here = os.path.dirname(call["file"]) == folder
        if method:
            if call["qualified"]:
                out.append(call)
        elif not call["qualified"]:
            if (here if go else call["file"] == file or call["file"] not in declared_in):
                out.append(call)
        elif (not here if go else not others):
            out.append(call)
    return out


def callers_truth(facts, target):
    """The declarations whose bodies call the target, the target itself left out; the
    innermost named declaration holds a call (a nested function is its own caller), a call
    outside every declaration is its file's (MODULE)."""
    me = find_decl(facts, target)
    out = set()
    for call in calls_of(facts, target["file"], target["name"]):
        if call["in"] is None:
            out.add((call["file"], MODULE))
        elif call["in"] != me:
            out.add((facts.decls[call["in"]]["file"], facts.decls[call["in"]]["name"]))
    return me, out


def names_defined_only_in(facts, path, folder_only):
    """The names declared in `path` and in no other file (of its folder, for Go's packages)."""
    counts = {}
    for decl in facts.decls:
        if not folder_only or os.path.dirname(decl["file"]) == os.path.dirname(path):
            counts.setdefault(decl["name"], set()).add(decl["file"])
    return {d["name"] for d in facts.decls if d["file"] == path and d["kind"] != "variable"
            and counts[d["name"]] == {path} and len(d["name"]) > 3}


def tests_truth(facts, path, language):
    """The test files that import `path`, or call a name declared only there (a Go test only
    in the file's own package folder)."""
    go = language == "go"
    names = names_defined_only_in(facts, path, go)
    out = {c["file"] for c in facts.calls if c["file"] in facts.tests and c["name"] in names
           and (not go or os.path.dirname(c["file"]) == os.path.dirname(path))}
    return out | {a for a, b in facts.imports if b == path and a in facts.tests}


def set_verdict(found, truth, what, allow_extra=False):
    if not truth and not found:
        return "right", f"no {what}, and none listed"
    if not truth:
        return "wrong", f"no {what} exist, yet {len(found)} listed: {sorted(found)[:3]}"
    hit, extra = found & truth, found - truth
    missing = truth - found
    if not missing and (allow_extra or not extra):
        return "right", f"all {len(truth)} {what} listed" + (f" ({len(extra)} more)" if extra else "")
    if hit:
        return "partial", (f"{len(hit)} of {len(truth)} {what}" +
                           (f"; missing {sorted(missing)[:3]}" if missing else "") +
                           (f"; false {sorted(extra)[:3]}" if extra else ""))
    return "wrong", f"none of the {len(truth)} {what} (e.g. {sorted(truth)[:2]}); listed {sorted(found)[:3]}"


# ---- the judges, one per kind of task ----

def judge_where(facts, target, answer):
    me = find_decl(facts, target)
    if me is None:
        return "wrong", f"the task's {target['name']} is not in {target['file']}"
    if not_found(answer):
        return "wrong", missing_reason(answer)
    rows = [(f, n) for f, n, _ in rows_with_files(answer) if n]
    if (target["file"], target["name"]) in rows[:5]:
        return "right", f"{target['name']} of {target['file']} among the first hits"
    if (target["file"], target["name"]) in rows or target["file"] in files_named(answer):
        return "partial", f"{target['file']} named, {target['name']} not among the first five hits"
    return "wrong", f"{target['file']} not named; first hits {rows[:3]}"


def caller_rows(answer, target, depth_one=False):
    rows = set()
    for file, name, node in rows_with_files(answer):
        if depth_one and node.get("depth", 1) != 1:
            continue
        if name and not (file == target["file"] and name == target["name"]):
            rows.add((file, name))
    return rows


def callers_lists(answer):
    """The values of every "callers" key of the answer, the next steps left out."""
    out, stack = [], [answer]
    while stack:
        node = stack.pop()
        if isinstance(node, dict):
            for key, child in reversed(list(node.items())):
                if key == "callers" and isinstance(child, list):
                    out.append(child)
                elif key != "next_steps":
                    stack.append(child)
        elif isinstance(node, list):
            stack.extend(node)
    return out


def judge_callers(facts, target, answer):
    me, truth = callers_truth(facts, target)
    if me is None:
        return "wrong", f"the task's {target['name']} is not in {target['file']}"
    if not_found(answer):
        return "wrong", missing_reason(answer)
    lists = callers_lists(answer)
    if not lists:
        # an answer without a callers list names callers among other rows at best
        found = caller_rows(answer, target) & truth
        if found:
            return "partial", f"no callers list; {len(found)} of {len(truth)} callers named among its rows"
        return "wrong", f"no callers list and none of the {len(truth)} callers named"
    return set_verdict(caller_rows(lists, target), truth, "callers")


def judge_tests_for(facts, target, answer):
    truth = tests_truth(facts, target["file"], facts.language)
    if isinstance(answer, dict) and "error" in answer:
        return "wrong", "an error: " + str(answer["error"])[:80]
    found = {f for f, _, _ in rows_with_files(answer.get("tests", [])) if f in facts.files}
    found |= {f for f in answer.get("tests", []) if isinstance(f, str)}
    return set_verdict(found, truth, "covering tests")


def judge_api(facts, target, answer):
    truth = {d["name"] for d in facts.decls if d["file"] == target["file"] and d["top"] and d["public"]}
    if not_found(answer):
        return "wrong", missing_reason(answer)
    named = {n for f, n, _ in rows_with_files(answer) if n} | {last_name(n) for n in rows_named(answer)}
    hit = named & truth
    if truth and hit == truth:
        return "right", f"all {len(truth)} public names listed"
    if hit:
        return "partial", f"{len(hit)} of {len(truth)} public names; missing {sorted(truth - hit)[:4]}"
    return "wrong", f"none of the {len(truth)} public names"


def rows_named(answer):
    out, stack = [], [answer]
    while stack:
        node = stack.pop()
        if isinstance(node, dict):
            for key, child in reversed(list(node.items())):
                if key in ("fqn", "name") and isinstance(child, str):
                    out.append(child)
                elif key != "next_steps":
                    stack.append(child)
        elif isinstance(node, list):
            stack.extend(node)
    return out


def change_truth(facts, target):
    changed = set(target["committed"]) | set(target["work_tree"])
    tests = set()
    for file, name in zip(target["committed"] + target["work_tree"], target["functions"]):
        tests |= {c["file"] for c in calls_of(facts, file, name) if c["file"] in facts.tests}
    return changed, tests


def judge_branch_diff(facts, target, answer):
    if not_found(answer):
        return "wrong", missing_reason(answer)
    found = {f for f, _, _ in rows_with_files(answer) if f in facts.files}
    return set_verdict(found, set(target["committed"]), "files the branch changed")


def keyed_lists(answer, wanted):
    """The strings of every list under the key `wanted`, the next steps left out."""
    out, stack = set(), [answer]
    while stack:
        node = stack.pop()
        if isinstance(node, dict):
            for key, child in reversed(list(node.items())):
                if key == wanted and isinstance(child, list):
                    out |= {each for each in child if isinstance(each, str)}
                elif key != "next_steps":
                    stack.append(child)
        elif isinstance(node, list):
            stack.extend(node)
    return out


def judge_change_tests(facts, target, answer):
    """A change is seen when the answer lists its file among the changed files, or names its
    file and its changed function; a file named only among other hits is no sign of it."""
    changed, tests = change_truth(facts, target)
    if isinstance(answer, dict) and "error" in answer:
        return "wrong", "an error: " + str(answer["error"])[:80]
    named = files_named(answer)
    words = set(re.findall(r"\w+", json.dumps({k: v for k, v in answer.items() if k != "next_steps"})))
    listed_changes = keyed_lists(answer, "changed_files")
    seen = set()
    for file, name in zip(target["committed"] + target["work_tree"], target["functions"]):
        if file in listed_changes or (file in named and name in words):
            seen.add(file)
    listed_tests = {f for f, _, _ in rows_with_files(answer) if f in facts.tests} | (named & facts.tests)
    hit = listed_tests & tests
    if seen == changed and hit == tests:
        return "right", f"both changes ({len(changed)} files) seen and all {len(tests)} tests that call them"
    if seen or hit:
        return "partial", (f"{len(seen)} of {len(changed)} changes seen ({sorted(changed - seen)} missed), "
                           f"{len(hit)} of {len(tests)} calling tests")
    return "wrong", f"neither change {sorted(changed)} seen, none of {len(tests)} calling tests"


def judge_impact(facts, target, answer):
    me, truth = callers_truth(facts, target)
    if me is None:
        return "wrong", f"the task's {target['name']} is not in {target['file']}"
    if not_found(answer):
        return "wrong", missing_reason(answer)
    if answer.get("fqn") and last_name(answer["fqn"]) != target["name"]:
        return "wrong", f"the impact of {answer['fqn']}, not of {target['name']}"
    found = caller_rows({k: v for k, v in answer.items() if k not in ("fqn", "file", "symbol")}, target, True)
    verdict, reason = set_verdict(found, truth, "direct callers")
    if verdict == "wrong" and truth and {f for f, _ in truth} <= files_named(answer):
        return "partial", f"the files of the {len(truth)} direct callers named, not the callers"
    return verdict, reason


JUDGES = {"where": judge_where, "callers": judge_callers, "tests_for": judge_tests_for, "api": judge_api,
          "branch_diff": judge_branch_diff, "change_tests": judge_change_tests, "impact": judge_impact}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as handle:
        listing = json.load(handle)
    facts = {name: read_facts(base["root"], base["language"]) for name, base in listing["code_bases"].items()}
    for task in listing["tasks"]:
        try:
            verdict, reason = JUDGES[task["kind"]](facts[task["code_base"]], task["target"], task["answer"])
        except (KeyError, TypeError, AttributeError, ValueError) as error:
            verdict, reason = "wrong", f"the answer could not be read: {error!r}"
        print(f"{task['id']}\t{verdict}\t{reason}".replace("\n", " "))


if __name__ == "__main__":
    main()
