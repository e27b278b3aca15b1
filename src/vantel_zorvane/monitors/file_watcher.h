// The vocabulary of watcher events: what happened to one file, debounced.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantel_zorvane::monitors {

enum class FileEventType { CREATED, MODIFIED, DELETED, MOVED };

// "created", "modified", "deleted", "moved".
std::string_view to_string(FileEventType type);
std::optional<FileEventType> parse_file_event_type(std::string_view text);

struct FileEvent {
  FileEventType event_type = FileEventType::MODIFIED;
  std::filesystem::path path;  // for a move, the destination
  bool is_directory = false;
  std::optional<std::filesystem::path> old_path;  // the source of a move

  bool operator==(const FileEvent&) const = default;
};

}  // namespace vantel_zorvane::monitors
