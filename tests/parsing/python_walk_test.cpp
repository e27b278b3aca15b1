// The Python reference walk over real parses: each case is a snippet and the references
// it must give, in order, as "kind name [q=qualifier] [m=module] [a=alias] [in source]".
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/python_walk.h"
#include "vantel_zorvane/parsing/references.h"
#include "parsed_source.h"

namespace vantel_zorvane::parsing {
namespace {

// Renders a reference in the text form that the expected lists use. Optional parts appear only
// when they are set, and in a fixed order: an import inside a function gives "import User
// m=.models a=Member in app.service.load", one at module level stops after the alias.
std::string show(const ReferenceInfo& ref, bool with_line = false) {
  std::string out = ref.kind + " " + ref.name;
  if (ref.qualifier) out += " q=" + *ref.qualifier;
  if (ref.module) out += " m=" + *ref.module;
  if (ref.alias) out += " a=" + *ref.alias;
  if (ref.source_fqn) out += " in " + *ref.source_fqn;
  if (with_line) out += " :" + std::to_string(ref.line);
  return out;
}

// The default path is what makes the sources in the expected lists begin with app.service; a
// fixture passes its own relative path and gets sources to match it.
std::vector<ReferenceInfo> parse_refs(const std::string& code, std::string_view path = "app/service.py") {
  const ExtractionEngine engine;
  return engine.parse_content(code, "python", path).references;
}

// Keeps the order in which the engine gives the references, so comparing the lists checks order
// and repeats as well as content.
std::vector<std::string> shown(const std::string& code, bool with_line = false) {
  std::vector<std::string> out;
  for (const auto& ref : parse_refs(code)) out.push_back(show(ref, with_line));
  return out;
}

struct Case {
  const char* name;
  std::string code;
  std::vector<std::string> expected;
  bool with_line = false;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(shown(c.code, c.with_line), c.expected) << c.name << "\n" << c.code;
  }
}

// ---- readers ---------------------------------------------------------------------

using detail::NameSet;
using test_support::ParsedSource;

// The first expression of a one-line module, through a Lineage as a walk reads it.
struct Expression {
  ParsedSource parsed;
  Lineage lineage;
  explicit Expression(std::string code) : parsed("python", std::move(code)) {}
  TSNode first(std::string_view type) { return parsed.find(lineage, type); }
  std::optional<TSNode> field_of(std::string_view type, std::string_view field) {
    return child_by_field(first(type), field);
  }
};

// Binding is about bare names: `a, (b, *c) = v` binds a, b and c through the nested pattern and
// the star, while `self.x = 1` and `items[0] = 1` change an object and add nothing to the set.
TEST(PythonReaders, TargetsBindEveryNameOfNestedPatternsAndNoAttributeOrSubscript) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"x = 1", {"x"}},
      {"a, (b, *c) = v", {"a", "b", "c"}},
      {"(a, [b, c]) = v", {"a", "b", "c"}},
      {"self.x = 1", {}},
      {"items[0] = 1", {}},
      {"for i, item in xs: pass", {"i", "item"}},
  };
  for (const auto& [code, expected] : cases) {
    Expression e(code);
    const std::string_view holder = code.starts_with("for") ? "for_statement" : "assignment";
    NameSet into;
    detail::_py_targets(e.field_of(holder, "left"), into, e.parsed.source);
    EXPECT_EQ(into, NameSet(expected.begin(), expected.end())) << code;
  }
  // The reader adds to the set it is given; without a node it must leave earlier entries as they
  // were.
  NameSet untouched{"kept"};
  detail::_py_targets(std::nullopt, untouched, "");
  EXPECT_EQ(untouched, NameSet{"kept"});
}

// The reader answers with one class or none. A None beside a class is dropped, so `Repo | None`
// and `Optional[Repo]` both give Repo, but `Repo | Other` is ambiguous and gives nothing. A
// builtin container stands for itself (`dict[str, Repo]` gives dict), while a subscript on a name
// such as `Repo[T]` is not read. A quoted annotation counts if it holds just a plain or dotted
// name.
TEST(PythonReaders, TypeNameReadsTheOneClassAnAnnotationNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Repo", "Repo"},
      {"mod.Repo", "mod.Repo"},
      {"pkg.mod.Repo", "pkg.mod.Repo"},
      {"\"Repo\"", "Repo"},
      {"'mod.Repo'", "mod.Repo"},
      {"'Optional[Repo]'", std::nullopt},
      {"'Repo | None'", std::nullopt},
      {"r'Repo'", std::nullopt},
      {"Repo | None", "Repo"},
      {"None | Repo", "Repo"},
      {"Repo | Other", std::nullopt},
      {"Repo | Other | None", std::nullopt},
      {"list[Repo]", "list"},
      {"dict[str, Repo]", "dict"},
      {"typing.List[Repo]", std::nullopt},
      {"Repo[T]", std::nullopt},
      {"typing.Optional[Repo]", std::nullopt},
      {"Optional[Repo]", "Repo"},
      {"Optional['Repo']", "Repo"},
      {"Optional[mod.Repo]", "mod.Repo"},
      {"Optional[Repo | None]", "Repo"},
      {"Optional[None]", std::nullopt},
      {"None", std::nullopt},
      {"Any", "Any"},
      {"make()", std::nullopt},
  };
  for (const auto& [annotation, expected] : cases) {
    // The annotation is put on a variable so that the parser yields a type node, the form in which
    // the reader gets it.
    Expression e("x: " + annotation + "\n");
    EXPECT_EQ(detail::_py_type_name(e.first("type"), e.parsed.source), expected) << annotation;
  }
  EXPECT_EQ(detail::_py_type_name(std::nullopt, ""), std::nullopt);
}

// A chain is read whole or not at all: a call, subscript or string at its head, as in `a().b`,
// gives nullopt and not the part that could be read. A single identifier is a chain of one.
TEST(PythonReaders, PathNamesAChainOfIdentifiersOutermostFirst) {
  using Path = std::optional<std::vector<std::string>>;
  const std::vector<std::pair<std::string, Path>> cases = {
      {"a.b.c", std::vector<std::string>{"a", "b", "c"}},
      {"self.repo.save", std::vector<std::string>{"self", "repo", "save"}},
      {"a", std::vector<std::string>{"a"}},
      {"a().b", std::nullopt},
      {"a[0].b", std::nullopt},
      {"'s'.join", std::nullopt},
  };
  for (const auto& [code, expected] : cases) {
    Expression e(code + "\n");
    EXPECT_EQ(detail::_py_path(first_named_child(e.first("expression_statement")), e.parsed.source), expected)
        << code;
  }
}

// Leading underscores are skipped, so `_Repo` counts. With nothing left after them, as in `_` or
// the empty name, or with a digit next, as in `_1x`, the answer is false.
TEST(PythonReaders, CapitalisedLooksAtTheFirstCharacterAfterUnderscores) {
  for (std::string_view name : {"Repo", "_Repo", "__Repo", "REPO", "Xml_parser"}) {
    EXPECT_TRUE(detail::_is_capitalised(name)) << name;
  }
  for (std::string_view name : {"repo", "_", "_1x", ""}) EXPECT_FALSE(detail::_is_capitalised(name)) << name;
}

// Two readers are checked on the same value. _py_constructed wants a direct call of a capitalised
// name. _py_value_type also looks through await, names the class of a literal, and keeps the call
// of another name as text with its parentheses: `make_repo()` gives "make_repo()", which can't be
// mistaken for a class name. A value in parentheses and the call of a subscript give neither.
TEST(PythonReaders, ValueTypeIsTheConstructedClassALiteralsClassOrWhatACallReturns) {
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>> cases = {
      // value, _py_constructed, _py_value_type
      {"Repo(path)", "Repo", "Repo"},
      {"mod.Repo(path)", "mod.Repo", "mod.Repo"},
      {"self.Repo()", "self.Repo", "self.Repo"},
      {"_Cache()", "_Cache", "_Cache"},
      {"make_repo()", std::nullopt, "make_repo()"},
      {"Repo[int]()", std::nullopt, std::nullopt},
      {"factory()()", std::nullopt, std::nullopt},
      {"await Repo()", std::nullopt, "Repo"},
      {"await make_repo()", std::nullopt, "make_repo()"},
      {"self.load()", std::nullopt, "self.load()"},
      {"mod.make()", std::nullopt, "mod.make()"},
      {"a().make()", std::nullopt, std::nullopt},
      {"sys.stdout", std::nullopt, "sys.stdout"},
      {"name", std::nullopt, std::nullopt},
      {"1", std::nullopt, "int"},
      {"'text' 'more'", std::nullopt, "str"},
      {"b'raw'", std::nullopt, "bytes"},
      {"{}", std::nullopt, "dict"},
      {"{k: v for k, v in pairs}", std::nullopt, "dict"},
      {"[x for x in xs]", std::nullopt, "list"},
      {"{1}", std::nullopt, "set"},
      {"(Repo())", std::nullopt, std::nullopt},
  };
  for (const auto& [value, constructed, value_type] : cases) {
    Expression e("x = " + value + "\n");
    const auto right = e.field_of("assignment", "right");
    EXPECT_EQ(detail::_py_constructed(right, e.parsed.source), constructed) << value;
    EXPECT_EQ(detail::_py_value_type(right, e.parsed.source), value_type) << value;
  }
  EXPECT_EQ(detail::_py_value_type(std::nullopt, ""), std::nullopt);
}

// ---- module entry, lookup, skipped statements ------------------------------------

TEST(PythonWalk, ModuleEntryBindsDefinitionsImportsAndAssignmentsBeforeAnyUse) {
  run_cases({
      {"a function called above its definition",
       "run()\nLIMIT.get()\ncache.get()\nrepo.save()\nvalue.x()\n"
       "import os.path\nLIMIT = 10\ncache: Cache = make()\nrepo = Store()\nvalue = 3\n"
       "if DEBUG:\n    def run(): pass\n",
       {"call run", "call get q=int", "call get q=Cache", "call save q=Store", "call x q=int",
        "import * m=os.path a=os.path", "import_module os.path", "call make in app.service.cache",
        "type Cache in app.service.cache", "call Store in app.service.repo"}},
      {"an import in a try block is known to the whole file",
       "json.dumps(x)\ntry:\n    import ujson as json\nexcept ImportError:\n    import json\n",
       {"call dumps q=json", "import * m=ujson a=json", "import_module ujson", "import * m=json a=json",
        "import_module json"}},
      {"a loop at module level binds nothing at entry",
       "for x in xs:\n    LIMIT = x\nLIMIT()\n", {"call LIMIT"}},
      {"tuple targets are plain values",
       "a, b = pair()\na()\nb.m()\n", {"call pair", "call m q=?"}},
      {"the earliest typing assignment wins",
       "repo = Repo()\nrepo = Store()\nrepo.save()\nclass Repo: pass\n",
       {"call Repo in app.service.repo", "call Store in app.service.repo#2", "call save q=Repo"}},
      {"global and nonlocal record nothing; future imports nothing",
       "from __future__ import annotations\ndef f():\n    global counter\n    counter = make()\n",
       {"call make in app.service.f"}},
      {"an empty module", "# only a comment\n", {}},
  });
}

// `LIMIT()` written in the body itself finds the local value and gives no reference. The same kind
// of call in a method, a comprehension or a nested class passes over that frame, finds no binding
// there and is reported.
TEST(PythonWalk, AClassBodyIsVisibleOnlyToCodeWrittenDirectlyInIt) {
  run_cases({
      {"a method passes over its class body",
       "class Repo:\n    LIMIT = 3\n    LIMIT()\n    def size(self):\n        return LIMIT()\n",
       {"call LIMIT in app.service.Repo.size"}},
      {"a comprehension of a class body does not see it",
       "class Repo:\n    fmt = make_formatter()\n    fmt(x)\n    rows = [fmt(r) for r in rows_of()]\n",
       {"call make_formatter in app.service.Repo.fmt", "call fmt in app.service.Repo.rows",
        "call rows_of in app.service.Repo.rows"}},
      {"the body names its own functions as members, its assignments as locals",
       "class Frozen:\n    def _fail(self):\n        pass\n    __setitem__ = __delitem__ = _fail\n"
       "    other = _fail\n    other2 = other\n    def later(self):\n        return _fail\n",
       {"value _fail q=self in app.service.Frozen", "value _fail q=self in app.service.Frozen.other"}},
      {"a nested class does not see the outer body",
       "class Outer:\n    helper = 1\n    class Inner:\n        helper()\n",
       {"call helper in app.service.Outer.Inner"}},
  });
}

// ---- imports ---------------------------------------------------------------------

TEST(PythonWalk, ImportFormsBindTheirNamesAndEmitInOrder) {
  // `import m` gives the import of * first and then the module, `from m import x` the module first
  // and then its names. Naming os twice on one line gives one pair, because equal references on a
  // line are kept once. `from __future__` gives nothing, while a module called future is imported
  // like another. An import inside a function carries that function as its source and binds its
  // name there.
  run_cases({
      {"import os", "import os\n", {"import * m=os a=os", "import_module os"}},
      {"dotted", "import a.b.c\na.x()\nb.y()\n",
       {"import * m=a.b.c a=a.b.c", "import_module a.b.c", "call x q=a", "call y q=b"}},
      {"aliased", "import numpy as np\n", {"import * m=numpy a=np", "import_module numpy"}},
      {"two at once", "import a, b as c\n",
       {"import * m=a a=a", "import_module a", "import * m=b a=c", "import_module b"}},
      {"same line duplicate", "import os, os\n", {"import * m=os a=os", "import_module os"}},
      {"from", "from m import x\n", {"import_module m", "import x m=m a=x"}},
      {"from aliased", "from m import x as y\n", {"import_module m", "import x m=m a=y"}},
      {"parenthesised", "from m.sub import (x, y)\n",
       {"import_module m.sub", "import x m=m.sub a=x", "import y m=m.sub a=y"}},
      {"star", "from m import *\nthing()\n", {"import_module m", "import * m=m", "call thing"}},
      {"relative", "from . import views\n", {"import_module .", "import views m=. a=views"}},
      {"relative dotted", "from ..pkg.mod import Repo as R\n",
       {"import_module ..pkg.mod", "import Repo m=..pkg.mod a=R"}},
      {"future", "from __future__ import annotations\n", {}},
      {"a module named future", "from future import x\n", {"import_module future", "import x m=future a=x"}},
      {"inside a function, local to it",
       "def load():\n    from .models import User as Member\n    Member()\ndef other():\n    Member.m()\n",
       {"import_module .models in app.service.load", "import User m=.models a=Member in app.service.load",
        "call Member in app.service.load", "call m q=Member in app.service.other"}},
      {"a function's import is the receiver of its members there, a local value is not",
       "def load(rows):\n    import pkg.store as store\n    store.save(rows)\n    store.db.flush()\n"
       "    rows.sort()\n",
       {"import * m=pkg.store a=store in app.service.load", "import_module pkg.store in app.service.load",
        "call save q=store in app.service.load", "call flush q=store.db in app.service.load",
        "call sort q=? in app.service.load"}},
  });
}

TEST(PythonWalk, ImportReferencesTakeTheLineOfTheirOwnName) {
  run_cases({
      {"spread over lines",
       "from m import (\n    x,  # a comment\n    y as z,\n)\n",
       {"import_module m :1", "import x m=m a=x :2", "import y m=m a=z :3"}, true},
  });
}

// ---- functions, lambdas, comprehensions, decorators --------------------------------

TEST(PythonWalk, CallablesOpenScopesAndReadDefaultsAndAnnotationsOutsideThem) {
  // Defaults and annotations are read where the function is written, the body in a new scope. In
  // `def f(helper=helper): helper()` the default refers to the outer helper and is a value
  // reference, while the call in the body hits the parameter and gives none. The types of a
  // signature follow the references of the body, and Store, named by a parameter and the return on
  // one line, is listed once. A comprehension's target hides a function of the same name, so
  // `rows(row)` gives a call of rows but no value row.
  run_cases({
      {"annotations and a typed parameter",
       "from .store import Store\ndef load(path, store: Store = None) -> Store:\n    store.save()\n    path()\n",
       {"import_module .store", "import Store m=.store a=Store", "call save q=Store in app.service.load",
        "type Store in app.service.load"}},
      {"a default is read in the enclosing scope",
       "def helper(): pass\ndef f(helper=helper): helper()\n", {"value helper in app.service.f"}},
      {"a parameter does not hide its own annotation",
       "class Repo: pass\ndef f(Repo: Repo): pass\n", {"type Repo in app.service.f"}},
      {"a lambda is no declaration",
       "def wire():\n    return lambda event: notify(event)\n", {"call notify in app.service.wire"}},
      {"comprehension targets are local everywhere in it",
       "def row(): pass\nx = [render(row) for row in rows(row)]\n", {"call render", "call rows"}},
      {"a generator expression is a scope",
       "def price(x): pass\ntotal = sum(price(x) for x in items)\n", {"call price in app.service.total"}},
      {"a walrus in a comprehension binds in it",
       "def f():\n    ys = [y for x in xs if (y := g(x))]\n    y()\n",
       {"call g in app.service.f", "call y in app.service.f"}},
      {"star parameters and the bare star bind",
       "class Repo: pass\ndef f(a, b: Repo = None, *args, **kwargs):\n    a(); b.m(); args(); kwargs()\n"
       "def g(*, key): key()\n",
       {"call m q=Repo in app.service.f", "type Repo in app.service.f"}},
      {"annotated star parameters bind and declare their type",
       "class Repo: pass\ndef f(*args: Repo, **kwargs: Repo):\n    args.m(); kwargs.n(); args()\n",
       {"call m q=Repo in app.service.f", "call n q=Repo in app.service.f", "type Repo in app.service.f"}},
      {"type parameters are no references, the base they subscript is",
       "def first[T](items: list[T]) -> T:\n    x: T = items[0]\n    return x\n"
       "class Box[T, *Ts, **P](Base[T]):\n    item: T\n    def get(self) -> T: pass\n",
       {"extends Base in app.service.Box"}},
      {"a type alias names neither itself nor its type parameters",
       "type Pairs[K] = dict[K, Repo]\ntype Plain = Other\n",
       {"type Repo in app.service.Pairs", "type Other in app.service.Plain"}},
      {"a nested function that is no symbol keeps the outer source",
       "def outer():\n    def inner(p):\n        p(); work()\n",
       {"call work in app.service.outer.inner"}},
  });
}

// A method's decorator has the class as source, not the method. The order matters:
// `@register(on_save)` gives the decorator first, then the call in handler's body, then the value
// on_save. Builtins such as property, and a decorator that is a parameter, give no reference.
TEST(PythonWalk, DecoratorsAreReadInTheEnclosingScopeAndTheirArgumentsLast) {
  run_cases({
      {"a builtin decorator", "class A:\n    @property\n    def x(self): pass\n", {}},
      {"an imported decorator", "from dataclasses import dataclass\n@dataclass\nclass Repo: pass\n",
       {"import_module dataclasses", "import dataclass m=dataclasses a=dataclass", "decorator dataclass"}},
      {"a method's decorator has the class as source",
       "import functools\nclass Handler:\n    @functools.lru_cache(maxsize=None)\n    def run(self): pass\n",
       {"import * m=functools a=functools", "import_module functools",
        "decorator lru_cache q=functools in app.service.Handler"}},
      {"arguments come after the definition",
       "def register(f): pass\ndef on_save(): pass\n@register(on_save)\ndef handler():\n    work()\n",
       {"decorator register", "call work in app.service.handler", "value on_save"}},
      {"a decorator on a call result",
       "def get_app(): pass\n@get_app().route('/')\ndef index(): pass\n",
       {"decorator route q=?", "call get_app"}},
      {"a local decorator", "def outer(deco):\n    @deco\n    def inner(): pass\n", {}},
  });
}

// ---- classes -----------------------------------------------------------------------

TEST(PythonWalk, ClassBasesAreExtendsReferencesReadInTheEnclosingScope) {
  // Builtin bases such as object and Exception are dropped, also as the head of `str.Base`, and so
  // is a base that is a parameter or a plain value of the surrounding class body. For
  // `make().Base` the head is unknown, so Base gets `q=?`. Keyword values are read after the body,
  // hence make_meta is listed after work.
  run_cases({
      {"object and builtins", "class A(object): pass\nclass B(Exception): pass\n", {}},
      {"a parameter base", "def make(base):\n    class A(base): pass\n", {}},
      {"a class-body value base",
       "class Outer:\n    Base = pick()\n    class Inner(Base): pass\n", {"call pick in app.service.Outer.Base"}},
      {"a builtin head", "class A(str.Base): pass\n", {}},
      {"a call head", "class A(make().Base): pass\n", {"extends Base q=? in app.service.A"}},
      {"keyword values after the body",
       "class A(Base, metaclass=make_meta()):\n    work()\n",
       {"extends Base in app.service.A", "call work in app.service.A", "call make_meta in app.service.A"}},
      {"a metaclass named is a value", "class Meta(type): pass\nclass A(metaclass=Meta): pass\n",
       {"value Meta in app.service.A"}},
  });
}

// Were the fields not collected first, run, which stands above __init__, would see `self.store`
// without a type. A typing assignment in __init__ replaces the annotation, and a later one
// replaces an earlier one: store goes from Store to CachedStore. This is the reverse of module
// level, where the first one stays.
TEST(PythonWalk, FieldTypesComeFromAnnotationsAndInitBeforeTheBodyIsWalked) {
  // `self.x = x` takes its type from the parameter's annotation, even a quoted one, while `self.y
  // = make()` leaves y unknown, shown as `q=?`. In the second case the first target of a chain
  // gets no type, and `this.b = b` is not an assignment on self, so `self.b.n()` stays unknown
  // although b is a Repo. A nested class keeps its own fields: repo is Other inside N and Repo
  // again in g, written after it.
  run_cases({
      {"annotation then init",
       "class S:\n    repo: Repo\n    def run(self):\n        self.repo.a(); self.store.b(); self.x.c(); self.y.d()\n"
       "    def __init__(self, x: 'X', y=None):\n"
       "        self.repo = SqlRepo(url)\n        self.store = Store()\n        self.store = CachedStore(self.store)\n"
       "        self.x = x\n        self.y = make()\n",
       {"type Repo in app.service.S.repo", "call a q=SqlRepo in app.service.S.run",
        "call b q=CachedStore in app.service.S.run", "call c q=X in app.service.S.run",
        "call d q=? in app.service.S.run", "call SqlRepo in app.service.S.__init__",
        "call Store in app.service.S.__init__", "call CachedStore in app.service.S.__init__",
        "value store q=self in app.service.S.__init__", "call make in app.service.S.__init__"}},
      {"chained and foreign receivers record nothing",
       "class S:\n    def run(self):\n        self.a.m(); self.b.n()\n"
       "    def __init__(this, b: Repo):\n        self.a = self.c = Repo()\n        this.b = b\n",
       {"call m q=? in app.service.S.run", "call n q=? in app.service.S.run", "call Repo in app.service.S.__init__",
        "type Repo in app.service.S.__init__"}},
      {"a nested class has its own context",
       "class S:\n    repo: Repo\n    class N:\n        repo: Other\n        def f(self): self.repo.a()\n"
       "    def g(self): self.repo.b()\n",
       {"type Repo in app.service.S.repo", "type Other in app.service.S.N.repo", "call a q=Other in app.service.S.N.f",
        "call b q=Repo in app.service.S.g"}},
  });
}

// ---- binding statements ------------------------------------------------------------

TEST(PythonWalk, BindingStatementsMakeLocalsAndTypeThem) {
  // A local name is bound before its value is read, so in `make = make()` the call already finds
  // the local and gives nothing. A reassignment that gives no class keeps the type: r stays Repo
  // after `r = r.clone()` and changes with `r = Other()`. In `a = b = Repo()` b is typed and a
  // gets `q=?`. An annotation wins over the value, and its reference comes after the value's.
  // Calls in the subscript of an assignment target are walked (key_of is reported), those in an
  // augmented or a loop target are not (index is absent).
  run_cases({
      {"a typed local",
       "def f():\n    repo = Repo(db)\n    repo.save()\n    rows = fetch_rows()\n    rows.close()\n",
       {"call Repo in app.service.f", "call save q=Repo in app.service.f", "call fetch_rows in app.service.f",
        "call close q=fetch_rows() in app.service.f"}},
      {"a local shadows the call of its own value",
       "def make(): pass\ndef f():\n    make = make()\n", {}},
      {"an untyped reassignment keeps the type",
       "def f():\n    r = Repo()\n    r = r.clone()\n    r.save()\n    r = Other()\n    r.load()\n",
       {"call Repo in app.service.f", "call clone q=Repo in app.service.f", "call save q=Repo in app.service.f",
        "call Other in app.service.f", "call load q=Other in app.service.f"}},
      {"chained assignment types the inner name only",
       "def f():\n    a = b = Repo()\n    a.m(); b.n()\n",
       {"call Repo in app.service.f", "call m q=? in app.service.f", "call n q=Repo in app.service.f"}},
      {"an annotation without a value, and the annotation over the value",
       "def f():\n    x: Repo\n    y: Store = make_store()\n    x.m(); y.n()\n",
       {"type Repo in app.service.f", "call make_store in app.service.f", "type Store in app.service.f",
        "call m q=Repo in app.service.f", "call n q=Store in app.service.f"}},
      {"compound and subscript targets are walked, augmented targets are not",
       "def f(self, item):\n    first, *rest = items\n    first(); rest()\n    self.cache[key_of(item)] = 1\n"
       "    totals[index()] += 1\n",
       {"call key_of in app.service.f"}},
      {"for, with, except and walrus bind",
       "def f():\n    for i, row in enumerate(rows):\n        row()\n    else:\n        done()\n"
       "    with open(path) as handle, self.lock:\n        handle()\n"
       "    try: pass\n    except (KeyError, errors.Custom) as error:\n        error()\n"
       "    if (match := pattern.search(line)):\n        match()\n",
       {"call done in app.service.f", "call search q=pattern in app.service.f"}},
      {"targets of a for and an except alias are never walked",
       "def f():\n    for self.items[index()] in rows: pass\n", {}},
      {"module-level loop targets are free names",
       "for item in xs:\n    item()\nwith ctx() as h:\n    h()\n",
       {"call item", "call ctx", "call h"}},
      {"a class-level annotation binds in the class frame",
       "class A:\n    limit: int = 10\n    limit()\n    def m(self): limit()\n", {"call limit in app.service.A.m"}},
      {"an except without alias walks its children",
       "import errors\ntry: pass\nexcept (ValueError, errors.Custom):\n    pass\n",
       {"import * m=errors a=errors", "import_module errors", "value Custom q=errors"}},
  });
}

// ---- calls, receivers, attributes ----------------------------------------------------

TEST(PythonWalk, CallsAreQualifiedByTheirReceivers) {
  // Gives the snippets two modules, a class, a function and a dict to use as receivers. The
  // definitions and `CONFIG = {}` leave no references, so the expected lists start with the
  // imports alone.
  const std::string prelude = "import mod\nimport os\nclass Repo: pass\ndef helper(): pass\nCONFIG = {}\n";
  const std::vector<std::string> imports = {"import * m=mod a=mod", "import_module mod", "import * m=os a=os",
                                            "import_module os"};
  auto with_imports = [&imports](std::vector<std::string> more) {
    std::vector<std::string> all = imports;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // A typed field or a construction gives its class as qualifier, a module its dotted path, and a
  // bare name that nothing binds is kept as written. A path through an untyped parameter gives
  // `q=?`. In run nothing binds cls and it stays `q=cls`; in the classmethod it is the first
  // parameter and counts as self, so `cls.repo.add(x)` is a call on Repo. Equal references on one
  // line merge: `self.unknown.m()` and `self.a.b.m()` give one entry.
  run_cases({
      {"self, super and fields",
       prelude + "class S:\n    def __init__(self, db):\n        self.repo = Repo(db)\n"
                 "    def run(self, callback):\n"
                 "        self.repo.save(); self.save(); super().run(); super(S, self).go()\n"
                 "        cls.create(); self.unknown.m(); self.a.b.m(); callback(); len(items)\n"
                 "    @classmethod\n    def make(cls):\n        cls.create(); cls.repo.add(x)\n",
       with_imports({"call Repo in app.service.S.__init__", "call save q=Repo in app.service.S.run",
                     "call save q=self in app.service.S.run", "call run q=super in app.service.S.run",
                     "call go q=super in app.service.S.run", "value S in app.service.S.run",
                     "call create q=cls in app.service.S.run", "call m q=? in app.service.S.run",
                     "call create q=self in app.service.S.make", "call add q=Repo in app.service.S.make"})},
      {"constructions and modules",
       prelude + "Repo(db).save()\nmod.fn()\nmod.Repo(db).save()\nos.path.join(a, b)\nhelper()\n",
       with_imports({"call save q=Repo", "call Repo", "call fn q=mod", "call save q=mod.Repo", "call Repo q=mod",
                     "call join q=os.path", "call helper"})},
      {"locals, imports and unknown heads",
       prelude + "def f(x):\n    x.y.z()\n    mod.y.z()\n    get().m()\n"
                 "    undefined.m(); undefined(); undefined.x.m()\n"
                 "    str.join(sep, parts); ', '.join(parts); CONFIG.get()\n",
       with_imports({"call z q=? in app.service.f", "call z q=mod.y in app.service.f", "call m q=? in app.service.f",
                     "call get in app.service.f", "call m q=undefined in app.service.f",
                     "call undefined in app.service.f", "call m q=? in app.service.f", "call join q=str in app.service.f",
                     "call get q=dict in app.service.f"})},
      {"a call's arguments come before its receiver",
       "obj.m(arg())\nmake()(arg2())\n", {"call m q=obj", "call arg", "call arg2", "call make"}},
      {"callees that are no names",
       "handlers[name](event)\n(obj.method)()\nget().x.y\nself.repo.items\n", {"call get"}},
      {"self outside a class",
       "self.m()\ndef f(self):\n    self.n()\n", {"call m q=self", "call n q=? in app.service.f"}},
      {"the same call twice on a line", "f(); f()\n", {"call f"}},
      {"a path through a module stays the receiver, one through a local names at most its class",
       "import io\nimport sys\ndef f(x, text: io.TextIOBase):\n"
       "    s = io.StringIO()\n    s.write()\n    out = sys.stderr\n    out.write()\n"
       "    y = x.attr\n    y.m()\n    z = x.Made()\n    z.n()\n    text.write()\n"
       "    ''.join(y)\n    [].append(1)\n",
       {"import * m=io a=io", "import_module io", "import * m=sys a=sys", "import_module sys",
        "call StringIO q=io in app.service.f",
        "call write q=io.StringIO in app.service.f", "value stderr q=sys in app.service.f",
        "call write q=sys.stderr in app.service.f", "call m q=? in app.service.f", "call Made q=? in app.service.f",
        "call n q=Made in app.service.f", "call write q=io.TextIOBase in app.service.f",
        "call join q=str in app.service.f", "call append q=list in app.service.f",
        "type TextIOBase q=io in app.service.f"}},
  });
}

TEST(PythonWalk, AMemberNameTakesTheLineItStandsOn) {
  run_cases({{"a split chain", "(builder\n    .add()\n    .save())\n",
              {"call save q=? :3", "call add q=builder :2"}, true}});
}

// ---- annotations and value positions -----------------------------------------------

TEST(PythonWalk, AnnotationsRecordTypeNamesRightToLeft) {
  // Optional and Any are imported here and are therefore reported as types; the check after the
  // loop uses Any without an import and gets nothing.
  const std::string prelude =
      "from typing import Optional, Any\nimport models\nclass Repo: pass\nclass K: pass\nclass V: pass\n";
  const std::vector<std::string> imports = {"import_module typing", "import Optional m=typing a=Optional",
                                            "import Any m=typing a=Any", "import * m=models a=models",
                                            "import_module models"};
  // The arguments of a subscript come before its head and are listed from the right: `dict[K, V]`
  // gives V, then K, and dict, a builtin, is dropped. A quoted name gives no reference, so
  // `Optional['Repo']` leaves just Optional, although _py_type_name reads Repo from the same text.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Repo", {"type Repo"}},
      {"int", {}},
      {"list[int]", {}},
      {"Optional[Repo]", {"type Repo", "type Optional"}},
      {"dict[K, V]", {"type V", "type K"}},
      {"'Repo'", {}},
      {"Optional['Repo']", {"type Optional"}},
      {"models.Repo", {"type Repo q=models"}},
      {"Any", {"type Any"}},
      {"Repo | None", {"type Repo"}},
      {"Unbound", {"type Unbound"}},
      {"str.Thing", {}},
      // The metadata of Annotated are values: a keyword's name is none.
      {"Annotated[int, Field(gt=0)]", {"type Annotated", "call Field"}},
  };
  for (const auto& [annotation, expected] : cases) {
    std::vector<std::string> all = imports;
    for (const auto& ref : expected) all.push_back(ref + " in app.service.f");
    EXPECT_EQ(shown(prelude + "def f(x: " + annotation + "): pass\n"), all) << annotation;
  }
  EXPECT_EQ(shown("def f(x: Any, y: object, z: None): pass\n"), std::vector<std::string>{});
}

// In Annotated the first argument is a type and what follows is read as values, so
// `Depends(common_parameters)` gives a call and a function named as a value. That holds for the
// plain name and for `typing.Annotated`. Optional's argument stays a type.
TEST(PythonWalk, AnnotatedMetadataAreValuesThatRun) {
  const std::string prelude =
      "import typing\nfrom typing import Annotated\nclass Item: pass\ndef common_parameters(): pass\n"
      "def _check_id_valid(v): return v\ndef marker(): pass\n";
  // "import_module typing" stands here twice since the two import statements are on different
  // lines; equal references merge within a line only.
  const std::vector<std::string> imports = {"import * m=typing a=typing", "import_module typing",
                                            "import_module typing", "import Annotated m=typing a=Annotated"};
  // The order is part of the check: metadata that is a call comes after the types, while the bare
  // name marker comes before them.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      // A parameter's, a return's and a variable's annotation; the type stays a type use.
      {"def f(commons: Annotated[dict, Depends(common_parameters)]): pass",
       {"type Annotated in app.service.f", "call Depends in app.service.f", "value common_parameters in app.service.f"}},
      {"def f(q: typing.Annotated[Item, AfterValidator(_check_id_valid)] = None): pass",
       {"type Item in app.service.f", "type Annotated q=typing in app.service.f",
        "call AfterValidator in app.service.f", "value _check_id_valid in app.service.f"}},
      {"def f() -> Annotated[Item, marker]: pass",
       {"value marker in app.service.f", "type Item in app.service.f", "type Annotated in app.service.f"}},
      {"v: Annotated[str, Depends(common_parameters)] = 1",
       {"type Annotated in app.service.v", "call Depends in app.service.v", "value common_parameters in app.service.v"}},
      // Another subscript's arguments stay types.
      {"def f(x: Optional[Item]): pass", {"type Item in app.service.f", "type Optional in app.service.f"}},
  };
  for (const auto& [code, expected] : cases) {
    std::vector<std::string> all = imports;
    all.insert(all.end(), expected.begin(), expected.end());
    EXPECT_EQ(shown(prelude + code + "\n"), all) << code;
  }
}

// A name in value position is reported when it is known as a function or class, or is reached
// through an imported module. on_a and `models.sort_key` qualify; the builtin str, the unbound
// rows and the unbound pkg in `pkg.mod.fn` do not.
TEST(PythonWalk, FunctionsAndClassesNamedAsValuesAreValueReferences) {
  const std::string prelude = "import models\ndef on_a(): pass\ndef on_b(): pass\ndef on_save(): pass\n"
                              "def parse_row(): pass\ndef default(): pass\n";
  const std::vector<std::string> imports = {"import * m=models a=models", "import_module models"};
  // Arguments, keyword values, dict values, elements of tuples and lists, both branches of a
  // conditional and the operands of and/or count as value positions. A starred argument, the
  // operand of not and the body of a lambda give nothing here. Keyword values are listed from the
  // right: `f(on_a, k1=on_b, k2=on_save)` gives on_a, on_save, on_b.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"map(str, xs)", {}},
      {"map(parse_row, rows)", {"value parse_row"}},
      {"sorted(rows, key=models.sort_key)", {"value sort_key q=models"}},
      {"choose(on_a if flag else on_b)", {"call choose", "value on_a", "value on_b"}},
      {"f(on_a, k1=on_b, k2=on_save)", {"call f", "value on_a", "value on_save", "value on_b"}},
      {"x = {'save': on_save, key(): 1}", {"value on_save", "call key"}},
      {"x = (on_a, on_b)", {"value on_a", "value on_b"}},
      {"x = [on_a, on_b]", {"value on_a", "value on_b"}},
      {"f(*on_a, **on_b)", {"call f"}},
      {"f(not on_a, lambda: on_b)", {"call f"}},
      {"x = on_a if flag else (  # note\n on_b)", {"value on_a", "value on_b"}},
      {"x = handler and on_a or on_b", {"value on_a", "value on_b"}},
      {"self.handlers.on_done(pkg.mod.fn)", {"call on_done q=?"}},
  };
  for (const auto& [code, expected] : cases) {
    std::vector<std::string> all = imports;
    all.insert(all.end(), expected.begin(), expected.end());
    EXPECT_EQ(shown(prelude + code + "\n"), all) << code;
  }
  // In `return handler or default` handler is a parameter and drops out, while default stays. The
  // unparenthesised `return on_a, on_b` is expected to give nothing, the tuple in parentheses both
  // names. `self.on_done` needs a class around it; in the plain function f, self is an ordinary
  // parameter.
  run_cases({
      {"return values",
       prelude + "def f(handler):\n    return handler or default\ndef g():\n    return on_a, on_b\n"
                 "def h():\n    return (on_a, on_b)\n",
       {"import * m=models a=models", "import_module models", "value default in app.service.f",
        "value on_a in app.service.h", "value on_b in app.service.h"}},
      {"self members as values inside a class only",
       "class A:\n    def m(self):\n        register(callback=self.on_done)\n"
       "def f(self):\n    register(callback=self.on_done)\n",
       {"call register in app.service.A.m", "value on_done q=self in app.service.A.m",
        "call register in app.service.f"}},
  });
}

// ---- whole modules -----------------------------------------------------------------

std::string read_data(const std::string& relative) {
  std::ifstream in(std::string(VZ_TEST_DATA_DIR) + "/python_walk/" + relative, std::ios::binary);
  // EXPECT_TRUE and not ASSERT_TRUE, which can't be used in a function that returns a value. A
  // file that doesn't open is reported here, and the comparison in the caller then runs on empty
  // text.
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> fixture_refs(const std::string& relative) {
  std::vector<std::string> out;
  for (const auto& ref : parse_refs(read_data(relative), relative)) out.push_back(show(ref, true));
  return out;
}

TEST(PythonWalkModules, ModelsModuleGivesBasesFieldTypesAndQualifiedCalls) {
  const std::vector<std::string> expected = {
      "import * m=abc a=abc :1",
      "import_module abc :1",
      "import_module .base :2",
      "import Base m=.base a=Base :2",
      "import_module . :3",
      "import orm m=. a=orm :3",
      "import_module .store :4",
      "import Repo m=.store a=Repo :4",
      "import Pool m=.store a=Pool :4",
      "import Backend m=.store a=Backend :4",
      "extends Base in app.models.Store :7",
      "extends Model q=orm in app.models.Store :7",
      "extends ABC q=abc in app.models.Store :7",
      "extends Generic in app.models.Store :7",
      "type Backend in app.models.Store.backend :9",
      "type Optional in app.models.Store.backend :9",
      "call save q=Repo in app.models.Store.save :12",
      "call Pool in app.models.Store.__init__ :16",
      "call make_backend in app.models.Store.__init__ :18",
      "call Timer in app.models.Store.__init__ :20",
      "type Repo in app.models.Store.__init__ :14",
      "call drain q=Pool in app.models.Store.flush :23",
      "call close q=Backend in app.models.Store.flush :24",
      "call stop q=? in app.models.Store.flush :25",
      "call tick q=? in app.models.Store.flush :26",
  };
  EXPECT_EQ(fixture_refs("app/models.py"), expected);
}

TEST(PythonWalkModules, ServiceModuleGivesImportsDecoratorsCallsTypesAndValues) {
  const std::vector<std::string> expected = {
      "import * m=functools a=functools :1",
      "import_module functools :1",
      "import_module dataclasses :2",
      "import dataclass m=dataclasses a=dataclass :2",
      "import_module typing :3",
      "import Optional m=typing a=Optional :3",
      "import_module .store :5",
      "import Store m=.store a=Store :5",
      "import_module .models :6",
      "import Store m=.models a=ModelStore :6",
      "decorator dataclass :21",
      "type Store in app.service.Settings.store :24",
      "type Optional in app.service.Settings.store :24",
      "call Settings in app.service.Handler.__init__ :30",
      "type Store in app.service.Handler.__init__ :28",
      "decorator lru_cache q=functools in app.service.Handler :32",
      "call save q=Store in app.service.Handler.handle :34",
      "call helper in app.service.Handler.handle :35",
      "call rows q=Settings in app.service.Handler.handle :35",
      "decorator register in app.service.Handler :38",
      "call notify in app.service.Handler.wire :40",
      "value on_save in app.service.Handler :38",
      "call save q=Store in app.service.load :44",
      "call ModelStore in app.service.load :45",
      "call flush q=ModelStore in app.service.load :46",
      "value helper in app.service.load :47",
      "type Store in app.service.load :43",
  };
  EXPECT_EQ(fixture_refs("app/service.py"), expected);
}

TEST(PythonWalkModules, BrokenTreesGiveWhatTheyCanWithoutFailing) {
  // What references these damaged trees give is left open, since that depends on how the parser
  // recovers; the loop checks just that no exception gets out. The snippets break in headers,
  // imports, decorators, arguments and a lambda's body.
  const std::vector<std::string> cases = {
      "def (:\n",           "class A(:\n    x: = \n", "from import x\n",
      "import\n",           "@\ndef f(): pass\n",     "x = lambda: (\n",
      "with open() as :\n    pass\n", "try:\n    pass\nexcept as e:\n    e()\n",
      "f(a,, b=)\n",        "@deco(\nclass A(Base): pass\n",
  };
  for (const auto& code : cases) EXPECT_NO_THROW(parse_refs(code)) << code;
  // What stands before the broken part is still read.
  EXPECT_EQ(shown("helper(1)\ndef (:\n"), (std::vector<std::string>{"call helper"}));
}

// ---- depth -------------------------------------------------------------------------

TEST(PythonWalkDepth, LambdasAndComprehensionsNestedFiveThousandDeepAreWalkedOnASmallStack) {
  // A walk that recursed once per level would risk overflowing the small stack at this depth.
  // Lambdas and comprehensions alternate, 2500 of each, so both kinds of scope are nested in the
  // other.
  constexpr int kDepth = 5000;
  std::string code = "def f():\n    return ";
  // At a depth of 2 the text would be `lambda x: [g(x) for x in y]`. A lambda needs no closing, so
  // the second loop adds a tail for the odd levels alone, and as the tails are equal their order
  // makes no difference.
  for (int i = 0; i < kDepth; ++i) code += (i % 2 == 0) ? "lambda x: " : "[";
  code += "g(x)";
  for (int i = 0; i < kDepth; ++i) {
    if (i % 2 == 1) code += " for x in y]";
  }
  code += "\n";
  test_support::ParsedSource parsed("python", code);
  // With an error node in the tree the nesting would not have been read as meant, and the result
  // at the end would say nothing about depth.
  ASSERT_FALSE(ts_node_has_error(parsed.root()));
  // Without declarations the one reference carries no source, hence plain "call g" at the end.
  const detail::DeclarationMap declarations;
  std::vector<ReferenceInfo> refs;
  // Just the walk runs on the small stack; the parse above has the normal one. The result comes
  // back through refs, captured by reference.
  test_support::run_on_small_stack(
      [&] { refs = extract_references(parsed.root(), "python", declarations, parsed.source); });
  std::vector<std::string> names;
  for (const auto& ref : refs) names.push_back(show(ref));
  EXPECT_EQ(names, (std::vector<std::string>{"call g"}));
}

}  // namespace
}  // namespace vantel_zorvane::parsing
