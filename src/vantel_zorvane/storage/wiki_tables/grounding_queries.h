// The queries behind a wiki page's grounding: which of the page's paths are indexed, the
// page's own declarations in them, the references that enter and leave its files, which
// languages the index resolves through imports, the declarations per file, and the test
// code that mentions given names.
//
// A page is grounded from a few set-based statements over all of its files at once, never
// a statement per file or per symbol: each caller's list is cut into batches of at most
// BATCH_VALUES values, one statement a batch. The scope queries sort the rows of all
// batches in memory; the reference queries keep the database's row order, statement after
// statement. Counts are made by the database, one row per group.
//
// Free functions without state: they read only, open no transaction (a statement joins
// the calling thread's open one, see Database) and catch nothing, so a failing statement's
// error reaches the caller and no partial list is returned. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::storage {

// An indexed file of a page.
struct ScopeFile {
  std::int64_t id = 0;
  std::string path;      // as the index stores it
  std::string language;  // empty where the index holds none
  bool operator==(const ScopeFile&) const = default;
};

// A declaration with the path of its file.
struct ScopeSymbol {
  std::int64_t id = 0;
  std::int64_t file_id = 0;
  std::string path;
  std::string name;
  std::string kind;
  std::string fqn;
  std::int64_t start_line = 0;  // 1-based; 0 where the column holds no value
  std::int64_t end_line = 0;    // inclusive; 0 where the column holds no value
  std::optional<std::string> signature;
  std::optional<std::string> docstring;
  std::optional<std::string> body_digest;
  bool is_export = false;
  bool operator==(const ScopeSymbol&) const = default;
};

// The references from one file to one symbol of a page's files, for one resolution. The
// target is any listed symbol of those files, an attribute or a local as much as a
// declaration: who reaches an attribute by name is what tells a use from a name match.
struct InboundReference {
  std::string source_path;
  std::int64_t target_id = 0;
  std::string target_path;
  std::string target_name;
  std::string target_kind;
  std::string resolution;  // "legacy" where the edge holds none
  std::int64_t refs = 0;   // edges of the group: distinct referring symbols and edge kinds
  std::vector<std::int64_t> source_ids;  // the distinct referring symbols of the group, ascending
  bool operator==(const InboundReference&) const = default;
};

// The references from one file of a page to one symbol of another file, for one
// evidence-backed resolution.
struct OutboundReference {
  std::string source_path;
  ScopeSymbol target;
  std::string resolution;
  std::int64_t refs = 0;
  bool operator==(const OutboundReference&) const = default;
};

// A chunk of a test file's text that mentions a needle: the file's path and the chunk's
// true text.
struct TestChunkMention {
  std::string path;
  std::string text;
  bool operator==(const TestChunkMention&) const = default;
};

// The kinds a page's grounding lists as declarations: models::DECLARATION_KINDS sorted by
// code point.
const std::vector<std::string>& GROUNDING_KINDS();
// The kinds of reference target that are attributes or constants, whose short names
// collide with unrelated code: callers tell a name match from a use by them. No query of
// this module reads it.
inline constexpr std::array<std::string_view, 4> NAME_MATCH_KINDS = {"property", "variable", "constant", "field"};
// The most values of a caller's list one statement binds.
inline constexpr std::size_t BATCH_VALUES = 500;
// The most rows mentioning_test_chunks gives.
inline constexpr std::int64_t MENTION_ROWS = 2000;
// Needles shorter than this (in code points) are not sought: the trigram index cannot
// answer them.
inline constexpr std::size_t MIN_NEEDLE_LENGTH = 3;

// The indexed files among `paths` (exact path equality; repeats dropped, unknown paths left
// out), sorted by path in code-point order.
std::vector<ScopeFile> scope_files(Database& db, const std::vector<std::string>& paths);

// The declarations of the files `file_ids` (repeats within one batch count once), sorted
// by path, start line and id: symbols of a GROUNDING_KINDS kind that no function, method,
// variable or constant of their file encloses strictly (line spans decide; equal spans
// hide nothing). A symbol whose file row is missing is left out.
std::vector<ScopeSymbol> scope_symbols(Database& db, const std::vector<std::int64_t>& file_ids);

// Every edge into a listed symbol of the files `file_ids`, from any file (the same one,
// tests and guesses included), counted per source path, target and resolution.
std::vector<InboundReference> inbound_references(Database& db, const std::vector<std::int64_t>& file_ids);

// The edges of models::TRUSTED_RESOLUTIONS from the files `file_ids` into listed symbols
// of other files (another file of the same page included), counted per source path, target
// and resolution.
std::vector<OutboundReference> outbound_references(Database& db, const std::vector<std::int64_t>& file_ids);

// Those of `languages` from whose files at least one edge was bound through an import:
// one small statement per distinct language, stopped at its first row.
std::set<std::string> import_resolved_languages(Database& db, const std::vector<std::string>& languages);

// The number of declarations (as scope_symbols reads them) of each of `paths` that holds
// any, in the database's order; a path without one, or unknown, has no entry.
utils::OrderedMap<std::int64_t> declaration_counts(Database& db, const std::vector<std::string>& paths);

// The chunks of test files (is_test = 1) whose text holds one of `needles`, case ignored
// for ASCII letters and "_" and "%" read as LIKE wildcards: the distinct needles of at
// least MIN_NEEDLE_LENGTH code points, the first BATCH_VALUES of them. Each chunk comes once,
// in chunk order, at most MENTION_ROWS of them, so the same index gives the same rows every
// call. Empty without such a needle or without the code_chunks table (whose presence is asked
// every call). The words of the test chunks are read once per state of the index (its file,
// generation, this process's writes and the files' rows) and kept for the process's last
// few index files: a call reads only the chunks a needle's words can match.
std::vector<TestChunkMention> mentioning_test_chunks(Database& db, const std::vector<std::string>& needles);

namespace detail {

// The columns of one ScopeSymbol for a symbols alias and a files alias:
// "s.id, s.file_id, f.path, s.name, ..., s.is_export".
std::string symbol_columns(std::string_view symbols_alias, std::string_view files_alias);
// The number of columns symbol_columns lists.
inline constexpr std::size_t SYMBOL_WIDTH = 12;
// The ScopeSymbol of the SYMBOL_WIDTH columns of `row` from `first` on.
ScopeSymbol scope_symbol(const Row& row, std::size_t first = 0);
// The declaration condition on the symbols alias "s", and the values it binds in the order
// of its placeholders: GROUNDING_KINDS, then the kinds whose span hides what lies inside.
const std::string& declaration_sql();
const Params& declaration_params();

}  // namespace detail

}  // namespace vantel_zorvane::storage
