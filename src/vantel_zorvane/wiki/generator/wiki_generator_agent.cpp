// The generator's agent-session part: the preparation every entry point shares, the plan
// report and a page's context. None of them calls a language model.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/author/page_contract.h"
#include "vantel_zorvane/wiki/author/page_title.h"
#include "vantel_zorvane/wiki/author/structural_page.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/ground/page_digests.h"
#include "vantel_zorvane/wiki/plan/page_staleness.h"
#include "vantel_zorvane/wiki/plan/plan_record.h"
#include "vantel_zorvane/wiki/plan/plan_settings.h"
#include "vantel_zorvane/wiki/records/agent_answers.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

namespace fs = std::filesystem;

// Brings the wiki plan up to date for an agent session and answers two questions from it: which
// pages need writing, and what an author needs for one page. Both paths start in agent_prepare,
// which lays a newly drawn plan over the saved one and fills the members that later steps read,
// such as existing_, page_digests_, owed_steps_ and digest_cascade_. plan_report then takes the
// write lock and lets align_store bring rows, files and plan record into line before it builds its
// answer. page_context takes no lock and assembles grounding, changes and writing rules for a
// single planned page.
inline constexpr const char* NO_PRODUCTION_FILES =
    "the index has no production source files — index the repo first (`vantel-zorvane rebuild`, or "
    "status(action=\"reindex\")), then plan";

// The lock's busy message as an answer.
Json agent_busy_answer(const std::exception& error) { return Json{{"error", error.what()}}; }

// Holds the generator's write lock for a scope once taken.
struct AgentLockScope {
  WikiGenerator& generator;
  // If acquire_write_lock throws, construction is not complete, so the destructor does not run and
  // a lock that was never taken is not released.
  explicit AgentLockScope(WikiGenerator& held) : generator(held) { generator.acquire_write_lock(); }
  ~AgentLockScope() { generator.release_write_lock(); }
  // A copy would release the same lock a second time when it went out of scope.
  AgentLockScope(const AgentLockScope&) = delete;
  AgentLockScope& operator=(const AgentLockScope&) = delete;
};

std::set<std::string> agent_plan_ids(const std::vector<PagePlan>& plans) {
  std::set<std::string> ids;
  for (const PagePlan& plan : plans) ids.insert(plan.page_id);
  return ids;
}

}  // namespace

// The read is capped at MAX_READ_CHARS and the error detail is dropped, so callers learn only that
// there is no text: page_context then reports a null prior_markdown, while with_section refuses
// the edit.
std::optional<std::string> WikiGenerator::page_file_text(const std::string& page_id) const {
  utils::FileReadError error;
  utils::FileReadOptions options;
  options.limit = MAX_READ_CHARS;
  return utils::read_regular_file_below(wiki_dir_, std::string(PAGES_DIR) + "/" + page_id + ".md", error, options);
}

// Keys go through norm so that lookups by normalised path match. If two indexed paths normalise to
// the same key, the later one in the list wins.
std::map<std::string, std::string> WikiGenerator::index_hashes() const {
  std::map<std::string, std::string> hashes;
  for (const auto& [path, hash] : repository_->symbols.get_file_content_hashes()) hashes[norm(path)] = hash;
  return hashes;
}

// Counts refusals per step and decides whether the step may be asked again. If the maximum were 3,
// the first two refusals would land in failed_steps_ ("reply 1 of 3 refused", then "reply 2 of 3
// refused") and the third in spent_steps_. agent_prepare puts failed steps back among the owed
// ones but not spent ones, which is what ends the retries. The counts are saved with the plan
// skeleton and read back by agent_prepare, so they carry over between runs.
void WikiGenerator::refuse_reply(PlanStep step, const std::string& why) {
  // A step without an entry starts from zero through operator[], and the cap keeps the stored
  // count from growing past the maximum.
  const std::int64_t refused = std::min(refused_replies_[step] + 1, MAX_REFUSED_REPLIES);
  refused_replies_[step] = refused;
  if (refused < MAX_REFUSED_REPLIES) {
    failed_steps_[step] = fmt::format("{}; reply {} of {} refused", why, refused, MAX_REFUSED_REPLIES);
  } else {
    spent_steps_[step] = why;
  }
}

// Works out plan, digests and staleness without writing digests, page rows or the plan skeleton,
// because plan_report and page_context call it before or without taking the lock. It resets
// session members as it goes, so a caller that needs their earlier values must save them first, as
// align_store does with owed_steps_.
WikiGenerator::AgentPreparation WikiGenerator::agent_prepare(bool replan, bool by_model) {
  force_full_ = false;
  const std::optional<std::vector<PagePlan>> skeleton = read_plan_skeleton(wiki_dir_);
  const std::set<PlanStep> owed = read_owed_steps(wiki_dir_);
  refused_replies_ = read_refused_replies(wiki_dir_);
  spent_steps_.clear();
  // A pinned plan keeps its pages: the model is asked to plan only a plan drawn anew, or one
  // whose grouping it still owes (its call failed), so a current wiki asks it nothing.
  const bool regroup = by_model && owed.contains(PlanStep::grouping);
  // Without by_model both flags are false whatever replan says. With it, the model plans when a
  // re-plan is asked for, when no skeleton was read, or when grouping is still owed.
  const bool model_plans = by_model && (replan || !skeleton || regroup);
  const bool model_context = model_plans || (by_model && owed.contains(PlanStep::business_context));
  // The flag is set twice. While plan_pages runs it tells whether the model does the planning;
  // afterwards it tells whether the model writes the pages. A model build over a pinned plan
  // therefore plans with the flag true and continues with it false.
  agent_session_ = !model_plans;
  // Must be emptied before the context and planning steps run, since whatever they leave here is
  // added to owed_steps_ further down.
  failed_steps_.clear();
  load_steering();
  clear_steering_page_files();
  if (wiki_setting_bool(wiki_config_, "business_context", true)) {
    business_context_ = load_or_build_business_context(/*use_llm=*/model_context, /*force=*/false).context;
  }
  // The untouched copy in loaded is compared with page_digests_ after reconciling, to find the
  // digests that were dropped.
  const DigestMap loaded = load_digests();
  page_digests_ = DigestMap(loaded);

  std::vector<PagePlan> fresh = plan_pages();
  // The pages of a build by the model get its sequence diagrams.
  agent_session_ = !by_model;
  // The steps asked now settle what was owed of them; those that failed are owed again.
  owed_steps_ = owed;
  // Erasing comes before inserting so that a step that was asked and failed stays owed: an owed
  // grouping is removed here and put back by the loop over failed_steps_. A step not asked this
  // time keeps its earlier state.
  if (model_plans) owed_steps_.erase(PlanStep::grouping);
  if (model_context) owed_steps_.erase(PlanStep::business_context);
  for (const auto& [step, why] : failed_steps_) owed_steps_.insert(step);
  std::map<std::string, storage::WikiPage> snapshot;
  for (storage::WikiPage& row : repository_->wiki.list_wiki_pages(branch_)) snapshot[row.page_id] = std::move(row);
  existing_ = snapshot;

  std::set<std::string> planner;
  for (const std::string& path : planner_paths()) planner.insert(norm(path));
  // A plan the model's grouping was owed for was never final: the one drawn now replaces it.
  PinnedPlan pinned = pin_plan(std::move(fresh), regroup ? std::nullopt : skeleton, existing_, planner, replan);
  plans_ = pinned.plans;

  // Changes the digests in memory; persist_digest_cascade writes them later, once the caller holds
  // the lock.
  reconcile_digests(plans_, existing_, /*persist=*/false);

  AgentPreparation preparation;
  preparation.plans = pinned.plans;
  preparation.amendments = pinned.amendments;
  preparation.remap = pinned.remap;
  preparation.hashes = index_hashes();
  preparation.stale = select_stale(plans_, existing_, preparation.hashes, steering_.hash, /*force=*/false);

  // A digest that was loaded but is gone after reconciling belongs to a retired page. Synthesis
  // pages that drew on it are stale even if none of their own files changed, and they are kept in
  // digest_cascade_ for the later write to the store.
  std::set<std::string> retired;
  for (const auto& [page_id, digest] : loaded) {
    if (page_digests_.find(page_id) == page_digests_.end()) retired.insert(page_id);
  }
  digest_cascade_ = synthesis_dependents(plans_, retired);
  preparation.stale.insert(digest_cascade_.begin(), digest_cascade_.end());
  // Text written under another id, or for pages since merged, does not fit the new page as it
  // stands, so these ids are stale whatever their hashes say.
  for (const auto& [new_id, old_id] : pinned.remap.moves) preparation.stale.insert(new_id);
  preparation.stale.insert(pinned.remap.merged.begin(), pinned.remap.merged.end());

  // Lets a moved page find its old row under the new id before the store itself has moved. A row
  // already held under the new id is left alone, and a move whose old row is gone is skipped.
  // Clearing source_hashes keeps the old hashes from vouching for the new page.
  for (const auto& [new_id, old_id] : pinned.remap.moves) {
    if (existing_.contains(new_id)) continue;
    const auto old_row = existing_.find(old_id);
    if (old_row == existing_.end()) continue;
    storage::WikiPage copy = old_row->second;
    copy.source_hashes.clear();
    existing_[new_id] = std::move(copy);
  }
  return preparation;
}

void WikiGenerator::reread_existing() {
  existing_.clear();
  for (storage::WikiPage& row : repository_->wiki.list_wiki_pages(branch_)) existing_[row.page_id] = std::move(row);
}

// Hands over the generator's lock as a plain pointer, so ownership stays here and the refresh must
// not outlive this call.
CitationRefresh WikiGenerator::refresh_page_citations() {
  RefreshOptions options;
  options.lock = write_lock_.get();
  return refresh_citations(*repository_, branch_, wiki_dir_, repo_root_, options);
}

// Saves the reconciled digests and records the staleness that follows from them. The marking has
// to reach the store: once the retired digests are gone from the saved map, the next agent_prepare
// no longer sees them as retired and could not work out these pages again.
void WikiGenerator::persist_digest_cascade() {
  if (digest_cascade_.empty()) return;
  persist_digests();
  mark_synthesis_stale(*repository_, branch_, digest_cascade_);
}

// Builds a record for pages that changed and a lighter hint for pages that may be affected. If
// a.py was modified, a stale page over it gets its full change record, while a fresh page over
// b.py, which imports a.py, gets {"check": true}. Pages with neither are left out of the result.
std::map<std::string, Json> WikiGenerator::change_report(const AgentPreparation& prepared) {
  const std::vector<PagePlan>& plans = prepared.plans;
  const std::set<std::string>& stale = prepared.stale;
  const std::map<std::string, std::string>& hashes = prepared.hashes;
  std::map<std::string, Json> changes;
  for (const PagePlan& plan : plans) {
    const auto row = existing_.find(plan.page_id);
    changes[plan.page_id] = page_changes(
        plan, row == existing_.end() ? std::nullopt : std::optional<storage::WikiPage>(row->second), hashes,
        steering_.hash);
  }
  // touched remembers which page lost or saw changes in which files; changed is the union of those
  // files over all pages and drives the importer lookup.
  std::map<std::string, std::set<std::string>> touched;
  std::set<std::string> changed;
  for (const auto& [page_id, change] : changes) {
    if (!change.is_object() || change.empty()) continue;
    const auto files = change.find("changed_files");
    if (files == change.end() || !files->is_object()) continue;
    // Other keys of changed_files do not feed the importer lookup.
    for (const char* key : {"removed", "modified"}) {
      const auto list = files->find(key);
      if (list == files->end() || !list->is_array()) continue;
      for (const Json& path : *list) {
        if (!path.is_string()) continue;
        touched[page_id].insert(path.get<std::string>());
        changed.insert(path.get<std::string>());
      }
    }
  }
  std::set<std::string> importers;
  // The dependents map is built only when some file changed, so an unchanged wiki does not pay for
  // it.
  if (!changed.empty()) {
    const DependentsMap dependents = file_dependents_map();
    for (const std::string& path : changed) {
      const std::vector<std::string>* found = dependents.dependents_of(path);
      if (found != nullptr) importers.insert(found->begin(), found->end());
    }
  }
  std::map<std::string, Json> report;
  for (const PagePlan& plan : plans) {
    const Json& change = changes[plan.page_id];
    const bool has_changes = change.is_object() && !change.empty();
    if (stale.contains(plan.page_id)) {
      if (has_changes) report[plan.page_id] = change;
      // A stale page is due for rewriting anyway, so it gets no check hint, even when it has no
      // change record.
      continue;
    }
    bool check = touched.contains(plan.page_id);
    // Importers are compared by normalised path, so the plan's own spelling is normalised first.
    for (const std::string& path : plan.source_files) check = check || importers.contains(norm(path));
    if (check) report[plan.page_id] = Json{{"check", true}};
  }
  return report;
}

// The caller must hold the write lock. Writes the prepared plan to the store and wiki directory,
// and updates prepared and amendments in place so that the caller reports the state after the
// writes.
CitationRefresh WikiGenerator::align_store(AgentPreparation& prepared, bool replan, Json& amendments, bool by_model) {
  if (!replan) {
    // The preparation ran before the lock was taken, so the rows are read again: pruning must work
    // from what the store holds now.
    reread_existing();
    persist_plan_skeleton(wiki_dir_, prepared.plans, owed_steps_, refused_replies_);
    prune_retired_pages(*repository_, branch_, wiki_dir_, existing_, agent_plan_ids(prepared.plans), prepared.remap);
    CitationRefresh refresh = refresh_page_citations();
    persist_digest_cascade();
    return refresh;
  }
  // One lock from the store's moves to the end: no writer comes in between. The re-plan is
  // pinned before the second preparation, which lays the fresh plan over it: over the
  // skeleton it replaced, the old pages would come back beside the new ones.
  apply_replan_to_store(*repository_, branch_, wiki_dir_, prepared.remap, agent_plan_ids(prepared.plans));
  persist_plan_skeleton(wiki_dir_, prepared.plans, owed_steps_, refused_replies_);
  // The second preparation asks no model; what the first owed stays owed, and a build by the
  // model keeps its sequence diagrams.
  const std::set<PlanStep> owed = owed_steps_;
  AgentPreparation second = agent_prepare();
  owed_steps_ = owed;
  agent_session_ = !by_model;
  // The caller's list already holds the first preparation's amendments, so only new ones are
  // appended: [A, B] followed by [B, C] adds C.
  for (const Json& amendment : second.amendments) {
    const bool seen =
        std::find(prepared.amendments.begin(), prepared.amendments.end(), amendment) != prepared.amendments.end();
    if (!seen) amendments.push_back(amendment);
  }
  // Plans, staleness and hashes come from the second pass. The remap stays that of the first,
  // whose moves the store already has.
  prepared.plans = std::move(second.plans);
  prepared.stale = std::move(second.stale);
  prepared.hashes = std::move(second.hashes);
  // The second preparation ran over the moved rows and may have amended the plan, so rows are read
  // again and the skeleton is saved once more.
  reread_existing();
  persist_plan_skeleton(wiki_dir_, prepared.plans, owed_steps_, refused_replies_);
  CitationRefresh refresh = refresh_page_citations();
  persist_digest_cascade();
  return refresh;
}

// Answers with an error object instead of throwing when the index is empty, the lock is busy or
// the branch does not match. The lock covers only align_store; the report is put together
// afterwards from memory.
Json WikiGenerator::plan_report(bool replan) {
  if (production_paths().empty()) return Json{{"error", NO_PRODUCTION_FILES}};
  AgentPreparation prepared = agent_prepare(replan);
  // Read before align_store, which replaces existing_. On a first plan drift is reported as null,
  // since there is no earlier wiki to drift from.
  const bool first_plan = existing_.empty();
  CitationRefresh refresh;
  Json amendments = prepared.amendments;
  try {
    AgentLockScope lock(*this);
    refresh = align_store(prepared, replan, amendments);
  } catch (const WikiBusyError& error) {
    return agent_busy_answer(error);
  } catch (const WikiBranchMismatch& error) {
    return agent_busy_answer(error);
  }

  // A page a build wrote from its grounding alone wants an author as much as a stale one.
  const auto wants_author = [this](const std::string& page_id) {
    const auto row = existing_.find(page_id);
    return row != existing_.end() && row->second.model == STRUCTURAL_MODEL;
  };
  Json build_order = Json::array();
  // Two passes put synthesis pages last, since storing a unit page can change its digest and make
  // them stale. With an overview S and units a and b all due, planned as S, a, b, the order is a,
  // b, S.
  for (const bool synthesis : {false, true}) {
    for (const PagePlan& plan : prepared.plans) {
      const bool due = prepared.stale.contains(plan.page_id) || wants_author(plan.page_id);
      if (due && is_synthesis_page(plan) == synthesis) {
        build_order.push_back(plan.page_id);
      }
    }
  }
  const std::map<std::string, Json> report = change_report(prepared);
  Json pages = Json::array();
  for (const PagePlan& plan : prepared.plans) {
    Json entry = Json::object();
    entry["page_id"] = plan.page_id;
    entry["title"] = plan.title;
    entry["level"] = plan.level;
    entry["parent_section"] = section_of(plan);
    entry["source_files"] = plan.source_files;
    // A page without a row is "new" even when the stale set also names it.
    entry["status"] = !existing_.contains(plan.page_id)        ? "new"
                      : prepared.stale.contains(plan.page_id) ? "stale"
                                                              : "fresh";
    if (wants_author(plan.page_id)) entry["author_wanted"] = true;
    if (const auto record = report.find(plan.page_id); record != report.end()) {
      // Copies either the change record or the check hint into the entry; a key of the same name
      // already set above would be overwritten.
      for (const auto& [key, value] : record->second.items()) entry[key] = value;
    }
    pages.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["pages"] = std::move(pages);
  answer["build_order"] = std::move(build_order);
  answer["amendments"] = amendments;
  answer["drift"] = first_plan ? Json(nullptr) : drift_signal(amendments, prepared.plans.size());
  answer["citations"] = Json{{"repaired", refresh.repaired}, {"unrepairable", refresh.unrepairable}};
  answer["min_citations_per_page"] = min_citations_per_page(wiki_config_);
  answer["max_pages_per_build"] = max_pages_per_build(wiki_config_);
  return answer;
}

Json WikiGenerator::page_context(const std::string& page_id, const std::optional<std::string>& query) {
  const AgentPreparation prepared = agent_prepare();
  const auto found = std::find_if(prepared.plans.begin(), prepared.plans.end(),
                                  [&page_id](const PagePlan& plan) { return plan.page_id == page_id; });
  if (found == prepared.plans.end()) return not_planned(page_id, prepared.plans);
  // Copied because the title may be replaced below while prepared stays const.
  PagePlan plan = *found;
  // A page saved under a title its author chose is shown under it.
  if (const auto stored = existing_.find(page_id); stored != existing_.end()) {
    if (std::optional<std::string> chosen = agent_title(stored->second)) plan.title = std::move(*chosen);
  }

  std::vector<std::string> degraded;
  GroundingParts parts;
  {
    utils::DegradedSteps steps;
    // A blank query counts as none. A real one returns here with just the requested context,
    // without the full pack.
    if (query && !utils::strip(*query).empty()) {
      Json requested = requested_context(plan, *query);
      return with_degraded(std::move(requested), steps.labels());
    }
    parts = grounding_parts(plan);
    degraded = steps.labels();
  }
  // The same budget applies twice: to the grounding alone here, and at the end to the whole pack,
  // which also carries prior text, contract and symbols.
  const std::int64_t budget = answer_budget(&plan);
  const Grounding grounding = assemble_grounding(parts, budget);
  const std::optional<std::string> prior = page_file_text(page_id);
  const auto row = existing_.find(plan.page_id);
  const Json changes =
      page_changes(plan, row == existing_.end() ? std::nullopt : std::optional<storage::WikiPage>(row->second),
                   prepared.hashes, steering_.hash);

  Json pack = Json::object();
  pack["page_id"] = plan.page_id;
  pack["title"] = plan.title;
  pack["title_rule"] = TITLE_RULE;
  pack["title_hint"] = title_hint(plan);
  pack["level"] = plan.level;
  pack["parent_section"] = section_of(plan);
  pack["stale"] = prepared.stale.contains(plan.page_id);
  const auto files = changes.find("changed_files");
  // A page without changes still gets the changed_files object, built from empty lists, so readers
  // find the same shape either way.
  pack["changed_files"] = files != changes.end() && files->is_object() && !files->empty()
                              ? *files
                              : changed_files({}, {}, {});
  const auto sections = changes.find("stale_sections");
  pack["stale_sections"] = sections != changes.end() && sections->is_array() ? *sections : Json::array();
  if (!plan.source_files.empty()) {
    pack["source_files"] = plan.source_files;
  } else {
    // Shows the files the grounding drew on when the plan names none; a save gives such a page its
    // source files in the same way.
    std::vector<std::string> sorted = grounding.files;
    std::sort(sorted.begin(), sorted.end());
    pack["source_files"] = sorted;
  }
  pack["symbols"] = grounding.symbols;
  pack["grounding"] = grounding.text;
  pack["citation_seeds"] = grounding.seeds;
  pack["prior_markdown"] = prior ? Json(*prior) : Json(nullptr);
  const std::int64_t min_citations = min_citations_per_page(wiki_config_);
  pack["min_citations"] = min_citations;
  const Json contract = page_contract(plan, grounding.text, min_citations);
  // Merged last, so the contract's value wins if it shares a key with the pack.
  for (const auto& [key, value] : contract.items()) pack[key] = value;

  return with_degraded(fit_page_context(pack, parts, answer_budget(&plan)), degraded);
}

}  // namespace vantel_zorvane::wiki
