// The JSON files of users that the setup rewrites (agents' MCP files, Claude Code's settings):
// parsed for a step to change, then written in the setup's form (two-space indentation, one
// member or element per line, members in the order read, every character beyond ASCII as a
// \u escape, one final line feed) with each number the file held written back as its own
// text, so 12345678901234567890123, 1e5 or -0 stay as the user wrote them.
//
// Pure functions of text; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::setup {

// A parsed file: its value, and each number it held by JSON pointer ("/mcpServers/a/timeout")
// with the text it was written as and the value read from that text.
struct SetupDocument {
  nlohmann::ordered_json value;
  std::map<std::string, std::pair<std::string, nlohmann::ordered_json>> numbers;
  bool operator==(const SetupDocument&) const = default;
};

// Why `text` cannot be read as JSON, or none when it parses into `document`. A byte order mark
// and nesting deeper than utils::MAX_JSON_DEPTH are refused; the fault is the parser's own
// description without its exception tag ("parse error at line 1, column 2: ...").
std::optional<std::string> parse_setup_json(const std::string& text, SetupDocument& document);

// `document.value` in the written form. A number standing where the file held one of the same
// value is written as the file wrote it; any other number as utils::json_dumps writes it.
// Walks with an explicit stack.
std::string setup_json_text(const SetupDocument& document);

}  // namespace vantel_zorvane::setup
