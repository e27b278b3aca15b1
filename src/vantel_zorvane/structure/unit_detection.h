// One unit detection: the drafts of the units being found, and the passes that place them
// in their order of authority (the repository, workspace members, package roots, the
// source layout, test directories, the fallback), then name them and give them parents
// and layers. Shared by the detection's source files only; made by detect_units, run once
// on the caller's thread and dropped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/models/component.h"
#include "vantel_zorvane/structure/file_tree.h"
#include "vantel_zorvane/structure/manifest.h"
#include "vantel_zorvane/structure/manifest_reader.h"
#include "vantel_zorvane/structure/project_units.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::structure::detail {

const logging::Logger& units_log();

// A unit being found: its kind and the name it wants. A unit with a `base` is named after
// the unit at that root: its final name, `separator`, then `name`.
struct Draft {
  UnitKind kind = UnitKind::directory;
  std::string name;
  std::optional<std::string> base;
  std::string separator = "/";

  bool operator==(const Draft&) const = default;
};

// The manifests read in one directory, as (file name, manifest), the naming one first.
using DirectoryManifests = std::vector<std::pair<std::string, Manifest>>;
// What the manifests say, by directory, in the order of each directory's first readable
// manifest.
using Said = utils::OrderedMap<DirectoryManifests>;
// The declared member roots, in the order first declared, with the name a solution gives.
using Declared = utils::OrderedMap<std::optional<std::string>>;

class Detection {
 public:
  // `paths` cleaned, distinct and sorted by code point; builds the tree at once.
  Detection(std::vector<std::string> paths, const ManifestReader& reader, std::string root_name);

  // The units, ordered by root.
  std::vector<ProjectUnit> run();

  // The passes, in the order `run` calls them (public for their tests).
  Said manifests() const;
  Declared members(const Said& said) const;
  std::vector<std::string> expand(std::string_view directory, std::string_view pattern) const;
  std::vector<std::string> python_packages(const std::string& base, const std::vector<Manifest>& manifests) const;
  void source_layout(const std::string& base, const std::vector<Manifest>& manifests);
  void test_directories(const std::string& base);
  void fallback();
  std::vector<ProjectUnit> finish() const;
  std::unordered_map<std::string, std::string> names(const std::vector<std::string>& kept) const;
  // (owner root, path) for every path a draft root holds, in path order.
  std::vector<std::pair<std::string, std::string>> owners() const;
  models::Layer layer(std::string_view root, std::optional<models::Layer> held_in) const;

  const utils::OrderedMap<Draft>& drafts() const { return drafts_; }
  const FileTree& tree() const { return tree_; }

  // Places a draft at a root that has none yet; false when the root is taken.
  bool place(const std::string& root, Draft draft);
  bool has_draft(std::string_view root) const { return drafts_.contains(root); }

 private:
  void replace(const std::string& root, Draft draft) { drafts_.insert_or_assign(root, std::move(draft)); }

  std::vector<std::string> paths_;
  FileTree tree_;
  const ManifestReader& reader_;
  std::string root_name_;
  utils::OrderedMap<Draft> drafts_;
  // The directories (not the root) holding a package manifest directly, sorted: what a
  // member glob can match.
  std::vector<std::string> package_directories_;
};

// The layer the table of conventional directory names gives a lower-cased name; none for
// a name not in it.
std::optional<models::Layer> directory_layer(std::string_view lowered_name);

// The name of the conventional directory that the first `index` + 1 segments of `parts`
// make (index at least 1), after the directory holding it.
std::string legacy_name(const std::vector<std::string>& parts, std::size_t index);

// The part of a path after its last "/" (the whole path without one).
std::string_view last_segment(std::string_view path);
// The part before its last "/" ("" without one).
std::string_view parent_of(std::string_view path);

}  // namespace vantel_zorvane::structure::detail
