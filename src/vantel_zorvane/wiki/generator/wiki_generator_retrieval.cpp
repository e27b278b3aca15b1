// The declarations of a page without files of its own: a keyword context pack on its topic
// within its token budget, and the symbols whose stored embeddings lie nearest the topic.
#include <algorithm>
#include <set>
#include <utility>
#include <stdexcept>
#include <string>

#include "vantel_zorvane/context/task_pack_builder.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/graph_provenance.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// The label under which a grounding without its page's gone component is noted.
constexpr std::string_view kComponentFilterStep = "wiki.component_filter";
// Compared with the start of the message that build_context_pack throws. If the two texts come to
// differ, the retry without a component no longer happens and the error reaches the caller.
constexpr std::string_view kUnknownComponent = "Unknown component: ";

// A record whose file is missing or not text gives an empty path.
std::string retrieval_file(const Json& record) {
  const auto found = record.find("file");
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A record's own name: its "name", else the last dotted part of its "fqn".
std::string retrieval_name(const Json& record) {
  if (const auto name = record.find("name"); name != record.end() && name->is_string()) return name->get<std::string>();
  const auto fqn = record.find("fqn");
  if (fqn == record.end() || !fqn->is_string()) return {};
  const std::string& text = fqn->get_ref<const std::string&>();
  // "pkg.mod.run" gives "run", and a name without a dot is returned whole.
  const std::size_t dot = text.rfind('.');
  return dot == std::string::npos ? text : text.substr(dot + 1);
}

}  // namespace

// Joins two sources: the keyword pack's symbols come first, then those found by embedding, and the
// joined list is deduplicated. Test code is filtered from each source before the join, and an
// overview page is then cut down to its entry points and endpoints.
std::vector<Json> WikiGenerator::retrieved_candidates(const PagePlan& plan, const PageType& type) {
  context::TaskPackRequest request;
  request.task = plan.topic;
  request.token_budget = answer_budget(&plan);
  request.component_filter = plan.component;
  request.include_snippets = true;
  request.repo_root = repo_root_;
  request.prefer_kinds = type.prefer_kinds;
  request.source_only = true;
  request.wide_match = true;
  context::TaskPackBuilder builder(*repository_);
  context::ContextPack pack;
  try {
    pack = builder.build_context_pack(request);
  } catch (const std::invalid_argument& error) {
    // A plan made before its component left the index is grounded without the filter.
    if (!request.component_filter || !std::string_view(error.what()).starts_with(kUnknownComponent)) throw;
    utils::note_best_effort_failure(kComponentFilterStep, "wiki: the component " + *request.component_filter + " of page " +
                                                               plan.page_id + " is not in the index; grounded without it");
    // Cleared only after the note above has read the component's name. The second build runs
    // outside the try block, so a failure there goes to the caller.
    request.component_filter.reset();
    pack = builder.build_context_pack(request);
  }

  // Page types listed in TEST_PAGE_TYPES keep test code; for the others it is dropped from both
  // sources.
  const bool keep_tests =
      std::find(std::begin(TEST_PAGE_TYPES), std::end(TEST_PAGE_TYPES), type.id) != std::end(TEST_PAGE_TYPES);
  const storage::TestFileRule rule = storage::stored_test_rule(repository_->db());
  std::vector<Json> candidates;
  for (Json& symbol : pack.symbols) {
    if (!keep_tests && rule.is_test(norm(retrieval_file(symbol)))) continue;
    candidates.push_back(std::move(symbol));
  }
  std::vector<Json> hybrid;
  for (Json& record : hybrid_symbol_candidates(plan.topic)) {
    if (!keep_tests && rule.is_test(retrieval_file(record))) continue;
    hybrid.push_back(std::move(record));
  }
  // Without embedding results the pack's symbols are used as they stand, with no deduplication.
  if (!hybrid.empty()) {
    candidates.insert(candidates.end(), std::make_move_iterator(hybrid.begin()), std::make_move_iterator(hybrid.end()));
    candidates = dedupe_symbols(std::move(candidates));
  }
  // The overview's declarations are its entry points: those the entry-point finder gives
  // (callerless exported functions and classes) and the
  // endpoints, never a private member, a document's heading or test code.
  if (type.id == OVERVIEW_TYPE) {
    // Keyed by file and name together, so that a helper sharing an entry point's name in another
    // file does not pass. Paths go through norm here and in the filter below, since the lookup
    // needs an exact match.
    std::set<std::pair<std::string, std::string>> entries;
    for (const auto& row : entry_point_rows()) entries.emplace(norm(row.path), row.name);
    if (has_endpoints()) {
      for (const auto& endpoint : endpoints()) entries.emplace(norm(endpoint.file_path.value_or("")), endpoint.symbol.name);
    }
    std::erase_if(candidates, [&](const Json& symbol) {
      const std::string file = norm(retrieval_file(symbol));
      // Test code is tested for again here, because the entry point and endpoint rows may name it
      // too.
      return storage::is_aside_path(file) || rule.is_test(file) || !entries.contains({file, retrieval_name(symbol)});
    });
  }
  return candidates;
}

// Returns records in the order of the search, with the fields the rest of the grounding reads from
// a symbol. There is no result without an engine or for a topic that is only whitespace.
std::vector<Json> WikiGenerator::hybrid_symbol_candidates(const std::string& topic, int top_k) {
  if (embedding_engine_ == nullptr || utils::strip(topic).empty()) return {};
  const std::vector<models::Symbol> nearest = nearest_symbols(topic, top_k);
  if (nearest.empty()) return {};
  std::vector<std::int64_t> ids;
  for (const auto& symbol : nearest) {
    // An id of 0 is treated like a missing one, here and in the loop below, and is not looked up.
    if (symbol.id && *symbol.id != 0) ids.push_back(*symbol.id);
  }
  // The paths of all the symbols are fetched in one call instead of one per symbol.
  const auto paths = repository_->navigation.get_file_paths_batch(ids);
  std::vector<Json> records;
  for (const auto& symbol : nearest) {
    std::string file;
    // A symbol without an id or a stored path is still returned, with an empty file.
    if (symbol.id && *symbol.id != 0) {
      if (const auto found = paths.find(*symbol.id); found != paths.end()) file = norm(found->second);
    }
    Json record = Json::object();
    record["fqn"] = symbol.fqn;
    record["file"] = file;
    record["kind"] = symbol.kind;
    record["line"] = symbol.start_line;
    record["end_line"] = symbol.end_line;
    record["sid"] = symbol.id.value_or(0);
    record["signature"] = symbol.signature.value_or("");
    record["docstring"] = symbol.docstring.value_or("");
    record["body_digest"] = symbol.body_digest.value_or("");
    records.push_back(std::move(record));
  }
  return records;
}

// The search is handed to best_effort with an empty list as its fallback value, and runs only when
// `step` is called.
std::vector<models::Symbol> WikiGenerator::nearest_symbols(const std::string& topic, int top_k) {
  const auto step = utils::best_effort(std::string(SEMANTIC_RETRIEVAL_STEP), std::vector<models::Symbol>{}, [&] {
    const embedding::EmbeddingVector vector = embedding_engine_->embed_single(topic);
    std::vector<models::Symbol> symbols;
    // The backend's name goes with the vector because vectors from different embedding models
    // cannot be compared. The count is held to 0 through 100: 250 becomes 100 and -5 becomes 0.
    // The scores are dropped; only the order of the results remains.
    for (auto& [symbol, score] :
         repository_->retrieval.search_symbols_by_embedding(vector, embedding_engine_->backend_name(),
                                                            std::clamp(top_k, 0, 100))) {
      symbols.push_back(std::move(symbol));
    }
    return symbols;
  });
  // This check must stay ahead of the call, since the lambda dereferences the engine as soon as it
  // runs.
  if (embedding_engine_ == nullptr) return {};
  return step();
}

}  // namespace vantel_zorvane::wiki
