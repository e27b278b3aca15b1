// Python's own binding rules over a real index: a dotted import binds its first name to
// the package, a subscripted base is the class it subscripts, an import inside a
// function binds only in that function, a call on a value of the standard library or a
// builtin literal binds nothing in the repository, and a callable bound by a module- or
// class-level assignment is a declaration its calls bind to.
#include <gtest/gtest.h>

#include "binding_index.h"

namespace binding_test {
namespace {

// Both `import pkg` and `import pkg.sub` bind the name `pkg`, so `pkg.build()` has to resolve
// alike under either form. The dotted form differs only in what else it makes reachable through
// that name.
TEST_F(BindingIndex, ADottedImportReachesWhatThePackageReexportsAsImportingThePackageDoes) {
  // The package declares neither name itself, so a call written `pkg.build()` has to follow this
  // relative import and end on the declaration, `pkg.core.build`, not on a name of `pkg`.
  add("pkg/__init__.py", "from .core import Widget, build\n");
  add("pkg/core.py",
      "class Widget:\n"
      "    pass\n"
      "\n"
      "\n"
      "def build():\n"
      "    return 1\n");
  add("pkg/sub.py", "def helper():\n    return 2\n");
  add("whole.py",
      "import pkg\n"
      "\n"
      "\n"
      "def run():\n"
      "    pkg.build()\n"
      "    return pkg.Widget()\n");
  // One bound name serves two lookups here: `pkg.build` and `pkg.Widget` go through the re-exports
  // of `__init__.py`, while `pkg.sub.helper` goes down into a submodule that `__init__.py` does
  // not mention.
  add("dotted.py",
      "import pkg.sub\n"
      "\n"
      "\n"
      "def run():\n"
      "    pkg.build()\n"
      "    pkg.sub.helper()\n"
      "    return pkg.Widget()\n");
  // Under another name only the alias is bound: `pkg` stays a name of nothing.
  add("aliased.py",
      "import pkg.sub as sub\n"
      "\n"
      "\n"
      "def run():\n"
      "    sub.helper()\n"
      "    return pkg.build()\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/core.py", "pkg/sub.py", "whole.py", "dotted.py", "aliased.py"});
  // Vectors compare in order, so the rows must follow the calls in the source: build, then Widget.
  // Constructing a class counts as a call whose target is the class itself.
  EXPECT_EQ(targets("whole.py", "call"),
            (std::vector<Target>{{"pkg.core.build", "import"}, {"pkg.core.Widget", "import"}}));
  EXPECT_EQ(targets("dotted.py", "call"),
            (std::vector<Target>{
                {"pkg.core.build", "import"}, {"pkg.sub.helper", "import"}, {"pkg.core.Widget", "import"}}));
  // The exact single row matters: `pkg.core.build` is the one declaration named `build`, so even
  // an ambiguous guess for `pkg.build()` would add a second row and fail the test.
  EXPECT_EQ(targets("aliased.py", "call"), (std::vector<Target>{{"pkg.sub.helper", "import"}}));
}

TEST_F(BindingIndex, ASubscriptedBaseIsTheClassItSubscripts) {
  add("pkg/__init__.py", "");
  add("pkg/types.py",
      "from typing import Generic, TypeVar\n"
      "\n"
      "T = TypeVar(\"T\")\n"
      "\n"
      "\n"
      "class ParamType(Generic[T]):\n"
      "    def convert(self, value):\n"
      "        return value\n"
      "\n"
      "    def fail(self, message):\n"
      "        raise ValueError(message)\n");
  // Neither subclass declares `fail`, so `self.fail` can bind with resolution "import" only if the
  // subscripted base was recognised first. The two classes name that base differently: DateTime by
  // an imported name, Dotted through the module `types` and with a nested subscript, `List[int]`.
  add("pkg/dates.py",
      "import typing\n"
      "from datetime import datetime\n"
      "from typing import List\n"
      "\n"
      "from pkg import types\n"
      "from pkg.types import ParamType, T\n"
      "\n"
      "\n"
      "class DateTime(ParamType[datetime]):\n"
      "    def convert(self, value):\n"
      "        self.fail(\"no date\")\n"
      "        return super().convert(value)\n"
      "\n"
      "\n"
      "class Dotted(types.ParamType[List[int]], typing.Generic[T]):\n"
      "    def check(self):\n"
      "        return self.fail(\"no list\")\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/types.py", "pkg/dates.py"});
  // The repeated row is intended: each of the two subclasses has its own edge to the same base.
  EXPECT_EQ(targets("pkg/dates.py", "extends"),
            (std::vector<Target>{{"pkg.types.ParamType", "import"}, {"pkg.types.ParamType", "import"}}));
  // In source order: `self.fail` in DateTime.convert, `super().convert` beside it, then
  // `self.fail` in Dotted.check. The middle row shows that `super()` skips DateTime's own
  // `convert`; without that the method would appear to call itself.
  EXPECT_EQ(targets("pkg/dates.py", "call"),
            (std::vector<Target>{{"pkg.types.ParamType.fail", "import"},
                                 {"pkg.types.ParamType.convert", "import"},
                                 {"pkg.types.ParamType.fail", "import"}}));
  // A base of the runtime's (Generic, typing.Generic) leaves no edge.
  EXPECT_EQ(targets("pkg/types.py", "extends"), std::vector<Target>{});
}

TEST_F(BindingIndex, AnImportInAFunctionBindsOnlyInThatFunction) {
  add("pkg/__init__.py", "");
  add("pkg/a.py", "def first():\n    return 1\n");
  add("pkg/b.py", "def second():\n    return 2\n\n\ndef third():\n    return 3\n");
  // The alias `f` means something different in each of the first three functions: `first` in one,
  // `second` in two, the module `pkg.b` in three. `g` exists at module level and is bound again
  // inside two, so a table of imports kept per file instead of per scope would give wrong targets.
  // `inner` has no import and must see the `f` of the function around it.
  add("app.py",
      "from pkg.a import first as g\n"
      "\n"
      "\n"
      "def one():\n"
      "    from pkg.a import first as f\n"
      "\n"
      "    def inner():\n"
      "        return f()\n"
      "\n"
      "    return f()\n"
      "\n"
      "\n"
      "def two():\n"
      "    from pkg.b import second as f\n"
      "    from pkg.b import third as g\n"
      "    return f() + g()\n"
      "\n"
      "\n"
      "def three():\n"
      "    import pkg.b as f\n"
      "    return f.second()\n"
      "\n"
      "\n"
      "def four():\n"
      "    return f() + g()\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/a.py", "pkg/b.py", "app.py"});
  // The source is kept in each row because targets alone would not tell the scopes apart:
  // `pkg.a.first` is expected from inner, one and four, reached through `f` in the first two and
  // through the module's `g` in the last.
  std::vector<std::tuple<std::string, std::string, std::string>> calls;
  for (const auto& [source, target, kind, resolution, line] : edges_from("app.py")) {
    if (kind == "call") calls.emplace_back(source, target, resolution);
  }
  // four's f is no import of its own: it binds nothing; its g is the module's.
  EXPECT_EQ(calls, (std::vector<std::tuple<std::string, std::string, std::string>>{
                       {"app.one.inner", "pkg.a.first", "import"},
                       {"app.one", "pkg.a.first", "import"},
                       {"app.two", "pkg.b.second", "import"},
                       {"app.two", "pkg.b.third", "import"},
                       {"app.three", "pkg.b.second", "import"},
                       {"app.four", "pkg.a.first", "import"}}));
}

// (source, target, resolution) of the stored call edges from `path`.
using CallRow = std::tuple<std::string, std::string, std::string>;

TEST_F(BindingIndex, CallsOnValuesOfTheStandardLibraryAndOnLiteralsBindNoRepositoryMethod) {
  add("pkg/__init__.py", "");
  // Writer is the only class in the index that declares `write`, `get`, `set`, `open`, `join` and
  // `fail`. A lookup by name alone would thus find exactly one candidate for each, which makes a
  // wrong match as tempting as possible.
  add("pkg/shapes.py",
      "class Writer:\n"
      "    def write(self, text):\n"
      "        return text\n"
      "\n"
      "    def get(self, key):\n"
      "        return key\n"
      "\n"
      "    def set(self):\n"
      "        return 1\n"
      "\n"
      "    def open(self, url):\n"
      "        return url\n"
      "\n"
      "    def join(self, parts):\n"
      "        return parts\n"
      "\n"
      "    def fail(self, message):\n"
      "        return message\n"
      "\n"
      "\n"
      "class Other:\n"
      "    pass\n");
  // `show` covers the ways a receiver's type can be known: a library constructor, an attribute
  // such as `sys.stdout`, a variable holding either, a chained call, a literal, an annotated
  // parameter, a module-level value and the result of `os.getcwd()`. The later functions cover
  // receivers that still allow a guess: `Other` declares no `open`, `Missing` is declared nowhere,
  // and Case inherits from a library class.
  add("app.py",
      "import io\n"
      "import os\n"
      "import sys\n"
      "import threading\n"
      "import unittest\n"
      "import webbrowser\n"
      "\n"
      "from pkg.shapes import Other, Writer\n"
      "\n"
      "TABLE = {}\n"
      "\n"
      "\n"
      "def show(text: io.TextIOBase, table: dict, name: str, rows: dict[str, int]):\n"
      "    stream = io.StringIO()\n"
      "    stream.write(\"a\")\n"
      "    sys.stdout.write(\"b\")\n"
      "    out = sys.stderr\n"
      "    out.write(\"c\")\n"
      "    event = threading.Event()\n"
      "    event.set()\n"
      "    threading.Event().set()\n"
      "    webbrowser.open(\"u\")\n"
      "    mapping = {}\n"
      "    mapping.get(\"k\")\n"
      "    joined = \"\"\n"
      "    joined.join([])\n"
      "    \", \".join([])\n"
      "    text.write(\"d\")\n"
      "    table.get(\"k\")\n"
      "    name.join([])\n"
      "    rows.get(\"k\")\n"
      "    TABLE.get(\"k\")\n"
      "    here = os.getcwd()\n"
      "    here.join([])\n"
      "    [].append(1)\n"
      "    return Writer()\n"
      "\n"
      "\n"
      "def typed(other: Other):\n"
      "    return other.open(\"u\")\n"
      "\n"
      "\n"
      "def unknown_class(missing: Missing):\n"
      "    return missing.open(\"u\")\n"
      "\n"
      "\n"
      "class Case(unittest.TestCase):\n"
      "    def test_it(self):\n"
      "        self.fail(\"x\")\n"
      "\n"
      "\n"
      "class Base:\n"
      "    def run(self):\n"
      "        return self.hook()\n"
      "\n"
      "\n"
      "class Impl(Base):\n"
      "    def hook(self):\n"
      "        return 1\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/shapes.py", "app.py"});
  // Of all the calls in `show`, only `Writer()` may leave a row. The comparison is exact, so a
  // single edge from, say, `mapping.get` to `Writer.get` would fail the test.
  std::vector<CallRow> calls;
  for (const auto& [source, target, kind, resolution, line] : edges_from("app.py")) {
    if (kind == "call") calls.emplace_back(source, target, resolution);
  }
  // A name-only match on a receiver of another known type, or on `self` of a class with
  // no link to the method's, stays a guess; a subclass's method is linked.
  EXPECT_EQ(calls, (std::vector<CallRow>{{"app.show", "pkg.shapes.Writer", "import"},
                                         {"app.typed", "pkg.shapes.Writer.open", "ambiguous"},
                                         {"app.unknown_class", "pkg.shapes.Writer.open", "ambiguous"},
                                         {"app.Case.test_it", "pkg.shapes.Writer.fail", "ambiguous"},
                                         {"app.Base.run", "app.Impl.hook", "unique"}}));
}

TEST_F(BindingIndex, ACallableBoundByAModuleOrClassLevelAssignmentIsWhatItsCallsBindTo) {
  add("pkg/__init__.py", "");
  // The assignments differ in what stands on the right: an attribute chain (`kernel32`,
  // `GetStdHandle`), a call (`Pair`, `warn`), a bare name (`Writer`, and `put` in a class body)
  // and a literal (`limit`). `local` calls both `warn` and `limit`, so one function shows a name
  // that binds and one that does not.
  add("pkg/native.py",
      "import ctypes\n"
      "import functools\n"
      "from collections import namedtuple\n"
      "\n"
      "kernel32 = ctypes.windll.kernel32\n"
      "GetStdHandle = kernel32.GetStdHandle\n"
      "Pair = namedtuple(\"Pair\", \"left right\")\n"
      "limit = 10\n"
      "\n"
      "\n"
      "def emit(level, text):\n"
      "    return text\n"
      "\n"
      "\n"
      "class Sink:\n"
      "    def write(self, text):\n"
      "        return text\n"
      "\n"
      "    put = write\n"
      "\n"
      "    def flush(self):\n"
      "        return self.put(\"\")\n"
      "\n"
      "\n"
      "warn = functools.partial(emit, 2)\n"
      "Writer = Sink\n"
      "\n"
      "\n"
      "def local():\n"
      "    warn(\"y\")\n"
      "    return limit()\n");
  add("app.py",
      "from pkg.native import GetStdHandle, Pair, Writer, warn\n"
      "\n"
      "\n"
      "def run():\n"
      "    GetStdHandle(-11)\n"
      "    warn(\"x\")\n"
      "    Writer()\n"
      "    return Pair(1, 2)\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/native.py", "app.py"});
  // A value of a literal is no callable: `limit` stays no symbol.
  EXPECT_FALSE(repo_->symbols.get_symbol_by_fqn("pkg.native.limit"));
  // The kind follows the form of the declaration, not the value: `Writer` stands for a class and
  // `warn` for a partial, yet both are stored as variables.
  for (const auto* name : {"pkg.native.kernel32", "pkg.native.GetStdHandle", "pkg.native.Pair", "pkg.native.warn",
                           "pkg.native.Writer"}) {
    const auto symbol = repo_->symbols.get_symbol_by_fqn(name);
    // The assertion must stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(symbol) << name;
    EXPECT_EQ(symbol->kind, "variable") << name;
  }
  // Calls through an alias end on the alias and are not followed further: `Writer()` in app.py
  // gives `pkg.native.Writer`, and the step on to `Sink` is a separate row whose source is the
  // alias. That second row has kind "call" although `Writer = Sink` contains no call.
  std::vector<CallRow> calls;
  // The rows of native.py are gathered before those of app.py, and the expected list relies on
  // that order.
  for (const auto& path : {"pkg/native.py", "app.py"}) {
    for (const auto& [source, target, kind, resolution, line] : edges_from(path)) {
      if (kind == "call") calls.emplace_back(source, target, resolution);
    }
  }
  // What an assignment names is read in it: `Writer = Sink` uses Sink, and the class
  // body's `put = write` its own method.
  EXPECT_EQ(calls, (std::vector<CallRow>{{"pkg.native.Sink.put", "pkg.native.Sink.write", "local"},
                                         {"pkg.native.Sink.flush", "pkg.native.Sink.put", "local"},
                                         {"pkg.native.warn", "pkg.native.emit", "local"},
                                         {"pkg.native.Writer", "pkg.native.Sink", "local"},
                                         {"pkg.native.local", "pkg.native.warn", "local"},
                                         {"app.run", "pkg.native.GetStdHandle", "import"},
                                         {"app.run", "pkg.native.warn", "import"},
                                         {"app.run", "pkg.native.Writer", "import"},
                                         {"app.run", "pkg.native.Pair", "import"}}));
}

TEST_F(BindingIndex, AnImportInAClassBodyBindsInTheBodyAndNotInItsMethods) {
  add("pkg/__init__.py", "");
  add("pkg/a.py", "def first():\n    return 1\n\n\ndef second():\n    return 2\n");
  // The name `run` is imported twice with different targets, so each row tells which import won.
  // `value = run()` stands directly in the body of K and gets `first`. `method` and `Inner` pass
  // over the class scope to the module's import and get `second`, as Python itself resolves them.
  add("app.py",
      "from pkg.a import second as run\n"
      "\n"
      "\n"
      "class K:\n"
      "    from pkg.a import first as run\n"
      "\n"
      "    value = run()\n"
      "\n"
      "    def method(self):\n"
      "        return run()\n"
      "\n"
      "    class Inner:\n"
      "        other = run()\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/a.py", "app.py"});
  // A call in a class-level assignment has the assigned name as its source, hence `app.K.value`
  // and `app.K.Inner.other` instead of the classes.
  std::vector<CallRow> calls;
  for (const auto& [source, target, kind, resolution, line] : edges_from("app.py")) {
    if (kind == "call") calls.emplace_back(source, target, resolution);
  }
  // A class body's names are seen by the code written directly in it, not by the
  // functions and classes nested in it.
  EXPECT_EQ(calls, (std::vector<CallRow>{{"app.K.value", "pkg.a.first", "import"},
                                         {"app.K.method", "pkg.a.second", "import"},
                                         {"app.K.Inner.other", "pkg.a.second", "import"}}));
}

}  // namespace
}  // namespace binding_test
