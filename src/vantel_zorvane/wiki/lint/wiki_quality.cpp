/*
 * Rates a stored wiki from 0 to 100 and condenses a lint answer into the form the rating reads.
 * One pass over the rows gathers counts, which become shares between 0 and 1 or a
 * citations-per-page average; their weighted sum, less a capped lint penalty, is the score.
 * Research notes take no part. lint_summary turns the list of findings into counts by kind and
 * severity, the same "findings" and "severity" objects that quality_score looks for in its lint
 * input.
 */
#include "vantel_zorvane/wiki/lint/wiki_quality.h"

#include <algorithm>
#include <cmath>

#include "vantel_zorvane/wiki/lint/page_type_lint.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

using Json = nlohmann::ordered_json;

// Rounds halves away from zero: 0.6667 at 3 places becomes 0.667. Used for the reported figures
// only; the score is computed from the unrounded ones.
double quality_rounded(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

// The caller picks the result for an empty whole, which also avoids a division by zero. Nothing
// here caps the share at 1.
double quality_share(std::size_t part, std::size_t whole, double empty) {
  return whole == 0 ? empty : static_cast<double>(part) / static_cast<double>(whole);
}

// Fractions are cut toward zero (2.9 gives 2), and anything that is not a number counts as 0
// instead of throwing.
std::int64_t quality_int(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
  return 0;
}

// A citation counts as anchored when its file is indexed, its last line lies within the
// file and it names the declaration it cites.
bool quality_anchored(const Json& citation, const QualityInputs& inputs) {
  if (!citation.is_object()) return false;
  const auto path = citation.find("path");
  if (path == citation.end() || !path->is_string()) return false;
  const std::string file = norm(path->get<std::string>());
  if (!inputs.indexed.contains(file)) return false;
  const auto symbol = citation.find("symbol");
  if (symbol == citation.end() || !symbol->is_string() || symbol->get<std::string>().empty()) return false;
  // Without a line counter the range is not tested. With one, a file of unknown length fails, and
  // the last line may equal the length: in a file of 120 lines, 120 passes and 121 does not. A
  // citation without "line_end" passes once the length is known.
  if (inputs.line_count != nullptr) {
    const auto last = citation.find("line_end");
    const std::optional<std::int64_t> lines = inputs.line_count->of(file);
    if (!lines || (last != citation.end() && quality_int(*last) > *lines)) return false;
  }
  return true;
}

}  // namespace

Json quality_score(const std::vector<storage::WikiPage>& rows, const std::map<std::string, std::string>& texts,
                   const QualityInputs& inputs) {
  // Normalized like the cited paths below, so that two spellings of one file match and count once.
  std::set<std::string> production;
  for (const std::string& path : inputs.production) production.insert(norm(path));

  std::size_t written = 0;
  std::size_t fresh = 0;
  std::size_t with_text = 0;
  std::size_t conformant = 0;
  std::size_t citations = 0;
  std::size_t anchored = 0;
  std::set<std::string> cited;
  for (const storage::WikiPage& row : rows) {
    if ((row.level.empty() ? std::string("module") : row.level) == NOTE_LEVEL) continue;
    ++written;
    if (!inputs.stale.contains(row.page_id)) ++fresh;
    if (row.citations.is_array()) {
      for (const Json& citation : row.citations) {
        // Counted before any test, so a malformed citation still enters the total and lowers the
        // anchored share.
        ++citations;
        if (quality_anchored(citation, inputs)) ++anchored;
        // A file counts as cited even when the citation is not anchored; depth and anchoring are
        // separate measures.
        if (citation.is_object() && citation.contains("path") && citation["path"].is_string()) {
          cited.insert(norm(citation["path"].get<std::string>()));
        }
      }
    }
    // A page without text is left out of the conformance share and does not count as failing.
    if (const auto text = texts.find(row.page_id); text != texts.end()) {
      ++with_text;
      // No page table is passed, so dead links do not affect conformance; they can weigh in only
      // through the lint penalty.
      if (page_type_findings(stored_row_json(row), text->second).empty()) ++conformant;
    }
  }
  std::size_t cited_production = 0;
  for (const std::string& path : cited) cited_production += production.contains(path) ? 1 : 0;

  // The negative case is cut off before the cast, which would otherwise wrap to a huge count. More
  // covered files than production files, say 12 against 10, still gives 1.0.
  const double coverage =
      std::min(1.0, quality_share(static_cast<std::size_t>(std::max<std::int64_t>(0, inputs.files_covered)),
                                  production.size(), 0.0));
  const double per_page = quality_share(citations, written, 0.0);
  // With nothing to judge, conformance and freshness count as full, while coverage, anchoring and
  // depth count as zero.
  const double conformance = quality_share(conformant, with_text, 1.0);
  const double freshness = quality_share(fresh, written, 1.0);
  const double anchored_share = quality_share(anchored, citations, 0.0);
  const double depth = quality_share(cited_production, production.size(), 0.0);

  Json findings = Json::object();
  std::int64_t penalty = 0;
  if (inputs.lint && inputs.lint->is_object()) {
    const auto kinds = inputs.lint->find("findings");
    if (kinds != inputs.lint->end() && kinds->is_object()) {
      // Collected in a std::map first because the JSON object keeps insertion order; this way the
      // kinds come out alphabetically.
      std::map<std::string, std::int64_t> sorted;
      std::int64_t total = 0;
      for (const auto& [kind, count] : kinds->items()) {
        if (quality_int(count) <= 0) continue;
        sorted[kind] = quality_int(count);
        total += quality_int(count);
      }
      for (const auto& [kind, count] : sorted) findings[kind] = count;
      std::int64_t weighted = total;
      const auto severity = inputs.lint->find("severity");
      // When severities are given they replace the plain total, a medium finding weighing twice a
      // low one: 3 medium and 4 low give 10, where the total would give 7.
      if (severity != inputs.lint->end() && severity->is_object()) {
        weighted = 2 * quality_int(severity->value("medium", Json(0))) + quality_int(severity->value("low", Json(0)));
      }
      penalty = std::min(MAX_LINT_PENALTY, std::max<std::int64_t>(0, weighted));
    }
  }

  // Citations per page stop earning at FULL_CITATIONS_PER_PAGE, so a few heavily cited pages
  // cannot outweigh the other measures.
  const double weighted = COVERAGE_WEIGHT * coverage +
                          CITATIONS_WEIGHT * std::min(1.0, per_page / FULL_CITATIONS_PER_PAGE) +
                          CONFORMANCE_WEIGHT * conformance + FRESHNESS_WEIGHT * freshness +
                          ANCHORED_WEIGHT * anchored_share + DEPTH_WEIGHT * depth;
  // The sum is rounded before the penalty is taken off: 0.826 becomes 83, and a penalty of 5
  // leaves 78. The clamp keeps a large penalty from going below 0.
  const std::int64_t score =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(std::llround(100.0 * weighted)) - penalty, 0, 100);

  Json record = Json::object();
  record["score"] = score;
  record["coverage"] = quality_rounded(coverage, 3);
  record["avg_citations_per_page"] = quality_rounded(per_page, 2);
  record["conformance"] = quality_rounded(conformance, 3);
  record["freshness"] = quality_rounded(freshness, 3);
  record["anchored_citations"] = quality_rounded(anchored_share, 3);
  record["coverage_depth"] = quality_rounded(depth, 3);
  record["business_context"] = inputs.business_context;
  // The mean of the verification scores is reported beside the score and does not enter it;
  // without any, the key is absent.
  if (!inputs.verify_scores.empty()) {
    double sum = 0.0;
    for (const auto& [page_id, value] : inputs.verify_scores) sum += value;
    record["verification"] = quality_rounded(sum / static_cast<double>(inputs.verify_scores.size()), 2);
  }
  // With no kind counted above zero, both lint keys are left out.
  if (!findings.empty()) {
    record["lint_findings"] = std::move(findings);
    record["lint_penalty"] = penalty;
  }
  return record;
}

// Entries without a text "kind" are skipped, and missing "pages" or "counts" fall back to 0 and an
// empty object.
Json lint_summary(const Json& lint_answer) {
  std::map<std::string, std::int64_t> kinds;
  if (const auto findings = lint_answer.find("findings"); findings != lint_answer.end() && findings->is_array()) {
    for (const Json& finding : *findings) {
      if (finding.is_object() && finding.contains("kind") && finding["kind"].is_string()) {
        ++kinds[finding["kind"].get<std::string>()];
      }
    }
  }
  Json by_kind = Json::object();
  for (const auto& [kind, count] : kinds) by_kind[kind] = count;
  Json summary = Json::object();
  summary["pages"] = lint_answer.value("pages", Json(0));
  summary["findings"] = std::move(by_kind);
  summary["severity"] = lint_answer.value("counts", Json::object());
  summary["citations_repaired"] = 0;
  return summary;
}

}  // namespace vantel_zorvane::wiki
