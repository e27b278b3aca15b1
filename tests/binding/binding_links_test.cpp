// Document and wiki links: a link binds the file or the section it names ("local" inside
// the document itself, "import" for another file, "unique" or "ambiguous" for a wiki page),
// a link to a file not indexed yet waits under that file's path, and a waiting link binds
// once its file is indexed.
#include <gtest/gtest.h>

#include "binding_index.h"
#include "vantel_zorvane/binding/file_binding.h"

namespace binding_test {
namespace {

// (target FQN or "", resolution, path waited for or "").
using Outcome = std::tuple<std::string, std::string, std::string>;

class BindingLinks : public BindingIndex {
 protected:
  void SetUp() override {
    BindingIndex::SetUp();
    add("README.md", "# Project\n\n## Install\n\nRun it.\n");
    add("docs/sub/README.md", "# Sub\n\nSub pages.\n");
    add("docs/api/index.md", "# API\n\nCalls.\n");
    add("docs/empty.md", "");
    add("docs/twin.md", "# Twin here\n");
    add("other/twin.md", "# Twin there\n");
    add("a/pair.md", "# Pair A\n");
    add("b/pair.md", "# Pair B\n");
    add("deep/x/solo.md", "# Solo\n\n## Part Two\n\nText.\n");
  }

  // The outcome of the one link on `line` of the document at `path`, bound afresh.
  Outcome outcome(Pass& made, const std::string& path, int line) {
    const auto& parsed = files_.at(path);
    binding::FileBinding binding(*made.binder, parsed.file, parsed.references);
    for (const auto& ref : parsed.references) {
      if (ref.line != line) continue;
      const auto found = binding.bind_one(ref);
      return {found.target ? found.target->fqn : "", found.resolution, found.waits_for.value_or("")};
    }
    ADD_FAILURE() << "no link on line " << line << " of " << path;
    return {};
  }
};

TEST_F(BindingLinks, EachFormBindsAsItsTargetSays) {
  add("docs/guide.md",
      "# Guide\n"
      "\n"
      "## Setup\n"
      "\n"
      "[a](../README.md#install)\n"    // 5
      "[b](#setup)\n"                  // 6
      "[c](#nowhere)\n"                // 7
      "[d](guide.md)\n"                // 8
      "[e](sub/)\n"                    // 9
      "[f](api)\n"                     // 10
      "[g](later.md#intro)\n"          // 11
      "[h](../../outside.md)\n"        // 12
      "[i](pic.png)\n"                 // 13
      "[j](empty.md)\n"                // 14
      "[k](nodocs/)\n"                 // 15
      "[[Twin]]\n"                     // 16
      "[[Pair]]\n"                     // 17
      "[[Solo]]\n"                     // 18
      "[[Solo#Part Two]]\n"            // 19
      "[[Nobody]]\n"                   // 20
      "[[Guide]]\n");                  // 21
  auto made = pass();
  const std::vector<std::pair<int, Outcome>> cases = {
      {5, {"README.Project.Install", "import", ""}},
      {6, {"docs.guide.Guide.Setup", "local", ""}},
      // No section bears the anchor: the document as a whole, still its own.
      {7, {"docs.guide.Guide", "local", ""}},
      {8, {"docs.guide.Guide", "local", ""}},
      // A directory names its README, else its index.
      {9, {"docs.sub.README.Sub", "import", ""}},
      {10, {"docs.api.index.API", "import", ""}},
      // Not indexed yet: waits under its repository path.
      {11, {"", "pending", "docs/later.md"}},
      {12, {"", "unresolved", ""}},
      {13, {"", "unresolved", ""}},
      // Indexed, but nothing in it to bind.
      {14, {"", "unresolved", ""}},
      // A directory without a README or index document.
      {15, {"", "unresolved", ""}},
      // Two documents bear the page: the one beside the linking document.
      {16, {"docs.twin.Twin here", "ambiguous", ""}},
      // Neither beside it: the first of the list.
      {17, {"a.pair.Pair A", "ambiguous", ""}},
      {18, {"deep.x.solo.Solo", "unique", ""}},
      {19, {"deep.x.solo.Solo.Part Two", "unique", ""}},
      {20, {"", "unresolved", ""}},
      {21, {"docs.guide.Guide", "local", ""}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(outcome(made, "docs/guide.md", line), expected) << line;
}

TEST_F(BindingLinks, WaitingLinkBindsWhenItsFileArrives) {
  add("docs/guide.md", "# Guide\n\nSee [later](later.md#intro) and [[Later]].\n");
  auto first = pass();
  const auto bound = bind_all(first, {"README.md", "docs/guide.md"});
  // The wiki link never waits; the document link waits under the path it names.
  ASSERT_EQ(bound.at("docs/guide.md").pending.size(), 1u);
  EXPECT_EQ(std::get<2>(bound.at("docs/guide.md").pending[0]), "docs/later.md");
  EXPECT_TRUE(targets("docs/guide.md", "doc_link").empty());

  add("docs/later.md", "# Later\n\n## Intro\n\nNow here.\n");
  auto second = pass();
  const auto rows = binding::retry_rows_by_file(repo_->edges.get_pending_references_by_names({"docs/later.md"}));
  ASSERT_EQ(rows.size(), 1u);
  const auto again = second.binder->bind_pending(files_.at("docs/guide.md").file, rows[0].second);
  ASSERT_EQ(again.edges.size(), 1u);
  store(again);
  EXPECT_EQ(targets("docs/guide.md", "doc_link"),
            (std::vector<std::pair<std::string, std::string>>{{"docs.later.Later.Intro", "import"}}));
}

TEST_F(BindingLinks, EdgeIntoReindexedDocumentBindsByTheNameItPointedAt) {
  add("docs/guide.md", "# Guide\n\nSee [install](../README.md#install).\n");
  auto first = pass();
  bind_all(first, {"README.md", "docs/guide.md"});
  ASSERT_EQ(targets("docs/guide.md", "doc_link"),
            (std::vector<std::pair<std::string, std::string>>{{"README.Project.Install", "import"}}));

  // The heading moves under another parent: the kept target's FQN is gone, the name stays.
  reindex("README.md", "# Renamed\n\n## Install\n\nRun it.\n");
  auto second = pass();
  auto rows = binding::retry_rows_by_file(repo_->edges.get_pending_references_by_names({"Install"}));
  ASSERT_EQ(rows.size(), 1u);
  const auto again = second.binder->bind_pending(files_.at("docs/guide.md").file, rows[0].second);
  ASSERT_EQ(again.edges.size(), 1u);
  store(again);
  EXPECT_EQ(targets("docs/guide.md", "doc_link"),
            (std::vector<std::pair<std::string, std::string>>{{"README.Renamed.Install", "import"}}));

  // The section is gone: the link now names only the whole file, which bears another name.
  reindex("README.md", "# Renamed\n\nNo sections.\n");
  auto third = pass();
  rows = binding::retry_rows_by_file(repo_->edges.get_pending_references_by_names({"Install"}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(third.binder->bind_pending(files_.at("docs/guide.md").file, rows[0].second).edges.empty());
}

TEST_F(BindingLinks, PendingLinkTakesTheLinkOfItsLineThatMatches) {
  const auto& guide = add("docs/guide.md", "# Guide\n\n[p](../README.md) and [q](sub/)\n");
  auto made = pass();
  binding::FileBinding binding(*made.binder, guide.file, guide.references, guide.record);
  const auto fqn = [](const binding::Found& found) { return found.target ? found.target->fqn : found.resolution; };
  // The second link of the line is the one whose target bears the name.
  EXPECT_EQ(fqn(binding.pending_link("Sub", 3)), "docs.sub.README.Sub");
  // The path a link waited for.
  EXPECT_EQ(fqn(binding.pending_link("docs/sub/README.md", 3)), "pending");
  EXPECT_EQ(fqn(binding.pending_link("README.md", 3)), "README.Project");
  EXPECT_EQ(fqn(binding.pending_link("Elsewhere", 3)), "pending");
  EXPECT_EQ(fqn(binding.pending_link("Sub", 4)), "pending");
}

}  // namespace
}  // namespace binding_test
