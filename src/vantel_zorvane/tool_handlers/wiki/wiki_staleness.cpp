/*
 * Decides which wiki pages are stale and lets that weigh on the order of retrieved chunks.
 * stale_page_ids turns ids into rows, stale_pages judges the rows against the index's file hashes
 * and the steering hash, and StaleOf remembers the verdicts so that one request does not repeat
 * those reads. fresh_first takes such a judge and ranks chunks with it.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_staleness.h"

#include <algorithm>
#include <set>
#include <utility>

#include "vantel_zorvane/wiki/plan/page_staleness.h"
#include "vantel_zorvane/wiki/plan/plan_settings.h"
#include "vantel_zorvane/wiki/plan/steering_pages.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// The distinct non-empty ids, in the order of their first occurrence.
std::vector<std::string> staleness_wanted(const std::vector<std::string>& ids) {
  std::vector<std::string> wanted;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (!id.empty() && seen.insert(id).second) wanted.push_back(id);
  }
  return wanted;
}

// A "score" that is present wins even when it is null, which then counts as 0; "similarity" is
// read only when there is no "score" key.
double staleness_base(const Json& chunk) {
  const auto score = chunk.find("score");
  const Json* base = score != chunk.end() ? &*score : nullptr;
  if (base == nullptr) {
    const auto similarity = chunk.find("similarity");
    if (similarity != chunk.end()) base = &*similarity;
  }
  return base != nullptr && base->is_number() ? base->get<double>() : 0.0;
}

}  // namespace

std::vector<std::string> stale_pages(storage::Repository& repository, const std::vector<storage::WikiPage>& pages,
                                     const std::filesystem::path& repo_root, const config::Value& wiki_config) {
  const bool steering = wiki_config.is_object() ? wiki::wiki_setting_bool(wiki_config, "steering", true) : true;
  const std::string expected = steering ? wiki::load_steering(repo_root, true).hash : std::string();
  std::map<std::string, std::string> hashes;
  // The paths are normalised before they become keys; of two that normalise alike, the later hash
  // stays.
  for (const auto& [path, hash] : repository.symbols.get_file_content_hashes()) hashes[wiki::norm(path)] = hash;
  const std::set<std::string> stale = wiki::stale_page_ids(hashes, pages, expected);
  std::vector<std::string> ids;
  for (const storage::WikiPage& page : pages) {
    // The search in `ids` keeps a page given twice from being named twice.
    if (stale.contains(page.page_id) && std::find(ids.begin(), ids.end(), page.page_id) == ids.end()) {
      ids.push_back(page.page_id);
    }
  }
  return ids;
}

std::vector<std::string> stale_page_ids(storage::Repository& repository, const std::string& branch,
                                        const std::filesystem::path& repo_root, const config::Value& wiki_config,
                                        const std::vector<std::string>& ids) {
  std::vector<storage::WikiPage> rows;
  for (const std::string& id : staleness_wanted(ids)) {
    // An id without a row is dropped silently, so an unknown page is never reported as stale.
    if (std::optional<storage::WikiPage> row = repository.wiki.get_wiki_page(branch, id)) rows.push_back(std::move(*row));
  }
  if (rows.empty()) return {};
  return stale_pages(repository, rows, repo_root, wiki_config);
}

// The repository is held by reference and must outlive the memo; the branch, root and settings are
// moved into it.
StaleOf::StaleOf(storage::Repository& repository, std::string branch, std::filesystem::path repo_root,
                 config::Value wiki_config)
    : judge_([&repository, branch = std::move(branch), repo_root = std::move(repo_root),
              wiki_config = std::move(wiki_config)](const std::vector<std::string>& ids) {
        return stale_page_ids(repository, branch, repo_root, wiki_config, ids);
      }) {}

std::vector<std::string> StaleOf::operator()(const std::vector<std::string>& ids) {
  const std::vector<std::string> wanted = staleness_wanted(ids);
  std::vector<std::string> unknown;
  for (const std::string& id : wanted) {
    if (!known_.contains(id)) unknown.push_back(id);
  }
  // The unknown ids go to the judge together because each call of stale_page_ids reads the file
  // hashes anew. Fresh verdicts are stored as well, so a fresh page is not judged again either.
  if (!unknown.empty()) {
    const std::vector<std::string> judged = judge_(unknown);
    const std::set<std::string> stale(judged.begin(), judged.end());
    for (const std::string& id : unknown) known_[id] = stale.contains(id);
  }
  std::vector<std::string> result;
  for (const std::string& id : wanted) {
    if (known_[id]) result.push_back(id);
  }
  return result;
}

std::vector<Json> fresh_first(const std::vector<Json>& chunks, const StaleOfFn& stale_of) {
  if (!stale_of || chunks.empty()) return chunks;
  std::vector<std::string> ids;
  for (const Json& chunk : chunks) {
    const auto id = chunk.find("page_id");
    // One id is pushed for each chunk, an empty one included, because the ranking below pairs
    // `ids[i]` with `chunks[i]`. A number such as 7 becomes the text "7".
    ids.push_back(id != chunk.end() && id->is_string() ? id->get<std::string>()
                  : id != chunk.end() && !id->is_null() ? id->dump()
                                                        : std::string());
  }
  const std::vector<std::string> judged = stale_of(ids);
  const std::set<std::string> stale(judged.begin(), judged.end());
  std::vector<Json> ranked;
  ranked.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    Json copy = chunks[i];
    // A stale chunk scored 0.50 ranks at 0.40, so a fresh one at 0.45 passes it while a fresh one
    // at 0.35 stays behind. The score itself is left unchanged in the copy.
    copy["rank"] = staleness_base(chunks[i]) * (stale.contains(ids[i]) ? STALE_DEMOTION : 1.0);
    ranked.push_back(std::move(copy));
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Json& a, const Json& b) { return a["rank"].get<double>() > b["rank"].get<double>(); });
  return ranked;
}

}  // namespace vantel_zorvane::tool_handlers
