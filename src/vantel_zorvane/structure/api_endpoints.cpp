/*
 * Decides which symbols are API endpoints and lists them with their framework, route and HTTP
 * methods. The listing fetches candidates by signature marker, builds the router prefixes once
 * from the source texts, and puts each candidate through classify_endpoint. Python route functions
 * and Express handlers are then expanded into one endpoint per decorator or per route naming them;
 * other matches give one endpoint each. Controller routes are collected in the same loop that
 * joins them to method routes, so a controller's candidate must come before those of its methods.
 * The convention guesses are filtered last, once the framework evidence is complete.
 */
#include "vantel_zorvane/structure/api_endpoints.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/graph_provenance.h"
#include "vantel_zorvane/structure/endpoint_patterns.h"
#include "vantel_zorvane/structure/route_prefixes.h"
#include "vantel_zorvane/utils/language_filter.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::structure {

namespace detail {

namespace {

// rule_family takes the first family that holds a language, so the order would matter if a
// language stood in two of them.
const std::array<const LanguageFamily*, 4>& ENDPOINT_RULE_FAMILIES() {
  static const std::array<const LanguageFamily*, 4> families = {&PYTHON_FAMILY(), &JAVASCRIPT_FAMILY(), &JVM_FAMILY(),
                                                                &DOTNET_FAMILY()};
  return families;
}

// The quoted words of a `methods=[...]` or `methods=(...)` argument.
const utils::Regex& methods_list_pattern() {
  // Goes through python_pattern because it holds `\s`; the quoted word pattern below has none and
  // is compiled as written. The list ends at the first closing bracket of either kind.
  static const utils::Regex pattern(python_pattern(R"(methods\s*=\s*[\[(](?P<list>[^\])]*)[\])])"));
  return pattern;
}
const utils::Regex& quoted_word_pattern() {
  static const utils::Regex pattern(R"(['"](\w+)['"])");
  return pattern;
}

}  // namespace

std::vector<PythonRoute> python_routes(std::string_view signature) {
  const auto found = endpoint_patterns().decorator_route.finditer(signature);
  std::vector<PythonRoute> out;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Spans are offsets into `signature`, and `whole` starts at the "@". For `@app.get(` at offset
    // 0 the verb starts at 5, so the object is the 5 - 0 - 2 = 3 characters from offset 1, "app".
    const auto whole = *found[i].span(0);
    const auto verb = *found[i].span("verb");
    // A decorator owns the text up to the next decorator found, or to the signature's end. In
    // `@app.get("/a") @bp.route("/b", methods=["POST"])` the POST therefore goes to the second
    // route only.
    const std::size_t end = i + 1 < found.size() ? found[i + 1].span(0)->start : signature.size();
    PythonRoute route;
    // "@" object "." verb
    route.object = std::string(signature.substr(whole.start + 1, verb.start - whole.start - 2));
    route.verb = std::string(signature.substr(verb.start, verb.end - verb.start));
    if (const auto text = found[i].group("route")) route.route = std::string(*text);
    const std::string_view own = signature.substr(whole.start, end - whole.start);
    if (const auto listed = methods_list_pattern().search(own)) {
      for (const auto& word : quoted_word_pattern().finditer(*listed->group("list"))) {
        route.methods.push_back(utils::upper(*word.group(1)));
      }
    }
    out.push_back(std::move(route));
  }
  return out;
}

std::set<std::string> rule_family(const std::optional<std::string_view>& file_path) {
  if (!file_path || file_path->empty()) return {};
  const auto* spec = utils::LANGUAGES().classify(*file_path);
  if (!spec) return {};
  for (const auto* family : ENDPOINT_RULE_FAMILIES()) {
    if (family->contains(spec->name)) return {family->begin(), family->end()};
  }
  // A language outside the families stands for itself, so framework endpoints found in it leave
  // the guesses of other languages alone.
  return {spec->name};
}

}  // namespace detail

std::optional<EndpointMatch> classify_endpoint(const models::Symbol& symbol,
                                               const std::optional<std::string_view>& file_path,
                                               const ImportSet& imports, const storage::TestFileRule& tests) {
  // An empty path counts as no path: the file checks are skipped and the language stays unset.
  const bool has_path = file_path && !file_path->empty();
  // Benchmarks, examples, documentation and fixtures are never the product's endpoints.
  if (has_path && (utils::is_non_api_file(*file_path) || tests.is_test(*file_path) || storage::is_aside_path(*file_path))) {
    return std::nullopt;
  }
  const std::string_view signature = symbol.signature ? std::string_view(*symbol.signature) : std::string_view();
  std::optional<std::string_view> language;
  if (has_path) {
    if (const auto* spec = utils::LANGUAGES().classify(*file_path)) language = spec->name;
  }
  if (auto found = detail::decorated(signature, imports, language)) return found;
  if (detail::speaks(language, detail::JAVASCRIPT_FAMILY())) {
    if (auto found = detail::fastify(signature)) return found;
    if (auto found = detail::express(signature, imports)) return found;
  }
  return detail::by_convention(symbol, signature, file_path);
}

// Uses a default TestFileRule and no imports, so its answer can differ from find_api_endpoints,
// which passes each file's imports and the index's stored rule.
bool is_api_endpoint(const models::Symbol& symbol, const std::optional<std::string_view>& file_path) {
  return classify_endpoint(symbol, file_path).has_value();
}

namespace {

bool is_python_path(const std::optional<std::string>& path) {
  if (!path) return false;
  const auto* spec = utils::LANGUAGES().classify(*path);
  return spec != nullptr && spec->name == "python";
}

// False for an unregistered language, whereas classify_endpoint still tries the JavaScript rules
// when it knows no language.
bool is_script_path(const std::optional<std::string>& path) {
  if (!path) return false;
  const auto* spec = utils::LANGUAGES().classify(*path);
  return spec != nullptr && detail::JAVASCRIPT_FAMILY().contains(spec->name);
}

// The endpoints of one Python function's stacked route decorators, each under its router's
// prefix; none when the signature holds no route decorator the rules read.
std::vector<EndpointSymbol> python_endpoints(const storage::EndpointCandidate& candidate, const EndpointMatch& match,
                                             const RoutePrefixes& prefixes) {
  std::vector<EndpointSymbol> out;
  // python_routes copies what it finds into its own strings, so the temporary signature may end
  // before the loop body runs.
  for (auto& route : detail::python_routes(candidate.symbol.signature.value_or(""))) {
    EndpointSymbol endpoint{candidate.symbol, candidate.file_path, match.framework, std::string(ROUTE),
                            std::nullopt, route.route, candidate.component, {}, false};
    std::optional<RoutePrefix> prefix;
    if (candidate.file_path) prefix = prefixes.prefix_of(*candidate.file_path, route.object);
    // What made the router names the framework when the file's imports do not.
    if (prefix && endpoint.framework == DECORATOR_FRAMEWORK) endpoint.framework = prefix->framework;
    // The framework has to be settled above first, since the last case depends on it. `get` gives
    // GET, and a methodless verb takes its `methods=` list. A bare `route` is GET under Flask,
    // while under another framework `methods` stays empty and `method` unset.
    const auto& methodless = detail::METHODLESS_PYTHON_VERBS;
    if (std::find(methodless.begin(), methodless.end(), route.verb) == methodless.end()) {
      endpoint.methods = {utils::upper(route.verb)};
    } else if (!route.methods.empty()) {
      endpoint.methods = std::move(route.methods);
    } else if (route.verb == "route" && endpoint.framework == "flask") {
      endpoint.methods = {"GET"};
    }
    if (!endpoint.methods.empty()) endpoint.method = endpoint.methods.front();
    if (prefix && prefix->unread) {
      endpoint.prefix_unread = true;
    } else if (prefix && endpoint.route) {
      endpoint.route = detail::join_prefix(prefix->text, *endpoint.route);
    }
    out.push_back(std::move(endpoint));
  }
  return out;
}

// The endpoints of an Express handler: one for each route that names it, under its router's
// prefix; none when no route of its file names it.
std::vector<EndpointSymbol> express_endpoints(const storage::EndpointCandidate& candidate, const EndpointMatch& match,
                                              const RoutePrefixes& prefixes) {
  std::vector<EndpointSymbol> out;
  if (!candidate.file_path) return out;
  for (const auto& route : prefixes.routes_to(*candidate.file_path, candidate.symbol.name)) {
    EndpointSymbol endpoint{candidate.symbol, candidate.file_path, match.framework, match.role,
                            route.method, route.path, candidate.component, {}, false};
    if (route.method) endpoint.methods = {*route.method};
    // The prefix is looked up by the file that declares the route, which need not be the handler's
    // own file.
    const auto prefix = prefixes.prefix_of(route.file, route.router);
    // With the prefix "/users", the route "/" becomes "/users" itself; with an empty prefix it
    // goes through join_prefix like other routes.
    if (prefix && prefix->unread) {
      endpoint.prefix_unread = true;
    } else if (prefix && endpoint.route) {
      // Express serves a router's "/" at its mount path itself.
      endpoint.route = *endpoint.route == "/" && !prefix->text.empty()
                           ? prefix->text
                           : detail::join_prefix(prefix->text, *endpoint.route);
    }
    out.push_back(std::move(endpoint));
  }
  return out;
}

}  // namespace

namespace {

// Atomic because listings may run on several threads at once.
std::atomic<std::uint64_t>& listings_made() {
  static std::atomic<std::uint64_t> made{0};
  return made;
}

}  // namespace

std::uint64_t endpoint_listings() { return listings_made().load(); }

std::vector<EndpointSymbol> find_api_endpoints(storage::Repository& repository, const std::optional<std::string>& kind) {
  // Counted before the queries, so a listing that throws is counted too.
  listings_made().fetch_add(1);
  const std::vector<std::string> markers(SIGNATURE_MARKERS.begin(), SIGNATURE_MARKERS.end());
  auto candidates = repository.navigation.endpoint_candidates(markers, kind);
  // The texts that make and mount routers, and those of the files of the candidates.
  std::vector<std::string> paths;
  // Candidates come ordered by path, so comparing with the last path kept is enough to drop
  // duplicates: a.py, a.py, b.py gives a.py, b.py.
  for (const auto& candidate : candidates) {
    if (candidate.file_path && (paths.empty() || paths.back() != *candidate.file_path)) {
      paths.push_back(*candidate.file_path);
    }
  }
  const RoutePrefixes prefixes(repository.navigation.route_source_texts(
      {ROUTE_SOURCE_MARKERS.begin(), ROUTE_SOURCE_MARKERS.end()}, {"python", "javascript", "typescript", "tsx"},
      paths));
  std::vector<EndpointSymbol> found;
  std::unordered_map<std::string, std::string> prefixes_of_controllers;  // controller fqn -> its route
  const auto tests = storage::stored_test_rule(repository.db());
  for (auto& candidate : candidates) {
    // classify_endpoint refuses these paths too, but the Express branch below also takes
    // candidates without a match, so they must be skipped before it.
    if (candidate.file_path && storage::is_aside_path(*candidate.file_path)) continue;
    auto match = classify_endpoint(candidate.symbol, candidate.file_path, candidate.imports, tests);
    // A handler of a request and a response in a file without the express import (a
    // controller module) is Express's when an Express route names it.
    if ((!match || match->framework == CONVENTION_FRAMEWORK) && is_script_path(candidate.file_path) &&
        detail::endpoint_patterns().express_handler.search(candidate.symbol.signature.value_or(""))) {
      const EndpointMatch handler{"express", std::string(HANDLER), std::nullopt, std::nullopt};
      auto routes = express_endpoints(candidate, handler, prefixes);
      // When no route names the handler, a convention match carries on below as the guess it was,
      // and a candidate without a match is dropped.
      if (!routes.empty()) {
        for (auto& endpoint : routes) found.push_back(std::move(endpoint));
        continue;
      }
    }
    if (!match) continue;
    // One match describes one endpoint, while stacked decorators need several. If python_routes
    // reads none, the candidate falls through and is listed once from its match.
    if (match->role == ROUTE && is_python_path(candidate.file_path)) {
      auto routes = python_endpoints(candidate, *match, prefixes);
      if (!routes.empty()) {
        for (auto& endpoint : routes) found.push_back(std::move(endpoint));
        continue;
      }
    }
    // Likewise, an Express handler that no route names is still listed once, with what its match
    // holds.
    if (match->framework == "express" && match->role == HANDLER) {
      auto routes = express_endpoints(candidate, *match, prefixes);
      if (!routes.empty()) {
        for (auto& endpoint : routes) found.push_back(std::move(endpoint));
        continue;
      }
    }
    auto route = match->route;
    // A controller without a route is not stored, so its methods get no prefix. When two
    // controllers share an fqn, the later one's route applies to the methods after it.
    if (match->role == CONTROLLER && match->route) {
      prefixes_of_controllers.insert_or_assign(candidate.symbol.fqn, *match->route);
    } else if (match->role == ROUTE && candidate.symbol.kind == "method") {
      const auto& fqn = candidate.symbol.fqn;
      // The owner is the fqn up to its last dot: "shop.Users.list" looks up "shop.Users". Without
      // a stored controller the prefix stays unset.
      const auto dot = fqn.rfind('.');
      const std::string owner = dot == std::string::npos ? std::string() : fqn.substr(0, dot);
      std::optional<std::string_view> prefix;
      if (const auto it = prefixes_of_controllers.find(owner); it != prefixes_of_controllers.end()) prefix = it->second;
      route = detail::join_route(prefix, route);
    }
    // The method is copied here because match->method is moved into the endpoint below. Neither
    // `candidate` nor `match` may be read after that push.
    std::vector<std::string> methods;
    if (match->method) methods.push_back(*match->method);
    found.push_back(EndpointSymbol{std::move(candidate.symbol), std::move(candidate.file_path),
                                   std::move(match->framework), std::move(match->role), std::move(match->method),
                                   std::move(route), std::move(candidate.component), std::move(methods), false});
  }
  // Needs its own pass, since a framework endpoint found late must also remove guesses found
  // earlier. One Flask route drops the convention guesses of the whole Python family, while those
  // of the JavaScript family stay unless it has evidence of its own.
  std::set<std::set<std::string>> evidenced;
  for (const auto& endpoint : found) {
    if (endpoint.framework != CONVENTION_FRAMEWORK) evidenced.insert(detail::rule_family(endpoint.file_path));
  }
  std::vector<EndpointSymbol> out;
  for (auto& endpoint : found) {
    if (endpoint.role == CONVENTION && evidenced.contains(detail::rule_family(endpoint.file_path))) continue;
    out.push_back(std::move(endpoint));
  }
  return out;
}

}  // namespace vantel_zorvane::structure
