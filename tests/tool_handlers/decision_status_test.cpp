// The decision model's part of the status answer, from a real client over the tests'
// endpoint and a real index: the configured cap, and the reached cap named as the reason
// the model does not call.
#include "vantel_zorvane/tool_handlers/status/decision_status.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/decision/decision_cache.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using StatusJson = nlohmann::ordered_json;

StatusJson priced_reply(double cost) {
  return {{"status", 200},
          {"body",
           {{"model", "judge-build-2"},
            {"answers", {{"pick", {{"choice", "a"}, {"confidence", 0.9}}}}},
            {"usage", {{"input_tokens", 40}, {"output_tokens", 2}, {"cost", cost}}}}}};
}

TEST(DecisionStatusTest, TheStatusShowsTheConfiguredCapAndNamesItOnceReached) {
  test_support::TempDir dir;
  test_support::TestHttpServer server;
  storage::Repository repository(dir.path() / "index.db");
  auto cache = std::make_shared<decision::RepositoryCache>(repository);
  decision::DecisionConfig config;
  config.enabled = true;
  config.endpoint_url = server.url("/decide");
  config.model = "judge";
  config.api_key = "sk-status-8d1c";
  config.daily_cost_cap_usd = 0.5;
  config.price_usd_per_million_input_tokens = 2.0;
  config.price_usd_per_million_output_tokens = 250.0;
  config.max_output_tokens_per_call = 1000;  // a call may cost $0.25 and its input
  decision::DecisionClient client(config, cache);
  const StatusJson question = {{"pick", decision::choice("Which?", {{"a", std::nullopt}, {"b", std::nullopt}})}};

  const StatusJson fresh = decision_model_status(&client, repository, std::nullopt);
  EXPECT_EQ(fresh["configured"], true);
  EXPECT_EQ(fresh["inactive_reason"], nullptr);
  EXPECT_EQ(fresh["daily_cap_usd"], 0.5);

  server.plan(StatusJson::array({priced_reply(0.25)}));
  client.decide("one", question, "rerank-1");
  const StatusJson one = decision_model_status(&client, repository, std::nullopt);
  EXPECT_EQ(one["inactive_reason"], nullptr) << one.dump();
  EXPECT_EQ(one["spent_today_usd"], 0.25);

  // $0.25 spent: the next call may cost more than the quarter left.
  EXPECT_THROW(client.decide("two", question, "rerank-1"), decision::DecisionBudgetExceeded);
  const StatusJson capped = decision_model_status(&client, repository, std::nullopt);
  EXPECT_EQ(capped["configured"], true);
  EXPECT_EQ(capped["inactive_reason"].get<std::string>().rfind(
                "the daily decision cost cap is reached: $0.2500 of $0.50 spent today (UTC) and the next call may cost "
                "up to $0.25",
                0),
            0u)
      << capped.dump();
  EXPECT_EQ(capped["daily_cap_usd"], 0.5);
  EXPECT_EQ(server.requests().size(), 1u);
  cache->close();
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
