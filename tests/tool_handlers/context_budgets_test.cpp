// Every action of the context tool keeps its token budget on the text the worker sends, at
// every size the registry takes, over a real code base large enough to fill the largest:
// Debian's requests with a feature branch that edits every file, and Markdown documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/context.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const fs::path REQUESTS = "/usr/lib/python3/dist-packages/requests";
// Node's API documents as Debian installs them: long Markdown for the docs pack.
const fs::path NODE_DOCS = "/usr/share/doc/nodejs/api";
constexpr const char* NODE_DOC_NAMES[] = {"http.md", "net.md", "url.md", "process.md", "fs.md"};

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ContextBudgets : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    if (!fs::is_directory(REQUESTS)) GTEST_SKIP() << "python3-requests is not installed";
    IndexerFixture::SetUp();
    std::string readme = "# Requests\n\nHTTP for humans, as Debian ships it.\n\n";
    for (int i = 0; i < 40; ++i) readme += "Sessions keep cookies and adapters across requests, line " + std::to_string(i) + ".\n";
    write("README.md", readme);
    write("CONTRIBUTING.md", "# Contributing\n\n" + readme);
    for (const char* name : NODE_DOC_NAMES) {
      if (fs::is_regular_file(NODE_DOCS / name)) write(std::string("docs/") + name, read_whole(NODE_DOCS / name));
    }
    std::vector<std::string> sources;
    for (const auto& entry : fs::directory_iterator(REQUESTS)) {
      if (entry.is_regular_file() && entry.path().extension() == ".py") {
        sources.push_back(entry.path().filename().string());
        write("requests/" + sources.back(), read_whole(entry.path()));
      }
    }
    std::sort(sources.begin(), sources.end());
    commit("main");
    // The branch edits every `return` of every file and adds two functions to each: many
    // changed files, symbols, callers and hunks.
    test_support::git(root_, {"checkout", "-q", "-b", "feature"});
    for (const auto& name : sources) {
      std::string text = read_whole(root_ / "requests" / name);
      std::string edited;
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find("return ") != std::string::npos && line.find('#') == std::string::npos &&
            line.find('"') == std::string::npos && line.find('\'') == std::string::npos && line.back() != '\\' &&
            line.back() != '(' && line.back() != ',') {
          line += "  # reviewed";
        }
        edited += line;
        if (end < text.size()) edited += '\n';
        start = end + 1;
      }
      edited += "\n\ndef added_on_branch_one(value):\n    \"\"\"A helper the branch adds.\"\"\"\n    return value\n";
      edited += "\n\ndef added_on_branch_two(value):\n    return added_on_branch_one(value)\n";
      write("requests/" + name, edited);
    }
    commit("feature");
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  void commit(const std::string& message) {
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", message});
  }

  Json call(const Json& arguments) {
    const Json bound = tools::bind_arguments("context", tools::normalize_arguments("context", arguments).arguments);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    return handle_context(tools::handler_kwargs(context_handler_signature(), bound, std::move(context)));
  }

  // The symbol most calls bound on evidence reach: the trace's hub.
  std::string most_called() {
    return scalar(
        "SELECT t.fqn FROM edges e JOIN symbols t ON t.id = e.target_id WHERE e.kind = 'call' AND "
        "e.resolution IN ('local', 'import', 'unique') GROUP BY t.id ORDER BY count(*) DESC, t.fqn LIMIT 1");
  }
};

// The tokens of an answer as the worker sends it.
std::int64_t sent_by_worker(const Json& answer, const std::string& action, const Json& arguments) {
  return estimate_tokens(tool_result_text(finish_answer(answer, "context", action, arguments)));
}

TEST_F(ContextBudgets, EveryActionKeepsItsBudgetOnTheTextSentAtEverySize) {
  struct Action {
    std::string name;
    Json arguments;
    std::string main_list;
    std::vector<std::string> lead_keys;  // what even the least answer's first row keeps
  };
  const std::string hub = most_called();
  ASSERT_NE(hub, "<none>");
  const std::vector<Action> actions = {
      {"task", {{"action", "task"}, {"task", "send a request through a session with its adapters and cookies"}},
       "symbols", {"name", "file", "line"}},
      {"task with snippets",
       {{"action", "task"}, {"task", "how does the session merge settings and resolve redirects"}, {"include_snippets", true}},
       "symbols", {"name", "file", "line"}},
      {"delta", {{"action", "delta"}, {"base_branch", "main"}}, "affected_files", {"path", "status"}},
      {"delta with snippets", {{"action", "delta"}, {"base_branch", "main"}, {"include_snippets", true}},
       "affected_files", {"path", "status"}},
      {"docs", {{"action", "docs"}}, "docs", {"type", "path"}},
      {"trace", {{"action", "trace"}, {"fqn", hub}, {"depth", 5}}, "callers", {"fqn", "file", "line"}},
  };
  const std::int64_t budgets[] = {100, 150, 250, 500, 1000, 2000, 4000, 8000, 20000};
  std::int64_t largest = 0;
  std::cout << "  tokens sent / rows of the main list, by budget:\n";
  for (const Action& action : actions) {
    std::cout << "  " << action.name << ":";
    for (const std::int64_t budget : budgets) {
      Json arguments = action.arguments;
      arguments["token_budget"] = budget;
      const Json answer = call(arguments);
      ASSERT_FALSE(answer.contains("error")) << action.name << " " << budget << ": " << answer.dump();
      const std::int64_t tokens = sent_by_worker(answer, arguments["action"], arguments);
      EXPECT_LE(tokens, budget + budget / 20) << action.name << " at " << budget << ": " << answer.dump();
      if (budget == 20000) largest = std::max(largest, tokens);
      std::cout << " " << tokens << "/" << answer.value(action.main_list, Json::array()).size();
      // The least answer still has its first row, with its name, file and line.
      ASSERT_TRUE(answer.contains(action.main_list)) << action.name << " " << budget;
      ASSERT_FALSE(answer[action.main_list].empty()) << action.name << " at " << budget << ": " << answer.dump();
      for (const auto& key : action.lead_keys) {
        EXPECT_TRUE(answer[action.main_list][0].contains(key)) << action.name << " " << budget << " " << key;
      }
    }
    std::cout << "\n";
  }
  // The code base and its branch fill the largest budget.
  EXPECT_GE(largest, 19000);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
