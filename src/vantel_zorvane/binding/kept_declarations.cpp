#include "vantel_zorvane/binding/kept_declarations.h"

#include <unordered_set>

#include "vantel_zorvane/binding/binding_vocabulary.h"

namespace vantel_zorvane::binding {

namespace {

bool is_anchor_symbol(const models::Symbol& symbol) { return in_set(MODULE_KINDS, symbol.kind); }

// Changes that other files' bindings can only follow by being bound again whole: a
// member (found through its owner, not its name), a declaration holding members or a
// class (its members and bases are reached through it), a default export (the first
// one of the file answers a default import), and a package or namespace that came or went
// (it decides which files see the file's declarations unimported).
class ReachedOtherwise {
 public:
  ReachedOtherwise(const std::vector<models::Symbol>& before, const std::vector<models::Symbol>& after) {
    for (const auto* side : {&before, &after}) {
      for (const auto& symbol : *side) {
        if (is_anchor_symbol(symbol)) continue;
        declared_.insert(symbol.fqn);
        parents_.insert(parent_fqn(symbol.fqn));
        if (symbol.kind == PACKAGE_KIND) (side == &before ? packages_before_ : packages_after_).insert(symbol.fqn);
      }
    }
  }

  bool operator()(const models::Symbol& symbol) const {
    if (is_anchor_symbol(symbol)) return false;
    // Only lines that moved leave the package as it was.
    if (symbol.kind == PACKAGE_KIND &&
        packages_before_.contains(symbol.fqn) != packages_after_.contains(symbol.fqn)) {
      return true;
    }
    if (symbol.kind == "method" || declared_.contains(parent_fqn(symbol.fqn))) return true;
    if (parents_.contains(symbol.fqn) || in_set(CLASS_KINDS, symbol.kind)) return true;
    return symbol.signature && symbol.signature->starts_with("export default ");
  }

 private:
  static constexpr std::string_view PACKAGE_KIND = NAMESPACE_KINDS[0];
  std::unordered_set<std::string> declared_;
  std::unordered_set<std::string> parents_;
  std::unordered_set<std::string> packages_before_;
  std::unordered_set<std::string> packages_after_;
};

}  // namespace

bool binds_alike(const models::Symbol& before, const models::Symbol& after) {
  return before.name == after.name && before.kind == after.kind && before.fqn == after.fqn &&
         before.signature == after.signature && before.is_export == after.is_export &&
         before.docstring == after.docstring && before.start_line == after.start_line &&
         (before.end_line == after.end_line || is_anchor_symbol(before));
}

KeptDeclarations kept_declarations(const std::vector<models::Symbol>& before, const std::vector<models::Symbol>& after,
                                   bool same_context) {
  KeptDeclarations out;
  std::unordered_map<std::string, const models::Symbol*> now;
  for (const auto& symbol : after) now.emplace(symbol.fqn, &symbol);

  std::set<std::string> every_name;
  std::vector<const models::Symbol*> changed;
  std::unordered_set<std::string> matched;
  for (const auto& symbol : before) {
    every_name.insert(symbol.name);
    const auto it = now.find(symbol.fqn);
    if (it == now.end() || !binds_alike(symbol, *it->second)) {
      changed.push_back(&symbol);
    } else {
      matched.insert(symbol.fqn);
    }
  }
  std::unordered_map<std::string, const models::Symbol*> then;
  for (const auto& symbol : before) then.emplace(symbol.fqn, &symbol);
  for (const auto& symbol : after) {
    every_name.insert(symbol.name);
    if (!matched.contains(symbol.fqn)) changed.push_back(&symbol);
    const auto was = then.find(symbol.fqn);
    if (was == then.end() || was->second->kind != symbol.kind || was->second->is_export != symbol.is_export) {
      out.gained_names.insert(symbol.name);
    }
  }

  const ReachedOtherwise reached_otherwise(before, after);
  bool keep = same_context;
  for (const auto* symbol : changed) {
    if (!keep) break;
    keep = !reached_otherwise(*symbol);
  }
  if (!keep) {
    out.changed_names = std::move(every_name);
    return out;
  }
  out.every_name = every_name;
  for (const auto* symbol : changed) out.changed_names.insert(symbol->name);
  // A module reached by name reaches its top-level declarations: what changed among them
  // is found again from the module's own symbol.
  if (!changed.empty()) {
    for (const auto& symbol : before) {
      if (is_anchor_symbol(symbol)) out.changed_names.insert(symbol.name);
    }
  }
  for (const auto& symbol : before) {
    if (!symbol.id || out.changed_names.contains(symbol.name)) continue;
    const auto* kept = now.at(symbol.fqn);
    if (kept->id) out.new_ids.emplace(*symbol.id, *kept->id);
  }
  return out;
}

}  // namespace vantel_zorvane::binding
