// The reference walk of TypeScript, TSX and JavaScript trees: the shared scope walk with
// the family's hoisting (what each scope binds before it is read), its dispatch table
// and the handlers that turn calls, constructions, members, values, decorators, JSX
// elements, types, bases, imports and re-exports into references.
//
// The expression readers are free functions: they only read the tree, never fail on an
// unexpected shape (it reads as none) and follow nested shapes with loops, never by
// recursion. Internal to the parsing engine; one walk serves one run on one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/scope_walk.h"

namespace vantel_zorvane::parsing::detail {

// Node-type sets of the walk.
bool in_js_functions(std::string_view type);
bool in_js_classes(std::string_view type);
bool in_js_def_statements(std::string_view type);
bool in_js_type_declarations(std::string_view type);
bool in_js_variables(std::string_view type);
bool in_js_value_holders(std::string_view type);
bool in_js_defaulted(std::string_view type);
bool in_js_wrappers(std::string_view type);
bool in_js_choice_operators(std::string_view op);

// Expression readers; `source` is the text the tree was parsed from.
// The text of the node's "operator" field; none without one.
std::optional<std::string> js_operator(TSNode node, std::string_view source);
// The first node inside `as`, `satisfies`, `!`, parentheses and `await`; none when a
// wrapper holds nothing.
std::optional<TSNode> js_unwrap(std::optional<TSNode> node);
// Adds every name a binding pattern binds (identifiers, shorthands, destructured leaves,
// rest and defaulted targets) to `into`.
void js_pattern_names(std::optional<TSNode> pattern, std::string_view source, NameSet& into);
// The class an annotation or type names (`Repo`, `Repo<T>`, `Repo | null`; `ns.Repo` as the
// whole path).
std::optional<std::string> js_type_name(std::optional<TSNode> annotation, std::string_view source);
// The class of the elements of an array or other iterable an annotation names (`Item[]`,
// `readonly Item[]`, `Array<Item>`, `ReadonlyArray<Item>`, `Set<Item>`, `Item[] | null`).
std::optional<std::string> js_element_type(std::optional<TSNode> annotation, std::string_view source);
// The last name of the class a `new` expression constructs.
std::optional<std::string> js_constructed(std::optional<TSNode> value, std::string_view source);
// The constructed class, else `f()` for a call of a plain function `f` (`a.b.f()` for a
// call through a path of names).
std::optional<std::string> js_value_type(std::optional<TSNode> value, std::string_view source);
// Whether the annotation (else the `new` of the value) names its class through a
// namespace: `ns.Thing`, `ns.Thing<T>`, `new ns.Thing()`.
bool js_names_nested_type(std::optional<TSNode> annotation, std::optional<TSNode> value);
// The runtime type a literal is a value of: "string" (a string or template), "number",
// "Array", "RegExp"; none for any other node.
std::optional<std::string> js_literal_type(TSNode node);
// The runtime type a call of `method` on a value of the runtime's `type` returns, where
// the method's result is again one of the runtime's types; none otherwise.
std::optional<std::string> js_runtime_result(std::string_view type, std::string_view method);
// The runtime type a call of a static `method` of the runtime's global `object`
// (`Promise.all`, `Object.keys`, ...) returns; none where it is not one of the runtime's.
std::optional<std::string> js_runtime_static_result(std::string_view object, std::string_view method);
// The names of a member chain of identifiers, head first (`a.b.c` -> a, b, c).
std::optional<std::vector<std::string>> js_path(std::optional<TSNode> node, std::string_view source);
// The value of a plain string literal: its fragments joined, escapes left out.
std::optional<std::string> js_string(std::optional<TSNode> node, std::string_view source);
// The module of `require('m')`, `import('m')` or `await import('m')`.
std::optional<std::string> js_required(std::optional<TSNode> value, std::string_view source);

class JsWalk : public Walk {
 public:
  // `declarations` and `source` must outlive the walk.
  JsWalk(const DeclarationMap& declarations, std::string_view source);

 protected:
  void enter_module(TSNode root) override;
  const HandlerTable& handlers() const override;

 private:
  // Hoisting: binds what the holder's direct children declare into `frame`.
  void _declare_statements(TSNode holder, Frame& frame, bool module);
  void _declare_variables(TSNode statement, Frame& frame, bool module);
  // Types the names an object pattern takes out of a value of a declared type T
  // (`const {gen} = cxt` with `cxt: Cxt` gives gen the type Cxt.gen) into `frame`.
  void _destructured_types(TSNode pattern, std::optional<TSNode> value, Frame& frame);
  void _bind_import(TSNode statement, Frame& frame);
  // The declared element type of what a for-of loop walks (`this.items`, a typed name
  // bound in `frame` or an enclosing scope), or none.
  std::optional<std::string> _elements_of(std::optional<TSNode> iterated, const Frame& frame);
  // Types the loop variable `name` by `element`; `fresh` when the loop is the first to bind
  // it in `frame`.
  void _declare_element(const std::string& name, std::optional<std::string> element, bool fresh, Frame& frame);
  void _type_params(TSNode node, Frame& frame);
  // Walks the constraints and defaults of the node's type parameters (`<P extends Props =
  // Props>`), inside the scope that binds the parameters.
  void _type_param_bounds(TSNode node);

  // Scopes and declarations.
  void _function(TSNode node);
  // "f(N" for a function passed as argument N of a call or construction of f, a name the
  // module declares or imports; none otherwise.
  std::optional<std::string> _callback_of(TSNode function);
  void _class(TSNode node);
  void _collect_fields(TSNode body, ClassContext& context);
  void _heritage(TSNode heritage);
  void _base(TSNode node, std::string_view kind);
  void _block(TSNode node);
  void _catch(TSNode node);
  void _interface(TSNode node);
  void _type_alias(TSNode node);
  void _named_declaration(TSNode node);
  void _field(TSNode node);

  // Modules.
  void _import(TSNode node);
  void _export(TSNode node);
  void _declarator(TSNode node);

  // Calls, constructions and members.
  void _call(TSNode node);
  // The require call is the value a module hands out whole (`module.exports =
  // require('./lib/app')`): a re-export of that module.
  // The name `exports.NAME = require(...)` hands the required module on under, at the
  // module's top; none for any other call.
  std::optional<std::string> _exported_as(TSNode call) const;
  bool _hands_on(TSNode call) const;
  void _new(TSNode node);
  void _callee(std::optional<TSNode> callee, std::string_view kind);
  void _member_use(TSNode member, std::string_view kind);
  std::optional<std::string> _receiver(TSNode receiver);
  // The runtime type (string, Array, Map, Promise, ...) of a value: a literal, a name or
  // field declared so, a construction or a call of the runtime, or a chain of the
  // runtime's methods on one of those; none when the value is anything else.
  std::optional<std::string> _runtime_type(std::optional<TSNode> value);
  // ":T.b.c" for the path a.b.c whose head `a` the scope declares of type T; none else.
  std::optional<std::string> _typed_path(const std::optional<std::vector<std::string>>& parts) const;
  // The type the function `this` is read in declares for it (a `this: T` parameter).
  std::optional<std::string> _this_type() const;
  // A type name of the runtime's that no scope of the walk rebinds.
  bool _is_runtime_type(std::string_view name) const;
  void _member(TSNode node);

  // Values, decorators, JSX and types.
  void _value_position(std::optional<TSNode> value);
  void _identifier_value(TSNode node);
  void _member_value(TSNode node);
  // The declaration a member is read from (`Enum.Member`, `Type.field`) as a value read.
  void _read_through(TSNode object);
  void _holder(TSNode node);
  void _pair(TSNode node);
  void _shorthand_value(TSNode node);
  void _assignment(TSNode node);
  void _defaulted(TSNode node);
  void _decorator(TSNode node);
  void _jsx(TSNode node);
  void _type(TSNode node);
  void _nested_type(TSNode node);
  void _type_query(TSNode node);
  void _unary(TSNode node);

  NamedChildren named(TSNode node) { return _lineage.named_children(node); }
};

}  // namespace vantel_zorvane::parsing::detail
