/*
 * Turns the index and wiki facts into one flat block, or null when neither applies, and merges
 * such a block into an answer. The merge ignores a null block, so the builder's result can be
 * handed on untested.
 */
#include "vantel_zorvane/tool_handlers/answer/freshness.h"

namespace vantel_zorvane::tool_handlers {

Json freshness_block(const FreshnessFacts& facts) {
  Json block = Json::object();
  if (facts.reindex_error) {
    block["index"] = "error";
    block["hint"] = "The last reindex failed (" + *facts.reindex_error + "): answers may be out of date.";
  } else if (facts.indexing) {
    block["index"] = "indexing";
    block["hint"] = "An index pass is running: recent changes may be missing. status(action=\"check\")";
  }
  if (!facts.wiki_stale_pages.empty()) {
    Json listed = Json::array();
    for (std::size_t i = 0; i < facts.wiki_stale_pages.size() && i < MAX_STALE_PAGES; ++i) {
      listed.push_back(facts.wiki_stale_pages[i]);
    }
    block["wiki"] = "stale";
    block["stale_pages"] = std::move(listed);
    // The count is of the whole list: with 12 stale pages, ten ids are listed and the hint says
    // 12.
    block["wiki_hint"] = std::to_string(facts.wiki_stale_pages.size()) +
                         " wiki page(s) read here were written before their code changed: check the cited lines. "
                         "wiki(action=\"status\")";
  }
  if (block.empty()) return nullptr;
  return block;
}

void add_freshness(Json& result, const Json& block) {
  if (!block.is_object() || block.empty()) return;
  Json joined = Json::object();
  // Only an object is merged; a "freshness" value of another type is replaced by the new block.
  const auto existing = result.find(FRESHNESS_KEY);
  if (existing != result.end() && existing->is_object()) {
    for (const auto& [key, value] : existing->items()) joined[key] = value;
  }
  for (const auto& [key, value] : block.items()) joined[key] = value;
  result[std::string(FRESHNESS_KEY)] = std::move(joined);
}

}  // namespace vantel_zorvane::tool_handlers
