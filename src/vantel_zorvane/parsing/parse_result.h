// What parsing one file gives: its symbols, references, the messages of declarations
// that failed, its first syntax error and its own symbol.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/parsing/references.h"

namespace vantel_zorvane::parsing {

// The first place tree-sitter failed to read a file, which is then indexed from the
// partial tree.
struct SyntaxIssue {
  int line = 0;  // 1-based
  std::string message;

  bool operator==(const SyntaxIssue&) const = default;
};

struct ParseResult {
  std::string path;
  std::string language;
  std::string content_hash;
  std::vector<models::Symbol> symbols;
  std::vector<ReferenceInfo> references;
  std::vector<std::string> errors;
  std::optional<SyntaxIssue> syntax_error;
  std::optional<models::Symbol> module;

  bool operator==(const ParseResult&) const = default;
};

// A parse result as MessagePack, every field of every record in its fixed order, so it
// can cross to another process and come back equal.
std::vector<std::uint8_t> to_msgpack(const ParseResult& result);

// The parse result of MessagePack bytes; throws std::invalid_argument naming what is
// malformed.
ParseResult parse_result_from_msgpack(std::span<const std::uint8_t> bytes);

// A file's references held compactly while they wait to be bound: the MessagePack of the
// wire, about a quarter of the records' size. unpack gives them back equal, in order.
class PackedReferences {
 public:
  PackedReferences() = default;
  explicit PackedReferences(const std::vector<ReferenceInfo>& references);
  std::vector<ReferenceInfo> unpack() const;
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  bool operator==(const PackedReferences&) const = default;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t count_ = 0;
};

}  // namespace vantel_zorvane::parsing
