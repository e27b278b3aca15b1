// Imports, exports and re-exports bound over a real index: re-export chains and their
// depth bound, cycles, default imports, Python submodules, modules outside the
// repository, and imports of files indexed later.
#include <gtest/gtest.h>

#include "binding_index.h"
#include "vantel_zorvane/binding/pending_binding.h"

namespace binding_test {
namespace {

// A chain m0 -> m1 -> ... -> m7 of `export *`; m6 declares six and m7 declares seven.
class ReexportChain : public BindingIndex, public ::testing::WithParamInterface<bool> {
 protected:
  std::vector<std::string> add_chain() {
    std::vector<std::string> paths;
    for (int i = 0; i <= 7; ++i) {
      std::string text = i < 7 ? "export * from './m" + std::to_string(i + 1) + "';\n" : "";
      if (i == 6) text += "export function six() {}\n";
      if (i == 7) text += "export function seven() {}\n";
      const auto path = "src/m" + std::to_string(i) + ".ts";
      add(path, text);
      paths.push_back(path);
    }
    return paths;
  }
};

TEST_P(ReexportChain, SixReexportsAreFollowedAndASeventhIsNot) {
  auto paths = add_chain();
  add("src/app.ts", "import { six, seven } from './m0';\nexport function run() { six(); seven(); }\n");
  // Parsed here: the chain's own records; otherwise the chain's stored import edges.
  auto made = pass(GetParam());
  bind_all(made, paths);
  bind_all(made, {"src/app.ts"});
  const auto imports = targets("src/app.ts", "import");
  EXPECT_EQ(imports, (std::vector<Target>{{"src.m6.six", "import"}, {"src/m0.ts", "import"}}));
  // A call of the name the chain is too deep for binds nothing: only statements fall back
  // to the module.
  EXPECT_EQ(targets("src/app.ts", "call"), (std::vector<Target>{{"src.m6.six", "import"}}));
}

INSTANTIATE_TEST_SUITE_P(ParsedOrStored, ReexportChain, ::testing::Values(true, false));

TEST_F(BindingIndex, ReexportCycleEnds) {
  add("src/a.ts", "export * from './b';\nexport function inA() {}\n");
  add("src/b.ts", "export * from './a';\nexport function inB() {}\n");
  add("src/app.ts", "import { inB, missing } from './a';\n");
  for (const bool parsed_here : {true, false}) {
    repo_->db().execute("DELETE FROM edges");
    auto made = pass(parsed_here);
    bind_all(made, {"src/a.ts", "src/b.ts", "src/app.ts"});
    EXPECT_EQ(targets("src/app.ts", "import"), (std::vector<Target>{{"src.b.inB", "import"}, {"src/a.ts", "import"}}))
        << parsed_here;
  }
}

TEST_F(BindingIndex, DefaultImportByStemAndByAlias) {
  add("src/ui/Button.tsx", "export default function Button() { return null; }\n");
  add("src/ui/Card.tsx", "export default function Crd() { return null; }\n");
  add("src/app.tsx", "import Btn from './ui/Button';\nimport Crd from './ui/Card';\n");
  auto made = pass();
  bind_all(made, {"src/ui/Button.tsx", "src/ui/Card.tsx", "src/app.tsx"});
  EXPECT_EQ(targets("src/app.tsx", "import"),
            (std::vector<Target>{{"src.ui.Button.Button", "import"}, {"src.ui.Card.Crd", "import"}}));
}

TEST_F(BindingIndex, NamedReexportUnderAnotherName) {
  add("src/x.ts", "export function a() {}\n");
  add("src/barrel.ts", "export { a as b } from './x';\n");
  add("src/app.ts", "import { b } from './barrel';\n");
  auto made = pass();
  bind_all(made, {"src/x.ts", "src/barrel.ts", "src/app.ts"});
  EXPECT_EQ(targets("src/app.ts", "import"), (std::vector<Target>{{"src.x.a", "import"}}));
}

TEST_F(BindingIndex, PythonSubmoduleImport) {
  add("pkg/__init__.py", "VERSION = 1\n");
  add("pkg/mod.py", "def work():\n    return 1\n");
  add("app.py", "from pkg import mod\n\nmod.work()\n");
  add("pkg/user.py", "from . import mod\n");
  auto made = pass();
  bind_all(made, {"pkg/__init__.py", "pkg/mod.py", "app.py", "pkg/user.py"});
  EXPECT_EQ(targets("app.py", "import"), (std::vector<Target>{{"pkg/mod.py", "import"}}));
  EXPECT_EQ(targets("pkg/user.py", "import"), (std::vector<Target>{{"pkg/mod.py", "import"}}));
}

TEST_F(BindingIndex, ImportOfAPackageOutsideTheRepositoryIsExternal) {
  add("src/react_like.ts", "export function useState() {}\n");
  add("src/app.ts", "import { useState } from 'react';\nexport function run() { useState(); }\n");
  auto made = pass();
  const auto bound = bind_all(made, {"src/react_like.ts", "src/app.ts"});
  const auto& app = bound.at("src/app.ts");
  EXPECT_TRUE(app.pending.empty());
  EXPECT_EQ(app.outcomes.at("external"), 2);
  EXPECT_TRUE(edges_from("src/app.ts").empty());
}

TEST_F(BindingIndex, ImportOfAFileIndexedLaterIsPendingThenBound) {
  add("src/app.ts", "import { helper as h } from './lib';\nexport function run() { h(); }\n");
  {
    auto first = pass();
    const auto bound = bind_all(first, {"src/app.ts"});
    const auto& app = bound.at("src/app.ts");
    ASSERT_EQ(app.pending.size(), 1u);
    // The row waits under the name the module declares, not the local name.
    EXPECT_EQ(std::get<2>(app.pending[0]), "helper");
    EXPECT_EQ(std::get<4>(app.pending[0]), "import");
    EXPECT_EQ(app.outcomes.at("pending"), 1);
    EXPECT_EQ(app.outcomes.at("unresolved"), 1);  // the call of h: only statements wait
  }
  add("src/lib.ts", "export function helper() {}\n");
  auto second = pass();
  bind_all(second, {"src/lib.ts"});
  const auto waiting = repo_->edges.get_pending_references_by_names({"helper"});
  const auto by_file = binding::retry_rows_by_file(waiting);
  ASSERT_EQ(by_file.size(), 1u);
  const auto& app = files_.at("src/app.ts").file;
  EXPECT_EQ(by_file[0].first, *app.id);

  // Without the file's imports as this process parsed them the row stays pending.
  auto not_parsed = pass(false);
  const auto kept = not_parsed.binder->bind_pending(app, by_file[0].second);
  EXPECT_TRUE(kept.edges.empty());
  EXPECT_FALSE(kept.reparse);

  const auto result = second.binder->bind_pending(app, by_file[0].second);
  ASSERT_EQ(result.edges.size(), 1u);
  EXPECT_FALSE(result.reparse);
  EXPECT_EQ(result.edges[0].first, std::get<0>(by_file[0].second[0]));
  store(result);
  EXPECT_EQ(targets("src/app.ts", "import"), (std::vector<Target>{{"src.lib.helper", "import"}}));
  EXPECT_EQ(std::get<4>(edges_from("src/app.ts")[0]), 1);
}

}  // namespace
}  // namespace binding_test
