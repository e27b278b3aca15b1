// Which declarations of a TypeScript, TSX or JavaScript file become symbols, of which
// kind, under which name, and which of them the module exports.
//
// A registry of seventeen node types plugged into the registry walk of declarations,
// plus the forms the walk reads where they stand: an `export` statement (its
// declaration, or a default function or class named after the module), a `declare`
// block (`declare global { ... }` exports what it holds), the CommonJS assignments to
// `module.exports` and `exports.NAME` at the top of a module with the properties of an
// object so assigned, and methods that a parse error tore from their class (no
// symbols); functions assigned to the members or prototype of a function, class or
// variable of the module (or of a function that builds the module's exports) are its
// methods. The module's export list, default export of a name, `export =` and CommonJS
// exports of local names are read once, before any declaration, so an export written
// before or after what it names counts the same.
//
// Internal to the parsing engine; one walk per file, used by the thread that parses it.
// The registry and the node-type sets are immutable and shared by every thread. Every
// rule answers none (or false) on a shape it does not know and never throws on a broken
// tree.
#pragma once

#include <array>
#include <unordered_map>
#include <cstdint>
#include <optional>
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

// Value node types that make a declared name a function.
inline constexpr std::array<std::string_view, 4> FUNCTION_VALUES = {"function", "function_expression",
                                                                    "generator_function", "arrow_function"};
// Node types read through to reach the value a declaration gives its name.
inline constexpr std::array<std::string_view, 4> VALUE_WRAPPERS = {"as_expression", "satisfies_expression",
                                                                   "non_null_expression", "parenthesized_expression"};
// Where the search upward from a loose method for an enclosing "ERROR" node stops.
inline constexpr std::array<std::string_view, 3> MEMBER_BOUNDARIES = {"class_body", "program", "statement_block"};
// Node types whose named children stand in the scope the node stands in: the
// declarators of a top-level `const`, a top-level assignment, and what a parse error
// wrapped at the top level.
inline constexpr std::array<std::string_view, 4> JS_PASS_THROUGH = {"lexical_declaration", "expression_statement",
                                                                    "variable_declaration", "ERROR"};

// The registry of the TypeScript, TSX and JavaScript walk: seventeen node types in
// their fixed order. Built on first use, immutable, shared by every walk on any thread.
const HandlerRegistry& JS_HANDLERS();

// The local names a module exports by name.
using JsNameSet = std::unordered_set<std::string, utils::StringHash, std::equal_to<>>;

// The node's child in `field`, read through VALUE_WRAPPERS to the first named child that
// is no comment: `(x as T)`, `x satisfies T`, `x!` and `(x)` all read as `x`. None when
// there is no child, or a wrapper holds nothing.
std::optional<TSNode> _value(TSNode node, std::string_view field = "value");
// "function" for a value in FUNCTION_VALUES, "class" for a class expression, else none.
std::optional<std::string_view> _value_kind(std::optional<TSNode> value);
// Members rule of declarators and fields: a function's or class's body (roles "local" and
// "class"; none without a body), any other value itself as "local"; none without value.
std::optional<std::pair<TSNode, Role>> _value_members(TSNode node);
// Head-end rule of declarators and fields: where a function or class value's body
// starts, else the node's end.
uint32_t _value_head_end(TSNode node);
// A call whose "function" child is written exactly `require`.
bool _is_require(TSNode value, std::string_view source);

// Name rule of "variable_declarator": the name when it is a plain identifier; none for a
// destructuring pattern.
std::optional<std::string> _js_declarator_name(TSNode node, std::string_view source);
// Kind rule of "variable_declarator": none outside a module or namespace and for a
// `require(...)` value; "function" or "class" for such a value; "constant" under
// `const`, else "variable".
std::optional<std::string_view> _js_declarator_kind(TSNode node, const Scope& scope, const Lineage& lineage,
                                                    std::string_view source);
// Name rule of class fields: the name of the "name" (TypeScript) or "property"
// (JavaScript) child, unquoted for a string; none for a computed name or a number.
std::optional<std::string> _js_member_name(TSNode node, std::string_view source);
// Kind rule of class fields: none outside a class body; "method" for a function value;
// "constant" for an UPPER name; else "variable".
std::optional<std::string_view> _js_field_kind(TSNode node, const Scope& scope, const Lineage& lineage,
                                               std::string_view source);
// Kind rule of "property_signature": none outside a class-role scope; "method" when the
// annotation holds a function type; "constant" for an UPPER name; else "variable".
std::optional<std::string_view> _js_signature_kind(TSNode node, const Scope& scope, const Lineage& lineage,
                                                   std::string_view source);
// Members rule of "type_alias_declaration": an object type value, with role "class".
std::optional<std::pair<TSNode, Role>> _object_type_members(TSNode node);

// A class member named `#name`, or marked `private` or `protected`.
bool _is_private_member(TSNode node, std::string_view source);
// Written in an export statement, through the unbroken chain of declaration wrappers
// directly around the node (parents read through `lineage`).
bool _has_export_keyword(TSNode node, const Lineage& lineage);
// What an assignment to `left` exports: "" for `module.exports`, NAME for `exports.NAME`
// and `module.exports.NAME`; none for any other target.
std::optional<std::string> _commonjs_target(std::optional<TSNode> left, std::string_view source);
// The node is written `module.exports`.
bool _is_module_exports(TSNode node, std::string_view source);
// The local names a CommonJS assignment exports, in order, repeats kept: an identifier
// value, or the shorthand properties and identifier-valued pairs of an object assigned
// to `module.exports`.
std::vector<std::string> _commonjs_local_exports(TSNode assignment, std::string_view source);
// The local names the module exports by name: export lists, `export default NAME`,
// `export = NAME` and CommonJS exports, read from the root's named children only;
// re-exports of another module are not the module's own names.
JsNameSet _js_named_exports(TSNode root, std::string_view source);
// The assignment of a chain that exports: `exports = module.exports = f` reads as its
// inner `module.exports = f`; any other assignment as itself.
TSNode _commonjs_assignment(TSNode assignment, std::string_view source);
// The value an assignment gives, read through wrappers and through the assignments it
// chains (`module.exports = exports = f` gives `f`); none without one.
std::optional<TSNode> _assigned_value(TSNode assignment);

// The names of one block's statements that methods may be assigned to (`X.m = function`,
// `X.prototype.m = function`): the functions, classes and variables declared there, none
// bound to a `require`; those of them the module exports; and the functions among them,
// whose names assigned to a member declare a method too.
struct MethodOwners {
  JsNameSet names;
  JsNameSet exported;
  JsNameSet functions;
};
// The owners of the root's statements; `named_exports` are the module's named exports.
MethodOwners _module_method_owners(TSNode root, std::string_view source, const JsNameSet& named_exports);
// The bodies of the functions the module builds its exports in: a function a top-level
// statement calls at once (`(function () { ... })()`, `!function () {}()`) and the
// functions it passes that call (a factory). Each with its owners, exported when the body
// assigns them to `module.exports` or returns them.
std::vector<std::pair<TSNode, MethodOwners>> _module_builders(TSNode root, std::string_view source);

// The name of what a module exports without one: the file name (after the last "/" or
// "\", as for the FQN prefix) without its leading dots, cut at its first dot; "default"
// when nothing is left.
std::string _module_stem(std::string_view path);
// The file name ends in ".d.ts", ".d.mts" or ".d.cts" (case-sensitive): a TypeScript
// declaration file, whose top level is ambient.
bool _is_declaration_file(std::string_view path);

// The declaration walk of one TypeScript, TSX or JavaScript file. Reads the module's
// named exports and stem once, at construction; walked once, then dropped.
class JsDeclarations : public Declarations {
 public:
  // `symbols` is the file's collector and must outlive the walk; `root` is its tree's
  // root and `path` the file's path.
  JsDeclarations(SymbolCollector& symbols, TSNode root, std::string_view path);

 protected:
  // Export statements, `declare` blocks, properties of an exports object, loose methods
  // and top-level CommonJS assignments first; every other node as the base visits it.
  void _visit(TSNode node, const ScopeRef& scope) override;
  // A method outside a class scope with an "ERROR" node between it and the nearest
  // class body, statement block or program.
  bool _orphan_member(TSNode node, const Scope& scope) const;
  // False in a scope that is not exported; in a class-role scope, unless the member is
  // private; true in an ambient scope, for a module named by a string and for what an
  // export statement holds; at module level, whether the name is a named export.
  bool _exported(TSNode node, std::string_view name, const Scope& scope) override;
  // An export statement: its declaration in `scope`, or its default function or class
  // value; export lists and re-exports declare nothing here.
  void _export(TSNode statement, const ScopeRef& scope);
  // A `declare` statement: what it holds in `scope`; the blocks of `declare global` in
  // an exported, ambient namespace scope under the same FQN.
  void _ambient(TSNode node, const ScopeRef& scope);
  // A top-level assignment to `module.exports` or `exports.NAME`: declares what it
  // exports and answers true; false for any other assignment.
  bool _commonjs(TSNode assignment, const ScopeRef& scope);
  // A property of the object assigned to `module.exports`: a method or a non-identifier
  // pair value becomes an exported symbol of the module; nothing else is walked.
  void _exported_property(TSNode node, const ScopeRef& scope);
  // Declares `value` as the exported symbol `name` of `kind`; its text and doc start at
  // `start` when given. A function's locals and a class's members are walked under it.
  void _declare_value(TSNode value, std::string_view name, std::string_view kind, const ScopeRef& scope,
                      std::optional<TSNode> start = std::nullopt);
  // The owners an assignment or call at this place may give methods to: the module's at
  // its top, a builder's directly in that builder's body; null elsewhere.
  const MethodOwners* _owners_at(TSNode node, const ScopeRef& scope);
  // `X.m = function ...`, `X.prototype.m = function ...` (or a function of the file named
  // as the value) for an owner X of the place, and `this.m = ...` at the top of a CommonJS
  // module: declares the method and answers true; false for any other assignment.
  bool _assigned_method(TSNode assignment, const ScopeRef& scope);
  // `Object.defineProperty(X, 'm', { get: function ... })` (or `value:`, `set:`): declares
  // the method `m` under X and answers true; false for any other call.
  bool _defined_property(TSNode call, const ScopeRef& scope);
  // Declares `value` as the method `name` of the owner `owner` (its text and doc from
  // `start`); a function's locals are walked under it.
  // The owner a member expression reads from (`X` of `X.m` and `X.prototype.m`); empty for
  // any other node.
  std::string _owned_member(TSNode member, bool any_member = false) const;
  void _declare_method(TSNode value, std::string_view owner, std::string_view name, bool exported,
                       const ScopeRef& scope, std::optional<TSNode> start);

 private:
  const JsNameSet _named_exports;
  const std::string _stem;
  // No import or export statement at the top: `this` there is `module.exports`.
  const bool _commonjs_module;
  const MethodOwners _module_owners;
  // Builder body node id -> its owners.
  std::unordered_map<const void*, MethodOwners> _builder_owners;
};

}  // namespace detail

using detail::_is_declaration_file;

// Declares the symbols of a TypeScript, TSX or JavaScript file into `symbols`, starting
// in `top_scope` (the file's prefix, role module, exported, ambient exactly when
// _is_declaration_file holds for `path`): depth first, in document order. Fills the
// collector's symbols, depths, errors and node map; throws nothing of its own.
void declare_js(detail::SymbolCollector& symbols, TSNode root, std::string_view path, const detail::ScopeRef& top_scope);

}  // namespace vantel_zorvane::parsing
