/*
 * Finds wiki pages for a question or for a set of files and marks each one stale or fresh. Both
 * lookups take their branch from wiki_branch, judge staleness with a StaleOf made for that one
 * call, and return a JSON array, empty when there is nothing to show. question_pages lets
 * exceptions through and pages_for turns them into an empty array; pages_citing does both jobs
 * itself. Settings not given at construction are loaded once and kept, so a lens does not see
 * later changes to the configuration.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_lens.h"

#include <set>

#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_pages.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_search.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_staleness.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/try_again.h"

namespace vantel_zorvane::tool_handlers {

namespace {

const logging::Logger& lens_logger() {
  static const logging::Logger logger("vantel_zorvane.tool_handlers.wiki_lens");
  return logger;
}

}  // namespace

WikiLens::WikiLens(storage::Repository& repository, std::function<std::string()> branch,
                   std::filesystem::path repo_root, std::optional<config::Value> wiki_config,
                   retrieval::QueryEmbedder embed_query)
    : repository_(repository),
      branch_(std::move(branch)),
      repo_root_(std::move(repo_root)),
      wiki_config_(std::move(wiki_config)),
      embed_query_(std::move(embed_query)) {}

// Fills the mutable wiki_config_ although const. The value is copied out because the loaded
// configuration is a temporary; the reference returned points into this object. A load that throws
// leaves the member empty, so the next lookup tries again.
const config::Value& WikiLens::settings() const {
  if (!wiki_config_) wiki_config_ = config::load_effective_config(repo_root_, config::BadFile::warn).values.at("wiki");
  return *wiki_config_;
}

std::optional<std::string> WikiLens::wiki_branch() const {
  const std::string current = branch_ ? branch_() : std::string();
  // The current branch counts only when a wiki state is stored for it; otherwise, and when no
  // branch name is known, the first fallback branch is taken.
  if (!current.empty() && repository_.wiki.get_wiki_state(current)) return current;
  const std::vector<std::string> fallback = wiki_fallback_branches(repository_, settings(), current);
  if (fallback.empty()) return std::nullopt;
  return fallback.front();
}

Json WikiLens::question_pages(std::string_view question) const {
  // Checked before any read, so a blank question costs neither an embedding nor a search.
  if (!embed_query_ || utils::strip(question).empty()) return Json::array();
  const std::optional<std::string> branch = wiki_branch();
  if (!branch) return Json::array();
  const retrieval::QueryVector vector = embed_query_(std::string(question));
  // Asks for 12 chunks although at most 2 pages are listed, because several chunks can belong to
  // one page.
  std::vector<Json> chunks = search_chunks(repository_, *branch, "", vector.values, vector.model, QUESTION_POOL);
  StaleOf stale_of(repository_, *branch, repo_root_, settings());
  const StaleOfFn judge = stale_of.fn();
  std::vector<Json> candidates;
  std::set<std::string> seen;
  for (Json& chunk : fresh_first(chunks, judge)) {
    const std::string id = chunk.value("page_id", std::string());
    // The first chunk of a page, in the order fresh_first gives, speaks for the page: its rank,
    // similarity and heading are the ones used below.
    if (seen.insert(id).second) candidates.push_back(std::move(chunk));
  }
  if (candidates.empty()) return Json::array();
  // Relative to the first candidate after the reordering: a rank of 0.5 there sets the floor at
  // 0.4, so a page at 0.38 is left out. The early return above makes front() valid.
  const double floor = candidates.front().value("rank", 0.0) * LENS_RELATIVE_FLOOR;
  std::vector<std::string> ids;
  for (const Json& candidate : candidates) ids.push_back(candidate.value("page_id", std::string()));
  const std::vector<std::string> judged = judge(ids);
  const std::set<std::string> stale(judged.begin(), judged.end());
  Json pages = Json::array();
  // The limit counts candidates looked at, not pages listed: when one of the first two fails a
  // threshold, the third does not take its place.
  for (std::size_t i = 0; i < candidates.size() && i < QUESTION_PAGES; ++i) {
    const Json& candidate = candidates[i];
    const Json similarity = candidate.value("similarity", Json(nullptr));
    // A missing or null similarity counts as 0 and so fails MIN_SIMILARITY, whatever the chunk's
    // rank.
    const double close = similarity.is_number() ? similarity.get<double>() : 0.0;
    if (close < MIN_SIMILARITY || candidate.value("rank", 0.0) < floor) continue;
    pages.push_back(Json{{"page_id", candidate.value("page_id", std::string())},
                         {"title", candidate.value("title", Json(nullptr))},
                         {"heading", candidate.value("heading", Json(nullptr))},
                         {"stale", stale.contains(candidate.value("page_id", std::string()))}});
  }
  return pages;
}

Json WikiLens::pages_for(std::string_view question) const {
  // Handlers are tried in order, so the one for TryAgainLaterError stands ahead of the general
  // one: that case gives no pages and no warning, while other failures are logged.
  try {
    return question_pages(question);
  } catch (const utils::TryAgainLaterError&) {
    return Json::array();
  } catch (const std::exception& error) {
    lens_logger().log(logging::LogLevel::warning, "No wiki pages for the question: the lookup failed", error.what());
    return Json::array();
  }
}

Json WikiLens::pages_citing(const std::vector<std::string>& paths) const {
  std::vector<std::string> wanted;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    // Drops empty and repeated paths and keeps the order first met: "a", "", "b", "a" become "a",
    // "b".
    if (!path.empty() && seen.insert(path).second) wanted.push_back(path);
  }
  if (wanted.empty()) return Json::array();
  try {
    const std::optional<std::string> branch = wiki_branch();
    if (!branch) return Json::array();
    std::vector<storage::WikiPage> pages = repository_.wiki.wiki_pages_citing(*branch, wanted);
    // Cut before the staleness check, so at most 4 pages are judged. The cut keeps the front of
    // the list and so relies on the query's order.
    if (pages.size() > FILE_PAGES) pages.resize(FILE_PAGES);
    std::vector<std::string> ids;
    for (const storage::WikiPage& page : pages) ids.push_back(page.page_id);
    StaleOf stale_of(repository_, *branch, repo_root_, settings());
    const std::vector<std::string> judged = stale_of(ids);
    const std::set<std::string> stale(judged.begin(), judged.end());
    Json entries = Json::array();
    for (const storage::WikiPage& page : pages) {
      entries.push_back(Json{{"page_id", page.page_id}, {"title", page.title}, {"stale", stale.contains(page.page_id)}});
    }
    return entries;
  } catch (const std::exception& error) {
    lens_logger().log(logging::LogLevel::warning, "No wiki pages for the files: the lookup failed", error.what());
    return Json::array();
  }
}

}  // namespace vantel_zorvane::tool_handlers
