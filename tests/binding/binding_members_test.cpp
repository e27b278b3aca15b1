// Own members, unknown receivers and implementations, and the member search's memory of a
// hierarchy: a cycle of bases of both kinds binds as the plain depth-first search does,
// reading each class's stored bases once.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "binding_index.h"
#include "vantel_zorvane/binding/file_binding.h"

namespace binding_test {
namespace {

TEST_F(BindingIndex, ARuntimeMemberOnAValueOfUnknownTypeIsExternal) {
  add("registry.py",
      "class Registry:\n"
      "    def get(self, key):\n"
      "        return key\n");
  add("app.py",
      "def lookup(d, k):\n"
      "    return d.get(k)\n");
  auto made = pass();
  const auto bound = bind_all(made, {"registry.py", "app.py"});
  EXPECT_EQ(targets("app.py", "call"), std::vector<Target>{});
  EXPECT_EQ(bound.at("app.py").outcomes.at("external"), 1);
}

TEST_F(BindingIndex, AnOwnMemberOfASiblingMixinOfTheFamilyIsUnique) {
  add("pkg/__init__.py", "");
  add("pkg/base.py",
      "class Base:\n"
      "    def start(self):\n"
      "        return 0\n");
  // The mixin joins A's family as a base of A's subclass; app.py never imports it.
  add("pkg/mixin.py",
      "class RefreshMixin:\n"
      "    def refresh(self):\n"
      "        return 1\n");
  add("pkg/app.py",
      "from pkg.base import Base\n"
      "\n"
      "\n"
      "class A(Base):\n"
      "    def run(self):\n"
      "        self.start()\n"
      "        return self.refresh()\n");
  add("pkg/child.py",
      "from pkg.app import A\n"
      "from pkg.mixin import RefreshMixin\n"
      "\n"
      "\n"
      "class Child(A, RefreshMixin):\n"
      "    pass\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/base.py", "pkg/mixin.py", "pkg/app.py", "pkg/child.py"});
  EXPECT_EQ(targets("pkg/app.py", "call"),
            (std::vector<Target>{{"pkg.base.Base.start", "import"}, {"pkg.mixin.RefreshMixin.refresh", "unique"}}));
}

TEST_F(BindingIndex, AMemberATypeLacksBindsTheMethodOfItsImplementation) {
  add("repo.ts",
      "export interface Repo {\n"
      "  readonly name: string;\n"
      "}\n");
  add("sql.ts",
      "import { Repo } from \"./repo\";\n"
      "\n"
      "export class SqlRepo implements Repo {\n"
      "  readonly name = \"sql\";\n"
      "  find(id: string): string {\n"
      "    return id;\n"
      "  }\n"
      "}\n");
  add("app.ts",
      "import { Repo } from \"./repo\";\n"
      "\n"
      "export function main(r: Repo): string {\n"
      "  return r.find(\"x\");\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"repo.ts", "sql.ts", "app.ts"});
  EXPECT_EQ(targets("app.ts", "call"), (std::vector<Target>{{"sql.SqlRepo.find", "unique"}}));
}

// Classes C0..C(n-1), each in its own file, C(i) extending C(i+1) and implementing C(i+2)
// (indices modulo n): every class lies on cycles of both edge kinds and every pair of
// paths meets again, so a search without memory would revisit each class many times.
constexpr int kClasses = 20;
constexpr int kMaxDepth = 8;

int extended(int i) { return (i + 1) % kClasses; }
int implemented(int i) { return (i + 2) % kClasses; }

// The member search as plain depth first over the generated hierarchy, with no memory:
// the class that declares the name, or none.
std::optional<int> expected_declarer(int owner, const std::set<int>& declarers, int depth = 0) {
  if (declarers.contains(owner)) return owner;
  if (depth >= kMaxDepth) return std::nullopt;
  for (const int base : {extended(owner), implemented(owner)}) {
    if (base == owner) continue;
    if (auto found = expected_declarer(base, declarers, depth + 1)) return found;
  }
  return std::nullopt;
}

TEST_F(BindingIndex, ACyclicHierarchyBindsMembersAsThePlainSearchDoesReadingEachClassOnce) {
  // Method name -> the classes that declare it. Reached from C0: C16 at depth eight (the
  // bound), C17 and C19 only past it; several declarers: the first in depth-first order.
  const std::vector<std::pair<std::string, std::set<int>>> methods = {
      {"near", {2}},         {"both", {1, 2}},   {"deep", {16}},      {"past", {17}},
      {"far", {19}},         {"order", {3, 9}},  {"back", {0, 5}},    {"nowhere", {}},
  };
  std::vector<std::string> paths;
  for (int i = 0; i < kClasses; ++i) {
    const auto name = "C" + std::to_string(i);
    const auto up = "C" + std::to_string(extended(i));
    const auto side = "C" + std::to_string(implemented(i));
    std::string text = "import { " + up + " } from \"./" + up + "\";\nimport { " + side + " } from \"./" + side +
                       "\";\n\nexport class " + name + " extends " + up + " implements " + side + " {\n";
    for (const auto& [method, declarers] : methods) {
      if (declarers.contains(i)) text += "  " + method + "(): number {\n    return " + std::to_string(i) + ";\n  }\n";
    }
    text += "}\n";
    add(name + ".ts", text);
    paths.push_back(name + ".ts");
  }
  std::string app = "import { C0 } from \"./C0\";\n\nexport function main(x: C0): void {\n";
  for (const auto& [method, declarers] : methods) app += "  x." + method + "();\n";
  app += "}\n";
  const auto& parsed = add("app.ts", app);
  paths.push_back("app.ts");

  auto made = pass();
  // The hierarchy of every class is stored first, as the edge phase does.
  for (const auto& path : paths) {
    const auto& each = files_.at(path);
    repo_->edges.insert_edges_batch(made.binder->bind_hierarchy(each.file, each.references));
  }
  binding::FileBinding binding(*made.binder, parsed.file, parsed.references);
  int edge_reads = 0;
  repo_->db().set_statement_hook([&](std::string_view sql) {
    if (sql.find("FROM edges") != std::string_view::npos) ++edge_reads;
  });
  const auto bound = binding.run();
  repo_->db().set_statement_hook({});

  std::vector<std::string> targets;
  std::vector<std::string> through_bases;
  for (const auto& edge : bound.edges) {
    if (edge.kind() != "call") continue;
    targets.push_back(fqn_of(edge.target_id()) + " " + edge.resolution().value_or(""));
    if (edge.resolution() == "import") through_bases.push_back(targets.back());
  }
  std::vector<std::string> expected;
  for (const auto& [method, declarers] : methods) {
    if (const auto declarer = expected_declarer(0, declarers)) {
      expected.push_back("C" + std::to_string(*declarer) + ".C" + std::to_string(*declarer) + "." + method +
                         " import");
    }
  }
  // Spelled out too, so that the reference search above cannot drift with the code.
  ASSERT_EQ(expected, (std::vector<std::string>{"C2.C2.near import", "C1.C1.both import", "C16.C16.deep import",
                                                "C3.C3.order import", "C0.C0.back import"}));
  EXPECT_EQ(through_bases, expected);
  // Past the bound the search misses: C19 extends C0 directly, so its method is an
  // implementation of C0's; C17's is only a guess; no declarer, no edge.
  EXPECT_EQ(targets, (std::vector<std::string>{"C2.C2.near import", "C1.C1.both import", "C16.C16.deep import",
                                               "C17.C17.past ambiguous", "C19.C19.far unique", "C3.C3.order import",
                                               "C0.C0.back import"}));
  // One read of the stored bases per class at most, whatever the number of paths.
  EXPECT_GT(binding.hierarchy_reads(), 0);
  EXPECT_LE(binding.hierarchy_reads(), kClasses);
  // Counted by the database too: a bounded number of reads of the edges in all, for seven
  // names over paths that meet again and again.
  EXPECT_GE(edge_reads, binding.hierarchy_reads());
  EXPECT_LE(edge_reads, 2 * kClasses) << edge_reads << " reads of the edges";
}

}  // namespace
}  // namespace binding_test
