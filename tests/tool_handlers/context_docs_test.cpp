// The docs action of the context tool over real files in a temporary folder.
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/git_fixture.h"
#include "vantel_zorvane/context/docs_pack.h"
#include "vantel_zorvane/tool_handlers/code/context_docs.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;

// Calls the docs handler with hand-built arguments and compares its answer with the docs pack
// built directly for the same folder. SetUp writes the two documents, call() assembles the
// arguments, and absent() marks one that is to be left out.
class ContextDocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path() / "repo";
    test_support::write_file(root_ / "README.md", "# P\nThe project.\n");
    // The long line makes this document far larger than the README, so the size of the budget can
    // make a difference to the pack.
    test_support::write_file(root_ / "CHANGELOG.md", "# Changes\n" + std::string(3000, 'c') + "\n");
  }
  // A discarded value leaves its argument out, while a JSON null is sent as a null. The folder is
  // added in both cases, as a path and not as JSON.
  nlohmann::ordered_json call(const nlohmann::ordered_json& include, const nlohmann::ordered_json& budget) {
    std::vector<std::pair<std::string, tools::HandlerArguments::Value>> entries;
    if (!include.is_discarded()) entries.emplace_back("include", include);
    if (!budget.is_discarded()) entries.emplace_back("token_budget", budget);
    entries.emplace_back("repo_root", std::any(root_));
    return handle_context_docs(tools::HandlerArguments(std::move(entries)));
  }
  static nlohmann::ordered_json absent() { return nlohmann::ordered_json::value_t::discarded; }

  test_support::TempDir temp_;
  fs::path root_;
};

TEST_F(ContextDocsTest, MapsTheArgumentsToTheDocsPack) {
  EXPECT_EQ(call(absent(), absent()), context::handle_build_doc_pack(root_, std::nullopt));
  // A null include reads like a missing one, so the pack is built with nullopt.
  EXPECT_EQ(call(nullptr, 300), context::handle_build_doc_pack(root_, std::nullopt, 300));
  // A budget of 100.0 is taken as the whole number 100, and the name "nope" is handed on to the
  // pack, not refused here.
  EXPECT_EQ(call(nlohmann::ordered_json::parse(R"(["changelog", "nope"])"), 100.0),
            context::handle_build_doc_pack(root_, std::vector<std::string>{"changelog", "nope"}, 100));
}

TEST_F(ContextDocsTest, RefusesArgumentsOfTheWrongTypeOrSize) {
  nlohmann::ordered_json many = nlohmann::ordered_json::array();
  // The <= adds one name more than the limit, the smallest list that must be refused.
  for (std::size_t i = 0; i <= MAX_DOC_INCLUDE_NAMES; ++i) many.push_back("readme");
  // Each row is an include and a token_budget with just one of them wrong, so the exception can be
  // put down to that one.
  const nlohmann::ordered_json cases[][2] = {
      {"readme", absent()},
      {nlohmann::ordered_json::parse("[1]"), absent()},
      {many, absent()},
      {nlohmann::ordered_json::array({std::string(MAX_DOC_INCLUDE_NAME_CHARS + 1, 'x')}), absent()},
      {absent(), "lots"},
      {absent(), true},
  };
  for (const auto& c : cases) EXPECT_THROW(call(c[0], c[1]), std::invalid_argument) << c[0].dump() << c[1].dump();
  // Without repo_root the handler refuses too, even though no other argument is wrong.
  EXPECT_THROW(handle_context_docs(tools::HandlerArguments({})), std::invalid_argument);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
