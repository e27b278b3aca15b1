// The lines each changed file changed on the head side, and the symbols of the index that
// sit on them: one patch read for all edited files, one symbol query for all files.
//
// Blocking (git, the index); no state; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/git/change_readers.h"
#include "vantel_zorvane/git/history_base.h"
#include "vantel_zorvane/git/line_spans.h"
#include "vantel_zorvane/storage/queries/changed_file_facts.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::git {

// The symbol kinds whose changed lines count: those retrieval ranks.
const std::unordered_set<std::string>& CHANGE_KINDS();
inline constexpr std::size_t SYMBOLS_PER_ROW = 10;
// The span that stands for every line of a file.
inline constexpr LineSpan WHOLE_FILE{1, storage::WHOLE_FILE_LAST_LINE, true};

// The spans of `files` between `base_commit` (none: every file counts whole) and
// `head_commit`: deleted files none, added and copied files WHOLE_FILE, edited files from
// one patch read. Throws HistoryError when git fails.
SpansByPath changed_line_spans(const std::filesystem::path& repo_root, const std::optional<std::string>& base_commit,
                               const std::string& head_commit, const std::vector<FileChange>& files, bool merge_base);

// The spans of `paths`, in order, as ranges for the index.
std::vector<storage::LineRange> line_ranges(const SpansByPath& spans, const std::vector<std::string>& paths);

// Path to its symbol rows ("name", "kind", "fqn", "line", "end_line"): every file of
// `files` in order, each with at most `per_file` symbols.
utils::OrderedMap<Json> touched_symbols(storage::Repository& repository, const std::filesystem::path& repo_root,
                                        const std::optional<std::string>& base_commit, const std::string& head_commit,
                                        const std::vector<FileChange>& files, bool merge_base,
                                        std::size_t per_file = SYMBOLS_PER_ROW);

Json symbol_row(const storage::SymbolOnLines& symbol);

// Gives each row (an object with "path") its "symbols" list, empty for a path the map lacks.
void attach_symbols(Json& rows, const utils::OrderedMap<Json>& symbols);

}  // namespace vantel_zorvane::git
