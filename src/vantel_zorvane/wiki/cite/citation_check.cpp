/*
 * Checks a page's cited claims against the source lines they cite, by asking a decision client for
 * a verdict on each, and turns the verdicts into a score, findings and warnings. A check pairs
 * claims with passages, asks them on a short-lived thread pool and joins it before reading
 * answers. A checker wraps this with one budget for its whole life and a failure flag that, once
 * set, ends its checking. Page builds reach it through a holder that follows the current client,
 * lint through one checker over all its texts.
 */
#include "vantel_zorvane/wiki/cite/citation_check.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>
#include <typeinfo>

#include <fmt/format.h>

#include "vantel_zorvane/decision/decision_texts.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/logging/thread_names.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {

namespace {

using CitationFindingJson = nlohmann::ordered_json;

const logging::Logger& citation_check_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.citation_check");
  return logger;
}

// How a verdict other than "supports" shows in a finding.
struct CitationVerdictFinding {
  const char* severity;
  const char* kind;
  const char* words;
};

// Support leaves no finding, so callers skip an empty result. A contradiction ranks above a
// passage that is merely silent.
std::optional<CitationVerdictFinding> citation_verdict_finding(decision::CitationVerdict verdict) {
  switch (verdict) {
    case decision::CitationVerdict::contradicts:
      return CitationVerdictFinding{"medium", CITATION_CONTRADICTED, "the cited lines contradict"};
    case decision::CitationVerdict::says_nothing:
      return CitationVerdictFinding{"low", CITATION_UNSUPPORTED, "the cited lines say nothing about"};
    case decision::CitationVerdict::supports:
      break;
  }
  return std::nullopt;
}

// The ordered JSON type keeps keys in insertion order, so severity, kind, pages and detail are
// written in that order.
CitationFindingJson citation_finding(const char* severity, const char* kind, CitationFindingJson pages, const std::string& detail) {
  CitationFindingJson finding = CitationFindingJson::object();
  finding["severity"] = severity;
  finding["kind"] = kind;
  finding["pages"] = std::move(pages);
  finding["detail"] = detail;
  return finding;
}

// The unqualified name of an exception's type ("DecisionStopped").
std::string citation_error_class(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. When
  // demangling fails the mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// One taken sentence: its claim and the lines it cites.
struct CitationQuestion {
  CitedClaim claim;
  std::string passage;
};

// Asks `questions` on `threads` threads, answers and errors by position. Once a question
// fails no further one is begun; those under way run to their end.
void ask_citation_questions(decision::DecisionClient& client, const std::vector<CitationQuestion>& questions,
                            decision::RunBudget* budget, std::int64_t threads,
                            std::vector<std::optional<decision::CitationAnswer>>& answers,
                            std::vector<std::exception_ptr>& errors) {
  // Each index is handed out once, so threads write to different elements of the presized answers
  // and errors and need no lock.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const decision::DecideLimits limits{.budget = budget};
  auto work = [&](std::int64_t number) {
    try {
      logging::name_this_thread(fmt::format("{}-{}", CITATION_CHECK_THREAD_PREFIX, number));
    } catch (...) {
      // A thread without its name still asks.
    }
    while (!stop.load()) {
      const std::size_t i = next.fetch_add(1);
      if (i >= questions.size()) return;
      try {
        const auto [state, asked] = decision::citation_request(questions[i].claim.claim, questions[i].passage);
        try {
          const decision::DecisionResult result =
              client.decide(state, asked, decision::CITATION_QUESTION_VERSION, limits);
          answers[i] = decision::citation_answer(result);
        } catch (...) {
          // Set before the error is stored, so that other threads see it at their next loop test.
          // A call already running is not interrupted.
          stop.store(true);
          throw;
        }
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is kept here for
        // the calling thread to rethrow.
        errors[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  std::exception_ptr start_failure;
  try {
    for (std::int64_t number = 1; number <= threads; ++number) pool.emplace_back(work, number);
  } catch (...) {
    // Too few threads: those started drain the questions, unless none started.
    if (pool.empty()) start_failure = std::current_exception();
  }
  // The threads use this function's locals by reference, and destroying an unjoined std::thread
  // terminates the process, so all are joined before anything is thrown.
  for (std::thread& thread : pool) thread.join();
  if (start_failure) std::rethrow_exception(start_failure);
}

}  // namespace

std::optional<double> CitationCheck::score() const {
  // With nothing checked there is no score, which differs from a score of 0 and avoids dividing by
  // zero.
  if (checked.empty()) return std::nullopt;
  const auto supported = std::count_if(checked.begin(), checked.end(), [](const CheckedClaim& entry) {
    return entry.answer.verdict == decision::CitationVerdict::supports;
  });
  // Skipped claims do not count: 3 supported of 4 checked gives 0.75, however many were skipped.
  return static_cast<double>(supported) / static_cast<double>(checked.size());
}

std::vector<nlohmann::ordered_json> CitationCheck::findings(const std::string& page_id) const {
  std::vector<CitationFindingJson> found;
  for (const CheckedClaim& entry : checked) {
    const std::optional<CitationVerdictFinding> row = citation_verdict_finding(entry.answer.verdict);
    if (!row) continue;
    const std::string detail = entry.claim.ref() + " " + row->words + ": \"" +
                               utils::cut_code_points(entry.claim.claim, DETAIL_CLAIM_CHARS) + "\"";
    found.push_back(citation_finding(row->severity, row->kind, CitationFindingJson::array({page_id}), detail));
  }
  return found;
}

std::vector<std::string> CitationCheck::warnings() const {
  std::vector<std::string> shown;
  // The page id is left empty because only the kind and detail are shown.
  for (const CitationFindingJson& finding : findings("")) {
    shown.push_back(finding["kind"].get<std::string>() + ": " + finding["detail"].get<std::string>());
  }
  return shown;
}

CitationCheck check_citations(decision::DecisionClient& client, std::string_view markdown,
                              const std::filesystem::path& repo_root, std::int64_t max_questions,
                              decision::RunBudget* budget) {
  // A negative setting becomes 0, which skips every claim and asks nothing.
  const std::int64_t cap = std::clamp<std::int64_t>(max_questions, 0, MAX_CHECKED_PER_PAGE);
  CitedSources sources(repo_root);
  std::vector<CitationQuestion> questions;
  CitationCheck check;
  // The cap counts taken sentences only; no file is read for the sentences past it.
  for (CitedClaim& claim : cited_claims(markdown)) {
    std::string passage;
    // Past the cap the passage stays empty, so the claim is counted as skipped below. With a cap
    // of 2 and five claims, the first without a passage and the next two with one, 2 are asked and
    // 3 skipped.
    if (static_cast<std::int64_t>(questions.size()) < cap) passage = sources.passage(claim);
    if (utils::strip(passage).empty()) {
      ++check.skipped;
      continue;
    }
    questions.push_back({std::move(claim), std::move(passage)});
  }
  if (questions.empty()) return check;

  // No more threads than questions, and at least one even if the configured parallelism is 0 or
  // less. 8 allowed calls and 3 questions ask for 3 threads, before the upper limit applies.
  const std::int64_t threads = std::clamp<std::int64_t>(
      std::min<std::int64_t>(client.config().max_parallel_calls, static_cast<std::int64_t>(questions.size())), 1,
      MAX_CITATION_CHECK_THREADS);
  std::vector<std::optional<decision::CitationAnswer>> answers(questions.size());
  std::vector<std::exception_ptr> errors(questions.size());
  ask_citation_questions(client, questions, budget, threads, answers, errors);
  // One error fails the whole check and drops the answers already received. With several, the one
  // for the earliest question is thrown.
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  // Results follow the order of the questions, whichever thread answered first.
  for (std::size_t i = 0; i < questions.size(); ++i) {
    if (answers[i]) check.checked.push_back({std::move(questions[i].claim), *answers[i]});
  }
  return check;
}

// The budget is made once here, so all pages checked through this object draw on it together. The
// client is held by reference and must outlive the checker.
CitationChecker::CitationChecker(decision::DecisionClient& client, std::filesystem::path repo_root,
                                 decision::StopCallback should_stop)
    : client_(client), repo_root_(std::move(repo_root)), budget_(client.new_budget(std::move(should_stop))) {}

// Returns null for a missing client, a feature turned off or source consent not given. Callers
// that must tell these apart test the client again.
std::unique_ptr<CitationChecker> CitationChecker::enabled(decision::DecisionClient* client,
                                                          std::filesystem::path repo_root,
                                                          decision::StopCallback should_stop) {
  if (client == nullptr || !client->feature_enabled(CITATION_CHECK_SETTING)) return nullptr;
  if (!decision::source_consented(client)) return nullptr;
  return std::make_unique<CitationChecker>(*client, std::move(repo_root), std::move(should_stop));
}

std::optional<CitationCheck> CitationChecker::check(std::string_view markdown) {
  // After one failure, later calls return at once without asking the client.
  if (failed_.load()) return std::nullopt;
  std::string failure;
  std::optional<std::string> trace;
  try {
    return check_citations(client_, markdown, repo_root_, client_.config().wiki_check_citations_per_page,
                           budget_.get());
  } catch (const std::exception& error) {
    failure = citation_error_class(error) + ": " + error.what();
    trace = error.what();
  } catch (...) {
    failure = "unknown error: the citation check failed";
  }
  bool first = false;
  {
    // Pages may fail at the same time; only the first to set the flag stores its text and logs.
    // Flag and text change under one lock, so a caller turned away by the flag finds the text in
    // failure().
    std::lock_guard lock(mutex_);
    first = !failed_.exchange(true);
    if (first) failure_ = utils::cut_code_points(failure, FAILURE_CHARS);
  }
  if (first) citation_check_logger().log(logging::LogLevel::warning, CITATION_CHECK_FAILED_WARNING, trace);
  return std::nullopt;
}

std::optional<std::string> CitationChecker::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

CitationCheckHolder::CitationCheckHolder(std::filesystem::path repo_root, decision::StopCallback should_stop)
    : repo_root_(std::move(repo_root)), should_stop_(std::move(should_stop)) {}

std::optional<CitationCheck> CitationCheckHolder::check_page_citations(
    const std::shared_ptr<decision::DecisionClient>& client, std::string_view markdown) {
  // A null checker is tried again on each call, so a feature enabled later takes effect. A failed
  // checker stays, still returning nothing, until a different client arrives.
  if (!checker_ || client_.get() != client.get()) {
    // The old checker refers to the old client: it goes first.
    checker_.reset();
    // Holding the shared pointer keeps the client alive for as long as the checker refers to it.
    client_ = client;
    checker_ = CitationChecker::enabled(client_.get(), repo_root_, should_stop_);
  }
  if (!checker_) return std::nullopt;
  return checker_->check(markdown);
}

std::vector<nlohmann::ordered_json> citation_lint_findings(
    decision::DecisionClient* client, const std::vector<std::pair<std::string, std::string>>& texts,
    const std::filesystem::path& repo_root, decision::StopCallback should_stop) {
  const std::unique_ptr<CitationChecker> checker = CitationChecker::enabled(client, repo_root, std::move(should_stop));
  std::vector<CitationFindingJson> findings;
  if (!checker) {
    // The client exists and the feature is on, so consent is what is lacking, and that is
    // reported. Otherwise the result is simply empty.
    if (client != nullptr && client->feature_enabled(CITATION_CHECK_SETTING)) {
      findings.push_back(
          citation_finding("low", CITATION_CHECK_SKIPPED, CitationFindingJson::array(), CITATION_CHECK_SKIPPED_DETAIL));
    }
    return findings;
  }
  for (const auto& [page_id, markdown] : texts) {
    const std::optional<CitationCheck> check = checker->check(markdown);
    if (!check) {
      findings.push_back(citation_finding("low", CITATION_CHECK_FAILED, CitationFindingJson::array({page_id}),
                                          "the citation check stopped here (" + checker->failure().value_or("") +
                                              "); this page and the ones after it were not checked"));
      // Findings of earlier pages are kept. Going on would only repeat the failure, as the checker
      // now refuses every page.
      break;
    }
    for (CitationFindingJson& finding : check->findings(page_id)) findings.push_back(std::move(finding));
  }
  return findings;
}

}  // namespace vantel_zorvane::wiki
