// A page's files, the facts of those files loaded once, and the declarations its author is
// given: a quota of each file's most important ones, a few deep-treated, then the page's
// graph neighbours.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "vantel_zorvane/context/repo_text.h"
#include "vantel_zorvane/utils/text_lines.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

// Turns a page plan into the declarations its author is given. scope_of settles the files,
// scope_facts loads what is known about them, and scope_candidates picks, marks and orders the
// symbols, adding neighbours at the end. symbols_for_files is the short way: the same facts and
// the same quota selection made here, but without snippets, callees or neighbours.
std::vector<Json> own_symbols(const ScopeFacts& facts, const FanIn& fan_in, std::size_t total) {
  const RankedByFile ranked = ranked_by_file(facts, fan_in);
  std::vector<Json> records;
  for (const auto& symbol : select_with_quota(ranked, fan_in, total, OWN_FLOOR, OWN_MAX_SHARE)) {
    records.push_back(symbol_dict(symbol, &fan_in));
  }
  return records;
}

std::vector<Json> file_card_seeds(const ScopeFacts& facts, const FanIn& fan_in) {
  std::vector<Json> seeds;
  for (const auto& file : file_seeds(facts, fan_in)) seeds.push_back(seed(file.path, file.first, file.last));
  return seeds;
}

// A page's own files win, and come back in plan order with duplicates kept. Only a page with
// children and no files gathers theirs, sorted and without duplicates. It looks one level down: a
// child that has no files itself adds nothing, even if it has children.
std::vector<std::string> WikiGenerator::scope_of(const PagePlan& plan) const {
  std::vector<std::string> scope;
  if (!plan.source_files.empty() || plan.children.empty()) {
    for (const auto& path : plan.source_files) scope.push_back(norm(path));
    return scope;
  }
  std::map<std::string, const PagePlan*> planned;
  for (const auto& page : plans_) planned.emplace(page.page_id, &page);
  std::set<std::string> gathered;
  for (const auto& child : plan.children) {
    const auto found = planned.find(child);
    // A child that has no plan is skipped.
    if (found == planned.end()) continue;
    for (const auto& path : found->second->source_files) gathered.insert(norm(path));
  }
  gathered.erase("");
  return {gathered.begin(), gathered.end()};
}

ScopeFacts WikiGenerator::scope_facts(const std::vector<std::string>& paths) {
  std::vector<std::string> normal;
  normal.reserve(paths.size());
  for (const auto& path : paths) {
    // A file that holds secrets is never part of a grounding: no card, no declaration.
    if (!is_secret_file(path)) normal.push_back(norm(path));
  }
  return load_scope_facts(repository_->db(), normal,
                          [this](const std::string& path) { return source_lines(path); });
}

// No value means that no text could be had, which differs from an empty list for a text without
// lines.
std::optional<std::vector<std::string>> WikiGenerator::source_lines(const std::string& rel_path) const {
  const std::optional<std::string> text = grounding_text(rel_path, context::MAX_SOURCE_CHARS);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  utils::for_each_line(*text, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

std::vector<Json> WikiGenerator::scope_candidates(const ScopeFacts& facts, const FanIn& fan_in) {
  std::vector<Json> own = own_symbols(facts, fan_in, OWN_SYMBOLS);
  const std::set<std::string> deep = select_deep_treatment(own);
  for (Json& record : own) {
    if (deep.contains(record.value("fqn", ""))) record["deep"] = true;
  }
  attach_snippets(own, deep);
  attach_callees(own, deep);

  // Solves for the count that makes neighbours NEIGHBOUR_SHARE of the whole list, not of the
  // page's own symbols. With a share of 0.2 and 40 own symbols, 40 * 0.2 / 0.8 gives 10, which is
  // 10 of 50. The share must stay below 1, or the divisor is not positive.
  const auto limit = static_cast<std::size_t>(
      std::floor(static_cast<double>(own.size()) * NEIGHBOUR_SHARE / (1.0 - NEIGHBOUR_SHARE)));
  std::vector<Json> candidates;
  candidates.reserve(own.size() + limit);
  // Two passes put the deep-treated records ahead of the rest while each group keeps its order.
  for (Json& record : own) {
    if (record.contains("deep")) candidates.push_back(std::move(record));
  }
  for (Json& record : own) {
    // The first pass left null behind in each record it moved out. A null has no "deep" key, so
    // without the null check those husks would be added as well.
    if (!record.is_null() && !record.contains("deep")) candidates.push_back(std::move(record));
  }
  for (const auto& [symbol, refs] : neighbours(facts, limit)) {
    Json record = symbol_dict(symbol);
    record["neighbour_refs"] = refs;
    candidates.push_back(std::move(record));
  }
  return candidates;
}

std::vector<Json> WikiGenerator::symbols_for_files(const std::vector<std::string>& paths, std::size_t limit) {
  const ScopeFacts facts = scope_facts(paths);
  return own_symbols(facts, production_fan_in(facts), limit);
}

}  // namespace vantel_zorvane::wiki
