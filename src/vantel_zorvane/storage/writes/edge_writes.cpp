#include "vantel_zorvane/storage/writes/edge_writes.h"

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/migrations.h"
#include "vantel_zorvane/storage/database/sql_lists.h"

namespace vantel_zorvane::storage {

namespace {

constexpr std::string_view INSERT_EDGES =
    "INSERT OR IGNORE INTO edges (source_id, target_id, kind, resolution, confidence, line) VALUES";
constexpr std::size_t EDGE_COLUMNS = 6;
const std::string INSERT_EDGE = std::string(INSERT_EDGES) + " (" + placeholders(EDGE_COLUMNS) + ")";
// One edge per source, target and kind: one that is evidence takes the place of a guess,
// whichever the code reached first.
constexpr std::string_view EVIDENCE_OUTRANKS_GUESS =
    "ON CONFLICT(source_id, target_id, kind) DO UPDATE SET resolution = excluded.resolution, "
    "confidence = excluded.confidence, line = excluded.line "
    "WHERE edges.resolution IN ('ambiguous', 'model') AND excluded.resolution NOT IN ('ambiguous', 'model')";
const std::string UPSERT_EDGE = INSERT_EDGE + " " + std::string(EVIDENCE_OUTRANKS_GUESS);

// An edge of the referring file's own evidence, or a document's link: kept with its
// target's fqn, file and resolution.
const std::string KEPT = "(e.resolution IN (" + placeholders(RESTORED_RESOLUTIONS.size()) + ") OR e.kind = ?)";

// The pending reference each edge into a file's symbols becomes (the placeholders are
// those of incoming_params), and the joins that read those edges.
const std::string PENDING_OF_INCOMING =
    "src_sym.file_id, e.source_id,\n"
    "CASE tgt_sym.kind WHEN ? THEN tgt_file.path ELSE tgt_sym.name END,\n"
    "COALESCE(e.line, ?), e.kind,\n"
    "CASE WHEN " + KEPT + " THEN tgt_sym.fqn END,\n"
    "CASE WHEN " + KEPT + " THEN tgt_file.path END,\n"
    "CASE WHEN " + KEPT + " THEN\n"
    "CASE e.resolution WHEN 'model' THEN 'ambiguous' ELSE e.resolution END\n"
    "END\n"
    "FROM edges e\n"
    "JOIN symbols src_sym ON e.source_id = src_sym.id\n"
    "JOIN symbols tgt_sym ON e.target_id = tgt_sym.id\n"
    "JOIN files tgt_file ON tgt_sym.file_id = tgt_file.id\n"
    "WHERE tgt_sym.file_id = ?";

const std::string PENDING_COLUMNS =
    "(file_id, source_symbol_id, target_name, line, kind, target_fqn, target_path, resolution)";

const std::string SAVE_INCOMING = "INSERT INTO pending_references\n" + PENDING_COLUMNS + "\nSELECT " + PENDING_OF_INCOMING;

const std::string RELEASE_INCOMING = "INSERT INTO pending_references\n" + PENDING_COLUMNS + "\nSELECT " +
                                     PENDING_OF_INCOMING + " AND src_sym.file_id != ? ORDER BY e.id";

const std::string READ_INCOMING = "SELECT e.target_id, e.id, e.source_id, e.kind, e.resolution, e.confidence, e.line,\n" +
                                  PENDING_OF_INCOMING + " AND src_sym.file_id != ? ORDER BY e.id";

// The values the pending columns of SAVE_INCOMING and READ_INCOMING bind, then the file.
Params incoming_params(std::int64_t target_file_id) {
  Params params = {models::TOPLEVEL_KIND, UNKNOWN_LINE};
  for (int place = 0; place < 3; ++place) {
    for (const auto resolution : RESTORED_RESOLUTIONS) params.emplace_back(resolution);
    params.emplace_back(models::DOC_LINK_KIND);
  }
  params.emplace_back(target_file_id);
  return params;
}

models::EdgeRowValue row_value(const Value& value) {
  const auto& v = value.variant();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<Blob>(&v)) return b->bytes;
  return std::monostate{};
}

}  // namespace

bool is_placeholder_hash(const std::optional<std::string>& content_hash) {
  return content_hash && (*content_hash == EDGES_PENDING_HASH || *content_hash == REINDEX_SENTINEL_HASH);
}

Params edge_row(const models::Edge& edge) {
  return {static_cast<long long>(edge.source_id()), static_cast<long long>(edge.target_id()), edge.kind(),
          Value(edge.resolution()), Value(edge.confidence()), Value(edge.line())};
}

models::Edge edge_from_row(const Row& row) {
  std::vector<models::EdgeRowValue> values;
  values.reserve(row.size());
  for (const auto& value : row) values.push_back(row_value(value));
  return models::Edge::from_row(values);
}

std::int64_t EdgeWrites::insert_edge(const models::Edge& edge) {
  const auto cursor = db_.execute(INSERT_EDGE, edge_row(edge));
  // A skipped duplicate adds no row, and the connection's last id then belongs to
  // some earlier insert: never report that one.
  const auto id = cursor.rowcount() > 0 ? cursor.lastrowid() : 0;
  if (id) changed();
  return id;
}

void EdgeWrites::insert_edges_batch(const std::vector<models::Edge>& edges) {
  if (edges.empty()) return;
  std::vector<Params> rows;
  rows.reserve(edges.size());
  for (const auto& edge : edges) rows.push_back(edge_row(edge));
  // A statement per row: one of many rows would keep an undo copy of every page it changes,
  // past a few pages in a temporary file.
  db_.executemany(UPSERT_EDGE, rows);
  changed();
}

void EdgeWrites::delete_edge(std::int64_t edge_id) {
  db_.execute("DELETE FROM edges WHERE id = ?", {edge_id});
  changed();
}

std::int64_t EdgeWrites::save_incoming_edges_as_pending(std::int64_t target_file_id) {
  const auto count = db_.execute(SAVE_INCOMING, incoming_params(target_file_id)).rowcount();
  // The edges into the file are about to go with its symbols.
  changed();
  return count < 0 ? 0 : count;
}

std::int64_t EdgeWrites::release_incoming_edges(std::int64_t target_file_id) {
  auto params = incoming_params(target_file_id);
  params.emplace_back(target_file_id);
  Transaction together(db_);
  const auto count = db_.execute(RELEASE_INCOMING, params).rowcount();
  db_.execute(
      "DELETE FROM edges WHERE target_id IN (SELECT id FROM symbols WHERE file_id = ?)\n"
      "AND source_id NOT IN (SELECT id FROM symbols WHERE file_id = ?)",
      {target_file_id, target_file_id});
  together.commit();
  changed();
  return count < 0 ? 0 : count;
}

std::vector<IncomingEdge> EdgeWrites::incoming_edges(std::int64_t target_file_id) {
  auto params = incoming_params(target_file_id);
  params.emplace_back(target_file_id);
  std::vector<IncomingEdge> out;
  for (auto& row : db_.fetchall(READ_INCOMING, params)) {
    IncomingEdge edge;
    edge.target_id = row.at(0).as_int();
    edge.edge.assign(std::make_move_iterator(row.begin() + 1), std::make_move_iterator(row.begin() + 7));
    edge.pending.assign(std::make_move_iterator(row.begin() + 7), std::make_move_iterator(row.end()));
    out.push_back(std::move(edge));
  }
  return out;
}

void EdgeWrites::restore_incoming_edges(const std::vector<IncomingEdge>& edges,
                                        const std::unordered_map<std::int64_t, std::int64_t>& new_targets) {
  if (edges.empty()) return;
  std::vector<Params> kept, pending;
  for (const auto& edge : edges) {
    const auto target = new_targets.find(edge.target_id);
    if (target == new_targets.end()) {
      pending.push_back(edge.pending);
      continue;
    }
    // The edge as it was, under its own id, into the declaration that replaced its target.
    const auto& values = edge.edge;
    kept.push_back({values[0], values[1], target->second, values[2], values[3], values[4], values[5]});
  }
  if (!kept.empty()) db_.executemany(
      "INSERT INTO edges (id, source_id, target_id, kind, resolution, confidence, line) VALUES (?, ?, ?, ?, ?, ?, ?)",
      kept);
  if (!pending.empty()) db_.executemany("INSERT INTO pending_references " + PENDING_COLUMNS + " VALUES (?, ?, ?, ?, ?, ?, ?, ?)", pending);
  changed();
}

std::unordered_map<std::int64_t, std::optional<BoundTarget>> EdgeWrites::get_kept_targets(
    const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, std::optional<BoundTarget>> kept;
  for (const auto slice : chunked(ids)) {
    const auto marks = placeholders(slice.size());
    const auto params = id_params(slice);
    // Only a symbol of the kept file: another file may hold the same fqn, and which one
    // keeps it can change; the name binding decides those.
    for (const auto& row : db_.fetchall("SELECT p.id, s.id, p.resolution FROM pending_references p "
                                        "JOIN symbols s ON s.fqn = p.target_fqn "
                                        "JOIN files f ON f.id = s.file_id AND f.path = p.target_path "
                                        "WHERE p.id IN (" + marks + ") AND p.resolution IS NOT NULL",
                                        params)) {
      kept.insert_or_assign(row[0].as_int(), BoundTarget{row[1].as_int(), row[2].as_text()});
    }
    for (const auto& row : db_.fetchall(
             "SELECT id FROM pending_references WHERE id IN (" + marks + ") AND resolution IS NOT NULL", params)) {
      kept.try_emplace(row[0].as_int(), std::nullopt);
    }
  }
  return kept;
}

void EdgeWrites::delete_edges_for_file(std::int64_t file_id) {
  db_.execute(
      "DELETE FROM edges WHERE\n"
      "source_id IN (SELECT id FROM symbols WHERE file_id = ?)\n"
      "OR target_id IN (SELECT id FROM symbols WHERE file_id = ?)",
      {file_id, file_id});
  changed();
}

}  // namespace vantel_zorvane::storage
