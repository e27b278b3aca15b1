// The shared builders of tool answers: the text a tool result carries, the rows and pages
// every answer is made of, and the index status answer.
//
// One place shapes the structures of tool answers, so a new field of any answer is added
// here first. Every builder returns a new object whose keys stand in the order the builder
// inserts them (the order of the encoded answer) and never changes its inputs. The empty
// answers and the wiki ask answer live beside these (empty_answers.h, wiki_ask_answer.h).
// Everything is pure except code_lines, which reads files; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// Most characters of a docstring's one-sentence summary, the cut mark included.
inline constexpr std::size_t SUMMARY_CHARS = 160;
// Most characters of one line of code in an answer, the cut mark included.
inline constexpr std::size_t CODE_LINE_CHARS = 200;
// What a cut text ends with.
inline constexpr std::string_view CUT_MARK = "\u2026";

// The answer as the text of an MCP tool result: compact JSON ("," and ":" with no spaces),
// one line, characters outside ASCII as themselves, keys in the answer's order. Text that
// is not valid UTF-8 is written with U+FFFD in place of each bad sequence, and a NaN or an
// infinity as null, so no answer fails to encode or carries a token strict clients reject.
std::string tool_result_text(const Json& result);

// The text cut to `chars` code points: unchanged when it fits, else its first chars - 1
// code points, trailing white space removed, and CUT_MARK.
std::string cut_text(std::string_view text, std::size_t chars);

// The first sentence of a docstring's first paragraph, white space collapsed, cut to
// SUMMARY_CHARS; none for a docstring with nothing to summarize.
std::optional<std::string> first_sentence(const std::optional<std::string>& docstring);

// A repository-relative path and a 1-based line.
using Place = std::pair<std::string, std::int64_t>;

// The text of each place's line (stripped, cut to CODE_LINE_CHARS), read from the work
// tree under `root`; each file read once. A place outside the root, past the file's end or
// below 1 has no entry; an unreadable file (missing, a directory, not a regular file) is
// logged at info level and has none. A null root reads nothing.
std::map<Place, std::string> code_lines(const std::optional<std::filesystem::path>& root,
                                        const std::vector<Place>& places);

// A copy of the row without its null fields (false, 0, "" and empty lists stay).
Json without_nulls(const Json& row);

// A symbol as a search lists it: fqn, name, kind, file, line, signature, summary; nulls
// dropped.
Json build_symbol_search_result(const models::Symbol& symbol, const std::optional<std::string>& file_path = {});

// The full details of one symbol: found (true), fqn, name, kind, file, start_line,
// end_line, signature, is_export, docstring, docstring_truncated; nulls kept.
Json build_symbol_full_details(const models::Symbol& symbol, const std::optional<std::string>& file_path = {});

// The module every fqn of a file's outline sits in: the longest run of leading parts their
// parents share, joined by "."; empty when none.
std::string outline_module(const std::vector<std::string>& fqns);

// A symbol in a file's outline: name (the fqn after "module."), kind, line, end_line (only
// when it differs from line), signature, summary; nulls dropped.
Json build_outline_row(const models::Symbol& symbol, std::string_view module = "");

// An API endpoint: fqn, name, kind, file ("" when unknown), line, signature, component.
Json build_api_endpoint(const models::Symbol& symbol, const std::optional<std::string>& file_path = {},
                        const std::optional<std::string>& component_name = {});

// A reference of a symbol as the repository's reference query gives it.
struct Reference {
  std::string file_path;
  std::optional<std::int64_t> line;      // none in an index made before edges kept lines
  Json caller_symbol;                    // {"fqn", "kind"} of the holder, or null
  std::optional<std::string> usage_type;

  bool operator==(const Reference&) const = default;
};

// A reference row: file, line (kept when null), then code, caller, caller_kind and
// usage_type, each only when known.
Json build_reference(const Reference& reference, const std::optional<std::string>& code = {});

// A component with its counts.
struct ComponentInfo {
  std::string name;
  std::optional<std::string> layer;
  std::optional<std::string> path_pattern;
  std::int64_t file_count = 0;
  std::int64_t symbol_count = 0;

  bool operator==(const ComponentInfo&) const = default;
};

// name, layer, path_pattern, file_count, symbol_count.
Json build_component(const ComponentInfo& component);

// test_file, source_file, then symbols_imported when the list is not empty.
Json build_test_coverage(std::string_view test_file, std::string_view source_file,
                         const std::vector<std::string>& symbols_imported = {});

// One page of a list: the items under `items_key`, total_count, truncated (= has_more),
// has_more (offset + items < total), offset, then the next-page hint when there is more.
Json build_paginated_response(Json items, std::int64_t total_count, std::int64_t offset,
                              std::string_view items_key = "items");

// The empty page: items [], total_count 0, truncated false, has_more false, offset 0.
Json build_empty_paginated_response(std::string_view items_key = "items");

// The facts of the index status answer.
struct IndexStatus {
  std::string status;  // "ready", "indexing", "error", "stopped", "not_initialized"
  std::string health;  // "healthy", "degraded", "unhealthy", "unknown"
  std::optional<std::string> branch;
  std::int64_t progress = 0;  // 0 to 100
  std::int64_t files_indexed = 0;
  std::int64_t symbols_indexed = 0;
  std::optional<std::string> last_updated;
  std::int64_t errors_count = 0;
  std::optional<std::string> phase;
  std::optional<std::string> phase_detail;  // such as "1234/5000"
};

// status, health, branch, progress, files_indexed, symbols_indexed, last_updated,
// errors_count (nulls kept), then phase and phase_detail when not empty.
Json build_index_status_response(const IndexStatus& status);

}  // namespace vantel_zorvane::tool_handlers
