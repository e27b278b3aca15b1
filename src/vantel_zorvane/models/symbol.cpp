/*
 * Checks symbol records as they are made and sorts symbols by kind, cut docstring and whether they
 * are code. make and docstring_truncated count length with the same code-point function and limit,
 * so the two must change together.
 */
#include "vantel_zorvane/models/symbol.h"

#include <stdexcept>

#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::models {

const std::unordered_set<std::string>& retrievable_kinds() {
  // Built once, on the first call; later calls return the same set.
  static const std::unordered_set<std::string> kinds = [] {
    std::unordered_set<std::string> out;
    for (const auto kind : DECLARATION_KINDS) out.emplace(kind);
    out.emplace(SymbolKind::module);
    return out;
  }();
  return kinds;
}

Symbol Symbol::make(Symbol fields) {
  if (fields.name.empty()) throw std::invalid_argument("name must not be empty");
  if (fields.kind.empty()) throw std::invalid_argument("kind must not be empty");
  if (fields.fqn.empty()) throw std::invalid_argument("fqn must not be empty");
  if (fields.start_line < 1) {
    throw std::invalid_argument("start_line must be at least 1, got " + std::to_string(fields.start_line));
  }
  // With the start already known to be at least 1, this also keeps the end at 1 or above.
  if (fields.end_line < fields.start_line) {
    throw std::invalid_argument("end_line " + std::to_string(fields.end_line) + " is before start_line " +
                                std::to_string(fields.start_line));
  }
  if (fields.docstring && utils::code_point_length(*fields.docstring) > SYMBOL_DOCSTRING_LIMIT) {
    throw std::invalid_argument("docstring is longer than " + std::to_string(SYMBOL_DOCSTRING_LIMIT) + " characters");
  }
  if (fields.body_lines && *fields.body_lines < 0) {
    throw std::invalid_argument("body_lines must not be negative, got " + std::to_string(*fields.body_lines));
  }
  return fields;
}

bool Symbol::docstring_truncated() const {
  // With the limit at 500, a text of 499 characters ending in "..." counts as whole.
  return docstring && docstring->ends_with(DOCSTRING_CUT_MARK) &&
         utils::code_point_length(*docstring) == SYMBOL_DOCSTRING_LIMIT;
}

bool is_code_symbol(std::optional<std::string_view> kind, std::optional<std::string_view> path) {
  if (kind && (*kind == SymbolKind::file || *kind == SymbolKind::section || *kind == SymbolKind::import ||
               *kind == TOPLEVEL_KIND)) {
    return false;
  }
  if (path) {
    // A path with no detected language is not code, whereas an absent path skips this test; with
    // both arguments absent the answer is true.
    const std::optional<std::string_view> language = utils::detect_language(*path);
    if (!language || utils::tier_of(*language) != utils::LanguageTier::code) return false;
  }
  return true;
}

}  // namespace vantel_zorvane::models
