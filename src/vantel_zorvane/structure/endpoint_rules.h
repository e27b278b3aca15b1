// The web-framework rules that make one indexed symbol an API endpoint: what a match
// says, its five roles, the language families the rules read, and the rules themselves
// (decorated routes and controllers, Fastify, Express, and the conventions of a
// controller base and of an API directory).
//
// The rules read text only: a symbol's signature (which keeps its decorators,
// annotations and attributes), its file's language and path, its kind and the modules
// outside the repository that its file imports. Pure functions over constant patterns
// compiled once; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::structure {

// The role of an endpoint: one of these texts.
inline constexpr std::string_view ROUTE = "route";            // a route a decorator or attribute declares
inline constexpr std::string_view HANDLER = "handler";        // takes a Fastify or Express request and reply
inline constexpr std::string_view ROUTES = "routes";          // registers routes (plugin, router, app)
inline constexpr std::string_view CONTROLLER = "controller";  // marked as a controller or derived from one
inline constexpr std::string_view CONVENTION = "convention";  // code of a conventional API directory

// The framework of a decorated route or controller whose file imports no known framework.
inline constexpr std::string_view DECORATOR_FRAMEWORK = "decorator";
// The framework of both conventions (controller base, API directory).
inline constexpr std::string_view CONVENTION_FRAMEWORK = "convention";

// The set of modules outside the repository that a file imports.
using ImportSet = std::set<std::string, std::less<>>;

// What makes a symbol an endpoint. `method` is an upper-case HTTP verb; `route` the path
// argument as written, without its quotes; for a controller, its methods' prefix.
struct EndpointMatch {
  std::string framework;
  std::string role;
  std::optional<std::string> method;
  std::optional<std::string> route;

  bool operator==(const EndpointMatch&) const = default;
};

namespace detail {

// The languages (registry names) whose files one set of framework rules reads.
using LanguageFamily = std::set<std::string_view>;
const LanguageFamily& PYTHON_FAMILY();      // python
const LanguageFamily& JAVASCRIPT_FAMILY();  // javascript, typescript, tsx
const LanguageFamily& JVM_FAMILY();         // java, kotlin, scala
const LanguageFamily& DOTNET_FAMILY();      // csharp

// Whether a rule for `languages` applies to a file of `language`: an unknown language
// (none) meets every rule.
bool speaks(const std::optional<std::string_view>& language, const LanguageFamily& languages);

// The framework key of a decorated route or controller by its file's imports: the first
// row of the import-prefix table (fastapi, flask, starlette, @nestjs/,
// routing-controllers, org.springframework) that some module equals or begins with.
std::optional<std::string> framework_of(const ImportSet& imports);

// A Python route decorator (Python or unknown language) before everything; else a
// controller (taking a route of the same signature when it has none of its own), else a
// NestJS, Spring or ASP.NET route.
std::optional<EndpointMatch> decorated(std::string_view signature, const ImportSet& imports,
                                       const std::optional<std::string_view>& language);
// A route a NestJS decorator, a Spring annotation or an ASP.NET attribute declares.
std::optional<EndpointMatch> attribute_route(std::string_view signature, const ImportSet& imports,
                                             const std::optional<std::string_view>& language);
// A controller a decorator (NestJS, Spring) or the "[ApiController]" attribute marks.
std::optional<EndpointMatch> controller(std::string_view signature, const ImportSet& imports,
                                        const std::optional<std::string_view>& language);
// A Fastify plugin or registrar (ROUTES), or a handler of a request and a reply.
std::optional<EndpointMatch> fastify(std::string_view signature);
// In a file that imports express (or express/...): a handler, else a router or app.
std::optional<EndpointMatch> express(std::string_view signature, const ImportSet& imports);
// A class with a controller base; else code (class, method, function) of a
// "controllers", "controller" or "api" directory of the path. Every language.
std::optional<EndpointMatch> by_convention(const models::Symbol& symbol, std::string_view signature,
                                           const std::optional<std::string_view>& file_path);

// A method's route under its controller's prefix: the prefix and the route less their
// outer slashes, joined by one "/" (a part that is empty or all slashes is left out);
// with no prefix (none or empty) the route unchanged.
std::optional<std::string> join_route(const std::optional<std::string_view>& prefix,
                                      const std::optional<std::string_view>& route);

}  // namespace detail

}  // namespace vantel_zorvane::structure
