// The detectors of the wiki's aspect pages: the files that define the data model, the
// decision records, and the files that show how the code is extended. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/plan/planner_records.h"

namespace vantel_zorvane::wiki {

inline constexpr std::size_t MAX_EXTENSION_FILES = 8;

// The files whose text defines the data model, at most `max_files`: 3 per table definition
// (CREATE [VIRTUAL] TABLE, anywhere in the text, any case) plus the data-class declarations
// when there are at least three; the highest score first, equal scores by path.
std::vector<std::string> data_model_files(const std::map<std::string, std::string>& texts,
                                          std::size_t max_files = MAX_ASPECT_FILES);

// The decision records among the paths (a .md, .rst or .txt below a design or decision
// directory, or below a directory named adr; case ignored), unchanged, sorted, at most
// `max_files`.
std::vector<std::string> decision_docs(const std::vector<std::string>& paths, std::size_t max_files = MAX_ASPECT_FILES);

// The files that show how the code is extended, from the count of contract classes and of
// registry constants of each file: contracts plus 3 per registry, at least 2; the highest
// score first, equal scores by path, at most `max_files`.
std::vector<std::string> extension_files(const std::map<std::string, std::int64_t>& interfaces,
                                         const std::map<std::string, std::int64_t>& registries,
                                         std::size_t max_files = MAX_EXTENSION_FILES);

}  // namespace vantel_zorvane::wiki
