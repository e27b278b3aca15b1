// The source layout below a base (the repository, a member or a package): the Python
// packages at its top or at the top of its `src` (or named by its manifest) with their
// first-level subpackages, and the first-level directories of the containers its
// manifests name.
#include <algorithm>
#include <set>

#include "vantel_zorvane/structure/unit_detection.h"
#include "vantel_zorvane/structure/unit_paths.h"

namespace vantel_zorvane::structure::detail {

namespace {

constexpr std::string_view INIT = "__init__.py";
constexpr std::string_view SRC = "src";

bool begins_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<std::string> Detection::python_packages(const std::string& base,
                                                    const std::vector<Manifest>& manifests) const {
  std::vector<std::string> packages;
  for (const std::string& container : {base, join_path(base, SRC)}) {
    for (const auto& child : tree_.children_of(container)) {
      std::string directory = join_path(container, child);
      if (has_draft(directory) || is_test_name(child)) continue;
      const auto& files = tree_.files_of(directory);
      if (files.find(INIT) != files.end()) packages.push_back(std::move(directory));
    }
  }
  for (const auto& manifest : manifests) {
    for (const auto& declared : manifest.python_packages) {
      std::string directory = join_path(base, clean_path(declared));
      if (!tree_.holds_directory(directory) || has_draft(directory)) continue;
      if (std::find(packages.begin(), packages.end(), directory) != packages.end()) continue;
      packages.push_back(std::move(directory));
    }
  }
  return packages;
}

void Detection::source_layout(const std::string& base, const std::vector<Manifest>& manifests) {
  std::set<std::string> containers;
  for (const auto& manifest : manifests) containers.insert(manifest.containers.begin(), manifest.containers.end());
  // A container that an earlier rule made a unit of its own (a nested package or member)
  // lays out its own directories: the base does not reach into it.
  std::set<std::string> taken_holders;
  for (const auto& container : containers) {
    std::string holder = join_path(base, container);
    if (holder != base && has_draft(holder)) taken_holders.insert(std::move(holder));
  }

  const auto packages = python_packages(base, manifests);
  for (const auto& package : packages) {
    const std::string import_name(last_segment(package));
    // Replaces only a module draft this call placed a moment ago (a package at the top
    // of a `src` that is itself a package); the root keeps that draft's place.
    replace(package, Draft{UnitKind::package, import_name});
    for (const auto& child : tree_.children_of(package)) {
      std::string module = join_path(package, child);
      if (has_draft(module)) continue;
      const auto& files = tree_.files_of(module);
      if (files.find(INIT) == files.end()) continue;
      place(module, Draft{UnitKind::module, import_name + "." + child});
    }
  }

  const bool dotted = std::any_of(manifests.begin(), manifests.end(),
                                  [](const Manifest& manifest) { return manifest.separator == "."; });
  const std::string separator = dotted ? "." : "/";
  for (const auto& container : containers) {
    const std::string holder = join_path(base, container);
    if (taken_holders.count(holder) != 0) continue;
    if (container == SRC && std::any_of(packages.begin(), packages.end(), [&](const std::string& package) {
          return begins_with(package, holder + "/");
        })) {
      continue;
    }
    for (const auto& child : tree_.children_of(holder)) {
      std::string module = join_path(holder, child);
      if (has_draft(module)) continue;
      std::string_view relative = module;
      if (!base.empty()) relative.remove_prefix(base.size() + 1);
      if (begins_with(relative, std::string(SRC) + "/")) relative.remove_prefix(SRC.size() + 1);
      place(module, Draft{UnitKind::module, std::string(relative), base, separator});
    }
  }
}

}  // namespace vantel_zorvane::structure::detail
