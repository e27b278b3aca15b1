// The records the code-page planner works on: the facts of a production file, a project
// unit, an evidence-backed file edge, the limits of one page, a planned code page and the
// plan of a wiki's code pages, with the planner's constants and the file graph's shape.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/models/cluster_inputs.h"

namespace vantel_zorvane::wiki {

using models::FileEdge;
using models::FileFacts;
using models::UnitRef;

// File facts by path; only looked up, never iterated where order shows.
using FactsByPath = std::unordered_map<std::string, FileFacts>;

// When a unit is too big for one page (more symbols than max_symbols or more lines than
// max_loc) and when a file is a god file (more symbols than god_file_symbols or more lines
// than god_file_loc); every comparison is strict.
struct ClusterLimits {
  std::int64_t max_symbols = 150;
  std::int64_t max_loc = 5000;
  std::int64_t god_file_symbols = 100;
  std::int64_t god_file_loc = 1500;

  bool operator==(const ClusterLimits&) const = default;

  // From the wiki section of the configuration (its max_symbols_per_page, max_loc_per_page,
  // god_file_symbols and god_file_loc): each truncated to an integer and raised to at least 1.
  // A setting the section lacks, or one that is not a number, throws std::invalid_argument.
  static ClusterLimits from_config(const config::Value& wiki);
};

// The kinds of a code page.
inline constexpr const char* KIND_SUBSYSTEM = "subsystem";  // a unit or a part of one
inline constexpr const char* KIND_DEEP_DIVE = "deep-dive";  // a god file of a split unit
inline constexpr const char* KIND_FAMILY = "family";        // sibling units of one shape
inline constexpr const char* KIND_GROUP = "group";          // the parent page of a split unit

// One code page of the plan.
struct Cluster {
  std::string anchor;  // the page id, as "module-packages-ports"; never CATCH_ALL_ID
  std::string title;
  std::string kind;    // one of the KIND_ values
  std::string unit;    // the root of the unit it documents; for a family its members' directory
  std::vector<std::string> files;  // empty for a parent whose children own the files
  std::int64_t symbols = 0;        // of its files; a parent: of its children's files
  std::int64_t loc = 0;
  std::optional<std::string> parent;  // the parent page's anchor
  std::vector<std::string> children;  // the anchors of its child pages
  double importance = 0.0;            // set by the importance pass, higher first

  bool operator==(const Cluster&) const = default;

  // The size the split rule and the allocation reason in.
  std::int64_t mass() const { return symbols + loc; }
};

// The largest share of the code's mass the catch-all page may hold without being too big.
inline constexpr double CATCH_ALL_MAX_SHARE = 0.1;
// The page id of the catch-all page; no planned page takes it.
inline constexpr const char* CATCH_ALL_ID = "module-additional";

// The code pages of a wiki.
struct UnitPlan {
  std::vector<Cluster> pages;          // the pages given a place, parents before children
  std::vector<std::string> catch_all;  // the sorted paths of the pages that got none
  double catch_all_share = 0.0;        // their share of the code's mass, 0.0 to 1.0
  std::vector<std::string> unsplit;    // sorted anchors of units left with fewer than three pages

  bool operator==(const UnitPlan&) const = default;

  bool catch_all_too_big() const { return catch_all_share > CATCH_ALL_MAX_SHARE; }
  // Whether the units need more pages: the catch-all is too big or some unit is unsplit.
  bool wants_pages() const { return catch_all_too_big() || !unsplit.empty(); }
};

// The file graph: from a path to each linked path and the link's weight, held under both
// files with one weight. Ordered, so walking it is deterministic.
using Graph = std::map<std::string, std::map<std::string, double>>;

// A unit with fewer files than this and fewer symbols than MERGE_MAX_SYMBOLS is small: it
// merges into its sole linked unit.
inline constexpr std::int64_t MERGE_MAX_FILES = 3;
inline constexpr std::int64_t MERGE_MAX_SYMBOLS = 40;
// The fewest sibling units of one shape that make a family page.
inline constexpr std::size_t MIN_FAMILY_MEMBERS = 3;
// In a family the largest member's mass is at most this many times the smallest's (at least 1).
inline constexpr std::int64_t FAMILY_MASS_RATIO = 4;
// The most files the data-model and decision-record detectors return unless told otherwise.
inline constexpr std::size_t MAX_ASPECT_FILES = 12;

}  // namespace vantel_zorvane::wiki
