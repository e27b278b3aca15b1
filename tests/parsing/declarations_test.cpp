/*
 * Runs a declaration walk over small Python, TypeScript and JavaScript sources and checks which
 * symbols come out of it. Each test parses a source, builds a collector over it, and hands the
 * collector to a subclass of `Declarations` that supplies a handler registry, a list of node types
 * to pass through and an export rule. Walking from the root with a module scope fills the
 * collector, whose symbols, depths and errors are then compared with expected lists. The parsed
 * source has to outlive the collector, because the docstring callback captures it by reference.
 */
#include "vantel_zorvane/parsing/declarations.h"

#include <gtest/gtest.h>

#include "parsed_source.h"
#include "vantel_zorvane/parsing/declaration_docs.h"

namespace vantel_zorvane::parsing {
namespace {

using detail::_anywhere;
using detail::_body_members;
using detail::_name_field;
using detail::Declarations;
using detail::Handler;
using detail::HandlerRegistry;
using detail::make_scope;
using detail::NotImplementedError;
using detail::Role;
using detail::Scope;
using detail::ScopeRef;
using detail::SymbolCollector;
using test_support::ParsedSource;

// These types declare nothing themselves, yet declarations below them must still be found: `class
// Hint` in the first test is reached through an `if_statement` and then its `block`.
constexpr std::string_view kPythonPassThrough[] = {"block", "decorated_definition", "expression_statement",
                                                   "if_statement", "ERROR"};

// "method" in a class body, else "function"; a function named "broken" gets the empty
// kind, which the symbol record refuses, and one named "skipped" declares nothing.
std::optional<std::string_view> function_kind(TSNode node, const Scope& scope, const Lineage&,
                                              std::string_view source) {
  const auto name = _name_field(node, source);
  // An empty kind is still a kind, so the declaration goes on to the symbol record and leaves an
  // error there. `nullopt` ends it earlier, with neither a symbol nor an error.
  if (name == "broken") return "";
  if (name == "skipped") return std::nullopt;
  // Only the directly enclosing scope counts. A function nested in a method sees a local scope and
  // is a "function" again.
  return scope.role == Role::class_ ? "method" : "function";
}

const HandlerRegistry& python_handlers() {
  // Built once, on first use, and then shared by reference between the walks, so it must not
  // change afterwards.
  static const HandlerRegistry registry = [] {
    HandlerRegistry handlers;
    // Giving the body the class role is what makes `function_kind` answer "method" for the
    // functions directly inside it.
    handlers.insert_or_assign("class_definition",
                              Handler{.kind = _anywhere("class"), .members = _body_members(Role::class_)});
    handlers.insert_or_assign("function_definition",
                              Handler{.kind = function_kind, .members = _body_members(Role::local)});
    return handlers;
  }();
  return registry;
}

// A Python-like walk: exported unless the scope is not, or the name is private.
class PythonWalk : public Declarations {
 public:
  explicit PythonWalk(SymbolCollector& symbols) : Declarations(symbols, python_handlers(), kPythonPassThrough) {}
  // Looks at the base class's queue of outstanding work; anything left there after a walk means it
  // stopped early.
  bool idle() const { return _pending.empty(); }

 protected:
  bool _exported(TSNode, std::string_view name, const Scope& scope) override {
    // The scope is decisive: a public name such as `Local` inside a function stays unexported,
    // because the function's body is not an exported scope.
    return scope.exported && !name.starts_with("_");
  }
};

// A walk that forgot to answer `_exported`.
class SilentWalk : public Declarations {
 public:
  explicit SilentWalk(SymbolCollector& symbols) : Declarations(symbols, python_handlers(), kPythonPassThrough) {}
};

// The prefix becomes the first part of each fqn, and declarations directly in this scope come out
// at depth 0.
ScopeRef top_scope(std::string prefix) {
  return make_scope({.fqn = std::move(prefix), .role = Role::module, .exported = true, .ambient = false, .depth = 0});
}

struct Declared {
  std::string fqn;
  std::string kind;
  int depth;
  bool exported;
  // The defaulted comparison lets a test compare whole vectors, so a missing, extra or reordered
  // symbol fails as well as a wrong field.
  bool operator==(const Declared&) const = default;
};

// GoogleTest calls this when a comparison fails; otherwise it would print the struct as raw bytes.
void PrintTo(const Declared& d, std::ostream* out) {
  *out << "{" << d.fqn << ", " << d.kind << ", depth " << d.depth << ", " << (d.exported ? "exported" : "local")
       << "}";
}

std::vector<Declared> declared(const SymbolCollector& symbols) {
  std::vector<Declared> out;
  for (std::size_t i = 0; i < symbols.symbols.size(); ++i) {
    // `depths` runs parallel to `symbols`: the same index describes the same declaration.
    const auto& symbol = symbols.symbols[i];
    out.push_back({symbol.fqn, symbol.kind, symbols.depths[i], symbol.is_export});
  }
  return out;
}

SymbolCollector python_symbols(const ParsedSource& parsed, std::string prefix) {
  return SymbolCollector(parsed.source, std::move(prefix), 3, [&parsed](TSNode node, const Lineage& lineage) {
    return extract_docstring(node, parsed.source, "python", lineage);
  });
}

TEST(DeclarationWalk, DeclaresInDocumentOrderWithScopesDepthsAndExports) {
  ParsedSource parsed("python", R"(import os

class Shape:
    """A shape."""
    def area(self):
        return compute(self)

    def _hidden(self):
        pass

def area():
    pass

if TYPE_CHECKING:
    class Hint:
        pass

def area():
    def inner():
        class Local:
            def method(self):
                pass
    return inner

def skipped():
    class Rescued:
        def m(self):
            pass

@decorator
def _private():
    pass

handlers = [lambda: 0 for _ in range(3)]
)");
  SymbolCollector symbols = python_symbols(parsed, "pkg.mod");
  PythonWalk walk(symbols);
  walk.walk(parsed.root(), top_scope("pkg.mod"));
  EXPECT_TRUE(walk.idle());
  // The second module-level `area` gets `#2`, and its members build on that numbered name.
  // `Shape.area` does not count towards the number, because its full name differs. `Rescued` is at
  // depth 0 because `skipped` has no symbol and so adds no level.
  const std::vector<Declared> expected = {
      {"pkg.mod.Shape", "class", 0, true},
      {"pkg.mod.Shape.area", "method", 1, true},
      {"pkg.mod.Shape._hidden", "method", 1, false},
      {"pkg.mod.area", "function", 0, true},
      {"pkg.mod.Hint", "class", 0, true},  // through the if statement and its block
      {"pkg.mod.area#2", "function", 0, true},
      {"pkg.mod.area#2.inner", "function", 1, false},  // a function's body is local
      {"pkg.mod.area#2.inner.Local", "class", 2, false},
      {"pkg.mod.area#2.inner.Local.method", "method", 3, false},
      {"pkg.mod.Rescued", "class", 0, false},  // held by a declaration of no kind: local
      {"pkg.mod.Rescued.m", "method", 1, false},
      {"pkg.mod._private", "function", 0, false},
  };
  EXPECT_EQ(declared(symbols), expected);
  EXPECT_TRUE(symbols.errors.empty());
  EXPECT_EQ(symbols.nodes.size(), expected.size());

  const auto& shape = symbols.symbols[0];
  EXPECT_EQ(shape.signature, "class Shape:");
  EXPECT_EQ(shape.docstring, "A shape.");
  EXPECT_EQ(shape.start_line, 3);
  EXPECT_EQ(shape.end_line, 9);
  EXPECT_EQ(symbols.symbols[1].signature, "def area(self):");
  EXPECT_EQ(symbols.symbols[1].body_digest, "return compute(self)");
  EXPECT_EQ(symbols.symbols.back().signature, "@decorator def _private():");
  EXPECT_EQ(symbols.symbols.back().start_line, 31);  // the node, not its decorator
}

TEST(DeclarationWalk, ARefusedDeclarationLeavesItsMembersAsLocalsOfTheEnclosingScope) {
  ParsedSource parsed("python", R"(class Outer:
    def broken(self):
        def kept():
            pass
        class KeptToo:
            def m(self):
                pass

def broken():
    pass

def broken():
    pass
)");
  SymbolCollector symbols = python_symbols(parsed, "m");
  PythonWalk walk(symbols);
  walk.walk(parsed.root(), top_scope("m"));
  // `broken` adds neither a name part nor a depth, so `kept` is `m.Outer.kept` at depth 1. It is a
  // "function" and not a "method" because its scope is local, while `m` is a method again through
  // the class around it.
  EXPECT_EQ(declared(symbols), (std::vector<Declared>{
                                   {"m.Outer", "class", 0, true},
                                   {"m.Outer.kept", "function", 1, false},
                                   {"m.Outer.KeptToo", "class", 1, false},
                                   {"m.Outer.KeptToo.m", "method", 2, false},
                               }));
  // One error for each refused definition: one inside `Outer` and two at module level. The message
  // carries the bare name, so all three are equal.
  EXPECT_EQ(symbols.errors, (std::vector<std::string>(3, "Invalid symbol broken: kind must not be empty")));
}

TEST(DeclarationWalk, AWalkThatDoesNotAnswerExportsFailsAtTheFirstDeclaration) {
  ParsedSource parsed("python", "x = 1\n\ndef f():\n    pass\n");
  SymbolCollector symbols = python_symbols(parsed, "m");
  SilentWalk walk(symbols);
  // A plain try block, because both the exact type and the message are checked. The explicit
  // failure covers the case where nothing is thrown.
  try {
    walk.walk(parsed.root(), top_scope("m"));
    ADD_FAILURE() << "the base _exported answered";
  } catch (const std::runtime_error& error) {
    // The engine's failures are runtime errors; this one carries no message.
    EXPECT_NE(dynamic_cast<const NotImplementedError*>(&error), nullptr);
    EXPECT_STREQ(error.what(), "");
  }
  // The export question comes before the symbol is stored, so the failure leaves no half-made
  // entry behind.
  EXPECT_TRUE(symbols.symbols.empty());
}

TEST(DeclarationWalk, AFileWithoutNamedChildrenDeclaresNothing) {
  for (const std::string source : {"", "\n\n\n"}) {
    ParsedSource parsed("python", source);
    SymbolCollector symbols = python_symbols(parsed, "m");
    PythonWalk walk(symbols);
    walk.walk(parsed.root(), top_scope("m"));
    EXPECT_TRUE(walk.idle());
    EXPECT_TRUE(symbols.symbols.empty());
  }
}

const HandlerRegistry& script_handlers() {
  static const HandlerRegistry registry = [] {
    HandlerRegistry handlers;
    handlers.insert_or_assign("function_declaration",
                              Handler{.kind = _anywhere("function"), .members = _body_members(Role::local)});
    // An overload signature has no body, so it needs no members rule.
    handlers.insert_or_assign("function_signature", Handler{.kind = _anywhere("function")});
    // No members rule: nothing in the class is visited.
    handlers.insert_or_assign("class_declaration", Handler{.kind = _anywhere("class")});
    // The overload test relies on this handler staying unused: `area` has a handler, but its class
    // has no members rule, so the walk does not get to it.
    handlers.insert_or_assign("method_definition", Handler{.kind = _anywhere("method")});
    return handlers;
  }();
  return registry;
}

constexpr std::string_view kScriptPassThrough[] = {"export_statement"};

// A TypeScript and JavaScript walk over a few declaration types; exported wherever the
// scope allows.
class ScriptWalk : public Declarations {
 public:
  explicit ScriptWalk(SymbolCollector& symbols) : Declarations(symbols, script_handlers(), kScriptPassThrough) {}
  bool idle() const { return _pending.empty(); }

 protected:
  // Only the scope decides, not the `export` keyword: `solo` is written without it and still comes
  // out exported.
  bool _exported(TSNode, std::string_view, const Scope& scope) override { return scope.exported; }
};

SymbolCollector script_symbols(const ParsedSource& parsed, std::string language) {
  // `language` is copied because the parameter is gone once this function returns; `parsed` is
  // held by reference and must outlive the collector.
  return SymbolCollector(parsed.source, "m", 1, [&parsed, language](TSNode node, const Lineage& lineage) {
    return extract_docstring(node, parsed.source, language, lineage);
  });
}

TEST(DeclarationWalk, AnOverloadRunIsOneSymbolHeldByItsImplementation) {
  ParsedSource parsed("typescript", R"(/** Pads. */
function pad(a: string): string;
// numbers
function pad(a: number): string;
export function pad(a: any): string {
  return String(a);
}
function solo(): void;
class Shape {
  area() {}
}
)");
  SymbolCollector symbols = script_symbols(parsed, "typescript");
  ScriptWalk walk(symbols);
  walk.walk(parsed.root(), top_scope("m"));
  EXPECT_EQ(declared(symbols), (std::vector<Declared>{
                                   {"m.pad", "function", 0, true},
                                   {"m.solo", "function", 0, true},
                                   {"m.Shape", "class", 0, true},
                               }));
  const auto& pad = symbols.symbols.at(0);
  EXPECT_EQ(pad.signature, "export function pad(a: any): string");
  EXPECT_EQ(pad.start_line, 2);
  EXPECT_EQ(pad.end_line, 7);
  EXPECT_EQ(pad.docstring, "Pads.");
  EXPECT_EQ(pad.body_digest, "return String(a);");
  EXPECT_EQ(symbols.symbols.at(1).signature, "function solo(): void");
  EXPECT_EQ(symbols.symbols.at(1).start_line, 8);
}

TEST(DeclarationWalk, WalksThousandsOfNestedFunctionsWithoutNativeRecursion) {
  // Python's grammar stops reading indentation a few hundred levels deep; JavaScript
  // nests braces as deep as wanted.
  constexpr int kDepth = 5000;
  std::string source;
  for (int i = 0; i < kDepth; ++i) source += "function a() { ";
  source.append(kDepth, '}');
  source += '\n';
  ParsedSource parsed("javascript", source);
  // With a syntax error the tree might not have 5000 levels, and the checks below would prove
  // nothing.
  ASSERT_FALSE(ts_node_has_error(parsed.root()));
  SymbolCollector symbols = script_symbols(parsed, "javascript");
  bool idle = false;
  // The walk lives and dies inside the lambda, so its idle state is copied out before it is
  // destroyed.
  test_support::run_on_small_stack([&] {
    ScriptWalk walk(symbols);
    walk.walk(parsed.root(), top_scope("m"));
    idle = walk.idle();
  });
  EXPECT_TRUE(idle);
  ASSERT_EQ(symbols.symbols.size(), static_cast<std::size_t>(kDepth));
  std::string fqn = "m";
  for (int i = 0; i < kDepth; ++i) {
    fqn += ".a";
    // Stops at the first wrong level instead of reporting thousands, and cuts the name, since the
    // deepest one is 10001 characters long: "m" plus 5000 times ".a".
    if (symbols.symbols[i].fqn != fqn || symbols.depths[i] != i) {
      ADD_FAILURE() << "level " << i << ": " << symbols.symbols[i].fqn.substr(0, 40) << " at depth "
                    << symbols.depths[i];
      break;
    }
  }
  EXPECT_TRUE(symbols.symbols[0].is_export);
  EXPECT_FALSE(symbols.symbols[1].is_export);
  EXPECT_EQ(symbols.symbols[0].signature, "function a()");
}

}  // namespace
}  // namespace vantel_zorvane::parsing
