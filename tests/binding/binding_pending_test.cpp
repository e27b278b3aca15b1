// Pending references bound again: kept edges made again as they were, kept edges whose
// target is gone bound only through the referring file's own imports, rows bound by name
// with the reach rule of a fresh index, and the class families that rule reads.
#include <gtest/gtest.h>

#include "binding_index.h"
#include "vantel_zorvane/binding/binding_reach.h"

namespace binding_test {
namespace {

class PendingBinding : public BindingIndex {
 protected:
  void SetUp() override {
    BindingIndex::SetUp();
    add("src/lib.ts", "export function helper() {}\n");
    add("src/other.ts", "export function helper() {}\n");
    add("src/app.ts", "import { helper } from './lib';\nexport function run() { helper(); }\n");
    auto first = pass();
    bind_all(first, {"src/lib.ts", "src/other.ts", "src/app.ts"});
    ASSERT_EQ(targets("src/app.ts", "import"), (std::vector<Target>{{"src.lib.helper", "import"}}));
    ASSERT_EQ(targets("src/app.ts", "call"), (std::vector<Target>{{"src.lib.helper", "import"}}));
  }

  std::vector<binding::RetryRow> waiting(const std::string& name) {
    const auto by_file = binding::retry_rows_by_file(repo_->edges.get_pending_references_by_names({name}));
    if (by_file.empty()) return {};
    EXPECT_EQ(by_file.size(), 1u);
    return by_file[0].second;
  }
};

TEST_F(PendingBinding, KeptEdgeIsMadeAgainAsItWas) {
  reindex("src/lib.ts", "export const first = 1;\nexport function helper() {}\n");
  const auto rows = waiting("helper");
  ASSERT_EQ(rows.size(), 2u);
  // Whatever this process parsed: the referring file did not change.
  auto made = pass(false);
  const auto bound = made.binder->bind_pending(files_.at("src/app.ts").file, rows);
  EXPECT_FALSE(bound.reparse);
  ASSERT_EQ(bound.edges.size(), 2u);
  EXPECT_EQ(bound.edges[0].first, std::get<0>(rows[0]));
  store(bound);
  EXPECT_EQ(targets("src/app.ts", "import"), (std::vector<Target>{{"src.lib.helper", "import"}}));
  EXPECT_EQ(targets("src/app.ts", "call"), (std::vector<Target>{{"src.lib.helper", "import"}}));
}

TEST_F(PendingBinding, KeptEdgeWhoseTargetIsGoneNeedsTheFilesImports) {
  reindex("src/lib.ts", "export function renamed() {}\n");
  const auto rows = waiting("helper");
  ASSERT_EQ(rows.size(), 2u);
  {
    // Not parsed here: only a parse of the referring file gives its imports.
    auto made = pass(false);
    const auto bound = made.binder->bind_pending(files_.at("src/app.ts").file, rows);
    EXPECT_TRUE(bound.edges.empty());
    EXPECT_TRUE(bound.reparse);
  }
  auto made = pass(true);
  const auto bound = made.binder->bind_pending(files_.at("src/app.ts").file, rows);
  EXPECT_FALSE(bound.reparse);
  store(bound);
  // The statement binds the module that no longer declares the name; the call stays
  // pending. The namesake in other.ts is never taken.
  EXPECT_EQ(targets("src/app.ts", "import"), (std::vector<Target>{{"src/lib.ts", "import"}}));
  EXPECT_TRUE(targets("src/app.ts", "call").empty());
  ASSERT_EQ(bound.edges.size(), 1u);
}

class FamilyReach : public BindingIndex {
 protected:
  void SetUp() override {
    BindingIndex::SetUp();
    add("pkg/__init__.py", "");
    add("pkg/base.py", "class Worker:\n    def step(self):\n        return 1\n");
    add("pkg/sub.py", "from pkg.base import Worker\n\n\nclass Sub(Worker):\n    def run(self):\n        return 2\n");
    add("other/__init__.py", "");
    add("other/far.py", "from pkg.base import Worker\n\n\nclass Far(Worker):\n    def go(self):\n        return 3\n");
    auto first = pass();
    bind_all(first, {"pkg/__init__.py", "pkg/base.py", "pkg/sub.py", "other/__init__.py", "other/far.py"});
  }

  // The pending call of `name` from `source_fqn` in pkg/base.py, bound by a binder that did
  // not parse the file.
  binding::PendingBound rebind(const std::string& name, const std::string& source_fqn) {
    auto made = pass(false);
    const std::vector<binding::RetryRow> rows = {{9001, id_of(source_fqn), name, 3, "call"}};
    return made.binder->bind_pending(files_.at("pkg/base.py").file, rows);
  }
};

TEST_F(FamilyReach, ClassFamilyIsBasesSubclassesAndTheirBases) {
  const auto family = binding::class_family(repo_->db(), id_of("pkg.base.Worker"));
  EXPECT_TRUE(family.contains("pkg.base.Worker"));
  EXPECT_TRUE(family.contains("pkg.sub.Sub"));
  EXPECT_TRUE(family.contains("other.far.Far"));
  const auto of_sub = binding::class_family(repo_->db(), id_of("pkg.sub.Sub"));
  EXPECT_TRUE(of_sub.contains("pkg.base.Worker"));
  // A sibling through a shared base is no member of the family.
  EXPECT_FALSE(of_sub.contains("other.far.Far"));
}

TEST_F(FamilyReach, ClassFamilyEndsOnACycle) {
  const auto a = id_of("pkg.sub.Sub");
  const auto b = id_of("pkg.base.Worker");
  repo_->edges.insert_edge(models::Edge(std::nullopt, b, a, "extends", "local"));
  const auto family = binding::class_family(repo_->db(), a);
  EXPECT_EQ(family.size(), 3u);  // Sub, Worker and, below Worker, Far
}

TEST_F(FamilyReach, StoredImportFiles) {
  const auto files = binding::stored_import_files(repo_->db(), *files_.at("pkg/sub.py").file.id);
  EXPECT_TRUE(files.contains(*files_.at("pkg/base.py").file.id));
}

TEST_F(FamilyReach, ReboundReachesMembersOfTheEnclosingClassesFamily) {
  struct Case {
    std::string name;
    std::string source_fqn;
    std::string target;
    std::string resolution;
  };
  const std::vector<Case> cases = {
      // In the file's package and a member of a subclass of Worker: seen and reached.
      {"run", "pkg.base.Worker.step", "pkg.sub.Sub.run", "unique"},
      // The same candidate from outside any class: seen, not reached.
      {"run", "pkg/base.py", "pkg.sub.Sub.run", "ambiguous"},
      // A subclass in another package, not imported: not even seen.
      {"go", "pkg.base.Worker.step", "other.far.Far.go", "ambiguous"},
  };
  for (const auto& c : cases) {
    const auto bound = rebind(c.name, c.source_fqn);
    ASSERT_EQ(bound.edges.size(), 1u) << c.name << " from " << c.source_fqn;
    const auto& edge = bound.edges[0].second;
    EXPECT_EQ(edge.target_id(), id_of(c.target)) << c.name << " from " << c.source_fqn;
    EXPECT_EQ(edge.resolution(), c.resolution) << c.name << " from " << c.source_fqn;
    EXPECT_EQ(edge.line(), 3);
  }
  // A name nothing declares stays pending.
  EXPECT_TRUE(rebind("nowhere", "pkg.base.Worker.step").edges.empty());
}

TEST_F(BindingIndex, APendingImportBindsThroughTheImportOfItsOwnScope) {
  add("pkg/__init__.py", "");
  add("pkg/a.py", "def first():\n    return 1\n");
  add("pkg/b.py", "def first():\n    return 2\n");
  add("app.py",
      "from pkg.a import first\n"
      "\n"
      "\n"
      "def run():\n"
      "    from pkg.b import first\n"
      "    return first()\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/a.py", "pkg/b.py", "app.py"});
  reindex("pkg/b.py", "def renamed():\n    return 2\n");
  const auto by_file = binding::retry_rows_by_file(repo_->edges.get_pending_references_by_names({"first"}));
  ASSERT_EQ(by_file.size(), 1u);
  auto again = pass();
  store(again.binder->bind_pending(files_.at("app.py").file, by_file[0].second));
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  for (const auto& [source, target, kind, resolution, line] : edges_from("app.py")) {
    rows.emplace_back(source, target, kind);
  }
  // run's statement binds the module that no longer declares the name, and its call
  // stays pending: the module level's import of the name is no import of run's.
  EXPECT_EQ(rows, (std::vector<std::tuple<std::string, std::string, std::string>>{
                      {"app.py", "pkg.a.first", "import"}, {"app.run", "pkg/b.py", "import"}}));
}

}  // namespace
}  // namespace binding_test
