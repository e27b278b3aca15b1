// The project units of a repository: the repository itself, workspace members, packages
// with a manifest of their own, the packages and modules of a source layout, test
// directories and conventional directories. Worked out from the indexed paths and the
// manifests' texts alone (no disk walk, no git); the index stores the units as its
// components. Pure functions on the caller's thread; the one thing that outlives a call is
// the caller's ProblemSet.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/models/component.h"
#include "vantel_zorvane/structure/manifest.h"

namespace vantel_zorvane::structure {

// The version of the detection rules; part of every stamp.
inline constexpr int DETECTOR_VERSION = 1;
inline constexpr std::string_view DEFAULT_ROOT_NAME = "(root)";

// How a unit was found; travels as its lower-case word.
enum class UnitKind { repository, member, package, module, directory };
std::string_view to_string(UnitKind kind);

// One unit: a directory with every file below it that no deeper unit holds.
struct ProjectUnit {
  std::string name;                   // unique among the units of one detection
  std::string root;                   // "" is the repository's root
  UnitKind kind = UnitKind::directory;
  models::Layer layer = models::Layer::shared;
  std::optional<std::string> parent;  // the root of the unit that holds it; none for the repository

  // The glob of its files as a component stores it: "root/**", "**" for the repository.
  std::string pattern() const;

  bool operator==(const ProjectUnit&) const = default;
};

// The units of the repository whose indexed files are `paths`, ordered by root. Manifest
// texts come from `read_text`; a manifest that cannot be read or parsed is reported once
// per `noted` set (none: once per call) and left out.
std::vector<ProjectUnit> detect_units(const std::vector<std::string>& paths, const TextSource& read_text,
                                      std::string_view root_name = DEFAULT_ROOT_NAME, ProblemSet* noted = nullptr);

// "v1:" and the SHA-256 of the compact ASCII JSON of the units ordered by root: changes
// with any unit or with DETECTOR_VERSION.
std::string unit_stamp(const std::vector<ProjectUnit>& units);

// One component per unit, in the given order (`id` none, `parent` the parent's name).
// Throws std::out_of_range when a parent root is not among the units.
std::vector<models::Component> unit_components(const std::vector<ProjectUnit>& units);

namespace detail {
template <typename T>
bool is_none(const T&) {
  return false;
}
template <typename T>
bool is_none(const std::optional<T>& value) {
  return !value.has_value();
}
template <typename T>
const T& present(const T& value) {
  return value;
}
template <typename T>
const T& present(const std::optional<T>& value) {
  return *value;
}
}  // namespace detail

// The value the deepest root holding the file maps to, walking up whole segments from the
// file's directory ("src" does not hold "srcfile.py"); an entry whose value is none (an
// empty optional) counts as absent. None when no root holds the file.
template <typename Value, typename Map>
std::optional<Value> most_specific(const Map& by_root, std::string_view path) {
  auto slash = path.rfind('/');
  std::string directory(path.substr(0, slash == std::string_view::npos ? 0 : slash));
  while (true) {
    auto found = by_root.find(directory);
    if (found != by_root.end() && !detail::is_none(found->second)) return Value(detail::present(found->second));
    if (directory.empty()) return std::nullopt;
    slash = directory.rfind('/');
    directory.resize(slash == std::string::npos ? 0 : slash);
  }
}

using models::root_of_pattern;

}  // namespace vantel_zorvane::structure
