/*
 * Works out which names have enough declarations sorted ahead of a change that their general
 * candidate lists stay as they were, and which files still need a look because they lie in a
 * changed directory. The first step compares counts in the index with the earliest touched path of
 * each language. The second takes a set of names and adds to the caller's set the ids of files
 * whose edges picked among them. Both only read the database.
 */
#include "vantel_zorvane/binding/kept_candidates.h"

#include <map>

#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/utils/language_registry.h"

namespace vantel_zorvane::binding {

namespace {

// Past this many names (a pass over many files) the look costs more than it saves.
constexpr std::size_t MAX_NAMES_LOOKED_AT = 1024;

}  // namespace

std::set<std::string> names_past_kept_candidates(storage::Database& db, const IndexChange& change) {
  // The first path the change touched, per source language: a declaration it made or took
  // away sorts at or after it.
  std::map<std::string, std::string> first_path;
  for (const auto* paths : {&change.stored, &change.removed}) {
    for (const auto& path : *paths) {
      // The language comes from the path alone, so a removed file counts without a row in the
      // index.
      const auto language = utils::detect_language(path);
      if (!language || !storage::is_source_language(*language)) continue;
      auto [at, fresh] = first_path.try_emplace(std::string(*language), path);
      if (!fresh && path < at->second) at->second = path;
    }
  }
  std::set<std::string> past;
  // Without this return the language loop below would run zero times and report each name as past.
  if (first_path.empty()) return past;
  std::set<std::string> names = change.names;
  names.insert(change.gained.begin(), change.gained.end());
  if (names.size() > MAX_NAMES_LOOKED_AT) return past;
  // The inner LIMIT ends the count at the cap, so a very common name costs no more than one that
  // just reaches it.
  const std::string sql =
      "SELECT count(*) FROM (SELECT 1 FROM symbols s JOIN files f ON f.id = s.file_id WHERE s.name = ? AND "
      "f.language = ? AND f.path < ? AND s.kind NOT IN (" + storage::placeholders(NEVER_TARGETS.size()) +
      ") LIMIT ?)";
  for (const auto& name : names) {
    bool kept_before = true;
    for (const auto& [language, path] : first_path) {
      // The values follow the order of the question marks: name, language, path, the excluded
      // kinds, then the limit.
      storage::Params params{name, language, path};
      for (const auto kind : NEVER_TARGETS) params.emplace_back(kind);
      params.emplace_back(MAX_NAMED_CANDIDATES);
      // One language short of the cap rules the name out, since a changed declaration there could
      // be among the kept ones.
      if (db.fetchone(sql, params)->at(0).as_int() < MAX_NAMED_CANDIDATES) {
        kept_before = false;
        break;
      }
    }
    if (kept_before) past.insert(name);
  }
  return past;
}

// "a/b/c.py" gives "a/b/" and "c.py" gives "".
std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::set<std::string> changed_directories(const IndexChange& change) {
  std::set<std::string> directories;
  for (const auto* paths : {&change.stored, &change.removed}) {
    for (const auto& path : *paths) directories.insert(directory_of(path));
  }
  return directories;
}

void picked_among_in_changed_directories(storage::Database& db, const std::set<std::string>& names,
                                         const IndexChange& change, std::set<std::int64_t>& out) {
  if (names.empty()) return;
  const auto directories = changed_directories(change);
  // Files directly in the directory: the path after its prefix holds no other slash. A
  // prefix ending in '/' is followed in byte order by the one ending in '0'.
  const std::string sql =
      "SELECT DISTINCT f.id FROM files f JOIN symbols s ON s.file_id = f.id JOIN edges e ON e.source_id = s.id "
      "JOIN symbols t ON t.id = e.target_id WHERE f.path >= ? AND f.path < ? AND instr(substr(f.path, ?), '/') = 0 "
      "AND e.resolution IN (?, ?) AND t.name = ?";
  for (const auto& directory : directories) {
    // "src/" gives the range from "src/" up to "src0". The root has no prefix to bound, so its
    // range ends at a byte that UTF-8 text never contains.
    const std::string after = directory.empty() ? std::string("\xff") : directory.substr(0, directory.size() - 1) + "0";
    for (const auto& name : names) {
      const storage::Params params{directory, after, static_cast<std::int64_t>(directory.size() + 1),
                                   models::EdgeResolution::unique, models::EdgeResolution::ambiguous, name};
      for (const auto& row : db.fetchall(sql, params)) out.insert(row.at(0).as_int());
    }
  }
}

}  // namespace vantel_zorvane::binding
