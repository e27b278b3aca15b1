// The compiled patterns and the constant tables of the endpoint rules (endpoint_rules.h).
//
// The patterns are written in Python's notation, named groups and named back-references
// included, which PCRE2 reads as written; each \s becomes the class of Python's white
// space, so every pattern matches what Python's re matches. Compiled once, on first use,
// with no flags (case-sensitive, Unicode \w and \b). Internal to the endpoint rules;
// any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::structure::detail {

// What Python's \s matches in a str pattern.
inline constexpr std::string_view PYTHON_SPACE =
    "[\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}]";

// A pattern in Python's notation as PCRE2 text: every \s outside a character class
// becomes PYTHON_SPACE; everything else stays. std::invalid_argument for \s inside a
// class (no pattern here has one).
std::string python_pattern(std::string_view pattern);

// A quoted literal: group q the opening quote, group route the text up to the next quote
// of any kind, closed by the same quote.
inline constexpr std::string_view STRING_LITERAL = R"((?P<q>['\"`])(?P<route>[^'\"`]*)(?P=q))";

struct EndpointPatterns {
  utils::Regex decorator_route;       // Python route decorator: groups verb, route
  utils::Regex methods_argument;      // first entry of methods=[...]: group method
  utils::Regex nest_route;            // NestJS route decorator: groups verb, route
  utils::Regex decorated_controller;  // @Controller / @RestController: group route
  utils::Regex spring_route;          // Spring mapping annotation: groups verb, route
  utils::Regex aspnet_route;          // ASP.NET Http verb or Route attribute: groups verb, route
  utils::Regex derived_controller;    // a base named for a controller
  utils::Regex fastify_registration;  // a Fastify instance or plugin
  utils::Regex fastify_request;       // FastifyRequest
  utils::Regex fastify_reply;         // FastifyReply
  utils::Regex express_handler;       // (req, res) or (x: Request, y: Response)
  utils::Regex express_routes;        // express.Router(, Router(), = express(), (x: Router)
};

// The patterns in Python's notation, by name, in the order of EndpointPatterns' fields.
const std::vector<std::pair<std::string_view, std::string>>& endpoint_pattern_sources();

// The patterns, compiled on the first call.
const EndpointPatterns& endpoint_patterns();

// The literal attribute that marks an ASP.NET controller.
inline constexpr std::string_view ASPNET_CONTROLLER = "[ApiController]";

// Import prefix -> framework of a decorated route or controller, read in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> DECORATOR_FRAMEWORKS = {{
    {"fastapi", "fastapi"},
    {"flask", "flask"},
    {"starlette", "starlette"},
    {"@nestjs/", "nestjs"},
    {"routing-controllers", "routing-controllers"},
    {"org.springframework", "spring"},
}};

// The symbol kinds a convention directory makes endpoints.
inline constexpr std::array<std::string_view, 3> CODE_KINDS = {"class", "method", "function"};
// The directory names of the convention, in lower case.
inline constexpr std::array<std::string_view, 3> CONVENTION_DIRECTORIES = {"controllers", "controller", "api"};
// Python decorator verbs that name no method of their own.
inline constexpr std::array<std::string_view, 3> METHODLESS_PYTHON_VERBS = {"route", "api_route", "websocket"};

}  // namespace vantel_zorvane::structure::detail
