// Admission bounds every text argument of every declared tool and refuses a NUL in it: the
// table walks the declarations, so a parameter declared later is covered without a case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools_support.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tools {
namespace {

// Sends oversized, NUL-bearing and otherwise bad arguments through admission and looks for fixed
// fragments in the refusals. The first test walks the served registry, so its expected texts are
// built from each declaration's own limits. arguments_for makes the call under test, and
// refusal_of turns the thrown error into text that can be searched. The second test picks tools by
// name to check that a refusal stays short however long the input is. The last one moves the rule
// to construction, where a registry rejects an unusable bound.
constexpr std::size_t MEGABYTE = 1024 * 1024;
// The longest refusal a single bad argument may get.
constexpr std::size_t REFUSAL_MOST = 4096;

// Sets only the tested argument and, where the tool has actions, one the argument applies to: the
// first in applies_to, else the default, else the first declared. Other needed arguments may be
// absent, so a refusal can hold further problems, and callers search it for a fragment instead of
// comparing it whole.
Json arguments_for(const ToolSpec& tool, const ParamSpec& param, Json value) {
  Json arguments = Json::object();
  if (tool.has_actions()) {
    arguments["action"] = !param.applies_to.empty() ? param.applies_to.front()
                                                    : tool.default_action.value_or(tool.actions.front().name);
  }
  arguments[param.name] = std::move(value);
  return arguments;
}

// The refusal of the arguments, or "" when they were admitted.
std::string refusal_of(const ToolSpec& tool, const Json& arguments) {
  // Only ArgumentError becomes text. Another exception leaves the helper and fails the calling
  // test.
  try {
    normalize_arguments(tool, arguments);
  } catch (const ArgumentError& error) {
    return error.what();
  }
  return "";
}

TEST(TextBounds, EveryTextArgumentIsRefusedPastItsBoundAndWithANul) {
  std::size_t checked = 0;
  for (const ToolSpec& tool : registries::all_served().tools()) {
    for (const ParamSpec& param : tool.params) {
      const bool list = param.type == ParamType::array;
      if (param.type != ParamType::string && !list) continue;
      ++checked;
      // A list parameter gets a list of one item, so the same character bound is tried on the
      // item.
      const auto value = [&](std::string text) { return list ? Json::array({std::move(text)}) : Json(std::move(text)); };
      const std::string where = tool.name + " " + param.name;
      const std::string prefix = "Parameter '" + param.name + "' of " + tool.name + " must";
      const std::string bound = "at most " + std::to_string(param.max_chars) + " characters";
      // The first length is the smallest that must be refused: a bound of 200 gives 201 and "at
      // most 200 characters; it has 201". The megabyte shows that the refusal's size does not
      // follow the input's.
      for (const std::size_t length : {param.max_chars + 1, MEGABYTE}) {
        const std::string refusal = refusal_of(tool, arguments_for(tool, param, value(std::string(length, 'x'))));
        EXPECT_NE(refusal.find(prefix), std::string::npos) << where << ": " << refusal.substr(0, 300);
        EXPECT_NE(refusal.find(bound + "; it has " + std::to_string(length)), std::string::npos)
            << where << ": " << refusal.substr(0, 300);
        EXPECT_LE(refusal.size(), REFUSAL_MOST) << where;
      }
      // A bound counts characters, not bytes: the bound in two-byte characters is admitted.
      std::string accented;
      // These two bytes are one character in UTF-8, so a bound of 200 sends 400 bytes. Only the
      // bound's message must be absent, because the text may still be refused for another reason,
      // such as a missing argument.
      for (std::size_t i = 0; i < param.max_chars; ++i) accented += "\xc3\xa9";
      EXPECT_EQ(refusal_of(tool, arguments_for(tool, param, value(accented))).find(bound), std::string::npos) << where;
      // The explicit length 6 keeps the NUL and what follows it; without it the string would end
      // after "a".
      const std::string nul = refusal_of(tool, arguments_for(tool, param, value(std::string("a\0evil", 6))));
      EXPECT_NE(nul.find(prefix + " not hold a NUL character"), std::string::npos) << where << ": " << nul;
      EXPECT_EQ(nul.find('\0'), std::string::npos) << where;
      if (list) {
        // One item too many, each a single character, so it is the count that exceeds its limit.
        const std::string many = refusal_of(
            tool, arguments_for(tool, param, Json(std::vector<std::string>(param.max_items + 1, "a"))));
        EXPECT_NE(many.find(prefix + " hold at most " + std::to_string(param.max_items) + " items"), std::string::npos)
            << where << ": " << many.substr(0, 300);
      }
    }
  }
  // Guards against a walk that finds few or no text parameters and would pass without checking
  // much.
  EXPECT_GT(checked, 40u);
}

TEST(TextBounds, RefusalsQuoteOnlyAShortPrefixOfWhatWasSent) {
  const ToolSpec& search = registries::all_served().at("search");
  const ToolSpec& symbol = registries::all_served().at("symbol");
  const ToolSpec& status = registries::all_served().at("status");
  const ToolSpec& tests = registries::all_served().at("tests");
  const std::string huge(MEGABYTE, 'q');
  Json many = {{"query", "main"}};
  // 5000 unknown names make 5000 problems; "and 4990 more problems" means that ten are spelled
  // out.
  for (int i = 0; i < 5000; ++i) many["unknown_" + std::to_string(i)] = 1;
  const struct {
    const ToolSpec& tool;
    Json arguments;
    std::string says;
  } cases[] = {
      {search, {{"query", "main"}, {huge, "x"}}, "Unknown parameter 'qqqq"},
      {search, {{"query", "main"}, {"action", huge}}, "Unknown action 'qqqq"},
      {search, {{"query", "main"}, {"action", std::string("a\0b", 3)}}, "Unknown action 'a\\x00b'"},
      {symbol, {{"fqn", "app.main"}, {"depth", huge}}, "must be a whole number, not 'qqqq"},
      {symbol, {{"fqn", "app.main"}, {"direction", std::string(1000, 'd')}}, "be one of: "},
      {search, many, "and 4990 more problems"},
      {status, {{"action", "reindex"}, {"paths", {1, nullptr, Json::object()}}},
       "Parameter 'paths' of status must be a list of texts, not [1, None, {}] (its item 1 is no text)"},
      {tests, {{"action", "recommended"}, {"changed_files", {huge, 1}}}, "must be a list of texts, not ['qqqq"},
  };
  for (const auto& one : cases) {
    const std::string refusal = refusal_of(one.tool, one.arguments);
    EXPECT_NE(refusal.find(one.says), std::string::npos) << refusal.substr(0, 300);
    EXPECT_LE(refusal.size(), REFUSAL_MOST) << refusal.substr(0, 300);
  }
  // An unknown tool's name is quoted by its first 80 characters, by the error and the answer.
  try {
    normalize_arguments(std::string(1800, 't'), {{"query", "main"}}, registries::all_served());
    ADD_FAILURE() << "admitted";
  } catch (const UnknownToolError& error) {
    EXPECT_EQ(std::string(error.what()), "No tool is named '" + std::string(80, 't') + "...'");
  }
  // rfind with position 0 tests only the start of the text, so this checks a prefix.
  EXPECT_EQ(registries::all_served().unknown_tool_error(std::string(1800, 't')).rfind(
                "Unknown tool: " + std::string(80, 't') + "...; the tools are: ", 0),
            0u);
  // A number beyond 64 bits is brought to its bound with a note that quotes its first digits.
  const NormalizedArguments admitted = normalize_arguments(search, {{"query", "main"}, {"limit", std::string(5000, '9')}});
  // Must stop the test here on failure, because the next lines read notes[0].
  ASSERT_EQ(admitted.notes.size(), 1u);
  EXPECT_EQ(admitted.notes[0].rfind("'limit' 9999", 0), 0u) << admitted.notes[0];
  EXPECT_LE(admitted.notes[0].size(), 200u) << admitted.notes[0];
}

TEST(TextBounds, ARegistryRefusesAParameterThatTakesNoText) {
  // A bound of zero would leave room for the empty text alone, so the constructor throws before a
  // call can meet it.
  ToolSpec tool{.name = "t", .params = {{.name = "text", .type = ParamType::string, .max_chars = 0}}};
  EXPECT_THROW(ToolRegistry({tool}), std::invalid_argument);
}

}  // namespace
}  // namespace vantel_zorvane::tools
