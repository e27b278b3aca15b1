// The references of one file of a language read by tables of node types (Java, Go, C#,
// Rust, Ruby, PHP, SQL, and YAML aliases), found node by node in the pass that declares
// its symbols: calls, constructions, bases, implemented interfaces and traits, imports,
// types and methods passed as values, each recorded once per name, line and kind.
//
// The reader never walks the tree itself: the walk hands it every node in document
// order, a node before its children, and each call reads the references that one node
// makes. The name readers below look a bounded number of levels under their node.
#pragma once

#include <tree_sitter/api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/parsing/tree_reading.h"

namespace vantel_zorvane::parsing {

// The node types that are a name, wherever a callee's name is looked for.
inline constexpr std::array<std::string_view, 6> TABLE_NAME_TYPES = {
    "identifier", "type_identifier", "field_identifier", "property_identifier", "name", "constant"};

// The nodes that name the type a Rust impl is for, from the outermost to its name
// (`impl<T> Display for Wrapper<T>` gives `Wrapper<T>`, then `Wrapper`); empty for any
// other node, and for an impl whose type chain ends before a name (`impl Foo for u32`).
std::vector<TSNode> impl_target(TSNode node);

// One file's reader. Not shared between threads; takes no lock.
class TypeReferences {
 public:
  // `language` is the registry's name of the file's language; `lineage` is the walk's;
  // `source` the bytes the tree was parsed from. Both must outlive the reader.
  TypeReferences(std::string_view language, const Lineage& lineage, std::string_view source);

  // Reads one node (its own references) on behalf of `source_fqn`; `parent` is none for
  // the root. The node's place must be recorded in the lineage (its parent's children
  // entered through it), as the walk does: the C# and Ruby rules ask for its field,
  // parent and earlier siblings.
  // Never throws on a tree the parser built; NodeTextError only when a name or qualifier
  // it records is not UTF-8 (the parse's source always is).
  void read(TSNode node, std::optional<TSNode> parent, const std::optional<std::string>& source_fqn);
  // Notes a declaration's own name (and a Rust impl's type) as no use; call before the
  // node or its children are read. What it notes holds for the rest of the file.
  void declared(TSNode node);

  // Records the names read as values that name a declaration of the file; call once,
  // after the walk has read every node.
  void finish();

  // The references recorded so far, in order.
  std::vector<ReferenceInfo> found;

 private:
  struct Key {
    std::string name;
    int line;
    std::string_view kind;  // one of the REF_* constants
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  void _read_csharp(TSNode node, std::optional<TSNode> parent, const std::optional<std::string>& source);
  // PHP's constructions, imports, type uses and callables; true when the node is read
  // whole (table_references_php_ruby.cpp).
  bool _read_php(TSNode node, std::optional<TSNode> parent, const std::optional<std::string>& source);
  // Ruby's constants, superclasses, `B.new` and bare calls on self; true when the node is
  // read whole.
  bool _read_ruby(TSNode node, std::optional<TSNode> parent, const std::optional<std::string>& source);
  // The innermost Ruby scope of locals around a node (a method, block, class, ...); none
  // above the root.
  std::optional<TSNode> _ruby_scope(TSNode node) const;
  // Records a name as a local of its scope, from here on.
  void _ruby_bind(TSNode name);
  // Whether a bare name is a local its scope, or a scope a block sees, has bound so far.
  bool _ruby_is_local(TSNode name) const;
  // The class a PHP name stands for: its last part, through the file's `use ... as` aliases.
  std::optional<std::string> _php_class(TSNode name) const;
  // Notes the names a parameter, variable, field or property declares with a type the
  // file states, under the declaration it belongs to.
  void _note_typed(TSNode node, const std::optional<std::string>& source);
  void _type_name_as(TSNode name, std::optional<TSNode> type, const std::optional<std::string>& source);
  // Rust: the trait a type parameter `name` of the function or impl around `at` is bound by,
  // or none where no such parameter is declared or bounded.
  std::optional<std::string> _rust_bound(TSNode at, std::string_view name) const;
  void _qualifier_as(TSNode name, std::optional<std::string> qualifier, const std::optional<std::string>& source);
  // The type a receiver named by a plain identifier was declared with, seen from
  // `source`: its own declaration's names first, then those of each one around it.
  std::optional<std::string> _typed_receiver(std::string_view name, const std::optional<std::string>& source) const;
  // The qualifier a receiver's stated type gives: a construction or composite literal
  // names its type, a call its returned value (`make()`, `Router.create()`), a typed name
  // its type, a field read from a typed value `T->field`; none where the code states none.
  std::optional<std::string> _stated_receiver(TSNode receiver, const std::optional<std::string>& source,
                                              int depth = 0) const;
  // What the value a call returns is: `T` for `T::new()`, `T::default()` and `new T()`,
  // else `f()` or `T.f()`, and for a call on a value whose type is stated, that type's
  // qualifier before `.f()`; none for a call on a value of no stated type.
  std::optional<std::string> _returned_by(TSNode call, const std::optional<std::string>& source, int depth) const;
  // The type of the elements a declared collection type holds: an array's, or the one
  // type argument of a generic (`List<Map>` gives Map); none for any other.
  std::optional<std::string> _element_type_name(TSNode type) const;
  // Whether `name` is bound in `source` (or a declaration around it) by a pattern, a
  // parameter or a local, with or without a stated type.
  bool _bound_in(std::string_view name, const std::optional<std::string>& source) const;
  // A Java enum constant's use of its enum's constructor, when the enum declares one.
  void _enum_constant(TSNode node, std::optional<TSNode> parent, const std::optional<std::string>& source);
  // The type a C# target-typed `new(...)` makes: that of the property, field, variable,
  // parameter or method return it stands for.
  std::optional<std::string> _csharp_target_type(TSNode node) const;
  void _implemented_trait(TSNode impl, const std::optional<std::string>& source);
  // Rust: a call written among a macro's argument tokens.
  void _read_rust_macro_call(TSNode name, const std::optional<std::string>& source);
  // The module path a Rust call is written through, when it names a module (not a type).
  std::optional<std::string> _rust_call_module(TSNode call) const;
  void _read_rust_use(TSNode declaration, const std::optional<std::string>& source);
  bool _in_ruby_body(TSNode statement) const;
  void _add(std::optional<std::string> name, TSNode at, std::string_view kind, const std::optional<std::string>& source,
            std::optional<std::string> qualifier = std::nullopt);
  // Ruby's require and require_relative of a string literal: an import of the file it loads.
  void _ruby_load(TSNode call, const std::optional<std::string>& source);
  bool _is_named(TSNode node) const { return _named.contains(node.id); }

  bool _yaml, _csharp, _ruby, _java, _rust, _php, _go, _typed_language;
  const Lineage& _lineage;
  std::string_view _source;
  std::unordered_set<Key, KeyHash> _seen;
  // Nodes that are no use of what they name: a declaration's own name, a Rust impl's
  // type, a base or trait already recorded, a C# construction's type.
  std::unordered_set<const void*> _named;
  // Whether a plain identifier stands where a value is read (an argument, a returned or
  // assigned value, an operand, a literal's element), not called or declared.
  bool _read_as_value(TSNode node, TSNode parent) const;
  struct ValueRead {
    std::string name;
    int line;
    std::optional<std::string> source;
  };
  std::vector<ValueRead> _value_reads;
  // The names the file's declarations declare.
  std::unordered_set<std::string> _declared_names;
  // "<declaration fqn>\n<name>" -> the type name it was declared with.
  std::unordered_map<std::string, std::string> _typed;
  // "<declaration fqn>\n<name>" for each name a pattern, parameter or local binds.
  std::unordered_set<std::string> _bound;
  // Where the last import read ends: the names under it are no values.
  std::uint32_t _import_end = 0;
  // Go: the name each import of the file is called by (its alias, else its path's last
  // element) -> the import path.
  std::unordered_map<std::string, std::string> _go_imports;
  void _read_go_imports(TSNode declaration);
  // Java's and C#'s field names -> their type, empty where two fields of the name differ.
  std::unordered_map<std::string, std::string> _field_types;
  bool _noting_field = false;
  // Ruby scopes -> the locals bound in them so far (the file's top level under nullptr).
  std::unordered_map<const void*, std::unordered_set<std::string>> _ruby_locals;
  // PHP's `use Ns\X as Y` aliases: Y -> X.
  std::unordered_map<std::string, std::string> _php_aliases;
  // Enum bodies -> whether the enum declares a constructor.
  std::unordered_map<const void*, bool> _enum_constructors;
};

// The name readers the reader uses; pure functions of the nodes, `source` (the bytes the
// tree was parsed from) and the walk's lineage. None throws on a tree the parser built,
// except NodeTextError for a name that is not UTF-8.
namespace detail {

// The child in the first of `fields` that the node has, or none.
std::optional<TSNode> _first_field(TSNode node, std::span<const std::string_view> fields);
// The name a callee ends in (`name.trim` gives "trim", `App\h` gives "h"), or none.
std::optional<std::string> _called_name(std::optional<TSNode> callee, std::string_view source);
// The name a call calls, or none.
std::optional<std::string> _call_name(TSNode call, std::string_view source);
// What a member is read from: "this", "super", a type written plain (`Task`,
// `Outer::Inner`), "?" for anything else; none for no receiver.
std::optional<std::string> _receiver_qualifier(std::optional<TSNode> receiver, std::string_view source);
// The qualifier of a call: its receiver's, or its callee's.
std::optional<std::string> _call_qualifier(TSNode call, std::string_view source);
// What a call is made on: its receiver, or its callee's; none for a bare call.
std::optional<TSNode> _call_receiver(TSNode call);
// The name of the type a declaration states (`&mut Searcher`, `*pkg.Worker`, `List<T>`,
// `Ns.Writer?` give Searcher, Worker, List, Writer); none for a type without a plain
// name (an array, a function type, a tuple).
std::optional<std::string> _declared_type_name(TSNode type, std::string_view source);
// The names an import binds, from its direct children: a dotted name and its last part,
// each identifier of an import clause.
std::vector<std::string> _import_names(TSNode node, std::string_view source);
// The name of a type: a type_identifier's text, else its first (type_)identifier child.
std::optional<std::string> _type_name(TSNode node, std::string_view source);
// A YAML alias's anchor name, without the asterisk.
std::optional<std::string> _yaml_alias_name(TSNode node, std::string_view source);
// The name a C# type is written with (`Ns.Bar` gives "Bar", `Foo<T>` gives "Foo"); none
// for a predefined type.
std::optional<std::string> _csharp_type_name(TSNode node, std::string_view source);
// Each base of a list of supertypes with the node that names it, in written order;
// groups (a Java type_list) are opened.
std::vector<std::pair<TSNode, TSNode>> _bases(TSNode base_list);
// The node that names a supertype: itself, a generic's first name, a qualified name's
// last; none otherwise.
std::optional<TSNode> _base_name(TSNode node);
// Whether a C# member access stands where a method is passed uncalled: an argument, or
// the right side of an assignment.
bool _passes_a_method_group(TSNode member, std::optional<TSNode> parent);

}  // namespace detail

}  // namespace vantel_zorvane::parsing
