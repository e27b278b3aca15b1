// The binder of a pass and the frame of one file's binding: the candidate lookup (its
// filters, order and cut), the order references are bound in, hierarchy edges, records
// and constructor calls, and globals.
#include <gtest/gtest.h>

#include <algorithm>

#include "binding_index.h"
#include "support/captured_log.h"

namespace binding_test {
namespace {

// Fixture for the candidate lookup alone: rows are stored directly instead of coming from source
// text, so a test sets the kind, language, path and lines of each candidate itself.
class NamedCandidates : public BindingIndex {
 protected:
  std::vector<std::string> fqns(const std::vector<binding::Candidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& candidate : candidates) out.push_back(candidate.symbol.fqn);
    return out;
  }
};

TEST_F(NamedCandidates, OrderedByPathLineAndIdWhateverTheInsertOrder) {
  // Stored in reverse: the answer must not follow the storage order.
  const auto z = store_file("z/last.py", "python");
  const auto a = store_file("a/first.py", "python");
  store_symbol(z, "run", "function", "z.last.run", 1, 1);
  store_symbol(a, "run", "function", "a.first.run#2", 9, 9);
  store_symbol(a, "run", "method", "a.first.C.run", 3, 3);
  auto made = pass();
  const std::vector<std::string> python = {"python"};
  EXPECT_EQ(fqns(*made.binder->named("run", python)),
            (std::vector<std::string>{"a.first.C.run", "a.first.run#2", "z.last.run"}));
}

TEST_F(NamedCandidates, ImportsAndSectionsNeverPushDeclarationsOut) {
  // Many rows that can never be targets, stored first and on earlier paths.
  const auto noise = store_file("a/noise.py", "python");
  // 250 rows are more than the 200 a lookup keeps. If the cut came before the filter on kind,
  // these would fill the list and z.real.load, last by path, would be lost.
  for (int i = 0; i < 250; ++i) {
    store_symbol(noise, "load", "import", "a.noise.load.import" + std::to_string(i), i + 1, i + 1);
  }
  const auto doc = store_file("a/guide.md", "markdown");
  store_symbol(doc, "load", "section", "a.guide.load", 1, 1);
  const auto real = store_file("z/real.py", "python");
  store_symbol(real, "load", "function", "z.real.load", 1, 1);
  auto made = pass();
  const std::vector<std::string> languages = {"python", "markdown"};
  test_support::CapturedLog log("vantel_zorvane.binding.reference_binder");
  EXPECT_EQ(fqns(*made.binder->named("load", languages)), std::vector<std::string>{"z.real.load"});
  // 252 rows are named load, but one is a candidate. A message here would mean that the rows
  // filtered out were counted against the bound.
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(NamedCandidates, CutAtTheBoundAndLoggedOncePerBinder) {
  const auto file = store_file("lib/many.py", "python");
  // Five more than the bound, with line numbers rising with the suffix, so the cut must keep get0
  // to get199 and drop get200 to get204.
  for (int i = 0; i < 205; ++i) store_symbol(file, "get", "function", "lib.many.get" + std::to_string(i), i + 1, i + 1);
  const auto exact = store_file("lib/exact.py", "python");
  for (int i = 0; i < 200; ++i) {
    store_symbol(exact, "put", "function", "lib.exact.put" + std::to_string(i), i + 1, i + 1);
  }
  const std::vector<std::string> python = {"python"};
  test_support::CapturedLog log("vantel_zorvane.binding.reference_binder");
  auto made = pass();
  // Exactly 200 is not a cut: the list is whole and nothing is logged.
  EXPECT_EQ(made.binder->named("put", python)->size(), 200u);
  EXPECT_TRUE(log.messages().empty());
  // Copied out of the lookup's result, because the answers of later binders are compared with it.
  const auto first = *made.binder->named("get", python);
  ASSERT_EQ(first.size(), 200u);
  EXPECT_EQ(first.front().symbol.fqn, "lib.many.get0");
  EXPECT_EQ(first.back().symbol.fqn, "lib.many.get199");
  EXPECT_EQ(*made.binder->named("get", python), first);
  EXPECT_EQ(log.messages(), std::vector<std::string>{
                                "Binding references to 'get' keeps 200 of its 205 candidates in python: those of "
                                "the reference's own directory, then the first by path"});
  // A new binder over the same rows keeps the same 200 but reports the cut again, which brings the
  // captured messages to two.
  auto again = pass();
  EXPECT_EQ(*again.binder->named("get", python), first);
  EXPECT_EQ(log.messages().size(), 2u);
  // A reference of another directory sees that directory's declarations first, the first
  // others by path after them.
  const auto own = store_file("zz/own.py", "python");
  for (int i = 0; i < 3; ++i) store_symbol(own, "get", "function", "zz.own.get" + std::to_string(i), i + 1, i + 1);
  auto third = pass();
  // The directory decides which rows are kept, not where they stand: three places go to zz/own.py,
  // 197 remain for lib/many.py, and the result is again in path order, so the rows of the
  // reference's own directory come last.
  const auto in_zz = *third.binder->named("get", python, "zz/use.py");
  ASSERT_EQ(in_zz.size(), 200u);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 197, in_zz.begin()));
  EXPECT_EQ(in_zz.back().symbol.fqn, "zz.own.get2");
  // lib/many.py lies in this reference's own directory and fills the bound by itself; app holds no
  // declaration of the name, so path order alone gives the same list.
  EXPECT_EQ(*third.binder->named("get", python, "lib/use.py"), first);
  EXPECT_EQ(*third.binder->named("get", python, "app/use.py"), first);
}

TEST_F(NamedCandidates, OnlySourceLanguages) {
  const auto doc = store_file("docs/run.md", "markdown");
  // A function in the very language that is asked for, so neither the kind nor the request keeps
  // it out; the language itself must.
  store_symbol(doc, "run", "function", "docs.run.run", 1, 1);
  auto made = pass();
  const std::vector<std::string> markdown = {"markdown"};
  EXPECT_TRUE(made.binder->named("run", markdown)->empty());
}

TEST_F(BindingIndex, BasesFirstThenByLineWithConstructorCalls) {
  add("src/app.ts",
      "function helper() { return 1; }\n"
      "class Base { constructor() { helper(); } }\n"
      "function make() { return new App(); }\n"
      "class App extends Base { run() { helper(); } }\n");
  auto made = pass();
  const auto bound = bind_all(made, {"src/app.ts"});
  const auto edges = edges_from("src/app.ts");
  ASSERT_FALSE(edges.empty());
  // The base reference on line 4 is bound before every other reference.
  EXPECT_EQ(edges[0], (EdgeRow{"src.app.App", "src.app.Base", "extends", "local", 4}));
  const std::vector<EdgeRow> rest(edges.begin() + 1, edges.end());
  // With the extends edge above, four references make five edges: new App() gives one to the class
  // and, as App declares no constructor, one to the constructor of its base.
  EXPECT_EQ(rest, (std::vector<EdgeRow>{
                      {"src.app.Base.constructor", "src.app.helper", "call", "local", 2},
                      {"src.app.make", "src.app.App", "call", "local", 3},
                      {"src.app.make", "src.app.Base.constructor", "call", "local", 3},
                      {"src.app.App.run", "src.app.helper", "call", "local", 4},
                  }));
  // The construction counts once, though it makes two edges.
  EXPECT_EQ(bound.at("src/app.ts").outcomes.at("local"), 4);
}

TEST_F(BindingIndex, ConstructorIsSoughtEightBasesDeep) {
  // C0 extends C1 extends ... C9; the constructor of C8 is found from C0, that of C9 not.
  for (const int declared_on : {8, 9}) {
    // Each case gets its own file, as both declare C0 to C9. The second pass has both chains in
    // its index and must still bind within the file.
    const auto path = "src/chain" + std::to_string(declared_on) + ".ts";
    std::string text = "function make() { return new C0(); }\n";
    for (int i = 0; i <= 9; ++i) {
      text += "class C" + std::to_string(i) + (i < 9 ? " extends C" + std::to_string(i + 1) : "") + " {" +
              (i == declared_on ? " constructor() {}" : "") + " }\n";
    }
    add(path, text);
    auto made = pass();
    bind_all(made, {path});
    const auto prefix = "src.chain" + std::to_string(declared_on);
    std::vector<Target> expected = {{prefix + ".C0", "local"}};
    // C8 is eight extends steps from C0 and within reach; C9 is nine steps away, so that case
    // expects the edge to the class and nothing more.
    if (declared_on == 8) expected.emplace_back(prefix + ".C8.constructor", "local");
    EXPECT_EQ(targets(path, "call"), expected) << declared_on;
  }
}

TEST_F(BindingIndex, HierarchyAloneAndNothingForAFileWithoutBases) {
  add("src/base.ts", "export class Base {}\nexport interface Named {}\n");
  add("src/app.ts",
      "import { Base, Named } from './base';\n"
      "export class App extends Base implements Named { run() { return 1; } }\n");
  auto made = pass();
  const auto& base = files_.at("src/base.ts");
  EXPECT_TRUE(made.binder->bind_hierarchy(base.file, base.references).empty());
  const auto& app = files_.at("src/app.ts");
  const auto hierarchy = made.binder->bind_hierarchy(app.file, app.references);
  ASSERT_EQ(hierarchy.size(), 2u);
  EXPECT_EQ(hierarchy[0].kind(), "extends");
  EXPECT_EQ(hierarchy[1].kind(), "implements");
  EXPECT_EQ(hierarchy[0].resolution(), "import");
}

TEST_F(BindingIndex, RecursiveCallCountsSelf) {
  add("src/app.ts", "function loop(n: number): number { return loop(n - 1); }\n");
  auto made = pass();
  const auto bound = bind_all(made, {"src/app.ts"});
  // The call binds to the function that contains it: it is counted as an outcome, but no edge from
  // the function to itself is stored.
  EXPECT_EQ(bound.at("src/app.ts").outcomes.at("self"), 1);
  EXPECT_TRUE(edges_from("src/app.ts").empty());
}

TEST_F(BindingIndex, GlobalsOfDeclarationFilesAndPythonGuesses) {
  add("types/globals.d.ts", "declare function track(event: string): void;\n");
  add("src/other.ts", "export function report() {}\n");
  add("src/app.ts", "export function run() { track('x'); report(); }\n");
  add("lib/helpers.py", "def shared():\n    return 1\n");
  // Two directories deep, against one for lib/helpers.py. By path alone "deep" sorts before "lib",
  // so the answer expected below depends on depth being compared first.
  add("deep/er/helpers.py", "def shared():\n    return 2\n");
  add("main.py", "def main():\n    shared()\n");
  auto made = pass();
  const auto bound = bind_all(made, {"src/app.ts", "main.py"});
  // A free name binds a declaration file's global; an ordinary module's namesake never.
  EXPECT_EQ(targets("src/app.ts", "call"), (std::vector<Target>{{"types.globals.d.track", "unique"}}));
  EXPECT_EQ(bound.at("src/app.ts").outcomes.at("external"), 1);
  // Python guesses, the shallowest file first, and never "unique".
  EXPECT_EQ(targets("main.py", "call"), (std::vector<Target>{{"lib.helpers.shared", "ambiguous"}}));
}

}  // namespace
}  // namespace binding_test
