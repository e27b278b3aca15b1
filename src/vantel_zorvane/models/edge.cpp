/*
 * Builds the SQL conditions and the checked edge records. Named fields and stored rows both end in
 * the one constructor, which holds the self-reference check, so neither path can skip it. For a
 * row, small typed readers first turn each variant value into its field's type or throw naming the
 * field. The hash at the end mixes the same seven fields that equality compares.
 */
#include "vantel_zorvane/models/edge.h"

#include <stdexcept>

namespace vantel_zorvane::models {

namespace {

std::string build_evidence_sql() {
  std::string out = "resolution IN (";
  for (std::size_t i = 0; i < TRUSTED_RESOLUTIONS.size(); ++i) {
    if (i) out += ", ";
    out += "'" + std::string(TRUSTED_RESOLUTIONS[i]) + "'";
  }
  return out + ")";
}

[[noreturn]] void wrong_type(std::string_view field) {
  throw std::invalid_argument("Edge.from_row: the value of " + std::string(field) + " has the wrong type");
}

std::int64_t required_int(const EdgeRowValue& value, std::string_view field) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  wrong_type(field);
}

std::optional<std::int64_t> optional_int(const EdgeRowValue& value, std::string_view field) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return required_int(value, field);
}

std::optional<std::string> optional_text(const EdgeRowValue& value, std::string_view field) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  wrong_type(field);
}

std::optional<double> optional_real(const EdgeRowValue& value, std::string_view field) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  // An integer is widened rather than refused, so a stored 1 reads as 1.0.
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  wrong_type(field);
}

}  // namespace

// Both strings are built during dynamic initialisation, so a global in another source file must
// not read them in its own initialiser: the order between files is unspecified.
const std::string CODE_EDGE_SQL = "kind != '" + std::string(DOC_LINK_KIND) + "'";
const std::string EVIDENCE_RESOLUTION_SQL = build_evidence_sql();

Edge::Edge(std::optional<std::int64_t> id, std::int64_t source_id, std::int64_t target_id, std::string kind,
           std::optional<std::string> resolution, std::optional<double> confidence, std::optional<std::int64_t> line)
    : id_(id),
      source_id_(source_id),
      target_id_(target_id),
      kind_(std::move(kind)),
      resolution_(std::move(resolution)),
      confidence_(confidence),
      line_(line) {
  if (source_id_ == target_id_) {
    throw std::invalid_argument("source_id and target_id must be different (no self-references)");
  }
}

Edge Edge::make(EdgeFields fields) {
  return Edge(fields.id, fields.source_id, fields.target_id, std::move(fields.kind), std::move(fields.resolution),
              fields.confidence, fields.line);
}

Edge Edge::from_row(const std::vector<EdgeRowValue>& row) {
  const auto n = row.size();
  if (n < 4 || n > 7) throw std::invalid_argument("Edge.from_row requires 4 to 7 elements, got " + std::to_string(n));
  const auto kind = optional_text(row[3], "kind");
  // optional_text lets a null through as none, so the required kind needs this second check.
  if (!kind) wrong_type("kind");
  // A missing resolution becomes "legacy", but one present as null stays none, so a row of four
  // values and the same row with a null fifth give unequal edges.
  return Edge(optional_int(row[0], "id"), required_int(row[1], "source_id"), required_int(row[2], "target_id"), *kind,
              n >= 5 ? optional_text(row[4], "resolution") : std::optional<std::string>(EdgeResolution::legacy),
              n >= 6 ? optional_real(row[5], "confidence") : std::nullopt,
              n == 7 ? optional_int(row[6], "line") : std::nullopt);
}

}  // namespace vantel_zorvane::models

std::size_t std::hash<vantel_zorvane::models::Edge>::operator()(const vantel_zorvane::models::Edge& edge) const noexcept {
  std::size_t seed = 0;
  // The shifted seed makes the order of the fields count: edges 1 to 2 and 2 to 1 generally hash
  // apart, where a plain xor of the two ids' hashes would make them equal.
  auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(std::hash<std::optional<std::int64_t>>{}(edge.id()));
  mix(std::hash<std::int64_t>{}(edge.source_id()));
  mix(std::hash<std::int64_t>{}(edge.target_id()));
  mix(std::hash<std::string>{}(edge.kind()));
  mix(std::hash<std::optional<std::string>>{}(edge.resolution()));
  mix(std::hash<std::optional<double>>{}(edge.confidence()));
  mix(std::hash<std::optional<std::int64_t>>{}(edge.line()));
  return seed;
}
