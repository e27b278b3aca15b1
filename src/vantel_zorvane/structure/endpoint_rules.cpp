/*
 * Matches a symbol's signature, language, imports and path against the framework rules and gives
 * an EndpointMatch, or none so that the caller can try another rule. decorated tries the Python
 * decorator first, then merges what attribute_route and controller find in the same signature; all
 * three let framework_of name the framework from the imports before they fall back to a name of
 * their own. fastify, express and by_convention stand alone and are not called from here, so their
 * order is the caller's choice. join_route works on the route texts afterwards.
 */
#include "vantel_zorvane/structure/endpoint_rules.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "vantel_zorvane/structure/endpoint_patterns.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::structure::detail {

namespace {

template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Copies the viewed text so that a match does not depend on the buffer behind the view. A group
// that is present but empty stays an empty string, distinct from none.
std::optional<std::string> owned_text(const std::optional<std::string_view>& group) {
  if (!group) return std::nullopt;
  return std::string(*group);
}

// "//a/b/" has its first other character at 2 and its last at 4, so 3 characters remain: "a/b".
// Text of slashes alone must return early, since substr from npos would throw.
std::string_view without_outer_slashes(std::string_view text) {
  const auto first = text.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('/') - first + 1);
}

}  // namespace

// Built once, on the first call, even when threads race for it. The elements are views of string
// literals, so they stay valid for the whole run.
const LanguageFamily& PYTHON_FAMILY() {
  static const LanguageFamily family{"python"};
  return family;
}
const LanguageFamily& JAVASCRIPT_FAMILY() {
  static const LanguageFamily family{"javascript", "typescript", "tsx"};
  return family;
}
const LanguageFamily& JVM_FAMILY() {
  static const LanguageFamily family{"java", "kotlin", "scala"};
  return family;
}
const LanguageFamily& DOTNET_FAMILY() {
  static const LanguageFamily family{"csharp"};
  return family;
}

// A language that is present but empty is not unknown: it belongs to no family and meets no rule.
bool speaks(const std::optional<std::string_view>& language, const LanguageFamily& languages) {
  return !language || languages.contains(*language);
}

std::optional<std::string> framework_of(const ImportSet& imports) {
  // The table is the outer loop, so its order decides and not the order of the set: imports of
  // "@nestjs/common" and "fastapi" give "fastapi". The test is a bare prefix, so "flask_login"
  // counts as flask.
  for (const auto& [prefix, framework] : DECORATOR_FRAMEWORKS) {
    for (const auto& module : imports) {
      if (std::string_view(module).starts_with(prefix)) return std::string(framework);
    }
  }
  return std::nullopt;
}

std::optional<EndpointMatch> attribute_route(std::string_view signature, const ImportSet& imports,
                                             const std::optional<std::string_view>& language) {
  const auto& patterns = endpoint_patterns();
  const std::tuple<const utils::Regex*, std::string_view, const LanguageFamily*> rows[] = {
      {&patterns.nest_route, "nestjs", &JAVASCRIPT_FAMILY()},
      {&patterns.spring_route, "spring", &JVM_FAMILY()},
      {&patterns.aspnet_route, "aspnet", &DOTNET_FAMILY()},
  };
  // With an unknown language all three rows are tried, and the first pattern that matches wins.
  for (const auto& [pattern, row_framework, family] : rows) {
    if (!speaks(language, *family)) continue;
    const auto found = pattern->search(signature);
    if (!found) continue;
    const auto verb = found->group("verb");
    std::optional<std::string> method;
    // Request and All stand for no single method, so they leave it none, as a missing verb does;
    // "Get" becomes "GET".
    if (verb && *verb != "Request" && *verb != "All") method = utils::upper(*verb);
    // The imports outrank the row: a decorator found by the first row in a file that imports
    // routing-controllers is reported as that framework, not as nestjs.
    auto framework = framework_of(imports);
    return EndpointMatch{framework ? *framework : std::string(row_framework), std::string(ROUTE), std::move(method),
                         owned_text(found->group("route"))};
  }
  return std::nullopt;
}

std::optional<EndpointMatch> controller(std::string_view signature, const ImportSet& imports,
                                        const std::optional<std::string_view>& language) {
  if (speaks(language, JAVASCRIPT_FAMILY()) || speaks(language, JVM_FAMILY())) {
    if (const auto found = endpoint_patterns().decorated_controller.search(signature)) {
      auto framework = framework_of(imports);
      if (!framework) {
        // Spring is assumed for a known JVM language alone; an unknown language gets the neutral
        // name, since the same pattern serves NestJS too.
        framework = std::string(language && JVM_FAMILY().contains(*language) ? "spring" : DECORATOR_FRAMEWORK);
      }
      return EndpointMatch{std::move(*framework), std::string(CONTROLLER), std::nullopt, owned_text(found->group("route"))};
    }
  }
  if (speaks(language, DOTNET_FAMILY()) && signature.find(ASPNET_CONTROLLER) != std::string_view::npos) {
    return EndpointMatch{"aspnet", std::string(CONTROLLER), std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

std::optional<EndpointMatch> decorated(std::string_view signature, const ImportSet& imports,
                                       const std::optional<std::string_view>& language) {
  const auto& patterns = endpoint_patterns();
  if (speaks(language, PYTHON_FAMILY())) {
    if (const auto found = patterns.decorator_route.search(signature)) {
      // Read without a check, so the pattern must capture verb whenever it matches; the same holds
      // for method below.
      const auto verb = *found->group("verb");
      std::optional<std::string> method;
      if (listed_in(METHODLESS_PYTHON_VERBS, verb)) {
        if (const auto listed = patterns.methods_argument.search(signature)) {
          // The first listed method stands for the route: methods=["GET", "POST"] gives "GET".
          // Without such a list the method stays none.
          method = utils::upper(*listed->group("method"));
        }
      } else {
        method = utils::upper(verb);
      }
      auto framework = framework_of(imports);
      if (!framework) framework = std::string(verb == "route" ? "flask" : DECORATOR_FRAMEWORK);
      return EndpointMatch{std::move(*framework), std::string(ROUTE), std::move(method),
                           owned_text(found->group("route"))};
    }
  }
  auto route = attribute_route(signature, imports, language);
  auto marked = controller(signature, imports, language);
  if (!marked) return route;
  // A controller found by the ASP.NET attribute comes without a route, so its prefix arrives here
  // from a route attribute beside it. The verb of that attribute is dropped, and the role stays
  // controller.
  if (!marked->route && route) marked->route = route->route;
  return marked;
}

std::optional<EndpointMatch> fastify(std::string_view signature) {
  const auto& patterns = endpoint_patterns();
  if (patterns.fastify_registration.search(signature)) {
    return EndpointMatch{"fastify", std::string(ROUTES), std::nullopt, std::nullopt};
  }
  // Both types are required; a signature that names one of them is no handler.
  if (patterns.fastify_request.search(signature) && patterns.fastify_reply.search(signature)) {
    return EndpointMatch{"fastify", std::string(HANDLER), std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

std::optional<EndpointMatch> express(std::string_view signature, const ImportSet& imports) {
  // The slash keeps packages such as "express-session" from counting as express itself.
  const bool imports_express = std::any_of(imports.begin(), imports.end(), [](const std::string& module) {
    return module == "express" || module.starts_with("express/");
  });
  if (!imports_express) return std::nullopt;
  const auto& patterns = endpoint_patterns();
  // Tested before the router pattern, so a signature that fits both is a handler.
  if (patterns.express_handler.search(signature)) {
    return EndpointMatch{"express", std::string(HANDLER), std::nullopt, std::nullopt};
  }
  if (patterns.express_routes.search(signature)) {
    return EndpointMatch{"express", std::string(ROUTES), std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

std::optional<EndpointMatch> by_convention(const models::Symbol& symbol, std::string_view signature,
                                           const std::optional<std::string_view>& file_path) {
  // Needs no path, so it runs before the path check and wins over the directory rule.
  if (symbol.kind == "class" && endpoint_patterns().derived_controller.search(signature)) {
    return EndpointMatch{std::string(CONVENTION_FRAMEWORK), std::string(CONTROLLER), std::nullopt, std::nullopt};
  }
  if (!file_path || file_path->empty() || !listed_in(CODE_KINDS, symbol.kind)) return std::nullopt;
  std::string path(*file_path);
  // Backslashes become slashes and case is dropped, so "Src\API\x.cs" is split and compared as
  // "src/api/x.cs".
  std::replace(path.begin(), path.end(), '\\', '/');
  path = utils::lower(path);
  // Every piece before the last is a directory; the last is the file name.
  std::size_t start = 0;
  // For "src/api/users.py" the pieces "src" and "api" are tested; "users.py" has no slash after it
  // and is not, so a file named "api" does not match by itself.
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
    if (listed_in(CONVENTION_DIRECTORIES, std::string_view(path).substr(start, slash - start))) {
      return EndpointMatch{std::string(CONVENTION_FRAMEWORK), std::string(CONVENTION), std::nullopt, std::nullopt};
    }
    start = slash + 1;
  }
  return std::nullopt;
}

std::optional<std::string> join_route(const std::optional<std::string_view>& prefix,
                                      const std::optional<std::string_view>& route) {
  if (!prefix || prefix->empty()) return owned_text(route);
  std::vector<std::string_view> parts;
  // "/users/" and "/:id" give "users/:id", without a leading slash; "/" with no route gives an
  // empty string, not none. The views in parts point at the caller's text, not at this temporary
  // list, so they outlive the loop.
  for (const auto& part : {prefix, route}) {
    if (!part) continue;
    const auto stripped = without_outer_slashes(*part);
    if (!stripped.empty()) parts.push_back(stripped);
  }
  std::string joined;
  for (const auto part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

}  // namespace vantel_zorvane::structure::detail
