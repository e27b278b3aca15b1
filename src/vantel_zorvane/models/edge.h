// The record of one edge of the code graph, and the closed vocabularies every part of
// the system writes and reads edges with: the kinds, the resolutions (how a target was
// bound), their groups and the SQL conditions built from them.
//
// Kinds and resolutions stay text: a stored row keeps whatever it holds, so a record
// read from a row carries that text unchanged. Immutable values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantel_zorvane::models {

// The edge kinds, in their fixed order. The singular forms are the ones written and
// read; the plural ones and "uses" / "type_reference" are members no query names.
struct EdgeKind {
  static constexpr std::string_view imports = "imports";
  static constexpr std::string_view calls = "calls";
  static constexpr std::string_view extends = "extends";
  static constexpr std::string_view implements = "implements";
  static constexpr std::string_view uses = "uses";
  static constexpr std::string_view import = "import";
  static constexpr std::string_view call = "call";
  static constexpr std::string_view type = "type";
  static constexpr std::string_view type_reference = "type_reference";
  static constexpr std::string_view doc_link = "doc_link";
  static constexpr std::array<std::string_view, 10> ALL = {imports, calls, extends, implements, uses,
                                                           import,  call,  type,    type_reference, doc_link};
};

// The resolutions, in their fixed order: "local", "import" and "unique" are evidence;
// "ambiguous" and "model" are guesses between namesakes; "legacy" (no resolution
// recorded) is neither; "external" never reaches a stored edge.
struct EdgeResolution {
  static constexpr std::string_view local = "local";
  static constexpr std::string_view import = "import";
  static constexpr std::string_view unique = "unique";
  static constexpr std::string_view ambiguous = "ambiguous";
  static constexpr std::string_view model = "model";
  static constexpr std::string_view legacy = "legacy";
  static constexpr std::string_view external = "external";
  static constexpr std::array<std::string_view, 7> ALL = {local, import, unique, ambiguous, model, legacy, external};
};

// The kind of the edges a document's links make; the code graph leaves them out.
inline constexpr std::string_view DOC_LINK_KIND = EdgeKind::doc_link;
// Ordered: other modules build SQL text from them in this order.
inline constexpr std::array<std::string_view, 3> TRUSTED_RESOLUTIONS = {
    EdgeResolution::local, EdgeResolution::import, EdgeResolution::unique};
inline constexpr std::array<std::string_view, 2> GUESSED_RESOLUTIONS = {EdgeResolution::ambiguous,
                                                                        EdgeResolution::model};
inline constexpr std::array<std::string_view, 2> HIERARCHY_KINDS = {EdgeKind::extends, EdgeKind::implements};

// "kind != 'doc_link'": the edge is one of code. Bare column name, no alias.
extern const std::string CODE_EDGE_SQL;
// "resolution IN ('local', 'import', 'unique')": the edge rests on evidence.
extern const std::string EVIDENCE_RESOLUTION_SQL;

// The fields of an edge by name, for Edge::make.
struct EdgeFields {
  std::optional<std::int64_t> id;
  std::int64_t source_id = 0;
  std::int64_t target_id = 0;
  std::string kind;
  std::optional<std::string> resolution = std::string(EdgeResolution::legacy);
  std::optional<double> confidence;
  std::optional<std::int64_t> line;
};

// One value of a row of `edges` as Edge::from_row takes it.
using EdgeRowValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// One relationship between two symbols. Immutable once built; every way of building
// runs the self-reference check. Equal when all seven fields are equal, and hashes
// consistently with that (std::hash<Edge>).
class Edge {
 public:
  // Throws std::invalid_argument("source_id and target_id must be different (no
  // self-references)") when the two ids are equal.
  Edge(std::optional<std::int64_t> id, std::int64_t source_id, std::int64_t target_id, std::string kind,
       std::optional<std::string> resolution = std::string(EdgeResolution::legacy),
       std::optional<double> confidence = std::nullopt, std::optional<std::int64_t> line = std::nullopt);
  // By field names: Edge::make({.id = ..., .source_id = ..., ...}).
  static Edge make(EdgeFields fields);
  // A row of 4 to 7 values in the column order of `edges` (id, source_id, target_id,
  // kind[, resolution[, confidence[, line]]]); missing ones take their defaults and the
  // values are passed on unchecked against the vocabularies. Any other length throws
  // std::invalid_argument("Edge.from_row requires 4 to 7 elements, got N"); a value of
  // the wrong type for its field throws std::invalid_argument naming the field.
  static Edge from_row(const std::vector<EdgeRowValue>& row);

  const std::optional<std::int64_t>& id() const { return id_; }
  std::int64_t source_id() const { return source_id_; }
  std::int64_t target_id() const { return target_id_; }
  const std::string& kind() const { return kind_; }
  // None only for an edge built so (a row whose resolution value was null).
  const std::optional<std::string>& resolution() const { return resolution_; }
  const std::optional<double>& confidence() const { return confidence_; }
  const std::optional<std::int64_t>& line() const { return line_; }

  bool operator==(const Edge&) const = default;

 private:
  std::optional<std::int64_t> id_;
  std::int64_t source_id_;
  std::int64_t target_id_;
  std::string kind_;
  std::optional<std::string> resolution_;
  std::optional<double> confidence_;
  std::optional<std::int64_t> line_;
};

}  // namespace vantel_zorvane::models

template <>
struct std::hash<vantel_zorvane::models::Edge> {
  std::size_t operator()(const vantel_zorvane::models::Edge& edge) const noexcept;
};
