"""Writes stdlib_golden.json beside this script: for a fixed sample of python3's
standard-library modules, what `ast` and `symtable` say about them.

Per module: its path under the stdlib directory and SHA-256 (a test skips a module whose
file differs); its import references as the Python reference walk should give them
(line, name, module as written with its leading dots, alias; `from __future__` left
out, same-line duplicates collapsed); and per function (a `def` at any depth) the line
range of its body, its parameters, and the locals that an assignment, `for`, `with` or
`except` target binds in its own body, each with the first line binding it.

Run by hand: python3 tests/data/python_walk/gen_stdlib_golden.py
"""
import ast
import hashlib
import json
import pathlib
import symtable
import sysconfig

SAMPLE_SIZE = 60
HERE = pathlib.Path(__file__).resolve().parent
STDLIB = pathlib.Path(sysconfig.get_paths()["stdlib"])


def candidates():
    paths = []
    for path in sorted(STDLIB.rglob("*.py")):
        rel = path.relative_to(STDLIB).as_posix()
        if rel.startswith(("test/", "site-packages/", "idlelib/", "lib2to3/tests/", "tkinter/test/")):
            continue
        if "/tests/" in rel or "/test/" in rel:
            continue
        size = path.stat().st_size
        if 3000 <= size <= 80000:
            paths.append(path)
    step = max(1, len(paths) // SAMPLE_SIZE)
    return paths[::step][:SAMPLE_SIZE]


def import_refs(tree):
    seen = set()
    refs = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                ref = (alias.lineno, "*", alias.name, alias.asname or alias.name)
                if ref not in seen:
                    seen.add(ref)
                    refs.append(ref)
        elif isinstance(node, ast.ImportFrom):
            if node.module == "__future__" and node.level == 0:
                continue
            module = "." * node.level + (node.module or "")
            for alias in node.names:
                if alias.name == "*":
                    ref = (alias.lineno, "*", module, None)
                else:
                    ref = (alias.lineno, alias.name.rpartition(".")[2], module, alias.asname or alias.name)
                if ref not in seen:
                    seen.add(ref)
                    refs.append(ref)
    refs.sort(key=lambda r: (r[0], r[1], r[2], r[3] or ""))
    return [list(r) for r in refs]


SCOPES = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Lambda, ast.ListComp, ast.SetComp,
          ast.DictComp, ast.GeneratorExp)


def target_names(target, into, line):
    pending = [target]
    while pending:
        node = pending.pop()
        if isinstance(node, ast.Name):
            into.setdefault(node.id, line)
            into[node.id] = min(into[node.id], line)
        elif isinstance(node, (ast.Tuple, ast.List)):
            pending.extend(node.elts)
        elif isinstance(node, ast.Starred):
            pending.append(node.value)


def own_bindings(function):
    """Names bound by assignment, for, with and except targets in the function's own
    body (nested scopes left out), with the first line of each; names an import of the
    body binds too are left out."""
    bound = {}
    imported = set()  # a name an import also binds is a reference to what it imports
    pending = list(function.body)
    while pending:
        node = pending.pop()
        if isinstance(node, SCOPES):
            continue
        if isinstance(node, ast.Assign):
            for target in node.targets:
                target_names(target, bound, node.lineno)
        elif isinstance(node, ast.AnnAssign):
            target_names(node.target, bound, node.lineno)
        elif isinstance(node, (ast.For, ast.AsyncFor)):
            target_names(node.target, bound, node.lineno)
        elif isinstance(node, (ast.With, ast.AsyncWith)):
            for item in node.items:
                if item.optional_vars is not None:
                    target_names(item.optional_vars, bound, node.lineno)
        elif isinstance(node, ast.ExceptHandler) and node.name:
            bound[node.name] = min(bound.get(node.name, node.lineno), node.lineno)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            for alias in node.names:
                imported.add(alias.asname or alias.name.partition(".")[0])
        pending.extend(ast.iter_child_nodes(node))
    return {name: line for name, line in bound.items() if name not in imported}


def function_tables(table):
    """symtable's function scopes by (name, line)."""
    found = {}
    pending = [table]
    while pending:
        current = pending.pop()
        if current.get_type() == "function":
            found[(current.get_name(), current.get_lineno())] = current
        pending.extend(current.get_children())
    return found


def functions(tree, text, path):
    tables = function_tables(symtable.symtable(text, path, "exec"))
    out = []
    for node in ast.walk(tree):
        if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) or not node.body:
            continue
        first = min([node.lineno] + [d.lineno for d in node.decorator_list])
        table = tables.get((node.name, first)) or tables.get((node.name, node.lineno))
        if table is None:
            continue
        parameters = sorted(table.get_parameters())
        local = {s.get_name() for s in table.get_symbols()
                 if s.is_local() and not s.is_parameter() and not s.is_global() and not s.is_nonlocal()}
        bindings = {name: line for name, line in own_bindings(node).items() if name in local}
        out.append({"name": node.name, "body": [node.body[0].lineno, node.end_lineno],
                    "parameters": parameters, "locals": dict(sorted(bindings.items()))})
    out.sort(key=lambda f: (f["body"][0], f["body"][1], f["name"]))
    return out


def main():
    modules = []
    for path in candidates():
        data = path.read_bytes()
        rel = path.relative_to(STDLIB).as_posix()
        try:
            text = data.decode("utf-8")
            tree = ast.parse(text, rel)
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        modules.append({"path": rel, "sha256": hashlib.sha256(data).hexdigest(),
                        "imports": import_refs(tree), "functions": functions(tree, text, rel)})
    out = HERE / "stdlib_golden.json"
    out.write_text(json.dumps({"modules": modules}, indent=1) + "\n")
    print(f"{len(modules)} modules -> {out}")


if __name__ == "__main__":
    main()
