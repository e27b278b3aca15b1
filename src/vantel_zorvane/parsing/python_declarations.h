// Which statements of a Python file become symbols, of which kind, under which name,
// and which of them the module exports. A table of four node types plugged into the
// registry walk of declarations: classes, functions (methods in a class body),
// assignments that name a constant, a class field, a type alias or what may be a
// callable, and `type`
// statements. Blocks of control flow hand the enclosing scope on, so a definition under
// `if TYPE_CHECKING:` or `try:` stands at the level it is written in; a function body is
// local. The module exports what its `__all__` lists when that list can be read from
// literal strings, else every name that is not private by Python's convention.
//
// Internal to the parsing engine; one walk per file, used by the thread that parses it.
// Every rule answers none (or false) on a shape it does not know and never throws on a
// broken tree.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/declarations.h"
#include "vantel_zorvane/parsing/scopes.h"
#include "vantel_zorvane/parsing/symbol_collector.h"
#include "vantel_zorvane/parsing/tree_reading.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::parsing {

namespace detail {

// The last names of the calls that make a type: `T = TypeVar("T")` declares a type.
inline constexpr std::array<std::string_view, 4> PYTHON_TYPE_FACTORIES = {"TypeVar", "NewType", "ParamSpec",
                                                                           "TypeVarTuple"};

// The value node types that make an unannotated module-level assignment a declaration:
// what they give may be called.
inline constexpr std::array<std::string_view, 3> PYTHON_CALLABLE_VALUES = {"call", "attribute", "identifier"};

// The node types whose named children stand in the same scope as the node itself.
// "except_group_clause" is not a node type of the pinned grammar (`except*` parses as an
// "except_clause"); it stays listed so that a grammar which has it keeps the scope too.
inline constexpr std::array<std::string_view, 16> PYTHON_PASS_THROUGH = {
    "block",           "expression_statement", "decorated_definition", "if_statement",
    "elif_clause",     "else_clause",          "for_statement",        "while_statement",
    "with_statement",  "try_statement",        "except_clause",        "except_group_clause",
    "finally_clause",  "match_statement",      "case_clause",          "ERROR"};

// The registry of the Python walk: "class_definition", "function_definition",
// "assignment" (annotated or not) and "type_alias_statement", in that order. Built on
// first use, immutable, shared by every walk on any thread.
const HandlerRegistry& PYTHON_HANDLERS();

// The names a module lists in `__all__`.
using PythonNameSet = std::unordered_set<std::string, utils::StringHash, std::equal_to<>>;

// A name Python gives a meaning of its own: longer than four characters, starting and
// ending with "__" (`__init__`, `__all__`; not "____" nor `__x`).
bool _is_dunder(std::string_view name);
// Private by convention: a leading "_" and no dunder (`_helper`, `__mangled`).
bool _is_private_python_name(std::string_view name);

// The name an assignment binds: its "left" child when that is a plain identifier; none
// for an attribute, a subscript, a tuple or list of targets.
std::optional<std::string> _python_assignment_name(TSNode node, std::string_view source);
// A call whose callee's last dotted part is one of PYTHON_TYPE_FACTORIES
// (`typing.NewType(...)`, `TypeVar(...)`).
bool _is_python_type_factory(std::optional<TSNode> value, std::string_view source);
// A subscripted type (`list[int]`, `typing.Optional[str]`) or a union of names, `None`
// and subscripted types (`int | None`); read from an explicit stack, so a union of any
// length is safe. A plain name, a call, a string or a number is no type expression.
bool _is_python_type_expression(std::optional<TSNode> value);

// Kind rule of "function_definition": "method" in a class body, else "function".
std::optional<std::string_view> _python_function_kind(TSNode node, const Scope& scope, const Lineage& lineage,
                                                      std::string_view source);
// Kind rule of "assignment", first match wins: none in a local scope, for no plain
// name or a dunder name; "type" for a `TypeAlias` annotation or a type factory call;
// "constant" for an UPPER name; "type" for a capitalised name given a type expression;
// "variable" in a class body; at module level "constant" when annotated, "variable"
// for a value among PYTHON_CALLABLE_VALUES, else none.
std::optional<std::string_view> _python_assignment_kind(TSNode node, const Scope& scope, const Lineage& lineage,
                                                        std::string_view source);
// Kind rule of "type_alias_statement": none in a local scope, else "type".
std::optional<std::string_view> _python_alias_kind(TSNode node, const Scope& scope, const Lineage& lineage,
                                                   std::string_view source);
// Name rule of "type_alias_statement": the first identifier of its "left" child, so
// `type Pair[T] = ...` is named Pair.
std::optional<std::string> _python_alias_name(TSNode node, std::string_view source);

// The text between the quotes of a plain string literal (escapes kept as written,
// prefixes dropped); none for an f-string with a placeholder, an implicit
// concatenation or any other node.
std::optional<std::string> _python_string(TSNode node, std::string_view source);
// The values of a list or tuple of plain string literals (comments passed over), in
// order; none when the node is absent, of another type, or holds anything else.
std::optional<std::vector<std::string>> _python_strings(std::optional<TSNode> node, std::string_view source);
// What one module-level expression does to `__all__`, given the names read so far:
// (whether it touches `__all__`, the names after it). An assignment replaces the
// names, "+=", append and extend add to them (from empty when none were read); a
// change that cannot be read answers none.
std::pair<bool, std::optional<PythonNameSet>> _python_all_change(TSNode expression,
                                                                 std::optional<PythonNameSet> names,
                                                                 std::string_view source);
// The names the module lists in `__all__`, read from its top-level expression
// statements only; none when it has no such list or any change of it cannot be read.
std::optional<PythonNameSet> _python_all(TSNode root, std::string_view source);

// The declaration walk of one Python file. Reads `__all__` once, at construction, before
// any symbol is declared; walked once, then dropped.
class PythonDeclarations : public Declarations {
 public:
  // `symbols` is the file's collector and must outlive the walk; `root` is its tree's root.
  PythonDeclarations(SymbolCollector& symbols, TSNode root);

 protected:
  // False in a scope that is not exported; at module level with a readable `__all__`,
  // whether the name is listed; otherwise whether the name is not private.
  bool _exported(TSNode node, std::string_view name, const Scope& scope) override;

 private:
  const std::optional<PythonNameSet> _all;
};

}  // namespace detail

// Declares the symbols of a Python file into `symbols`, starting in `top_scope` (the
// file's prefix, role module, exported): depth first, in document order. Fills the
// collector's symbols, depths, errors and node map; throws nothing of its own.
void declare_python(detail::SymbolCollector& symbols, TSNode root, const detail::ScopeRef& top_scope);

}  // namespace vantel_zorvane::parsing
