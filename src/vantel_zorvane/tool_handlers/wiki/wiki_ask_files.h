// The files a language model asks for in a wiki ask's answer ({"need_files": [...]}): the
// request recognised in the answer text whatever fences and prose surround it, its names
// resolved to the index's paths, and those files rendered as their real text, cut per
// file and bounded by a token budget, with the citations of what is shown. A file the
// index does not hold is never read, and a file that holds secrets is shown as its
// declarations only. Blocking (index and file reads); the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::tool_handlers {

inline constexpr std::size_t REQUESTED_FILES_LIMIT = 12;
inline constexpr std::size_t REQUESTED_FILE_CHARS = 20000;
inline constexpr std::size_t REQUESTED_DOC_CHARS = 200;

// The names of an answer's "need_files" request, trimmed, blank ones dropped; none when the
// answer holds no such request (an empty list when it names only blanks).
std::optional<std::vector<std::string>> parse_file_request(std::string_view content);

// The indexed paths the names give, each once, at most `limit`: a name (backslashes as "/",
// trimmed, its leading "./" and "/" removed) matches a path it equals or ends at a "/" boundary.
std::vector<std::string> resolve_indexed_files(storage::Repository& repository, const std::vector<std::string>& names,
                                               std::size_t limit = REQUESTED_FILES_LIMIT);

// The blocks of the indexed `paths`, in order, joined by a blank line, and their citations:
// a file's text below `repo_root` (none: not read) cut to `per_file_chars` code points, else,
// for a file that cannot be read, is empty or holds secrets, the listing of its declarations.
// The first block is always taken; the blocks stop at the first that passes the budget.
std::pair<std::string, std::vector<nlohmann::ordered_json>> render_indexed_files(
    storage::Repository& repository, const std::vector<std::string>& paths,
    const std::optional<std::filesystem::path>& repo_root, std::int64_t token_budget,
    const std::function<std::int64_t(std::string_view)>& estimate_tokens,
    std::size_t per_file_chars = REQUESTED_FILE_CHARS);

}  // namespace vantel_zorvane::tool_handlers
