// The files tool: the indexed files by path, each with its language, its symbol count, its
// component and whether it is a test, one page at a time, filtered by a path glob, a
// language, a component and production source. The glob is matched exactly, segment by
// segment as the project units match their globs ("**" a whole segment for any number of
// directories, "*" never crossing a "/"), so "src/*.ts" holds no "src/a/b.ts"; the broad
// LIKE filter only narrows the rows read. A language or component the index lacks answers
// `found` false with the nearest names and a step.
//
// A blocking handler (index queries), run on the worker's tool lane; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The page size of a call without `limit` (the registry's default).
inline constexpr std::int64_t FILES_DEFAULT_LIMIT = 100;
// The longest glob a call may give, in bytes.
inline constexpr std::size_t MAX_FILE_PATTERN_BYTES = 1024;

struct FileListingRequest {
  std::optional<std::string> pattern;
  std::optional<std::string> language;
  std::optional<std::string> component;
  bool source_only = false;
  std::optional<std::int64_t> limit;
  std::int64_t offset = 0;
};

// Whether the indexed path matches the glob exactly, segment by segment; the glob is read
// as the units read theirs (backslashes as "/", no leading "./" or outer "/").
bool file_glob_matches(std::string_view pattern, std::string_view path);

// The LIKE filter that narrows the rows for a glob: every path the glob matches and more.
std::string glob_narrowing(std::string_view pattern);

// One page of the listing: {"files": [{path, language, symbols, component, is_test}],
// total_count, truncated, has_more, offset, ...}, cut to the answer budget.
Json handle_list_files(storage::Repository& repository, const FileListingRequest& request);

// The context handle_files takes beside its bound arguments: "repository".
const tools::HandlerSignature& files_handler_signature();

// The tool's entry over the bound arguments (pattern, language, component, source_only,
// limit, offset). Throws std::invalid_argument without a repository.
Json handle_files(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
