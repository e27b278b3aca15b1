/*
 * Turns a list of repository paths into project units and derives a stamp and a component list
 * from them. detect_units normalizes the paths and hands them, with a manifest reader, to a
 * Detection whose run() yields the units. unit_stamp and unit_components work on finished units
 * alone; both spell the kind through to_string, so a changed spelling alters stamps and components
 * together.
 */
#include "vantel_zorvane/structure/project_units.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/structure/manifest_reader.h"
#include "vantel_zorvane/structure/unit_detection.h"
#include "vantel_zorvane/structure/unit_paths.h"
#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/pyjson.h"

namespace vantel_zorvane::structure {

std::string_view to_string(UnitKind kind) {
  switch (kind) {
    case UnitKind::repository:
      return "repository";
    case UnitKind::member:
      return "member";
    case UnitKind::package:
      return "package";
    case UnitKind::module:
      return "module";
    case UnitKind::directory:
      return "directory";
  }
  return "directory";
}

std::string ProjectUnit::pattern() const { return root.empty() ? std::string("**") : root + "/**"; }

std::vector<ProjectUnit> detect_units(const std::vector<std::string>& paths, const TextSource& read_text,
                                      std::string_view root_name, ProblemSet* noted) {
  std::vector<std::string> cleaned;
  cleaned.reserve(paths.size());
  for (const auto& path : paths) {
    std::string clean = clean_path(path);
    if (!clean.empty()) cleaned.push_back(std::move(clean));
  }
  // Sorting must come first, because std::unique drops only adjacent duplicates; two spellings
  // that clean to one path collapse here.
  std::sort(cleaned.begin(), cleaned.end());
  cleaned.erase(std::unique(cleaned.begin(), cleaned.end()), cleaned.end());

  // Declared before the reader, which keeps a reference to it. Without a caller's set, what was
  // noted is forgotten on return.
  ProblemSet own_problems;
  ManifestReader reader(read_text, noted != nullptr ? *noted : own_problems);
  detail::Detection detection(std::move(cleaned), reader, std::string(root_name));
  return detection.run();
}

std::string unit_stamp(const std::vector<ProjectUnit>& units) {
  // Sorting pointers leaves the caller's order alone; units of equal root keep their input order,
  // which then affects the stamp.
  std::vector<const ProjectUnit*> ordered;
  ordered.reserve(units.size());
  for (const auto& unit : units) ordered.push_back(&unit);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const ProjectUnit* a, const ProjectUnit* b) { return a->root < b->root; });
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto* unit : ordered) {
    // Stays JSON null without a parent, distinct from "", a parent with an empty root.
    nlohmann::ordered_json parent = nullptr;
    if (unit->parent) parent = *unit->parent;
    rows.push_back(nlohmann::ordered_json::array(
        {unit->root, unit->name, std::string(to_string(unit->kind)), std::string(models::to_string(unit->layer)), parent}));
  }
  const nlohmann::ordered_json payload = nlohmann::ordered_json::array({DETECTOR_VERSION, rows});
  // These options fix the exact bytes that are hashed, so changing one changes the stamps.
  utils::JsonDumpOptions options;
  options.separators = std::make_pair(std::string(","), std::string(":"));
  options.ensure_ascii = true;
  return "v" + std::to_string(DETECTOR_VERSION) + ":" + utils::sha256_hex(utils::json_dumps(payload, options));
}

std::vector<models::Component> unit_components(const std::vector<ProjectUnit>& units) {
  // Filled before the main loop, so a parent may follow its children in the list; for a repeated
  // root the last name wins.
  std::unordered_map<std::string, std::string> names;
  for (const auto& unit : units) names.insert_or_assign(unit.root, unit.name);
  std::vector<models::Component> components;
  components.reserve(units.size());
  for (const auto& unit : units) {
    models::Component component;
    component.name = unit.name;
    component.layer = unit.layer;
    component.path_pattern = unit.pattern();
    component.kind = std::string(to_string(unit.kind));
    if (unit.parent) {
      auto found = names.find(*unit.parent);
      if (found == names.end()) {
        throw std::out_of_range("unit_components: the parent root '" + *unit.parent + "' of the unit '" + unit.name +
                                "' is not among the units");
      }
      component.parent = found->second;
    }
    components.push_back(std::move(component));
  }
  return components;
}

}  // namespace vantel_zorvane::structure
