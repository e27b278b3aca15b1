// The dependency cycles of a real index: a repository written in the test (two packages
// that import each other, two files of one package that import each other, and tests that
// reach into both), indexed, and asked at component and at file level.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cycle_printers.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/quality/quality_queries.h"

namespace vantel_zorvane::quality {
namespace {

using Members = std::vector<std::string>;

class CycleIndexTest : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("pyproject.toml", "[project]\nname = \"shop\"\n");
    write("orders/__init__.py", "");
    write("orders/service.py",
          "from billing.invoice import make_invoice\n"
          "from orders.cart import total\n"
          "\n"
          "def place(items):\n"
          "    return make_invoice(total(items))\n");
    write("orders/cart.py",
          "from orders.pricing import price\n"
          "\n"
          "def total(items):\n"
          "    return sum(price(item) for item in items)\n"
          "\n"
          "def count(items):\n"
          "    return len(items)\n");
    write("orders/pricing.py",
          "from orders.cart import count\n"
          "\n"
          "def price(item):\n"
          "    return item * count([item])\n");
    write("billing/__init__.py", "");
    write("billing/invoice.py",
          "from orders.service import place\n"
          "\n"
          "def make_invoice(amount):\n"
          "    return {'amount': amount}\n"
          "\n"
          "def reorder(items):\n"
          "    return place(items)\n");
    // A production file that uses a test's helper, and the test that uses it back: a cycle
    // only through a test file, and between the packages only through tests.
    write("billing/audit.py",
          "from tests.test_billing import expected_invoice\n"
          "\n"
          "def audit():\n"
          "    return expected_invoice()\n");
    write("tests/__init__.py", "");
    write("tests/test_billing.py",
          "from billing.audit import audit\n"
          "from billing.invoice import make_invoice\n"
          "from orders.cart import total\n"
          "\n"
          "def expected_invoice():\n"
          "    return make_invoice(total([1]))\n"
          "\n"
          "def test_audit():\n"
          "    assert audit() == expected_invoice()\n");
    pass(true);
    queries_ = std::make_unique<QualityQueries>(*repository_);
  }
  void TearDown() override {
    queries_.reset();
    IndexerFixture::TearDown();
  }

  // The component of a file, as the index holds it.
  std::string component_of(const std::string& path) {
    return scalar("SELECT c.name FROM files f JOIN components c ON c.id = f.component_id WHERE f.path = ?", {path});
  }

  std::unique_ptr<QualityQueries> queries_;
};

TEST_F(CycleIndexTest, EachCycleOnceWithItsClosedPathAndTestsJoiningNone) {
  const std::string orders = component_of("orders/service.py");
  const std::string billing = component_of("billing/invoice.py");
  ASSERT_NE(orders, billing) << orders;
  ASSERT_NE(orders, "<none>");
  ASSERT_NE(billing, "<none>");
  Members packages{orders, billing};
  std::sort(packages.begin(), packages.end());

  EXPECT_EQ(queries_->find_circular_dependencies(),
            (std::vector<CycleComponent>{{packages, "component", {packages[0], packages[1], packages[0]}}}));
  const std::vector<CycleComponent> files = {
      {{"billing/invoice.py", "orders/service.py"}, "file",
       {"billing/invoice.py", "orders/service.py", "billing/invoice.py"}},
      {{"orders/cart.py", "orders/pricing.py"}, "file", {"orders/cart.py", "orders/pricing.py", "orders/cart.py"}},
  };
  EXPECT_EQ(queries_->find_circular_dependencies("file"), files);
  // Any level word but "component" asks for the files.
  EXPECT_EQ(queries_->find_circular_dependencies("files, please"), files);
}

TEST_F(CycleIndexTest, ComponentDependenciesLeaveTestFilesOutWhenAsked) {
  const std::string tests = component_of("tests/test_billing.py");
  const auto names = [](const std::vector<storage::ComponentDependency>& dependencies) {
    Members out;
    for (const auto& dependency : dependencies) out.push_back(dependency.source + " -> " + dependency.target);
    return out;
  };
  const auto production = names(queries_->get_component_dependencies(true));
  const auto every = names(queries_->get_component_dependencies(false));
  EXPECT_EQ(every, names(repository_->navigation.component_dependencies()));
  for (const auto& row : production) EXPECT_EQ(row.find(tests), std::string::npos) << row;
  EXPECT_NE(std::find_if(every.begin(), every.end(), [&](const auto& row) { return row.find(tests) == 0; }),
            every.end())
      << tests;
}

// One edge added between two files with no edge from the first to the second: whether the
// pair becomes a cycle at file level depends on the edge's resolution, kind and files.
struct AddedEdgeCase {
  std::string name;
  std::string source_fqn;
  std::string target_fqn;
  std::string kind;
  std::string resolution;
  bool cycle;
};

TEST_F(CycleIndexTest, OnlyCodeEdgesThatAreNoGuessBetweenProductionFilesCount) {
  // billing/audit.py depends on nothing of orders/pricing.py; orders/pricing.py is given
  // an edge back to it in each case.
  const std::vector<AddedEdgeCase> cases = {
      {"unique call", "orders.pricing.price", "billing.audit.audit", "call", "unique", true},
      {"legacy call", "orders.pricing.price", "billing.audit.audit", "call", "legacy", true},
      {"ambiguous call", "orders.pricing.price", "billing.audit.audit", "call", "ambiguous", false},
      {"model call", "orders.pricing.price", "billing.audit.audit", "call", "model", false},
      {"document link", "orders.pricing.price", "billing.audit.audit", "doc_link", "unique", false},
  };
  auto& db = repository_->db();
  const auto id_of = [&](const std::string& fqn) {
    const auto row = db.fetchone("SELECT id FROM symbols WHERE fqn = ?", {fqn});
    EXPECT_TRUE(row.has_value()) << fqn << "\n" << ::testing::PrintToString(column("SELECT fqn FROM symbols"));
    return row ? row->at(0).as_int() : 0;
  };
  const auto audit_to_pricing = id_of("billing.audit.audit");
  const auto pricing = id_of("orders.pricing.price");
  db.execute("INSERT INTO edges (source_id, target_id, kind, resolution) VALUES (?, ?, 'call', 'unique')",
             {audit_to_pricing, pricing});
  const auto before = queries_->find_circular_dependencies("file");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    db.execute("INSERT INTO edges (source_id, target_id, kind, resolution) VALUES (?, ?, ?, ?)",
               {id_of(test.source_fqn), id_of(test.target_fqn), test.kind, test.resolution});
    const auto after = queries_->find_circular_dependencies("file");
    const bool found = std::any_of(after.begin(), after.end(), [](const CycleComponent& entry) {
      return std::find(entry.nodes.begin(), entry.nodes.end(), "billing/audit.py") != entry.nodes.end();
    });
    EXPECT_EQ(found, test.cycle);
    if (!test.cycle) EXPECT_EQ(after, before);
    db.execute("DELETE FROM edges WHERE source_id = ? AND target_id = ? AND kind = ?",
               {id_of(test.source_fqn), id_of(test.target_fqn), test.kind});
  }
  EXPECT_EQ(queries_->find_circular_dependencies("file"), before);
}

}  // namespace
}  // namespace vantel_zorvane::quality
