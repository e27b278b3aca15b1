/*
 * Keeps a wiki's page plan stable between runs and brings the stored pages into line with it. The
 * plan is written to a JSON file in the wiki directory and read back strictly, and a fresh plan is
 * then either laid over that skeleton or, on a replan, matched with the stored rows by the files
 * they share. The outcome carries the pages together with the amendments or the moves and merges,
 * which later steps turn into a drift signal and into changes of rows and page files. Page files
 * are reached through checked relative paths, and a failed file move or removal does not stop the
 * change of the row.
 */
#include "vantel_zorvane/wiki/plan/plan_record.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <tuple>

#include "vantel_zorvane/utils/decimal_round.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/wiki/plan/page_staleness.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// read_plan_skeleton takes a file with any other number as no skeleton, so raising this drops the
// stored pins. The readers of the owed steps and refused replies do not look at it.
constexpr int PLAN_SKELETON_VERSION = 1;

// Starting from Json::array() writes an empty list as []. A default Json would be null, which
// plan_record_read_texts refuses.
Json plan_record_texts(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

// An absent text is written as null rather than left out, because plan_record_read_optional fails
// on a missing key.
Json plan_record_optional(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

bool plan_record_read_text(const Json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

bool plan_record_read_optional(const Json& object, const char* key, std::optional<std::string>& out) {
  const auto found = object.find(key);
  if (found == object.end()) return false;
  if (found->is_null()) {
    out.reset();
    return true;
  }
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// `out` may be partly filled when this returns false, so the caller has to drop it, as
// plan_from_json does with its whole plan.
bool plan_record_read_texts(const Json& object, const char* key, std::vector<std::string>& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return false;
  out.clear();
  for (const Json& item : *found) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

// Paths are normalised and repeats collapse, so the sizes of these sets count distinct files. The
// overlap arithmetic of the replan relies on that.
std::set<std::string> plan_record_file_set(const std::vector<std::string>& files) {
  std::set<std::string> set;
  for (const std::string& file : files) {
    std::string normalised = norm(file);
    if (!normalised.empty()) set.insert(std::move(normalised));
  }
  return set;
}

std::size_t plan_record_common(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::size_t common = 0;
  for (const std::string& item : a) common += b.count(item);
  return common;
}

// Keeps the order and the repeats of `ids`; only ids outside `kept` go.
std::vector<std::string> plan_record_only_ids(const std::vector<std::string>& ids, const std::set<std::string>& kept) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    if (kept.count(id) != 0) out.push_back(id);
  }
  return out;
}

bool plan_record_is_note(const storage::WikiPage& row) { return row.level == NOTE_LEVEL; }

// The "/"-separated steps of a stored rel_path below the wiki directory; none for an absolute
// path, a ".." step, a NUL, or no step at all.
std::optional<std::vector<std::string>> plan_record_steps(const std::string& rel_path) {
  // A NUL would end the path early in system calls that take C strings, so the file reached could
  // differ from the one checked.
  if (rel_path.empty() || rel_path.find('\0') != std::string::npos) return std::nullopt;
  const fs::path given(rel_path);
  // On Windows "C:x" has a root name and "\x" a root directory without being absolute, and
  // appending either to the wiki directory would not stay below it.
  if (given.is_absolute() || given.has_root_name() || given.has_root_directory()) return std::nullopt;
  std::vector<std::string> steps;
  std::string step;
  // Both separators split, so a stored "pages\x.md" reads as the same file.
  for (std::size_t i = 0; i <= rel_path.size(); ++i) {
    if (i == rel_path.size() || rel_path[i] == '/' || rel_path[i] == '\\') {
      // Empty and "." steps are dropped, so "pages//./x.md" gives "pages" and "x.md". The loop
      // runs one past the end to close the last step.
      if (step == "..") return std::nullopt;
      if (!step.empty() && step != ".") steps.push_back(step);
      step.clear();
    } else {
      step += rel_path[i];
    }
  }
  if (steps.empty()) return std::nullopt;
  return steps;
}

// The file a rel_path names below `wiki_dir`, reached through directories that are no
// symbolic links; none when it leaves the directory or passes a link or a file. With
// `pages_only`, only a path inside PAGES_DIR counts.
std::optional<fs::path> plan_record_inside(const fs::path& wiki_dir, const std::string& rel_path, bool pages_only) {
  const auto steps = plan_record_steps(rel_path);
  if (!steps) return std::nullopt;
  // "pages" alone names the directory itself, so at least one step below it is required.
  if (pages_only && (steps->size() < 2 || (*steps)[0] != PAGES_DIR)) return std::nullopt;
  fs::path path = wiki_dir;
  bool missing = false;  // a directory on the way is missing, so nothing further down exists
  for (std::size_t step = 0; step < steps->size(); ++step) {
    path /= (*steps)[step];
    // The last step is not looked at here: the callers check the kind of the file themselves.
    // Below a missing directory the rest is only appended.
    if (missing || step + 1 == steps->size()) continue;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // Tested before `error`, because the error code can be set for a path that merely does not
    // exist.
    if (status.type() == fs::file_type::not_found) {
      missing = true;
      continue;
    }
    if (error || fs::is_symlink(status) || !fs::is_directory(status)) return std::nullopt;
  }
  return path;
}

bool plan_record_file_present(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && fs::exists(status);
}

// Removes the page file of a stored row when it lies inside wiki_dir/pages and is no
// directory; a link is removed, never followed.
void plan_record_remove_page_file(const fs::path& wiki_dir, const storage::WikiPage& row) {
  // A row without a rel_path is taken to lie at pages/<page_id>.md, but only if its id is a single
  // path step. Otherwise the empty path goes on and plan_record_inside refuses it.
  const bool unnamed = row.rel_path.empty() && is_safe_page_id(row.page_id);
  const std::string rel_path = unnamed ? std::string(PAGES_DIR) + "/" + row.page_id + ".md" : row.rel_path;
  const auto path = plan_record_inside(wiki_dir, rel_path, true);
  if (!path) return;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(*path, error);
  if (error || !fs::exists(status) || fs::is_directory(status)) return;
  try {
    remove_wiki_file(*path);
  } catch (const std::exception&) {
    // A link on the way removes nothing; the row goes all the same.
  }
}

// Copies the page file `from` to `to`, following a link on neither side.
void plan_record_copy_page(const fs::path& from, const fs::path& to) {
  const fs::path root = wiki_file_root(from);
  const std::optional<std::string> relative = utils::relative_below(root, from);
  if (!relative || relative->empty()) return;
  utils::FileReadError error;
  const std::optional<std::string> bytes = utils::read_regular_file_below(root, *relative, error);
  // When the read fails, nothing is written and `to` stays as it was.
  if (bytes) atomic_write(to, *bytes);
}

// Turns a stored row into the fields an upsert takes, so that a page can be written again under
// another id. A missing importance becomes "medium", and the build cache is dumped back to text
// with its non-ASCII characters kept. A new field of the row must be added here too, or a move
// loses it.
storage::WikiPageFields plan_record_fields(const storage::WikiPage& row) {
  storage::WikiPageFields fields;
  fields.description = row.description;
  fields.importance = row.importance.value_or("medium");
  fields.level = row.level;
  fields.parent_section = row.parent_section;
  fields.rel_path = row.rel_path;
  fields.source_files = row.source_files;
  fields.source_hashes = row.source_hashes;
  fields.symbols = row.symbols;
  fields.related_pages = row.related_pages;
  fields.citations = row.citations;
  fields.content_hash = row.content_hash;
  fields.model = row.model;
  fields.status = row.status;
  fields.summary = row.summary;
  if (row.build_cache) {
    utils::JsonDumpOptions dump;
    dump.ensure_ascii = false;
    fields.build_cache = utils::json_dumps(*row.build_cache, dump);
  }
  fields.page_type = row.page_type;
  return fields;
}

// Pairs fresh pages that have no stored row with rows whose id is no longer planned, when their
// files overlap by at least half of their union. The best overlaps are served first, and a page or
// row is used once at most. Rows left over count as merged if one fresh page that holds a row
// contains all their files.
PlanRemap plan_record_replan_moves(const std::vector<PagePlan>& fresh,
                                   const std::map<std::string, storage::WikiPage>& existing) {
  PlanRemap remap;
  std::set<std::string> planned;
  for (const PagePlan& plan : fresh) planned.insert(plan.page_id);

  struct Candidate {
    std::size_t common;
    std::size_t joined;
    std::size_t plan_index;
    std::string old_id;
  };
  std::vector<std::set<std::string>> plan_files;
  for (const PagePlan& plan : fresh) plan_files.push_back(plan_record_file_set(plan.source_files));
  // Only pairs that share a file can overlap: the rows are reached through their files.
  std::map<std::string, std::size_t> row_sizes;
  std::map<std::string, std::vector<std::string>> rows_of_file;
  for (const auto& [old_id, row] : existing) {
    // A note is no planned page, and a row whose id is still planned stays with that page, so
    // neither can move.
    if (plan_record_is_note(row) || planned.count(old_id) != 0) continue;
    const std::set<std::string> row_files = plan_record_file_set(row.source_files);
    // A row without files shares none with a page and gives nothing to match on.
    if (row_files.empty()) continue;
    row_sizes.emplace(old_id, row_files.size());
    for (const std::string& file : row_files) rows_of_file[file].push_back(old_id);
  }
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    // A fresh page whose id is already stored keeps its own row and takes no other.
    if (existing.count(fresh[i].page_id) != 0) continue;
    std::map<std::string, std::size_t> common_of_row;
    for (const std::string& file : plan_files[i]) {
      const auto rows = rows_of_file.find(file);
      if (rows == rows_of_file.end()) continue;
      for (const std::string& old_id : rows->second) ++common_of_row[old_id];
    }
    for (const auto& [old_id, common] : common_of_row) {
      // The size of the union: pages {a, b, c} and {b, c, d} share 2 files, so it is 3 + 3 - 2 =
      // 4, and 2 * 2 >= 4 makes them a candidate. With {a, b} and {b, c} it is 3, and 2 < 3 drops
      // the pair.
      const std::size_t joined = plan_files[i].size() + row_sizes.at(old_id) - common;
      // common / joined >= 1/2, in whole numbers.
      if (2 * common >= joined) candidates.push_back({common, joined, i, old_id});
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Compares the two fractions by cross multiplication, free of rounding: 3/4 goes before 2/3
    // because 3 * 3 = 9 exceeds 2 * 4 = 8. Ties go to the earlier page and then the smaller old
    // id, so the result is repeatable.
    const std::uint64_t left = static_cast<std::uint64_t>(a.common) * b.joined;
    const std::uint64_t right = static_cast<std::uint64_t>(b.common) * a.joined;
    if (left != right) return left > right;
    return std::tie(a.plan_index, a.old_id) < std::tie(b.plan_index, b.old_id);
  });
  std::set<std::size_t> taken_plans;
  std::set<std::string> taken_rows;
  // Keyed by plan index, so the moves come out in plan order and not in order of overlap.
  std::map<std::size_t, std::string> move_of_plan;
  for (const Candidate& candidate : candidates) {
    if (taken_plans.count(candidate.plan_index) != 0 || taken_rows.count(candidate.old_id) != 0) continue;
    taken_plans.insert(candidate.plan_index);
    taken_rows.insert(candidate.old_id);
    move_of_plan.emplace(candidate.plan_index, candidate.old_id);
  }
  for (const auto& [index, old_id] : move_of_plan) remap.moves.emplace_back(fresh[index].page_id, old_id);
  // The fresh pages that hold a stored row (one they took, or their own), by file.
  std::map<std::string, std::vector<std::size_t>> holding_of_file;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const auto own = existing.find(fresh[i].page_id);
    if (move_of_plan.count(i) == 0 && (own == existing.end() || plan_record_is_note(own->second))) continue;
    for (const std::string& file : plan_files[i]) holding_of_file[file].push_back(i);
  }
  for (const auto& [old_id, row] : existing) {
    if (plan_record_is_note(row) || planned.count(old_id) != 0 || taken_rows.count(old_id) != 0) continue;
    const std::set<std::string> row_files = plan_record_file_set(row.source_files);
    if (row_files.empty()) continue;
    // A page holding all of the row's files holds its first one.
    const auto holders = holding_of_file.find(*row_files.begin());
    if (holders == holding_of_file.end()) continue;
    for (const std::size_t index : holders->second) {
      // A row {a, b} against a page of five files including both shares 2 of 5, too little for a
      // move, but it is merged because the page covers it whole.
      if (plan_record_common(row_files, plan_files[index]) == row_files.size()) {
        remap.merged.insert(old_id);
        break;
      }
    }
  }
  return remap;
}

// Lays the fresh plan over the pinned pages in steps: cut each pinned page to the files still
// planned, hand files that no pinned page holds to pages, then append fresh pages without files.
// The steps build on each other, since `held` must be complete before files are handed out, and
// links are trimmed only once the final set of ids is known.
PinnedPlan plan_record_over_skeleton(std::vector<PagePlan> fresh, const std::vector<PagePlan>& skeleton,
                                     const std::set<std::string>& planner_paths) {
  PinnedPlan pinned;
  const std::set<std::string> seen =
      plan_record_file_set(std::vector<std::string>(planner_paths.begin(), planner_paths.end()));

  // A pinned page keeps the files still planned: the planner's, and those the fresh plan's
  // pages hold (an aspect page's tests, settings or documents are no planner paths).
  std::set<std::string> present = seen;
  for (const PagePlan& page : fresh) {
    for (const std::string& file : page.stored_source_files()) present.insert(file);
  }
  std::set<std::string> retired;
  for (const PagePlan& page : skeleton) {
    const std::vector<std::string> had = page.stored_source_files();
    std::vector<std::string> kept;
    for (const std::string& file : had) {
      if (present.count(file) != 0) kept.push_back(file);
    }
    // Only a page that had files and lost them all is retired. A page that never had files stays
    // pinned.
    if (!had.empty() && kept.empty()) {
      retired.insert(page.page_id);
      pinned.amendments.push_back({{"kind", "retired"}, {"page_id", page.page_id}});
      continue;
    }
    PagePlan cut = page;
    cut.source_files = std::move(kept);
    pinned.plans.push_back(std::move(cut));
  }
  std::map<std::string, std::size_t> pinned_index;
  std::set<std::string> held;
  for (std::size_t i = 0; i < pinned.plans.size(); ++i) {
    PagePlan& page = pinned.plans[i];
    pinned_index.emplace(page.page_id, i);
    // Retired pages are known only after the loop above, so links to them are removed in this
    // second pass.
    page.children.erase(std::remove_if(page.children.begin(), page.children.end(),
                                       [&](const std::string& id) { return retired.count(id) != 0; }),
                        page.children.end());
    page.related_pages.erase(std::remove_if(page.related_pages.begin(), page.related_pages.end(),
                                            [&](const std::string& id) { return retired.count(id) != 0; }),
                             page.related_pages.end());
    for (const std::string& file : page.source_files) held.insert(file);
  }

  // Each unheld file goes to the first fresh page holding it.
  std::vector<std::vector<std::string>> given(fresh.size());
  std::vector<std::set<std::string>> fresh_files;
  for (const PagePlan& page : fresh) {
    const std::vector<std::string> files = page.stored_source_files();
    fresh_files.emplace_back(files.begin(), files.end());
  }
  // Only planner paths are handed out. Other files of fresh pages can keep a pinned page alive
  // through `present`, but they are not added to a page here. A path that no fresh page holds is
  // passed over.
  for (const std::string& file : seen) {
    if (held.count(file) != 0) continue;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (fresh_files[i].count(file) != 0) {
        given[i].push_back(file);
        break;
      }
    }
  }
  std::vector<std::size_t> appended;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (given[i].empty()) continue;
    const std::string& id = fresh[i].page_id;
    // A fresh page with a pinned id adds its files to the pinned page, whose title and other
    // fields stay as they were pinned.
    if (const auto found = pinned_index.find(id); found != pinned_index.end()) {
      PagePlan& page = pinned.plans[found->second];
      page.source_files.insert(page.source_files.end(), given[i].begin(), given[i].end());
      pinned.amendments.push_back({{"kind", "files-added"}, {"page_id", id}, {"files", plan_record_texts(given[i])}});
      continue;
    }
    PagePlan page = fresh[i];
    // The new page gets only the unheld files. If the fresh page has {a, b} and a pinned page
    // holds a, it starts with b alone, so a planner file does not move away from its pinned page.
    page.source_files = given[i];
    pinned.amendments.push_back({{"kind", "added"}, {"page_id", id}, {"files", plan_record_texts(given[i])}});
    // Both indexes are taken before push_back, when the size equals the position the page will
    // get.
    pinned_index.emplace(id, pinned.plans.size());
    appended.push_back(pinned.plans.size());
    pinned.plans.push_back(std::move(page));
  }
  // Pages without files cannot be reached through `given`, so they are added by id and without an
  // amendment. They are moved out of `fresh`, so this must stay its last use.
  for (PagePlan& page : fresh) {
    if (!page.stored_source_files().empty() || pinned_index.count(page.page_id) != 0) continue;
    pinned_index.emplace(page.page_id, pinned.plans.size());
    appended.push_back(pinned.plans.size());
    pinned.plans.push_back(std::move(page));
  }
  std::set<std::string> ids;
  for (const PagePlan& page : pinned.plans) ids.insert(page.page_id);
  // An appended page comes with the links of the fresh plan, which may name pages that are not in
  // the pinned one. The pinned pages had their retired links removed above.
  for (const std::size_t index : appended) {
    PagePlan& page = pinned.plans[index];
    page.children = plan_record_only_ids(page.children, ids);
    page.related_pages = plan_record_only_ids(page.related_pages, ids);
  }
  return pinned;
}

// A page as far as a pin keeps it: without what the ranking of the pages gives it (its
// importance, its score and the related pages listed in plan order).
PagePlan plan_record_unranked(PagePlan page) {
  page.importance.clear();
  page.importance_score = 0.0;
  page.related_pages.clear();
  return page;
}

// Whether two plans hold the same pages, each the same but for its place and its ranking.
bool plan_record_same_pages(const std::vector<PagePlan>& left, const std::vector<PagePlan>& right) {
  if (left.size() != right.size()) return false;
  std::map<std::string, const PagePlan*> by_id;
  for (const PagePlan& page : right) by_id.emplace(page.page_id, &page);
  // A repeated id in `right` leaves the map smaller than the list, and the plans then count as
  // different.
  if (by_id.size() != right.size()) return false;
  return std::all_of(left.begin(), left.end(), [&by_id](const PagePlan& page) {
    const auto found = by_id.find(page.page_id);
    return found != by_id.end() && plan_record_unranked(page) == plan_record_unranked(*found->second);
  });
}

}  // namespace

bool is_safe_page_id(std::string_view page_id) {
  if (page_id.empty() || page_id == "." || page_id == "..") return false;
  // The length 3 is given because the literal holds a NUL, at which a view made from the bare
  // pointer would end. "a.b" passes, while "a/b" and "a\b" do not.
  return page_id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// ordered_json keeps the keys in the order they are set, so equal plans give equal text. Each key
// written here is required by plan_from_json, so a new field has to be added on both sides.
Json plan_to_json(const PagePlan& plan) {
  Json json = Json::object();
  json["page_id"] = plan.page_id;
  json["title"] = plan.title;
  json["level"] = plan.level;
  json["importance"] = plan.importance;
  json["description"] = plan.description;
  json["topic"] = plan.topic;
  json["source_files"] = plan_record_texts(plan.source_files);
  json["parent_section"] = plan_record_optional(plan.parent_section);
  json["children"] = plan_record_texts(plan.children);
  json["related_pages"] = plan_record_texts(plan.related_pages);
  json["type"] = plan.type;
  json["anchor"] = plan.anchor;
  // JSON has no NaN or infinity, and plan_from_json refuses such a score, so it is written as 0.
  json["importance_score"] = std::isfinite(plan.importance_score) ? plan.importance_score : 0.0;
  json["catch_all"] = plan.catch_all;
  json["symbols"] = plan_record_texts(plan.symbols);
  json["component"] = plan_record_optional(plan.component);
  return json;
}

// Takes all or nothing: one missing key, wrong type or unsafe page id gives no plan at all.
// Unknown keys are ignored.
std::optional<PagePlan> plan_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  PagePlan plan;
  const bool read = plan_record_read_text(value, "page_id", plan.page_id) &&
                    plan_record_read_text(value, "title", plan.title) &&
                    plan_record_read_text(value, "level", plan.level) &&
                    plan_record_read_text(value, "importance", plan.importance) &&
                    plan_record_read_text(value, "description", plan.description) &&
                    plan_record_read_text(value, "topic", plan.topic) &&
                    plan_record_read_texts(value, "source_files", plan.source_files) &&
                    plan_record_read_optional(value, "parent_section", plan.parent_section) &&
                    plan_record_read_texts(value, "children", plan.children) &&
                    plan_record_read_texts(value, "related_pages", plan.related_pages) &&
                    plan_record_read_text(value, "type", plan.type) &&
                    plan_record_read_text(value, "anchor", plan.anchor) &&
                    plan_record_read_texts(value, "symbols", plan.symbols) &&
                    plan_record_read_optional(value, "component", plan.component);
  if (!read || !is_safe_page_id(plan.page_id)) return std::nullopt;
  const auto score = value.find("importance_score");
  // is_number also accepts whole numbers, so a score stored as 1 reads as 1.0.
  if (score == value.end() || !score->is_number()) return std::nullopt;
  plan.importance_score = score->get<double>();
  if (!std::isfinite(plan.importance_score)) return std::nullopt;
  const auto catch_all = value.find("catch_all");
  if (catch_all == value.end() || !catch_all->is_boolean()) return std::nullopt;
  plan.catch_all = catch_all->get<bool>();
  return plan;
}

// One bad page makes the whole skeleton unreadable, so a plan is never pinned in part. An empty
// "pages" list is still a skeleton: it returns an empty vector, which pin_plan treats differently
// from none.
std::optional<std::vector<PagePlan>> read_plan_skeleton(const fs::path& wiki_dir) {
  try {
    const std::optional<Json> file = read_json_object(wiki_dir / PLAN_FILE);
    if (!file) return std::nullopt;
    const auto version = file->find("version");
    // A version written as 1.0 is a float in JSON and is refused like a missing one.
    if (version == file->end() || !version->is_number_integer() ||
        version->get<std::int64_t>() != PLAN_SKELETON_VERSION) {
      return std::nullopt;
    }
    const auto pages = file->find("pages");
    if (pages == file->end() || !pages->is_array() || pages->size() > MAX_PLAN_PAGES) return std::nullopt;
    std::vector<PagePlan> plans;
    std::set<std::string> ids;
    for (const Json& page : *pages) {
      std::optional<PagePlan> plan = plan_from_json(page);
      // insert reports false for an id seen before, so a repeated id voids the file. Later lookups
      // by id can therefore rely on one page for each.
      if (!plan || !ids.insert(plan->page_id).second) return std::nullopt;
      plans.push_back(std::move(*plan));
    }
    return plans;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// These names are stored in the plan file, so changing one makes entries written under the old
// name unreadable.
std::string_view to_string(PlanStep step) {
  switch (step) {
    case PlanStep::grouping:
      return "grouping";
    case PlanStep::business_context:
      return "business_context";
  }
  return "grouping";
}

std::optional<PlanStep> parse_plan_step(std::string_view text) {
  // Only steps listed in PLAN_STEPS are recognised. persist_plan_skeleton walks the same list, so
  // a new step has to be entered there to be saved and read.
  for (const PlanStep step : PLAN_STEPS) {
    if (to_string(step) == text) return step;
  }
  return std::nullopt;
}

// More lenient than the skeleton reader: unknown names and items that are not strings are skipped,
// and an exception returns the steps gathered so far. A missing file means nothing is owed.
std::set<PlanStep> read_owed_steps(const fs::path& wiki_dir) {
  std::set<PlanStep> owed;
  try {
    const std::optional<Json> file = read_json_object(wiki_dir / PLAN_FILE);
    if (!file) return owed;
    const auto listed = file->find("owed");
    if (listed == file->end() || !listed->is_array()) return owed;
    for (const Json& name : *listed) {
      if (!name.is_string()) continue;
      if (const std::optional<PlanStep> step = parse_plan_step(name.get_ref<const std::string&>())) owed.insert(*step);
    }
  } catch (const std::exception&) {
  }
  return owed;
}

std::map<PlanStep, std::int64_t> read_refused_replies(const fs::path& wiki_dir) {
  std::map<PlanStep, std::int64_t> refused;
  try {
    const std::optional<Json> file = read_json_object(wiki_dir / PLAN_FILE);
    if (!file) return refused;
    const auto listed = file->find("refused_replies");
    if (listed == file->end() || !listed->is_object()) return refused;
    for (const auto& [name, count] : listed->items()) {
      const std::optional<PlanStep> step = parse_plan_step(name);
      if (!step || !count.is_number_integer()) continue;
      // Brings a count edited by hand back into range: -3 becomes 0 and is dropped, and one above
      // the maximum becomes the maximum.
      const std::int64_t bounded = std::clamp<std::int64_t>(count.get<std::int64_t>(), 0, MAX_REFUSED_REPLIES);
      if (bounded > 0) refused[*step] = bounded;
    }
  } catch (const std::exception&) {
  }
  return refused;
}

// Replaces the whole file, so `owed` and `refused` must be passed on each call or what was stored
// is lost. Empty ones leave out their key, which the readers take as nothing recorded.
void persist_plan_skeleton(const fs::path& wiki_dir, const std::vector<PagePlan>& plans,
                           const std::set<PlanStep>& owed, const std::map<PlanStep, std::int64_t>& refused) {
  Json pages = Json::array();
  for (const PagePlan& plan : plans) pages.push_back(plan_to_json(plan));
  Json file = {{"version", PLAN_SKELETON_VERSION}, {"pages", std::move(pages)}};
  if (!owed.empty()) {
    Json names = Json::array();
    // Walking PLAN_STEPS and not the set fixes the order of the names in the file.
    for (const PlanStep step : PLAN_STEPS) {
      if (owed.contains(step)) names.push_back(to_string(step));
    }
    file["owed"] = std::move(names);
  }
  Json counts = Json::object();
  for (const PlanStep step : PLAN_STEPS) {
    if (const auto found = refused.find(step); found != refused.end() && found->second > 0) {
      counts[std::string(to_string(step))] = std::min(found->second, MAX_REFUSED_REPLIES);
    }
  }
  if (!counts.empty()) file["refused_replies"] = std::move(counts);
  utils::JsonDumpOptions dump;
  dump.indent = 2;
  atomic_write(wiki_dir / PLAN_FILE, utils::json_dumps(file, dump) + "\n");
}

// Chooses between three cases. With a skeleton and no replan, the stored pages are kept and
// amended. On a replan with stored rows, the fresh plan stands and the remap tells which rows move
// or merge. Otherwise the fresh plan is returned as it is, with no amendments and no remap.
PinnedPlan pin_plan(std::vector<PagePlan> fresh, const std::optional<std::vector<PagePlan>>& skeleton,
                    const std::map<std::string, storage::WikiPage>& existing,
                    const std::set<std::string>& planner_paths, bool replan) {
  if (skeleton && !replan) {
    // `fresh` is copied here because the comparison after it still needs the plan whole and may
    // return it.
    PinnedPlan pinned = plan_record_over_skeleton(fresh, *skeleton, planner_paths);
    // Pinned pages the fresh plan holds as they are pin nothing: its order and ranking stand.
    if (plan_record_same_pages(pinned.plans, fresh)) pinned.plans = std::move(fresh);
    return pinned;
  }
  PinnedPlan pinned;
  if (replan && !existing.empty()) pinned.remap = plan_record_replan_moves(fresh, existing);
  pinned.plans = std::move(fresh);
  return pinned;
}

// The ratio is amendments per planned page: 1 amendment on 3 pages gives 0.333. An empty plan
// gives 0 instead of a division by zero, and a value that is no array counts as no amendments.
Json drift_signal(const Json& amendments, std::size_t plan_count) {
  const std::size_t count = amendments.is_array() ? amendments.size() : 0;
  const double ratio =
      plan_count == 0 ? 0.0
                      : utils::round_decimals(static_cast<double>(count) / static_cast<double>(plan_count), 3);
  // The rounded ratio is compared, so the suggestion agrees with the number reported beside it.
  const bool suggested = ratio >= REPLAN_DRIFT_RATIO;
  Json signal = Json::object();
  signal["amendments"] = count;
  signal["ratio"] = ratio;
  signal["replan_suggested"] = suggested;
  signal["hint"] = suggested ? "The pinned plan drifted from the code: call wiki(action=\"plan\", replan=true) to "
                               "plan the wiki afresh; stored pages whose files moved are carried over to their new ids."
                             : "";
  return signal;
}

// Deletes the stored rows that are neither planned nor the source of a move, and returns their ids
// in the order of `existing`. Merged rows get no exception here. Sources of moves are left to
// apply_replan_to_store, which still needs their row and file.
std::vector<std::string> prune_retired_pages(storage::Repository& repository, const std::string& branch,
                                             const fs::path& wiki_dir,
                                             const std::map<std::string, storage::WikiPage>& existing,
                                             const std::set<std::string>& plan_ids, const PlanRemap& remap) {
  std::set<std::string> moved_from;
  for (const auto& [to, from] : remap.moves) moved_from.insert(from);
  std::vector<std::string> pruned;
  for (const auto& [page_id, row] : existing) {
    if (plan_ids.count(page_id) != 0 || moved_from.count(page_id) != 0) continue;
    if (plan_record_is_note(row)) {
      // A note lives while its file does; one whose file cannot be checked is kept.
      const auto path = plan_record_inside(wiki_dir, row.rel_path, false);
      if (!path || plan_record_file_present(*path)) continue;
    }
    repository.wiki.delete_wiki_page(branch, page_id);
    // `row` comes from the caller's map, so its path can still be read after the stored row is
    // deleted.
    plan_record_remove_page_file(wiki_dir, row);
    pruned.push_back(page_id);
  }
  return pruned;
}

// Carries stored pages over to their new ids and removes the merged ones. For a move the new row
// is written first, then the file is moved or copied, and the old row goes last, so an exception
// from the upsert leaves the old page in place.
void apply_replan_to_store(storage::Repository& repository, const std::string& branch, const fs::path& wiki_dir,
                           const PlanRemap& remap, const std::set<std::string>& plan_ids) {
  for (const auto& [to, from] : remap.moves) {
    if (!is_safe_page_id(to) || !is_safe_page_id(from) || to == from) continue;
    // An id that already has a row is not overwritten, so a move that was carried out before is
    // skipped when the same remap is applied again.
    if (repository.wiki.get_wiki_page(branch, to)) continue;
    const std::optional<storage::WikiPage> old = repository.wiki.get_wiki_page(branch, from);
    if (!old) continue;
    storage::WikiPageFields fields = plan_record_fields(*old);
    fields.rel_path = std::string(PAGES_DIR) + "/" + to + ".md";
    // The page text was written for the old id and its files, so the row gives up its source
    // hashes and is marked stale.
    fields.source_hashes.clear();
    fields.status = std::string(STALE_STATUS);
    // The old row may point to any file below pages; an unusable path on either side skips only
    // the file step.
    const auto source = plan_record_inside(wiki_dir, old->rel_path, true);
    const auto target = plan_record_inside(wiki_dir, fields.rel_path, true);
    repository.wiki.upsert_wiki_page(branch, to, old->title, fields);
    if (source && target) {
      std::error_code error;
      const fs::file_status status = fs::symlink_status(*source, error);
      // symlink_status does not follow the last step, so a link or a directory in place of the old
      // page is left where it is.
      if (!error && fs::is_regular_file(status)) {
        // An old page that stays planned keeps its file; the new one starts from a copy. A
        // link on the way, or at the target, moves nothing: the row is rewritten all the same.
        try {
          if (plan_ids.count(from) != 0) {
            plan_record_copy_page(*source, *target);
          } else {
            rename_wiki_file(*source, *target);
          }
        } catch (const std::exception&) {
        }
      }
    }
    // An id that is still planned keeps its row as well as its file, so both pages exist from here
    // on.
    if (plan_ids.count(from) == 0) repository.wiki.delete_wiki_page(branch, from);
  }
  // A merged page hands nothing over: a fresh page already covers its files, so its row and its
  // page file are removed.
  for (const std::string& page_id : remap.merged) {
    if (plan_ids.count(page_id) != 0 || !is_safe_page_id(page_id)) continue;
    const std::optional<storage::WikiPage> row = repository.wiki.get_wiki_page(branch, page_id);
    if (!row) continue;
    repository.wiki.delete_wiki_page(branch, page_id);
    plan_record_remove_page_file(wiki_dir, *row);
  }
}

// Changes only the status in the store; the page files are not touched, and an empty set does
// nothing.
void mark_synthesis_stale(storage::Repository& repository, const std::string& branch,
                          const std::set<std::string>& page_ids) {
  for (const std::string& page_id : page_ids) repository.wiki.set_wiki_page_status(branch, page_id, "stale");
}

}  // namespace vantel_zorvane::wiki
