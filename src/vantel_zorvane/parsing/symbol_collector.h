// The working record of one file's extraction: the declaration walks hand it each
// declaration, and it makes the Symbol with a unique FQN, its lines, doc, signature and,
// for functions and methods, the digest, hash and size of its body. It also keeps what
// the rest of the parse reads: symbols in document order with their scope depths, the FQN
// of each declaration node, and the messages of declarations that failed.
//
// Internal to the parsing engine; one record per file, used by the thread that parses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/parsing/scopes.h"
#include "vantel_zorvane/parsing/signatures.h"
#include "vantel_zorvane/parsing/tree_reading.h"

namespace vantel_zorvane::parsing {

// The longest body digest, in characters.
inline constexpr std::size_t MAX_BODY_DIGEST_LENGTH = 800;

namespace detail {

// The longest signature of a data key, in characters.
inline constexpr std::size_t MAX_KEY_SIGNATURE_LENGTH = 200;

// The kinds whose symbols get a doc.
inline constexpr std::array<std::string_view, 9> DOCUMENTED_KINDS = {
    "class", "constant", "enum", "function", "interface", "method", "module", "type", "variable"};

// The doc of a declaration in the file's language.
using DocstringReader = std::function<std::optional<std::string>(TSNode declaration, const Lineage& lineage)>;

// The keyword arguments of SymbolCollector::add.
struct AddOptions {
  bool exported = false;
  std::optional<std::string> signature;
  std::optional<TSNode> start;    // where the symbol's text starts, when before the node
  std::optional<std::string> segment;  // a data key's bracketed segment
};

// What duplicate detection reads of a function's body: the SHA-256 of its whole text
// (white space normalised, nothing else), and its lines of code (the non-blank rows of its
// statements that are no comment lines; a leading docstring and comments left out).
struct BodyFacts {
  std::string hash;
  int lines = 0;
  bool operator==(const BodyFacts&) const = default;
};

class SymbolCollector {
 public:
  SymbolCollector(std::string source, std::string prefix, std::int64_t file_id, DocstringReader docstring);

  // Makes the symbol of a declaration in `scope` and returns its FQN, or none when the
  // record refuses a value (the message "Invalid symbol <name>: <reason>" goes to
  // `errors`; the FQN stays taken). Other failures propagate.
  std::optional<std::string> add(const detail::Scope& scope, TSNode node, std::string_view name,
                                 std::string_view kind, AddOptions options = {});

  // The 1-based last line that holds text of the node (trailing whitespace stepped back).
  int end_line(TSNode node) const;
  // The source split at line feeds (split once, on first use).
  const std::vector<std::string_view>& lines();
  // The node's first line, stripped and capped at MAX_KEY_SIGNATURE_LENGTH (read once
  // per row): the signature of a data key.
  const std::string& first_line(TSNode node);
  // The control-flow skeleton of a function's or method's body, or none.
  std::optional<std::string> body_digest(TSNode node);
  // The facts of the node's "body" child, or none for a declaration without one.
  std::optional<BodyFacts> body_facts(TSNode node);
  // The one-line signature of a declaration (see signatures.h).
  std::string signature(TSNode node, uint32_t end, std::optional<TSNode> anchor = std::nullopt,
                        std::optional<ByteRange> skip = std::nullopt) const;

  const std::string source;
  const std::string prefix;
  Lineage lineage;
  std::vector<models::Symbol> symbols;
  std::vector<int> depths;
  std::vector<std::string> errors;
  // The FQN each declaration node's symbol received, by the node's id.
  std::unordered_map<const void*, std::string> nodes;

 private:
  std::int64_t file_id_;
  DocstringReader docstring_;
  FqnRegistry fqns_;
  std::optional<std::vector<std::string_view>> lines_;
  std::unordered_map<uint32_t, std::string> first_lines_;
  // Per source row: not read yet, or the stripped line a digest keeps (none when it
  // keeps nothing of it).
  std::vector<std::optional<std::optional<std::string>>> digest_rows_;

  std::optional<std::string> digest_line(std::string_view raw) const;
};

}  // namespace detail

}  // namespace vantel_zorvane::parsing
