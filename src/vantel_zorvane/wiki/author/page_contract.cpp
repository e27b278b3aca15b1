/*
 * Builds the JSON contract of one planned page from its page type, the citation minimum and the
 * first citation found in the grounding, working on its arguments alone and keeping no state.
 */
#include "vantel_zorvane/wiki/author/page_contract.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/author/page_rules.h"
#include "vantel_zorvane/wiki/records/prose_words.h"

namespace vantel_zorvane::wiki {

nlohmann::ordered_json page_contract(const PagePlan& plan, std::string_view grounding, std::int64_t min_citations) {
  using Json = nlohmann::ordered_json;
  const PageType& type = plan_type(plan);
  Json outline = Json::array();
  for (const OutlineSection& section : type.sections) outline.push_back(section.heading);
  const std::int64_t least = std::max<std::int64_t>(0, min_citations);
  std::string form(CITATION_EXAMPLE);
  // The plural follows the number: 1 gives "1 line range", while 0 and 2 give "0 line ranges" and
  // "2 line ranges".
  form += fmt::format(
      "\nCited paths must be files of the index, with lines inside the file; a citation that is not is removed when "
      "the page is saved. Cite at least {} line range{}.",
      least, least == 1 ? "" : "s");
  const std::vector<CitationMatch> seeds = prose_citations(grounding);
  // The example is taken from the grounding itself, so the path and lines shown are ones the agent
  // can find there.
  if (!seeds.empty()) {
    const CitationMatch& first = seeds.front();
    form += "\nFor example " + format_citation(first.path, first.key.line_start, first.key.line_end) + " from the grounding.";
  }
  // An ordered_json keeps its keys in insertion order, so reordering these entries changes the
  // dumped contract.
  return Json{{"page_type", type.id},
              {"outline", std::move(outline)},
              {"word_budget", {{"min", type.words.minimum}, {"max", type.words.maximum}}},
              {"rules", session_rules(type, plan.stored_source_files())},
              {"word_rule", WORD_RULE},
              {"citation_form", std::move(form)}};
}

}  // namespace vantel_zorvane::wiki
