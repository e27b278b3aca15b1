// The relations of one symbol the symbol tool answers: the path of its file, the places
// that use it (one page of the edges into it, and their counts by kind), its supertypes
// and subtypes over the extends and implements edges, and the symbols whose stored
// vectors lie nearest its own.
//
// No state beyond the database and the retrieval rows it is given; each query binds every
// value it takes. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

class RetrievalRows;

// One use of a symbol: an edge into it, where it lies and what holds it.
struct Reference {
  std::string file_path;                  // the file of the symbol the edge leaves
  std::optional<std::int64_t> line;       // none when the index did not keep the line
  std::optional<std::string> caller_fqn;  // the symbol the edge leaves
  std::optional<std::string> caller_kind;
  std::optional<std::string> usage_type;  // the edge's kind
  std::optional<std::string> resolution;  // how the edge's target was bound
  bool operator==(const Reference&) const = default;
};

// The sides of a type hierarchy, in this order.
inline constexpr std::string_view HIERARCHY_SIDES[] = {"ancestors", "descendants"};
// The most types one side of a hierarchy visits, however deep it is asked.
inline constexpr std::size_t MAX_HIERARCHY_TYPES = 10000;
// The deepest a hierarchy or a page of references is walked or listed.
inline constexpr int MAX_HIERARCHY_DEPTH = 10;
inline constexpr std::int64_t MAX_RELATION_PAGE = 500;
// The most code points of a name asked for that a "not found" answer quotes.
inline constexpr std::size_t QUOTED_NAME_CHARS = 80;

class SymbolRelationQueries {
 public:
  SymbolRelationQueries(Database& db, RetrievalRows& retrieval) : db_(db), retrieval_(retrieval) {}

  // The path of the symbol's file, or none when the file is gone.
  std::optional<std::string> get_file_path_for_symbol(const models::Symbol& symbol) const;

  // One page of the uses of the symbol stored as `fqn` (every edge into it, guesses
  // too), by file path, line, the user's fqn and the edge; with the count of all. A name the index lacks gives an empty page and 0. `limit` is clamped to
  // 0..MAX_RELATION_PAGE and a negative offset counts as 0.
  std::pair<std::vector<Reference>, std::int64_t> get_references(std::string_view fqn, std::int64_t limit = 50,
                                                                 std::int64_t offset = 0) const;
  // How many of the uses are of each edge kind, by kind.
  std::map<std::string, std::int64_t> get_reference_usage_counts(std::string_view fqn) const;
  // How many of the uses are guesses between namesakes (models::GUESSED_RESOLUTIONS).
  std::int64_t count_guessed_references(std::string_view fqn) const;

  // The supertypes ("ancestors": the types its extends and implements edges reach) and
  // subtypes ("descendants") of the type stored as `fqn`, up to `depth` (1 to
  // MAX_HIERARCHY_DEPTH) edges away, each type once at its least depth, by depth then fqn.
  // Each side asked by `direction` ("ancestors", "descendants" or "both") is one page of
  // `limit` from `offset` with "<side>_total_count" and "<side>_has_more"; a side not
  // asked is an empty list without those keys. An unknown type or direction answers
  // "error" with both lists empty.
  nlohmann::ordered_json get_type_hierarchy(std::string_view fqn, std::string_view direction = "both", int depth = 3,
                                            std::int64_t limit = 50, std::int64_t offset = 0) const;

  // The symbols whose stored vectors (of the backend that embedded the symbol) have the
  // greatest cosine with the symbol's own, at least `similarity_threshold`, best first, at
  // most `limit`: {"fqn", "similar": [{fqn, name, kind, file, line, score}]}. A symbol
  // without a vector gets an empty list and a "note"; an unknown one an "error".
  nlohmann::ordered_json find_similar(std::string_view fqn, double similarity_threshold = 0.5,
                                      std::int64_t limit = 10) const;

 private:
  Database& db_;
  RetrievalRows& retrieval_;
};

}  // namespace vantel_zorvane::storage
