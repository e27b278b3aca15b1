/*
 * Renders the JSON of a business context as lines of text, either as a full block with a section
 * for each list or as a short anchor of framing and glossary terms. Lists are cut to fixed limits,
 * and an entry that is neither an object nor a string adds no line. The check for a usable context
 * stands apart: neither formatter calls it, and both return empty text for a context that is not
 * an object. No state is kept between calls.
 */
#include "vantel_zorvane/wiki/ground/business_context.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

using BusinessJson = nlohmann::ordered_json;

// How many entries of each list the full block shows, and how many glossary terms and
// characters of framing the anchor carries.
constexpr std::size_t BUSINESS_MAX_FEATURES = 8;
// The prompt in business_context_prompt.cpp states the same list limits (8, 12, 8 and 12) as
// literal text, so change both together; entries past a limit here are dropped without notice.
constexpr std::size_t BUSINESS_MAX_ENTITIES = 12;
constexpr std::size_t BUSINESS_MAX_RULES = 8;
constexpr std::size_t BUSINESS_MAX_GLOSSARY = 12;
constexpr std::size_t BUSINESS_MAX_FRAMING_CHARS = 240;

// The text of member `key`: "" when it is missing, its plain text otherwise.
std::string business_field(const BusinessJson& mapping, std::string_view key) {
  const BusinessJson* value = utils::json_member(mapping, key);
  return value ? utils::py_str(*value) : std::string();
}

std::string business_join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += texts[i];
  }
  return joined;
}

}  // namespace

bool holds_business_context(const nlohmann::ordered_json& context) {
  if (!context.is_object()) return false;
  for (const std::string_view key : BUSINESS_CONTEXT_KEYS) {
    const auto found = context.find(std::string(key));
    if (found == context.end() || found->is_null()) continue;
    // A string counts only if something is left after stripping; other values count by empty(),
    // which is false for numbers and booleans. So {"project_name": "  ", "glossary": []} gives
    // false, while {"glossary": [{}]} gives true, since the list has one element.
    if (found->is_string() ? !utils::strip(found->get_ref<const std::string&>()).empty() : !found->empty()) return true;
  }
  return false;
}

std::string location_tag(std::string_view path, const IndexedPath& indexed) {
  if (path.empty()) return "";
  // The callback is tested first because calling an empty std::function throws; without a callback
  // the path is shown in parentheses.
  if (indexed && indexed(path)) return " [" + std::string(path) + "]";
  return " (" + std::string(path) + ")";
}

std::string format_business_context(const BusinessJson& context, const IndexedPath& indexed) {
  if (!context.is_object()) return "";
  std::vector<std::string> lines = {std::string(BUSINESS_CONTEXT_HEADING)};
  if (const std::string name = utils::json_given_text(context, "project_name"); !name.empty()) {
    lines.push_back("Project: " + name);
  }
  if (const std::string problem = utils::json_given_text(context, "problem_solved"); !problem.empty()) {
    lines.push_back("Problem solved: " + problem);
  }

  if (const BusinessJson& features = utils::json_list_member(context, "key_features"); !features.empty()) {
    lines.emplace_back("Key features:");
    for (std::size_t i = 0; i < features.size() && i < BUSINESS_MAX_FEATURES; ++i) {
      const BusinessJson& feature = features[i];
      if (feature.is_object()) {
        // A missing business value would leave a dangling separator, so "- Search: " is trimmed to
        // "- Search". The limit counts positions in the list, so a skipped entry still uses up one
        // of the 8 places.
        lines.push_back(utils::rstrip(
            "- " + business_field(feature, "feature") + ": " + business_field(feature, "business_value"), ": "));
      } else if (feature.is_string()) {
        lines.push_back("- " + feature.get<std::string>());
      }
    }
  }

  if (const BusinessJson& entities = utils::json_list_member(context, "domain_entities"); !entities.empty()) {
    lines.emplace_back("Domain entities:");
    for (std::size_t i = 0; i < entities.size() && i < BUSINESS_MAX_ENTITIES; ++i) {
      const BusinessJson& entity = entities[i];
      if (entity.is_object()) {
        const std::string tail = location_tag(norm(utils::json_given_text(entity, "location")), indexed);
        // The location tag comes last, so only blanks are trimmed here, not the colon: an entity
        // "Order" with neither responsibility nor location shows as "- Order:".
        lines.push_back(utils::rstrip("- " + business_field(entity, "name") + ": " +
                                      business_field(entity, "responsibility") + tail));
      } else if (entity.is_string()) {
        lines.push_back("- " + entity.get<std::string>());
      }
    }
  }

  if (const BusinessJson& rules = utils::json_list_member(context, "business_rules"); !rules.empty()) {
    lines.emplace_back("Business rules:");
    for (std::size_t i = 0; i < rules.size() && i < BUSINESS_MAX_RULES; ++i) {
      const BusinessJson& rule = rules[i];
      if (rule.is_object()) {
        const std::string tail = location_tag(norm(utils::json_given_text(rule, "enforced_in")), indexed);
        lines.push_back(utils::rstrip("- " + business_field(rule, "rule") + tail));
      } else if (rule.is_string()) {
        lines.push_back("- " + rule.get<std::string>());
      }
    }
  }

  if (const BusinessJson& glossary = utils::json_list_member(context, "glossary"); !glossary.empty()) {
    lines.emplace_back("Glossary:");
    for (std::size_t i = 0; i < glossary.size() && i < BUSINESS_MAX_GLOSSARY; ++i) {
      const BusinessJson& entry = glossary[i];
      // Only objects are shown in this list, whereas the anchor also takes a plain string as a
      // term.
      if (!entry.is_object()) continue;
      lines.push_back(
          utils::rstrip("- " + business_field(entry, "term") + ": " + business_field(entry, "definition"), ": "));
    }
  }
  // The heading is always the first line, so a size of 1 means that no member added anything.
  return lines.size() > 1 ? business_join(lines, "\n") : "";
}

std::string format_business_anchor(const BusinessJson& context) {
  if (!context.is_object()) return "";
  const std::string name = utils::strip(utils::json_given_text(context, "project_name"));
  // Splitting and joining again turns line breaks and runs of blanks into single blanks, which
  // keeps the problem on one line of the anchor.
  const std::string problem = business_join(utils::split(utils::json_given_text(context, "problem_solved")), " ");
  std::string framing = name;
  if (!name.empty() && !problem.empty()) {
    framing = name + " \xe2\x80\x94 " + problem;  // an em dash between blanks
  } else if (name.empty()) {
    framing = problem;
  }
  std::vector<std::string> lines;
  // The cut counts code points rather than bytes, so it cannot split the three bytes of the em
  // dash. The label "Project: " is added afterwards and does not count towards the 240.
  if (!framing.empty()) lines.push_back("Project: " + utils::cut_code_points(framing, BUSINESS_MAX_FRAMING_CHARS));

  const BusinessJson& glossary = utils::json_list_member(context, "glossary");
  std::vector<std::string> terms;
  for (std::size_t i = 0; i < glossary.size() && i < BUSINESS_MAX_GLOSSARY; ++i) {
    const BusinessJson& entry = glossary[i];
    if (entry.is_object()) {
      const std::string term = utils::json_given_text(entry, "term");
      // A term without a definition loses its separator: "SLA = " becomes "SLA". An object without
      // a term is left out, even when it has a definition.
      if (!term.empty()) terms.push_back(utils::strip(term + " = " + business_field(entry, "definition"), " ="));
    } else if (entry.is_string()) {
      terms.push_back(entry.get<std::string>());
    }
  }
  if (!terms.empty()) lines.push_back("Glossary: " + business_join(terms, "; "));
  return lines.empty() ? "" : std::string(BUSINESS_ANCHOR_HEADING) + "\n" + business_join(lines, "\n");
}

}  // namespace vantel_zorvane::wiki
