// What a node of a language read by tables of node types declares (Java, Go, C#, Rust,
// Ruby, PHP, SQL): types, interfaces, enums, records, traits and impls, modules,
// functions, methods, constructors, properties, fields and constants; SQL schemas,
// tables and their columns, views, functions, procedures, triggers, indexes, types and
// sequences.
//
// Kinds are the system's: "class" for classes, structs, records, unions and SQL tables
// and views (what code and queries are written against); "interface" for interfaces,
// traits (Rust and PHP) and annotation types; "enum"; "type" for aliases, delegates and
// other named types; "module" for namespaces, packages, Rust and Ruby modules and SQL
// schemas; "function" for free functions, Rust macros, SQL functions, procedures and
// triggers; "method" for methods, constructors, destructors and operators; "constant"
// for constants, static finals and enum members; "variable" for fields, properties,
// attributes, columns, indexes and sequences.
//
// Where names hang: a declaration is named under the declarations that hold it in the
// tree. A Rust impl is no symbol but the owner of its items (under the type's name), a Go
// method is owned by its receiver type, a Ruby `class A::B` by A, an SQL object by its
// schema and an index or trigger by its table. A namespace or package written as a
// statement (Java, Go, PHP `namespace X;`, C# file-scoped) is a module that holds
// nothing; one written as a block holds its declarations. A local variable or constant
// is never declared; a type or function written inside a function is, under it. Members
// of anonymous classes belong to no named type and are not declared.
//
// The text of a symbol starts at the node, or earlier where the language writes part of
// the declaration beside it: at the declaration that holds a field's declarators (its
// modifiers and doc), at the `type`, `const` or `var` keyword of a Go declaration of one
// entry, at the first of the attributes written above a Rust item, at the CREATE of an
// SQL procedure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/tree_reading.h"

namespace vantel_zorvane::parsing {

struct TableDeclaration {
  // When set, the node and everything it holds are declared under the enclosing FQN,
  // ".", and this name (a Rust impl's type, a Go method's receiver type).
  std::optional<std::string> owner;
  // Whether the node itself is a symbol.
  bool symbol = false;
  std::string name;
  std::string kind;
  // Where the symbol's text starts, when before the node (its doc and signature start there).
  std::optional<TSNode> start;
  // The node whose modifiers decide the export flag, when not the node itself.
  std::optional<TSNode> holder;
  // Where the signature ends (a byte offset into the source).
  uint32_t head_end = 0;
  // Whether the declarations the node holds are named under the symbol's FQN.
  bool nests = false;
};

// The declaration a node makes, or none. Asked for every node of a code file that may
// still declare, anonymous nodes included, with the node's parent; reads the node's own
// children through tree cursors and everything above or beside it through `lineage`,
// whose places the walk has recorded. Never throws on an odd tree; a language the tables
// do not read declares nothing. Any thread; the tables are built once and shared.
std::optional<TableDeclaration> table_declaration(TSNode node, std::optional<TSNode> parent, std::string_view language,
                                                  const Lineage& lineage, std::string_view source);

}  // namespace vantel_zorvane::parsing
