// Every tool that takes a symbol reads its name through the symbol tool's one lookup (the
// fqn, a unique dotted tail, a unique bare name or path:name), a name several symbols
// answer is answered with its namesakes best first, and every next step an answer offers
// answers when followed: no found false, no error.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "support/handler_call.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/context.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/code/file_tool.h"
#include "vantel_zorvane/tool_handlers/code/symbols.h"
#include "vantel_zorvane/tool_handlers/listings/files_tool.h"
#include "vantel_zorvane/tool_handlers/listings/git_tool.h"
#include "vantel_zorvane/tool_handlers/listings/quality.h"
#include "vantel_zorvane/tool_handlers/listings/search.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/utils/pyjson.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::git;

constexpr std::string_view SEND = "app.session.Session.send";
constexpr std::string_view BYPASS = "app.session.should_bypass";

class SymbolLookupTools : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("app/__init__.py", "");
    write("app/helpers.py", "def prepare(request):\n    return request\n\n\ndef merge(a, b):\n    return a\n");
    write("app/session.py",
          "import os\n"
          "from . import helpers\n\n\n"
          "class Session:\n"
          "    def send(self, request):\n"
          "        return helpers.prepare(request)\n\n"
          "    def to_dict(self):\n"
          "        return {}\n\n\n"
          "class Adapter:\n"
          "    def send(self, request):\n"
          "        return request\n\n"
          "    def to_dict(self):\n"
          "        return {}\n\n\n"
          "def should_bypass(url):\n"
          "    return os.path.exists(url)\n");
    std::string client = "from app.session import Session, should_bypass\n\n";
    for (int i = 0; i < 9; ++i) {
      client += "\ndef call_" + std::to_string(i) + "(request):\n    if should_bypass(request):\n        return None\n" +
                "    return Session().send(request)\n\n";
    }
    write("app/client.py", client);
    write("app/star.py", "from app.helpers import *\nfrom os.path import *\n\n\ndef joined(a):\n    return merge(a, a)\n");
    write("tests/test_session.py",
          "from app.session import Session\n\n\ndef test_send():\n    assert Session().send(1) == 1\n");
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", "start"});
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  // The raw answer of a tool, called as the worker calls it.
  Json raw(const std::string& tool, const Json& arguments) {
    static const std::map<std::string, std::pair<test_support::ToolHandler, test_support::ToolSignature>> handlers = {
        {"symbol", {handle_symbol_call, symbol_handler_signature}},
        {"quality", {handle_quality_tool, quality_handler_signature}},
        {"context", {handle_context, context_handler_signature}},
        {"file", {handle_file_tool, file_tool_signature}},
        {"files", {handle_files, files_handler_signature}},
        {"tests", {handle_tests, tests_handler_signature}},
        {"search", {handle_search, search_handler_signature}},
        {"explore", {handle_explore, explore_handler_signature}},
        {"git", {handle_git_tool, git_handler_signature}},
    };
    const auto found = handlers.find(tool);
    if (found == handlers.end()) return {{"error", "the test calls no " + tool + " tool"}};
    return test_support::call_handler(*repository_, root_, tool, arguments, found->second.first, found->second.second);
  }

  // The answer as the agent gets it, with its next steps.
  Json call(const std::string& tool, const Json& arguments) {
    const Json admitted = tools::normalize_arguments(tool, arguments).arguments;
    return finish_answer(raw(tool, arguments), tool, tools::effective_action(tool, admitted, tools::TOOLS()), admitted);
  }

  // The fqn of the symbol an answer is about.
  static std::string answered_fqn(const std::string& tool, const Json& answer) {
    if (tool == "context") return answer.value("symbol", Json::object()).value("fqn", "");
    if (tool == "explore") {
      const Json symbols = answer.value("symbols", Json::array());
      return symbols.empty() ? "" : symbols[0].value("fqn", "");
    }
    return answer.value("fqn", "");
  }
};

struct SymbolCall {
  std::string tool;
  Json arguments;  // without the name
  std::string name_key;
};

const std::vector<SymbolCall>& symbol_calls() {
  static const std::vector<SymbolCall> calls = {
      {"symbol", {{"action", "detail"}}, "fqn"},     {"symbol", {{"action", "references"}}, "fqn"},
      {"symbol", {{"action", "callers"}}, "fqn"},    {"symbol", {{"action", "hierarchy"}}, "fqn"},
      {"symbol", {{"action", "similar"}}, "fqn"},    {"quality", {{"action", "impact"}}, "fqn"},
      {"context", {{"action", "trace"}}, "fqn"},     {"explore", Json::object(), "query"},
  };
  return calls;
}

TEST_F(SymbolLookupTools, EveryToolThatTakesASymbolResolvesEachFormOfItsName) {
  const struct {
    std::string name;
    std::string_view fqn;
  } names[] = {
      {std::string(SEND), SEND},
      {"Session.send", SEND},
      {"app/session.py:Session.send", SEND},
      {std::string(BYPASS), BYPASS},
      {"should_bypass", BYPASS},
      {"app/session.py:should_bypass", BYPASS},
  };
  for (const SymbolCall& each : symbol_calls()) {
    for (const auto& name : names) {
      // Explore reads a path:name as a path.
      if (each.tool == "explore" && name.name.find(':') != std::string::npos) continue;
      Json arguments = each.arguments;
      arguments[each.name_key] = name.name;
      const Json answer = call(each.tool, arguments);
      SCOPED_TRACE(each.tool + " " + arguments.dump() + ": " + answer.dump());
      EXPECT_NE(answer.value("found", true), false);
      EXPECT_FALSE(answer.contains("error"));
      EXPECT_EQ(answered_fqn(each.tool, answer), name.fqn);
      // A name that is not the fqn says what it resolved to.
      if (each.tool != "explore" && name.name != name.fqn) {
        EXPECT_EQ(answer.value("resolved", ""), "'" + name.name + "' resolved to " + std::string(name.fqn));
      }
    }
  }
}

TEST_F(SymbolLookupTools, ANameSeveralSymbolsAnswerListsTheNamesakesBestFirstInEveryTool) {
  // Best first: neither is exported or nested deeper, so by line.
  const std::vector<std::string> namesakes = {std::string(SEND), "app.session.Adapter.send"};
  for (const SymbolCall& each : symbol_calls()) {
    Json arguments = each.arguments;
    arguments[each.name_key] = "send";
    std::vector<std::string> listed;
    if (each.tool == "explore") {
      // A plain word is a question to explore; a name that reads as code is a name.
      arguments[each.name_key] = "to_dict";
      const Json answer = call(each.tool, arguments);
      SCOPED_TRACE(arguments.dump() + ": " + answer.dump());
      for (const Json& row : answer.value("symbols", Json::array())) listed.push_back(row.value("fqn", ""));
      EXPECT_EQ(listed, (std::vector<std::string>{"app.session.Session.to_dict", "app.session.Adapter.to_dict"}));
      continue;
    }
    const Json answer = call(each.tool, arguments);
    SCOPED_TRACE(each.tool + " " + arguments.dump() + ": " + answer.dump());
    EXPECT_EQ(answer.value("found", true), false);
    EXPECT_EQ(answer.value("ambiguous", false), true);
    EXPECT_EQ(answer.value("candidate_count", 0), 2);
    for (const Json& row : answer.value("candidates", Json::array())) listed.push_back(row.value("fqn", ""));
    EXPECT_EQ(listed, namesakes);
    // The one step repeats the call on the best namesake.
    const Json steps = answer.value(std::string(NEXT_STEPS_KEY), Json::array());
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0]["tool"], each.tool);
    EXPECT_EQ(steps[0]["args"]["action"], each.arguments["action"]);
    EXPECT_EQ(steps[0]["args"]["fqn"], namesakes.front());
  }
}

// The next steps of a symbol answer name the symbol the name resolved to, never the text
// asked: the blast radius of a symbol with many callers is that symbol's impact.
TEST_F(SymbolLookupTools, TheStepsOfAResolvedNameNameItsFqn) {
  const Json callers = call("symbol", {{"action", "callers"}, {"fqn", "Session.send"}});
  ASSERT_GE(callers.value("total_count", 0), FAN_IN_FOR_IMPACT) << callers;
  const Json steps = callers.value(std::string(NEXT_STEPS_KEY), Json::array());
  ASSERT_FALSE(steps.empty()) << callers;
  EXPECT_EQ(steps[0]["tool"], "quality") << callers;
  EXPECT_EQ(steps[0]["args"]["fqn"], SEND) << callers;
  for (const Json& each : steps) {
    if (each["args"].contains("fqn")) EXPECT_EQ(each["args"]["fqn"], SEND) << each;
  }
}

// Starting from answers over the fixture, every step offered is called, and so are the steps
// of those answers, breadth first: none answers found false or an error.
TEST_F(SymbolLookupTools, EveryNextStepAnswersWhenFollowed) {
  std::vector<std::pair<std::string, Json>> queue = {
      {"symbol", {{"action", "callers"}, {"fqn", "Session.send"}}},
      {"symbol", {{"action", "detail"}, {"fqn", "should_bypass"}}},
      {"symbol", {{"action", "references"}, {"fqn", "app/session.py:Session.send"}}},
      {"symbol", {{"action", "detail"}, {"fqn", "send"}}},
      {"quality", {{"action", "impact"}, {"fqn", "Session.send"}}},
      {"quality", {{"action", "dead_code"}}},
      {"context", {{"action", "trace"}, {"fqn", "should_bypass"}}},
      {"file", {{"action", "symbols"}, {"path", "app/session.py"}}},
      {"file", {{"action", "imports"}, {"path", "app/session.py"}}},
      {"file", {{"action", "symbols"}, {"path", "../outside.py"}}},
      {"file", {{"action", "symbols"}, {"path", "app/sesion.py"}}},
      {"search", {{"action", "symbols"}, {"query", "send"}}},
      {"explore", {{"query", "Session.send"}}},
      {"explore", {{"query", "app/session.py"}}},
      {"tests", {{"action", "for_file"}, {"path", "app/session.py"}}},
      {"git", {{"action", "diff"}, {"base_branch", "no-such-branch"}}},
  };
  std::set<std::string> seen;
  const std::size_t starts = queue.size();
  constexpr std::size_t MOST_CALLS = 120;
  std::size_t followed = 0;
  for (std::size_t i = 0; i < queue.size() && i < MOST_CALLS; ++i) {
    const auto [tool, arguments] = queue[i];
    const Json answer = call(tool, arguments);
    if (i >= starts) {
      ++followed;
      SCOPED_TRACE(tool + " " + arguments.dump() + ": " + answer.dump());
      EXPECT_NE(answer.value("found", true), false);
      EXPECT_FALSE(answer.contains("error"));
    }
    for (const Json& each : answer.value(std::string(NEXT_STEPS_KEY), Json::array())) {
      const std::string next_tool = each.value("tool", "");
      const Json next_arguments = each.value("args", Json::object());
      if (seen.insert(next_tool + utils::json_dumps(next_arguments, {.sort_keys = true})).second) {
        queue.emplace_back(next_tool, next_arguments);
      }
    }
  }
  EXPECT_GT(followed, 20u);
}

// A path the file tool refuses is never offered again: the step names the nearest indexed
// file, or there is none.
TEST_F(SymbolLookupTools, ARefusedPathIsNotOfferedAgain) {
  for (const std::string path : {"../app/session.py", "/etc/passwd", "app/../../x.py"}) {
    const Json answer = call("file", {{"action", "imports"}, {"path", path}});
    SCOPED_TRACE(path + ": " + answer.dump());
    ASSERT_TRUE(answer.contains("error"));
    for (const Json& each : answer.value(std::string(NEXT_STEPS_KEY), Json::array())) {
      EXPECT_NE(each["args"].value("path", ""), path);
      if (each["tool"] == "file") EXPECT_TRUE(repository_->symbols.get_file_by_path(each["args"]["path"].get<std::string>()));
    }
  }
  const Json near = call("file", {{"action", "imports"}, {"path", "../app/session.py"}});
  ASSERT_TRUE(near.contains(std::string(NEXT_STEPS_KEY))) << near;
  EXPECT_EQ(near[std::string(NEXT_STEPS_KEY)][0]["args"],
            (Json{{"action", "imports"}, {"path", "app/session.py"}}));
}

// A module imported whole names nothing of it; a star import keeps "*".
TEST_F(SymbolLookupTools, AModuleImportedWholeHasNoNames) {
  const Json session = call("file", {{"action", "imports"}, {"path", "app/session.py"}});
  SCOPED_TRACE(session.dump());
  ASSERT_EQ(session["modules"].size(), 1u);
  EXPECT_EQ(session["modules"][0]["module"], "os");
  EXPECT_EQ(session["modules"][0]["names"], Json::array());
  ASSERT_EQ(session["files"].size(), 1u);
  EXPECT_EQ(session["files"][0]["path"], "app/helpers.py");
  EXPECT_EQ(session["files"][0]["names"], Json::array());
  const Json star = call("file", {{"action", "imports"}, {"path", "app/star.py"}});
  SCOPED_TRACE(star.dump());
  ASSERT_EQ(star["modules"].size(), 1u);
  EXPECT_EQ(star["modules"][0]["names"], Json::array({"*"}));
  ASSERT_FALSE(star["files"].empty());
  EXPECT_EQ(star["files"][0]["path"], "app/helpers.py");
  const Json names = star["files"][0]["names"];
  EXPECT_NE(std::find(names.begin(), names.end(), "*"), names.end());
}

// A failed git call offers no step that cannot help it, such as the review of the branch.
TEST_F(SymbolLookupTools, AGitErrorOffersNoReviewStep) {
  const Json cases[] = {
      {{"action", "diff"}, {"base_branch", "no-such-branch"}},
      {{"action", "changes"}, {"since", "not a time"}},
      {{"action", "hotspots"}, {"branch", "no-such-branch"}},
  };
  for (const Json& arguments : cases) {
    const Json answer = call("git", arguments);
    SCOPED_TRACE(arguments.dump() + ": " + answer.dump());
    ASSERT_TRUE(answer.contains("error"));
    for (const Json& each : answer.value(std::string(NEXT_STEPS_KEY), Json::array())) {
      EXPECT_NE(each["tool"], "context");
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
