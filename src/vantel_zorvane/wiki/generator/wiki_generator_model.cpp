// The model grouping of the code pages: whether a plan asks the language model, the
// structure summary it is shown, and the reconciliation of its proposal with the planner
// paths, which trusts none of the model's paths or ids. Any failure but the client's stop
// falls back to planner v2, so a build always gets code pages.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "vantel_zorvane/storage/wiki_tables/cluster_input_queries.h"
#include "vantel_zorvane/structure/project_units.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/author/model_page.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/plan/plan_settings.h"
#include "vantel_zorvane/wiki/plan/structure_plan_prompt.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// What the summary shows at most: file names per unit, dependency pairs, top-level
// subsystems and entry-point files; every unit still gets its line.
constexpr std::size_t kSummaryNamesPerUnit = 12;
constexpr std::size_t kSummaryDependencyPairs = 80;
constexpr std::size_t kSummaryTopLevel = 12;
constexpr std::size_t kSummaryEntryFiles = 6;
constexpr std::size_t kSummaryRootsPerFlow = 2;
// The file names of a model page's first paths its topic carries.
constexpr std::size_t kModelTopicNames = 8;

constexpr const char* kModelPlanMalformed = "empty or malformed plan";
constexpr const char* kModelPlanFailed =
    "wiki: the model's grouping failed ({}); the code pages are planned from the index's structure";

// The project's name: the last component of the repository root.
std::string summary_repository_name(const std::filesystem::path& repo_root) {
  std::filesystem::path root = repo_root.lexically_normal();
  if (!root.has_filename() && root.has_parent_path() && root != root.root_path()) root = root.parent_path();
  const std::string name = root.filename().string();
  return name.empty() ? root.string() : name;
}

std::string model_file_name(std::string_view path) { return std::string(utils::path_file_name(path)); }

std::string model_join(const std::vector<std::string>& items, std::size_t count, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < std::min(count, items.size()); ++i) {
    if (i > 0) joined += separator;
    joined += items[i];
  }
  return joined;
}


// Missing, null, false, zero, an empty text, array or object.
bool model_value_empty(const nlohmann::ordered_json* value) {
  if (value == nullptr || value->is_null()) return true;
  if (value->is_boolean()) return !value->get<bool>();
  if (value->is_number_integer()) return value->get<std::int64_t>() == 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == 0;
  if (value->is_number_float()) return value->get<double>() == 0.0;
  if (value->is_string()) return value->get_ref<const std::string&>().empty();
  return value->empty();
}

// A field of the model's answer as text: a text as it is, a number or truth value as JSON
// writes it; anything else gives no text.
std::string model_value_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  return {};
}

const nlohmann::ordered_json* model_field(const nlohmann::ordered_json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The cleaned prefixes of a proposed page: its `paths` (one text counts as a list of one),
// blank ones dropped, each normalized without a trailing "/", in order with repeats.
std::vector<std::string> model_prefixes(const nlohmann::ordered_json& element) {
  std::vector<std::string> prefixes;
  const nlohmann::ordered_json* paths = model_field(element, "paths");
  if (model_value_empty(paths)) return prefixes;
  std::vector<const nlohmann::ordered_json*> items;
  if (paths->is_array()) {
    for (const auto& item : *paths) items.push_back(&item);
  } else {
    items.push_back(paths);
  }
  for (const auto* item : items) {
    const std::string text = model_value_text(*item);
    if (utils::strip(text).empty()) continue;
    std::string prefix = norm(text);
    while (prefix.ends_with('/')) prefix.pop_back();
    prefixes.push_back(std::move(prefix));
  }
  return prefixes;
}

struct ModelEntry {
  const nlohmann::ordered_json* element = nullptr;
  std::vector<std::string> paths;  // the planner paths it received, in their order
};

PagePlan model_page(const nlohmann::ordered_json& element, std::vector<std::string> paths, std::string page_id) {
  PagePlan plan;
  plan.page_id = std::move(page_id);
  const nlohmann::ordered_json* title = model_field(element, "title");
  if (model_value_empty(title)) title = model_field(element, "id");
  plan.title = model_value_empty(title) ? std::string("module") : utils::strip(model_value_text(*title));
  plan.level = "module";
  const nlohmann::ordered_json* importance = model_field(element, "importance");
  plan.importance =
      model_value_empty(importance) ? std::string("medium") : utils::lower(model_value_text(*importance));
  if (plan.importance != "high" && plan.importance != "medium" && plan.importance != "low") plan.importance = "medium";
  const nlohmann::ordered_json* description = model_field(element, "description");
  if (!model_value_empty(description)) plan.description = model_value_text(*description);
  if (plan.description.empty()) plan.description = fmt::format("{} ({} files).", plan.title, paths.size());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::min(kModelTopicNames, paths.size()); ++i) names.push_back(model_file_name(paths[i]));
  plan.topic = plan.title + " module responsibilities key classes functions " + model_join(names, names.size(), " ");
  plan.source_files = std::move(paths);
  return plan;
}

}  // namespace

bool WikiGenerator::use_llm_planning() const {
  if (agent_session_) return false;
  if (utils::lower(wiki_setting_text(wiki_config_, "planning", "auto")) == "structural") return false;
  if (!llm_client_) return false;
  return llm_client_->is_configured();
}

std::vector<PagePlan> WikiGenerator::plan_module_pages_llm(long long budget) {
  // The decision is taken again here, so no caller can have an agent session ask a model.
  if (budget <= 0 || !use_llm_planning()) return plan_module_pages(budget);
  // Whether the model answered: a call that failed, or a refusal, leaves the step owed; an
  // answer that is no plan is the model's answer all the same.
  bool answered = false;
  try {
    const std::string summary = build_structure_summary();
    const std::string& steering = steering_text();
    const auto messages = build_structure_plan_messages(
        summary, budget, steering.empty() ? std::nullopt : std::optional<std::string_view>(steering));
    const ChatReply reply = llm_client_->chat(messages, max_output_tokens_, true);
    nlohmann::ordered_json answer;
    try {
      answer = extract_json_object(reply.content);
    } catch (const std::invalid_argument&) {
      if (std::optional<std::string> refusal = refusal_finding(reply.content, 1)) throw std::runtime_error(*refusal);
      answered = true;
      throw;
    }
    answered = true;
    const nlohmann::ordered_json* pages = answer.is_object() ? model_field(answer, "pages") : nullptr;
    if (pages == nullptr || !pages->is_array() || pages->empty()) {
      // An object that says something else (another shape, no group) is refused and owed.
      if (answer.is_object() && !answer.empty()) {
        warn(fmt::format(kModelPlanFailed, kModelPlanMalformed));
        refuse_reply(PlanStep::grouping, kModelPlanMalformed);
        return plan_module_pages(budget);
      }
      throw std::runtime_error(kModelPlanMalformed);
    }
    std::vector<PagePlan> planned = reconcile_llm_plan(*pages, budget);
    refused_replies_.erase(PlanStep::grouping);
    return planned;
  } catch (const TextModelStopped&) {
    throw;
  } catch (const std::exception& error) {
    warn(fmt::format(kModelPlanFailed, error.what()));
    if (!answered) failed_steps_[PlanStep::grouping] = error.what();
  } catch (...) {
    warn(fmt::format(kModelPlanFailed, "an unknown error"));
    if (!answered) failed_steps_[PlanStep::grouping] = "an unknown error";
  }
  return plan_module_pages(budget);
}

std::vector<PagePlan> WikiGenerator::reconcile_llm_plan(const nlohmann::ordered_json& proposed, long long budget) {
  const std::vector<std::string> paths = planner_paths();

  std::vector<ModelEntry> entries;
  // The first entry naming each prefix: the longest prefix matching a path is its deepest
  // ancestor (or itself) that some entry names, and the earlier entry wins a shared prefix.
  std::unordered_map<std::string, std::size_t> entry_of_prefix;
  if (proposed.is_array()) {
    for (const auto& element : proposed) {
      if (!element.is_object()) continue;
      std::vector<std::string> prefixes = model_prefixes(element);
      if (prefixes.empty()) continue;
      for (auto& prefix : prefixes) entry_of_prefix.try_emplace(std::move(prefix), entries.size());
      entries.push_back(ModelEntry{&element, {}});
    }
  }

  std::vector<std::size_t> received_order;  // entries in the order of their first path
  std::vector<std::string> leftovers;
  std::size_t covered = 0;
  for (const auto& path : paths) {
    std::optional<std::size_t> owner;
    std::string_view candidate = path;
    while (!candidate.empty()) {
      const auto found = entry_of_prefix.find(std::string(candidate));
      if (found != entry_of_prefix.end()) {
        owner = found->second;
        break;
      }
      const std::size_t slash = candidate.rfind('/');
      candidate = slash == std::string_view::npos ? std::string_view() : candidate.substr(0, slash);
    }
    if (!owner) {
      leftovers.push_back(path);
      continue;
    }
    if (entries[*owner].paths.empty()) received_order.push_back(*owner);
    entries[*owner].paths.push_back(path);
    ++covered;
  }
  std::ranges::stable_sort(received_order, [&entries](std::size_t a, std::size_t b) {
    return entries[a].paths.size() > entries[b].paths.size();
  });

  if (received_order.empty() || 2 * covered < std::max<std::size_t>(1, paths.size())) return plan_module_pages(budget);

  std::size_t kept = received_order.size();
  if (static_cast<long long>(kept) > budget) kept = static_cast<std::size_t>(std::max(0LL, budget - 1));

  std::vector<PagePlan> pages;
  // The catch-all's id is taken from the start: a model page never shares it.
  std::set<std::string> used_ids = {CATCH_ALL_ID};
  for (std::size_t i = 0; i < kept; ++i) {
    ModelEntry& entry = entries[received_order[i]];
    std::vector<std::string> sorted = entry.paths;
    std::ranges::sort(sorted);
    std::string page_id = unique_page_id(dominant_unit(sorted), used_ids);
    pages.push_back(model_page(*entry.element, std::move(sorted), std::move(page_id)));
  }
  std::set<std::string> rest(leftovers.begin(), leftovers.end());
  for (std::size_t i = kept; i < received_order.size(); ++i) {
    rest.insert(entries[received_order[i]].paths.begin(), entries[received_order[i]].paths.end());
  }
  if (!rest.empty()) pages.push_back(catch_all_plan(std::vector<std::string>(rest.begin(), rest.end())));
  return pages;
}

std::string WikiGenerator::dominant_unit(const std::vector<std::string>& paths) const {
  if (paths.empty()) return "module";
  std::map<std::string, std::string> roots;
  for (const auto& component : repository_->navigation.component_listing().components) {
    if (auto root = models::root_of_pattern(component.path_pattern)) roots.emplace(*root, *root);
  }
  std::map<std::string, std::size_t> counts;
  for (const auto& path : paths) {
    ++counts[structure::most_specific<std::string>(roots, path).value_or("")];
  }
  const auto best = std::ranges::max_element(counts, [](const auto& a, const auto& b) { return a.second < b.second; });
  return unit_anchor(best->first);
}

std::string WikiGenerator::build_structure_summary() {
  const std::vector<std::string> paths = planner_paths();
  const storage::ClusterInputs inputs = storage::cluster_inputs(repository_->db(), paths);
  const ClusterLimits limits = ClusterLimits::from_config(wiki_config_);
  const std::vector<Cluster> clusters = cluster_files(inputs.files, inputs.units, inputs.edges, limits);
  const std::string project = summary_repository_name(repo_root_);
  const std::set<std::pair<std::string, std::string>> pairs = module_edges();
  std::set<std::string> subsystems;
  for (const auto& path : paths) subsystems.insert(subsystem(path));
  const std::vector<FlowClass> flows = flow_classes();

  std::map<std::string, std::vector<std::string>> groups;
  const auto label_of = [](const Cluster& cluster) { return cluster.unit.empty() ? std::string(".") : cluster.unit; };
  for (const auto& cluster : clusters) {
    if (cluster.parent || cluster.files.empty()) continue;
    auto& names = groups[label_of(cluster)];
    names.clear();
    for (const auto& file : cluster.files) names.push_back(model_file_name(file));
  }
  for (const auto& cluster : clusters) {
    if (!cluster.parent || cluster.files.empty()) continue;
    auto& names = groups[label_of(cluster)];
    for (const auto& file : cluster.files) names.push_back(model_file_name(file));
  }

  std::vector<std::string> lines;
  lines.push_back("project: " + project);
  lines.push_back(fmt::format("units: {}, source files: {}", groups.size(), paths.size()));
  lines.emplace_back();

  std::vector<std::pair<std::string, std::vector<std::string>>> ordered(groups.begin(), groups.end());
  std::ranges::stable_sort(ordered, [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  for (auto& [label, names] : ordered) {
    std::ranges::sort(names);
    std::string shown = model_join(names, kSummaryNamesPerUnit, ", ");
    if (names.size() > kSummaryNamesPerUnit) shown += fmt::format(" (+{} more)", names.size() - kSummaryNamesPerUnit);
    lines.push_back(fmt::format("{}/  [{} files]: {}", label, names.size(), shown));
  }

  if (!pairs.empty()) {
    lines.emplace_back();
    lines.emplace_back("subsystem dependencies (a -> b means a depends on b):");
    std::size_t listed = 0;
    for (const auto& [from, to] : pairs) {
      if (listed++ == kSummaryDependencyPairs) break;
      lines.push_back(from + " -> " + to);
    }
    for (const auto& pair : pairs) subsystems.erase(pair.second);
    subsystems.erase("");
    if (!subsystems.empty()) {
      const std::vector<std::string> top(subsystems.begin(), subsystems.end());
      lines.push_back("top-level subsystems (nothing depends on them \u2014 likely entry/orchestration layers): " +
                      model_join(top, kSummaryTopLevel, ", "));
    }
  }

  std::set<std::string> entry_files;
  for (const auto& flow : flows) {
    for (std::size_t i = 0; i < std::min(kSummaryRootsPerFlow, flow.roots.size()); ++i) {
      entry_files.insert(flow.roots[i].path);
    }
  }
  if (!entry_files.empty()) {
    lines.emplace_back();
    lines.push_back("entry-point files: " + model_join(std::vector<std::string>(entry_files.begin(), entry_files.end()),
                                                       kSummaryEntryFiles, ", "));
  }
  return model_join(lines, lines.size(), "\n");
}

}  // namespace vantel_zorvane::wiki
