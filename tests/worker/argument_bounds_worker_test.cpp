// Every text argument of every served tool, through a real repository worker and its socket:
// text past its bound, a megabyte of it and text holding a NUL are refused at admission,
// naming the argument and the bound, in an answer of a few kilobytes; text at its bound is
// served without a raw SQLite or exec error. The table walks the served registry, so an
// argument declared later is covered without a new case.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker::testing {
namespace {

using tools::Json;

// The most bytes any of these answers may take.
constexpr std::size_t ANSWER_MOST = 64 * 1024;
constexpr std::size_t MEGABYTE = 1024 * 1024;

// Texts of failures below the tools that no answer may carry.
constexpr const char* RAW_FAILURES[] = {"LIKE or GLOB", "too complex", "Argument list too long", "sqlite", "SQLITE",
                                        "tool failed"};

struct BoundCase {
  std::string label;
  std::string tool;
  Json arguments;
  std::string refusal;  // what the error must hold; empty: any answer without a raw failure
};

// The action a parameter is asked with: the first it serves, else the tool's default.
std::optional<std::string> action_for(const tools::ToolSpec& tool, const tools::ParamSpec& param) {
  if (!tool.has_actions()) return std::nullopt;
  if (!param.applies_to.empty()) return param.applies_to.front();
  return tool.default_action ? *tool.default_action : tool.actions.front().name;
}

Json arguments_with(const std::optional<std::string>& action, const std::string& name, Json value) {
  Json arguments = Json::object();
  if (action) arguments["action"] = *action;
  arguments[name] = std::move(value);
  return arguments;
}

// The sentences of an answer, at any depth: its errors, messages, notes and hints.
std::vector<std::string> messages_in(const Json& answer) {
  static const std::set<std::string> SAID = {"error", "message", "note", "notes", "hint", "warning", "reason"};
  std::vector<std::string> found;
  std::vector<std::pair<const Json*, bool>> stack{{&answer, false}};
  while (!stack.empty()) {
    const auto [value, said] = stack.back();
    stack.pop_back();
    if (value->is_string() && said) found.push_back(value->get<std::string>());
    if (value->is_array()) {
      for (const Json& item : *value) stack.push_back({&item, said});
    } else if (value->is_object()) {
      for (const auto& [key, item] : value->items()) stack.push_back({&item, said || SAID.contains(key)});
    }
  }
  return found;
}

std::vector<BoundCase> bound_cases() {
  std::vector<BoundCase> cases;
  for (const tools::ToolSpec& tool : tools::TOOLS().tools()) {
    for (const tools::ParamSpec& param : tool.params) {
      const bool list = param.type == tools::ParamType::array;
      if (param.type != tools::ParamType::string && !list) continue;
      const auto action = action_for(tool, param);
      const std::string label = tool.name + " " + action.value_or("") + " " + param.name;
      const auto value = [&](std::string text) { return list ? Json::array({std::move(text)}) : Json(std::move(text)); };
      const std::string bound = "at most " + std::to_string(param.max_chars) + " characters";
      cases.push_back({label + " past its bound", tool.name,
                       arguments_with(action, param.name, value(std::string(param.max_chars + 1, 'x'))), bound});
      cases.push_back({label + " a megabyte", tool.name, arguments_with(action, param.name, value(std::string(MEGABYTE, 'x'))),
                       bound});
      cases.push_back({label + " with a NUL", tool.name,
                       arguments_with(action, param.name, value(std::string("a\0evil", 6))), "'" + param.name + "'"});
      cases.push_back({label + " at its bound", tool.name,
                       arguments_with(action, param.name, value(std::string(param.max_chars, 'x'))), ""});
      if (list) {
        cases.push_back({label + " past its items", tool.name,
                         arguments_with(action, param.name, Json(std::vector<std::string>(param.max_items + 1, "a"))),
                         "at most " + std::to_string(param.max_items) + " items"});
      }
    }
  }
  return cases;
}

TEST(ArgumentBoundsWorker, EveryTextArgumentIsBoundedAndNeverHoldsANul) {
  test_support::WorkerFixture fixture;
  const std::vector<BoundCase> cases = bound_cases();
  ASSERT_GT(cases.size(), 100u);
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    for (const BoundCase& one : cases) {
      const Json answer = co_await test_support::call(*client, ++id, one.tool, one.arguments);
      const std::string text = tool_handlers::tool_result_text(answer);
      EXPECT_LE(text.size(), ANSWER_MOST) << one.label;
      for (const char* raw : RAW_FAILURES) {
        EXPECT_EQ(text.find(raw), std::string::npos) << one.label << ": " << text.substr(0, 500);
      }
      if (one.refusal.empty()) {
        // Text at its bound is served; what the answer says about it quotes only its start.
        for (const std::string& said : messages_in(answer)) {
          EXPECT_EQ(said.find(std::string(tools::QUOTED_ARGUMENT_CHARS + 1, 'x')), std::string::npos)
              << one.label << ": " << said.substr(0, 300);
        }
        continue;
      }
      const std::string error = answer.value("error", std::string());
      EXPECT_NE(error.find(one.refusal), std::string::npos) << one.label << ": " << text.substr(0, 500);
    }
    co_await worker.stop();
  }));
}

// The NUL cases of the table name what a NUL in a branch or a setting did before: git read
// the branch up to it, the setting stored the digits before it.
TEST(ArgumentBoundsWorker, ANulIsRefusedNotCut) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    Json branch_asked{{"action", "changes"}};
    branch_asked["branch"] = std::string("a\0evil", 6);
    const Json branch = co_await test_support::call(*client, 1, "git", branch_asked);
    EXPECT_EQ(branch.value("error", std::string()), "Parameter 'branch' of git must not hold a NUL character")
        << branch.dump();
    Json set_asked{{"action", "set"}, {"section", "index"}, {"key", "max_file_size_mb"}};
    set_asked["value"] = std::string("5\0009", 3);
    const Json setting = co_await test_support::call(*client, 2, "config", set_asked);
    EXPECT_EQ(setting.value("error", std::string()), "Parameter 'value' of config must not hold a NUL character")
        << setting.dump();
    const Json get_asked{{"action", "get"}, {"section", "index"}, {"key", "max_file_size_mb"}};
    const Json read = co_await test_support::call(*client, 3, "config", get_asked);
    EXPECT_EQ(read.dump().find("\"value\":5,"), std::string::npos) << read.dump();
    co_await worker.stop();
  }));
}

// Names and actions are text too: a megabyte of either is refused in a short answer.
TEST(ArgumentBoundsWorker, AHugeNameOrActionIsQuotedShort) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const std::string huge(MEGABYTE, 'q');
    Json many = Json::object();
    for (int i = 0; i < 5000; ++i) many["unknown_" + std::to_string(i)] = 1;
    const std::vector<std::pair<std::string, Json>> calls = {
        {"search", {{"query", "main"}, {huge, "x"}}},
        {"search", {{"action", huge}, {"query", "main"}}},
        {"symbol", {{"fqn", "app.main"}, {"depth", huge}}},
        {"files", many},
    };
    int id = 0;
    for (const auto& [tool, arguments] : calls) {
      const Json answer = co_await test_support::call(*client, ++id, tool, arguments);
      EXPECT_TRUE(answer.contains("error")) << answer.dump().substr(0, 300);
      EXPECT_LE(tool_handlers::tool_result_text(answer).size(), 4096u) << answer.dump().substr(0, 300);
    }
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
