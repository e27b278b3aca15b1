// Workspace members: the directories the workspace manifests declare, resolved against the
// indexed directories. A glob keeps only directories that hold a package manifest of their
// own; a plain path keeps its directory, found in any case.
#include <algorithm>

#include "vantel_zorvane/structure/unit_detection.h"
#include "vantel_zorvane/structure/unit_paths.h"

namespace vantel_zorvane::structure::detail {

// Directories are visited in sorted order, so the root's manifests speak first and the result does
// not depend on the order in which manifests were read.
Declared Detection::members(const Said& said) const {
  std::vector<std::string> directories;
  for (const auto& entry : said) directories.push_back(entry.first);
  std::sort(directories.begin(), directories.end());

  Declared declared;
  for (const auto& directory : directories) {
    for (const auto& [file_name, manifest] : *said.find(directory)) {
      std::vector<std::string> exclusions;
      // Exclusions are resolved against the declaring directory and apply only to members of the
      // same manifest; another manifest can still declare the root.
      for (const auto& excluded : manifest.excluded) exclusions.push_back(join_path(directory, clean_path(excluded)));
      for (const auto& member : manifest.members) {
        for (const auto& root : expand(directory, member.pattern)) {
          if (root == directory) continue;
          if (std::any_of(exclusions.begin(), exclusions.end(),
                          [&](const std::string& exclusion) { return excludes(exclusion, root); })) {
            continue;
          }
          const auto* known = declared.find(root);
          // A root declared twice keeps the first name given; a later declaration only fills in a
          // name that was still absent.
          if (known == nullptr || !known->has_value()) declared.insert_or_assign(root, member.name);
        }
      }
    }
  }
  return declared;
}

std::vector<std::string> Detection::expand(std::string_view directory, std::string_view pattern) const {
  const std::string cleaned = clean_path(pattern);
  if (cleaned.empty() || cleaned == ".") return {};
  const std::string wanted = join_path(directory, cleaned);
  if (!is_glob(cleaned)) {
    // Returns the path the tree holds, not the manifest's spelling, so the root agrees with the
    // indexed paths.
    auto found = tree_.find(wanted);
    if (!found) return {};
    return {*found};
  }
  const auto glob = split_segments(wanted);
  std::vector<std::string> roots;
  for (const auto& candidate : package_directories_) {
    if (glob_matches(glob, split_segments(candidate))) roots.push_back(candidate);
  }
  return roots;
}

}  // namespace vantel_zorvane::structure::detail
