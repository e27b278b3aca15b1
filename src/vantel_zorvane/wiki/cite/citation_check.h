// The citation check: the cited sentences of a wiki page put to the decision model, one
// question per sentence (how do the lines it cites relate to it?), and what the answers
// give: a support score, lint findings and the warnings of a saved page.
//
// check_citations asks one page's questions on a pool of its own; a CitationChecker is one
// run (a lint, a generation, a page save) whose pages share one batch budget and whose
// first failure ends the checking for the rest of the run, logged once, so that callers
// fall back on their own check of cited identifiers. The check is off unless the decision
// model's switch decision_model.wiki_check_citations is on and source lines may be sent
// (decision_model.allow_source_upload).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/decision/feature_questions.h"
#include "vantel_zorvane/decision/spending_bounds.h"
#include "vantel_zorvane/wiki/cite/cited_claims.h"

namespace vantel_zorvane::wiki {

// The decision client's setting that turns the check on.
inline constexpr const char* CITATION_CHECK_SETTING = "wiki_check_citations";
// The lint kinds of the check.
inline constexpr const char* CITATION_CONTRADICTED = "citation-contradicted";
inline constexpr const char* CITATION_UNSUPPORTED = "citation-unsupported";
inline constexpr const char* CITATION_CHECK_SKIPPED = "citation-check-skipped";
inline constexpr const char* CITATION_CHECK_FAILED = "citation-check-failed";
inline constexpr const char* CITATION_CHECK_SKIPPED_DETAIL =
    "decision_model.wiki_check_citations is on, but the check uploads the cited source lines and "
    "decision_model.allow_source_upload is off: the identifier check stays";
// The logged line of a checker's first failure.
inline constexpr const char* CITATION_CHECK_FAILED_WARNING =
    "Wiki citation check failed; the identifier check stays in force for the rest of this run";

// The most characters of claim text in a finding's detail.
inline constexpr std::size_t DETAIL_CLAIM_CHARS = 160;
// The most characters of a checker's failure text.
inline constexpr std::size_t FAILURE_CHARS = 200;
// The most sentences of one page asked about, whatever wiki_check_citations_per_page says
// (the setting's own upper bound).
inline constexpr std::int64_t MAX_CHECKED_PER_PAGE = 1000;
// The most threads of one page's pool, whatever max_parallel_calls says.
inline constexpr std::int64_t MAX_CITATION_CHECK_THREADS = 16;
// The names of the pool's threads: this prefix, "-" and the thread's number from 1.
inline constexpr const char* CITATION_CHECK_THREAD_PREFIX = "wiki-cite";

// A cited sentence that was asked about, with the decision model's answer.
struct CheckedClaim {
  CitedClaim claim;
  decision::CitationAnswer answer;
  bool operator==(const CheckedClaim&) const = default;
};

// What the decision model said about one page's cited sentences. Built after every answer
// of the page is in; only read afterwards.
struct CitationCheck {
  std::vector<CheckedClaim> checked;  // page order
  std::int64_t skipped = 0;           // over the per-page cap, or lines that cannot be read

  // The share of checked sentences answered "supports"; none when nothing was checked.
  std::optional<double> score() const;
  // One finding per sentence answered "contradicts" (severity "medium", kind
  // "citation-contradicted") or "says_nothing" ("low", "citation-unsupported"), in order:
  // {"severity", "kind", "pages": [page_id], "detail": "<ref> the cited lines ...: \"<claim>\""}.
  std::vector<nlohmann::ordered_json> findings(const std::string& page_id) const;
  // The findings for no page, each as "<kind>: <detail>", for the saving of a page.
  std::vector<std::string> warnings() const;

  bool operator==(const CitationCheck&) const = default;
};

// Asks about the cited sentences of `markdown` (the page as saved), reading their lines
// below `repo_root`: at most `max_questions` sentences whose lines can be read (held to
// MAX_CHECKED_PER_PAGE; 0 or less asks nothing), on a pool of at most max_parallel_calls
// threads (held to 1..MAX_CITATION_CHECK_THREADS) that is drained before the call returns.
// Every question goes with `budget` (a batch pass's, shared with other threads), or
// without one by the client's interactive deadline. The caller has tested the switch.
// When a question fails, no question not yet begun is asked and, once the pool drained,
// the error of the earliest failing question in page order is thrown (a DecisionError or
// any other); the page's answers go with it. Blocking; any thread.
CitationCheck check_citations(decision::DecisionClient& client, std::string_view markdown,
                              const std::filesystem::path& repo_root, std::int64_t max_questions,
                              decision::RunBudget* budget = nullptr);

// One run's checker: every page it checks shares one run budget, made from the client at
// construction with `should_stop`, and its first failure turns it off for the rest of the
// run. The client must outlive the checker. `check` may be called from several threads at
// once; `mutex_` guards `failure_`.
class CitationChecker {
 public:
  CitationChecker(decision::DecisionClient& client, std::filesystem::path repo_root,
                  decision::StopCallback should_stop = {});
  CitationChecker(const CitationChecker&) = delete;
  CitationChecker& operator=(const CitationChecker&) = delete;

  // A checker when `client` is set, its switch is on (so it is configured) and source
  // lines may be sent; none otherwise.
  static std::unique_ptr<CitationChecker> enabled(decision::DecisionClient* client, std::filesystem::path repo_root,
                                                  decision::StopCallback should_stop = {});

  // The page's check with at most the client's wiki_check_citations_per_page questions and
  // the run's budget; none once a check of the run has failed. Throws nothing: the first
  // failure is kept (`failure`) and logged as a warning once.
  std::optional<CitationCheck> check(std::string_view markdown);

  decision::DecisionClient& client() const { return client_; }
  const std::filesystem::path& repo_root() const { return repo_root_; }
  decision::RunBudget& budget() const { return *budget_; }
  bool failed() const { return failed_.load(); }
  // The first failure as "<error class>: <message>", cut to FAILURE_CHARS characters; none
  // while no check failed.
  std::optional<std::string> failure() const;

 private:
  decision::DecisionClient& client_;
  const std::filesystem::path repo_root_;
  const std::unique_ptr<decision::RunBudget> budget_;
  std::atomic<bool> failed_{false};  // set once, never cleared
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;  // guarded by mutex_
};

// The wiki generator's checker of the pages it saves: the checker of the current run,
// made on demand from the client it is given. While the check is off every page tries
// again (a switch turned on during a run counts from the next page); another client object
// gets a new checker with a fresh budget and no failure; after a failure the same checker
// stays and every later page gets none. Used by one thread at a time; the checker it
// holds may be used from several.
class CitationCheckHolder {
 public:
  CitationCheckHolder(std::filesystem::path repo_root, decision::StopCallback should_stop = {});

  // The check of a page being saved, or none while the check is off or after it failed.
  std::optional<CitationCheck> check_page_citations(const std::shared_ptr<decision::DecisionClient>& client,
                                                    std::string_view markdown);

  // The checker of the current run, or none.
  CitationChecker* checker() const { return checker_.get(); }

 private:
  std::filesystem::path repo_root_;
  decision::StopCallback should_stop_;
  std::shared_ptr<decision::DecisionClient> client_;  // kept alive for checker_
  std::unique_ptr<CitationChecker> checker_;
};

// The lint findings of the citation check of `texts` (page id -> markdown, taken in
// order on the calling thread, sharing one run budget that `should_stop` ends): each
// page's findings in order; when a page's check fails, one "citation-check-failed" finding
// naming that page and nothing for the pages after it. Without a checker: one
// "citation-check-skipped" finding (a fresh copy) when only the consent is missing, else
// nothing. Blocking.
std::vector<nlohmann::ordered_json> citation_lint_findings(
    decision::DecisionClient* client, const std::vector<std::pair<std::string, std::string>>& texts,
    const std::filesystem::path& repo_root, decision::StopCallback should_stop = {});

}  // namespace vantel_zorvane::wiki
