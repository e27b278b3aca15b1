// Export flags of the languages read by tables of node types, from the modifiers written
// on a declaration and the language's naming rules: Java and C# public (C# also a
// controller or route attribute), PHP class-likes always and members unless private or
// protected, Go capitalised names, Rust `pub`, Ruby's visibility section, SQL always.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/parsing/tree_reading.h"

namespace vantel_zorvane::parsing {

class TableExports {
 public:
  // `lineage` is the walk's; `source` the bytes the tree was parsed from. Both must
  // outlive this object, which serves one walk of one file.
  TableExports(std::string_view language, const Lineage& lineage, std::string_view source);

  // Whether the declaration is exported by its language's rule. `node` holds the
  // declaration (its modifiers and attributes are its children); `name` is the declared
  // name, which only Go reads. A Ruby method's parent must have a place in the lineage or
  // be the library's parent. Never throws.
  bool is_exported(TSNode node, std::string_view name);

 private:
  std::string _language;
  const Lineage& _lineage;
  std::string_view _source;
  // Per Ruby class body (by its start row and column): its visibility changes, as
  // (0-based line, "private" | "protected" | "public"), sorted by line.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<std::pair<uint32_t, std::string>>> _ruby_maps;
};

}  // namespace vantel_zorvane::parsing
