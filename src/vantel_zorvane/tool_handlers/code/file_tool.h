// The file tool: one indexed file's outline ("symbols"), what it imports ("imports": the
// indexed files and the modules outside the repository) and the files most tied to it
// ("related": those that import it, that it imports or that test it, one page of rows, and
// the files that most often changed in the same commits, read from one `git log`). A path
// the index does not hold is answered with the nearest indexed paths.
//
// A blocking handler (index queries, one read of the file for the lines of its outside
// imports, one git child for "related"), run on the worker's tool lane; it holds no lock
// and may run on several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The page size when a request names no `limit`, and the most rows one page holds.
inline constexpr std::int64_t FILE_PAGE_DEFAULT = 100;
inline constexpr std::int64_t FILE_PAGE_MOST = 1000;
// The longest path the tool reads, in bytes.
inline constexpr std::size_t FILE_PATH_MOST_BYTES = 4096;
// The largest file read for the lines of its outside imports; a larger one gives no lines.
inline constexpr std::uintmax_t IMPORT_LINES_MOST_BYTES = 8u << 20;

// The relation of a related file to the one asked about.
inline constexpr std::string_view RELATION_TEST = "test";          // a test that covers it
inline constexpr std::string_view RELATION_IMPORTER = "importer";  // imports it
inline constexpr std::string_view RELATION_IMPORTED = "imported";  // it imports this one

// "related" also lists the files that changed in the same commits over this many days, at
// most CO_CHANGED_MOST of them.
inline constexpr int CO_CHANGE_DAYS = 90;
inline constexpr std::size_t CO_CHANGED_MOST = 10;

// A path given to the tool, as the index spells it, or why it is refused. A relative path
// is taken from the root (a leading "./" and backslashes read as the index writes them);
// an absolute one must lie inside the root. Refused: an empty or over-long path, one that
// leaves the root, and one that leads out of it through a symbolic link.
struct PathRefusal {
  std::string message;
};
std::variant<std::string, PathRefusal> file_index_path(std::string_view given, const std::filesystem::path& root);

// The first line (1-based) of `text` that names each module in an import, in the order
// of `modules`; 0 for a module no such line names.
std::vector<std::int64_t> import_lines(std::string_view text, const std::vector<std::string>& modules);

// The context handle_file_tool takes beside its bound arguments: "repository" (a
// storage::Repository*), "repo_root" (a std::filesystem::path) and "wiki_lens" (a
// const WikiPageLookup*: the symbols answer names the wiki pages built from the file).
const tools::HandlerSignature& file_tool_signature();

// The tool's entry over the bound arguments (action, path, limit, offset) and the context.
// Refusals are answers under "error"; throws std::invalid_argument without a repository.
Json handle_file_tool(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
