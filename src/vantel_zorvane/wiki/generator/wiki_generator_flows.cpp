// The wiki generator's flow pages: the entry points read from the index (the callerless
// exported symbols, the handlers and commands found by name, the API endpoints), their flow
// classes (a tool-call class known by one name alone kept only with a framework's mark),
// and the files each class's page anchors on: its roots' own files, the dispatch its roots
// share, the files driving that dispatch, the files its top roots reach over evidence-backed
// calls, the rest of its roots' files, and for request handling the endpoints' files. A
// guessed edge never pulls a file in.
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/rows/graph_provenance.h"
#include "vantel_zorvane/storage/search/name_search.h"
#include "vantel_zorvane/storage/wiki_tables/cluster_input_queries.h"
#include "vantel_zorvane/storage/wiki_tables/outgoing_edges.h"
#include "vantel_zorvane/structure/manifest_values.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

const logging::Logger& flows_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.wiki_generator_flows");
  return logger;
}

// The label of the endpoint probe's best-effort step.
constexpr const char* FLOWS_ENDPOINTS_STEP = "wiki.endpoints";
// How many symbols of one name and kind a root's lookup reads.
constexpr std::int64_t FLOWS_ROOT_SEARCH_LIMIT = 20;
// How many of the symbols reached at one level of the callee walk are expanded at the next.
constexpr std::size_t FLOWS_FRONTIER = 16;
// How many roots a flow page's topic names.
constexpr std::size_t FLOWS_TOPIC_ROOTS = 6;

EntryPoint flows_entry_point(const structure::EntryPoint& row) {
  return EntryPoint{row.name, row.kind, norm(row.path), row.fan_out, false};
}

// The most bytes of pyproject.toml read for its scripts.
constexpr std::size_t FLOWS_PYPROJECT_CHARS = 256 * 1024;

// The commands pyproject.toml declares ([project.scripts], [tool.poetry.scripts]), each
// "module.path:function" as the function in the first of `paths` that holds the module
// ("a/b.py", "a/b/__init__.py", under "src/" too). A text that is no TOML declares none.
std::vector<EntryPoint> flows_script_entries(std::string_view pyproject, const std::set<std::string>& paths) {
  std::vector<EntryPoint> entries;
  if (pyproject.empty()) return entries;
  toml::table document;
  try {
    document = structure::detail::toml_document(pyproject);
  } catch (const std::exception&) {
    return entries;
  }
  const auto& project = structure::detail::table(document, "project");
  const auto& poetry = structure::detail::table(structure::detail::table(document, "tool"), "poetry");
  for (const toml::table* scripts : {&structure::detail::table(project, "scripts"),
                                     &structure::detail::table(poetry, "scripts")}) {
    for (const auto& [key, node] : *scripts) {
      const std::optional<std::string> target = structure::detail::string(&node);
      if (!target) continue;
      const std::size_t colon = target->find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 >= target->size()) continue;
      std::string module = utils::strip(target->substr(0, colon));
      std::string function = utils::strip(target->substr(colon + 1));
      if (const std::size_t dot = function.find('.'); dot != std::string::npos) function.resize(dot);
      if (module.empty() || function.empty()) continue;
      std::replace(module.begin(), module.end(), '.', '/');
      for (const std::string& path : {module + ".py", module + "/__init__.py", "src/" + module + ".py",
                                      "src/" + module + "/__init__.py"}) {
        if (!paths.contains(path)) continue;
        EntryPoint entry{function, "function", path, 0, false};
        entry.script = true;
        entries.push_back(std::move(entry));
        break;
      }
    }
  }
  return entries;
}

bool flows_trusted(std::string_view resolution) {
  return std::ranges::find(models::TRUSTED_RESOLUTIONS, resolution) != models::TRUSTED_RESOLUTIONS.end();
}

// Logs a failed read of the index and notes it among the plan's warnings, with the failure.
void flows_read_failed(std::vector<std::string>& warnings, const std::string& what, const std::exception& error) {
  flows_logger().warning_with(error, "{}", what);
  warnings.push_back(what + " (" + error.what() + ")");
}

PagePlan flows_page_of(const FlowClass& flow, std::vector<std::string> files) {
  PagePlan page;
  page.page_id = "flow-" + flow.key;
  page.title = flow.title + " flow";
  page.level = "flow";
  page.importance = "medium";
  const std::string first = flow.roots.empty() ? std::string() : flow.roots.front().name;
  page.description = flow.title + ": the runtime path from " + first + ".";
  page.topic = "runtime flow " + utils::lower(flow.title) + " entry point sequence";
  for (std::size_t i = 0; i < flow.roots.size() && i < FLOWS_TOPIC_ROOTS; ++i) page.topic += " " + flow.roots[i].name;
  page.source_files = std::move(files);
  page.anchor = flow.key;
  return page;
}

}  // namespace

std::vector<PagePlan> WikiGenerator::plan_flow_pages() {
  std::vector<PagePlan> pages;
  for (const FlowClass& flow : flow_classes()) {
    std::vector<std::string> files = flow_source_files(flow);
    if (files.empty()) continue;
    pages.push_back(flows_page_of(flow, std::move(files)));
  }
  return pages;
}

std::vector<structure::EntryPoint> WikiGenerator::entry_point_rows() {
  try {
    // One read per index generation: the flow classes, the public surface and the importance
    // signals all ask for them in one plan, and the agent's entry points plan before every answer.
    return cached_fact(&IndexFacts::entry_rows, [this] {
      return structure::find_entry_points(repository(), static_cast<std::int64_t>(ENTRY_POINT_LIMIT));
    });
  } catch (const std::exception& error) {
    ++failed_reads_;
    flows_read_failed(warnings_, "wiki: the entry points are unreadable", error);
    return {};
  }
}

std::vector<structure::EntryPoint> WikiGenerator::named_entries() {
  try {
    return cached_fact(&IndexFacts::named_rows, [this] {
      return structure::find_named_entry_points(repository(), FLOW_NAME_PATTERNS(), SYMBOL_SCAN_LIMIT);
    });
  } catch (const std::exception& error) {
    ++failed_reads_;
    flows_read_failed(warnings_, "wiki: the handler and command lookup failed", error);
    return {};
  }
}

std::vector<FlowClass> WikiGenerator::flow_classes() {
  if (plan_flows_) return *plan_flows_;
  const std::vector<std::string> planner = planner_paths();
  const std::set<std::string> allowed(planner.begin(), planner.end());
  std::vector<EntryPoint> entries;
  std::set<std::pair<std::string, std::string>> callerless;
  for (const auto& row : entry_point_rows()) {
    entries.push_back(flows_entry_point(row));
    callerless.emplace(entries.back().path, entries.back().name);
  }
  for (const auto& row : named_entries()) entries.push_back(flows_entry_point(row));
  for (EntryPoint& script : flows_script_entries(read_text("pyproject.toml", FLOWS_PYPROJECT_CHARS), allowed)) {
    entries.push_back(std::move(script));
  }
  if (has_endpoints()) {
    for (const auto& endpoint : endpoints()) {
      entries.push_back(EntryPoint{endpoint.symbol.name, endpoint.symbol.kind, norm(endpoint.file_path.value_or("")),
                                   0, true});
    }
  }
  // Benchmarks, examples, documents and fixtures root no flow of the product.
  std::erase_if(entries, [&allowed](const EntryPoint& entry) {
    return !allowed.contains(entry.path) || storage::is_aside_path(entry.path);
  });
  std::vector<FlowClass> flows = classify_flows(entries);
  std::erase_if(flows, [this](const FlowClass& flow) { return named_by_prefix_alone(flow) && !marked_handlers(flow); });
  // Helpers that share a name's prefix, or the callback properties of a type, are no flow:
  // the classes told by names alone keep the roots that are entry points.
  for (FlowClass& flow : flows) {
    if (flow.key == "tool-call" || flow.key == "events") flow.roots = entry_point_roots(flow, callerless);
  }
  std::erase_if(flows, [](const FlowClass& flow) {
    const auto& table = FLOW_CLASSES();
    const auto rule = std::ranges::find(table, flow.key, &FlowClassRule::key);
    // A command the project declares is a command line of its own, however few.
    const bool declared = std::ranges::any_of(flow.roots, &EntryPoint::script);
    return flow.roots.empty() || (rule != table.end() && flow.roots.size() < rule->min_members && !declared);
  });
  if (planning_) plan_flows_ = flows;
  return flows;
}

bool WikiGenerator::marked_handlers(const FlowClass& flow) {
  const std::vector<EntryPoint> roots(flow.roots.begin(),
                                      flow.roots.begin() + std::min(flow.roots.size(), FLOW_MARKED_ROOTS));
  return std::ranges::any_of(root_symbols(roots), [](const models::Symbol& symbol) {
    return symbol.signature && mark_names_a_handler(*symbol.signature);
  });
}

std::vector<EntryPoint> WikiGenerator::entry_point_roots(const FlowClass& flow,
                                                        const std::set<std::pair<std::string, std::string>>& callerless) {
  std::set<std::string> root_files;
  std::set<std::pair<std::string, std::string>> distinct;
  std::vector<storage::NamedSymbol> asked;
  for (const EntryPoint& root : flow.roots) {
    if (root.path.empty() || root.name.empty()) continue;
    root_files.insert(root.path);
    if (distinct.emplace(root.path, root.name).second) asked.push_back(storage::NamedSymbol{root.path, root.name});
  }
  const std::vector<std::string> planner = planner_paths();
  const std::set<std::string> allowed(planner.begin(), planner.end());
  if (asked.size() >= 2) {
    for (const storage::FileCalls& calls : storage::files_calling(repository().db(), asked)) {
      const std::string path = norm(calls.path);
      if (calls.symbols_called >= 2 && !root_files.contains(path) && allowed.contains(path) &&
          !storage::is_aside_path(path)) {
        return flow.roots;
      }
    }
  }
  std::vector<EntryPoint> kept;
  for (const EntryPoint& root : flow.roots) {
    if (root.endpoint || (root.fan_out > 0 && callerless.contains({root.path, root.name}))) {
      kept.push_back(root);
      continue;
    }
    const std::vector<models::Symbol> symbols = root_symbols({root});
    if (!symbols.empty() && symbols.front().signature && mark_names_a_handler(*symbols.front().signature)) {
      kept.push_back(root);
    }
  }
  return kept;
}

std::vector<std::string> WikiGenerator::flow_source_files(const FlowClass& flow) {
  const std::vector<std::string> allowed_list = planner_paths();
  const std::set<std::string> allowed(allowed_list.begin(), allowed_list.end());
  std::vector<std::string> out;
  // Appends the allowed paths not yet taken; true once the page holds FLOW_MAX_FILES.
  const auto take = [&](const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      if (allowed.contains(path) && std::ranges::find(out, path) == out.end() && !is_excluded(path) &&
          !storage::is_aside_path(path)) {
        out.push_back(path);
      }
      if (out.size() >= FLOW_MAX_FILES) return true;
    }
    return false;
  };

  // The roots' own files first, in root order: whatever else the page holds, it holds the
  // code its entry points are written in.
  std::vector<std::string> root_files;
  for (const EntryPoint& root : flow.roots) {
    if (!root.path.empty() && std::ranges::find(root_files, root.path) == root_files.end()) {
      root_files.push_back(root.path);
    }
  }
  const std::vector<std::string> first_roots(root_files.begin(),
                                             root_files.begin() + std::min(root_files.size(), FLOW_ROOT_FILES));
  if (take(first_roots)) return out;

  const std::vector<std::string> dispatch = flow_dispatch(flow.roots);
  // Without a dispatch nothing drives one: the file edges of every planner path are not read.
  if (!dispatch.empty()) {
    const std::vector<std::string> drivers =
        dispatch_drivers(dispatch, root_files, file_edges(allowed), FLOW_DRIVERS);
    std::vector<std::string> anchors = dispatch;
    anchors.insert(anchors.end(), drivers.begin(), drivers.end());
    if (take(anchors)) return out;
  }

  const std::vector<EntryPoint> top(flow.roots.begin(),
                                    flow.roots.begin() + std::min(flow.roots.size(), FLOW_MAX_ROOTS));
  const std::vector<models::Symbol> collected = callees(root_symbols(top));
  if (!collected.empty()) {
    std::vector<std::int64_t> ids;
    for (const auto& symbol : collected) {
      if (symbol.id) ids.push_back(*symbol.id);
    }
    const auto paths_by_id = repository().navigation.get_file_paths_batch(ids);
    std::vector<std::string> reached;
    for (const std::int64_t id : ids) {
      const auto found = paths_by_id.find(id);
      reached.push_back(found == paths_by_id.end() ? std::string() : norm(found->second));
    }
    if (take(reached)) return out;
  }
  if (take(root_files)) return out;

  if (flow.key == "requests" && has_endpoints()) {
    std::vector<std::string> endpoint_paths;
    for (const auto& endpoint : endpoints()) {
      if (endpoint_paths.size() >= FLOW_MAX_FILES) break;
      endpoint_paths.push_back(norm(endpoint.file_path.value_or("")));
    }
    take(endpoint_paths);
  }
  return out;
}

std::vector<models::Symbol> WikiGenerator::root_symbols(const std::vector<EntryPoint>& roots) {
  std::vector<models::Symbol> out;
  for (const EntryPoint& root : roots) {
    if (root.endpoint) continue;
    std::vector<models::Symbol> found;
    std::unordered_map<std::int64_t, std::string> paths;
    try {
      storage::SearchOptions options;
      options.kind = root.kind;
      options.limit = FLOWS_ROOT_SEARCH_LIMIT;
      found = repository().search.search_symbols({root.name}, options, true).symbols;
      std::vector<std::int64_t> ids;
      for (const auto& symbol : found) {
        if (symbol.id) ids.push_back(*symbol.id);
      }
      paths = repository().navigation.get_file_paths_batch(ids);
    } catch (const std::exception& error) {
      ++failed_reads_;
    flows_read_failed(warnings_, "wiki: entry point " + root.name + " is unreadable", error);
      continue;
    }
    const models::Symbol* first = nullptr;
    const models::Symbol* match = nullptr;
    for (const auto& symbol : found) {
      if (!symbol.id) continue;
      if (!first) first = &symbol;
      const auto path = paths.find(*symbol.id);
      if (norm(path == paths.end() ? std::string() : path->second) == root.path) {
        match = &symbol;
        break;
      }
    }
    if (match) {
      out.push_back(*match);
    } else if (first) {
      out.push_back(*first);
    }
  }
  return out;
}

std::vector<models::Symbol> WikiGenerator::callees(const std::vector<models::Symbol>& roots) {
  std::vector<models::Symbol> collected = roots;
  std::set<std::int64_t> visited;
  for (const auto& root : roots) {
    if (root.id) visited.insert(*root.id);
  }
  // The roots' ids in ascending order: a fixed order for which root's callees come first.
  std::vector<std::int64_t> frontier(visited.begin(), visited.end());
  for (std::size_t depth = 0; depth < FLOW_MAX_DEPTH; ++depth) {
    std::vector<std::int64_t> next;
    for (const std::int64_t id : frontier) {
      for (OutgoingEdge& edge : outgoing_edges(id)) {
        if (edge.kind != models::EdgeKind::call || !flows_trusted(edge.resolution) || !edge.target.id ||
            visited.contains(*edge.target.id)) {
          continue;
        }
        visited.insert(*edge.target.id);
        next.push_back(*edge.target.id);
        collected.push_back(std::move(edge.target));
      }
    }
    if (next.size() > FLOWS_FRONTIER) next.resize(FLOWS_FRONTIER);
    frontier = std::move(next);
    if (frontier.empty()) break;
  }
  return collected;
}

bool WikiGenerator::has_endpoints() {
  if (has_endpoints_cache_) return *has_endpoints_cache_;
  const std::optional<bool> answer = probe_endpoints();
  if (!answer) return false;
  has_endpoints_cache_ = answer;
  return *answer;
}

std::optional<bool> WikiGenerator::probe_endpoints() {
  const auto probe = utils::best_effort(FLOWS_ENDPOINTS_STEP, std::optional<bool>(), [this]() -> std::optional<bool> {
    return !listed_endpoints().empty();
  });
  return probe();
}

std::vector<structure::EndpointSymbol> WikiGenerator::listed_endpoints() const {
  // One listing per index generation: the probe, the flow classes, the request flow's files
  // and the reference files all read it, and the agent's entry points plan before every answer.
  return cached_fact(&IndexFacts::endpoints, [this] { return structure::find_api_endpoints(*repository_); });
}

std::vector<structure::EndpointSymbol> WikiGenerator::endpoints() {
  try {
    return listed_endpoints();
  } catch (const std::exception& error) {
    ++failed_reads_;
    flows_read_failed(warnings_, "wiki: the endpoint lookup failed", error);
    return {};
  }
}

// A file is a class's dispatch when it is a planner path, not excluded and no root file
// itself, and its symbols hold evidence-backed calls into at least a third of the class's
// distinct entry points (ceil(n / 3), so at least one). Counting entry points, not their
// files, keeps out the many files that call some other function of a hub file the handlers
// live in. Most entry points called first, then by path; at most FLOW_MAX_FILES. Root files
// are left out because the page takes them anyway, and handlers calling each other are no
// dispatch.
std::vector<std::string> WikiGenerator::flow_dispatch(const std::vector<EntryPoint>& roots) {
  std::set<std::string> root_files;
  std::set<std::pair<std::string, std::string>> distinct;
  std::vector<storage::NamedSymbol> asked;
  for (const EntryPoint& root : roots) {
    std::string path = norm(root.path);
    if (path.empty() || root.name.empty()) continue;
    root_files.insert(path);
    if (distinct.emplace(path, root.name).second) asked.push_back(storage::NamedSymbol{path, root.name});
  }
  if (asked.empty()) return {};
  const auto needed = static_cast<std::int64_t>((asked.size() + 2) / 3);
  const std::vector<std::string> planner = planner_paths();
  const std::set<std::string> allowed(planner.begin(), planner.end());

  std::vector<storage::FileCalls> callers;
  std::set<std::string> seen;
  for (auto& calls : storage::files_calling(repository().db(), asked)) {
    calls.path = norm(calls.path);
    if (calls.symbols_called < needed || root_files.contains(calls.path) || !allowed.contains(calls.path) ||
        is_excluded(calls.path) || !seen.insert(calls.path).second) {
      continue;
    }
    callers.push_back(std::move(calls));
  }
  std::ranges::sort(callers, [](const storage::FileCalls& a, const storage::FileCalls& b) {
    if (a.symbols_called != b.symbols_called) return a.symbols_called > b.symbols_called;
    return a.path < b.path;
  });
  std::vector<std::string> out;
  for (auto& calls : callers) {
    if (out.size() >= FLOW_MAX_FILES) break;
    out.push_back(std::move(calls.path));
  }
  return out;
}

std::vector<FileEdge> WikiGenerator::file_edges(const std::set<std::string>& paths) {
  return storage::cluster_inputs(repository().db(), std::vector<std::string>(paths.begin(), paths.end())).edges;
}

std::vector<OutgoingEdge> WikiGenerator::outgoing_edges(std::int64_t symbol_id) {
  return storage::outgoing_edges(repository().db(), symbol_id);
}

}  // namespace vantel_zorvane::wiki
