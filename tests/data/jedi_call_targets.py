"""Prints, one JSON object a line, what jedi resolves the call sites of a project's own
Python files to: the call site (file, line of the callee's name, that name) and the
definition jedi's goto reaches from the callee's name with imports followed (file, name,
the lines of its definitions in that file, its kind: function, class, param, statement,
module, ...), or null when jedi reaches none; the other definitions jedi names are
"also". A variable's call names the function or class jedi infers the variable holds, and
the variable itself as "via".

  python3 jedi_call_targets.py PROJECT_ROOT EVERY TIME_LIMIT_S CACHE_DIR

Every EVERY-th call site of the project (in the order of file path, line and name; the
calls of one name on one line are one site) is asked, so that a large code base stays
within the time limit; the whole run stops with an error when TIME_LIMIT_S passes.
Paths are relative to PROJECT_ROOT; a definition outside it (the interpreter's library,
its stubs, installed packages) has "external": true. CACHE_DIR holds jedi's parse caches.

Each question gets a Script of its own: one Script's inference budget is shared by every
question asked of it, so later answers would depend on the earlier ones. Only the
standard library's stubs are read, not the third-party stubs jedi bundles, which describe
old versions of the packages they stand for, and not the stubs of the modules the project
holds itself. A parameter's values are not inferred from the calls of its function.
"""
import ast
import json
import multiprocessing
import os
import signal
import sys
import time
from pathlib import Path

# Set iteration inside jedi depends on string hashing: a fixed seed keeps the answers
# the same from run to run.
if os.environ.get("PYTHONHASHSEED") != "0":
    os.execve(sys.executable, [sys.executable, "-s", *sys.argv], {**os.environ, "PYTHONHASHSEED": "0"})

# The folder of this script is no part of the project's import path.
sys.path = [p for p in sys.path if p and Path(p).resolve() != Path(__file__).resolve().parent]

import jedi  # noqa: E402
from jedi.inference.gradual import typeshed  # noqa: E402

PROCESSES = 4
SITES_PER_TASK = 64
QUESTION_LIMIT_S = 30  # one site's questions; past it the site counts as unresolved, named on stderr
DEFINITIONS = ("function", "class", "property")  # the kinds of name a call resolves to

# In this process, with the import path of the interpreter less this script's folder.
ENVIRONMENT = jedi.InterpreterEnvironment()
BASE_SYS_PATH = list(sys.path)
CACHE_DIRECTORY = ""  # set by main(), before the workers start
PROJECT_MODULES = set()  # the top-level modules and packages of the project, set by main()

# A parameter's values are not inferred from the calls of its function: that search runs
# over every caller and takes minutes on some files.
jedi.settings.dynamic_params = False
jedi.settings.dynamic_params_for_other_modules = False

_bundled_stubs = typeshed._cache_stub_file_map
_stubs_read = {}


def _standard_stubs(version_info):
    """The standard library's stubs but those of the modules the project holds: jedi
    reads their source, as it does for any other module of the project, not a stub that
    stands in for it (and may lack what the source declares)."""
    key = tuple(version_info[:2])
    if key not in _stubs_read:
        _stubs_read[key] = {name: info for name, info in _bundled_stubs(version_info).items()
                            if not info.is_third_party and name not in PROJECT_MODULES}
    return _stubs_read[key]


typeshed._cache_stub_file_map = _standard_stubs


def callee_sites(root, relative):
    """The (line, column, name) of each callee name of the file's calls, the column in
    characters as jedi counts them."""
    text = (root / relative).read_bytes()
    try:
        tree = ast.parse(text, filename=relative)
    except (SyntaxError, ValueError):
        return []
    lines = text.split(b"\n")

    def column(line, byte_offset):
        return len(lines[line - 1][:byte_offset].decode("utf-8", "replace"))

    sites = []
    for node in ast.walk(tree):
        if not isinstance(node, ast.Call):
            continue
        callee = node.func
        if isinstance(callee, ast.Name):
            sites.append((callee.lineno, column(callee.lineno, callee.col_offset), callee.id))
        elif isinstance(callee, ast.Attribute):
            # The member name ends the attribute expression.
            line = callee.end_lineno
            start = column(line, callee.end_col_offset) - len(callee.attr)
            sites.append((line, start, callee.attr))
    return sorted(set(sites))


def inside(root, path):
    try:
        Path(path).relative_to(root)
    except ValueError:
        return False
    return True


def describe(root, names):
    """The target of a site from jedi's definitions, grouped by file and name, those inside
    the project first: the first group's file, name, kind and lines, the other groups as
    "also". The order of `names` does not matter."""
    groups = {}
    # A group's kind is its first definition's, else its first name's.
    located = [n for n in names if n.module_path is not None and n.line is not None]
    for n in sorted(located, key=lambda n: (n.type not in DEFINITIONS, n.line, n.column, n.type)):
        external = not inside(root, n.module_path)
        file = str(n.module_path) if external else Path(n.module_path).relative_to(root).as_posix()
        group = groups.setdefault((external, file, n.name), {
            "file": file, "external": external, "name": n.name, "kind": n.type, "lines": set()})
        group["lines"].add(n.line)
    if not groups:
        return None
    described = []
    for key in sorted(groups):
        groups[key]["lines"] = sorted(groups[key]["lines"])
        described.append(groups[key])
    first = described[0]
    if len(described) > 1:
        first["also"] = described[1:]
    return first


def resolve(code, root, relative, project, line, column):
    """The definition a callee name reaches: what goto names when it is a function or a
    class, else (a variable, a parameter) the function or class its values are, as jedi
    infers them, with the variable as "via", and else the variable or parameter itself."""
    def script():
        return jedi.Script(code, path=root / relative, project=project, environment=ENVIRONMENT)

    reached = script().goto(line, column, follow_imports=True)
    if reached and all(n.type in DEFINITIONS for n in reached):
        return describe(root, reached)
    inferred = describe(root, [n for n in script().infer(line, column) if n.type in DEFINITIONS])
    if inferred is None:
        return describe(root, reached)
    via = describe(root, reached)
    if via is not None:
        via.pop("also", None)
    inferred["via"] = via
    return inferred


class QuestionTimeout(Exception):
    pass


def _on_alarm(signum, frame):
    raise QuestionTimeout()


def answer(task):
    root, relative, sites = task
    root = Path(root)
    # Workers writing the same parse cache read each other's half-written files.
    jedi.settings.cache_directory = os.path.join(CACHE_DIRECTORY, str(os.getpid()))
    code = (root / relative).read_text(encoding="utf-8", errors="replace")
    project = jedi.Project(root, sys_path=BASE_SYS_PATH)
    signal.signal(signal.SIGALRM, _on_alarm)
    rows = []
    for line, column, name in sites:
        target = None
        signal.alarm(QUESTION_LIMIT_S)
        try:
            target = resolve(code, root, relative, project, line, column)
        except QuestionTimeout:
            print(f"jedi took too long at {relative}:{line}:{column} {name}", file=sys.stderr)
        except Exception as error:  # jedi's own faults leave the site unresolved
            print(f"jedi failed at {relative}:{line}:{column} {name}: {error!r}", file=sys.stderr)
        finally:
            signal.alarm(0)
        rows.append({"file": relative, "line": line, "column": column, "name": name, "target": target})
    return rows


def main():
    root = Path(sys.argv[1]).resolve()
    every = max(1, int(sys.argv[2]))
    deadline = time.monotonic() + float(sys.argv[3])
    global CACHE_DIRECTORY
    CACHE_DIRECTORY = sys.argv[4]
    PROJECT_MODULES.update(p.stem for p in root.iterdir()
                           if p.suffix == ".py" or (p / "__init__.py").is_file())

    files = sorted(p.relative_to(root).as_posix() for p in root.rglob("*.py")
                   if ".git" not in p.relative_to(root).parts)
    # Calls of one name on one line are one site to the comparison: they are asked together.
    asked = []
    index = 0
    counted = 0
    for relative in files:
        named = {}
        for line, column, name in callee_sites(root, relative):
            named.setdefault((line, name), []).append((line, column, name))
        for key in sorted(named):
            if index % every == 0:
                asked.extend((relative, site) for site in named[key])
            index += 1
            counted += len(named[key])
    tasks = []
    for relative, site in asked:
        if tasks and tasks[-1][1] == relative and len(tasks[-1][2]) < SITES_PER_TASK:
            tasks[-1][2].append(site)
        else:
            tasks.append((str(root), relative, [site]))

    rows = []
    # The workers are forks: they start with what main() set.
    with multiprocessing.get_context("fork").Pool(PROCESSES) as pool:
        pending = pool.imap_unordered(answer, tasks)
        for _ in tasks:
            try:
                rows.extend(pending.next(timeout=max(0.0, deadline - time.monotonic())))
            except multiprocessing.TimeoutError:
                pool.terminate()
                sys.exit(f"jedi did not answer {len(asked)} calls within {sys.argv[3]} s")
    rows.sort(key=lambda row: (row["file"], row["line"], row["name"], row["column"]))
    for row in rows:
        sys.stdout.write(json.dumps(row, sort_keys=True) + "\n")
    print(f"{len(files)} files, {counted} calls at {index} sites, {len(asked)} calls asked", file=sys.stderr)


if __name__ == "__main__":
    main()
