// What the gateway and the worker read of the registry: only what is built, the schemas and
// the tools list drawn from it, the facts of each call, and the instructions.
#include "vantel_zorvane/tools/tool_schemas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "tools_support.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/tools/tool_routes.h"

namespace vantel_zorvane::tools {
namespace {

// The view is narrowed at three levels. Tools missing from the table vanish, symbol keeps its two
// listed actions, and its parameters shrink to those that these actions use: depth now applies to
// callers alone, and direction, checked further down, is gone.
TEST(BuiltView, ServesOnlyBuiltToolsAndActionsAndWhatServesThem) {
  const ToolRegistry view = built_view(declared_tools(), {{"symbol", {"detail", "callers"}}});
  ASSERT_EQ(view.tools().size(), 1u);
  const ToolSpec& symbol = view.at("symbol");
  EXPECT_EQ(symbol.action_names(), (std::vector<std::string>{"detail", "callers"}));
  EXPECT_EQ(symbol.default_action, "detail");
  EXPECT_EQ(symbol.param_names(), (std::vector<std::string>{"fqn", "limit", "offset", "depth", "source_only"}));
  EXPECT_EQ(symbol.param("depth")->applies_to, (std::vector<std::string>{"callers"}));
  EXPECT_EQ(view.get("search"), nullptr);

  // An unbuilt action is refused like an unknown one, and no schema offers it.
  try {
    normalize_arguments(symbol, {{"action", "hierarchy"}, {"fqn", "a.b"}});
    // ADD_FAILURE records a failure without throwing, so a call that is wrongly admitted is
    // reported here, and the catch compares the text only when a refusal really came.
    ADD_FAILURE() << "admitted an unbuilt action";
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(), "Unknown action 'hierarchy' for symbol; it takes: detail, callers");
  }
  const Json schema = input_schema(symbol);
  EXPECT_EQ(schema["properties"]["action"]["enum"], Json::array({"detail", "callers"}));
  EXPECT_FALSE(schema["properties"].contains("direction"));
  const Json list = get_mcp_tools_list(view);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "symbol");
  // The list has to carry the same schema that input_schema gives for the narrowed tool, not one
  // drawn from the full declaration.
  EXPECT_EQ(list[0]["inputSchema"], schema);
  // The description is prose and could still name an action that the enum no longer offers, so it
  // is searched as well.
  EXPECT_EQ(list[0]["description"].get<std::string>().find("hierarchy"), std::string::npos);
}

// Here detail, the default in the test above, is not built. The default becomes empty, action
// joins the required members, and a call without it is refused. It does not fall back to callers,
// although that is the one action left.
TEST(BuiltView, AnUnbuiltDefaultActionIsNoDefault) {
  const ToolRegistry view = built_view(declared_tools(), {{"symbol", {"callers"}}});
  EXPECT_FALSE(view.at("symbol").default_action.has_value());
  EXPECT_EQ(input_schema(view.at("symbol"))["required"], Json::array({"action", "fqn"}));
  try {
    normalize_arguments(view.at("symbol"), {{"fqn", "a.b"}});
    ADD_FAILURE() << "admitted a call without an action";
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(), "symbol needs an 'action': one of callers");
  }
}

// An entry must match a declaration: an unknown tool and an unknown action both throw. An empty
// action list is an error for symbol, which has actions to choose from, while explore is accepted
// with one.
TEST(BuiltView, RefusesABuiltTableTheDeclarationsLack) {
  EXPECT_THROW(built_view(declared_tools(), {{"nope", {}}}), std::invalid_argument);
  EXPECT_THROW(built_view(declared_tools(), {{"symbol", {"nope"}}}), std::invalid_argument);
  EXPECT_THROW(built_view(declared_tools(), {{"symbol", {}}}), std::invalid_argument);
  EXPECT_NO_THROW(built_view(declared_tools(), {{"explore", {}}}));
}

// The context docs pack reads the wiki's pages only while the wiki is served: before, its schema
// does not offer the type and admission refuses it with the types that are.
TEST(BuiltView, AValueThatNeedsAnUnservedToolIsNotOffered) {
  // The lambda returns by value, so the enum it picks out outlives the schema it was read from.
  // The values sit under items because include takes a list.
  const auto include_of = [](const ToolRegistry& view) {
    return input_schema(view.at("context"))["properties"]["include"]["items"]["enum"];
  };
  const ToolRegistry without_wiki = built_view(declared_tools(), {{"context", {"docs"}}});
  const ToolRegistry with_wiki = built_view(declared_tools(), {{"context", {"docs"}}, {"wiki", {"ask"}}});
  // Arrays compare element by element, so the order counts too: when the wiki is served its value
  // stands second, after agents, and the other nine keep their places.
  EXPECT_EQ(include_of(without_wiki), Json::array({"agents", "report", "readme", "architecture", "config",
                                                   "contributing", "changelog", "api", "additional"}));
  EXPECT_EQ(include_of(with_wiki), Json::array({"agents", "wiki", "report", "readme", "architecture", "config",
                                                "contributing", "changelog", "api", "additional"}));
  try {
    // Both views offer readme, so it is wiki that causes the refusal, and the message has to quote
    // it. The same arguments pass below with the other view.
    normalize_arguments(without_wiki.at("context"), {{"action", "docs"}, {"include", {"readme", "wiki"}}});
    ADD_FAILURE() << "admitted the wiki's pages while no wiki is served";
  } catch (const ArgumentError& error) {
    EXPECT_NE(std::string(error.what()).find("'wiki'"), std::string::npos) << error.what();
  }
  EXPECT_NO_THROW(normalize_arguments(with_wiki.at("context"), {{"action", "docs"}, {"include", {"readme", "wiki"}}}));
  // What is served today follows whether the wiki tool is.
  const bool wiki_served = TOOLS().contains("wiki");
  const Json served = include_of(TOOLS());
  // The two sides are compared with each other and not with a fixed answer, so this holds whether
  // or not the wiki is in the built table.
  EXPECT_EQ(std::find(served.begin(), served.end(), Json("wiki")) != served.end(), wiki_served);
}

// The names are compared as ordered lists, so the registry must also keep the order of the built
// table. The schemas and the tools list are then held to the same count.
TEST(ServedTools, HoldExactlyTheBuiltTable) {
  std::vector<std::string> served;
  for (const ToolSpec& tool : TOOLS().tools()) served.push_back(tool.name);
  std::vector<std::string> built;
  for (const auto& entry : built_table()) built.push_back(entry.first);
  EXPECT_EQ(served, built);
  EXPECT_EQ(TOOL_SCHEMAS().size(), served.size());
  EXPECT_EQ(get_mcp_tools_list().size(), served.size());
}

TEST(InputSchema, DescribesDefaultsByActionAndWritesWholeBounds) {
  const Json git = input_schema(declared_tools().at("git"));
  const Json& since = git["properties"]["since"];
  // A single default member would be wrong for one of the two actions, 7d for changes against 30d
  // for hotspots, so the schema leaves it out and the description states both.
  EXPECT_FALSE(since.contains("default"));
  EXPECT_EQ(since["description"],
            "How far back to look: a number and m, h, d or w (7d, 24h), or an ISO date. Actions: changes, hotspots. "
            "Default by action: changes 7d, hotspots 30d.");
  // Comparing the dumped text pins what a comparison of values would let pass: the order of the
  // members, and bounds written as 1 and 500 and not as 1.0 and 500.0.
  EXPECT_EQ(git["properties"]["limit"].dump(),
            R"({"type":"integer","description":"Rows per page.","minimum":1,"maximum":500,"default":50})");
  EXPECT_EQ(git["properties"]["group_by"]["enum"], Json::array({"file", "component"}));
  EXPECT_EQ(git["properties"].begin().key(), "action");
  const Json context = input_schema(declared_tools().at("context"));
  // The full declarations are not narrowed by what is served, so the wiki value counts here: nine
  // values that need no other tool, plus one.
  EXPECT_EQ(context["properties"]["include"]["items"]["enum"].size(), 10u);
  EXPECT_EQ(input_schema(declared_tools().at("explore"))["required"], Json::array({"query"}));
}

TEST(CallFacts, RetryableSlowAndEffectByToolAndAction) {
  // A registry with everything served keeps the expected facts independent of which tools the
  // built table holds.
  const ToolRegistry& served = registries::all_served();
  struct Case {
    const char* tool;
    std::optional<std::string> action;
    bool retryable;
    bool slow;
    ActionEffect effect;
  };
  // The three facts vary on their own, so none can be derived from another: a status report is
  // slow but not retryable, a code search is both, and remember is not retryable although its
  // effect is none. The last two rows name an action and a tool that the registry lacks; the
  // lookups must answer false, false and none for them and not throw.
  const Case cases[] = {
      {"status", std::nullopt, true, false, ActionEffect::none},
      {"status", "reindex", false, false, ActionEffect::none},
      {"status", "report", false, true, ActionEffect::none},
      {"search", "code", true, true, ActionEffect::none},
      {"context", "task", true, true, ActionEffect::none},
      {"explore", std::nullopt, true, false, ActionEffect::none},
      {"remember", std::nullopt, false, false, ActionEffect::none},
      {"wiki", "generate", false, false, ActionEffect::writes_index},
      {"wiki", "ask", true, false, ActionEffect::none},
      {"config", "set", false, false, ActionEffect::writes_settings},
      {"config", "reset", false, false, ActionEffect::writes_settings},
      {"config", std::nullopt, true, false, ActionEffect::none},
      {"symbol", "no_such_action", false, false, ActionEffect::none},
      {"no_such_tool", std::nullopt, false, false, ActionEffect::none},
  };
  for (const Case& c : cases) {
    // The trace names the failing row, with "-" standing for a call that gave no action.
    SCOPED_TRACE(std::string(c.tool) + " " + c.action.value_or("-"));
    EXPECT_EQ(is_retryable(c.tool, c.action, served), c.retryable);
    EXPECT_EQ(is_slow_call(c.tool, c.action, served), c.slow);
    EXPECT_EQ(action_effect(c.tool, c.action, served), c.effect);
  }
  EXPECT_EQ(to_string(ActionEffect::writes_index), "writes_index");
  EXPECT_EQ(to_string(ActionEffect::writes_settings), "writes_settings");
}

// The action in the arguments wins and is not checked against the tool: the empty tool name with
// action x still gives x, so the result may be a name that nobody declares. Without an action the
// tool's default is used, and a tool that has none, or is unknown, gives nullopt.
TEST(CallFacts, TheEffectiveActionIsTheCallsElseTheDefault) {
  const ToolRegistry& served = registries::all_served();
  EXPECT_EQ(effective_action("git", Json::object(), served), "changes");
  EXPECT_EQ(effective_action("git", {{"action", "diff"}}, served), "diff");
  EXPECT_EQ(effective_action("files", Json::object(), served), std::nullopt);
  EXPECT_EQ(effective_action("", Json::object(), served), std::nullopt);
  EXPECT_EQ(effective_action("", {{"action", "x"}}, served), "x");
}

TEST(Instructions, NameTheServedCallsAndEndWithTheNotice) {
  const ToolRegistry& served = registries::all_served();
  const std::string text = instructions_text(std::nullopt, served);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this string.
  EXPECT_EQ(text.rfind("vantel-zorvane answers questions about the code of a git repository from its index. Which "
                       "call answers which need:\n- Any question about the code, to start with: explore(query=...)\n",
                       0),
            0u);
  // The newlines at both ends make this match a whole line, so extra words before or after the
  // call would fail it.
  EXPECT_NE(text.find("\n- Who calls a symbol: symbol(action=\"callers\", fqn=...)\n"), std::string::npos);
  // Each need points at the action that answers it: the impact of a change is quality's impact.
  EXPECT_NE(text.find("\n- What a change to a symbol reaches, and the tests that cover it: "
                      "quality(action=\"impact\", fqn=...)\n"),
            std::string::npos);
  // Every line that mentions a topic is held to its action. For cycles the action has another
  // name, circular_deps, so the word alone would not show which call is meant.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("impact") != std::string::npos) EXPECT_NE(line.find("action=\"impact\""), std::string::npos) << line;
    if (line.find("cycles") != std::string::npos) {
      EXPECT_NE(line.find("action=\"circular_deps\""), std::string::npos) << line;
    }
  }
  // The notice follows after one blank line and leaves the text before it unchanged.
  EXPECT_EQ(instructions_text("Update your skills.", served), text + "\n\nUpdate your skills.");
  // With one action served the whole text is compared, which shows that needs without a served
  // answer drop out and are not listed as calls that would be refused.
  const ToolRegistry only_symbol = built_view(declared_tools(), {{"symbol", {"callers"}}});
  EXPECT_EQ(instructions_text(std::nullopt, only_symbol),
            "vantel-zorvane answers questions about the code of a git repository from its index. Which call answers "
            "which need:\n- Who calls a symbol: symbol(action=\"callers\", fqn=...)\nAn answer may end with "
            "next_steps: the calls that usually follow it, their arguments filled in.");
  // An empty registry gets a sentence of its own: no heading for an empty list, and no word about
  // next_steps.
  const ToolRegistry none(std::vector<ToolSpec>{});
  EXPECT_EQ(instructions_text(std::nullopt, none),
            "vantel-zorvane answers questions about the code of a git repository from its index; no tool is served "
            "yet.");
  // regex_match has to cover the whole string, so a version such as 1.2.3-rc1 would not pass.
  EXPECT_TRUE(std::regex_match(std::string(package_version()), std::regex(R"(\d+\.\d+\.\d+)")));
}

}  // namespace
}  // namespace vantel_zorvane::tools
