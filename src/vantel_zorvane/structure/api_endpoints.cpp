#include "vantel_zorvane/structure/api_endpoints.h"

#include <unordered_map>

#include "vantel_zorvane/storage/test_paths.h"
#include "vantel_zorvane/utils/language_filter.h"
#include "vantel_zorvane/utils/language_registry.h"

namespace vantel_zorvane::structure {

namespace detail {

namespace {

const std::array<const LanguageFamily*, 4>& ENDPOINT_RULE_FAMILIES() {
  static const std::array<const LanguageFamily*, 4> families = {&PYTHON_FAMILY(), &JAVASCRIPT_FAMILY(), &JVM_FAMILY(),
                                                                &DOTNET_FAMILY()};
  return families;
}

}  // namespace

std::set<std::string> rule_family(const std::optional<std::string_view>& file_path) {
  if (!file_path || file_path->empty()) return {};
  const auto* spec = utils::LANGUAGES().classify(*file_path);
  if (!spec) return {};
  for (const auto* family : ENDPOINT_RULE_FAMILIES()) {
    if (family->contains(spec->name)) return {family->begin(), family->end()};
  }
  return {spec->name};
}

}  // namespace detail

std::optional<EndpointMatch> classify_endpoint(const models::Symbol& symbol,
                                               const std::optional<std::string_view>& file_path,
                                               const ImportSet& imports, const storage::TestFileRule& tests) {
  const bool has_path = file_path && !file_path->empty();
  if (has_path && (utils::is_non_api_file(*file_path) || tests.is_test(*file_path))) return std::nullopt;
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

bool is_api_endpoint(const models::Symbol& symbol, const std::optional<std::string_view>& file_path) {
  return classify_endpoint(symbol, file_path).has_value();
}

std::vector<EndpointSymbol> find_api_endpoints(storage::Repository& repository, const std::optional<std::string>& kind) {
  const std::vector<std::string> markers(SIGNATURE_MARKERS.begin(), SIGNATURE_MARKERS.end());
  std::vector<EndpointSymbol> found;
  std::unordered_map<std::string, std::string> prefixes;  // controller fqn -> its route
  const auto tests = storage::stored_test_rule(repository.db());
  for (auto& candidate : repository.navigation.endpoint_candidates(markers, kind)) {
    auto match = classify_endpoint(candidate.symbol, candidate.file_path, candidate.imports, tests);
    if (!match) continue;
    auto route = match->route;
    if (match->role == CONTROLLER && match->route) {
      prefixes.insert_or_assign(candidate.symbol.fqn, *match->route);
    } else if (match->role == ROUTE && candidate.symbol.kind == "method") {
      const auto& fqn = candidate.symbol.fqn;
      const auto dot = fqn.rfind('.');
      const std::string owner = dot == std::string::npos ? std::string() : fqn.substr(0, dot);
      std::optional<std::string_view> prefix;
      if (const auto it = prefixes.find(owner); it != prefixes.end()) prefix = it->second;
      route = detail::join_route(prefix, route);
    }
    found.push_back(EndpointSymbol{std::move(candidate.symbol), std::move(candidate.file_path),
                                   std::move(match->framework), std::move(match->role), std::move(match->method),
                                   std::move(route), std::move(candidate.component)});
  }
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
