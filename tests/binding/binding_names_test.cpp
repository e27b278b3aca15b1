// Bare names of the scope-aware languages: the file's own declarations, then its imports,
// then its star imports, then globals; members are never bare names. Of several
// declarations the innermost scope wins; a guess by name is stable, and test code binds
// only from test code.
#include <gtest/gtest.h>

#include <algorithm>

#include "binding_index.h"
#include "vantel_zorvane/binding/file_binding.h"

namespace binding_test {
namespace {

// main() makes one call for each way a bare name can be settled, and the expected list follows the
// order of those calls. An edge names the declaration and not the alias: renamed() ends at
// lib.shared.
TEST_F(BindingIndex, BareNamesLocalThenImportedThenStarredThenGlobal) {
  add("m.py", "def starred():\n    return 1\n");
  // lib.py declares a local_fn of its own, so the imported name has a real rival target. Without
  // it the result app.local_fn would not show that the file's own declaration goes ahead of an
  // import.
  add("lib.py", "def shared():\n    return 1\n\n\ndef local_fn():\n    return 2\n");
  add("app.py",
      "from m import *\n"
      "from lib import shared as renamed, local_fn\n"
      "\n"
      "\n"
      "def local_fn():\n"
      "    return 3\n"
      "\n"
      "\n"
      "class K:\n"
      "    def helper(self):\n"
      "        return 4\n"
      "\n"
      "\n"
      "def main():\n"
      "    starred()\n"
      "    renamed()\n"
      "    local_fn()\n"
      "    helper()\n");
  auto made = pass();
  bind_all(made, {"m.py", "lib.py", "app.py"});
  EXPECT_EQ(targets("app.py", "call"), (std::vector<Target>{
                                           {"m.starred", "import"},
                                           {"lib.shared", "import"},
                                           // Declared here and imported too: the file's own.
                                           {"app.local_fn", "local"},
                                           // Only a member of K: a guess, never local.
                                           {"app.K.helper", "ambiguous"},
                                       }));
}

// Three functions are named f: m.f, m.h.f and m.h.g.f. The call inside g lies in the scope of all
// three and takes the deepest; the one in h's own body can't see g's f and takes m.h.f; k lies
// outside h, so only m.f is left to it.
TEST_F(BindingIndex, OfSeveralDeclarationsOfANameTheInnermostScopeHoldingTheCallWins) {
  add("m.py",
      "def f():\n"
      "    return 1\n"
      "\n"
      "\n"
      "def h():\n"
      "    def f():\n"
      "        return 2\n"
      "\n"
      "    def g():\n"
      "        def f():\n"
      "            return 3\n"
      "\n"
      "        return f()\n"
      "\n"
      "    return f() + g()\n"
      "\n"
      "\n"
      "def k():\n"
      "    return f()\n"
      "\n"
      "\n"
      "def hk():\n"
      "    return f()\n");
  auto made = pass();
  bind_all(made, {"m.py"});
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& [source, target, kind, resolution, line] : edges_from("m.py")) {
    if (kind == "call") calls.emplace_back(source, target);
  }
  // Sorting makes the comparison independent of the order in which the edges are returned. A new
  // expected pair must go in at its sorted place: m.h.g comes ahead of m.hk because '.' sorts
  // before 'k'.
  std::sort(calls.begin(), calls.end());
  // m.hk starts like m.h but lies outside it: the scope test needs the ".".
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::string>>{{"m.h", "m.h.f"},
                                                                     {"m.h", "m.h.g"},
                                                                     {"m.h.g", "m.h.g.f"},
                                                                     {"m.hk", "m.f"},
                                                                     {"m.k", "m.f"}}));
}

TEST_F(BindingIndex, APendingNameBindsTestCodeOnlyFromTestCode) {
  add("tests/helpers.py", "def make_fixture():\n    return 1\n");
  add("app/main.py", "def run():\n    return 0\n");
  add("tests/test_main.py", "def test_run():\n    return 0\n");
  auto made = pass();
  bind_all(made, {"tests/helpers.py", "app/main.py", "tests/test_main.py"});
  // No source above contains this call, so the reference is built by hand. Both blocks pass the
  // same one to rebound; only the referring file and the caller's id differ.
  const parsing::ReferenceInfo ref{.name = "make_fixture", .line = 2, .kind = "call"};
  {
    const auto& parsed = files_.at("app/main.py");
    binding::FileBinding binding(*made.binder, parsed.file, {});
    // The one declaration of the name lies under tests/, so from app/ the result stays pending
    // rather than becoming a guess.
    EXPECT_EQ(binding.rebound(ref, id_of("app.main.run")), binding::PENDING);
  }
  {
    const auto& parsed = files_.at("tests/test_main.py");
    binding::FileBinding binding(*made.binder, parsed.file, {});
    const auto found = binding.rebound(ref, id_of("tests.test_main.test_run"));
    ASSERT_TRUE(found.target);
    EXPECT_EQ(found.target->fqn, "tests.helpers.make_fixture");
    EXPECT_EQ(found.resolution, "ambiguous");  // visible in its package, not imported
  }
}

TEST_F(BindingIndex, AGuessTakesTheShallowestFileThenThePathThenTheId) {
  // Depth decides this pair: c/y.py is one directory down and a/b/x.py two, so c/y.py wins
  // although a/b/x.py comes first by path.
  add("a/b/x.py", "def compute():\n    return 1\n");
  add("c/y.py", "def compute():\n    return 2\n");
  // Depth is equal here, so the path decides: app/z.py sorts ahead of lib/a.py, though lib/a.py is
  // added and bound first.
  add("lib/a.py", "def shape():\n    return 1\n");
  add("app/z.py", "def shape():\n    return 2\n");
  // One file holds both methods, so depth and path tie and the id is left to decide, giving
  // A.area, the one declared first.
  add("app/twice.py", "class A:\n    def area(self):\n        return 1\n\n\nclass B:\n    def area(self):\n        return 2\n");
  add("main.py", "def run():\n    return 0\n");
  auto made = pass();
  bind_all(made, {"a/b/x.py", "c/y.py", "lib/a.py", "app/z.py", "app/twice.py", "main.py"});
  const auto& parsed = files_.at("main.py");
  binding::FileBinding binding(*made.binder, parsed.file, {});
  const auto run_id = id_of("main.run");
  for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
           {"compute", "c.y.compute"}, {"shape", "app.z.shape"}, {"area", "app.twice.A.area"}}) {
    const auto found = binding.rebound({.name = name, .line = 2, .kind = "call"}, run_id);
    ASSERT_TRUE(found.target) << name;
    EXPECT_EQ(std::pair(found.target->fqn, found.resolution), std::pair(expected, std::string("ambiguous"))) << name;
  }
}

}  // namespace
}  // namespace binding_test
