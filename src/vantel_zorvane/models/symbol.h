// The record of one symbol, its kinds, and the anchor kind of a file's own symbol.
//
// Kinds are compared and stored as their texts (a stored row keeps whatever kind it
// holds), so a kind is a std::string and the known kinds are named constants.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vantel_zorvane::models {

// The kinds the declaration walks produce, and the other kinds the index stores.
struct SymbolKind {
  static constexpr std::string_view function = "function";
  static constexpr std::string_view method = "method";
  static constexpr std::string_view class_ = "class";
  static constexpr std::string_view interface = "interface";
  static constexpr std::string_view type = "type";
  static constexpr std::string_view enum_ = "enum";
  static constexpr std::string_view module = "module";
  static constexpr std::string_view constant = "constant";
  static constexpr std::string_view variable = "variable";
  static constexpr std::string_view namespace_ = "namespace";
  static constexpr std::string_view file = "file";
  static constexpr std::string_view section = "section";
  static constexpr std::string_view import = "import";
};

// The declaration kinds: every kind above but "module", "file", "section" and "import".
inline constexpr std::array<std::string_view, 9> DECLARATION_KINDS = {
    SymbolKind::function, SymbolKind::method,   SymbolKind::class_,   SymbolKind::interface, SymbolKind::type,
    SymbolKind::enum_,    SymbolKind::constant, SymbolKind::variable, SymbolKind::namespace_};

// The kinds that take part in retrieval and whose changed lines count in a history read:
// the declaration kinds and "module".
const std::unordered_set<std::string>& retrievable_kinds();

// The kind of a code file's own symbol: distinct from every declaration kind and from
// "file", "section" and "import".
inline constexpr std::string_view TOPLEVEL_KIND = "toplevel";

// The longest docstring a symbol keeps, in characters.
inline constexpr std::size_t SYMBOL_DOCSTRING_LIMIT = 500;
// What a cut docstring ends with.
inline constexpr std::string_view DOCSTRING_CUT_MARK = "...";

// One declaration (or a file's own symbol). Lines are 1-based and end_line is never
// below start_line.
struct Symbol {
  std::optional<std::int64_t> id;
  std::int64_t file_id = 0;
  std::string name;
  std::string kind;
  std::string fqn;
  int start_line = 1;
  int end_line = 1;
  std::optional<std::string> signature;
  bool is_export = false;
  std::optional<std::string> docstring;
  std::optional<std::string> body_digest;
  // Of a function or method with a body: the SHA-256 of the body's whole text (white space
  // normalised), and its lines of code (no blank, comment or docstring line).
  std::optional<std::string> body_hash;
  std::optional<int> body_lines;

  bool operator==(const Symbol&) const = default;

  // Whether the docstring is cut short. The extraction cuts a longer doc to the limit,
  // ending in DOCSTRING_CUT_MARK, and the index keeps only that text, so a docstring of
  // exactly the limit that ends in the mark is a cut one.
  bool docstring_truncated() const;

  // Builds a checked record; throws std::invalid_argument naming the value refused
  // (an empty name, kind or fqn, a start line below 1, an end line before the start, a
  // docstring over SYMBOL_DOCSTRING_LIMIT characters).
  static Symbol make(Symbol fields);
};

// The kinds of declaration that run: functions and methods.
inline constexpr std::array<std::string_view, 2> CALLABLE_KINDS = {SymbolKind::function, SymbolKind::method};
inline bool is_callable_kind(std::string_view kind) { return kind == SymbolKind::function || kind == SymbolKind::method; }

// Whether a symbol of the kind is listed (found by name and counted): every kind but the
// anchor of a code file's own symbol.
inline bool is_listed(std::string_view kind) { return kind != TOPLEVEL_KIND; }

// Whether a symbol of this kind in this file is code: its kind (when known) is none of
// "file", "section", "import" and the anchor kind, and its file (when known) is read as a
// language of the code tier. Next steps use it to offer only code to the symbol tool.
bool is_code_symbol(std::optional<std::string_view> kind, std::optional<std::string_view> path);

}  // namespace vantel_zorvane::models
