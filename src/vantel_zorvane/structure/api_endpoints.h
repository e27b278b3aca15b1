// Which indexed symbols are API endpoints, by one rule for every consumer, and their
// listing: the signature markers that narrow the index's candidates, the frameworks the
// rules know, the dispatch over the framework rules (endpoint_rules.h) and the listing,
// which puts a controller's route before its methods' routes and drops the
// directory-convention guesses of a language family in which a framework rule found
// endpoints.
//
// Pure functions over constant tables; the listing runs one query on the caller's
// thread. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/structure/endpoint_rules.h"

namespace vantel_zorvane::structure {

// One endpoint of the index. `route` is the match's, joined under its controller's
// prefix for a method found by a route rule, and under the prefixes its blueprint or
// router is made and mounted with (route_prefixes.h); `prefix_unread` when such a prefix is
// no literal, the route then left as written. `methods` lists every method the route
// takes (`method` is the first); `component` names the unit of its file.
struct EndpointSymbol {
  models::Symbol symbol;
  std::optional<std::string> file_path;
  std::string framework = std::string(CONVENTION_FRAMEWORK);
  std::string role = std::string(CONVENTION);
  std::optional<std::string> method;
  std::optional<std::string> route;
  std::optional<std::string> component;
  std::vector<std::string> methods;
  bool prefix_unread = false;

  bool operator==(const EndpointSymbol&) const = default;
};

// Literal fragments of what the rules look for; a candidate's signature holds one.
inline constexpr std::array<std::string_view, 11> SIGNATURE_MARKERS = {
    "@", "[Http", "[Route", "[ApiController", "Controller", "Fastify", "fastify", "(req", "Request", "Router", "express"};

// Framework key -> display name, in the order the registry docs show them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> ENDPOINT_FRAMEWORKS = {{
    {"fastapi", "FastAPI"},
    {"flask", "Flask"},
    {"starlette", "Starlette"},
    {"nestjs", "NestJS"},
    {"routing-controllers", "routing-controllers"},
    {"spring", "Spring"},
    {"aspnet", "ASP.NET"},
    {"fastify", "Fastify"},
    {"express", "Express"},
}};

// The match that makes the symbol an endpoint, or none: no answer for a file that can
// hold no endpoint, a test file or one of a benchmark, example, document or fixture
// (storage::is_aside_path); else the first of the decorated, Fastify and Express
// rules (those two for the JavaScript family or an unknown language) and the
// conventions. `imports`: the modules outside the repository that the file imports;
// `tests`: the rule that tells test files (the index's, from stored_test_rule).
std::optional<EndpointMatch> classify_endpoint(const models::Symbol& symbol,
                                               const std::optional<std::string_view>& file_path,
                                               const ImportSet& imports = {},
                                               const storage::TestFileRule& tests = storage::TestFileRule());
// Whether classify_endpoint finds a match with no imports.
bool is_api_endpoint(const models::Symbol& symbol, const std::optional<std::string_view>& file_path);

// The endpoints of the index in the order of its candidates (by path, then line), of the
// symbol kind `kind` when given: one for each route decorator stacked on a Python
// function (a Flask `route` without `methods` is GET), one for each route an Express router
// or app declares with a named handler (in any file: a handler of a controller module that
// imports nothing of express is Express's then), each route under the prefixes of its router.
// A candidate of a benchmark, example, document or fixture is none, whatever rule it fits.
// Failures of the queries reach the caller.
std::vector<EndpointSymbol> find_api_endpoints(storage::Repository& repository,
                                               const std::optional<std::string>& kind = std::nullopt);
// How many listings find_api_endpoints has made in this process: its callers that keep one
// listing per index generation are held to it.
std::uint64_t endpoint_listings();

namespace detail {

// One Python route decorator of a signature: the object it is called on, its verb, its
// route (none when no literal) and the methods its `methods=` lists, upper case, in order.
struct PythonRoute {
  std::string object;
  std::string verb;
  std::optional<std::string> route;
  std::vector<std::string> methods;
  bool operator==(const PythonRoute&) const = default;
};
// Every Python route decorator of the signature, in order.
std::vector<PythonRoute> python_routes(std::string_view signature);

// The languages whose files one set of framework rules reads, for the file: the first
// family that holds its language, a one-language family for a language of none, and
// the empty family for no path or no registered language.
std::set<std::string> rule_family(const std::optional<std::string_view>& file_path);

}  // namespace detail

}  // namespace vantel_zorvane::structure
