#include "vantel_zorvane/structure/endpoint_patterns.h"

#include <optional>
#include <stdexcept>

namespace vantel_zorvane::structure::detail {

std::string python_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  std::optional<std::size_t> class_start;  // where the members of an open class begin in `out`
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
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

utils::Regex compiled(std::string_view pattern) { return utils::Regex(python_pattern(pattern)); }

std::string with_literal(std::string_view head, std::string_view tail) {
  return std::string(head) + std::string(STRING_LITERAL) + std::string(tail);
}

}  // namespace

const EndpointPatterns& endpoint_patterns() {
  static const EndpointPatterns patterns{
      compiled(with_literal(R"(@[A-Za-z_][\w.]*\.(?P<verb>get|post|put|delete|patch|options|head|trace|route|api_route|websocket)\(\s*(?:path\s*=\s*)?(?:)",
                            ")?")),
      compiled(R"(methods\s*=\s*[\[(]\s*['\"](?P<method>\w+))"),
      compiled(with_literal(R"(@(?P<verb>Get|Post|Put|Delete|Patch|Options|Head|All)\(\s*(?:)", ")?")),
      compiled(with_literal(R"(@(?:Rest)?Controller\b(?:\(\s*(?:)", ")?)?")),
      compiled(with_literal(
          R"(@(?P<verb>Get|Post|Put|Delete|Patch|Request)Mapping\b(?:\(\s*(?:(?:value|path)\s*=\s*)?(?:)", ")?)?")),
      compiled(R"(\[(?:Http(?P<verb>Get|Post|Put|Delete|Patch|Head|Options)|Route)\b(?:\(\s*\"(?P<route>[^\"]*)\")?)"),
      compiled(R"((?:extends|<|:|\()\s*[\w.]*Controller(?:Base)?\b)"),
      compiled(R"(\bFastify(?:Instance|PluginAsync|PluginCallback)\b|\(\s*fastify\b)"),
      compiled(R"(\bFastifyRequest\b)"),
      compiled(R"(\bFastifyReply\b)"),
      compiled(
          R"(\(\s*req\b[^,)]*,\s*res\b|\(\s*\w+\s*:\s*(?:express\.)?Request\b[^,)]*,\s*\w+\s*:\s*(?:express\.)?Response\b)"),
      compiled(
          R"(\bexpress\.Router\(|\bRouter\(\)|=\s*express\(\)|\(\s*\w+\s*:\s*(?:express\.)?(?:Router|Express|Application)\b)"),
  };
  return patterns;
}

}  // namespace vantel_zorvane::structure::detail
