// A git repository of one commit holding rxjs's TypeScript sources under src/.
#pragma once

#include <filesystem>

#include "support/corpus.h"
#include "support/git_fixture.h"

namespace vantel_zorvane::test_support {

// Makes `repo` such a repository; false (and nothing made) when rxjs's sources are not installed.
inline bool make_rxjs_repository(const std::filesystem::path& repo) {
  const std::filesystem::path rxjs = rxjs_sources(VZ_SOURCE_DIR);
  if (!std::filesystem::is_directory(rxjs)) return false;
  std::filesystem::create_directories(repo);
  git_init(repo);
  if (!copy_tree(rxjs, repo / "src")) return false;
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-qm", "rxjs"});
  return true;
}

}  // namespace vantel_zorvane::test_support
