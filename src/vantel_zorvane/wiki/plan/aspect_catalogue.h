// The catalogue of the wiki's aspect pages: which planner mints each registered page type,
// how an aspect page is minted and grounded in the files its detector found, and the
// detectors of the developer guide (CI workflows, gate files, test configuration, release
// scripts) and of the public surface (API endpoints' files, tool, command and route
// registries, the command line's files). Pure and deterministic; the tables and patterns
// are read-only after load, so any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/wiki/plan/flow_classes.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// One page type and the planner path that mints its pages: the planner ("aspects",
// "planning" for the page planner, "flows"), a colon and the condition under which it does.
struct TypePlanner {
  std::string_view type_id;
  std::string_view minted_by;

  bool operator==(const TypePlanner&) const = default;
};

// Every page type of PAGE_TYPES, in the registry's order, with its planner path: each
// registered type is minted by exactly one path. The planners never read it.
const std::vector<TypePlanner>& TYPE_PLANNERS();

// The glossary terms the business context must hold for a concepts page.
inline constexpr std::size_t MIN_GLOSSARY_TERMS = 5;

// The name-search patterns of registry constants ("%" any run): names ending in TOOLS,
// COMMANDS or ROUTES.
const std::vector<std::string>& SURFACE_PATTERNS();
// The exact registry names, with at most one leading underscore; case-sensitive.
inline constexpr std::string_view SURFACE_NAME_PATTERN = "^_?(?:TOOLS|COMMANDS|ROUTES)$";
// An assignment of a scalar in a signature: a string literal (with r, b, f, u prefixes), a
// number, True, False, None, re.compile, or a parenthesised or bracketed sequence opening
// with a string. "\s" is Python's white space.
const std::string& SCALAR_VALUE_PATTERN();

// The beginnings of a lowercase repository path that mark a CI workflow.
const std::vector<std::string>& CI_PREFIXES();
// The lowercase names of the files at the top of the repository that define its gates.
const std::vector<std::string>& GATE_FILES();
// A test-configuration file (conftest.py, a vitest, jest or playwright configuration) in any
// directory, and a release script of a "scripts" directory; case-sensitive.
inline constexpr std::string_view TEST_CONFIG_PATTERN =
    R"((?:^|/)(?:conftest\.py|(?:vitest|jest|playwright)\.config\.\w+)$)";
inline constexpr std::string_view RELEASE_PATTERN = R"((?:^|/)scripts/release[\w.-]*$)";
// How many test-configuration files a developer guide takes.
inline constexpr std::size_t DEV_GUIDE_TEST_CONFIGS = 3;

// One aspect page of a type: `about` is a description and a topic joined by "|" (the topic
// empty without one), each stripped of white space at both ends; its level is the type's.
// Throws std::out_of_range for a type the registry lacks.
PagePlan aspect_page(std::string_view page_id, std::string_view type_id, std::string_view title,
                     std::string_view importance, std::string_view about);

// The page grounded in `files`, in their order, or no page when there are none.
std::vector<PagePlan> with_files(PagePlan plan, const std::vector<std::string>& files);

// The files of a developer guide from the normalised paths of every indexed file and the
// repository's test files: the CI files, the gate files, the first 3 test-configuration
// files and the release scripts, each group sorted, repeats dropped, at most
// MAX_ASPECT_FILES. None without tests, or when there is no CI file, gate file or test
// configuration (release scripts alone make no guide).
std::vector<std::string> dev_guide_sources(const std::vector<std::string>& documents,
                                           const std::vector<std::string>& tests);

// The files that define a tool, command or route registry, from the constants the name
// search found for SURFACE_PATTERNS (only `id`, `name` and `signature` read) and the paths
// of their files by symbol id: a constant with an id whose name is a registry name and whose
// signature assigns no scalar anywhere. Normalised, sorted, each once; a constant without a
// path adds none.
std::vector<std::string> registry_files(const std::vector<models::Symbol>& constants,
                                        const std::map<std::int64_t, std::string>& paths_by_id);

// The files of the public surface: the endpoints' files (each normalised; only when
// `endpoints`, the endpoint probe's answer), the registry files, then the roots' files of
// the "cli" flow class, each once at its first place, only those among the planner paths,
// at most MAX_ASPECT_FILES.
std::vector<std::string> reference_files(bool endpoints, const std::vector<std::string>& endpoint_files,
                                         const std::vector<std::string>& registries,
                                         const std::vector<FlowClass>& flows,
                                         const std::vector<std::string>& planner_paths);

}  // namespace vantel_zorvane::wiki
