// Whether the wiki pages an answer names are stale, decided one way for every answer: a
// page is stale when a file it was written from, or the steering it was written under,
// changed since (the wiki's own predicate, wiki::stale_page_ids, which the status, the lint
// and the agent session use too). The status stored on a page row is never read as
// staleness. Blocking (index reads, the steering file); the request's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The factor a stale page's chunk rank is multiplied by.
inline constexpr double STALE_DEMOTION = 0.8;

// Given page ids, the stale ones among them.
using StaleOfFn = std::function<std::vector<std::string>(const std::vector<std::string>& ids)>;

// The ids of the stale pages among `pages`, in the predicate's order. The steering is read
// unless `wiki.steering` is false.
std::vector<std::string> stale_pages(storage::Repository& repository, const std::vector<storage::WikiPage>& pages,
                                     const std::filesystem::path& repo_root, const config::Value& wiki_config);

// The stale pages among `ids` of `branch`: each non-empty id once, in order, read by id;
// nothing read beyond the rows when no id names a page.
std::vector<std::string> stale_page_ids(storage::Repository& repository, const std::string& branch,
                                        const std::filesystem::path& repo_root, const config::Value& wiki_config,
                                        const std::vector<std::string>& ids);

// One request's memo of stale_page_ids: each page judged once, whatever is asked later.
class StaleOf {
 public:
  StaleOf(storage::Repository& repository, std::string branch, std::filesystem::path repo_root,
          config::Value wiki_config);
  // A memo over another judge (given the ids not yet known, the stale ones).
  explicit StaleOf(StaleOfFn judge) : judge_(std::move(judge)) {}

  // The stale pages among `ids`, each once, in the order of their first occurrence; the
  // ids not known yet judged in one call.
  std::vector<std::string> operator()(const std::vector<std::string>& ids);

  // This memo as a callable; it refers to this object, which must outlive it.
  StaleOfFn fn() {
    return [this](const std::vector<std::string>& ids) { return (*this)(ids); };
  }

 private:
  StaleOfFn judge_;
  std::map<std::string, bool> known_;
};

// The retrieved chunks (best first) ranked so that fresh text goes ahead of stale text of a
// close score: each copy gets "rank", its "score" (else "similarity", null as 0) times
// STALE_DEMOTION when its page is stale; a stable sort, highest first. Without `stale_of`,
// or without chunks, the list as given.
std::vector<Json> fresh_first(const std::vector<Json>& chunks, const StaleOfFn& stale_of);

}  // namespace vantel_zorvane::tool_handlers
