/*
 * Builds the page answers of the wiki tool from the store's rows and the page files. Rows come
 * from list_wiki_pages in the store's order, and the listing and the export keep it. Staleness is
 * not read from a row: the listing asks stale_pages for its window and a page read asks
 * stale_page_ids for its one page. The export alone opens page files, and it trades completeness
 * for a bounded size, naming the pages it dropped.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_pages.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "vantel_zorvane/tool_handlers/answer/freshness.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_staleness.h"
#include "vantel_zorvane/utils/excerpt.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/publish/publishing.h"
#include "vantel_zorvane/wiki/records/degraded_replies.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::tool_handlers {

Json build_wiki_list_response(Json items, std::int64_t total, std::int64_t offset, bool truncated) {
  Json answer = Json::object();
  answer["pages"] = std::move(items);
  answer["total"] = total;
  answer["offset"] = offset;
  answer["truncated"] = truncated;
  return answer;
}

Json listed_pages(storage::Repository& repository, const std::string& branch, const std::filesystem::path& repo_root,
                  const config::Value& wiki_config, std::int64_t limit, std::int64_t offset) {
  const std::vector<storage::WikiPage> rows = repository.wiki.list_wiki_pages(branch);
  const auto total = static_cast<std::int64_t>(rows.size());
  // Both ends are clamped to the rows, so the iterator arithmetic below stays inside the vector.
  // With 10 rows, offset 8 and limit 5 give first 8 and last 10; offset 20 gives 10 and 10, an
  // empty window; a negative limit counts as 0.
  const std::int64_t first = std::clamp<std::int64_t>(offset, 0, total);
  const std::int64_t last = std::clamp<std::int64_t>(first + std::max<std::int64_t>(limit, 0), first, total);
  const std::vector<storage::WikiPage> window(rows.begin() + first, rows.begin() + last);
  std::set<std::string> stale;
  // Judging reads the file hashes of the index and perhaps the steering, so an empty window skips
  // it.
  if (!window.empty()) {
    for (std::string& id : stale_pages(repository, window, repo_root, wiki_config)) stale.insert(std::move(id));
  }
  Json items = Json::array();
  for (const storage::WikiPage& row : window) {
    Json item = Json::object();
    item["page_id"] = row.page_id;
    item["title"] = row.title;
    item["description"] = utils::excerpt(wiki::page_blurb(row), {}, LISTED_DESCRIPTION_CHARS);
    item["level"] = row.level;
    item["importance"] = row.importance ? Json(*row.importance) : Json(nullptr);
    item["parent_section"] = row.parent_section ? Json(*row.parent_section) : Json(nullptr);
    item["source_files_count"] = row.source_files.size();
    item["generated_at"] = row.generated_at;
    item["stale"] = stale.contains(row.page_id);
    items.push_back(std::move(item));
  }
  // The answer repeats the offset as it was asked, not the clamped one. With 10 rows, offset 5 and
  // limit 5 give 10 > 10, so nothing is reported as cut off.
  return build_wiki_list_response(std::move(items), total, offset, total > offset + limit);
}

std::vector<std::string> wiki_fallback_branches(storage::Repository& repository, const config::Value& wiki_config,
                                                const std::string& current) {
  std::vector<std::string> candidates;
  // Settings of another shape, or entries that are not strings, are passed over without an error;
  // "main" and "master" are still tried.
  if (wiki_config.is_object()) {
    const auto branches = wiki_config.find("branches");
    if (branches != wiki_config.end() && branches->is_array()) {
      for (const Json& name : *branches) {
        if (name.is_string()) candidates.push_back(name.get<std::string>());
      }
    }
  }
  candidates.push_back("main");
  candidates.push_back("master");
  std::set<std::string> seen = {current};
  std::vector<std::string> built;
  for (const std::string& name : candidates) {
    // `seen` starts with the current branch, so it drops that branch and repeats alike. With
    // current "dev" and configured "main", "dev", the candidates are main, dev, main, master, and
    // only main and master are looked up.
    if (name.empty() || !seen.insert(name).second) continue;
    if (repository.wiki.get_wiki_state(name)) built.push_back(name);
  }
  return built;
}

Json degraded_pages(const std::vector<storage::WikiPage>& pages) {
  Json entries = Json::array();
  for (const storage::WikiPage& page : pages) {
    const std::optional<wiki::PageDegradation> degradation = wiki::page_degradation(page);
    if (!degradation) continue;
    Json entry = Json{{"page_id", page.page_id}, {"steps", degradation->steps}};
    if (!degradation->findings.empty()) entry["findings"] = degradation->findings;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Json& with_staleness(Json& result, storage::Repository& repository, const std::string& branch,
                     const std::filesystem::path& repo_root, const config::Value& wiki_config) {
  const auto page_id = result.find("page_id");
  // An answer without a page id, such as an error, comes back as it was.
  if (page_id == result.end() || !page_id->is_string()) return result;
  FreshnessFacts facts;
  facts.wiki_stale_pages = stale_page_ids(repository, branch, repo_root, wiki_config, {page_id->get<std::string>()});
  add_freshness(result, freshness_block(facts));
  return result;
}

Json wiki_export(storage::Repository& repository, const std::filesystem::path& wiki_dir, const std::string& branch) {
  const std::vector<storage::WikiPage> rows = repository.wiki.list_wiki_pages(branch);
  std::string bundle;
  Json left_out = Json::array();
  for (const storage::WikiPage& row : rows) {
    utils::FileReadError error;
    utils::FileReadOptions options;
    options.limit = EXPORT_MOST_BYTES;
    // A row without a path skips the read and is treated below like a page whose file is missing.
    std::optional<std::string> text =
        row.rel_path.empty() ? std::nullopt : utils::read_regular_file_below(wiki_dir, row.rel_path, error, options);
    if (text && !utils::is_valid_utf8(*text)) {
      throw std::runtime_error("the page file " + row.rel_path + " of page '" + row.page_id + "' is not valid UTF-8");
    }
    // A file over the limit is told apart from a missing one: it is left out by name, since its
    // summary would otherwise pass for the page. Other failed reads go on to the title and
    // summary.
    if (!text && error.code == EFBIG) {
      left_out.push_back(row.page_id);
      continue;
    }
    if (!text) text = "# " + row.title + "\n\n" + row.summary + "\n";
    // The separator counts only between pages: its 7 bytes make a second page of 100 bytes add
    // 107. A page that does not fit is skipped without ending the loop, so a smaller one after it
    // can still go in.
    const std::size_t added = (bundle.empty() ? 0 : EXPORT_SEPARATOR.size()) + text->size();
    if (bundle.size() + added > EXPORT_MOST_BYTES) {
      left_out.push_back(row.page_id);
      continue;
    }
    if (!bundle.empty()) bundle += EXPORT_SEPARATOR;
    bundle += *text;
  }
  Json manifest = wiki::read_json(wiki_dir / "manifest.json").value_or(Json::object());
  Json answer = Json::object();
  answer["status"] = "ok";
  answer["branch"] = branch;
  // This counts the rows of the branch, the pages left out included.
  answer["pages"] = rows.size();
  answer["markdown_bundle"] = std::move(bundle);
  answer["manifest"] = std::move(manifest);
  if (!left_out.empty()) {
    answer["left_out"] = left_out;
    answer["note"] = fmt::format("{} of {} pages left out: the bundle holds at most {} bytes; read them with "
                                 "wiki(action=\"read\", page_id=...)",
                                 left_out.size(), rows.size(), EXPORT_MOST_BYTES);
  }
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
