// The call edges the flow planner walks, read from a real index built in the test: a
// symbol's outgoing edges in call order with their targets, kinds and resolutions, and the
// files calling a set of declarations over evidence-backed calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/storage/wiki_tables/outgoing_edges.h"

namespace vantel_zorvane::storage {
namespace {

class OutgoingEdgesIndex : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index({
        {"b.py", "def far():\n    return inner()\n\n\ndef inner():\n    return 1\n"},
        {"d.py", "def thing():\n    return 2\n"},
        {"a.py", "from b import far\n\n\ndef near():\n    return 1\n\n\ndef caller():\n    far()\n    return near()\n"},
        {"c.py", "from b import far\nfrom d import thing\n\n\ndef both():\n    return far() + thing()\n"},
        {"tests/test_b.py", "from b import far\n\n\ndef test_far():\n    assert far()\n"},
    });
  }
  std::int64_t symbol_id(const std::string& name) {
    return std::stoll(scalar("SELECT id FROM symbols WHERE name = ?", {name}));
  }
  std::vector<std::string> described(const std::vector<SymbolEdge>& edges) {
    std::vector<std::string> out;
    for (const auto& edge : edges) out.push_back(edge.target.fqn + " " + edge.kind + " " + edge.resolution);
    return out;
  }
};

TEST_F(OutgoingEdgesIndex, GivesTheEdgesLeavingASymbolByLineThenIdWithTheirTargets) {
  const std::int64_t caller = symbol_id("caller");
  const auto edges = outgoing_edges(repository_->db(), caller);
  EXPECT_EQ(described(edges), (std::vector<std::string>{"b.far call import", "a.near call local"}));
  ASSERT_FALSE(edges.empty());
  EXPECT_EQ(edges.front().target.id, symbol_id("far"));
  EXPECT_EQ(edges.front().target.name, "far");
  EXPECT_EQ(edges.front().target.kind, "function");

  // An edge without a line comes last; equal lines go by edge id.
  repository_->db().execute("INSERT INTO edges (source_id, target_id, kind, resolution, line) VALUES (?, ?, ?, ?, NULL)",
                            {caller, symbol_id("thing"), "call", "legacy"});
  repository_->db().execute("INSERT INTO edges (source_id, target_id, kind, resolution, line) VALUES (?, ?, ?, ?, ?)",
                            {caller, symbol_id("inner"), "type", "ambiguous", 9});
  EXPECT_EQ(described(outgoing_edges(repository_->db(), caller)),
            (std::vector<std::string>{"b.far call import", "b.inner type ambiguous", "a.near call local",
                                      "d.thing call legacy"}));
  EXPECT_EQ(described(outgoing_edges(repository_->db(), caller, 1)), std::vector<std::string>{"b.far call import"});
  EXPECT_TRUE(outgoing_edges(repository_->db(), caller, -3).empty());
  EXPECT_TRUE(outgoing_edges(repository_->db(), 999999).empty());
  EXPECT_TRUE(outgoing_edges(repository_->db(), symbol_id("thing")).empty());
}

TEST_F(OutgoingEdgesIndex, CountsTheDistinctAskedDeclarationsEachFileCallsOverEvidence) {
  // b.py calls its own inner (not counted); the test file is a caller like any other; a name
  // in another file than asked, or in no file, matches nothing.
  const std::vector<NamedSymbol> asked = {
      {"b.py", "far"}, {"b.py", "inner"}, {"d.py", "thing"}, {"b.py", "far"}, {"d.py", "far"}, {"missing.py", "x"}};
  EXPECT_EQ(files_calling(repository_->db(), asked),
            (std::vector<FileCalls>{{"a.py", 1}, {"c.py", 2}, {"tests/test_b.py", 1}}));
  // Asked for only one of b.py's declarations, c.py calls that one alone.
  EXPECT_EQ(files_calling(repository_->db(), {{"b.py", "inner"}, {"d.py", "thing"}}),
            (std::vector<FileCalls>{{"c.py", 1}}));
  EXPECT_TRUE(files_calling(repository_->db(), {}).empty());
  // A guessed call counts not, nor does an edge of another kind.
  repository_->db().execute(
      "UPDATE edges SET resolution = 'ambiguous' WHERE kind = 'call' AND source_id = ? AND target_id = ?",
      {symbol_id("both"), symbol_id("thing")});
  repository_->db().execute("UPDATE edges SET kind = 'calls' WHERE kind = 'call' AND source_id = ?",
                            {symbol_id("test_far")});
  EXPECT_EQ(files_calling(repository_->db(), asked), (std::vector<FileCalls>{{"a.py", 1}, {"c.py", 1}}));
}

}  // namespace
}  // namespace vantel_zorvane::storage
