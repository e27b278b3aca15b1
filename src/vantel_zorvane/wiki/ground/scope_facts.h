// The facts of a page's files and the fact blocks made from them: the declarations,
// references and cards of the files, the production use of each declaration (its fan-in),
// the ranking and the quota by which a page's declarations are chosen, its graph
// neighbours, and the file-card, consumer and test blocks; and the document helpers of a
// page's README and documents (the text shown, its section seeds, a status note).
//
// load_scope_facts makes a few set-based statements for all the files at once (never one
// per file) and reads each file once through the reader it is given. The rest is pure over
// the facts. Any thread; a ScopeFacts is not changed after it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/wiki_tables/grounding_queries.h"
#include "vantel_zorvane/wiki/ground/grounding_budgets.h"

namespace vantel_zorvane::wiki {

// The lines of a repository file (no line ends), or none when it cannot be read.
using LineReader = std::function<std::optional<std::vector<std::string>>(const std::string& path)>;

// One file of a page as its card shows it.
struct ScopeCard {
  std::string path;
  std::string language;
  std::int64_t lines = 0;       // 0 when the file could not be read
  bool readable = false;
  std::string summary;          // file_summary of its lines
  std::int64_t declarations = 0;
  bool operator==(const ScopeCard&) const = default;
};

// The facts of a page's files.
struct ScopeFacts {
  std::set<std::string> paths;                 // the indexed files it holds
  std::vector<ScopeCard> cards;                // one per indexed file, by path
  std::vector<storage::ScopeSymbol> symbols;   // their declarations, by path, line and id
  std::vector<storage::InboundReference> inbound;
  std::vector<storage::OutboundReference> outbound;
  std::set<std::string> import_languages;      // languages whose references bind by import
  std::vector<storage::TestChunkMention> test_mentions;  // test chunks naming a declaration
  // Of the files the facts name (the page's, the inbound sources, the outbound targets):
  // the test files, and the production code files (a source language, no test file).
  std::set<std::string> test_files;
  std::set<std::string> production_files;
  bool operator==(const ScopeFacts&) const = default;
};

// The facts of the normalised `paths` (repeats and paths the index lacks count not).
ScopeFacts load_scope_facts(storage::Database& db, const std::vector<std::string>& paths, const LineReader& read_lines);

// The production use of a page's declarations: references from production code outside
// the page's files, references from its own files, and whether each is part of the page's
// API (used from outside, or an entry point). Made over empty maps it knows nothing.
class FanIn {
 public:
  FanIn() = default;
  FanIn(std::unordered_map<std::int64_t, std::int64_t> outside, std::unordered_map<std::int64_t, std::int64_t> inside,
        std::unordered_set<std::int64_t> entry_points);

  std::int64_t outside(std::int64_t symbol_id) const;
  std::int64_t inside(std::int64_t symbol_id) const;
  bool api(std::int64_t symbol_id) const;

 private:
  std::unordered_map<std::int64_t, std::int64_t> outside_;
  std::unordered_map<std::int64_t, std::int64_t> inside_;
  std::unordered_set<std::int64_t> entry_points_;
};

FanIn production_fan_in(const ScopeFacts& facts);

// How many main types and entry points a unit summary names.
inline constexpr std::size_t UNIT_SUMMARY_NAMES = 3;

// The sums over every file of the facts (files, declarations, lines), at most `names` main
// types (the declarations of a type kind, most used from outside, then from inside, then by
// rank) and at most `names` entry points that are no type, variable or constant (in rank
// order).
UnitSummary unit_summary(const ScopeFacts& facts, const FanIn& fan_in, std::size_t names = UNIT_SUMMARY_NAMES);

// The declarations of each file, best first within the file; the files by path.
using RankedByFile = std::vector<std::pair<std::string, std::vector<storage::ScopeSymbol>>>;
RankedByFile ranked_by_file(const ScopeFacts& facts, const FanIn& fan_in);

// At most `total` declarations, best first: every file given its quota first (at least
// `floor`; when the files are too many for that, one each round, the file with the best
// declaration first), the rest by production use, no file above `max_share` of the total
// (or `floor`, when that is more) while another file still has declarations to give.
std::vector<storage::ScopeSymbol> select_with_quota(const RankedByFile& ranked, const FanIn& fan_in, std::size_t total,
                                                    std::size_t floor, double max_share);

// At most `limit` declarations outside the page that its files reference, with the number
// of those references, most referenced first.
std::vector<std::pair<storage::ScopeSymbol, std::int64_t>> neighbours(const ScopeFacts& facts, std::size_t limit);

// The lines of the most important declaration of each file (by path); a file without
// declarations cites its first line.
struct FileSeed {
  std::string path;
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool operator==(const FileSeed&) const = default;
};
std::vector<FileSeed> file_seeds(const ScopeFacts& facts, const FanIn& fan_in);

// At most `total` of the ranked (fqn, file) pairs' fqns, at most `per_file` from one file,
// better ranked first.
std::vector<std::string> pick_spread(const std::vector<std::pair<std::string, std::string>>& ranked, std::size_t total,
                                     std::size_t per_file);

// A count of the uses found of code of `language` (a registry name) as a page states it:
// "3 declarations", or "at least 3 declarations" where the language's references are read
// only in part, so that more may go unseen (a 0 there is "none found").
std::string found_uses(std::int64_t count, std::string_view language, std::string_view one, std::string_view many);
// Whether the index reads only part of the references of `language`.
bool uses_read_in_part(std::string_view language);

// The file-card block under `heading`: one card per file, the `missing` files (asked but
// not indexed) named at the end. Empty when there is no card and nothing missing.
std::string render_file_cards(const ScopeFacts& facts, const FanIn& fan_in, std::string_view heading,
                              const std::vector<std::string>& missing = {});
// The heading of a unit's own statement of purpose, and the block: the first sentence of a
// Go package's `doc.go` comment, a Rust crate's or module's `//!` doc (`lib.rs`, `main.rs`,
// `mod.rs`) or a Python package's `__init__.py` docstring among the page's files, the
// shallowest first, each naming its file; empty when none says anything.
inline constexpr std::string_view UNIT_PURPOSE_HEADING = "## What the code says it is for";
std::string render_unit_purpose(const ScopeFacts& facts);

// The code outside the page that uses its declarations, under `heading`; empty when none.
std::string render_consumers(const ScopeFacts& facts, const FanIn& fan_in, std::string_view heading);
// The heading a tests block stands under, and the block: the test files that exercise the
// page's code, under `heading`; empty when none.
inline constexpr std::string_view TESTS_HEADING = "## Tests covering this code";
std::string render_tests(const ScopeFacts& facts, std::string_view heading);

// (source path, target path) to how many of its "unique" references reach an attribute or
// a constant (storage::NAME_MATCH_KINDS), whose short name may collide with unrelated code.
std::map<std::pair<std::string, std::string>, std::int64_t> name_match_counts(const ScopeFacts& facts);

// ---- documents
// The file endings (lower case) that make a page's file a document.
inline constexpr std::string_view DOCUMENT_EXTS[] = {".md", ".mdx", ".rst", ".txt", ".adoc"};
// The least room one document gets, in characters.
inline constexpr std::int64_t DOCUMENT_MIN_CHARS = 3000;

// The first whole lines of `text` within `max_chars` characters, and the line count of the
// whole text.
std::pair<std::string, std::int64_t> readme_text(std::string_view text, std::int64_t max_chars);
// The citation seeds of the Markdown sections of the `shown` text of `path`.
std::vector<nlohmann::ordered_json> section_seeds(std::string_view path, std::string_view shown);
// A note for a document whose status says its code is not built while files it names are
// indexed; empty otherwise.
std::string status_note(std::string_view path, std::string_view text, const std::set<std::string>& indexed);

}  // namespace vantel_zorvane::wiki
