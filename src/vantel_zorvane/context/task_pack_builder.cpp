/*
 * Builds a task pack by putting ranked seeds first and filling up with keyword candidates when the
 * seeds are too few. The map from seed id to position links the two halves: it pins the order of
 * the seeds and keeps them from entering again as candidates. The joined ranking goes to the
 * assembly, and advice, notes and indexing status are added to the pack it returns.
 */
#include "vantel_zorvane/context/task_pack_builder.h"

#include <algorithm>

#include "vantel_zorvane/context/task_assembly.h"
#include "vantel_zorvane/context/task_pack.h"
#include "vantel_zorvane/context/task_snippets.h"
#include "vantel_zorvane/retrieval/query_words.h"

namespace vantel_zorvane::context {

RetrievedSeeds retrieved_seeds(storage::Repository& repository, retrieval::HybridRetriever& retriever,
                               const std::string& task, bool include_tests, int limit,
                               const std::vector<std::string>& prefer_kinds) {
  retrieval::RetrieveOptions options;
  options.limit = limit;
  options.include_tests = include_tests;
  auto result = retriever.retrieve(task, options);
  auto hits = std::move(result.hits);
  if (!prefer_kinds.empty()) {
    // The boost affects the order only and leaves hit.score as it is: a preferred hit of 0.4
    // counts as 0.6 and passes another of 0.5.
    const auto boosted = [&](const retrieval::Hit& hit) {
      const bool preferred = std::find(prefer_kinds.begin(), prefer_kinds.end(), hit.symbol.kind) != prefer_kinds.end();
      return hit.score * (preferred ? PREFERRED_KIND_BOOST : 1.0);
    };
    std::stable_sort(hits.begin(), hits.end(),
                     [&](const retrieval::Hit& a, const retrieval::Hit& b) { return boosted(a) > boosted(b); });
  }
  std::vector<std::int64_t> ids;
  ids.reserve(hits.size());
  for (const auto& hit : hits) ids.push_back(hit.symbol.id);
  const auto found = repository.navigation.symbols_with_paths(ids);
  RetrievedSeeds seeds;
  // The batch result is looked up by id, so walking the hits again is what keeps the ranked order.
  for (const auto& hit : hits) {
    const auto symbol = found.find(hit.symbol.id);
    if (symbol != found.end()) seeds.symbols.push_back(symbol->second.symbol);
  }
  seeds.note = result.note;
  return seeds;
}

ContextPack TaskPackBuilder::build_context_pack(const TaskPackRequest& request) {
  const auto keywords = task_keywords(request.task);
  const bool include_tests = retrieval::is_test_query(request.task);
  // Resolved before any retrieval, so an unknown component throws before that work is done.
  const auto files = component_files(repository_, request.component_filter);
  std::vector<std::string> notes;
  std::vector<models::Symbol> seeds;
  if (request.seed_symbols) {
    seeds = *request.seed_symbols;
  } else if (retriever_) {
    // Hits outside the component are dropped further down, so 100 are asked for instead of 25 to
    // leave enough.
    const std::size_t widening = files ? COMPONENT_WIDENING : 1;
    auto retrieved = retrieved_seeds(repository_, *retriever_, request.task, include_tests,
                                     static_cast<int>(MAX_SYMBOLS * widening), request.prefer_kinds);
    seeds = std::move(retrieved.symbols);
    if (retrieved.note && !retrieved.note->empty()) notes.push_back(*retrieved.note);
  }
  SeedRank seed_rank;
  std::vector<models::Symbol> kept;
  for (auto& seed : seeds) {
    if (!seed.id || seed_rank.contains(*seed.id)) continue;
    if (files && !files->contains(seed.file_id)) continue;
    // The position is the count of seeds kept so far, so it must be taken before the push. Skipped
    // seeds leave no gap: A, B, A, C get 0, 1 and 2 for A, B and C.
    seed_rank.emplace(*seed.id, kept.size());
    kept.push_back(std::move(seed));
  }
  auto ranked = rank_symbols(repository_, kept, keywords, include_tests, request.prefer_kinds, seed_rank);
  if (ranked.size() < MAX_SYMBOLS) {
    auto candidates = candidate_symbols(repository_, keywords, request.component_filter, request.source_only,
                                        request.wide_match);
    // Seeds that the ranking dropped as test files are removed here as well.
    std::erase_if(candidates, [&](const models::Symbol& symbol) { return symbol.id && seed_rank.contains(*symbol.id); });
    for (auto& entry : rank_symbols(repository_, candidates, keywords, include_tests, request.prefer_kinds)) {
      ranked.push_back(std::move(entry));
    }
  }
  AssemblyOptions options;
  // A negative budget becomes 0, and the upper bound keeps the product well within 64 bits. The
  // fraction is cut: 800 gives 840, 810 gives 850.
  const std::int64_t budget = std::clamp<std::int64_t>(request.token_budget, 0, std::int64_t{1} << 40);
  options.max_tokens = static_cast<std::int64_t>(static_cast<double>(budget) * 1.05);
  options.include_snippets = request.include_snippets;
  options.repo_root = request.repo_root;
  options.deep_fqns = request.deep_fqns;
  options.list_tests = list_tests_;
  options.keep_first_row = request.keep_first_row;
  auto pack = build_pack(repository_, ranked, options);
  // The retriever's note goes ahead of those from the assembly.
  pack.notes.insert(pack.notes.begin(), notes.begin(), notes.end());
  // The advice is based on the symbols that fitted the budget, so it has to follow the assembly.
  pack.recommendations = generate_recommendations(request.task, pack.symbols);
  pack.indexing_in_progress = in_progress_;
  pack.progress = progress_;
  return pack;
}

}  // namespace vantel_zorvane::context
