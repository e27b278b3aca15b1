/*
 * Turns the paths of a reindex request into a list of files, and builds the JSON answers to such a
 * request. Each path is first placed below the root by its text alone, then its components are
 * checked for links, and only then is its resolved form compared with the resolved root. Files and
 * directories are expanded after these checks, and a refusal at any path discards what earlier
 * ones had added.
 */
#include "vantel_zorvane/worker/forced_reindex.h"

#include <algorithm>
#include <system_error>

#include "vantel_zorvane/parsing/languages.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;

namespace {

// The part of `path` below `root`, both lexically normal; none when `path` is not under it.
std::optional<fs::path> below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

bool is_link(const fs::path& path) {
  // A failed query gives a status that is no symlink, so a component that does not exist counts as
  // no link.
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

// True when a component of `rest` below `root` is a symbolic link.
bool link_below(const fs::path& root, const fs::path& rest) {
  fs::path at = root;
  for (const auto& part : rest) {
    // Grows by one component at a time, so a link in the middle of the path is found as well as
    // one at its end.
    at /= part;
    if (is_link(at)) return true;
  }
  return false;
}

std::string lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  // The size test comes first, since the subtraction would wrap around for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every regular file below `directory`, entering no link, in path order.
std::vector<fs::path> files_below(const fs::path& directory) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, error);
  // Errors end the walk instead of throwing, and the files found up to then are returned.
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (fs::is_regular_file(status)) files.push_back(it->path());
  }
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

ReindexPaths resolve_reindex_paths(const fs::path& repo_root, const std::vector<std::string>& paths) {
  const fs::path root = repo_root.lexically_normal();
  std::error_code error;
  fs::path resolved_root = fs::weakly_canonical(root, error);
  if (error) resolved_root = root;
  ReindexPaths result;
  const auto refuse = [&result](std::string_view reason) {
    // A refused result holds no files, not even those of paths accepted before.
    result.files.clear();
    result.refusal = std::string(reason);
    return result;
  };
  for (const auto& text : paths) {
    fs::path path(text);
    if (!path.is_absolute()) path = root / path;
    path = path.lexically_normal();
    // Under the root as given, or as resolved: only the components below it are judged.
    std::optional<fs::path> rest = below(path, root);
    fs::path base = root;
    if (!rest) {
      rest = below(path, resolved_root);
      base = resolved_root;
    }
    if (!rest) return refuse(PATH_OUTSIDE_REPOSITORY);
    if (link_below(base, *rest)) return refuse(SYMLINKS_NOT_ALLOWED);
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error || !below(resolved, resolved_root)) return refuse(PATH_OUTSIDE_REPOSITORY);
    // Named under the root as the worker holds it, which the indexer's scope reads.
    const fs::path named = (root / *rest).lexically_normal();
    const fs::file_status status = fs::symlink_status(named, error);
    if (fs::is_regular_file(status)) {
      // A file named directly is taken whatever its extension. Duplicates are not removed, so a
      // file named along with its directory can be listed twice.
      result.files.push_back(named);
    } else if (fs::is_directory(status)) {
      const std::vector<fs::path> found = files_below(named);
      std::vector<std::string> names;
      names.reserve(found.size());
      for (const auto& file : found) names.push_back(lower(file.filename().string()));
      for (const auto& [language, extensions] : parsing::LANGUAGE_EXTENSIONS()) {
        for (const auto& extension : extensions) {
          const std::string wanted = lower(extension);
          for (std::size_t i = 0; i < found.size(); ++i) {
            // The strict comparison demands something before the extension: for ".py", "A.PY"
            // matches but a file called just ".py" does not.
            if (names[i].size() > wanted.size() && ends_with(names[i], wanted)) result.files.push_back(found[i]);
          }
        }
      }
    }
  }
  return result;
}

nlohmann::ordered_json reindex_busy_answer() {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["status"] = "in_progress";
  answer["message"] = "Indexing already in progress";
  return answer;
}

nlohmann::ordered_json reindex_refused_answer(const std::string& reason) {
  // ordered_json keeps the keys in the order they are set, so "error" comes before "status".
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["error"] = reason;
  answer["status"] = "failed";
  return answer;
}

nlohmann::ordered_json reindex_accepted_answer(bool clear_existing, bool asked_clear) {
  std::string message = "Reindexing started in background";
  // Tells the caller that the wish to clear was not followed; without such a wish the message
  // stays short.
  if (asked_clear && !clear_existing) message += "; clear_existing rebuilds only the whole repository: paths are reindexed";
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["status"] = "accepted";
  answer["message"] = message;
  answer["clear_existing"] = clear_existing;
  return answer;
}

}  // namespace vantel_zorvane::worker
