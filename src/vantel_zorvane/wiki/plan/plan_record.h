// The pinned plan of a branch's deep wiki: the page plans kept in `plan.json` in the branch's
// wiki directory so that page ids stay stable from one plan to the next, how a fresh plan is
// laid over the pinned one, how far the two drifted apart, and how the stored page rows and
// files follow a plan (pages it no longer holds pruned, a replan's renamed pages moved).
//
// Pinning, as pin_plan does it:
// - Without a pinned skeleton, or with `replan`, the plan is the fresh plan. A replan over
//   stored rows carries each stored code page over to the fresh page it became: every pair
//   (fresh page, stored row that is no research note, whose id differs from the fresh page's
//   and is not planned) whose source-file sets have a Jaccard overlap of at least 0.5 is a
//   candidate; candidates are taken greatest overlap first (then plan order, then the stored
//   id), each fresh page and each stored row used once. A fresh page whose id is stored
//   already keeps that row and takes none. A stored row of the same kind that was not taken
//   and whose files all went into one fresh page holding another row (one it took, or its
//   own) is merged.
// - With a skeleton and no replan, the plan is the skeleton's pages, each page's source files
//   cut to those the planner still sees or a fresh page still holds (an aspect page's tests,
//   settings or documents) (normalised, plan order). A page that had files and
//   kept none is retired (`{"kind": "retired", "page_id"}`) and dropped from the children and
//   related pages of the rest. The files the planner sees that no pinned page holds go, file
//   by file, to the first fresh page that holds the file: to the pinned page of that id
//   (`{"kind": "files-added", "page_id", "files"}`, the files appended), or, when the id is
//   not pinned, to that fresh page appended with those files alone (`{"kind": "added",
//   "page_id", "files"}`); amendments in fresh plan order, files sorted. A file no fresh
//   page holds stays unplanned. Fresh pages without source files (aspect, synthesis and
//   steering pages) whose id is not pinned are appended in fresh plan order. Children and
//   related pages of an appended page keep only the ids the plan holds. When the pages so
//   pinned are the fresh plan's pages, each the same but for its place, its importance, its
//   score and its related pages, the plan is the fresh plan (the amendments stay): a pin keeps
//   pages and their files, never a ranking the code no longer gives them.
//
// Pure functions over plans and rows, and functions that write one branch's rows and files;
// any thread, though two writers of one branch's wiki must hold its write lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/wiki_tables/wiki_rows.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// The pinned plan skeleton in a branch's wiki directory.
inline constexpr std::string_view PLAN_FILE = "plan.json";
// The folder of the page files in a branch's wiki directory.
inline constexpr std::string_view PAGES_DIR = "pages";
// The most pages a skeleton file may hold; a larger one reads as none.
inline constexpr std::size_t MAX_PLAN_PAGES = 20000;
// The least Jaccard overlap of source files by which a replanned page takes a stored row.
inline constexpr double REPLAN_MIN_OVERLAP = 0.5;
// The share of amended pages from which a replan is suggested.
inline constexpr double REPLAN_DRIFT_RATIO = 0.25;

// How a replan's pages take over stored rows.
struct PlanRemap {
  // (new page id, old page id whose stored row it takes over), in order.
  std::vector<std::pair<std::string, std::string>> moves;
  // Stored ids merged into another page.
  std::set<std::string> merged;
  bool operator==(const PlanRemap&) const = default;
};

// A plan laid over the pinned one.
struct PinnedPlan {
  std::vector<PagePlan> plans;
  nlohmann::ordered_json amendments = nlohmann::ordered_json::array();  // objects, "kind" first
  PlanRemap remap;
  bool operator==(const PinnedPlan&) const = default;
};

// A planning step of a build by the text model whose answer shapes the plan.
enum class PlanStep {
  grouping,          // "grouping": the model's grouping of the code pages
  business_context,  // "business_context": the business context the pages are grounded in
};
inline constexpr PlanStep PLAN_STEPS[] = {PlanStep::grouping, PlanStep::business_context};
std::string_view to_string(PlanStep step);
std::optional<PlanStep> parse_plan_step(std::string_view text);

// Whether a page id may name a page file "pages/<id>.md": not empty, not "." or "..", and
// without "/", "\" or NUL.
bool is_safe_page_id(std::string_view page_id);

// A plan as the skeleton file keeps it: every field, in declaration order (a non-finite
// importance score as 0).
nlohmann::ordered_json plan_to_json(const PagePlan& plan);
// The plan of such an object; none when a field is missing or of another type, or the page id
// is not safe.
std::optional<PagePlan> plan_from_json(const nlohmann::ordered_json& value);

// The pinned plans of `wiki_dir`/PLAN_FILE: none when the file is missing, unreadable, not
// valid, holds more than MAX_PLAN_PAGES pages, a page that plan_from_json refuses, or one page
// id twice. Never throws on the file's content.
std::optional<std::vector<PagePlan>> read_plan_skeleton(const std::filesystem::path& wiki_dir);
// The planning steps the skeleton of `wiki_dir`/PLAN_FILE records as owed: a step whose
// model call failed, so that the plan it would have shaped is no final one and the next build
// by a model asks it again. Empty without a file or an "owed" list; unknown names are skipped.
std::set<PlanStep> read_owed_steps(const std::filesystem::path& wiki_dir);
// The most times a planning step whose reply was refused for what it says is asked: after
// that many refusals in a row it is owed no more.
inline constexpr std::int64_t MAX_REFUSED_REPLIES = 3;
// How many replies of each planning step in a row the skeleton of `wiki_dir`/PLAN_FILE
// records as refused for what they said ("refused_replies": {step: count}); each count
// bounded to 0..MAX_REFUSED_REPLIES, unknown names and other values skipped. Never throws.
std::map<PlanStep, std::int64_t> read_refused_replies(const std::filesystem::path& wiki_dir);
// Writes `plans` as `wiki_dir`/PLAN_FILE, {"version": 1, "pages": [...]} with indent 2, then
// "owed" (the steps' names in PLAN_STEPS order) when `owed` is not empty, then
// "refused_replies" (in PLAN_STEPS order, counts above 0) when `refused` holds any,
// atomically. Throws std::system_error when it cannot be written.
void persist_plan_skeleton(const std::filesystem::path& wiki_dir, const std::vector<PagePlan>& plans,
                           const std::set<PlanStep>& owed = {}, const std::map<PlanStep, std::int64_t>& refused = {});

// The plan to build: `fresh` laid over `skeleton` as the header says. `existing` holds the
// stored rows by page id; `planner_paths` the files the planner sees.
PinnedPlan pin_plan(std::vector<PagePlan> fresh, const std::optional<std::vector<PagePlan>>& skeleton,
                    const std::map<std::string, storage::WikiPage>& existing,
                    const std::set<std::string>& planner_paths, bool replan);

// How far a pinned plan drifted: {"amendments": n, "ratio": n / plan_count rounded to 3
// places (0 without plans), "replan_suggested": ratio >= REPLAN_DRIFT_RATIO, "hint": what to
// call when suggested, else ""}. An `amendments` that is no array counts as none.
nlohmann::ordered_json drift_signal(const nlohmann::ordered_json& amendments, std::size_t plan_count);

// Deletes the rows and page files of the stored pages in `existing` that `plan_ids` does not
// hold. Kept: a research note (level NOTE_LEVEL) whose file is still there or whose file
// cannot be checked because its rel_path leaves the wiki directory (a note whose file the
// user deleted is pruned), and the old id of a move of `remap`. A file is deleted only when
// it is a regular file or link inside `wiki_dir`/PAGES_DIR, reached without leaving the
// directory. Gives the pruned ids in page id order.
std::vector<std::string> prune_retired_pages(storage::Repository& repository, const std::string& branch,
                                             const std::filesystem::path& wiki_dir,
                                             const std::map<std::string, storage::WikiPage>& existing,
                                             const std::set<std::string>& plan_ids, const PlanRemap& remap);

// Carries the stored rows over to a replan's ids. Each move (new, old): when `new` is not
// stored and `old` is, the old row is stored again under `new` with every field kept but
// rel_path "pages/<new>.md", source_hashes emptied and status "stale" (so the next build
// rewrites it and tells what its files are), and its page file is renamed to that path when
// both lie in `wiki_dir`/PAGES_DIR; the old row is deleted, unless `old` is planned too, in
// which case row and file stay and the new file is a copy. Merged ids that are not planned
// are deleted as a prune deletes them. Ids that are not safe page ids are left alone.
void apply_replan_to_store(storage::Repository& repository, const std::string& branch,
                           const std::filesystem::path& wiki_dir, const PlanRemap& remap,
                           const std::set<std::string>& plan_ids);

// Marks the stored rows of `page_ids` stale (status "stale"); ids not stored are ignored.
void mark_synthesis_stale(storage::Repository& repository, const std::string& branch,
                          const std::set<std::string>& page_ids);

}  // namespace vantel_zorvane::wiki
