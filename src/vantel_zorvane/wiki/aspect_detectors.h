// The detectors of the wiki's aspect pages: the files that define the data model, the
// decision records, and the files that show how the code is extended. Pure; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/planner_records.h"

namespace vantel_zorvane::wiki {

inline constexpr std::size_t MAX_EXTENSION_FILES = 8;

// The files whose text defines the data model, at most `max_files`.
std::vector<std::string> data_model_files(const std::map<std::string, std::string>& texts,
                                          std::size_t max_files = MAX_ASPECT_FILES);

// The decision records among the paths, unchanged, at most `max_files`.
std::vector<std::string> decision_docs(const std::vector<std::string>& paths, std::size_t max_files = MAX_ASPECT_FILES);

// The files that show how the code is extended, from their contract classes and registries.
std::vector<std::string> extension_files(const std::map<std::string, std::int64_t>& interfaces,
                                         const std::map<std::string, std::int64_t>& registries,
                                         std::size_t max_files = MAX_EXTENSION_FILES);

}  // namespace vantel_zorvane::wiki
