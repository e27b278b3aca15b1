// Every tool that takes a symbol also takes the name as its language writes it (a Java
// package and class, a C# namespace, a Go package, a Python import path, a TypeScript module
// specifier with "#") and answers the stored symbol; a miss that only a namesake of another
// class shares says so and offers no step to that namesake as the symbol asked.
#include <gtest/gtest.h>

#include "support/handler_call.h"
#include "support/indexer_fixture.h"
#include "support/jdk_corpus.h"
#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/context.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/code/symbols.h"
#include "vantel_zorvane/tool_handlers/listings/quality.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/tools/tool_schemas.h"

namespace vantel_zorvane::tool_handlers {
namespace {

constexpr std::string_view NULL_VALUE = "lib.src.main.java.com.example.json.stream.Writer.Writer.nullValue";

class WrittenNames : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("lib/src/main/java/com/example/json/stream/Writer.java",
          "package com.example.json.stream;\n\n"
          "public class Writer {\n"
          "  public Writer nullValue() { return this; }\n"
          "  public Writer value(String text) { return this; }\n"
          "  public Writer value(long number) { return this; }\n"
          "  static class Scope {\n"
          "    void enter() {}\n"
          "  }\n"
          "}\n");
    write("lib/src/main/java/com/example/json/tree/TreeWriter.java",
          "package com.example.json.tree;\n\n"
          "public class TreeWriter {\n  public void nullValue() {}\n  public void flush() {}\n}\n");
    write("src/App/Models/Repo.cs", "namespace App.Models;\n\npublic class Repo {\n  public void Save() {}\n}\n");
    write("internal/app/server.go",
          "package app\n\nfunc Start() {}\n\ntype Server struct{}\n\nfunc (s *Server) Run() {}\n");
    write("src/shop/__init__.py", "class Cart:\n    def total(self):\n        return 0\n");
    write("src/shop/tax.py", "def rate():\n    return 0.2\n");
    write("web/src/date.ts", "export function format(value: number): string {\n  return String(value);\n}\n");
    write("web/src/lib/index.ts", "export class Client {\n  connect(): void {}\n}\n");
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  // The answer as the agent gets it, with its next steps.
  Json call(const std::string& tool, const Json& arguments) {
    static const std::map<std::string, std::pair<test_support::ToolHandler, test_support::ToolSignature>> handlers = {
        {"symbol", {handle_symbol_call, symbol_handler_signature}},
        {"quality", {handle_quality_tool, quality_handler_signature}},
        {"context", {handle_context, context_handler_signature}},
        {"explore", {handle_explore, explore_handler_signature}},
    };
    const auto& [handler, signature] = handlers.at(tool);
    const Json answer = test_support::call_handler(*repository_, root_, tool, arguments, handler, signature);
    const Json admitted = tools::normalize_arguments(tool, arguments).arguments;
    return finish_answer(answer, tool, tools::effective_action(tool, admitted, tools::TOOLS()), admitted);
  }
};

TEST_F(WrittenNames, EveryToolTakesANameAsItsLanguageWritesIt) {
  const struct {
    std::string written;
    std::string fqn;
  } names[] = {
      {"com.example.json.stream.Writer.nullValue", std::string(NULL_VALUE)},
      {"com.example.json.stream.Writer", "lib.src.main.java.com.example.json.stream.Writer.Writer"},
      {"com.example.json.stream.Writer.Scope.enter", "lib.src.main.java.com.example.json.stream.Writer.Writer.Scope.enter"},
      // Of two overloads the first is the name's.
      {"com.example.json.stream.Writer.value", "lib.src.main.java.com.example.json.stream.Writer.Writer.value"},
      {"App.Models.Repo.Save", "src.App.Models.Repo.Repo.Save"},
      {"app.Start", "internal.app.server.Start"},
      {"app.Server.Run", "internal.app.server.Server.Run"},
      {"internal/app.Start", "internal.app.server.Start"},
      {"shop.Cart.total", "src.shop.__init__.Cart.total"},
      {"shop.tax.rate", "src.shop.tax.rate"},
      {"web/src/date.ts#format", "web.src.date.format"},
      {"web/src/date#format", "web.src.date.format"},
      {"./web/src/lib#Client.connect", "web.src.lib.index.Client.connect"},
  };
  const struct {
    std::string tool;
    Json arguments;
  } tools_asked[] = {
      {"symbol", {{"action", "detail"}}},
      {"symbol", {{"action", "callers"}}},
      {"quality", {{"action", "impact"}}},
      {"context", {{"action", "trace"}}},
  };
  for (const auto& asked : tools_asked) {
    for (const auto& [written, fqn] : names) {
      Json arguments = asked.arguments;
      arguments["fqn"] = written;
      const Json answer = call(asked.tool, arguments);
      SCOPED_TRACE(asked.tool + " " + arguments.dump() + ": " + answer.dump());
      EXPECT_NE(answer.value("found", true), false);
      EXPECT_FALSE(answer.contains("error"));
      const std::string answered =
          asked.tool == "context" ? answer.value("symbol", Json::object()).value("fqn", "") : answer.value("fqn", "");
      EXPECT_EQ(answered, fqn);
      EXPECT_EQ(answer.value("resolved", ""), "'" + written + "' resolved to " + fqn);
    }
  }
  const Json explored = call("explore", {{"query", "com.example.json.stream.Writer.nullValue"}});
  ASSERT_FALSE(explored.value("symbols", Json::array()).empty()) << explored.dump();
  EXPECT_EQ(explored["symbols"][0]["fqn"], NULL_VALUE) << explored.dump();
}

TEST_F(WrittenNames, AMissSaysHowTheNearestMatchAndNeverOffersAnotherClasssMember) {
  // Writer declares no flush; TreeWriter's flush shares only the short name.
  const Json other = call("symbol", {{"action", "detail"}, {"fqn", "com.example.json.stream.Writer.flush"}});
  EXPECT_EQ(other["found"], false) << other.dump();
  ASSERT_FALSE(other["did_you_mean"].empty()) << other.dump();
  EXPECT_EQ(other["did_you_mean"][0]["fqn"], "lib.src.main.java.com.example.json.tree.TreeWriter.TreeWriter.flush");
  EXPECT_EQ(other["did_you_mean"][0]["matched"], "short name");
  const Json& step = other[std::string(NEXT_STEPS_KEY)][0];
  EXPECT_EQ(step["tool"], "search") << other.dump();
  EXPECT_EQ(step["args"]["query"], "flush");
  EXPECT_NE(step["reason"].get<std::string>().find("shares only its short name"), std::string::npos) << other.dump();

  // A misspelt member: the asked class's member comes first and is the step.
  const Json typo = call("symbol", {{"action", "detail"}, {"fqn", "com.example.json.stream.Writer.nullValu"}});
  EXPECT_EQ(typo["found"], false) << typo.dump();
  ASSERT_GE(typo["did_you_mean"].size(), 2u) << typo.dump();
  EXPECT_EQ(typo["did_you_mean"][0]["fqn"], NULL_VALUE);
  EXPECT_EQ(typo["did_you_mean"][0]["matched"], "similar name");
  EXPECT_EQ(typo[std::string(NEXT_STEPS_KEY)][0]["tool"], "symbol") << typo.dump();
  EXPECT_EQ(typo[std::string(NEXT_STEPS_KEY)][0]["args"]["fqn"], NULL_VALUE);

  // A package the class is not in names nothing; another package's class of the name is
  // no qualified match, and its member is never the nearest symbol offered.
  const Json elsewhere = call("symbol", {{"action", "detail"}, {"fqn", "com.example.other.Writer.nullValue"}});
  EXPECT_EQ(elsewhere["found"], false) << elsewhere.dump();
  EXPECT_EQ(elsewhere["did_you_mean"][0]["fqn"], NULL_VALUE) << elsewhere.dump();
  for (const Json& near : elsewhere["did_you_mean"]) EXPECT_NE(near["matched"], "qualified name") << elsewhere.dump();
  EXPECT_EQ(elsewhere["did_you_mean"][1]["matched"], "short name");
  EXPECT_EQ(elsewhere[std::string(NEXT_STEPS_KEY)][0]["tool"], "search") << elsewhere.dump();
}

// The least share of the JDK members a reader of the text names that the lookup finds, and
// how many of them are asked.
constexpr double MIN_JDK_MEMBERS_FOUND = 0.97;
constexpr std::size_t JDK_MEMBERS_ASKED = 200;

class JdkNames : public test_support::IndexerFixture {};

TEST_F(JdkNames, MembersNamedAsJavaWritesThemAreFound) {
  if (!test_support::add_jdk_sources(root_)) GTEST_SKIP() << test_support::JDK_SOURCES << " is not installed";
  ASSERT_EQ(pass().files_failed, 0);
  const auto members = test_support::written_members(root_);
  ASSERT_GT(members.size(), JDK_MEMBERS_ASKED);
  std::size_t asked = 0, found = 0;
  std::vector<std::string> missed;
  const std::size_t stride = members.size() / JDK_MEMBERS_ASKED;
  for (std::size_t i = 0; i < members.size() && asked < JDK_MEMBERS_ASKED; i += stride, ++asked) {
    const auto& member = members[i];
    const auto lookup = retrieval::look_up_symbol(*repository_, member.written);
    const auto path = lookup.resolution ? repository_->symbols.get_file_by_id(lookup.resolution->symbol.file_id) : std::nullopt;
    // The member's own symbol (of overloads, the first), in its file, under its type.
    const bool right = lookup.resolution && path && path->path == member.path &&
                       lookup.resolution->symbol.name == member.name &&
                       lookup.resolution->symbol.fqn.ends_with("." + member.owner + "." + member.name);
    if (right) {
      ++found;
    } else if (missed.size() < 10) {
      missed.push_back(member.written + (lookup.resolution ? " -> " + lookup.resolution->symbol.fqn : ""));
    }
  }
  const double share = static_cast<double>(found) / static_cast<double>(asked);
  EXPECT_GE(share, MIN_JDK_MEMBERS_FOUND) << found << " of " << asked << ", missed: " << testing::PrintToString(missed);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
