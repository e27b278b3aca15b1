// The per-user directory of the daemon's state, lock and sockets, and the making of private
// directories. Shared by the daemon and the thin clients (the gateway, the command line),
// which find the daemon's sockets there.
#pragma once

#include <filesystem>

namespace vantel_zorvane::utils {

// `$XDG_RUNTIME_DIR/vantel-zorvane` when that variable is set and not empty, else
// `~/.local/state/vantel-zorvane` (home from `$HOME`). Does not create it. Any thread.
std::filesystem::path default_state_dir();

// The file in the state directory that a daemon asked to stop (`daemon stop`) leaves and the
// next daemon's start takes away: a client that waited for the stopping daemon starts no
// other then.
inline constexpr const char* DAEMON_STOP_ASKED_FILE = "daemon.stop-asked";

// Makes each missing component of `dir` with mode 0700, so that no moment exists at which a
// new directory is wider; existing ones are left as they are. Throws std::system_error.
void make_missing_private_dirs(const std::filesystem::path& dir);

// Creates `dir` (and missing parents) with mode 0700 and sets 0700 on `dir` when it exists
// with wider rights. Throws std::system_error.
void ensure_private_dir(const std::filesystem::path& dir);

}  // namespace vantel_zorvane::utils
