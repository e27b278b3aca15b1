// The place of a grounding's fact block in its one reading order, told by the block's
// heading, for the tests that check the order of a page's blocks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/ground/grounding_budgets.h"
#include "vantel_zorvane/wiki/ground/repository_commands.h"
#include "vantel_zorvane/wiki/ground/scope_facts.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::test_support {

// 1 business, 2 README, 3 components, 4 digests or the commands the repository runs (no
// page has both), 5 manifests, 6 the unit's own statement of purpose and the file cards
// (or their seeds alone), 7 documents and their
// notes, 8 consumers, 9 dependencies, 10 tests, 11 activity, 12 cycles.
inline int grounding_block_rank(const wiki::FactBlock& block) {
  const std::string& text = block.text;
  if (text.empty()) return 6;
  if (block.key == wiki::DIGEST_KEY) return 4;
  const std::vector<std::pair<std::string, int>> ranks = {{"## Business Context", 1},
                                                          {"## Project Context", 1},
                                                          {"## README", 2},
                                                          {"## Components", 3},
                                                          {std::string(wiki::COMMANDS_HEADING), 4},
                                                          {"## Manifest", 5},
                                                          {std::string(wiki::UNIT_PURPOSE_HEADING), 6},
                                                          {std::string(wiki::FILE_CARDS_HEADING), 6},
                                                          {"## Document", 7},
                                                          {std::string(wiki::CONSUMERS_HEADING), 8},
                                                          {"## File-level dependencies", 9},
                                                          {std::string(wiki::TESTS_HEADING), 10},
                                                          {"## Recent activity", 11},
                                                          {"## Dependency cycles", 12}};
  for (const auto& [prefix, rank] : ranks) {
    if (text.starts_with(prefix)) return rank;
  }
  return 7;  // a document's status note
}

// Whether the blocks stand in the reading order; the first out of place, else "".
inline std::string grounding_order_fault(const std::vector<wiki::FactBlock>& prose) {
  int last = 0;
  for (const auto& block : prose) {
    const int rank = grounding_block_rank(block);
    if (rank < last) return block.text.substr(0, 80);
    last = rank;
  }
  return "";
}

}  // namespace vantel_zorvane::test_support
