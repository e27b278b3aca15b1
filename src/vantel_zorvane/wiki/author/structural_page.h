// The page a build writes when no language model authors it: the plan's description, then
// its type's outline, each section holding the facts placed in it (outline_facts.h) and the
// declarations, each cited, or one line saying the facts hold nothing for it. The diagrams
// are added by the finisher. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vantel_zorvane/wiki/ground/grounding_budgets.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// The model a structural page and the state of a build without a model record.
inline constexpr const char* STRUCTURAL_MODEL = "structural";
// The model of a page an agent session saved.
inline constexpr const char* AGENT_SESSION_MODEL = "agent-session";
// The degraded step such a page names: prose is what a language model would add.
inline constexpr const char* LANGUAGE_MODEL_STEP = "language model";
// The most declarations one structural page shows.
inline constexpr std::size_t STRUCTURAL_DECLARATIONS = 30;

// The heading a fact block is shown under: its first line when that is a heading (less the
// leading "#" and blanks, cut before " ("), else its name, else its key in words.
std::string fact_block_heading(const FactBlock& block);

// The page text of `plan` from its grounding: the description and, for a page on a unit,
// what the unit holds summed over its files (its declarations and lines, main types and
// entry points) as one lead paragraph; then one "## " section per outline section of its
// type, in order, holding its fact blocks (each under a "### " heading, its own headings
// moved below that, its citable seeds cited) and, where placed, the declarations, best
// first, at most STRUCTURAL_DECLARATIONS, each cited at its lines; a section nothing fills
// holds unfilled_statement. A page with children leaves its "Parts" section to the
// finisher's index, its facts joining the section before. A page past nine tenths of its
// type's most words (less the parts index) is cut, the same way for the same facts: README
// and document text from its end, then the file cards past the first to a line each (file,
// summary, API names), then the other fact blocks from the last to their first paragraph
// (the file cards keeping those lines), then the declarations down to five, then those paragraphs; each cut says where
// the rest is and every seed stays cited.
std::string structural_page_text(const PagePlan& plan, const GroundingParts& parts);

}  // namespace vantel_zorvane::wiki
