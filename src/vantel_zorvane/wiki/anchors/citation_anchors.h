// The verification services of page citations: anchoring a citation to the declaration
// it cites, the citations a page's prose makes, moving citations to new lines, and
// reading the JSON object out of a model's reply.
//
// Prose is the text outside fenced code blocks: a citation written inside code is an
// example, not a claim, so it is neither listed nor rewritten. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"

namespace vantel_zorvane::wiki {

// The declaration kinds a citation is never anchored to: the file itself, document
// sections, imports, and the containers that span whole files.
inline constexpr auto UNANCHORED_KINDS =
    std::to_array<std::string_view>({"file", "section", "import", "toplevel", "module", "namespace"});
bool is_unanchored_kind(std::string_view kind);

// Whether a declaration of kind `now` may stand for one of kind `was` that is found again by
// its name alone: the same kind, or kinds one declaration changes between without becoming
// another thing (a function and a method, a variable and a constant, a property and a field).
bool same_kind_of_declaration(std::string_view was, std::string_view now);

// The file extensions that make a backticked token a file name rather than an identifier.
inline constexpr auto FILE_NAME_EXTENSIONS = std::to_array<std::string_view>({
    ".py",   ".pyi",  ".js",   ".jsx",  ".mjs",  ".cjs",  ".ts",   ".tsx",  ".go",   ".rs",   ".java",
    ".kt",   ".kts",  ".rb",   ".php",  ".c",    ".h",    ".cc",   ".cpp",  ".cxx",  ".hpp",  ".hh",
    ".cs",   ".swift", ".scala", ".lua", ".dart", ".ex",   ".exs",  ".vue",  ".svelte", ".sh",
    ".sql",  ".md",   ".json", ".yaml", ".yml",  ".toml", ".xml",  ".html", ".css",  ".txt",  ".ini", ".cfg"});
// Whether the lower-cased `token` ends with one of FILE_NAME_EXTENSIONS.
bool names_file(std::string_view token);

// A copy of `citation` (a map of named fields) with, when `symbol` is given, the
// declaration recorded in it: "symbol" (its fqn), "name", "symbol_kind", "symbol_start"
// and "symbol_end" (its lines), always together. Without a symbol the copy is unchanged.
nlohmann::ordered_json anchored(const nlohmann::ordered_json& citation, const models::Symbol* symbol);

// The declaration that lines [first, last] cite among `symbols` (one file's, in ascending
// start line), or nullptr: the innermost declaration enclosing the lines, else the one
// overlapping them most; never one of UNANCHORED_KINDS, never for a first line below 1.
// Points into `symbols`.
const models::Symbol* anchor_symbol(const std::vector<models::Symbol>& symbols, std::int64_t first, std::int64_t last);

// The citations that the prose of `text` makes, in text order.
std::vector<CitationMatch> prose_citations(std::string_view text);

struct LineRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const LineRange&) const = default;
};
using CitationMoves = std::map<CitationKey, LineRange>;

// `text` with every prose citation whose key is in `moves` written with its new lines (its
// path as written); nothing else changes.
std::string rewrite_citations(std::string_view text, const CitationMoves& moves);

// The longest model reply extract_json_object reads, in bytes, and the most "{" it tries
// as the start of the object.
inline constexpr std::size_t MAX_REPLY_BYTES = 1 << 20;
inline constexpr std::size_t MAX_OBJECT_STARTS = 64;

// The JSON object inside a model's reply: the whole reply, else the body of a fenced block,
// else the first balanced "{...}" in the prose that parses as an object. Throws
// std::invalid_argument when there is none (or the reply is longer than MAX_REPLY_BYTES).
nlohmann::ordered_json extract_json_object(std::string_view reply);

}  // namespace vantel_zorvane::wiki
