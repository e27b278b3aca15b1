// The citation check against the tests' decisions endpoint, with a real decision client
// and the cited files in a temporary repository: one question per cited sentence under
// the citation question version, at most the per-page setting, all of a run in one budget
// and on the pool's named threads; the verdicts as findings; a failure, a stop or a spent
// budget ending the run once; no question at all without consent. The record's score,
// findings and warnings are checked on their own.
#include "vantel_zorvane/wiki/cite/citation_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/captured_log.h"
#include "support/decision_gate.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/decision/decision_cache.h"
#include "vantel_zorvane/logging/thread_names.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using CiteJson = nlohmann::ordered_json;
using test_support::TestHttpServer;

const std::string CITE_KEY = "sk-cite-4a7e21";

// A configured client's settings: the switch and the consent on, one retry.
decision::DecisionConfig cite_settings(const TestHttpServer& server) {
  return test_support::citation_check_settings(server, CITE_KEY);
}

// A client whose retries do not wait.
std::shared_ptr<decision::DecisionClient> cite_client(const decision::DecisionConfig& config,
                                                      std::shared_ptr<decision::DecisionCache> cache = nullptr,
                                                      decision::ClientSeams seams = {}) {
  seams.wait = [](double, const http::StopPredicate&) {};
  return std::make_shared<decision::DecisionClient>(config, std::move(cache), std::move(seams));
}

// A repository whose src/store.py has 40 numbered lines.
fs::path cite_repository(const fs::path& dir) {
  const fs::path repo = dir / "repo";
  fs::create_directories(repo / "src");
  std::ofstream out(repo / "src/store.py", std::ios::binary);
  for (int line = 1; line <= 40; ++line) out << "line_" << line << " = " << line << "\n";
  return repo;
}

// A page of `count` cited sentences, sentence i citing line i of src/store.py.
std::string cite_page(int count, int first = 1) {
  std::string page = "# Store\n\nThe store is a module.\n\n";
  for (int i = first; i < first + count; ++i) page += fmt::format("Sentence {} names value {} [src/store.py:L{}].\n\n", i, i, i);
  return page;
}

// The claims the endpoint was asked about, in the order the requests came.
std::vector<std::string> asked_claims(const TestHttpServer& server) {
  std::vector<std::string> claims;
  for (const auto& request : server.requests()) claims.push_back(request["body"]["state"]["claim"].get<std::string>());
  return claims;
}

CiteJson cite_reply(const std::string& verdict) {
  return {{"status", 200},
          {"body",
           {{"model", "judge-build-1"},
            {"answers", {{"relation", {{"choice", verdict}, {"confidence", 0.8}}}}},
            {"usage", {{"input_tokens", 30}, {"output_tokens", 1}, {"cost", 0.0001}}}}}};
}

TEST(CitationCheckTest, AsksOneQuestionPerCitedSentenceWithItsLines) {
  test_support::TempDir dir;
  TestHttpServer server;
  const fs::path repo = cite_repository(dir.path());
  storage::Repository repository(dir.path() / "index.db");
  auto cache = std::make_shared<decision::RepositoryCache>(repository);
  decision::DecisionConfig config = cite_settings(server);
  config.max_parallel_calls = 1;
  const auto client = cite_client(config, cache);
  server.decide_by({"supports"});
  const std::string page =
      "Intro without a citation.\n\nThe store keeps line two [src/store.py:L2]. The value three follows "
      "[src/store.py:L3-L4] [src/store.py:L0].\n\n```\nThe fenced line [src/store.py:L5].\n```\n";

  const CitationCheck check = check_citations(*client, page, repo, 20);

  const std::vector<CiteJson> requests = [&] {
    std::vector<CiteJson> all;
    for (const auto& request : server.requests()) all.push_back(request);
    return all;
  }();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["body"]["state"],
            (CiteJson{{"claim", "The store keeps line two."}, {"cited_source", "line_2 = 2"}}));
  EXPECT_EQ(requests[1]["body"]["state"],
            (CiteJson{{"claim", "The value three follows."}, {"cited_source", "line_3 = 3\nline_4 = 4"}}));
  EXPECT_EQ(requests[0]["body"]["questions"]["relation"]["type"], "choice");
  ASSERT_EQ(check.checked.size(), 2u);
  EXPECT_EQ(check.checked[0].claim, (CitedClaim{"The store keeps line two.", "src/store.py", 2, 2}));
  EXPECT_EQ(check.checked[1].claim, (CitedClaim{"The value three follows.", "src/store.py", 3, 4}));
  EXPECT_EQ(check.checked[0].answer.verdict, decision::CitationVerdict::supports);
  EXPECT_EQ(check.skipped, 0);
  EXPECT_EQ(check.score(), 1.0);

  // Booked under the citation question's feature, and asked again from the cache alone.
  const CiteJson spend = repository.decisions.decision_spend_by_feature("1970-01-01");
  EXPECT_EQ(spend["cite"]["calls"]["total"], 2) << spend.dump();
  EXPECT_EQ(check_citations(*client, page, repo, 20), check);
  EXPECT_EQ(server.requests().size(), 2u);
  cache->close();
}

TEST(CitationCheckTest, AsksAtMostThePerPageSettingAndSkipsUnreadableLines) {
  test_support::TempDir dir;
  TestHttpServer server;
  const fs::path repo = cite_repository(dir.path());
  // Files of secrets are never sent, under their own name or a link's.
  test_support::write_file(repo / ".env", "API_TOKEN=sk-live-secret\n");
  test_support::write_file(repo / "certs/server.pem", "-----BEGIN PRIVATE KEY-----\n");
  fs::create_symlink("../.env", repo / "src/settings.py");
  server.decide_by({"supports"});
  struct CapCase {
    std::string page;
    std::int64_t per_page;
    std::vector<std::string> asked;
    std::int64_t skipped;
  };
  const std::vector<CapCase> cases = {
      {cite_page(5), 2, {"Sentence 1 names value 1.", "Sentence 2 names value 2."}, 3},
      {"The first claim cites a missing file [src/gone.py:L1].\n\n" + cite_page(2), 1,
       {"Sentence 1 names value 1."}, 2},
      {"The line past the end of the file [src/store.py:L41-L50].\n\n" + cite_page(1), 5,
       {"Sentence 1 names value 1."}, 1},
      {"The token is set in the environment [.env:L1].\n\n" + cite_page(1), 5, {"Sentence 1 names value 1."}, 1},
      {"The key opens the file [certs/server.pem:L1].\n\n" + cite_page(1), 5, {"Sentence 1 names value 1."}, 1},
      {"The settings hold the token [src/settings.py:L1].\n\n" + cite_page(1), 5, {"Sentence 1 names value 1."}, 1},
      {cite_page(3), 0, {}, 3},
      {cite_page(3), -4, {}, 3},
      {"# No citation at all\n\nJust prose here.", 20, {}, 0},
  };
  for (const CapCase& cap : cases) {
    decision::DecisionConfig config = cite_settings(server);
    config.wiki_check_citations_per_page = cap.per_page;
    const auto client = cite_client(config);
    const std::size_t before = server.requests().size();
    const std::optional<CitationCheck> check = CitationChecker(*client, repo).check(cap.page);
    ASSERT_TRUE(check.has_value()) << cap.page;
    std::vector<std::string> asked = asked_claims(server);
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, cap.asked) << cap.page;
    EXPECT_EQ(check->checked.size(), cap.asked.size()) << cap.page;
    EXPECT_EQ(check->skipped, cap.skipped) << cap.page;
  }
}

TEST(CitationCheckTest, ThePagesOfARunShareOneBudget) {
  test_support::TempDir dir;
  TestHttpServer server;
  const fs::path repo = cite_repository(dir.path());
  server.decide_by({"supports"});
  decision::DecisionConfig config = cite_settings(server);
  config.max_calls_per_batch = 5;
  config.max_parallel_calls = 2;
  const auto client = cite_client(config);

  // Three pages of two questions each: the third page finds the run's five calls spent.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"one", cite_page(2, 1)}, {"two", cite_page(2, 3)}, {"three", cite_page(2, 5)}, {"four", cite_page(2, 7)}};
  const std::vector<CiteJson> findings = citation_lint_findings(client.get(), texts, repo);

  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["kind"], CITATION_CHECK_FAILED);
  EXPECT_EQ(findings[0]["pages"], CiteJson::array({"three"}));
  EXPECT_TRUE(findings[0]["detail"].get<std::string>().starts_with(
      "the citation check stopped here (DecisionBudgetExceeded: decision budget exhausted"))
      << findings[0].dump();
  EXPECT_TRUE(findings[0]["detail"].get<std::string>().ends_with(
      "); this page and the ones after it were not checked"));
  // Pages one and two and at most one question of page three; nothing of page four.
  const std::vector<std::string> asked = asked_claims(server);
  EXPECT_EQ(asked.size(), 5u);
  for (const std::string& claim : asked) {
    EXPECT_FALSE(claim.starts_with("Sentence 7") || claim.starts_with("Sentence 8")) << claim;
  }
}

TEST(CitationCheckTest, TheVerdictsGiveTheirFindings) {
  test_support::TempDir dir;
  TestHttpServer server;
  const fs::path repo = cite_repository(dir.path());
  const auto client = cite_client(cite_settings(server));
  const std::string page = "The store keeps line two in memory [src/store.py:L2-L3].\n";
  struct VerdictCase {
    const char* verdict;
    std::vector<CiteJson> expected;
  };
  const std::vector<VerdictCase> cases = {
      {"contradicts",
       {{{"severity", "medium"},
         {"kind", "citation-contradicted"},
         {"pages", {"store"}},
         {"detail", "[src/store.py:L2-L3] the cited lines contradict: \"The store keeps line two in memory.\""}}}},
      {"says_nothing",
       {{{"severity", "low"},
         {"kind", "citation-unsupported"},
         {"pages", {"store"}},
         {"detail",
          "[src/store.py:L2-L3] the cited lines say nothing about: \"The store keeps line two in memory.\""}}}},
      {"supports", {}},
  };
  for (const VerdictCase& verdict : cases) {
    server.decide_by({verdict.verdict});
    const std::vector<CiteJson> findings = citation_lint_findings(client.get(), {{"store", page}}, repo);
    EXPECT_EQ(findings, verdict.expected) << verdict.verdict;
    // The key order is part of a finding.
    if (!findings.empty()) EXPECT_EQ(findings[0].dump(), verdict.expected[0].dump());
  }
  EXPECT_EQ(server.requests().size(), cases.size());
}

TEST(CitationCheckTest, AnEndpointFailingPastItsRetriesEndsTheRunOnce) {
  test_support::TempDir dir;
  TestHttpServer server;
  const fs::path repo = cite_repository(dir.path());
  decision::DecisionConfig config = cite_settings(server);
  config.max_parallel_calls = 1;
  const auto client = cite_client(config);
  server.set_outage({{"status", 500}});
  test_support::CapturedLog log("vantel_zorvane.wiki.citation_check");

  const std::vector<CiteJson> findings =
      citation_lint_findings(client.get(), {{"one", cite_page(3)}, {"two", cite_page(2, 4)}}, repo);

  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["severity"], "low");
  EXPECT_EQ(findings[0]["kind"], "citation-check-failed");
  EXPECT_EQ(findings[0]["pages"], CiteJson::array({"one"}));
  EXPECT_TRUE(findings[0]["detail"].get<std::string>().starts_with("the citation check stopped here (DecisionError: "))
      << findings[0].dump();
  // The first question's two attempts; no later question, no later page.
  EXPECT_EQ(asked_claims(server), (std::vector<std::string>(2, "Sentence 1 names value 1.")));
  const auto warnings = log.at_least(logging::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, CITATION_CHECK_FAILED_WARNING);
  EXPECT_TRUE(warnings[0].exception.has_value());
}

TEST(CitationCheckTest, ChecksFailingAtOnceOnOneCheckerWarnOnce) {
  test_support::TempDir dir;
  TestHttpServer server;
  const fs::path repo = cite_repository(dir.path());
  const auto client = cite_client(cite_settings(server));
  server.set_outage({{"status", 500}});
  test_support::CapturedLog log("vantel_zorvane.wiki.citation_check");
  CitationChecker checker(*client, repo);

  std::vector<std::optional<CitationCheck>> results(3);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = checker.check(cite_page(2, 1 + 2 * static_cast<int>(i))); });
  }
  for (std::thread& thread : threads) thread.join();

  for (const auto& result : results) EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(checker.failed());
  ASSERT_TRUE(checker.failure().has_value());
  EXPECT_TRUE(checker.failure()->starts_with("DecisionError: ")) << *checker.failure();
  EXPECT_LE(utils::code_point_length(*checker.failure()), FAILURE_CHARS);
  EXPECT_EQ(log.at_least(logging::LogLevel::warning).size(), 1u);
  // A failed checker asks nothing more.
  server.set_outage(CiteJson::object());
  const std::size_t before = server.requests().size();
  EXPECT_FALSE(checker.check(cite_page(1)).has_value());
  EXPECT_EQ(server.requests().size(), before);
}

TEST(CitationCheckTest, AFailedQuestionEndsThePageWithItsError) {
  test_support::TempDir dir;
  TestHttpServer server;
  const fs::path repo = cite_repository(dir.path());
  decision::DecisionConfig config = cite_settings(server);
  config.max_parallel_calls = 1;
  const auto client = cite_client(config);
  server.plan(CiteJson::array({cite_reply("supports"), cite_reply("maybe"), cite_reply("supports")}));

  EXPECT_THROW(check_citations(*client, cite_page(3), repo, 20), decision::InvalidAnswer);
  EXPECT_EQ(asked_claims(server), (std::vector<std::string>{"Sentence 1 names value 1.", "Sentence 2 names value 2."}));
}

TEST(CitationCheckTest, WithoutConsentNothingIsAskedAndTheCheckIsSkipped) {
  test_support::TempDir dir;
  TestHttpServer server;
  const fs::path repo = cite_repository(dir.path());
  const std::vector<std::pair<std::string, std::string>> texts = {{"one", cite_page(2)}};
  const CiteJson skipped = {{"severity", "low"},
                            {"kind", "citation-check-skipped"},
                            {"pages", CiteJson::array()},
                            {"detail",
                             "decision_model.wiki_check_citations is on, but the check uploads the cited source lines "
                             "and decision_model.allow_source_upload is off: the identifier check stays"}};

  decision::DecisionConfig no_consent = cite_settings(server);
  no_consent.allow_source_upload = false;
  decision::DecisionConfig switched_off = cite_settings(server);
  switched_off.wiki_check_citations = false;
  decision::DecisionConfig no_key = cite_settings(server);
  no_key.api_key.reset();
  struct ConsentCase {
    const char* name;
    std::shared_ptr<decision::DecisionClient> client;
    std::vector<CiteJson> expected;
  };
  const std::vector<ConsentCase> cases = {
      {"no consent", cite_client(no_consent), {skipped}},
      {"switch off", cite_client(switched_off), {}},
      {"not configured", cite_client(no_key), {}},
      {"no client", nullptr, {}},
  };
  for (const ConsentCase& consent : cases) {
    EXPECT_EQ(CitationChecker::enabled(consent.client.get(), repo), nullptr) << consent.name;
    std::vector<CiteJson> findings = citation_lint_findings(consent.client.get(), texts, repo);
    EXPECT_EQ(findings, consent.expected) << consent.name;
    // Each call gives a fresh finding.
    if (!findings.empty()) findings[0]["detail"] = "changed";
    EXPECT_EQ(citation_lint_findings(consent.client.get(), texts, repo), consent.expected) << consent.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(CitationCheckTest, AStoppedRunAsksNothingMore) {
  test_support::TempDir dir;
  TestHttpServer server;
  const fs::path repo = cite_repository(dir.path());
  const auto client = cite_client(cite_settings(server));
  server.decide_by({"supports"});

  const std::vector<CiteJson> findings =
      citation_lint_findings(client.get(), {{"one", cite_page(2)}, {"two", cite_page(1)}}, repo, [] { return true; });

  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["pages"], CiteJson::array({"one"}));
  EXPECT_EQ(findings[0]["detail"],
            "the citation check stopped here (DecisionStopped: the pass was asked to stop); this page and the ones "
            "after it were not checked");
  EXPECT_TRUE(server.requests().empty());
}

TEST(CitationCheckTest, AsksOnThePoolsNamedThreadsOnly) {
  test_support::TempDir dir;
  TestHttpServer server;
  const fs::path repo = cite_repository(dir.path());
  server.decide_by({"supports"});
  struct PoolCase {
    std::int64_t parallel;
    std::size_t most_threads;
  };
  for (const PoolCase& pool : {PoolCase{1, 1}, PoolCase{3, 3}, PoolCase{64, MAX_CITATION_CHECK_THREADS}}) {
    std::mutex names_mutex;
    std::set<std::string> names;
    decision::ClientSeams seams;
    seams.transport = [&](const http::HttpRequest& request, const http::StopPredicate& should_stop) {
      {
        std::lock_guard lock(names_mutex);
        names.insert(logging::this_thread_name());
      }
      return http::curl_transport(request, should_stop);
    };
    decision::DecisionConfig config = cite_settings(server);
    config.max_parallel_calls = pool.parallel;
    const auto client = cite_client(config, nullptr, seams);

    const CitationCheck check = check_citations(*client, cite_page(30), repo, 30);

    EXPECT_EQ(check.checked.size(), 30u);
    for (std::size_t i = 0; i < check.checked.size(); ++i) EXPECT_EQ(check.checked[i].claim.start, static_cast<std::int64_t>(i + 1));
    std::lock_guard lock(names_mutex);
    EXPECT_FALSE(names.empty());
    EXPECT_LE(names.size(), pool.most_threads);
    for (const std::string& name : names) {
      EXPECT_TRUE(name.starts_with("wiki-cite-")) << name;
      EXPECT_LE(std::stoll(name.substr(std::string("wiki-cite-").size())), static_cast<long long>(pool.most_threads));
    }
  }
}

TEST(CitationCheckTest, TheHolderKeepsOneCheckerPerClientObject) {
  test_support::TempDir dir;
  TestHttpServer server;
  const fs::path repo = cite_repository(dir.path());
  server.decide_by({"supports"});
  decision::DecisionConfig no_consent = cite_settings(server);
  no_consent.allow_source_upload = false;
  CitationCheckHolder holder(repo);

  EXPECT_FALSE(holder.check_page_citations(cite_client(no_consent), cite_page(1)).has_value());
  EXPECT_EQ(holder.checker(), nullptr);

  const auto first = cite_client(cite_settings(server));
  ASSERT_TRUE(holder.check_page_citations(first, cite_page(2)).has_value());
  CitationChecker* checker = holder.checker();
  ASSERT_NE(checker, nullptr);
  ASSERT_TRUE(holder.check_page_citations(first, cite_page(1, 3)).has_value());
  EXPECT_EQ(holder.checker(), checker);
  EXPECT_EQ(checker->budget().calls(), 3);

  // A failure turns the run's checker off for good.
  server.set_outage({{"status", 500}});
  EXPECT_FALSE(holder.check_page_citations(first, cite_page(1, 4)).has_value());
  server.set_outage(CiteJson::object());
  EXPECT_FALSE(holder.check_page_citations(first, cite_page(1, 5)).has_value());
  EXPECT_EQ(holder.checker(), checker);
  EXPECT_TRUE(checker->failed());

  // Another client object: a new checker, a fresh budget, no failure.
  const auto second = cite_client(cite_settings(server));
  const std::optional<CitationCheck> check = holder.check_page_citations(second, cite_page(1, 6));
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->checked.size(), 1u);
  EXPECT_FALSE(holder.checker()->failed());
  EXPECT_EQ(holder.checker()->budget().calls(), 1);
}

CheckedClaim checked_claim(std::string claim, std::int64_t start, decision::CitationVerdict verdict) {
  return {{std::move(claim), "src/db.py", start, start + 2}, {verdict, 0.9, 0.0}};
}

TEST(CitationCheckRecordTest, TheScoreCountsSupportedSentences) {
  using decision::CitationVerdict;
  struct ScoreCase {
    std::vector<CitationVerdict> verdicts;
    std::optional<double> score;
  };
  const std::vector<ScoreCase> cases = {
      {{}, std::nullopt},
      {{CitationVerdict::supports, CitationVerdict::supports}, 1.0},
      {{CitationVerdict::supports, CitationVerdict::contradicts, CitationVerdict::says_nothing,
        CitationVerdict::says_nothing},
       0.25},
      {{CitationVerdict::supports, CitationVerdict::supports, CitationVerdict::supports, CitationVerdict::contradicts},
       0.75},
  };
  for (const ScoreCase& score : cases) {
    CitationCheck check;
    check.skipped = 5;
    for (const CitationVerdict verdict : score.verdicts) check.checked.push_back(checked_claim("A claim here.", 1, verdict));
    EXPECT_EQ(check.score(), score.score);
  }
  const CitationCheck nothing_checked{{}, 5};
  EXPECT_TRUE(nothing_checked.findings("p").empty());
  EXPECT_TRUE(nothing_checked.warnings().empty());
}

TEST(CitationCheckRecordTest, FindingsQuoteTheClaimCutAndWarningsNameNoPage) {
  using decision::CitationVerdict;
  const std::string long_claim = std::string(159, 'a') + "\xc3\xa9" + std::string(40, 'b');
  CitationCheck check;
  check.checked = {checked_claim("Supported claim.", 1, CitationVerdict::supports),
                   checked_claim(long_claim, 40, CitationVerdict::contradicts),
                   checked_claim("It says \"quoted\" words.", 7, CitationVerdict::says_nothing),
                   checked_claim("It says \"quoted\" words.", 20, CitationVerdict::says_nothing)};

  const std::vector<CiteJson> findings = check.findings("db");
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[0].dump(),
            CiteJson({{"severity", "medium"},
                      {"kind", "citation-contradicted"},
                      {"pages", {"db"}},
                      {"detail", "[src/db.py:L40-L42] the cited lines contradict: \"" + std::string(159, 'a') +
                                     "\xc3\xa9\""}})
                .dump());
  EXPECT_EQ(findings[1]["detail"], "[src/db.py:L7-L9] the cited lines say nothing about: \"It says \"quoted\" words.\"");
  EXPECT_EQ(findings[2]["detail"], "[src/db.py:L20-L22] the cited lines say nothing about: \"It says \"quoted\" words.\"");
  EXPECT_EQ(findings[2]["severity"], "low");

  const std::vector<std::string> warnings = check.warnings();
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "citation-contradicted: [src/db.py:L40-L42] the cited lines contradict: \"" +
                             std::string(159, 'a') + "\xc3\xa9\"");
  EXPECT_EQ(warnings[1], "citation-unsupported: " + findings[1]["detail"].get<std::string>());
}

}  // namespace
}  // namespace vantel_zorvane::wiki
