// The guarded reader of a file inside a repository, shared by the task, delta and docs
// packs: only a regular file whose resolved path lies below the resolved root is read, as
// UTF-8 text (undecodable bytes become U+FFFD), never more than a given number of
// characters. A path holding a NUL character reads nothing (the file system would read it
// as the shorter path before the NUL).
//
// The file opened is the one checked: the resolved path, opened without following a final
// link and without waiting on a FIFO, and the open descriptor's own path checked again to
// lie below the root, so a link swapped in after the check reads nothing.
//
// Blocking (one bounded read of a regular file); no state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantel_zorvane::context {

// The most characters read of one file by default.
inline constexpr std::size_t MAX_DOC_CHARS = 200000;
// The most characters read of a source file for its snippets.
inline constexpr std::size_t MAX_SOURCE_CHARS = 2000000;

// How the line ends of the text read come back.
enum class RepoLineEnds {
  // "\r\n" and a lone "\r" both read as "\n" (the documents of the docs pack).
  universal,
  // As on disk, so that utils::text_lines counts the lines as the index does (snippets).
  kept,
};

// For tests: called with the resolved path after it was checked and before it is opened.
using RepoTextOpenHook = std::function<void(const std::filesystem::path&)>;

// The first `max_chars` characters (code points, counted after the line ends are read) of
// the file `relative` names below `repo_root` (an absolute `relative` stands for itself),
// or none when it is missing, no regular file, unreadable or outside the root. An empty
// file gives the empty text. `before_open`, when given, runs in place of the process-wide
// hook of set_repo_text_open_hook.
std::optional<std::string> read_repo_text(const std::filesystem::path& repo_root,
                                          const std::filesystem::path& relative,
                                          std::size_t max_chars = MAX_DOC_CHARS,
                                          RepoLineEnds line_ends = RepoLineEnds::universal,
                                          const RepoTextOpenHook& before_open = nullptr);

// Lines `first_line` to `last_line` (from 1, both included, clamped to the file) of the first
// `max_chars` characters of the file, counted as the index counts them (utils::text_lines:
// LF ends a line, the CR of a CR LF belongs to the end); none as read_repo_text answers none.
std::optional<std::vector<std::string>> read_repo_lines(const std::filesystem::path& repo_root,
                                                        const std::filesystem::path& relative,
                                                        std::int64_t first_line, std::int64_t last_line,
                                                        std::size_t max_chars = MAX_DOC_CHARS);

// For tests: the hook of every read that is given none (empty function: none). Not for
// concurrent use with reads.
void set_repo_text_open_hook(RepoTextOpenHook hook);

}  // namespace vantel_zorvane::context
