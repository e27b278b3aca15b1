/*
 * Adds one entry to a wiki's log by reading the old file, splitting its lines into a preamble and
 * entries, and writing everything back through atomic_write. The entry is made into one line of
 * bounded length before the mutex is taken. The read and the write both happen under the mutex,
 * since two threads that read the same old log would otherwise each write it back without the
 * other's entry.
 */
#include "vantel_zorvane/wiki/records/activity_log.h"

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

const logging::Logger& activity_log_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.activity_log");
  return logger;
}

// The appends of this process, one at a time: each reads the log and writes it whole.
std::mutex& activity_log_mutex() {
  static std::mutex mutex;
  return mutex;
}

// `text` on one line: each line break a blank.
std::string activity_log_one_line(std::string_view text) {
  std::string line;
  bool first = true;
  for (const std::string& part : utils::splitlines(text)) {
    if (!first) line += ' ';
    line += part;
    first = false;
  }
  return line;
}

// Goes by the first two characters alone, so a preamble line that begins with "- " counts as the
// first entry.
bool activity_log_is_entry(std::string_view line) { return line.starts_with("- "); }

}  // namespace

void append_activity(const std::filesystem::path& wiki_dir, std::string_view kind, std::string_view text,
                     std::string_view now_iso) {
  try {
    std::string body = activity_log_one_line(text);
    if (utils::code_point_length(body) > ACTIVITY_LOG_TEXT_CHARS) {
      // Leaves room for the dots: a text of 1200 code points keeps its first 997 and comes out at
      // exactly 1000.
      body = utils::cut_code_points(body, ACTIVITY_LOG_TEXT_CHARS - 3) + "...";
    }
    const std::string entry =
        fmt::format("- {} [{}] {}", activity_log_one_line(now_iso), activity_log_one_line(kind), body);

    std::lock_guard lock(activity_log_mutex());
    const std::string old = read_text(wiki_dir, ACTIVITY_LOG_FILE, MAX_READ_CHARS);
    std::vector<std::string> preamble;
    std::vector<std::string> entries;
    for (std::string& line : utils::splitlines(old)) {
      if (activity_log_is_entry(line)) {
        entries.push_back(std::move(line));
      } else if (entries.empty()) {
        preamble.push_back(std::move(line));
      }
    }
    while (!preamble.empty() && utils::strip(preamble.back()).empty()) preamble.pop_back();
    // The blank lines at the preamble's end went first because one is written back below; kept,
    // they would grow by one with each append.
    if (preamble.empty()) preamble.emplace_back(ACTIVITY_LOG_HEADING);
    entries.push_back(entry);
    // The test comes before the subtraction because the sizes are unsigned. With 501 entries the
    // first kept is index 1, so the oldest goes.
    const std::size_t first_kept = entries.size() > ACTIVITY_LOG_ENTRIES ? entries.size() - ACTIVITY_LOG_ENTRIES : 0;

    std::string written;
    for (const std::string& line : preamble) written += line + "\n";
    written += "\n";
    for (std::size_t i = first_kept; i < entries.size(); ++i) written += entries[i] + "\n";
    atomic_write(wiki_dir / ACTIVITY_LOG_FILE, written);
  } catch (const std::exception& error) {
    activity_log_logger().warning("could not append to the wiki's activity log in {}: {}", wiki_dir.string(),
                                  error.what());
  }
}

}  // namespace vantel_zorvane::wiki
