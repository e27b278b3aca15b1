#include "vantel_zorvane/workers/indexer_edges.h"

#include <map>
#include <optional>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::workers {

namespace {

// The symbol a reference starts from: its declaration, else the file's own symbol.
std::optional<std::int64_t> source_of(const engines::ReferenceInfo& reference,
                                      const std::map<std::string, std::int64_t>& ids_by_fqn,
                                      std::optional<std::int64_t> own_symbol) {
  if (reference.source_fqn) {
    if (auto found = ids_by_fqn.find(*reference.source_fqn); found != ids_by_fqn.end()) return found->second;
  }
  return own_symbol;
}

}  // namespace

std::string edge_kind_of(std::string_view reference_kind) {
  using namespace engines;
  if (reference_kind == REF_CALL || reference_kind == REF_NEW || reference_kind == REF_JSX ||
      reference_kind == REF_DECORATOR || reference_kind == REF_VALUE) {
    return std::string(models::EdgeKind::call);
  }
  if (reference_kind == REF_IMPORT || reference_kind == REF_REEXPORT) return std::string(models::EdgeKind::import);
  if (reference_kind == REF_TYPE) return std::string(models::EdgeKind::type);
  if (reference_kind == REF_EXTENDS) return std::string(models::EdgeKind::extends);
  if (reference_kind == REF_IMPLEMENTS) return std::string(models::EdgeKind::implements);
  if (reference_kind == REF_DOC_LINK || reference_kind == REF_WIKI_LINK) return std::string(models::DOC_LINK_KIND);
  return {};
}

long long EdgeBinding::_create_edges_from_references(const std::vector<engines::ReferenceInfo>& references,
                                                     std::int64_t file_id) {
  if (references.empty()) return 0;
  std::map<std::string, std::int64_t> ids_by_fqn;
  std::optional<std::int64_t> own_symbol;
  for (const auto& symbol : repository_.symbols.get_symbols_by_file(file_id, true)) {
    if (!symbol.id) continue;
    ids_by_fqn[symbol.fqn] = *symbol.id;
    if (symbol.kind == models::TOPLEVEL_KIND || (!own_symbol && symbol.kind == models::SymbolKind::file)) {
      own_symbol = *symbol.id;
    }
  }
  std::vector<storage::NewPendingReference> pending;
  for (const auto& reference : references) {
    const auto kind = edge_kind_of(reference.kind);
    if (kind.empty() || reference.name.empty()) continue;
    const auto source = source_of(reference, ids_by_fqn, own_symbol);
    if (!source) continue;
    pending.emplace_back(file_id, *source, reference.name, reference.line, kind);
  }
  repository_.edges.insert_pending_references_batch(pending);
  return 0;
}

long long EdgeBinding::_process_pending_references(const std::set<std::string>&) { return 0; }

long long EdgeBinding::bind_deferred(const std::vector<EdgeCreationInfo>& infos, const Progress& progress) {
  long long edges = 0;
  long long done = 0;
  const auto total = static_cast<long long>(infos.size());
  for (const auto& info : infos) {
    edges += repository_.db().transaction(
        [&](storage::Cursor&) { return _create_edges_from_references(info.references, info.file_id); });
    if (progress) progress(++done, total);
  }
  return edges;
}

}  // namespace vantel_zorvane::workers
