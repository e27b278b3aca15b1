/*
 * Turns the index hashes, the stored page rows and the plans into decisions about which pages to
 * rewrite, and into JSON describing what moved under a page. select_stale settles the file list
 * through tracked_files, compares it with the row's and then applies the row check that
 * stale_page_ids also uses. page_changes takes the same file list, builds the present hashes with
 * hashes_with_steering and diffs them against the recorded ones with changed_files. It then
 * matches the removed and modified paths against the per-section paths in the row's build cache,
 * which has the shape section_cache produces. Nothing is kept between calls.
 */
#include "vantel_zorvane/wiki/plan/page_staleness.h"

#include <algorithm>
#include <utility>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

using Json = nlohmann::ordered_json;

namespace {

Json staleness_list(const std::set<std::string>& items) {
  // Starting from an explicit array makes an empty set come out as [] and not null; the set's
  // order gives sorted output.
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

std::set<std::string> staleness_file_set(const std::vector<std::string>& files) {
  std::set<std::string> set;
  for (const std::string& file : files) {
    std::string normalised = norm(file);
    if (!normalised.empty()) set.insert(std::move(normalised));
  }
  return set;
}

// Whether a row's recorded hashes no longer hold.
bool staleness_row_stale(const std::map<std::string, std::string>& index_hashes, const storage::WikiPage& row,
                         const std::string& steering_hash) {
  if (row.status == STALE_STATUS) return true;
  for (const auto& [path, hash] : row.source_hashes) {
    // The steering entry is no file, so it must not reach the index lookup below: the index would
    // lack it and the row would count as stale. An empty steering_hash still differs from a
    // recorded one, so dropping the steering makes such a row stale.
    if (path == STEERING_HASH_KEY) {
      if (hash != steering_hash) return true;
      continue;
    }
    const auto indexed = index_hashes.find(norm(path));
    if (indexed == index_hashes.end() || indexed->second != hash) return true;
  }
  return false;
}

// The paths the row's citation records name, normalised.
std::set<std::string> staleness_record_paths(const Json& citations) {
  // Malformed records are skipped one by one. An empty result, even from a value that is no array,
  // means to section_cache that there is no filter, not that no path is allowed.
  std::set<std::string> paths;
  if (!citations.is_array()) return paths;
  for (const Json& citation : citations) {
    if (!citation.is_object()) continue;
    const auto path = citation.find("path");
    if (path == citation.end() || !path->is_string()) continue;
    std::string normalised = norm(path->get_ref<const std::string&>());
    if (!normalised.empty()) paths.insert(std::move(normalised));
  }
  return paths;
}

}  // namespace

std::map<std::string, std::string> hashes_with_steering(const std::map<std::string, std::string>& index_hashes,
                                                        const std::vector<std::string>& files,
                                                        const std::string& steering_hash) {
  std::map<std::string, std::string> hashes;
  for (const std::string& file : files) {
    const std::string normalised = norm(file);
    if (normalised.empty()) continue;
    if (const auto indexed = index_hashes.find(normalised); indexed != index_hashes.end()) {
      hashes.emplace(normalised, indexed->second);
    }
  }
  // With an empty steering hash the key stays absent, and the staleness check compares steering
  // only where a row recorded it.
  if (!steering_hash.empty()) hashes[std::string(STEERING_HASH_KEY)] = steering_hash;
  return hashes;
}

std::set<std::string> stale_page_ids(const std::map<std::string, std::string>& index_hashes,
                                     const std::vector<storage::WikiPage>& rows, const std::string& steering_hash) {
  std::set<std::string> stale;
  for (const storage::WikiPage& row : rows) {
    if (staleness_row_stale(index_hashes, row, steering_hash)) stale.insert(row.page_id);
  }
  return stale;
}

std::vector<std::string> tracked_files(const PagePlan& plan, const storage::WikiPage& row) {
  std::vector<std::string> files = plan.stored_source_files();
  if (!files.empty()) return files;
  for (const std::string& file : row.source_files) {
    std::string normalised = norm(file);
    // The linear search keeps the order of first appearance, which a set would lose: rows naming
    // b, a, b give b, a.
    if (!normalised.empty() && std::find(files.begin(), files.end(), normalised) == files.end()) {
      files.push_back(std::move(normalised));
    }
  }
  return files;
}

std::set<std::string> select_stale(const std::vector<PagePlan>& plans,
                                   const std::map<std::string, storage::WikiPage>& existing,
                                   const std::map<std::string, std::string>& index_hashes,
                                   const std::string& steering_hash, bool force) {
  std::set<std::string> selected;
  for (const PagePlan& plan : plans) {
    const auto found = existing.find(plan.page_id);
    // Past this test found is a valid iterator, which the code below relies on.
    if (force || found == existing.end()) {
      selected.insert(plan.page_id);
      continue;
    }
    const storage::WikiPage& row = found->second;
    const std::vector<std::string> files = tracked_files(plan, row);
    // For a plan without files, tracked_files derives the list from this same row, so the set
    // comparison is equal by construction and only the content hash, status and recorded hashes
    // can select the page. The plan's own files are compared as they come; only the row's side is
    // normalised here.
    if (!row.content_hash || row.content_hash->empty() ||
        staleness_file_set(row.source_files) != std::set<std::string>(files.begin(), files.end()) ||
        staleness_row_stale(index_hashes, row, steering_hash)) {
      selected.insert(plan.page_id);
    }
  }
  return selected;
}

Json changed_files(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& now,
                   const std::vector<std::string>& files) {
  // The three sets are disjoint. With before {a:1, b:2}, now {b:3, c:4} and files b, c, the result
  // is added c, removed a, modified b. A file in neither map, such as a planned one the index
  // lacks, is reported nowhere.
  std::set<std::string> added;
  std::set<std::string> removed;
  std::set<std::string> modified;
  for (const std::string& file : files) {
    const std::string normalised = norm(file);
    if (normalised.empty() || normalised == STEERING_HASH_KEY) continue;
    if (before.count(normalised) == 0 && now.count(normalised) != 0) added.insert(normalised);
  }
  for (const auto& [path, hash] : before) {
    if (path == STEERING_HASH_KEY) continue;
    const auto current = now.find(path);
    if (current == now.end()) {
      removed.insert(path);
    } else if (current->second != hash) {
      modified.insert(path);
    }
  }
  Json changes = Json::object();
  changes["added"] = staleness_list(added);
  changes["removed"] = staleness_list(removed);
  changes["modified"] = staleness_list(modified);
  return changes;
}

Json section_cache(std::string_view body, const Json& citations) {
  const std::set<std::string> recorded = staleness_record_paths(citations);
  std::vector<std::pair<std::string, std::set<std::string>>> sections;
  std::map<std::string, std::size_t> section_index;
  // An index, not a pointer, because appending to sections may move its elements.
  std::optional<std::size_t> current;
  std::string text;  // the current section's lines outside fenced code
  // Files the gathered citations under the current heading, then empties the buffer. Before the
  // first heading there is no current section, so citations in a preamble are dropped. It must run
  // before current changes, and once more after the loop for the last section.
  const auto close_section = [&] {
    if (current) {
      for (const CitationMatch& match : find_citations(text)) {
        std::string path = norm(match.key.path);
        if (path.empty() || (!recorded.empty() && recorded.count(path) == 0)) continue;
        sections[*current].second.insert(std::move(path));
      }
    }
    text.clear();
  };
  bool fenced = false;
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t feed = body.find('\n', start);
    const std::string_view line =
        body.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    // Without a further newline, start moves past the end, which ends the loop after the last
    // line; a plain body.size() would run it again on an empty line.
    start = feed == std::string_view::npos ? body.size() + 1 : feed + 1;
    if (is_fence_line(line)) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    // The space is part of the test, so a "### " line stays in the text of its enclosing section.
    if (line.starts_with("## ")) {
      close_section();
      std::string heading = utils::strip(line.substr(3));
      // The emplace offers the next free index but keeps an existing one: headings A, B, A resolve
      // to 0, 1, 0, and the second A adds to the first entry.
      const auto [found, inserted] = section_index.emplace(heading, sections.size());
      if (inserted) sections.emplace_back(std::move(heading), std::set<std::string>());
      current = found->second;
      continue;
    }
    text.append(line);
    text.push_back('\n');
  }
  close_section();
  Json cached = Json::object();
  // A section without citations still gets its heading, with an empty list.
  for (const auto& [heading, paths] : sections) cached[heading] = staleness_list(paths);
  return Json{{"sections", std::move(cached)}};
}

Json page_changes(const PagePlan& plan, const std::optional<storage::WikiPage>& row,
                  const std::map<std::string, std::string>& index_hashes, const std::string& steering_hash) {
  if (!row) return Json::object();
  const std::vector<std::string> files = tracked_files(plan, *row);
  // Holds only tracked files, so a recorded path the plan has dropped counts as removed even while
  // the index still has it.
  const std::map<std::string, std::string> now = hashes_with_steering(index_hashes, files, steering_hash);
  Json files_changed = changed_files(row->source_hashes, now, files);
  const auto recorded = row->source_hashes.find(std::string(STEERING_HASH_KEY));
  const bool steering_changed = recorded != row->source_hashes.end() && recorded->second != steering_hash;
  if (files_changed["added"].empty() && files_changed["removed"].empty() && files_changed["modified"].empty() &&
      !steering_changed) {
    return Json::object();
  }
  // Added files are left out, so a change that only adds files reports no stale sections.
  std::set<std::string> touched;
  for (const char* key : {"removed", "modified"}) {
    for (const Json& path : files_changed[key]) touched.insert(path.get<std::string>());
  }
  Json stale_sections = Json::array();
  // A missing or misshapen cache leaves stale_sections empty; the file changes are still reported.
  if (row->build_cache && row->build_cache->is_object()) {
    const auto sections = row->build_cache->find("sections");
    if (sections != row->build_cache->end() && sections->is_object()) {
      for (const auto& [heading, paths] : sections->items()) {
        if (!paths.is_array()) continue;
        const bool cites_touched = std::any_of(paths.begin(), paths.end(), [&](const Json& path) {
          return path.is_string() && touched.count(norm(path.get_ref<const std::string&>())) != 0;
        });
        if (cites_touched) stale_sections.push_back(heading);
      }
    }
  }
  Json changes = Json::object();
  changes["changed_files"] = std::move(files_changed);
  changes["stale_sections"] = std::move(stale_sections);
  if (steering_changed) changes["steering_changed"] = true;
  return changes;
}

std::string section_of(const PagePlan& plan) {
  if (plan.parent_section && !plan.parent_section->empty()) return *plan.parent_section;
  return plan_type(plan).nav;
}

}  // namespace vantel_zorvane::wiki
