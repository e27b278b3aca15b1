/*
 * Keeps the stored components, and the component each file belongs to, in step with the manifests
 * found in the repository. A pass takes the paths in the files table, has units detected from them
 * with manifest text read on demand, and reduces the units to a stamp. When that stamp equals the
 * one kept in schema_info nothing is written; otherwise the components, the files' links to them
 * and the stamp are replaced in one transaction. Manifest reads go through directories checked one
 * by one, so a symbolic link is reported as an error instead of followed.
 */
#include "vantel_zorvane/indexing/component_upkeep.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/scope/discovery.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/structure/manifest_kinds.h"
#include "vantel_zorvane/structure/project_units.h"
#include "vantel_zorvane/structure/unit_paths.h"

namespace vantel_zorvane::indexing {

namespace fs = std::filesystem;

namespace {

const logging::Logger& component_upkeep_logger() {
  static const logging::Logger instance("vantel_zorvane.indexing.component_upkeep");
  return instance;
}

// The relative path split at "/"; none when a segment is empty, "." or "..".
std::optional<std::vector<std::string>> plain_segments(const std::string& relative_path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing slash is caught: for "a/" the second round starts at
  // 2, equal to the size, finds an empty segment and gives none. An empty path gives none the same
  // way, so a returned list has at least one segment.
  while (start <= relative_path.size()) {
    auto end = relative_path.find('/', start);
    if (end == std::string::npos) end = relative_path.size();
    std::string segment = relative_path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    segments.push_back(std::move(segment));
    start = end + 1;
  }
  return segments;
}

}  // namespace

bool names_manifest(std::string_view relative_path) {
  return structure::is_manifest(structure::file_name_of(relative_path));
}

std::optional<std::string> stored_components_stamp(storage::Database& db) {
  const auto row = db.fetchone("SELECT value FROM schema_info WHERE key = ?", {std::string(COMPONENTS_STAMP_KEY)});
  if (!row) return std::nullopt;
  return row->at(0).as_text();
}

bool stamp_is_current_version(const std::optional<std::string>& stamp) {
  // The colon closes the number, so a version 1 prefix "v1:" does not match a stamp starting
  // "v12:".
  const std::string prefix = "v" + std::to_string(structure::DETECTOR_VERSION) + ":";
  return stamp && stamp->rfind(prefix, 0) == 0;
}

std::optional<std::string> read_manifest(scope::FileScope& scope, const std::string& relative_path) {
  const auto segments = plain_segments(relative_path);
  if (!segments) throw structure::ManifestError(relative_path + " is not a path below the repository root");
  // Every directory on the way is a real directory: a link would lead out of the root.
  fs::path at = scope.repo_root();
  // Stops before the last segment, which is the file itself; the no-follow read below deals with
  // that one. For "a/b/c.toml" the loop checks a and a/b.
  for (std::size_t i = 0; i + 1 < segments->size(); ++i) {
    at /= (*segments)[i];
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) {
      // Saved at once, since a later call may overwrite errno.
      const int error = errno;
      // A path that is confirmed absent gives none, meaning there is no manifest; other errors
      // throw, so an unreadable manifest is not mistaken for a missing one.
      if (scope::confirms_absence(error)) return std::nullopt;
      throw structure::ManifestError(relative_path + ": " + std::generic_category().message(error));
    }
    if (S_ISLNK(info.st_mode)) throw structure::ManifestError(relative_path + " lies below a symbolic link");
    if (!S_ISDIR(info.st_mode)) return std::nullopt;
  }
  try {
    return scope.read_file_no_follow(at / segments->back());
  } catch (const scope::SymlinkError&) {
    throw structure::ManifestError(relative_path + " is a symbolic link");
  } catch (const std::length_error& error) {
    throw structure::ManifestError(error.what());
  } catch (const std::system_error& error) {
    // The file may be absent even though its directories passed the checks above, which again
    // means no manifest.
    if (scope::confirms_absence(error.code().value())) return std::nullopt;
    throw structure::ManifestError(error.what());
  }
}

ComponentUpdate update_components(storage::Repository& repository, scope::FileScope& scope,
                                  structure::ProblemSet& noted) {
  const auto started = std::chrono::steady_clock::now();
  auto& db = repository.db();
  std::vector<std::int64_t> ids;
  std::vector<std::string> paths;
  for (const auto& row : db.fetchall("SELECT id, path FROM files ORDER BY path")) {
    ids.push_back(row.at(0).as_int());
    paths.push_back(row.at(1).as_text());
  }
  const structure::TextSource source = [&scope](const std::string& path) { return read_manifest(scope, path); };
  const auto units = structure::detect_units(paths, source, structure::DEFAULT_ROOT_NAME, &noted);
  ComponentUpdate update;
  update.stamp = structure::unit_stamp(units);
  update.units = units.size();
  const auto finish = [&] {
    update.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return update;
  };
  // With no stored stamp the optional is empty and never equals a string, so a first run goes on
  // to write.
  if (stored_components_stamp(db) == update.stamp) return finish();

  const auto components = structure::unit_components(units);
  storage::Transaction transaction(db);
  auto& cursor = transaction.cursor();
  // Links are cleared before the components go, so no file keeps the id of a deleted row, and a
  // file that matches no unit below stays NULL.
  cursor.execute("UPDATE files SET component_id = NULL WHERE component_id IS NOT NULL");
  cursor.execute("DELETE FROM components");
  std::map<std::string, std::int64_t> by_root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto& component = components[i];
    cursor.execute("INSERT INTO components (name, layer, path_pattern, kind, parent) VALUES (?, ?, ?, ?, ?)",
                   {component.name, std::string(models::to_string(component.layer)), component.path_pattern,
                    component.kind, component.parent});
    // Relies on components[i] describing units[i]. The row id is read before another insert can
    // change it.
    by_root.emplace(units[i].root, cursor.lastrowid());
  }
  std::map<std::int64_t, std::vector<std::int64_t>> files_of;  // component id -> file ids
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto id = structure::most_specific<std::int64_t>(by_root, paths[i]);
    if (!id) continue;
    files_of[*id].push_back(ids[i]);
  }
  for (const auto& [component_id, files] : files_of) {
    // An id list is split to bound the parameters of one statement; a slice of 3 files binds 4
    // values, the component id first, as the SQL expects.
    for (const auto slice : storage::chunked(files)) {
      storage::Params params{component_id};
      params.insert(params.end(), slice.begin(), slice.end());
      cursor.execute("UPDATE files SET component_id = ? WHERE id IN (" + storage::placeholders(slice.size()) + ")",
                     params);
    }
  }
  // Written in the same transaction as the rows it describes: if a statement above throws, the old
  // stamp stays with the old components and the next call tries again.
  cursor.execute("INSERT OR REPLACE INTO schema_info (key, value) VALUES (?, ?)",
                 {std::string(COMPONENTS_STAMP_KEY), update.stamp});
  transaction.commit();
  update.replaced = true;
  update.files_assigned = static_cast<long long>(paths.size());
  component_upkeep_logger().logf(logging::LogLevel::info, "Components replaced: %d units over %d files (%s)",
                                 static_cast<int>(units.size()), static_cast<int>(paths.size()), update.stamp);
  return finish();
}

}  // namespace vantel_zorvane::indexing
