// The wiki's activity log: log.md in a branch's wiki directory, one line per thing done to
// the wiki ("- <time> [<kind>] <text>"), newest last, the newest ACTIVITY_LOG_ENTRIES kept.
//
// Any thread: appends of this process take turns; the file is replaced whole, so a reader
// sees the old log or the new one. A failure is logged and never raised: the log is a
// record of work done, never a reason for that work to fail.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vantel_zorvane::wiki {

inline constexpr std::string_view ACTIVITY_LOG_FILE = "log.md";
inline constexpr std::string_view ACTIVITY_LOG_HEADING = "# Activity";
// The entries the log keeps; older ones are dropped as new ones come.
inline constexpr std::size_t ACTIVITY_LOG_ENTRIES = 500;
// The most characters of one entry's text; a longer one is cut and ends in "...".
inline constexpr std::size_t ACTIVITY_LOG_TEXT_CHARS = 1000;

// Appends "- <now_iso> [<kind>] <text>" to the log in `wiki_dir`, made with its heading when
// missing; line breaks in `kind` and `text` become blanks. The lines before the first entry
// stay as they are; other lines among the entries are dropped.
void append_activity(const std::filesystem::path& wiki_dir, std::string_view kind, std::string_view text,
                     std::string_view now_iso);

}  // namespace vantel_zorvane::wiki
