/*
 * Binds retry rows again and pairs each edge it makes with the id of its pending row. A kept
 * target is tried first; without a kept entry the row's kind decides between the file's stored
 * imports, its stored links and a lookup by name. A kept entry that holds no target narrows the
 * row to the imports and links. Rows that bind to nothing are absent from the result, so the ids
 * in it tell which rows were settled.
 */
#include "vantel_zorvane/binding/pending_binding.h"

#include <string>

#include "vantel_zorvane/models/edge.h"

namespace vantel_zorvane::binding {

namespace {

// The reference kind a row of an edge kind is bound again as.
std::string reference_kind_of(std::string_view edge_kind) {
  if (edge_kind == models::EdgeKind::call) return std::string(parsing::REF_CALL);
  if (edge_kind == models::EdgeKind::import) return std::string(parsing::REF_IMPORT);
  if (edge_kind == models::DOC_LINK_KIND) return std::string(parsing::REF_DOC_LINK);
  return std::string(edge_kind);  // "type", "extends", "implements" are reference kinds too
}

// An edge needs a target with a stored id other than the source's own, so a symbol that refers to
// itself gives none. The outcome is checked as well, because a target alone does not make a
// pending, unresolved or external result an edge.
bool makes_edge(const Found& found, std::int64_t source_id) {
  if (!found.target || !found.target->id || *found.target->id == source_id) return false;
  return found.resolution != OUTCOME_PENDING && found.resolution != OUTCOME_UNRESOLVED &&
         found.resolution != OUTCOME_EXTERNAL;
}

std::optional<std::int64_t> edge_line(std::int64_t line) {
  if (line == storage::UNKNOWN_LINE) return std::nullopt;
  return line;
}

}  // namespace

PendingBound bound_rows(FileBinding& binding, FileBinding* importing, const KeptTargets& kept,
                        const std::vector<RetryRow>& rows) {
  std::vector<std::pair<std::int64_t, models::Edge>> edges;
  bool reparse = false;
  for (const auto& [pending_id, source_id, name, line, edge_kind] : rows) {
    const auto kept_entry = kept.find(pending_id);
    std::optional<Found> found;
    if (kept_entry != kept.end() && kept_entry->second) {
      const auto& target = *kept_entry->second;
      // A kept target equal to the source gives no edge, yet the row still ends here and is not
      // tried by name.
      if (target.target_id != source_id) {
        edges.emplace_back(pending_id, models::Edge(std::nullopt, source_id, target.target_id, edge_kind,
                                                    target.resolution, std::nullopt, edge_line(line)));
      }
      continue;
    }
    if (kept_entry != kept.end()) {
      // The evidence named the target's file: only this file's own imports or links may
      // bind it again, never a namesake elsewhere.
      if (!importing) {
        // One such row sets the flag for the whole file; the rows after it are still bound, so the
        // edges stay usable beside it.
        reparse = true;
        continue;
      }
      if (edge_kind == models::DOC_LINK_KIND) {
        found = importing->pending_link(name, line);
      } else {
        found = importing->pending_import(name, source_id);
        // An import statement's last resort (the module's own symbol) is no target for a call.
        if (found->target && edge_kind != models::EdgeKind::import && in_set(MODULE_KINDS, found->target->kind)) {
          found.reset();
        }
      }
    } else if (edge_kind == models::EdgeKind::import) {
      if (importing) found = importing->pending_import(name, source_id);
    } else if (edge_kind == models::DOC_LINK_KIND) {
      if (importing) found = importing->pending_link(name, line);
    } else {
      parsing::ReferenceInfo ref{.name = name, .line = static_cast<int>(line), .kind = reference_kind_of(edge_kind)};
      found = binding.family == FAMILY_OTHER ? binding.bind_one(ref) : binding.rebound(ref, source_id);
    }
    if (found && makes_edge(*found, source_id)) {
      edges.emplace_back(pending_id, models::Edge(std::nullopt, source_id, *found->target->id, edge_kind,
                                                  found->resolution, std::nullopt, edge_line(line)));
    }
  }
  return PendingBound(std::move(edges), reparse);
}

}  // namespace vantel_zorvane::binding
