// The page plan of a wiki: the aspect pages, the owner's steering pages, the code pages of
// the planner (or of the model's grouping) with oversized steering and model pages split,
// related pages for the overview and the architecture, the cut at the page ceiling.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/wiki_tables/cluster_input_queries.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/plan/part_id_stems.h"
#include "vantel_zorvane/wiki/plan/plan_settings.h"
#include "vantel_zorvane/wiki/plan/unit_split.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

const logging::Logger& planning_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.wiki_generator_planning");
  return logger;
}

// The generator's own log, where its warnings go.
const logging::Logger& plan_warning_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.wiki_generator");
  return logger;
}


// The path up to its last slash, without it: "src/a/b.cpp" gives "src/a". A path with no slash
// gives an empty string, which common_dir reads as "no directory".
std::string planning_directory(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// A count of pages and its noun: "1 code page", "3 code pages".
std::string counted_pages(std::size_t count, std::string_view noun) {
  return fmt::format("{} {} page{}", count, noun, count == 1 ? "" : "s");
}

// Drops `gone` from every page's children and related pages.
void forget_pages(std::vector<PagePlan>& pages, const std::set<std::string>& gone) {
  // Matching is by id alone, so this has to run after every removal of pages; otherwise the
  // remaining pages would still link to ids the plan no longer has.
  const auto dropped = [&gone](const std::string& id) { return gone.contains(id); };
  for (PagePlan& page : pages) {
    std::erase_if(page.children, dropped);
    std::erase_if(page.related_pages, dropped);
  }
}

// The code pages laid into at most `room` pages, or as few as merging gets, without leaving a
// file on no page: the smallest code page of the planner or the model (fewest files, then the
// lowest score, then the latest) goes into the catch-all page, made of the two smallest when
// there is none, and a decomposed page whose parts all went goes with them. The owner's pages
// (`owned`) and their parts are never merged.
std::vector<PagePlan> merged_into_room(std::vector<PagePlan> modules, std::size_t room,
                                       const std::set<std::string>& owned, std::vector<std::string>& merged) {
  // Each pass makes the list at least one page shorter: with a catch-all one page goes into it,
  // without one two pages go and a new one comes. Pages of 1, 1, 2, 4 and 7 files with room for 3:
  // the first pass folds the two single-file pages into a catch-all, the second adds the 2-file
  // page to it, leaving that catch-all of 4 files and the pages of 4 and 7.
  while (modules.size() > room) {
    std::vector<std::size_t> mergeable;
    std::optional<std::size_t> catch_all;
    for (std::size_t i = 0; i < modules.size(); ++i) {
      const PagePlan& page = modules[i];
      if (page.catch_all) {
        // A page with children or without files is passed over here: a decomposed page has nothing
        // of its own to hand over, and goes further down once its last part has gone.
        catch_all = i;
      } else if (!owned.contains(page.page_id) && page.children.empty() && !page.source_files.empty()) {
        mergeable.push_back(i);
      }
    }
    const std::size_t taking = catch_all ? 1 : 2;
    // Too few candidates are left, so the result may still hold more than `room` pages. The caller
    // has to check the size again, as make_plan does with its cut at the end.
    if (mergeable.size() < taking) break;
    // Page ids play no part in the order; the index settles the last tie, so among pages equal in
    // files and score the one planned last goes first.
    std::ranges::stable_sort(mergeable, [&modules](std::size_t a, std::size_t b) {
      const PagePlan& x = modules[a];
      const PagePlan& y = modules[b];
      if (x.source_files.size() != y.source_files.size()) return x.source_files.size() < y.source_files.size();
      if (x.importance_score != y.importance_score) return x.importance_score < y.importance_score;
      return a > b;
    });
    // The catch-all's files are copied before anything is erased: the erasures below shift the
    // elements, and from then on neither `catch_all` nor the indices in `mergeable` point at the
    // right pages.
    std::vector<std::string> files = catch_all ? modules[*catch_all].source_files : std::vector<std::string>{};
    std::set<std::string> gone;
    for (std::size_t k = 0; k < taking; ++k) {
      const PagePlan& page = modules[mergeable[k]];
      files.insert(files.end(), page.source_files.begin(), page.source_files.end());
      gone.insert(page.page_id);
      merged.push_back(page.page_id);
    }
    std::erase_if(modules, [&gone](const PagePlan& page) { return gone.contains(page.page_id); });
    forget_pages(modules, gone);
    // A decomposed page whose parts all went has nothing left to show.
    std::set<std::string> emptied;
    // This relies on forget_pages having just removed the merged ids: a parent whose last part was
    // merged now has an empty children list. It also means one pass can shorten the list by more
    // than one page.
    for (const PagePlan& page : modules) {
      if (page.source_files.empty() && page.children.empty() && plan_type(page).id == UNIT_MAP_TYPE &&
          !owned.contains(page.page_id)) {
        emptied.insert(page.page_id);
      }
    }
    std::erase_if(modules, [&emptied](const PagePlan& page) { return emptied.contains(page.page_id); });
    forget_pages(modules, emptied);
    // A file may stand on several of the merged pages. std::unique drops neighbouring duplicates,
    // hence the sort before it.
    std::ranges::sort(files);
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // The catch-all is looked up afresh because its index may have moved. It is rebuilt as a
    // whole, not appended to, so that its description and topic match the new file list; it keeps
    // its place in the order.
    const auto held = std::ranges::find_if(modules, &PagePlan::catch_all);
    if (held != modules.end()) {
      *held = catch_all_plan(std::move(files));
    } else {
      modules.push_back(catch_all_plan(std::move(files)));
    }
  }
  return modules;
}

}  // namespace

// A share from 0 to 1 as a percentage without decimals and without the sign: 0.256 gives "26".
std::string whole_percent(double share) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", share * 100.0);
  return text;
}

// An integer setting, cut to the range 0 to `most`. A missing key or null gives the fallback as it
// stands, without the clamp; any other value that is not a number throws, so a mistyped setting
// stops the plan. Fractions are cut off: 7.9 gives 7, and -3 gives 0.
long long wiki_setting_int(const config::Value& wiki, std::string_view key, long long fallback, long long most) {
  const auto found = wiki.find(std::string(key));
  if (found == wiki.end() || found->is_null()) return fallback;
  if (!found->is_number()) {
    throw std::invalid_argument(fmt::format("wiki.{} must be a number, not {}", key, found->dump()));
  }
  const double value = found->get<double>();
  // std::clamp lets NaN through, and converting NaN to an integer is undefined, so non-finite
  // values have to stop here.
  if (!std::isfinite(value)) throw std::invalid_argument(fmt::format("wiki.{} must be a finite number", key));
  // The upper bound is raised to at least 0 because std::clamp requires its lower bound not to
  // exceed its upper one.
  return static_cast<long long>(std::clamp(std::trunc(value), 0.0, static_cast<double>(std::max(0LL, most))));
}

// More lenient than wiki_setting_int: a value of the wrong type or a non-finite one gives the
// default instead of throwing. A number is truncated and clamped, so -5 means 0 and not the
// default.
long long max_model_tokens_per_build(const config::Value& wiki) {
  const auto found = wiki.find("max_model_tokens_per_build");
  if (found == wiki.end() || !found->is_number()) return DEFAULT_MAX_MODEL_TOKENS_PER_BUILD;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return DEFAULT_MAX_MODEL_TOKENS_PER_BUILD;
  return static_cast<long long>(std::clamp(std::trunc(value), 0.0, static_cast<double>(MAX_MODEL_TOKENS_PER_BUILD)));
}

// A value of another type counts as unset and gives the fallback without a warning.
std::string wiki_setting_text(const config::Value& wiki, std::string_view key, std::string_view fallback) {
  const auto found = wiki.find(std::string(key));
  if (found == wiki.end() || !found->is_string()) return std::string(fallback);
  return found->get<std::string>();
}

// Only a JSON true or false is taken; the number 1 or the string "true" gives the fallback.
bool wiki_setting_bool(const config::Value& wiki, std::string_view key, bool fallback) {
  const auto found = wiki.find(std::string(key));
  if (found == wiki.end() || !found->is_boolean()) return fallback;
  return found->get<bool>();
}

// Shares out what the `fixed` pages leave. With max_pages 30, ceiling 60 and 12 fixed pages, the
// code gets a budget of 18 and a ceiling of 48; the concise view cuts both to 3. With 40 fixed
// pages the budget would be 0, but 20 pages remain under the ceiling, so it is raised to 1 and the
// ceiling stays 20.
CodePageBudget code_page_budget(long long max_pages, long long ceiling, long long fixed, bool concise) {
  CodePageBudget budget;
  budget.budget = std::max(0LL, max_pages - fixed);
  // The ceiling is kept from falling below the budget, also when `ceiling` is smaller than
  // `max_pages`.
  budget.ceiling = std::max(budget.budget, ceiling - fixed);
  if (concise) {
    budget.budget = std::min(budget.budget, 3LL);
    budget.ceiling = budget.budget;
  }
  // Pages the aspect and steering pages left within the ceiling go to the code: at least
  // the catch-all, so that no production file is left on no page.
  if (budget.budget == 0 && ceiling - fixed > 0) {
    // When the fixed pages fill the whole ceiling this branch is not reached and the budget stays
    // 0; make_plan deals with that case itself.
    budget.budget = 1;
    budget.ceiling = std::max(budget.ceiling, 1LL);
    budget.raised = true;
  }
  return budget;
}

std::string_view kind_type(std::string_view kind) {
  if (kind == KIND_GROUP) return UNIT_MAP_TYPE;
  if (kind == KIND_DEEP_DIVE) return DEEP_DIVE_TYPE;
  return SUBSYSTEM_TYPE;  // a unit, a part of one or a family
}

// Turns one planned cluster into a page whose id is the cluster's anchor. `by_anchor` serves to
// find the files of the children for the topic; a child missing from it adds nothing there but is
// still listed among the page's children.
PagePlan cluster_plan(const Cluster& cluster, const std::string& tier,
                      const std::map<std::string, const Cluster*>& by_anchor) {
  std::vector<const Cluster*> parts;
  for (const std::string& child : cluster.children) {
    const auto found = by_anchor.find(child);
    if (found != by_anchor.end()) parts.push_back(found->second);
  }
  std::vector<std::string> topic_paths = cluster.files;
  // A cluster without files of its own takes its topic from the files of its parts, so the topic
  // still has paths to draw on.
  if (topic_paths.empty()) {
    for (const Cluster* part : parts) topic_paths.insert(topic_paths.end(), part->files.begin(), part->files.end());
  }
  std::string description;
  if (cluster.kind == KIND_DEEP_DIVE) {
    // The page's one count of declarations is its unit's sums, stated beside this.
    description = "A deep dive into " + (cluster.files.empty() ? std::string() : cluster.files.front()) + ".";
  } else if (cluster.kind == KIND_FAMILY) {
    description = "The " + cluster.title + " family: sibling units of one shape.";
  } else if (!cluster.files.empty()) {
    description = "The " + cluster.title + " unit (" + std::to_string(cluster.files.size()) +
                  (cluster.files.size() == 1 ? " file)." : " files).");
  } else {
    description = "The " + cluster.title + " unit (" + std::to_string(cluster.children.size()) +
                  (cluster.children.size() == 1 ? " part)." : " parts).");
  }
  PagePlan plan;
  plan.page_id = cluster.anchor;
  plan.title = cluster.title;
  plan.level = "module";
  plan.importance = tier;
  plan.description = std::move(description);
  plan.topic = unit_topic(cluster.title, topic_paths);
  plan.source_files = cluster.files;
  plan.children = cluster.children;
  plan.related_pages = cluster.children;
  plan.type = std::string(kind_type(cluster.kind));
  // A deep dive is anchored at its one file, every other kind at its unit.
  plan.anchor = cluster.kind == KIND_DEEP_DIVE && !cluster.files.empty() ? cluster.files.front() : cluster.unit;
  plan.importance_score = cluster.importance;
  return plan;
}

// The topic names at most the first 12 files, in the order given, while the description counts
// them all. merged_into_room calls this again on every pass, so the page depends on nothing but
// the file list.
PagePlan catch_all_plan(std::vector<std::string> files) {
  std::string samples;
  for (std::size_t i = 0; i < files.size() && i < 12; ++i) {
    if (!samples.empty()) samples += ' ';
    samples += utils::path_file_name(files[i]);
  }
  PagePlan plan;
  plan.page_id = CATCH_ALL_ID;
  plan.title = "Other code";
  plan.level = "module";
  plan.importance = "low";
  plan.description = "The code no page of its own covers (" + std::to_string(files.size()) + " files).";
  plan.topic = "additional modules utilities helpers " + samples;
  // The move comes last because the samples and the count above still read `files`.
  plan.source_files = std::move(files);
  plan.type = std::string(OTHER_CODE_TYPE);
  plan.catch_all = true;
  return plan;
}

// The deepest directory shared by all paths, compared by whole components: "src/a/x.cpp" and
// "src/ab/y.cpp" give "src", not "src/a". An empty list, or one path without a directory, gives an
// empty string.
std::string common_dir(const std::vector<std::string>& paths) {
  std::vector<std::vector<std::string_view>> directories;
  // Holds the strings that the views in `directories` point into. It is filled completely before
  // the first view is taken, since a later growth could move the strings and leave the views
  // dangling.
  std::vector<std::string> owned;
  owned.reserve(paths.size());
  for (const std::string& path : paths) {
    owned.push_back(planning_directory(path));
    if (owned.back().empty()) return "";
  }
  for (const std::string& directory : owned) {
    std::vector<std::string_view> components;
    std::string_view rest = directory;
    while (true) {
      const auto slash = rest.find('/');
      components.push_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    directories.push_back(std::move(components));
  }
  if (directories.empty()) return "";
  // Starts from the full depth of the first path and can only shrink as each further path is
  // compared with it.
  std::size_t shared = directories.front().size();
  for (const auto& components : directories) {
    std::size_t same = 0;
    while (same < shared && same < components.size() && components[same] == directories.front()[same]) ++same;
    shared = same;
  }
  std::string result;
  for (std::size_t i = 0; i < shared; ++i) {
    if (i > 0) result += '/';
    result += directories.front()[i];
  }
  return result;
}

long long WikiGenerator::page_ceiling() const {
  // The larger of the two settings counts, so a max_pages of 80 with a max_pages_ceiling of 60
  // gives 80. A setting that is not a number throws from here.
  return std::max(wiki_setting_int(wiki_config_, "max_pages", DEFAULT_MAX_PAGES),
                  wiki_setting_int(wiki_config_, "max_pages_ceiling", DEFAULT_MAX_PAGES_CEILING));
}

std::vector<PagePlan> WikiGenerator::plan_steering_pages() {
  std::vector<std::string> paths;
  for (const auto& file : source_files()) paths.push_back(norm(file.path));
  SteeringPlan planned = wiki::plan_steering_pages(steering_.pages, paths, steering_page_files_);
  for (std::string& warning : planned.warnings) warnings_.push_back(std::move(warning));
  return std::move(planned.pages);
}

// The key under which plan_pages shares a plan: two generators share one only if these strings are
// equal. Whatever else comes to influence a plan made without a model has to be added here, or a
// stale plan would be handed out.
std::string WikiGenerator::plan_inputs() const {
  Json inputs = Json::object();
  inputs["settings"] = wiki_config_;
  inputs["steering"] = steering_.hash;
  inputs["agent_session"] = agent_session_;
  inputs["business_context"] = business_context_ ? *business_context_ : Json(nullptr);
  const std::optional<std::filesystem::path> readme = find_readme();
  // The path of the readme goes in, not its text.
  inputs["readme"] = readme ? readme->string() : std::string();
  inputs["manifests"] = manifest_files();
  inputs["branch"] = branch_;
  // The replace handler puts a substitute character in place of invalid UTF-8, where the default
  // handler would throw and end the planning.
  return inputs.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Serves the plan from the shared facts when one matches, otherwise makes it and stores it for the
// other generators. Plans made with a model skip both the lookup and the storing.
std::vector<PagePlan> WikiGenerator::plan_pages() {
  // A plan without a model is the same for the same index, inputs and churn: the generators
  // of the repository take the one the last of them made while the index stands.
  const bool shared = !use_llm_planning();
  std::string inputs;
  SharedChurn churn;
  std::string generation;
  if (shared) {
    inputs = plan_inputs();
    churn = hotspots();
    // The lock covers the lookup and ends with this block, so make_plan runs without it. That is
    // why the generation is remembered here and compared again before the plan is stored.
    std::lock_guard lock(shared_->mutex);
    IndexFacts& facts = facts_locked();
    generation = facts.generation;
    for (const CachedPlan& cached : facts.plans) {
      // The churn matches if both are the same object or both null, or else if their contents are
      // equal.
      if (cached.inputs != inputs || !(cached.churn == churn || (cached.churn && churn && *cached.churn == *churn))) {
        continue;
      }
      // A hit has to leave the same state behind as a run of make_plan: its warnings and the files
      // claimed by the steering pages are restored along with the plan.
      warnings_ = cached.warnings;
      steering_page_files_ = cached.steering_page_files;
      log_plan_warnings();
      return cached.plan;
    }
  }
  const std::size_t failed_before = failed_reads_;
  std::vector<PagePlan> plan;
  bool degraded = false;
  {
    utils::DegradedSteps steps;
    planning_ = true;
    try {
      plan = make_plan();
    } catch (...) {
      // Reset on the failing path as well, so that neither the planning mark nor the flows kept
      // for the plan outlive it.
      planning_ = false;
      plan_flows_.reset();
      throw;
    }
    planning_ = false;
    plan_flows_.reset();
    // A plan made while a best-effort step or a read failed is returned but not stored, so a
    // passing failure is not handed to the other generators. The labels are read before `steps`
    // goes out of scope.
    degraded = !steps.labels().empty() || failed_reads_ != failed_before;
  }
  std::lock_guard lock(shared_->mutex);
  log_plan_warnings();
  if (shared && !degraded) {
    IndexFacts& facts = facts_locked();
    // Another generation means the index changed while the plan was being made: it still goes to
    // the caller, but not to the others.
    if (facts.generation == generation) {
      // The newest plan goes first and the last one is dropped. A hit does not move a plan
      // forward, so the age of an entry decides, not its use.
      facts.plans.insert(facts.plans.begin(), CachedPlan{std::move(inputs), std::move(churn), plan, warnings_,
                                                         steering_page_files_});
      if (facts.plans.size() > SHARED_PLANS) facts.plans.pop_back();
    }
  }
  return plan;
}

// Reads and replaces the shared set of logged warnings, so the caller must hold shared_->mutex;
// both calls in plan_pages do.
void WikiGenerator::log_plan_warnings() {
  // Each warning is logged once while the plans keep giving it.
  for (const std::string& warning : warnings_) {
    if (!shared_->logged.contains(warning)) plan_warning_logger().warning("{}", warning);
  }
  // The set is replaced, not extended: a warning missing from one plan and back in a later one is
  // logged again.
  shared_->logged = std::set<std::string>(warnings_.begin(), warnings_.end());
}

// Order matters throughout: aspect pages first, then steering pages, which claim their files
// before the code is planned; then the budget from what is left, the code pages, the split, the
// merge into the catch-all, the links and last the cut. The fields cleared first would otherwise
// carry results over from an earlier plan.
std::vector<PagePlan> WikiGenerator::make_plan() {
  warnings_.clear();
  steering_page_files_.clear();
  plan_flows_.reset();

  std::vector<PagePlan> plan = plan_aspect_pages();
  // The steering pages claim files from here on: the flows the aspect pages shared are gone.
  plan_flows_.reset();
  const bool concise = wiki_setting_text(wiki_config_, "view", "full") == "concise";
  std::vector<PagePlan> steering = plan_steering_pages();
  // A steering page too big for one page stands with its parts: they count as fixed pages
  // too, so that the code pages are given the room that is really left.
  const std::size_t steering_pages = steering.empty() ? 0 : decompose_oversized(steering).size();
  const long long fixed = static_cast<long long>(plan.size() + steering_pages);
  const long long ceiling = page_ceiling();
  CodePageBudget budget =
      code_page_budget(wiki_setting_int(wiki_config_, "max_pages", DEFAULT_MAX_PAGES), ceiling, fixed, concise);
  // No production file is left on no page: with no room left, the code still gets its
  // catch-all, past the ceiling.
  if (budget.budget == 0 && !planner_paths().empty()) {
    budget.budget = 1;
    budget.ceiling = 1;
    warn(fmt::format("wiki: the aspect and steering pages take all {} pages of wiki.max_pages_ceiling, so the "
                     "production files they leave go on a code page past it; raise wiki.max_pages_ceiling",
                     ceiling));
  }

  std::vector<PagePlan> code = use_llm_planning() ? plan_module_pages_llm(budget.budget)
                                                  : plan_module_pages(budget.budget, budget.ceiling);
  std::set<std::string> owned;
  // The ids are collected before `steering` is moved from on the next line.
  for (const PagePlan& page : steering) owned.insert(page.page_id);
  // Steering pages stand ahead of the code pages, and the cut works from the end.
  std::vector<PagePlan> modules = std::move(steering);
  modules.insert(modules.end(), std::make_move_iterator(code.begin()), std::make_move_iterator(code.end()));
  modules = decompose_oversized(std::move(modules));
  for (const PagePlan& page : modules) {
    // The parts of an owner's page got their ids in the split just above, so they can join `owned`
    // no earlier; without this they could be merged or cut.
    if (owned.contains(page.page_id)) owned.insert(page.children.begin(), page.children.end());
  }
  // Pages the decomposition added past the ceiling (a model's pages split into parts): the
  // smallest code pages go into the catch-all rather than out of the wiki with their files.
  const long long module_room = std::max(0LL, page_ceiling() - static_cast<long long>(plan.size()));
  if (static_cast<long long>(modules.size()) > module_room) {
    std::vector<std::string> merged;
    modules = merged_into_room(std::move(modules), static_cast<std::size_t>(module_room), owned, merged);
    if (!merged.empty()) {
      warn(fmt::format("wiki: {} {} not fit wiki.max_pages_ceiling ({}) and went into the catch-all page '{}': {}; "
                       "raise wiki.max_pages_ceiling to give {} {} own",
                       counted_pages(merged.size(), "code"), merged.size() == 1 ? "does" : "do", page_ceiling(),
                       CATCH_ALL_ID, fmt::join(merged, ", "), merged.size() == 1 ? "it" : "them",
                       merged.size() == 1 ? "a page of its" : "pages of their"));
    }
  }

  std::vector<std::string> module_ids;
  // Collected after the merge, so that the overview and the architecture link to no merged page,
  // and before the pages are moved into the plan.
  for (const PagePlan& page : modules) module_ids.push_back(page.page_id);
  plan.insert(plan.end(), std::make_move_iterator(modules.begin()), std::make_move_iterator(modules.end()));
  for (const char* aspect : {"overview", "architecture"}) {
    const auto found = std::ranges::find(plan, std::string_view(aspect), &PagePlan::page_id);
    if (found != plan.end()) found->related_pages = module_ids;
  }

  // Past the ceiling, pages go from the end of the plan, but never an owner's page or its
  // parts, nor a page holding a production file no other page holds; when those alone exceed
  // the ceiling, the plan exceeds it and says so.
  const long long room = page_ceiling();
  if (static_cast<long long>(plan.size()) > room) {
    const std::vector<std::string> production = planner_paths();
    const std::set<std::string> production_set(production.begin(), production.end());
    std::map<std::string, int> holders;
    for (const PagePlan& page : plan) {
      // Counts over the whole plan, aspect pages included, on how many pages each file stands.
      for (const std::string& file : page.source_files) ++holders[file];
    }
    std::set<std::string> dropped;
    std::vector<std::string> dropped_ids;
    std::size_t kept = plan.size();
    // Walks from the last page to the first and stops as soon as enough are gone. Pages are just
    // marked here and erased after the loop, which keeps the indices valid.
    for (std::size_t i = plan.size(); i-- > 0 && static_cast<long long>(kept) > room;) {
      const PagePlan& page = plan[i];
      if (owned.contains(page.page_id)) continue;
      // Files outside the planner's paths do not hold a page back, and a page with no files is no
      // sole holder.
      const bool sole_holder = std::ranges::any_of(page.source_files, [&](const std::string& file) {
        return production_set.contains(file) && holders[file] == 1;
      });
      if (sole_holder) continue;
      // Keeps two pages that share a file from both going: with a file on two pages the count
      // falls from 2 to 1 when the first is dropped, and the second is then its sole holder and
      // stays.
      for (const std::string& file : page.source_files) --holders[file];
      dropped.insert(page.page_id);
      // Inserted at the front because the walk runs backwards; the warning then lists the pages in
      // plan order.
      dropped_ids.insert(dropped_ids.begin(), page.page_id);
      --kept;
    }
    std::erase_if(plan, [&dropped](const PagePlan& page) { return dropped.contains(page.page_id); });
    const auto gone = [&dropped](const std::string& id) { return dropped.contains(id); };
    for (PagePlan& page : plan) {
      std::erase_if(page.children, gone);
      std::erase_if(page.related_pages, gone);
    }
    if (!dropped_ids.empty()) {
      std::string listed;
      for (const std::string& id : dropped_ids) listed += (listed.empty() ? "" : ", ") + id;
      warn(fmt::format("wiki: {} {} not fit wiki.max_pages_ceiling ({}) and {} left out: {}; raise "
                       "wiki.max_pages_ceiling to keep {}",
                       counted_pages(dropped_ids.size(), "planned"), dropped_ids.size() == 1 ? "does" : "do", room,
                       dropped_ids.size() == 1 ? "is" : "are", listed, dropped_ids.size() == 1 ? "it" : "them"));
    }
    if (static_cast<long long>(plan.size()) > room) {
      warn(fmt::format("wiki: the plan holds {} pages, more than wiki.max_pages_ceiling ({}): the owner's steering "
                       "pages and a page for every production file need them; raise wiki.max_pages_ceiling",
                       plan.size(), room));
    }
  }
  return plan;
}

// Plans code pages without a model: reads the facts, units and edges of the planner's paths,
// weighs them by the importance signals and lets plan_units lay them out within the budget. A
// budget of 0 or less gives no pages at all, not even a catch-all.
std::vector<PagePlan> WikiGenerator::plan_module_pages(long long budget, std::optional<long long> ceiling) {
  if (budget <= 0) return {};
  const std::vector<std::string> paths = planner_paths();
  const std::set<std::string> path_set(paths.begin(), paths.end());
  const storage::ClusterInputs inputs =
      storage::cluster_inputs(repository_->db(), std::vector<std::string>(path_set.begin(), path_set.end()));
  const Signals signals = importance_signals(path_set);
  const ClusterLimits limits = ClusterLimits::from_config(wiki_config_);
  const UnitPlan unit_plan = plan_units(inputs.files, inputs.units, inputs.edges, signals, limits, budget, ceiling);

  // The order and the page budget follow every signal; the tier a page shows, its weight in
  // the code graph.
  const auto pagerank = signals.find(SIGNAL_PAGERANK);
  const std::map<std::string, std::string> tiers =
      graph_weight_tiers(unit_plan.pages, pagerank == signals.end() ? std::unordered_map<std::string, double>()
                                                                    : pagerank->second);
  // Both this map and `ordered` hold pointers into unit_plan.pages, which must not be changed
  // while they are in use.
  std::map<std::string, const Cluster*> by_anchor;
  for (const Cluster& page : unit_plan.pages) by_anchor.emplace(page.anchor, &page);
  std::vector<const Cluster*> ordered;
  for (const Cluster& page : unit_plan.pages) ordered.push_back(&page);
  std::ranges::sort(ordered, [](const Cluster* a, const Cluster* b) {
    if (a->importance != b->importance) return a->importance > b->importance;
    // Anchors break ties in importance, so equal scores do not make the page order vary between
    // runs.
    return a->anchor < b->anchor;
  });

  std::vector<PagePlan> pages;
  for (const Cluster* page : ordered) pages.push_back(cluster_plan(*page, tiers.at(page->anchor), by_anchor));
  if (!unit_plan.catch_all.empty()) {
    if (unit_plan.catch_all_too_big()) {
      warn(fmt::format("wiki: the catch-all page holds {}% of the code's mass (more than {}%); raise "
                       "wiki.max_pages_ceiling to give its units pages of their own",
                       whole_percent(unit_plan.catch_all_share), whole_percent(CATCH_ALL_MAX_SHARE)));
    }
    // The catch-all comes after every scored page, whatever its weight.
    pages.push_back(catch_all_plan(unit_plan.catch_all));
  }
  if (!unit_plan.unsplit.empty()) {
    const bool one = unit_plan.unsplit.size() == 1;
    warn(fmt::format("wiki: {} {} although too big for one; raise wiki.max_pages_ceiling to split {}",
                     fmt::join(unit_plan.unsplit, ", "), one ? "keeps one page" : "keep one page each",
                     one ? "it" : "them"));
  }
  return pages;
}

// Replaces each oversized page by a map page followed directly by its parts; other pages pass
// through in their order. The parts and the map page get a type, so a second run leaves them
// alone.
std::vector<PagePlan> WikiGenerator::decompose_oversized(std::vector<PagePlan> plans) {
  std::vector<bool> candidate(plans.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const PagePlan& page = plans[i];
    // An empty type marks the pages that may still be split: cluster_plan and catch_all_plan set
    // one, so pages from plan_module_pages are passed over.
    candidate[i] = plan_type(page).unit && !page.catch_all && page.type.empty() && !page.source_files.empty();
    any = any || candidate[i];
  }
  // Without a candidate the database is not read.
  if (!any) return plans;

  // The facts and edges of the candidates' own files, the only ones a split reads (a steering
  // page's files were claimed away from the planner paths): one read for every candidate.
  std::set<std::string> asked;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (candidate[i]) asked.insert(plans[i].source_files.begin(), plans[i].source_files.end());
  }
  const storage::ClusterInputs inputs =
      storage::cluster_inputs(repository_->db(), std::vector<std::string>(asked.begin(), asked.end()));
  FactsByPath facts;
  std::set<std::string> fact_paths;
  for (const FileFacts& file : inputs.files) {
    facts.emplace(file.path, file);
    fact_paths.insert(file.path);
  }
  const Graph graph = file_graph(inputs.edges, fact_paths);
  const ClusterLimits limits = ClusterLimits::from_config(wiki_config_);

  std::set<std::string> taken;
  // The ids of all pages are gathered before the first split, so that a part's id cannot collide
  // with a page that comes later in the list.
  for (const PagePlan& page : plans) taken.insert(page.page_id);

  std::vector<PagePlan> result;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    PagePlan& page = plans[i];
    if (!candidate[i]) {
      result.push_back(std::move(page));
      continue;
    }
    std::vector<std::string> known;
    for (const std::string& path : page.source_files) {
      // Keeps the page's own order, drops repeated files and leaves out those without facts, which
      // the split could not weigh.
      if (facts.contains(path) && std::ranges::find(known, path) == known.end()) known.push_back(path);
    }
    std::vector<UnitPart> parts;
    const std::string directory = known.empty() ? std::string() : common_dir(known);
    if (!known.empty()) parts = split_files(known, directory, facts, graph, limits);
    // A page is split only when its parts hold every file it lists: a file the index gives
    // no facts for (a test, a document) would otherwise leave the wiki.
    std::set<std::string> held;
    for (const UnitPart& part : parts) held.insert(part.files.begin(), part.files.end());
    const std::set<std::string> listed(page.source_files.begin(), page.source_files.end());
    // A page listing two source files and a document without facts has 3 listed files but at most
    // 2 held, so it stays whole. Fewer than two parts would be no split either.
    if (parts.size() < 2 || held != listed) {
      result.push_back(std::move(page));
      continue;
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> labelled;
    for (const UnitPart& part : parts) labelled.emplace_back(part.label, part.files);
    // One stem for each part in the same order, which is what lets the loop below index both with
    // `p`.
    const std::vector<std::string> stems = part_id_stems(labelled, directory);

    std::vector<PagePlan> children;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const UnitPart& part = parts[p];
      PagePlan child;
      // Built from the parent's id: page "storage" with the stem "queries" asks for
      // "storage-queries".
      child.page_id = unique_page_id(page.page_id + "-" + stems.at(p), taken);
      child.title = page.title + ": " + part.label;
      child.level = "module";
      child.importance = page.importance;
      child.description =
          page.title + " \u2014 " + part.label + " (" + std::to_string(part.files.size()) + " files).";
      std::string names;
      for (std::size_t f = 0; f < part.files.size() && f < 8; ++f) {
        names += (f == 0 ? "" : " ") + std::string(utils::path_file_name(part.files[f]));
      }
      child.topic = page.title + " " + part.label + " responsibilities key classes " + names;
      child.source_files = part.files;
      child.type = std::string(kind_type(part.kind));
      child.anchor = part.kind == KIND_DEEP_DIVE && !part.files.empty() ? part.files.front() : part.label;
      children.push_back(std::move(child));
    }
    page.children.clear();
    for (const PagePlan& child : children) page.children.push_back(child.page_id);
    page.type = std::string(UNIT_MAP_TYPE);
    page.related_pages = page.children;
    // The files now stand on the parts alone. Left here as well, each would count two holders in
    // make_plan's cut, and merged_into_room would not see the page as empty once its parts are
    // gone.
    page.source_files.clear();
    planning_logger().info("Decomposed oversized module page '{}' into {} child pages", page.page_id, children.size());
    result.push_back(std::move(page));
    for (PagePlan& child : children) result.push_back(std::move(child));
  }
  return result;
}

}  // namespace vantel_zorvane::wiki
