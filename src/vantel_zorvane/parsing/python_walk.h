// The scope-aware reference walk of a Python file: which names of the file are uses of
// declarations and how each is used (called, extended, decorated, annotated, passed as a
// value, imported), with the scopes that tell a parameter or a local from a module name,
// and the declared types that give a member call its receiver (`self.repo.save()` is
// qualified by the class `__init__` gives `repo`).
//
// The readers below say, without any scope, what one expression names; the walk asks
// them while it fills its frames. Everything is read on explicit work stacks, so a file
// nested thousands of levels deep costs no call depth. Internal to the parsing engine;
// one walk serves one run over one tree on one thread; nothing here throws on a broken
// tree.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/scope_walk.h"

namespace vantel_zorvane::parsing::detail {

// The node types that open a scope of their own (their targets are local to them).
inline constexpr std::array<std::string_view, 4> PY_SCOPES = {"list_comprehension", "set_comprehension",
                                                              "dictionary_comprehension", "generator_expression"};
// The node types whose every named child stands in value position.
inline constexpr std::array<std::string_view, 5> PY_VALUE_HOLDERS = {"argument_list", "list", "tuple", "set",
                                                                     "return_statement"};
// Names that are no type reference while no scope binds them.
inline constexpr std::array<std::string_view, 4> PY_IGNORED_TYPES = {"object", "Any", "type", "None"};

// Adds to `into` every name a binding target binds (`a, (b, *c)` binds a, b and c); an
// attribute or subscript target binds nothing; an absent node adds nothing.
void _py_targets(std::optional<TSNode> node, NameSet& into, std::string_view source);
// The class an annotation names (`Repo`, `"Repo"`, `Optional[Repo]`, `Repo | None` give
// "Repo", `mod.Repo` gives "mod.Repo", `dict[str, Repo]` gives "dict"), or none.
std::optional<std::string> _py_type_name(std::optional<TSNode> annotation, std::string_view source);
// The names of an attribute chain of identifiers, outermost first (`a.b.c`), or none
// when the chain's head is not a name.
std::optional<std::vector<std::string>> _py_path(std::optional<TSNode> node, std::string_view source);
// Whether the first character after any leading underscores is an upper-case letter.
bool _is_capitalised(std::string_view name);
// The class a call makes by its capital (`Repo(...)` gives "Repo", `mod.Repo(...)`
// "mod.Repo"), or none.
std::optional<std::string> _py_constructed(std::optional<TSNode> value, std::string_view source);
// The builtin class of a literal (`""` gives "str", `{}` "dict", `[x for x in y]` "list"), or none.
std::optional<std::string> _py_literal_type(std::optional<TSNode> value, std::string_view source);
// The type a value is known to have: the class it constructs, a literal's class, `f()`
// (RETURNED) for a call of a function named by a name or a path (`mod.f()`), or the path
// itself for an attribute chain (`sys.stdout`); one `await` is looked through. A path is
// only a type where its head names a module or class (Walk::declared_path).
std::optional<std::string> _py_value_type(std::optional<TSNode> value, std::string_view source);

// The names Python's runtime owns together with PY_IGNORED_TYPES: a free name among
// them is no type reference.
const NameSet& python_global_types();

// The references of one Python tree. `declarations` (node id -> FQN of each definition
// node that is a symbol) and `source` must outlive the walk.
class PythonWalk : public Walk {
 public:
  static constexpr std::string_view family = "python";

  PythonWalk(const DeclarationMap& declarations, std::string_view source);

  // Python's rule: a class body's frame is seen only from code written directly in it
  // (type-parameter frames between it and the innermost frame do not hide it).
  const Frame* lookup(std::string_view name) const override;

 protected:
  void enter_module(TSNode root) override;
  const HandlerTable& handlers() const override;

 private:
  void _bind_module_assignment(TSNode assignment, Frame& frame);
  void _bind_imports(TSNode statement, Frame& frame);

  // Handlers, one per node type of the table.
  void _import(TSNode node);
  void _import_from(TSNode node);
  void _function(TSNode node);
  void _lambda(TSNode node);
  void _comprehension(TSNode node);
  void _decorated(TSNode node);
  void _class(TSNode node);
  void _assignment(TSNode node);
  void _augmented(TSNode node);
  void _for(TSNode node);
  void _for_clause(TSNode node);
  void _with_item(TSNode node);
  void _except(TSNode node);
  void _walrus(TSNode node);
  void _call(TSNode node);
  void _attribute(TSNode node);
  void _annotation(TSNode node);
  void _keyword(TSNode node);
  void _pair(TSNode node);
  void _holder(TSNode node);

  void _decorator(TSNode decorator);
  void _parameters(std::optional<TSNode> parameters, Frame& frame);
  // Opens a frame holding the bracketed type parameters (`def f[T]`, `class Box[T]`)
  // when the definition has any, so `T` is no type reference inside it.
  void _type_parameters(TSNode definition);
  void _type_parameter_frame(TSNode type_parameter_list);
  void _type_alias(TSNode node);
  void _base(TSNode base);
  void _collect_fields(TSNode body, ClassContext& context);
  void _collect_init_fields(TSNode init, ClassContext& context);
  static void _parameter_types(std::optional<TSNode> parameters, Frame& frame, std::string_view source);
  void _bind(std::optional<TSNode> target);
  void _callee(std::optional<TSNode> callee, std::string_view kind);
  void _member_use(TSNode attribute, std::string_view kind);
  std::optional<std::string> _receiver(std::optional<TSNode> receiver) const;
  void _value_position(std::optional<TSNode> value);
  void _identifier_value(TSNode node);
  void _member_value(TSNode node);

  NamedChildren named(TSNode node) { return _lineage.named_children(node); }
  std::optional<TSNode> field(TSNode node, std::string_view name) const;
  bool in_class() const { return !_classes.empty(); }
};

}  // namespace vantel_zorvane::parsing::detail
