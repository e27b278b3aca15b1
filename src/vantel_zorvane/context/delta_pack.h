// The delta pack: what a branch changed since it left its base, laid out for review within
// a token budget. The changed files by impact, the symbols on their changed lines, the
// proven callers and (apart, as "neighbours") the guessed callers of the first symbols, and
// on request snippets of the changed lines. Each part spends its share of the budget, and
// what a part leaves passes to the parts after it.
//
// Blocking (git child processes, the index, file reads) on the calling thread; a build
// shares nothing with another. Any thread but the event loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/context/repo_text.h"
#include "vantel_zorvane/git/branch_changes.h"
#include "vantel_zorvane/git/line_spans.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/queries/change_impact.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::context {

using Json = nlohmann::ordered_json;

// Part name to its fraction of the budget, in the order the parts spend.
using DeltaShares = std::vector<std::pair<std::string, double>>;
const DeltaShares& DELTA_SHARES();                // files, symbols, callers
const DeltaShares& DELTA_SHARES_WITH_SNIPPETS();  // files, symbols, callers, snippets

inline constexpr std::string_view DELTA_TARGET_WARNING =
    "Symbols, lines and callers come from the index of the checked-out branch, not of target_branch: they may "
    "be off where the two differ.";

inline constexpr std::size_t DELTA_FILES_PER_READ = 10;     // files one symbol statement asks about
inline constexpr std::size_t DELTA_CALLER_LOOKUPS = 20;  // changed symbols whose callers are read
// The rows read of one file's symbols and of one symbol's callers: at least these, and as
// many more as the part's allowance could pay for at DELTA_LEAST_ROW_TOKENS a row, up to
// DELTA_MOST_ROWS_READ, so that only the budget leaves rows out.
inline constexpr std::int64_t DELTA_CALLERS_PER_SYMBOL = 10;
inline constexpr std::int64_t DELTA_LEAST_ROW_TOKENS = 16;
inline constexpr std::int64_t DELTA_MOST_ROWS_READ = 2000;
inline constexpr std::size_t DELTA_SNIPPET_FILES = 10;
inline constexpr long long DELTA_SNIPPET_LINES = 40;
inline constexpr std::size_t DELTA_MAX_SOURCE_CHARS = MAX_SOURCE_CHARS;
// The largest token budget a request may ask for; more is read as this.
inline constexpr std::int64_t DELTA_MAX_TOKEN_BUDGET = 200000;

// The tokens of a row: utils::estimate_json_tokens.
std::int64_t delta_row_cost(const Json& row);

class DeltaBudget;

// One part's allowance, spent row by row until the first row that does not fit.
class DeltaPart {
 public:
  // Pays for `row` and gives true when it fits what is left, or `whatever_it_costs`; after
  // the first refusal every later row is refused.
  bool take(const Json& row, bool whatever_it_costs = false);
  bool full() const { return full_; }
  std::int64_t left() const { return left_; }

 private:
  friend class DeltaBudget;
  DeltaPart(DeltaBudget& budget, std::int64_t allowance) : budget_(&budget), left_(allowance) {}
  DeltaBudget* budget_;
  std::int64_t left_;
  bool full_ = false;
};

// The token budget of one pack: each part gets its share plus what the earlier parts left.
class DeltaBudget {
 public:
  DeltaBudget(std::int64_t total, DeltaShares shares);
  // The next part's allowance; ask once per part, in the table's order, after the previous
  // part has finished spending. A name the table lacks adds no share.
  DeltaPart part(std::string_view name);
  std::int64_t used() const { return used_; }

 private:
  friend class DeltaPart;
  std::int64_t total_;
  DeltaShares shares_;
  double granted_ = 0.0;
  std::int64_t used_ = 0;
};

// The sort key of a changed file: most references, most symbols, most changed lines, path.
std::tuple<std::int64_t, std::int64_t, long long, std::string> delta_impact_order(const git::FileChange& change,
                                                                                  const storage::FileImpact* impact);

// The file rows (change_row, then "symbols" and "references") of `files` in order while
// they fit `part`; with `keep_first` the first stays whatever it costs.
Json delta_file_rows(const std::vector<git::FileChange>& files, const utils::OrderedMap<storage::FileImpact>& impact,
                     DeltaPart& part, bool keep_first = false);

// The rows a part's allowance is read for: `least`, or more as the allowance pays for.
std::int64_t delta_rows_read(const DeltaPart& part, std::int64_t least);

// fqn, name, kind, file, line, end_line, status, signature (only when not empty).
Json delta_symbol_row(const storage::SymbolOnLines& symbol, const std::string& status);

// The status of a symbol on changed lines: "added" when every line of it is a new line of
// `spans` (its file's), else its file's status.
std::string delta_symbol_status(const storage::SymbolOnLines& symbol, const std::vector<git::LineSpan>& spans,
                                const std::string& file_status);

struct DeltaSymbols {
  std::vector<storage::SymbolOnLines> shown;
  Json rows = Json::array();
};

// The symbols on the changed lines of `files` (impact order), file by file, then by line
// and id, while they fit `part`, each with its delta_symbol_status: one statement per
// DELTA_FILES_PER_READ files with spans, none after the part is full.
DeltaSymbols delta_changed_symbols(storage::Repository& repository, const std::vector<git::FileChange>& files,
                                   const git::SpansByPath& spans, const utils::OrderedMap<std::string>& status,
                                   DeltaPart& part);

// The rows of one list and how many items it found.
struct DeltaListed {
  Json rows = Json::array();
  std::int64_t found = 0;
};

// The row of a guessed caller ("calls" is set on it after).
using GuessedRowMaker = std::function<Json(const quality::Caller&)>;

// fqn, name, kind, file, line, call_line (null when unknown).
Json delta_caller_row(const quality::Caller& caller);

// The proven, then the guessed callers of the first DELTA_CALLER_LOOKUPS symbols, each row
// with "calls"; both kinds are read (delta_rows_read of a symbol) and counted whatever the
// budget. `guessed_row` none: the proven row with "resolution".
std::pair<DeltaListed, DeltaListed> delta_callers(storage::Repository& repository,
                                                  const std::vector<storage::SymbolOnLines>& symbols, DeltaPart& part,
                                                  const GuessedRowMaker& guessed_row = nullptr);

// At most `max_chars` characters of a file below the root, or none when it is missing, not
// a regular file, unreadable or (links resolved) outside the root.
using RepoTextReader = std::function<std::optional<std::string>(const std::filesystem::path& repo_root,
                                                                 const std::string& relative, std::size_t max_chars)>;

// The reader of the snippets: read_repo_text with the line ends kept. `before_open` runs
// between the check and the open (tests swap files there).
std::optional<std::string> delta_read_text(const std::filesystem::path& repo_root, const std::string& relative,
                                           std::size_t max_chars, const std::function<void()>& before_open = nullptr);

// The snippet row (file, line, end_line, content) of the first DELTA_SNIPPET_LINES lines of
// `span`, or none when the file gives no line of it.
std::optional<Json> delta_snippet(const std::filesystem::path& repo_root, const std::string& path,
                                  const git::LineSpan& span, const RepoTextReader& read_text = nullptr);

// The snippet row of `span` cut from the file's lines, or none when they hold no line of it.
std::optional<Json> delta_snippet_of_lines(const std::string& path, const std::vector<std::string_view>& lines,
                                           const git::LineSpan& span);

// The snippets of every span (hunk) of the first DELTA_SNIPPET_FILES file rows while they
// fit: the first span of each file, then the second of each, and so on, so one file's
// hunks do not crowd out the next files; listed by file row, then by line. Each file is
// read once.
Json delta_snippets(const std::filesystem::path& repo_root, const Json& file_rows, const git::SpansByPath& spans,
                    DeltaPart& part, const RepoTextReader& read_text = nullptr);

// The wiki pages built from any of the paths ({"page_id", "title", "stale"} each).
using PagesCiting = std::function<Json(const std::vector<std::string>&)>;

struct DeltaOptions {
  std::int64_t token_budget = 4000;
  bool include_call_graph = true;
  bool include_snippets = false;
  bool source_only = true;
  bool warn = false;  // append "warning": the reviewed branch is not checked out
  PagesCiting pages_citing;  // the wiki lens; none: no "wiki_pages"
  GuessedRowMaker guessed_row;
  RepoTextReader read_text;  // none: delta_read_text
  bool keep_first_file = false;  // the first file row stays whatever it costs (the caller cuts it)
};

// affected_files, symbols, callers, neighbours, snippets (empty lists), tokens_used 0,
// truncated false.
Json delta_empty_parts();

// The most work-tree changes an answer that keeps no file names.
inline constexpr std::size_t DELTA_MAX_WORK_TREE_NAMED = 50;

// The message of an answer that keeps no file. `work_tree` holds the changed files of the
// work tree when the branch compared is the one checked out (none otherwise).
std::string delta_nothing_changed(const git::BranchChanges& changes, std::int64_t excluded,
                                  const std::vector<std::string>& work_tree = {});

// The pack of `changes`. Throws git::HistoryError when the changed lines cannot be read.
Json delta_pack(storage::Repository& repository, const std::filesystem::path& repo_root,
                const git::BranchChanges& changes, const DeltaOptions& options);

struct DeltaRequest {
  std::optional<std::string> base_branch;    // none: the default branch
  std::optional<std::string> target_branch;  // none: what is checked out
  std::int64_t token_budget = 4000;          // read within 0..DELTA_MAX_TOKEN_BUDGET
  bool include_call_graph = true;
  bool include_snippets = false;
  bool source_only = true;
  PagesCiting pages_citing;
  GuessedRowMaker guessed_row;
  RepoTextReader read_text;
  bool keep_first_file = false;
};

// The delta pack of a request, or, for a history error, the empty parts and "error" with
// its message. A named target whose commit is not HEAD's adds "warning".
Json build_delta_pack(storage::Repository& repository, const std::filesystem::path& repo_root,
                      const DeltaRequest& request);

}  // namespace vantel_zorvane::context
