// The SDK client's "calls" mode from a test: one MCP session that makes the calls in turn and
// reports every answer, and the parsed text of one answer that must not be an error.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/mcp_process.h"

namespace vantel_zorvane::test_support {

// What the client reports for `wanted` ({"name", "arguments"[, "until"]} each); an empty
// object, with a failure, when it reports nothing within `timeout_ms`.
inline nlohmann::ordered_json sdk_calls(const std::filesystem::path& repo, const std::filesystem::path& state,
                                        const nlohmann::ordered_json& wanted, int timeout_ms = 400000) {
  McpProcess client(repo, state, "node", McpProcess::sdk_client(VZ_CLI_EXE, repo, {"calls", wanted.dump()}));
  const auto line = client.read_line(timeout_ms);
  EXPECT_TRUE(line) << "the client reported nothing";
  EXPECT_EQ(client.wait(), 0);
  return line ? nlohmann::ordered_json::parse(*line) : nlohmann::ordered_json::object();
}

inline nlohmann::ordered_json sdk_answer(const nlohmann::ordered_json& seen, std::size_t index) {
  const nlohmann::ordered_json& answer = seen.at("answers").at(index);
  EXPECT_FALSE(answer.value("isError", true)) << answer;
  return nlohmann::ordered_json::parse(answer.value("text", std::string("{}")));
}

}  // namespace vantel_zorvane::test_support
