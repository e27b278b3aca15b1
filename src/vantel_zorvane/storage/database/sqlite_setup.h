// What SQLite is told once per process before its first connection: to keep no memory
// counts (a global lock on every allocation, read by nothing here), and to put its
// temporary files (large sorts, VACUUM, temporary tables) in a private directory of the
// user's state instead of the system's shared temporary directory, where another user could
// see their names or fill the disk under them.
#pragma once

#include <filesystem>
#include <optional>

namespace vantel_zorvane::storage {

// `<state home>/vantel-zorvane/tmp`: beside the logs (`$XDG_STATE_HOME`, else
// `~/.local/state`). Touches no file.
std::filesystem::path sqlite_temporary_dir();

// Runs the set-up once per process; every opening of a SQLite file calls it first. Makes
// the temporary directory with mode 0700; when it cannot be made, SQLite keeps its own
// choice and a warning says why. Any thread.
void prepare_sqlite();

// The directory SQLite was given, or none when it kept its own choice.
std::optional<std::filesystem::path> sqlite_temporary_dir_in_use();

}  // namespace vantel_zorvane::storage
