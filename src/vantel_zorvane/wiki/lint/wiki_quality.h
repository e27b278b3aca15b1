// The quality record a wiki publishes with itself: one score out of 100 and the measures
// behind it, computed from the stored pages and their texts at every publish. README.md
// prints it and manifest.json stores it whole, so both show one score. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/wiki_tables/wiki_rows.h"
#include "vantel_zorvane/wiki/anchors/citation_ranges.h"

namespace vantel_zorvane::wiki {

// The weights of the measures in the score; they add up to 1.
inline constexpr double COVERAGE_WEIGHT = 0.30;
inline constexpr double CITATIONS_WEIGHT = 0.15;
inline constexpr double CONFORMANCE_WEIGHT = 0.15;
inline constexpr double FRESHNESS_WEIGHT = 0.15;
inline constexpr double ANCHORED_WEIGHT = 0.15;
inline constexpr double DEPTH_WEIGHT = 0.10;
// The citations per page at which that measure is full.
inline constexpr double FULL_CITATIONS_PER_PAGE = 3.0;
// The most points the lint findings take off the score.
inline constexpr std::int64_t MAX_LINT_PENALTY = 20;

struct QualityInputs {
  std::set<std::string> stale;              // the pages whose sources or steering changed
  std::vector<std::string> production;      // the index's production files
  std::set<std::string> indexed;            // every indexed file, normalized
  std::int64_t files_covered = 0;           // the production files the pages document
  LineCounts* line_count = nullptr;         // the files' line counts; none: lines unchecked
  std::optional<nlohmann::ordered_json> lint;  // the last lint's summary
  bool business_context = false;            // the wiki has a business context
  std::map<std::string, double> verify_scores;  // page id to verification score
};

// The quality record of the stored pages (`rows`, all of them) whose texts by page id are
// `texts` (the listed pages): "score" (an integer), "coverage" (files_covered over the
// production files, at most 1), "avg_citations_per_page", "conformance" (the share of the
// written pages with text that the per-type lint finds nothing in), "freshness" (the share
// of written pages not stale), "anchored_citations" (the share of citations on an indexed
// file, within its lines and anchored to a declaration), "coverage_depth" (the share of the
// production files some page cites), "business_context", then "verification" (the mean
// score) when there are scores, and "lint_findings" (kind to count) with "lint_penalty" when
// the lint summary names findings. Written pages are the rows that are no research note; a
// wiki without any has every share 0 but freshness and conformance 1. Shares are rounded
// to 3 places, the mean to 2.
nlohmann::ordered_json quality_score(const std::vector<storage::WikiPage>& rows,
                                     const std::map<std::string, std::string>& texts, const QualityInputs& inputs);

// The summary a lint run publishes: "pages" (the pages linted), "findings" (kind to count,
// by kind), "severity" (severity to count, as the run counted them) and
// "citations_repaired" (0: a lint moves no citation).
nlohmann::ordered_json lint_summary(const nlohmann::ordered_json& lint_answer);

}  // namespace vantel_zorvane::wiki
