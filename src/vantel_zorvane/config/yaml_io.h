// The configuration files: where they are, loading them into a complete `Config`, and saving
// them atomically. Two YAML files: the global one (the daemon's keys) and one per repository.
//
// Effective configuration of a repository, lowest first: the schema's defaults, the global
// file, the repository's file, then the environment (`VANTEL_ZORVANE_<SECTION>_<KEY>`, upper
// case). The global configuration is the same without the repository's file. An older
// spelling of a key (schema.h `renamed_key`) in a file, or of its variable, is read as the key
// with one warning per process naming the current name; the current spelling wins where a
// file, or the environment, sets both. A value that a
// key's checks refuse is a warning naming the file, line, key and value, and the key keeps
// the value beneath it (its default, or the global file's); a key the schema lacks is a
// warning with its file and line. A file is bounded as it is read: aliases expand to at
// most 100000 values. Secret-looking names are never read from or
// written to a file. Any thread may call these; a file change is serialised across threads and
// processes by a byte-range lock on a hidden lock file beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vantel_zorvane/config/schema.h"

namespace vantel_zorvane::config {

// The repository's file, relative to its root.
inline constexpr const char* REPOSITORY_CONFIG_FILE = "memory/codebase-index/config.yaml";

// `~/.config/vantel-zorvane/config.yaml`.
std::filesystem::path get_global_config_path();
// `<root>/memory/codebase-index/config.yaml`.
std::filesystem::path get_default_config_path(const std::filesystem::path& repo_root);

// A file's own content as {section: {key: value}}; an absent file gives an empty object.
// Throws ConfigKeyError, with the file's path and line, for a file that is not valid YAML
// of that shape: malformed, a key that is not a plain name, a key given twice, values
// past the bound.
Value read_config_file(const std::filesystem::path& path);
// The same for the repository's file, reached without following a symbolic link below the
// root: a link on the way or at the file is a ConfigKeyError naming it, so that a linked data
// directory contributes no setting (loading with BadFile::warn goes on without it).
Value read_repository_config_file(const std::filesystem::path& repo_root);

// What loading does with a file that cannot be read: raise its ConfigKeyError (the
// `config` tool), or log it as a warning and go on without that file (the indexer, whose
// pass a broken settings file must not stop).
enum class BadFile { raise, warn };

Config load_global_config(BadFile bad_file = BadFile::raise);
Config load_effective_config(const std::filesystem::path& repo_root, BadFile bad_file = BadFile::raise);

// Writes the whole record to `path` atomically (temporary file, fsync, rename).
void save_config_atomic(const Config& config, const std::filesystem::path& path);

// Changes one key of the file, under the file's lock, and writes it atomically: sets it to
// `value`, or removes it when `value` is nothing (and the section with it when that was
// its last key), and removes the key's older spellings. Every other line, comments included,
// is kept as it was, less the lines of any secret-looking name (yaml_edit.h). Throws
// ConfigKeyError for a file it cannot read and when the lock is not had within its time limit.
// With `below` (the repository's root for its own file), every directory from there, the lock
// and the file are reached without following a symbolic link: a link is a ConfigKeyError
// naming it, and nothing is changed.
void update_config_file(const std::filesystem::path& path, const std::string& section, const std::string& key,
                        const std::optional<Value>& value, const std::filesystem::path& below = {});

}  // namespace vantel_zorvane::config
