/*
 * Runs the Python declaration walker over small sources parsed with the real grammar and compares
 * the symbols it collects with hand-written expectations. Most tests go through one helper, which
 * parses the text, seeds a module scope, lets the walker fill a collector and copies the result
 * into plain rows that outlive the syntax tree. Table tests then compare rows in order, while
 * others reduce them to names, signatures or export flags. The last tests push nesting to extremes
 * and look directly at the collector's node map. Expected values depend on the default path, which
 * makes each name start with pkg.mod, and on counting lines from 1.
 */
#include "vantel_zorvane/parsing/python_declarations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/parsing/declaration_docs.h"
#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"

namespace vantel_zorvane::parsing {
namespace {

using ::testing::ElementsAreArray;

// What a test compares of one declared symbol.
struct Row {
  // Rows are written as positional brace lists, so the field order here is part of every table
  // below. Swapping the two line fields would still compile and would silently change what the
  // expectations mean.
  std::string fqn;
  std::string kind;
  bool is_export;
  // Lines count from 1 and both ends are included: a three-line function at the top of a source is
  // 1 to 3, and a one-line definition has equal start and end.
  int start_line;
  int end_line;
  // Holds the header without the body: "def handler(): ..." is expected as "def handler():".
  // Decorators come first, joined by single spaces, even though start_line is that of the def.
  std::optional<std::string> signature;
  std::optional<std::string> docstring;

  // Compares every field, so a row with the right name but a wrong line, kind or docstring fails.
  // A missing docstring (nullopt) differs from an empty one.
  bool operator==(const Row&) const = default;
  // GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it
  // a mismatch would be shown as raw bytes. The placeholders keep an absent signature or docstring
  // distinguishable from an empty string.
  friend void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.fqn << ", " << row.kind << ", " << (row.is_export ? "exported" : "not exported") << ", "
         << row.start_line << "-" << row.end_line << ", " << row.signature.value_or("<no signature>") << ", "
         << row.docstring.value_or("<no doc>") << "}";
  }
};

// Carries copies out of the collector, since the collector and the tree are local to the helper
// that fills this.
struct Declared {
  std::vector<Row> rows;
  // Copied in the collector's own order. The deep nesting test pairs the last entry with the last
  // row.
  std::vector<int> depths;
  // Problems the walk itself reported, not syntax errors: the case with a broken "def (:" still
  // expects this to be empty.
  std::vector<std::string> errors;
};

// Parses `source` with the real grammar and declares it as the file at `path`, in the
// top scope the engine gives a file.
Declared declare(const std::string& source, std::string_view path = "pkg/mod.py") {
  // The tree has to stay alive until the walk is over, because the nodes handed to the walker
  // point into it.
  TreePtr tree = parse_source(get_language("python"), source);
  // A fatal ASSERT cannot be used in a function that returns a value, so this records a failure
  // and returns no rows. Callers that read the first or last row must therefore check the size
  // beforehand.
  if (tree == nullptr) {
    ADD_FAILURE() << "no tree";
    return {};
  }
  // The lambda keeps a reference to the source, which is fine because the collector dies before
  // this function returns. The 1 is the file id, which no row compares; the last test checks that
  // field with a different number.
  detail::SymbolCollector symbols(source, fqn_prefix(path), 1, [&source](TSNode node, const Lineage& lineage) {
    return extract_docstring(node, source, "python", lineage);
  });
  // The exported flag starts out true, and what lies below can only narrow it: a private class or
  // an enclosing function turns it off for what it holds, as the nested cases show.
  const auto top = detail::make_scope({.fqn = symbols.prefix, .role = detail::Role::module, .exported = true});
  declare_python(symbols, ts_tree_root_node(tree.get()), top);
  // Designated initialisers must follow declaration order. The rows are left out here, so they
  // start empty and are filled by the loop.
  Declared declared{.depths = symbols.depths, .errors = symbols.errors};
  for (const models::Symbol& symbol : symbols.symbols) {
    // Keeps the collector's order, which the tables expect to be document order with a container
    // ahead of its contents.
    declared.rows.push_back({symbol.fqn, symbol.kind, symbol.is_export, symbol.start_line, symbol.end_line,
                             symbol.signature, symbol.docstring});
  }
  return declared;
}

// One table entry: a label for failure messages, the Python text, and the complete list of symbols
// expected from it. An empty list is a real expectation, namely that nothing is declared.
struct Case {
  std::string what;
  std::string source;
  std::vector<Row> rows;
};

// Uses non-fatal checks throughout, so one failing case does not hide the ones after it.
void expect_rows(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the label to failures raised in this iteration, including those from inside the parse
    // helper; the trace ends with the loop body.
    SCOPED_TRACE(c.what);
    const Declared declared = declare(c.source);
    // Checks length and order as well as content, so an extra symbol fails just as a missing one
    // does.
    EXPECT_THAT(declared.rows, ElementsAreArray(c.rows));
    EXPECT_THAT(declared.errors, ::testing::IsEmpty());
  }
}

TEST(PythonDeclarations, FunctionsAndMethodsTakeTheirKindAndExportFromWhereTheyStand) {
  expect_rows({
      {"a module function keeps its header and docstring",
       "def area(width, height):\n"
       "    \"\"\"Width times height.\"\"\"\n"
       "    return width * height\n",
       {{"pkg.mod.area", "function", true, 1, 3, "def area(width, height):", "Width times height."}}},
      {"an async function",
       "async def fetch(url: str) -> bytes:\n"
       "    return await get(url)\n",
       {{"pkg.mod.fetch", "function", true, 1, 2, "async def fetch(url: str) -> bytes:", std::nullopt}}},
      {"a decorated function starts at its def and shows its decorators",
       "@cache\n"
       "@retry(times=3)\n"
       "def load():\n"
       "    pass\n",
       {{"pkg.mod.load", "function", true, 3, 4, "@cache @retry(times=3) def load():", std::nullopt}}},
      {"a private module function is not exported, a dunder one is",
       "def _helper():\n"
       "    pass\n"
       "def __getattr__(name):\n"
       "    pass\n",
       {{"pkg.mod._helper", "function", false, 1, 2, "def _helper():", std::nullopt},
        {"pkg.mod.__getattr__", "function", true, 3, 4, "def __getattr__(name):", std::nullopt}}},
      {"methods of a class; what a method holds is local and never exported",
       "class Shape(Base):\n"
       "    \"\"\"A shape.\"\"\"\n"
       "\n"
       "    def __init__(self, sides):\n"
       "        self.sides = sides\n"
       "\n"
       "    @property\n"
       "    def area(self):\n"
       "        return 0\n"
       "\n"
       "    async def draw(self):\n"
       "        pass\n"
       "\n"
       "    @staticmethod\n"
       "    def make():\n"
       "        def build():\n"
       "            pass\n"
       "        class Local:\n"
       "            def run(self):\n"
       "                pass\n"
       "        return build\n",
       {{"pkg.mod.Shape", "class", true, 1, 21, "class Shape(Base):", "A shape."},
        {"pkg.mod.Shape.__init__", "method", true, 4, 5, "def __init__(self, sides):", std::nullopt},
        {"pkg.mod.Shape.area", "method", true, 8, 9, "@property def area(self):", std::nullopt},
        {"pkg.mod.Shape.draw", "method", true, 11, 12, "async def draw(self):", std::nullopt},
        {"pkg.mod.Shape.make", "method", true, 15, 21, "@staticmethod def make():", std::nullopt},
        {"pkg.mod.Shape.make.build", "function", false, 16, 17, "def build():", std::nullopt},
        {"pkg.mod.Shape.make.Local", "class", false, 18, 20, "class Local:", std::nullopt},
        {"pkg.mod.Shape.make.Local.run", "method", false, 19, 20, "def run(self):", std::nullopt}}},
      {"a function nested in a function is a local function",
       "def outer():\n"
       "    def inner():\n"
       "        def innermost():\n"
       "            pass\n",
       {{"pkg.mod.outer", "function", true, 1, 4, "def outer():", std::nullopt},
        {"pkg.mod.outer.inner", "function", false, 2, 4, "def inner():", std::nullopt},
        {"pkg.mod.outer.inner.innermost", "function", false, 3, 4, "def innermost():", std::nullopt}}},
      {"a nested class is exported with an exported class only",
       "class Outer:\n"
       "    class Inner:\n"
       "        def go(self):\n"
       "            pass\n"
       "class _Hidden:\n"
       "    class Inner:\n"
       "        def go(self):\n"
       "            pass\n",
       {{"pkg.mod.Outer", "class", true, 1, 4, "class Outer:", std::nullopt},
        {"pkg.mod.Outer.Inner", "class", true, 2, 4, "class Inner:", std::nullopt},
        {"pkg.mod.Outer.Inner.go", "method", true, 3, 4, "def go(self):", std::nullopt},
        {"pkg.mod._Hidden", "class", false, 5, 8, "class _Hidden:", std::nullopt},
        {"pkg.mod._Hidden.Inner", "class", false, 6, 8, "class Inner:", std::nullopt},
        {"pkg.mod._Hidden.Inner.go", "method", false, 7, 8, "def go(self):", std::nullopt}}},
  });
}

// A leading underscore hides a member unless the name is a dunder, with something between the two
// pairs of underscores. So __init__ is exported, __private is not because nothing closes it, and a
// lone _ counts as private. The é case has a character that takes two bytes in UTF-8 between the
// underscores.
TEST(PythonDeclarations, MembersAreExportedUnlessPrivateByTheNamingConvention) {
  const Declared declared = declare(
      "class Api:\n"
      "    def __init__(self): pass\n"
      "    def __call__(self): pass\n"
      "    def __é__(self): pass\n"
      "    def _helper(self): pass\n"
      "    def __private(self): pass\n"
      "    def __x(self): pass\n"
      "    def ____(self): pass\n"
      "    def _(self): pass\n");
  // Keeps only name and flag, so the expectation does not have to repeat lines and signatures that
  // other tests cover.
  std::vector<std::pair<std::string, bool>> exports;
  for (const Row& row : declared.rows) exports.emplace_back(row.fqn, row.is_export);
  EXPECT_THAT(exports, ElementsAreArray(std::vector<std::pair<std::string, bool>>{
                           {"pkg.mod.Api", true},
                           {"pkg.mod.Api.__init__", true},
                           {"pkg.mod.Api.__call__", true},
                           {"pkg.mod.Api.__é__", true},
                           {"pkg.mod.Api._helper", false},
                           {"pkg.mod.Api.__private", false},
                           // Too short to be a dunder: four underscores, or "__" and one character.
                           {"pkg.mod.Api.__x", false},
                           {"pkg.mod.Api.____", false},
                           {"pkg.mod.Api._", false},
                       }));
}

// Pins the precedence between rules that can match the same line. "T = TypeVar("T")" is a type
// although T is upper case, but "T = int | str" is a constant because the upper-case name beats
// the union. Place matters too: "x = 1" declares nothing in a module but a variable in a class,
// and an annotated lower-case name is a constant in a module but a variable in a class.
TEST(PythonDeclarations, AssignmentsDeclareConstantsTypesAndClassFields) {
  // Builds the expected list for a source that declares exactly one symbol on its first line with
  // no docstring; both line numbers are fixed at 1, so it does not suit multi-line sources.
  const auto one = [](std::string name, std::string kind, bool exported, std::string signature) {
    return std::vector<Row>{{"pkg.mod." + name, std::move(kind), exported, 1, 1, std::move(signature), std::nullopt}};
  };
  expect_rows({
      {"a plain lowercase module variable", "x = 1\n", {}},
      {"an annotated module variable", "x: int = 1\n", one("x", "constant", true, "x: int = 1")},
      {"an UPPER module name", "MAX = 3\n", one("MAX", "constant", true, "MAX = 3")},
      {"a private UPPER module name", "_LIMIT = 3\n", one("_LIMIT", "constant", false, "_LIMIT = 3")},
      {"a capitalised name given a subscripted type", "IntList = list[int]\n",
       one("IntList", "type", true, "IntList = list[int]")},
      {"a dotted subscripted type", "Maybe = typing.Optional[str]\n",
       one("Maybe", "type", true, "Maybe = typing.Optional[str]")},
      {"a union of a subscripted type and None", "Callback = Callable[[int], str] | None\n",
       one("Callback", "type", true, "Callback = Callable[[int], str] | None")},
      {"a union of names", "Either = int | None\n", one("Either", "type", true, "Either = int | None")},
      {"an UPPER name wins over a union", "T = int | str\n", one("T", "constant", true, "T = int | str")},
      // What a name, an attribute or a call gives may be called: a variable.
      {"a capitalised name given a plain name", "Alias = int\n", one("Alias", "variable", true, "Alias = int")},
      {"a module variable given a call", "handler = functools.partial(run, 1)\n",
       one("handler", "variable", true, "handler = functools.partial(run, 1)")},
      {"a module variable given an attribute", "_open = kernel32.OpenProcess\n",
       one("_open", "variable", false, "_open = kernel32.OpenProcess")},
      {"a union with a forward reference string", "Forward = 'Node' | None\n", {}},
      {"a union of numbers", "Odd = 1 | 2\n", {}},
      {"TypeVar wins over the UPPER name", "T = TypeVar(\"T\")\n", one("T", "type", true, "T = TypeVar(\"T\")")},
      {"NewType through its module", "UserId = typing.NewType('UserId', int)\n",
       one("UserId", "type", true, "UserId = typing.NewType('UserId', int)")},
      {"ParamSpec", "P = ParamSpec('P')\n", one("P", "type", true, "P = ParamSpec('P')")},
      {"TypeVarTuple through its module", "Ts = typing_extensions.TypeVarTuple('Ts')\n",
       one("Ts", "type", true, "Ts = typing_extensions.TypeVarTuple('Ts')")},
      {"a call of a function merely named like a factory", "Made = factory.newtype('Made', int)\n",
       one("Made", "variable", true, "Made = factory.newtype('Made', int)")},
      {"a TypeAlias annotation", "X: TypeAlias = int\n", one("X", "type", true, "X: TypeAlias = int")},
      {"a dotted TypeAlias annotation with a string value", "Handler: typing.TypeAlias = 'Callable[[], None]'\n",
       one("Handler", "type", true, "Handler: typing.TypeAlias = 'Callable[[], None]'")},
      {"a TypeAlias annotation without a value", "Pending: TypeAlias\n",
       one("Pending", "type", true, "Pending: TypeAlias")},
      {"a type statement", "type Number = int | float\n",
       one("Number", "type", true, "type Number = int | float")},
      {"a generic type statement is named by its first identifier", "type Pair[T] = tuple[T, T]\n",
       one("Pair", "type", true, "type Pair[T] = tuple[T, T]")},
      {"a chained assignment declares its first target only", "A = B = 1\n",
       one("A", "constant", true, "A = B = 1")},
      {"an attribute target", "obj.attr = 1\n", {}},
      {"a subscript target", "items[0] = 1\n", {}},
      {"a tuple of targets", "A, B = 1, 2\n", {}},
      {"a list of targets", "[A, B] = 1, 2\n", {}},
      {"a dunder name", "__version__ = '1.0'\n", {}},
      {"__all__ itself", "__all__: list[str] = ['x']\n", {}},
      {"an augmented assignment", "COUNT += 1\n", {}},
      {"class-body assignments are fields",
       "class Config:\n"
       "    x = 1\n"
       "    X = 1\n"
       "    y: int\n"
       "    Alias = list[int]\n"
       "    Plain = int\n"
       "    __slots__ = (\"x\",)\n"
       "    _hidden: str = \"\"\n"
       "    self.z = 2\n"
       "    type Row = dict[str, int]\n",
       {{"pkg.mod.Config", "class", true, 1, 10, "class Config:", std::nullopt},
        {"pkg.mod.Config.x", "variable", true, 2, 2, "x = 1", std::nullopt},
        {"pkg.mod.Config.X", "constant", true, 3, 3, "X = 1", std::nullopt},
        {"pkg.mod.Config.y", "variable", true, 4, 4, "y: int", std::nullopt},
        {"pkg.mod.Config.Alias", "type", true, 5, 5, "Alias = list[int]", std::nullopt},
        {"pkg.mod.Config.Plain", "variable", true, 6, 6, "Plain = int", std::nullopt},
        {"pkg.mod.Config._hidden", "variable", false, 8, 8, "_hidden: str = \"\"", std::nullopt},
        {"pkg.mod.Config.Row", "type", true, 10, 10, "type Row = dict[str, int]", std::nullopt}}},
      {"nothing assigned in a function is a symbol",
       "def setup(self):\n"
       "    X = 1\n"
       "    y: int = 2\n"
       "    Alias = list[int]\n"
       "    T = TypeVar('T')\n"
       "    type Local = int\n"
       "    self.x = 1\n",
       {{"pkg.mod.setup", "function", true, 1, 7, "def setup(self):", std::nullopt}}},
  });
}

// A block adds no name segment and changes neither kind nor export. A def under a module-level if
// is pkg.mod.checked and exported, one under an if in a class is a method, and one under an if in
// a function is still an unexported local.
TEST(PythonDeclarations, BlocksHandOnTheScopeTheyStandIn) {
  // Expects a module function written on a single line, hence the same start and end. The
  // signature is rebuilt from the name and stops at the colon, without the "..." body.
  const auto function = [](std::string name, int line) {
    return Row{"pkg.mod." + name, "function", true, line, line, "def " + name + "():", std::nullopt};
  };
  expect_rows({
      {"if, elif and else at module level",
       "if TYPE_CHECKING:\n"
       "    from app import Model\n"
       "    def checked(): ...\n"
       "elif sys.version_info >= (3, 12):\n"
       "    def newer(): ...\n"
       "else:\n"
       "    def older(): ...\n",
       {function("checked", 3), function("newer", 5), function("older", 7)}},
      {"try, except, else and finally at module level",
       "try:\n"
       "    def attempt(): ...\n"
       "except ImportError:\n"
       "    def fallback(): ...\n"
       "else:\n"
       "    def succeeded(): ...\n"
       "finally:\n"
       "    def cleanup(): ...\n",
       {function("attempt", 2), function("fallback", 4), function("succeeded", 6), function("cleanup", 8)}},
      {"except* of an exception group",
       "try:\n"
       "    pass\n"
       "except* ValueError:\n"
       "    def grouped(): ...\n",
       {function("grouped", 4)}},
      {"with, for, while and match at module level",
       "with open('f') as handle:\n"
       "    def within(): ...\n"
       "for item in items:\n"
       "    def looped(): ...\n"
       "else:\n"
       "    def after_loop(): ...\n"
       "while running:\n"
       "    def waiting(): ...\n"
       "match command:\n"
       "    case 'go':\n"
       "        def matched(): ...\n",
       {function("within", 2), function("looped", 4), function("after_loop", 6), function("waiting", 8),
        function("matched", 11)}},
      {"a definition inside a parse error keeps the module scope",
       "def (:\n"
       "    def inside():\n"
       "        pass\n",
       {{"pkg.mod.inside", "function", true, 2, 3, "def inside():", std::nullopt}}},
      {"blocks in a class body keep the class scope",
       "class Compat:\n"
       "    if sys.version_info >= (3, 8):\n"
       "        def fast(self): ...\n"
       "    try:\n"
       "        LIMIT = 3\n"
       "    except Exception:\n"
       "        pass\n",
       {{"pkg.mod.Compat", "class", true, 1, 7, "class Compat:", std::nullopt},
        {"pkg.mod.Compat.fast", "method", true, 3, 3, "def fast(self):", std::nullopt},
        {"pkg.mod.Compat.LIMIT", "constant", true, 5, 5, "LIMIT = 3", std::nullopt}}},
      {"blocks in a function stay local",
       "def outer():\n"
       "    if flag:\n"
       "        def inner(): ...\n",
       {{"pkg.mod.outer", "function", true, 1, 3, "def outer():", std::nullopt},
        {"pkg.mod.outer.inner", "function", false, 3, 3, "def inner():", std::nullopt}}},
  });
}

// The first definition keeps the plain name and later ones get #2, #3 and so on, counted per full
// name. The count survives other declarations in between: the last handler becomes #3 although
// Item and LIMIT come before it. Both branches of the if count, so the second LIMIT is #2.
TEST(PythonDeclarations, RepeatedDefinitionsAreNumbered) {
  const Declared declared = declare(
      "def handler(): ...\n"
      "def handler(): ...\n"
      "class Item:\n"
      "    @property\n"
      "    def value(self): ...\n"
      "    @value.setter\n"
      "    def value(self, new): ...\n"
      "if FLAG:\n"
      "    LIMIT = 1\n"
      "else:\n"
      "    LIMIT = 2\n"
      "def handler(): ...\n");
  // The signature is kept beside the name to prove which definition got which number: the property
  // getter has the plain name and the setter has #2.
  std::vector<std::pair<std::string, std::optional<std::string>>> named;
  for (const Row& row : declared.rows) named.emplace_back(row.fqn, row.signature);
  EXPECT_THAT(named, ElementsAreArray(std::vector<std::pair<std::string, std::optional<std::string>>>{
                         {"pkg.mod.handler", "def handler():"},
                         {"pkg.mod.handler#2", "def handler():"},
                         {"pkg.mod.Item", "class Item:"},
                         {"pkg.mod.Item.value", "@property def value(self):"},
                         {"pkg.mod.Item.value#2", "@value.setter def value(self, new):"},
                         {"pkg.mod.LIMIT", "LIMIT = 1"},
                         {"pkg.mod.LIMIT#2", "LIMIT = 2"},
                         {"pkg.mod.handler#3", "def handler():"},
                     }));
}

// The definitions every case below declares, after the case's own statements.
constexpr std::string_view kAllBody =
    "def a(): pass\n"
    "def _b(): pass\n"
    "class C:\n"
    "    def m(self): pass\n"
    "if FLAG:\n"
    "    def d(): pass\n";

// Describes one __all__ scenario. The flags are positional and must match the order in which the
// shared body declares its five symbols.
struct AllCase {
  std::string what;
  // Placed in front of the shared body, so it shifts every line number there; the tests using it
  // compare flags only.
  std::string prelude;
  // The export flags of a, _b, C, C.m and d.
  std::vector<bool> exported;
};

// What the naming convention alone gives the definitions of kAllBody.
const std::vector<bool> kByConvention = {true, false, true, true, true};

// Once __all__ can be read, being listed replaces the underscore rule for module-level names, so
// _b can be exported and a can be hidden. Class members are not listed themselves but follow their
// class: ('C',) gives false, false, true, true, false, where the fourth flag is C.m. A definition
// inside the if block, d, is matched against the list as well.
TEST(PythonDeclarations, ReadableAllDecidesWhatTheModuleExports) {
  // Changes apply in source order. Starting from ['a'], the += adds _b, append adds C and extend
  // adds d, which turns on all five flags; a second plain assignment instead discards what was
  // gathered before.
  const std::vector<AllCase> cases = {
      {"no __all__", "", kByConvention},
      {"a list of two names, one private", "__all__ = ['a', '_b']\n", {true, true, false, false, false}},
      {"an empty list", "__all__ = []\n", {false, false, false, false, false}},
      {"a tuple; the class takes its members with it", "__all__ = ('C',)\n", {false, false, true, true, false}},
      {"an annotated list", "__all__: list[str] = ['d']\n", {false, false, false, false, true}},
      {"a list extended by +=, append and extend",
       "__all__ = ['a']\n__all__ += ('_b',)\n__all__.append('C')\n__all__.extend(['d'])\n",
       {true, true, true, true, true}},
      {"+= without an assignment counts from nothing", "__all__ += ['_b']\n", {false, true, false, false, false}},
      {"extend without an assignment counts from nothing", "__all__.extend(['a'])\n",
       {true, false, false, false, false}},
      {"a later assignment replaces the list", "__all__ = ['a']\n__all__ = ['C']\n",
       {false, false, true, true, false}},
      {"comments in the list", "__all__ = [\n    '_b',  # listed although private\n    'C',\n]\n",
       {false, true, true, true, false}},
      {"two changes in one statement", "__all__ = []\n__all__.append('_b'), __all__.append('C')\n",
       {false, true, true, true, false}},
      {"statements joined by a semicolon", "__all__ = ['_b']; __all__ += ['C']\n",
       {false, true, true, true, false}},
      {"prefixed literals without placeholders", "__all__ = [b'_b', f'C', r'd']\n",
       {false, true, true, true, true}},
      {"another object's __all__ is not the module's", "__all__ = ['a']\nmod.__all__.append('C')\n",
       {true, false, false, false, false}},
  };
  for (const AllCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Declared declared = declare(c.prelude + std::string(kAllBody));
    std::vector<bool> exported;
    for (const Row& row : declared.rows) exported.push_back(row.is_export);
    // The comparison includes the length, so a prelude that declared a symbol of its own, such as
    // __all__ itself, would fail here.
    EXPECT_EQ(exported, c.exported);
  }
}

// Reading is all or nothing. With ['C', *more], keeping just the readable part would hide a and d,
// giving false, false, true, true, false; the expected flags are those of the naming convention,
// true, false, true, true, true. One unreadable step also spoils a readable assignment before or
// after it.
TEST(PythonDeclarations, UnreadableOrUnseenAllLeavesExportsToTheNamingConvention) {
  // The last two entries differ from the rest: their __all__ is readable in itself but stands
  // inside a block or a function, and the module's exports ignore it. ('C') is a parenthesised
  // string in Python, not a tuple, as it lacks the comma.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a concatenation", "__all__ = ['a'] + ['C']\n"},
      {"a comprehension", "__all__ = [name for name in dir()]\n"},
      {"a name", "__all__ = names\n"},
      {"a starred element", "__all__ = ['C', *more]\n"},
      {"a parenthesised single string", "__all__ = ('C')\n"},
      {"an implicit concatenation of literals", "__all__ = ['C' 'x']\n"},
      {"an annotation without a value", "__all__: list[str]\n"},
      {"+= of a name, also for the names listed before", "__all__ = ['C']\n__all__ += names\n"},
      {"append of an f-string with a placeholder", "__all__ = ['C']\n__all__.append(f'{prefix}_x')\n"},
      {"append of two arguments", "__all__ = ['C']\n__all__.append('a', '_b')\n"},
      {"another method", "__all__ = ['a', 'C']\n__all__.remove('a')\n"},
      {"another augmented operator", "__all__ = ['a', 'C']\n__all__ -= ['a']\n"},
      {"an __all__ that reads well after an unreadable one", "__all__ = names\n__all__ = ['C']\n"},
      {"an __all__ inside a block at module level", "if TYPE_CHECKING:\n    __all__ = ['C']\n"},
      {"an __all__ inside a function", "def setup():\n    __all__.append('C')\n"},
  };
  for (const auto& [what, prelude] : cases) {
    SCOPED_TRACE(what);
    const Declared declared = declare(prelude + std::string(kAllBody));
    std::vector<bool> exported;
    for (const Row& row : declared.rows) {
      // One prelude defines setup, which would put a sixth flag in front and misalign the other
      // five.
      if (row.fqn != "pkg.mod.setup") exported.push_back(row.is_export);
    }
    EXPECT_EQ(exported, kByConvention);
  }
}

// Covers three shapes: nesting that parses exactly, nesting beyond what the grammar can indent,
// and expressions that are deep without any indentation. The first checks precise values, the
// second only that the walk finishes with sensible output.
TEST(PythonDeclarations, DeepNestingIsWalkedWithoutExhaustingTheStack) {
  // The grammar keeps the indentation of about 512 nested blocks; 500 nested functions
  // parse exactly, each one level deeper than the one around it.
  constexpr int kReadableDepth = 500;
  std::string nested;
  for (int level = 0; level < kReadableDepth; ++level) {
    nested += std::string(level, ' ') + "def f" + std::to_string(level) + "():\n";
  }
  nested += std::string(kReadableDepth, ' ') + "pass\n";
  const Declared deep = declare(nested);
  // Fatal on purpose: the front and back calls below would be undefined on an empty vector.
  ASSERT_EQ(deep.rows.size(), static_cast<std::size_t>(kReadableDepth));
  EXPECT_EQ(deep.rows.front().fqn, "pkg.mod.f0");
  EXPECT_TRUE(deep.rows.front().is_export);
  EXPECT_FALSE(deep.rows.back().is_export);
  EXPECT_EQ(deep.rows.back().start_line, kReadableDepth);
  // f499 has 499 functions around it, so the depth counts from 0 for a definition directly in the
  // module.
  EXPECT_EQ(deep.depths.back(), kReadableDepth - 1);
  EXPECT_TRUE(deep.rows.back().fqn.ends_with(".f498.f499"));

  // Deeper than the grammar can indent: the tree breaks up, the walk still completes.
  std::string deeper;
  // The indentation makes the text grow quadratically: 2,000 levels need about two million spaces,
  // which limits how far this number can sensibly be raised.
  for (int level = 0; level < 2000; ++level) deeper += std::string(level, ' ') + "def g():\n";
  deeper += std::string(2000, ' ') + "pass\n";
  const Declared broken = declare(deeper);
  // No row count is checked because it would depend on how the parser recovers; the check only
  // makes reading the first row valid.
  ASSERT_FALSE(broken.rows.empty());
  EXPECT_EQ(broken.rows.front().fqn, "pkg.mod.g");
  EXPECT_THAT(broken.errors, ::testing::IsEmpty());

  // An expression nested 20,000 deep is walked as locals; a union of 20,000 members is
  // still read as a type.
  const int kWide = 20000;
  std::string union_of("Big = int");
  // Starts at 1 because the text already holds the first int, giving 20,000 members in all. Python
  // groups | to the left, so this flat-looking line is a deeply nested expression in the tree.
  for (int member = 1; member < kWide; ++member) union_of += " | int";
  const std::string brackets = "x = " + std::string(kWide, '[') + std::string(kWide, ']') + "\n";
  // The final function shows that the walk carries on past both huge expressions.
  const Declared wide = declare(brackets + union_of + "\ndef after(): pass\n");
  // Two rows, not three: x is a plain lower-case module variable and declares nothing.
  ASSERT_EQ(wide.rows.size(), 2u);
  EXPECT_EQ(wide.rows[0].fqn, "pkg.mod.Big");
  EXPECT_EQ(wide.rows[0].kind, "type");
  EXPECT_EQ(wide.rows[1].fqn, "pkg.mod.after");
}

// Uses the collector directly because the helper discards the file id and the node map. The path
// src/app/models.py becomes the prefix src.app.models, with slashes turned into dots and the
// extension dropped.
TEST(PythonDeclarations, TheFilePathGivesThePrefixAndEveryDeclarationNodeIsMapped) {
  const std::string source = "class Model:\n    id: int\n";
  TreePtr tree = parse_source(get_language("python"), source);
  ASSERT_NE(tree, nullptr);
  // Passes no docstring reader, so the walk must also work without one, and a file id of 7 that
  // can be recognised in the symbols.
  detail::SymbolCollector symbols(source, fqn_prefix("src/app/models.py"), 7, nullptr);
  const auto top = detail::make_scope({.fqn = symbols.prefix, .role = detail::Role::module, .exported = true});
  declare_python(symbols, ts_tree_root_node(tree.get()), top);
  // Fatal, since the next lines index the second symbol: the class comes first and its field id
  // second.
  ASSERT_EQ(symbols.symbols.size(), 2u);
  EXPECT_EQ(symbols.symbols[1].fqn, "src.app.models.Model.id");
  EXPECT_EQ(symbols.symbols[1].file_id, 7);
  std::vector<std::string> mapped;
  // The keys identify nodes of this particular parse and cannot be written down in advance, so
  // just the names are compared, in any order. An additional mapped node would still fail the
  // check.
  for (const auto& [id, fqn] : symbols.nodes) mapped.push_back(fqn);
  EXPECT_THAT(mapped, ::testing::UnorderedElementsAre("src.app.models.Model", "src.app.models.Model.id"));
}

}  // namespace
}  // namespace vantel_zorvane::parsing
