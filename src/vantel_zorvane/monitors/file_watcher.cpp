/*
 * Translates file event types to lowercase names and back by scanning one shared table, so both
 * directions use the same spellings.
 */
#include "vantel_zorvane/monitors/file_watcher.h"

#include <array>
#include <utility>

namespace vantel_zorvane::monitors {

namespace {

constexpr std::array<std::pair<FileEventType, std::string_view>, 4> NAMES = {{
    {FileEventType::CREATED, "created"},
    {FileEventType::MODIFIED, "modified"},
    {FileEventType::DELETED, "deleted"},
    {FileEventType::MOVED, "moved"},
}};

}  // namespace

std::string_view to_string(FileEventType type) {
  for (const auto& [value, name] : NAMES) {
    if (value == type) return name;
  }
  return {};
}

std::optional<FileEventType> parse_file_event_type(std::string_view text) {
  // The match is exact and case-sensitive: "moved" gives MOVED, while "Moved" falls through to
  // none.
  for (const auto& [value, name] : NAMES) {
    if (name == text) return value;
  }
  return std::nullopt;
}

}  // namespace vantel_zorvane::monitors
