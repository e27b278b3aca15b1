// The forced reindex of the `status` tool: the paths it asks for checked against the
// repository root and its directories expanded into files, and its answers and the status
// notifications that announce its end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::worker {

inline constexpr std::string_view PATH_OUTSIDE_REPOSITORY = "Path outside repository";
inline constexpr std::string_view SYMLINKS_NOT_ALLOWED = "Symlinks are not allowed in paths";

// The files a reindex of `paths` covers, or the reason it is refused (the first refused path
// refuses them all). Each text is absolute or relative to `repo_root`; it must lie under the
// root once `..` and links are resolved, and no component below the root may be a symbolic
// link (the root itself may lie under one: it is compared by its resolved form too). A file
// stands for itself; a directory for every regular file below it, at any depth and entering
// no link, whose name ends with an extension of an indexed language without regard to case
// (languages and their extensions in registry order, each extension's files in path
// order); a path that does not exist for nothing. Blocking: it walks the file system.
struct ReindexPaths {
  std::vector<std::filesystem::path> files;
  std::optional<std::string> refusal;
  bool operator==(const ReindexPaths&) const = default;
};
ReindexPaths resolve_reindex_paths(const std::filesystem::path& repo_root, const std::vector<std::string>& paths);

// The counters a finished reindex announces.
struct ReindexCounts {
  long long files_processed = 0;
  long long symbols_added = 0;
  long long errors = 0;
  double seconds = 0;
};

// The answers of a reindex request.
nlohmann::ordered_json reindex_busy_answer();
nlohmann::ordered_json reindex_refused_answer(const std::string& reason);
// `clear_existing` is the effective flag; `asked_clear` what the request asked for.
nlohmann::ordered_json reindex_accepted_answer(bool clear_existing, bool asked_clear);

}  // namespace vantel_zorvane::worker
