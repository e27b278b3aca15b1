/*
 * Collects parameter records from a docstring in three passes over the same text, one for each
 * notation. The passes share one set of seen names and one list of records, so their order decides
 * which notation wins for a name found in several. Types from ":type" lines are gathered before
 * the passes and serve the second one alone. A regex error ends the scan and leaves the list as it
 * stands.
 */
#include "vantel_zorvane/context/task_details.h"

#include <map>
#include <string>
#include <unordered_set>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::context {
namespace {

// Docstrings come from the indexed files: matching runs under the bounds of outside text.
utils::RegexOptions task_doc_options(bool dotall, bool ignore_case = false) {
  utils::RegexOptions options;
  // With dotall a dot also matches line ends, so a ":param" or "@param" description can run over
  // several lines; the "Args:" patterns go without it.
  options.dotall = dotall;
  options.ignore_case = ignore_case;
  options.untrusted = true;
  return options;
}

const utils::Regex& task_type_line() {
  static const utils::Regex pattern(R"(:type\s+(\w+):\s*(.+?)(?=\n|:param|:type|:return|$))", task_doc_options(true));
  return pattern;
}
const utils::Regex& task_args_block() {
  // The block goes on while its lines are indented and hold a colon with text after it; a line
  // without a colon ends it.
  static const utils::Regex pattern(R"(Args:\s*\n((?:\s+\w+.*:.+\n?)+))", task_doc_options(false, true));
  return pattern;
}
const utils::Regex& task_args_line() {
  static const utils::Regex pattern(R"(\s*(\w+)(?:\s*\(([^)]+)\))?:\s*(.+))", task_doc_options(false));
  return pattern;
}
const utils::Regex& task_param_field() {
  static const utils::Regex pattern(R"(:param\s+(\w+):\s*(.+?)(?=:param|:type|:return|$))", task_doc_options(true));
  return pattern;
}
const utils::Regex& task_param_tag() {
  // "@param {number} width The width" gives the type "number", the name "width" and the
  // description "The width"; the braces may be absent.
  static const utils::Regex pattern(R"(@param\s+(?:\{([^}]+)\}\s+)?(\w+)\s+(.+?)(?=@|$))", task_doc_options(true));
  return pattern;
}

std::string task_text(std::optional<std::string_view> group) { return group ? std::string(*group) : std::string(); }

}  // namespace

std::optional<std::vector<Json>> extract_parameters(std::optional<std::string_view> docstring) {
  if (!docstring || docstring->empty()) return std::nullopt;
  const std::string_view doc = *docstring;
  std::vector<Json> records;
  std::unordered_set<std::string> seen;
  std::map<std::string, std::string> types;
  try {
    for (const auto& m : task_type_line().finditer(doc)) {
      // Filled before any ":param" is read, so a ":type" line may stand before or after its field;
      // the last one for a name counts.
      types[task_text(m.group(1))] = utils::strip(task_text(m.group(2)));
    }
    if (const auto block = task_args_block().search(doc)) {
      const auto body = utils::strip(task_text(block->group(1)));
      std::size_t start = 0;
      // The last line has no line feed and is handled before the break: "x: a\ny: b" gives the
      // lines at 0 and 5.
      while (start <= body.size()) {
        const auto lf = body.find('\n', start);
        const std::string_view line =
            std::string_view(body).substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (const auto m = task_args_line().match(line)) {
          const auto name = task_text(m->group(1));
          if (seen.insert(name).second) {
            Json record = {{"name", name}, {"description", utils::strip(task_text(m->group(3)))}};
            const auto type = m->group(2);
            if (type && !type->empty()) record["type"] = utils::strip(*type);
            records.push_back(std::move(record));
          }
        }
        if (lf == std::string::npos) break;
        start = lf + 1;
      }
    }
    for (const auto& m : task_param_field().finditer(doc)) {
      const auto name = task_text(m.group(1));
      if (!seen.insert(name).second) continue;
      Json record = {{"name", name}, {"description", utils::strip(task_text(m.group(2)))}};
      // A lookup with find leaves the "type" key out when no ":type" line named the parameter.
      if (const auto type = types.find(name); type != types.end()) record["type"] = type->second;
      records.push_back(std::move(record));
    }
    for (const auto& m : task_param_tag().finditer(doc)) {
      const auto name = task_text(m.group(2));
      if (!seen.insert(name).second) continue;
      Json record = {{"name", name}, {"description", utils::strip(task_text(m.group(3)))}};
      const auto type = m.group(1);
      if (type && !type->empty()) record["type"] = utils::strip(*type);
      records.push_back(std::move(record));
    }
  } catch (const utils::RegexError&) {
    // A docstring the bounded matching gives up on keeps the records found before it.
  }
  if (records.empty()) return std::nullopt;
  return records;
}

}  // namespace vantel_zorvane::context
