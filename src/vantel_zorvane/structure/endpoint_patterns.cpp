/*
 * Holds the sources of the endpoint regexes as name and pattern pairs and compiles them once, on
 * first use, into one shared struct. Each source passes through python_pattern, which replaces
 * `\s` with PYTHON_SPACE. Sources and struct fields are matched by position alone, so both orders
 * must change together.
 */
#include "vantel_zorvane/structure/endpoint_patterns.h"

#include <optional>
#include <stdexcept>
#include <vector>

namespace vantel_zorvane::structure::detail {

// Copies the pattern in one pass, tracking whether it is inside a character class. A quantifier
// after `\s` applies to the replacement, so PYTHON_SPACE must be a single unit.
std::string python_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  std::optional<std::size_t> class_start;  // where the members of an open class begin in `out`
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // An escape is consumed as a pair, so `\[` opens no class and `\]` closes none. A lone
    // backslash at the end is copied as it is.
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next != 's') {
        out += c;
        out += next;
      } else if (class_start) {
        throw std::invalid_argument("a \\s inside a character class is not translated: " + std::string(pattern));
      } else {
        out += PYTHON_SPACE;
      }
      continue;
    }
    out += c;
    // Positions count in `out`, with `c` already appended. In `[]a]` the members begin at 1; the
    // first "]" makes the size 2, not above 1 + 1, so it is a member, and the last makes it 4 and
    // closes the class.
    if (!class_start) {
      if (c == '[') class_start = out.size();
    } else if (c == '^' && out.size() == *class_start + 1) {
      class_start = out.size();  // a negation: the members begin after it
    } else if (c == ']' && out.size() > *class_start + 1) {
      class_start.reset();  // a "]" first in a class is a member
    }
  }
  return out;
}

namespace {

// The head leaves a group open that the tail must close. With the tail `)?` the literal is
// optional, so `@app.get(PATH)` still matches, without a route.
std::string around_string_literal(std::string_view head, std::string_view tail) {
  return std::string(head) + std::string(STRING_LITERAL) + std::string(tail);
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string>>& endpoint_pattern_sources() {
  static const std::vector<std::pair<std::string_view, std::string>> sources = {
      {"decorator_route",
       around_string_literal(R"(@[A-Za-z_][\w.]*\.(?P<verb>get|post|put|delete|patch|options|head|trace|route|api_route|websocket)\(\s*(?:path\s*=\s*)?(?:)",
                    ")?")},
      {"methods_argument", R"(methods\s*=\s*[\[(]\s*['\"](?P<method>\w+))"},
      {"nest_route", around_string_literal(R"(@(?P<verb>Get|Post|Put|Delete|Patch|Options|Head|All)\(\s*(?:)", ")?")},
      {"decorated_controller", around_string_literal(R"(@(?:Rest)?Controller\b(?:\(\s*(?:)", ")?)?")},
      {"spring_route",
       around_string_literal(R"(@(?P<verb>Get|Post|Put|Delete|Patch|Request)Mapping\b(?:\(\s*(?:(?:value|path)\s*=\s*)?(?:)",
                    ")?)?")},
      {"aspnet_route", R"(\[(?:Http(?P<verb>Get|Post|Put|Delete|Patch|Head|Options)|Route)\b(?:\(\s*\"(?P<route>[^\"]*)\")?)"},
      {"derived_controller", R"((?:extends|<|:|\()\s*[\w.]*Controller(?:Base)?\b)"},
      {"fastify_registration", R"(\bFastify(?:Instance|PluginAsync|PluginCallback)\b|\(\s*fastify\b)"},
      {"fastify_request", R"(\bFastifyRequest\b)"},
      {"fastify_reply", R"(\bFastifyReply\b)"},
      {"express_handler",
       R"(\(\s*req\b[^,)]*,\s*res\b|\(\s*\w+\s*:\s*(?:express\.)?Request\b[^,)]*,\s*\w+\s*:\s*(?:express\.)?Response\b)"},
      {"express_routes",
       R"(\bexpress\.Router\(|\bRouter\(\)|=\s*express\(\)|\(\s*\w+\s*:\s*(?:express\.)?(?:Router|Express|Application)\b)"},
  };
  return sources;
}

const EndpointPatterns& endpoint_patterns() {
  static const EndpointPatterns patterns = [] {
    std::vector<utils::Regex> compiled;
    for (const auto& [name, source] : endpoint_pattern_sources()) compiled.emplace_back(python_pattern(source));
    // A source list that is too short throws at at(), and the next call tries again; an added
    // thirteenth source would be compiled but not used.
    return EndpointPatterns{compiled.at(0), compiled.at(1), compiled.at(2),  compiled.at(3),
                            compiled.at(4), compiled.at(5), compiled.at(6),  compiled.at(7),
                            compiled.at(8), compiled.at(9), compiled.at(10), compiled.at(11)};
  }();
  return patterns;
}

}  // namespace vantel_zorvane::structure::detail
