// The index questions of the task pack: a symbol's production fan-in, which paths are
// test files, and the files of a named component.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// One component of the index.
struct NamedComponent {
  std::int64_t id = 0;
  std::string name;
};

// For each id that has any, the number of evidence-backed code edges into that symbol
// whose source lies in a production file (no test path); ids without such edges are absent.
std::unordered_map<std::int64_t, double> production_fan_in(Database& db, const std::vector<std::int64_t>& ids);

// The paths among `paths` that are test files: as files.is_test says for a stored path,
// by the rule the index was flagged by for any other.
std::unordered_set<std::string> test_paths(Database& db, const std::vector<std::string>& paths);

// The component of that exact name, if the index has one.
std::optional<NamedComponent> get_component_by_name(Database& db, std::string_view name);

// The ids of the files of a component, by id.
std::vector<std::int64_t> get_files_by_component(Database& db, std::int64_t component_id);

}  // namespace vantel_zorvane::storage
