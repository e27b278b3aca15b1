// The decision model's reranks through a real worker on a real repository, its settings
// read from the repository's configuration file and the key from the environment: explore's
// question route and the semantic search follow the endpoint's answers when switched on,
// a repeat is answered from the cache, nothing is asked when switched off, the day's cap
// holds across a restart, a hung endpoint leaves the orders as they were, and settings the
// client cannot call with leave the worker running with the status saying why. Over MCP,
// by the official SDK client, the status shows what a paid rerank spent.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "support/http_server.h"
#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/database/database.h"

#ifndef VZ_CLI_EXE
#define VZ_CLI_EXE VZ_DAEMON_EXE
#endif
#include "../gateway/mcp_process.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;
using test_support::TestHttpServer;

const std::string RERANK_KEY = "sk-rerank-5c1f0e93ab";
const std::string RERANK_QUESTION = "where do we work out what a customer owes on an invoice";

// The chance the planned replies give the candidate at `position`: C10 (behind the ten
// hits explore shows) first, then C02, C01, C00 and the rest in their order.
double planned_chance(std::size_t position) {
  switch (position) {
    case 10:
      return 0.95;
    case 2:
      return 0.9;
    case 1:
      return 0.5;
    case 0:
      return 0.3;
    default:
      return 0.2 - 0.005 * static_cast<double>(position);
  }
}

// A reply to either rerank, with "exists" for the semantic search's second question.
Json rerank_reply(double cost) {
  Json chances = Json::object();
  for (std::size_t position = 0; position < 30; ++position) chances[fmt::format("C{:02d}", position)] = planned_chance(position);
  return {{"status", 200},
          {"body",
           {{"model", "judge-build-3"},
            {"answers",
             {{"best", {{"choice", "C10"}, {"confidence", 0.9}, {"probabilities", chances}}}, {"exists", {{"noul", 0.8}}}}},
            {"usage", {{"input_tokens", 120}, {"output_tokens", 4}, {"cost", cost}}}}}};
}

// `names` in the order the planned chances give, the first `limit` of them.
std::vector<std::string> planned_order(const std::vector<std::string>& names, std::size_t limit = 100) {
  std::vector<std::size_t> positions(names.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  std::stable_sort(positions.begin(), positions.end(),
                   [](std::size_t a, std::size_t b) { return planned_chance(a) > planned_chance(b); });
  std::vector<std::string> ordered;
  for (const auto position : positions) {
    if (ordered.size() < limit) ordered.push_back(names[position]);
  }
  return ordered;
}

// The qualified names of a request's candidates, in label order (a line reads "kind fqn ...").
std::vector<std::string> candidate_fqns(const Json& request) {
  std::vector<std::string> names;
  for (const auto& [label, line] : request["body"]["state"]["candidates"].items()) {
    const std::string text = line.get<std::string>();
    const auto start = text.find(' ') + 1;
    names.push_back(text.substr(start, text.find(' ', start) - start));
  }
  return names;
}

struct RerankSettings {
  bool on = true;
  double cap = 1.0;
  double deadline = 30.0;
  bool upload = false;
};

void write_rerank_config(const fs::path& repo, const std::string& endpoint, const RerankSettings& settings) {
  const char* on = settings.on ? "true" : "false";
  test_support::write_file(repo / "memory" / "codebase-index" / "config.yaml",
                           fmt::format("decision_model:\n  enabled: true\n  endpoint_url: {}\n  model: judge\n"
                                       "  tool_deadline_s: {}\n  daily_cost_cap_usd: {}\n  allow_source_upload: {}\n"
                                       "  explore_rerank_results: {}\n  semantic_rerank_results: {}\n",
                                       endpoint, settings.deadline, settings.cap, settings.upload ? "true" : "false",
                                       on, on));
}

// Functions that share the question's words, so that the question has many hits and none of
// them is pinned by its name.
void write_billing_files(const fs::path& repo) {
  test_support::write_file(repo / "billing.py",
                           "def invoice_total(lines):\n    \"\"\"What the customer owes on an invoice.\"\"\"\n"
                           "    return sum(lines)\n\n\n"
                           "def invoice_tax(total):\n    \"\"\"The tax an invoice adds.\"\"\"\n    return total * 0.2\n\n\n"
                           "def invoice_discount(total, rate):\n    \"\"\"What a customer saves on an invoice.\"\"\"\n"
                           "    return total * rate\n\n\n"
                           "def customer_balance(invoices):\n    \"\"\"What a customer owes over every invoice.\"\"\"\n"
                           "    return sum(invoice_total(i) for i in invoices)\n\n\n"
                           "def send_invoice(invoice, customer):\n    \"\"\"Mails the invoice to the customer.\"\"\"\n"
                           "    return (invoice, customer)\n");
  test_support::write_file(repo / "ledger.py",
                           "class InvoiceLedger:\n    \"\"\"Every invoice of a customer.\"\"\"\n\n"
                           "    def owed(self, customer):\n        \"\"\"What the customer owes.\"\"\"\n        return 0\n\n"
                           "    def work_out_invoice(self, invoice):\n        \"\"\"Works out an invoice's lines.\"\"\"\n"
                           "        return invoice\n");
  test_support::git(repo, {"add", "-A"});
  test_support::git(repo, {"commit", "-q", "-m", "billing"});
}

std::vector<std::string> fqns_of(const Json& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.value("fqn", ""));
  return names;
}

asio::awaitable<bool> rerank_within(const std::function<bool()>& done, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 50) && !done(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
  co_return done();
}

// Until the passes are idle and every symbol has its vector: before that the question's
// answer notes that meaning was not searched.
asio::awaitable<bool> every_symbol_embedded(RepoWorker& worker, const test_support::WorkerFixture& fixture) {
  const auto symbols = [&] { return test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbols"); };
  const auto embedded = [&] { return test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings"); };
  co_return co_await rerank_within([&] { return worker.state().passes->idle() && embedded() == symbols(); }, 30.0);
}

// What one worker on the repository answers: the question twice, then the semantic search
// twice, once every symbol has its vector; then the decision model's status.
struct RerankAnswers {
  Json explored;
  Json explored_again;
  Json searched;
  Json searched_again;
  Json decision_model;
};

RerankAnswers rerank_answers(const test_support::WorkerFixture& fixture) {
  RerankAnswers answers;
  const Json question{{"query", RERANK_QUESTION}, {"token_budget", 8000}};
  const Json semantic{{"action", "semantic"}, {"query", RERANK_QUESTION}};
  const Json check{{"action", "check"}};
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_TRUE(co_await every_symbol_embedded(worker, fixture));
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    answers.explored = co_await test_support::call(*client, 1, "explore", question);
    answers.explored_again = co_await test_support::call(*client, 2, "explore", question);
    answers.searched = co_await test_support::call(*client, 3, "search", semantic);
    answers.searched_again = co_await test_support::call(*client, 4, "search", semantic);
    answers.decision_model = (co_await test_support::call(*client, 5, "status", check))["decision_model"];
    co_await worker.stop();
  }));
  return answers;
}

TEST(DecisionRerankWorker, TheQuestionAndTheSemanticSearchFollowTheAnswersOnlyWhenSwitchedOn) {
  test_support::WorkerFixture fixture;
  write_billing_files(fixture.repo());
  TestHttpServer server;
  server.expect({{"authorization", "Bearer " + RERANK_KEY}, {"members", {"model", "state", "questions"}}});
  test_support::ScopedEnv key("VANTEL_ZORVANE_DECISION_API_KEY", RERANK_KEY);

  write_rerank_config(fixture.repo(), server.url("/decide"), {.on = false});
  const RerankAnswers off = rerank_answers(fixture);
  EXPECT_EQ(server.requests(), Json::array());
  const auto off_hits = fqns_of(off.explored["symbols"]);
  const auto off_page = fqns_of(off.searched["symbols"]);
  ASSERT_GE(off_hits.size(), 3u) << off.explored.dump();
  ASSERT_GE(off_page.size(), 3u) << off.searched.dump();
  EXPECT_EQ(fqns_of(off.explored_again["symbols"]), off_hits);
  EXPECT_FALSE(off.searched.contains("rerank")) << off.searched.dump();

  // A call booked under the search rerank's former feature name counts under its current one.
  {
    storage::Database index(indexing::index_db_path(fixture.repo()));
    index.execute("INSERT INTO decision_spend (paid_at, feature, key, model, cost, valid) "
                  "VALUES (datetime('now'), 'kovrand', 'k', 'judge', 0, 1)");
  }
  write_rerank_config(fixture.repo(), server.url("/decide"), {});
  server.plan(Json::array({rerank_reply(0.01), rerank_reply(0.02)}));
  const RerankAnswers on = rerank_answers(fixture);
  const Json requests = server.requests();
  ASSERT_EQ(requests.size(), 2u) << requests.dump();
  // The question's head holds the hits explore shows, in their order, and one from behind
  // them, which the answer moves to the front; the search's head is its page.
  const auto head = candidate_fqns(requests[0]);
  ASSERT_EQ(head.size(), off_hits.size() + 1) << requests[0].dump();
  EXPECT_EQ(std::vector<std::string>(head.begin(), head.end() - 1), off_hits);
  EXPECT_EQ(fqns_of(on.explored["symbols"]), planned_order(head, off_hits.size())) << on.explored.dump();
  EXPECT_EQ(fqns_of(on.explored["symbols"]).front(), head.back());
  EXPECT_EQ(candidate_fqns(requests[1]), off_page);
  EXPECT_EQ(fqns_of(on.searched["symbols"]), planned_order(off_page)) << on.searched.dump();
  EXPECT_EQ(on.searched["rerank"],
            (Json{{"calls", 1}, {"cached", false}, {"input_tokens", 120}, {"cost_usd", 0.02}, {"exists", 0.8}}));
  // The repeats are answered from the cache: the same order, no further request, no cost.
  EXPECT_EQ(fqns_of(on.explored_again["symbols"]), fqns_of(on.explored["symbols"]));
  EXPECT_EQ(fqns_of(on.searched_again["symbols"]), fqns_of(on.searched["symbols"]));
  EXPECT_EQ(on.searched_again["rerank"],
            (Json{{"calls", 0}, {"cached", true}, {"input_tokens", 0}, {"cost_usd", 0.0}, {"exists", 0.8}}));

  for (const auto& request : requests) {
    EXPECT_EQ(request["path"], "/decide");
    EXPECT_EQ(request["headers"].value("Authorization", ""), "Bearer " + RERANK_KEY);
    EXPECT_EQ(request["body"].dump().find(RERANK_KEY), std::string::npos);
    EXPECT_EQ(request["body"]["model"], "judge");
    EXPECT_EQ(request["body"]["state"]["query"], RERANK_QUESTION);
    // Without decision_model.allow_source_upload no docstring goes out.
    EXPECT_EQ(request["body"].dump().find("Mails the invoice"), std::string::npos) << request.dump();
  }
  EXPECT_EQ(requests[0]["body"]["questions"].size(), 1u) << requests[0].dump();
  EXPECT_EQ(requests[1]["body"]["questions"]["exists"]["type"], "noul") << requests[1].dump();
  EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM decision_spend WHERE valid = 1"), 3);
  EXPECT_EQ(on.decision_model["spent_today_usd"], 0.03) << on.decision_model.dump();
  EXPECT_EQ(on.decision_model["decision_spend_by_feature"]["rerank"]["calls"], (Json{{"today", 1}, {"total", 1}}));
  EXPECT_EQ(on.decision_model["decision_spend_by_feature"]["semantic_rerank"]["calls"], (Json{{"today", 2}, {"total", 2}}));
  EXPECT_FALSE(on.decision_model["decision_spend_by_feature"].contains("kovrand")) << on.decision_model.dump();
}

// The day's cap, read back from the ledger by a worker started later the same day: once
// spent, no further paid call is made, while a cached answer still reorders.
TEST(DecisionRerankWorker, TheDaysCapStopsFurtherPaidCallsAcrossARestart) {
  test_support::WorkerFixture fixture;
  write_billing_files(fixture.repo());
  TestHttpServer server;
  test_support::ScopedEnv key("VANTEL_ZORVANE_DECISION_API_KEY", RERANK_KEY);
  write_rerank_config(fixture.repo(), server.url("/decide"), {.on = false});
  const RerankAnswers off = rerank_answers(fixture);
  write_rerank_config(fixture.repo(), server.url("/decide"), {.cap = 0.05});
  server.plan(Json::array({rerank_reply(0.06), rerank_reply(0.01), rerank_reply(0.01)}));
  const std::string capped = "the daily decision cost cap is reached: $0.0600 of $0.05 spent today (UTC)";
  for (const char* run : {"first", "after a restart"}) {
    SCOPED_TRACE(run);
    const RerankAnswers on = rerank_answers(fixture);
    const auto head = candidate_fqns(server.requests()[0]);
    EXPECT_EQ(fqns_of(on.explored["symbols"]), planned_order(head, off.explored["symbols"].size()));
    EXPECT_EQ(fqns_of(on.searched["symbols"]), fqns_of(off.searched["symbols"]));
    EXPECT_EQ(on.searched["rerank"], (Json{{"calls", 0}, {"error", capped}})) << on.searched.dump();
    EXPECT_EQ(on.searched_again["rerank"], (Json{{"calls", 0}, {"error", capped}})) << on.searched_again.dump();
    EXPECT_EQ(on.decision_model["spent_today_usd"], 0.06) << on.decision_model.dump();
    EXPECT_EQ(on.decision_model["configured"], true) << on.decision_model.dump();
    EXPECT_EQ(on.decision_model["inactive_reason"], capped) << on.decision_model.dump();
    EXPECT_EQ(server.requests().size(), 1u) << server.requests().dump();
  }
}

// An endpoint that never answers: each rerank ends by the tool deadline and keeps the order.
TEST(DecisionRerankWorker, AHungEndpointLeavesBothOrdersAsTheyWereAndSaysSo) {
  test_support::WorkerFixture fixture;
  write_billing_files(fixture.repo());
  TestHttpServer server;
  test_support::ScopedEnv key("VANTEL_ZORVANE_DECISION_API_KEY", RERANK_KEY);
  write_rerank_config(fixture.repo(), server.url("/decide"), {.on = false});
  const RerankAnswers off = rerank_answers(fixture);
  write_rerank_config(fixture.repo(), server.url("/decide"), {.deadline = 1.0});
  server.set_outage(Json{{"hang", true}});
  const RerankAnswers on = rerank_answers(fixture);
  server.set_outage(Json::object());
  EXPECT_EQ(fqns_of(on.explored["symbols"]), fqns_of(off.explored["symbols"]));
  EXPECT_EQ(fqns_of(on.searched["symbols"]), fqns_of(off.searched["symbols"]));
  const Json notes = on.explored.value("notes", Json::array());
  EXPECT_NE(std::find(notes.begin(), notes.end(), retrieval::RERANK_FAILED_NOTE), notes.end()) << on.explored.dump();
  EXPECT_EQ(on.searched["rerank"]["calls"], 0) << on.searched.dump();
  EXPECT_EQ(on.searched["rerank"].value("error", "").rfind("the decision call ran out of its deadline", 0), 0u)
      << on.searched.dump();
  // Each call was sent and never read: booked as unanswered, and nothing was cached.
  EXPECT_EQ(on.decision_model["configured"], true) << on.decision_model.dump();
  for (const char* feature : {"rerank", "semantic_rerank"}) {
    EXPECT_EQ(on.decision_model["decision_spend_by_feature"][feature]["unanswered"], (Json{{"today", 2}, {"total", 2}}))
        << on.decision_model.dump();
  }
  EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM decision_cache"), 0);
}

// Settings the client cannot call with: the worker runs, explore answers without the model
// and the status says why, with the configured cap.
struct UnusableSettings {
  std::string endpoint;
  std::optional<std::string> key;  // in the environment
  std::string file_lines;          // more lines of the section
  std::string reason;
};

TEST(DecisionRerankWorker, UnusableSettingsLeaveTheWorkerRunningAndTheStatusSaysWhy) {
  const std::vector<UnusableSettings> cases = {
      {"http://example.com/x", RERANK_KEY, "",
       "decision_model.endpoint_url must use https:// unless its host is a loopback address (the API key would cross the network "
       "in clear)"},
      {"ftp://127.0.0.1/x", RERANK_KEY, "", "decision_model.endpoint_url must start with http:// or https://"},
      // The key is taken from the environment only.
      {"http://127.0.0.1:9/decide", std::nullopt, "  api_key: sk-in-the-file-77\n",
       "the VANTEL_ZORVANE_DECISION_API_KEY environment variable is not set"},
  };
  const Json check_arguments{{"action", "check"}};
  const Json question{{"query", RERANK_QUESTION}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.endpoint);
    test_support::WorkerFixture fixture;
    write_billing_files(fixture.repo());
    test_support::ScopedEnv key("VANTEL_ZORVANE_DECISION_API_KEY", each.key);
    write_rerank_config(fixture.repo(), each.endpoint, {.cap = 0.37});
    std::ofstream(fixture.repo() / "memory" / "codebase-index" / "config.yaml", std::ios::app) << each.file_lines;
    test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
      RepoWorker worker(fixture.repo(), fixture.options());
      co_await worker.start();
      co_await worker.wait_for_index_pass();
      EXPECT_TRUE(co_await every_symbol_embedded(worker, fixture));
      auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
      const Json check = co_await test_support::call(*client, 1, "status", check_arguments);
      const Json& decision_model = check["decision_model"];
      EXPECT_EQ(decision_model["configured"], false) << check.dump();
      EXPECT_EQ(decision_model["inactive_reason"], each.reason) << check.dump();
      // The configured cap, also when the endpoint was refused.
      EXPECT_EQ(decision_model["daily_cap_usd"], 0.37) << check.dump();
      const Json explored = co_await test_support::call(*client, 2, "explore", question);
      EXPECT_FALSE(explored["symbols"].empty()) << explored.dump();
      EXPECT_FALSE(explored.contains("notes")) << explored.dump();
      co_await worker.stop();
    }));
  }
}

TEST(DecisionRerankWorker, OverMcpTheStatusShowsTheSpendOfAPaidRerank) {
  test_support::WorkerFixture fixture;
  write_billing_files(fixture.repo());
  TestHttpServer server;
  server.expect({{"authorization", "Bearer " + RERANK_KEY}, {"members", {"model", "state", "questions"}}});
  server.plan(Json::array({rerank_reply(0.1234567)}));
  test_support::ScopedEnv key("VANTEL_ZORVANE_DECISION_API_KEY", RERANK_KEY);
  write_rerank_config(fixture.repo(), server.url("/decide"), {.upload = true});
  const Json asked = Json::array({{{"name", "explore"}, {"arguments", {{"query", RERANK_QUESTION}}}},
                                  {{"name", "status"}, {"arguments", {{"action", "check"}}}}});
  Json seen;
  {
    test_support::McpProcess client(fixture.repo(), fixture.dir.path() / "mcp_state", "node",
                                    test_support::McpProcess::sdk_client(VZ_CLI_EXE, fixture.repo(),
                                                                         {"calls", asked.dump()}));
    const auto line = client.read_line(180000);
    ASSERT_TRUE(line) << "the client reported nothing";
    ASSERT_EQ(client.wait(), 0) << *line;
    seen = Json::parse(*line);
  }
  ASSERT_EQ(seen.value("event", ""), "calls") << seen.dump();
  ASSERT_EQ(seen["answers"].size(), 2u) << seen.dump();
  EXPECT_EQ(seen["answers"][0]["isError"], false) << seen.dump();
  const Json requests = server.requests();
  ASSERT_EQ(requests.size(), 1u) << requests.dump();
  // With decision_model.allow_source_upload the candidates carry their signatures and docstrings.
  EXPECT_NE(requests[0]["body"].dump().find("send_invoice in billing.py \u2014 def send_invoice(invoice, customer):: Mails "
                                            "the invoice to the customer."),
            std::string::npos)
      << requests[0].dump();
  const Json check = Json::parse(seen["answers"][1]["text"].get<std::string>());
  const Json& decision_model = check["decision_model"];
  EXPECT_EQ(decision_model["configured"], true) << check.dump();
  EXPECT_FALSE(decision_model.contains("inactive_reason")) << check.dump();
  EXPECT_EQ(decision_model["served_model"], "judge-build-3") << check.dump();
  EXPECT_EQ(decision_model["spent_today_usd"], 0.123457) << check.dump();
  EXPECT_EQ(decision_model["daily_cap_usd"], 1.0) << check.dump();
  const Json both = {{"today", 1}, {"total", 1}};
  const Json none = {{"today", 0}, {"total", 0}};
  EXPECT_EQ(decision_model["decision_spend_by_feature"],
            (Json{{"rerank",
                   {{"calls", both}, {"invalid", none}, {"unanswered", none},
                    {"cost_usd", {{"today", 0.123457}, {"total", 0.123457}}}}}}))
      << check.dump();
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
