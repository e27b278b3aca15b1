// The shared rows of a served tool through a real worker: the tool is listed, each case's
// expected fields come back in the worker's own request shape and as the text of MCP's
// tools/call, and every next step names a served tool and action.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "repo_worker_fixture.h"
#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::test_support {

// `Case` has `arguments` (the call's) and `fields` (key -> the expected value).
template <class Case>
asio::awaitable<void> expect_served_rows_owned(TestClient* client, int* id, std::string tool, std::vector<Case> cases) {
  co_await client->request(++*id, "tools/list", Json::object());
  const Json listed = co_await client->response(*id, 60.0);
  bool listed_tool = false;
  for (const auto& each : listed["result"]["tools"]) listed_tool = listed_tool || each["name"] == tool;
  EXPECT_TRUE(listed_tool) << listed.dump();
  for (const auto& each : cases) {
    const Json answer = co_await call(*client, ++*id, tool, each.arguments);
    for (auto field = each.fields.begin(); field != each.fields.end(); ++field) {
      EXPECT_EQ(answer.value(field.key(), Json()), field.value()) << field.key() << ": " << answer.dump();
    }
    for (const auto& step : answer.value("next_steps", Json::array())) {
      const tools::ToolSpec* named = tools::TOOLS().get(step.value("tool", std::string()));
      EXPECT_NE(named, nullptr) << step.dump();
      if (named != nullptr) EXPECT_NE(named->action(step["args"].value("action", Json(""))), nullptr) << step.dump();
    }
    const Json mcp{{"name", tool}, {"arguments", each.arguments}};
    co_await client->request(++*id, "tools/call", mcp);
    const Json response = co_await client->response(*id, 60.0);
    const Json& result = response["result"];
    EXPECT_FALSE(result.contains("isError")) << response.dump();
    const Json text = Json::parse(result["content"][0].value("text", std::string("{}")));
    for (auto field = each.fields.begin(); field != each.fields.end(); ++field) {
      EXPECT_EQ(text.value(field.key(), Json()), field.value()) << field.key();
    }
  }
}

// A plain function, so what a test passes is owned by the coroutine first.
template <class Case>
asio::awaitable<void> expect_served_rows(TestClient& client, int& id, std::string_view tool,
                                         const std::vector<Case>& cases) {
  return expect_served_rows_owned(&client, &id, std::string(tool), cases);
}

}  // namespace vantel_zorvane::test_support
