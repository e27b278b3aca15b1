// The wiki generator's diagrams of a page: the deterministic ones drawn from the index (the
// module dependencies, the data flows, the components, the classes), each kept only when it
// shows enough relationships, and the one sequence diagram the model writes, kept only when
// it is well formed and names mostly what the page's grounding names.
//
// The drawers read the generator's cached dependency facts and the index; they take no lock
// of their own, so pages may be drawn on several threads at once.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "vantel_zorvane/context/task_pack_builder.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

constexpr std::string_view kClassHierarchyStep = "wiki.class_hierarchy";
// The most extends and implements edges among a page's files one class diagram reads.
constexpr std::int64_t kPageHierarchyEdges = 2000;
// The most levels of a page's hierarchy told apart when its classes are ordered.
constexpr int kHierarchyLevels = 16;

const logging::Logger& diagrams_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.diagrams");
  return logger;
}

// The page's files, normalized, in plan order, each once.
std::vector<std::string> diagrams_page_files(const PagePlan& plan) {
  std::vector<std::string> files;
  for (const std::string& path : plan.source_files) {
    std::string normalized = norm(path);
    if (std::find(files.begin(), files.end(), normalized) == files.end()) files.push_back(std::move(normalized));
  }
  return files;
}

// The error bases languages give every program: Python's, Java's and Kotlin's, JavaScript's
// and TypeScript's, C#'s, C++'s and Rust's error trait.
constexpr std::string_view kErrorBases[] = {"BaseException", "Exception", "Error", "Throwable", "RuntimeException",
                                            "exception", "runtime_error", "logic_error"};

// Whether a base named in a class's declaration is a language's error base: one of
// kErrorBases, or a built-in error such as ValueError or IOException, whose name ends so.
// Only the last part of a qualified name counts.
bool is_error_base(std::string_view base) {
  const std::size_t cut = base.find_last_of(".:");
  const std::string_view last = cut == std::string_view::npos ? base : base.substr(cut + 1);
  if (std::ranges::find(kErrorBases, last) != std::end(kErrorBases)) return true;
  return last.size() > 5 && (last.ends_with("Error") || last.ends_with("Exception")) && last[0] >= 'A' &&
         last[0] <= 'Z';
}

// The names of the declaration `signature` of class `name` after the name itself: its bases.
std::vector<std::string> declared_bases(std::string_view signature, std::string_view name) {
  const std::size_t at = signature.find(name);
  if (at == std::string_view::npos) return {};
  std::vector<std::string> bases;
  std::string current;
  for (const char c : signature.substr(at + name.size())) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':') {
      current += c;
    } else if (!current.empty()) {
      bases.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) bases.push_back(std::move(current));
  return bases;
}

// The parents a class has in `parents_of`, none for a class it does not hold.
auto parents_in(const std::map<std::string, std::vector<Json>>& parents_of) {
  return [&parents_of](const std::string& fqn) {
    const auto found = parents_of.find(fqn);
    return found == parents_of.end() ? std::vector<Json>{} : found->second;
  };
}

}  // namespace

std::vector<Diagram> WikiGenerator::build_diagrams(const PagePlan& plan, std::vector<std::string>* undrawn) {
  std::vector<Diagram> diagrams;
  for (const DiagramPlan& listed : diagrams_for(plan_type(plan), plan.importance, DETERMINISTIC)) {
    std::string heading = listed.heading;
    std::optional<std::string> mermaid = draw(listed.kind, plan, listed.max_nodes);
    // The first diagram is judged before the fallback is tried, so a module whose
    // dependency graph has a single edge still gets its class diagram.
    if (!listed.fallback.empty() && !diagram_is_meaningful(mermaid)) {
      heading = diagram_heading(listed.fallback);
      mermaid = draw(listed.fallback, plan, listed.max_nodes);
    }
    if (diagram_is_meaningful(mermaid)) {
      diagrams.push_back(Diagram{std::move(heading), std::move(*mermaid)});
    } else if (undrawn != nullptr) {
      undrawn->push_back(listed.kind);
    }
  }
  return diagrams;
}

std::optional<std::string> WikiGenerator::draw(std::string_view kind, const PagePlan& plan, int max_nodes) {
  if (kind == "component") return component_graph(max_nodes);
  if (kind == "dataflow") return system_dataflow(max_nodes);
  if (kind == "module-deps") return module_diagram(plan);
  if (kind == "module-dataflow") return module_dataflow(plan);
  if (kind == "error-hierarchy") return error_hierarchy(plan, max_nodes);
  if (kind == "class") return class_diagram(plan, max_nodes);
  throw std::invalid_argument("no builder for a deterministic '" + std::string(kind) + "' diagram");
}

std::optional<std::string> WikiGenerator::module_diagram(const PagePlan& plan) {
  const std::vector<std::string> files = diagrams_page_files(plan);
  if (files.size() < 2) return std::nullopt;
  const std::set<std::string> page(files.begin(), files.end());
  std::set<std::pair<std::string, std::string>> pairs;
  for (const storage::FileUse& use : storage::get_file_dependency_edges(repository_->db(), files)) {
    std::string tail = norm(use.dependent);
    std::string head = norm(use.target);
    if (tail != head && page.contains(tail) && page.contains(head)) pairs.emplace(std::move(tail), std::move(head));
  }
  return module_diagram_text(files, pairs);
}

std::vector<ExternalSystem> WikiGenerator::external_systems() {
  std::set<ExternalSystem> found;
  for (const storage::ListedFile& file : source_files()) {
    const std::string path = norm(file.path);
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string sub = subsystem(path);
    for (const ExternalHint& hint : EXTERNAL_HINTS) {
      if (names_hint(base, hint.needle)) found.insert({std::string(hint.label), sub, std::string(hint.direction)});
    }
    const std::string lowered = utils::lower(base);
    if (sub == "storage" && (lowered.find("sqlite") != std::string::npos || lowered.ends_with("_db.py"))) {
      found.insert({"SQLite", sub, "out"});
    }
  }
  return {found.begin(), found.end()};
}

std::optional<std::string> WikiGenerator::system_dataflow(int max_nodes) {
  const std::vector<SubsystemFlow> flows =
      subsystem_flows(production_uses(), [this](std::string_view path) { return subsystem(path); });
  return wiki::system_dataflow(flows, external_systems(), NOISE_SUBSYSTEMS(), max_nodes);
}

std::optional<std::string> WikiGenerator::module_dataflow(const PagePlan& plan) {
  const std::vector<std::string> files = diagrams_page_files(plan);
  std::set<std::string> mine;
  for (const std::string& path : files) {
    std::string sub = subsystem(path);
    if (!sub.empty()) mine.insert(std::move(sub));
  }
  if (mine.empty()) return std::nullopt;
  // The uses that touch the page's files, taken from the cached uses of the whole graph.
  const std::set<std::string> page(files.begin(), files.end());
  std::vector<FileUse> touching;
  for (const FileUse& use : production_uses()) {
    if (page.contains(use.dependent) || page.contains(use.target)) touching.push_back(use);
  }
  const std::vector<SubsystemFlow> flows =
      subsystem_flows(touching, [this](std::string_view path) { return subsystem(path); });
  return wiki::module_dataflow(plan.title, mine, flows, NOISE_SUBSYSTEMS());
}

std::optional<SequenceDiagram> WikiGenerator::sequence_diagram(const PagePlan& plan, std::string_view grounding) {
  if (llm_client_ == nullptr || agent_session_ || !llm_client_->is_configured()) return std::nullopt;
  try {
    const std::vector<ChatMessage> messages = sequence_diagram_messages(plan.title, plan.description, grounding);
    const ChatReply reply = llm_client_->chat(messages, max_output_tokens_, false);
    const std::optional<std::string> mermaid = extract_mermaid_sequence(reply.content);
    if (mermaid && !mermaid->empty() && validate_sequence(*mermaid, grounding)) {
      return SequenceDiagram{*mermaid, reply.prompt_tokens, reply.completion_tokens};
    }
    return std::nullopt;
  } catch (const TextModelStopped&) {
    throw;
  } catch (const std::exception& error) {
    diagrams_logger().warning("Sequence diagram for '{}' failed: {}", plan.page_id, error.what());
    return std::nullopt;
  }
}

bool WikiGenerator::validate_sequence(std::string_view mermaid, std::string_view grounding) const {
  return sequence_is_kept(mermaid, grounding);
}

std::optional<std::string> WikiGenerator::component_graph(int max_nodes) {
  const std::vector<std::string> dependencies = prod_component_deps();
  const std::vector<std::string> components = prod_components();
  return wiki::component_graph(components, dependencies, max_nodes, MAX_DIAGRAM_EDGES);
}

std::vector<Json> WikiGenerator::ancestors(const std::string& fqn) {
  const auto lookup = utils::best_effort(std::string(kClassHierarchyStep), std::vector<Json>{}, [this](const std::string& name) {
    const Json hierarchy = repository_->relations.get_type_hierarchy(name, "ancestors", 1);
    const auto found = hierarchy.find("ancestors");
    std::vector<Json> parents;
    if (found == hierarchy.end() || !found->is_array()) return parents;
    for (const Json& entry : *found) parents.push_back(entry);
    return parents;
  });
  return lookup(fqn);
}

std::optional<std::string> WikiGenerator::class_diagram(const PagePlan& plan, int max_nodes) {
  context::TaskPackRequest request;
  request.task = plan.topic;
  request.token_budget = answer_budget(&plan);
  request.include_snippets = false;
  request.prefer_kinds = {"class", "interface"};
  request.source_only = true;
  context::TaskPackBuilder builder(*repository_);
  const context::ContextPack pack = builder.build_context_pack(request);
  // A page of files draws the classes of its own files only; the topic's words find classes
  // all over the repository.
  const std::vector<std::string> files = diagrams_page_files(plan);
  std::vector<std::string> candidates;
  for (const Json& symbol : pack.symbols) {
    if (static_cast<int>(candidates.size()) >= max_nodes) break;
    const auto kind = symbol.find("kind");
    const auto fqn = symbol.find("fqn");
    if (kind == symbol.end() || !kind->is_string() || fqn == symbol.end() || !fqn->is_string()) continue;
    if (std::find(CLASS_KINDS.begin(), CLASS_KINDS.end(), kind->get<std::string>()) == CLASS_KINDS.end()) continue;
    if (fqn->get<std::string>().empty()) continue;
    if (!files.empty()) {
      const auto file = symbol.find("file");
      if (file == symbol.end() || !file->is_string() || std::ranges::find(files, norm(file->get<std::string>())) == files.end()) {
        continue;
      }
    }
    candidates.push_back(fqn->get<std::string>());
  }
  std::optional<std::string> drawn =
      class_diagram_text(candidates, [this](const std::string& fqn) { return ancestors(fqn); }, max_nodes);
  if (diagram_is_meaningful(drawn)) return drawn;
  std::optional<std::string> among = page_class_hierarchy(plan, max_nodes);
  return among ? among : drawn;
}

std::optional<std::string> WikiGenerator::page_class_hierarchy(const PagePlan& plan, int max_nodes) {
  const std::vector<std::string> files = diagrams_page_files(plan);
  if (files.empty()) return std::nullopt;
  const std::string paths = Json(files).dump();
  const std::string type_kinds = Json(std::vector<std::string>(CLASS_KINDS.begin(), CLASS_KINDS.end())).dump();
  // Bounded: a page's files hold at most so many hierarchy edges worth reading.
  const auto rows = repository_->db().fetchall(
      "SELECT c.fqn, p.fqn, p.name, e.kind FROM edges e JOIN symbols c ON c.id = e.source_id "
      "JOIN symbols p ON p.id = e.target_id JOIN files cf ON cf.id = c.file_id JOIN files pf ON pf.id = p.file_id "
      "WHERE e.kind IN (?, ?) AND c.id != p.id AND cf.path IN (SELECT value FROM json_each(?)) "
      "AND pf.path IN (SELECT value FROM json_each(?)) "
      // Types only: a blanket implementation's edge leaves its file or module, no type.
      "AND c.kind IN (SELECT value FROM json_each(?)) AND p.kind IN (SELECT value FROM json_each(?)) "
      "ORDER BY p.fqn, c.fqn, e.kind LIMIT ?",
      {std::string(models::HIERARCHY_KINDS[0]), std::string(models::HIERARCHY_KINDS[1]), paths, paths, type_kinds,
       type_kinds, kPageHierarchyEdges});
  std::map<std::string, std::vector<Json>> parents_of;
  std::map<std::string, std::size_t> children_of;
  for (const auto& row : rows) {
    const std::string child = row.at(0).as_text();
    const std::string parent = row.at(1).as_text();
    parents_of[child].push_back(
        Json{{"fqn", parent}, {"name", row.at(2).as_text()}, {"relation", row.at(3).as_text()}});
    ++children_of[parent];
  }
  if (parents_of.empty()) return std::nullopt;
  // From the top of the hierarchy down, so that the cap keeps its upper levels: the classes
  // nearest a root first, then those of the larger families, then by name. A depth is
  // counted up to kHierarchyLevels, which also ends a walk round a cycle.
  std::map<std::string, int> depth;
  for (const auto& [child, parents] : parents_of) depth[child] = 0;
  for (int round = 0; round < kHierarchyLevels; ++round) {
    for (const auto& [child, parents] : parents_of) {
      int deepest = 0;
      for (const Json& parent : parents) {
        const auto found = depth.find(parent["fqn"].get<std::string>());
        if (found != depth.end()) deepest = std::max(deepest, found->second + 1);
      }
      depth[child] = std::min(deepest, kHierarchyLevels);
    }
  }
  const auto family = [&](const std::string& child) {
    std::size_t most = 0;
    for (const Json& parent : parents_of[child]) most = std::max(most, children_of[parent["fqn"].get<std::string>()]);
    return most;
  };
  std::vector<std::string> candidates;
  for (const auto& [child, parents] : parents_of) candidates.push_back(child);
  std::stable_sort(candidates.begin(), candidates.end(), [&](const std::string& a, const std::string& b) {
    if (depth[a] != depth[b]) return depth[a] < depth[b];
    return family(a) > family(b);
  });
  return class_diagram_text(candidates, parents_in(parents_of), max_nodes);
}

std::optional<std::string> WikiGenerator::error_hierarchy(const PagePlan& plan, int max_nodes) {
  const std::vector<std::string> files = diagrams_page_files(plan);
  if (files.empty()) return std::nullopt;
  struct ClassRow {
    std::string fqn;
    std::string name;
    std::string signature;
    std::string language;
    std::vector<std::pair<std::int64_t, std::string>> parents;  // (parent id, edge kind)
    std::vector<std::string> unbound_bases;  // bases the index holds no class of
  };
  std::map<std::int64_t, ClassRow> classes;
  std::vector<std::int64_t> page_classes;
  const std::string kinds = Json(std::vector<std::string>(CLASS_KINDS.begin(), CLASS_KINDS.end())).dump();
  for (const auto& row : repository_->db().fetchall(
           "SELECT s.id, s.fqn, s.name, coalesce(s.signature, ''), coalesce(f.language, '') FROM symbols s "
           "JOIN files f ON f.id = s.file_id "
           "WHERE f.path IN (SELECT value FROM json_each(?)) AND s.kind IN (SELECT value FROM json_each(?)) "
           "ORDER BY s.fqn LIMIT ?",
           {Json(files).dump(), kinds, kPageHierarchyEdges})) {
    const std::int64_t id = row.at(0).as_int();
    classes[id] = ClassRow{row.at(1).as_text(), row.at(2).as_text(), row.at(3).as_text(), row.at(4).as_text(), {}, {}};
    page_classes.push_back(id);
  }
  if (page_classes.empty()) return std::nullopt;
  // The ancestors over the index's hierarchy edges, level by level up to kHierarchyLevels
  // (which also ends a walk round a cycle), at most kPageHierarchyEdges classes in all.
  std::vector<std::int64_t> frontier = page_classes;
  for (int level = 0; level < kHierarchyLevels && !frontier.empty(); ++level) {
    std::vector<std::int64_t> next;
    for (const auto& row : repository_->db().fetchall(
             "SELECT e.source_id, p.id, p.fqn, p.name, coalesce(p.signature, ''), e.kind, coalesce(pf.language, '') "
             "FROM edges e JOIN symbols p ON p.id = e.target_id JOIN files pf ON pf.id = p.file_id "
             "WHERE e.source_id IN (SELECT value FROM json_each(?)) "
             "AND e.kind IN (?, ?) AND p.id != e.source_id ORDER BY e.source_id, e.id",
             {Json(frontier).dump(), std::string(models::HIERARCHY_KINDS[0]), std::string(models::HIERARCHY_KINDS[1])})) {
      const std::int64_t parent = row.at(1).as_int();
      classes[row.at(0).as_int()].parents.emplace_back(parent, row.at(5).as_text());
      if (!classes.contains(parent) && static_cast<std::int64_t>(classes.size()) < kPageHierarchyEdges) {
        classes[parent] =
            ClassRow{row.at(2).as_text(), row.at(3).as_text(), row.at(4).as_text(), row.at(6).as_text(), {}, {}};
        next.push_back(parent);
      }
    }
    frontier = std::move(next);
  }
  // The extends and implements references no class of the index took: a Rust type's
  // `impl std::error::Error for T` among them.
  std::vector<std::int64_t> ids;
  for (const auto& [id, row] : classes) ids.push_back(id);
  for (const auto& row : repository_->db().fetchall(
           "SELECT source_symbol_id, target_name FROM pending_references WHERE source_symbol_id IN "
           "(SELECT value FROM json_each(?)) AND kind IN (?, ?) ORDER BY id",
           {Json(ids).dump(), std::string(models::HIERARCHY_KINDS[0]), std::string(models::HIERARCHY_KINDS[1])})) {
    classes[row.at(0).as_int()].unbound_bases.push_back(row.at(1).as_text());
  }
  // A class is an error when it names an error base that is no class of the index it
  // extends (a language's own), or when one of its parents is an error. A Rust type has no
  // bases in its declaration (a tuple struct's fields stand there): its traits are its impls'.
  std::map<std::int64_t, bool> error;
  for (const auto& [id, row] : classes) {
    std::set<std::string> indexed;
    for (const auto& [parent, kind] : row.parents) {
      if (const auto found = classes.find(parent); found != classes.end()) indexed.insert(found->second.name);
    }
    bool own = false;
    std::vector<std::string> bases = row.unbound_bases;
    if (row.language != "rust") {
      for (std::string& base : declared_bases(row.signature, row.name)) bases.push_back(std::move(base));
    }
    for (const std::string& base : bases) {
      const std::size_t cut = base.find_last_of(".:");
      const std::string last = cut == std::string::npos ? base : base.substr(cut + 1);
      own = own || (is_error_base(base) && !indexed.contains(last));
    }
    error[id] = own;
  }
  std::map<std::int64_t, int> depth;
  for (int round = 0; round < kHierarchyLevels; ++round) {
    for (const auto& [id, row] : classes) {
      int deepest = 0;
      for (const auto& [parent, kind] : row.parents) {
        if (!classes.contains(parent)) continue;
        error[id] = error[id] || error[parent];
        if (error[parent]) deepest = std::max(deepest, depth[parent] + 1);
      }
      depth[id] = std::min(deepest, kHierarchyLevels);
    }
  }
  std::vector<std::int64_t> drawn;
  for (const std::int64_t id : page_classes) {
    if (error[id]) drawn.push_back(id);
  }
  // From the top of the hierarchy down, so that the cap keeps its upper levels, then those of
  // the larger families.
  std::map<std::int64_t, std::size_t> children_of;
  for (const std::int64_t id : drawn) {
    for (const auto& [parent, kind] : classes[id].parents) ++children_of[parent];
  }
  const auto family = [&](std::int64_t id) {
    std::size_t most = 0;
    for (const auto& [parent, kind] : classes[id].parents) most = std::max(most, children_of[parent]);
    return most;
  };
  std::stable_sort(drawn.begin(), drawn.end(), [&](std::int64_t a, std::int64_t b) {
    if (depth[a] != depth[b]) return depth[a] < depth[b];
    return family(a) > family(b);
  });
  std::vector<std::string> candidates;
  std::map<std::string, std::vector<Json>> parents_of;
  for (const std::int64_t id : drawn) {
    const ClassRow& row = classes[id];
    candidates.push_back(row.fqn);
    for (const auto& [parent, kind] : row.parents) {
      if (!error[parent]) continue;
      const ClassRow& base = classes[parent];
      parents_of[row.fqn].push_back(Json{{"fqn", base.fqn}, {"name", base.name}, {"relation", kind}});
    }
  }
  if (candidates.empty()) return std::nullopt;
  return class_diagram_text(candidates, parents_in(parents_of), max_nodes);
}

}  // namespace vantel_zorvane::wiki
