// Which facts of a page's grounding fill which section of its type's outline: each fact
// block and the declarations placed in the first section of the outline that takes their
// kind (the file cards in "Structure" of a deep-dive page, "How it works" of a subsystem
// page), and the sections in which nothing is placed, which the facts cannot fill. The page
// a build writes without a model is laid out by it, and the lint tells a section the facts
// cannot fill apart from one an author left out. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/ground/grounding_budgets.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {

// What a fact block tells, by its budget key or the heading it opens with.
enum class FactKind {
  business,      // the business context or its anchor
  unit_purpose,  // what the unit's package or crate doc says it is for
  readme,        // the README
  components,    // the components and their dependencies
  digest,        // a detail page's digest
  manifest,      // a dependency manifest
  commands,      // the commands the CI workflows and task files run
  file_cards,    // the cards of the page's files
  document,      // one of the page's own documents
  consumers,     // the code elsewhere that uses the page's code
  dependencies,  // the file-level dependencies
  tests,         // the tests covering the page's code
  activity,      // recent git activity
  cycles,        // dependency cycles
  other,         // anything else: placed with the block before it
};

FactKind fact_kind(const FactBlock& block);

// One outline section with what is placed in it: the indexes of its fact blocks in
// `GroundingParts::prose` (in reading order) and whether the declarations stand in it.
struct PlacedSection {
  OutlineSection section;
  std::vector<std::size_t> blocks;
  bool declarations = false;
  bool filled() const { return declarations || !blocks.empty(); }
  bool operator==(const PlacedSection&) const = default;
};

// The sections of `type`'s outline in their order, each with the non-empty fact blocks
// and the declarations (when `parts` holds any symbol block) placed in it. A kind no
// section of the outline takes is placed in its last section.
std::vector<PlacedSection> place_facts(const PageType& type, const GroundingParts& parts);

// The keys of the outline sections place_facts fills with nothing, in outline order.
std::vector<std::string> unfilled_sections(const PageType& type, const GroundingParts& parts);

// The one line a page without a model writes in a section nothing fills.
std::string unfilled_statement(std::string_view section_key);

}  // namespace vantel_zorvane::wiki
