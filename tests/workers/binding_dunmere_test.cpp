// The binder of a pass and the frame of one file's binding: the candidate lookup (its
// filters, order and cut), the order references are bound in, hierarchy edges, records
// and constructor calls, and globals.
#include <gtest/gtest.h>

#include "binding_index.h"
#include "support/captured_log.h"

namespace binding_test {
namespace {

using Target = std::pair<std::string, std::string>;

// Writes file and symbol rows straight to the store instead of going through source text, so a
// test picks the insert order, kind, line and count of the candidates itself. The tests then call
// the binder's lookup directly, with no reference to bind.
class NamedCandidates : public BindingIndex {
 protected:
  // The returned id ties symbols to this path. Lookup order and the language filter both depend on
  // the file row, so each symbol needs its file added first.
  std::int64_t add_row(const std::string& path, const std::string& language) {
    return repo_->symbols.upsert_file(models::File{.path = path, .language = language, .content_hash = "h"});
  }
  // The symbol starts and ends on the same line, since only its position within the file matters
  // to these tests.
  void add_symbol(std::int64_t file_id, const std::string& name, const std::string& kind, int line,
                  const std::string& fqn) {
    models::Symbol symbol;
    symbol.file_id = file_id;
    symbol.name = name;
    symbol.kind = kind;
    symbol.fqn = fqn;
    symbol.start_line = line;
    symbol.end_line = line;
    repo_->symbols.insert_symbol(symbol);
  }
  // Keeps the order of the candidates, so comparing the result checks the order as well as the
  // membership.
  std::vector<std::string> fqns(const std::vector<workers::Candidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& candidate : candidates) out.push_back(candidate.symbol.fqn);
    return out;
  }
};

TEST_F(NamedCandidates, OrderedByPathLineAndIdWhateverTheInsertOrder) {
  // Stored in reverse: the answer must not follow the storage order.
  const auto z = add_row("z/last.py", "python");
  const auto a = add_row("a/first.py", "python");
  add_symbol(z, "run", "function", 1, "z.last.run");
  add_symbol(a, "run", "function", 9, "a.first.run#2");
  add_symbol(a, "run", "method", 3, "a.first.C.run");
  auto made = pass();
  const std::vector<std::string> python = {"python"};
  EXPECT_EQ(fqns(made.binder->named("run", python)),
            (std::vector<std::string>{"a.first.C.run", "a.first.run#2", "z.last.run"}));
}

TEST_F(NamedCandidates, ImportsAndSectionsNeverPushDeclarationsOut) {
  // Many rows that can never be targets, stored first and on earlier paths.
  const auto noise = add_row("a/noise.py", "python");
  // 250 is more than the 200 candidates a lookup keeps. If the imports were dropped only after the
  // cut, they would fill every place and the function in z/real.py would be lost.
  for (int i = 0; i < 250; ++i) add_symbol(noise, "load", "import", i + 1, "a.noise.load.import" + std::to_string(i));
  const auto doc = add_row("a/guide.md", "markdown");
  add_symbol(doc, "load", "section", 1, "a.guide.load");
  const auto real = add_row("z/real.py", "python");
  add_symbol(real, "load", "function", 1, "z.real.load");
  auto made = pass();
  // Markdown is asked for explicitly, so the section is not missing merely because the caller left
  // its language out.
  const std::vector<std::string> languages = {"python", "markdown"};
  test_support::CapturedLog log("vantel_zorvane.workers.dunmere");
  EXPECT_EQ(fqns(made.binder->named("load", languages)), std::vector<std::string>{"z.real.load"});
  // Silence shows that rows filtered out do not count towards the bound: one candidate remains,
  // and nothing is reported as cut.
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(NamedCandidates, CutAtTheBoundAndLoggedOncePerBinder) {
  const auto file = add_row("lib/many.py", "python");
  for (int i = 0; i < 205; ++i) add_symbol(file, "get", "function", i + 1, "lib.many.get" + std::to_string(i));
  const auto exact = add_row("lib/exact.py", "python");
  // Exactly 200 rows sit on the bound: all are returned and nothing is logged. The 205 rows of
  // "get" go five over it.
  for (int i = 0; i < 200; ++i) add_symbol(exact, "put", "function", i + 1, "lib.exact.put" + std::to_string(i));
  const std::vector<std::string> python = {"python"};
  test_support::CapturedLog log("vantel_zorvane.workers.dunmere");
  auto made = pass();
  // "put" has to be looked up before "get", because the log must still be empty at the next check.
  EXPECT_EQ(made.binder->named("put", python).size(), 200u);
  EXPECT_TRUE(log.messages().empty());
  const auto first = made.binder->named("get", python);
  ASSERT_EQ(first.size(), 200u);
  EXPECT_EQ(first.front().symbol.fqn, "lib.many.get0");
  EXPECT_EQ(first.back().symbol.fqn, "lib.many.get199");
  EXPECT_EQ(made.binder->named("get", python), first);
  // Two lookups of "get" have run by now, yet there is one message. The repeat gives the same
  // candidates without logging again.
  EXPECT_EQ(log.messages(), std::vector<std::string>{
                                "Binding a reference to 'get' read the first 200 of its candidates in python"});
  // A new binder does not remember the earlier report, so the same lookup adds a second message.
  auto again = pass();
  EXPECT_EQ(again.binder->named("get", python), first);
  EXPECT_EQ(log.messages().size(), 2u);
}

TEST_F(NamedCandidates, OnlySourceLanguages) {
  const auto doc = add_row("docs/run.md", "markdown");
  // The kind is one the lookup accepts, which leaves the language as the only reason to refuse
  // this row, even when the caller names it.
  add_symbol(doc, "run", "function", 1, "docs.run.run");
  auto made = pass();
  const std::vector<std::string> markdown = {"markdown"};
  EXPECT_TRUE(made.binder->named("run", markdown).empty());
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
  // Stops the test here on an empty result, since edges[0] and begin() + 1 below need at least one
  // edge.
  ASSERT_FALSE(edges.empty());
  // The base reference on line 4 is bound before every other reference.
  EXPECT_EQ(edges[0], (EdgeRow{"src.app.App", "src.app.Base", "extends", "local", 4}));
  const std::vector<EdgeRow> rest(edges.begin() + 1, edges.end());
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
    // Each case gets its own file, so the two chains have different prefixes although their class
    // names are the same.
    const auto path = "src/chain" + std::to_string(declared_on) + ".ts";
    std::string text = "function make() { return new C0(); }\n";
    for (int i = 0; i <= 9; ++i) {
      // For declared_on 8, i = 8 gives "class C8 extends C9 { constructor() {} }", while C9 ends
      // the chain with no base.
      text += "class C" + std::to_string(i) + (i < 9 ? " extends C" + std::to_string(i + 1) : "") + " {" +
              (i == declared_on ? " constructor() {}" : "") + " }\n";
    }
    add(path, text);
    auto made = pass();
    bind_all(made, {path});
    const auto prefix = "src.chain" + std::to_string(declared_on);
    std::vector<Target> expected = {{prefix + ".C0", "local"}};
    // C8 is eight steps up from C0 and still within reach. C9 is nine, so there only the edge to
    // the class itself remains.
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
  // A file that declares types but extends nothing gives an empty result, not an error.
  EXPECT_TRUE(made.binder->bind_hierarchy(base.file, base.references).empty());
  const auto& app = files_.at("src/app.ts");
  const auto hierarchy = made.binder->bind_hierarchy(app.file, app.references);
  ASSERT_EQ(hierarchy.size(), 2u);
  EXPECT_EQ(hierarchy[0].kind(), "extends");
  EXPECT_EQ(hierarchy[1].kind(), "implements");
  // Base is reached through the import from './base', hence "import" where a base in the same file
  // gives "local".
  EXPECT_EQ(hierarchy[0].resolution(), "import");
}

TEST_F(BindingIndex, RecursiveCallCountsSelf) {
  add("src/app.ts", "function loop(n: number): number { return loop(n - 1); }\n");
  auto made = pass();
  const auto bound = bind_all(made, {"src/app.ts"});
  // The call is counted as an outcome but makes no edge, so outcome counts and edge counts may
  // differ.
  EXPECT_EQ(bound.at("src/app.ts").outcomes.at("self"), 1);
  EXPECT_TRUE(edges_from("src/app.ts").empty());
}

TEST_F(BindingIndex, GlobalsOfDeclarationFilesAndPythonGuesses) {
  add("types/globals.d.ts", "declare function track(event: string): void;\n");
  // Exported but never imported by app.ts, so the call to report() there is counted as external
  // and gets no edge.
  add("src/other.ts", "export function report() {}\n");
  add("src/app.ts", "export function run() { track('x'); report(); }\n");
  add("lib/helpers.py", "def shared():\n    return 1\n");
  // By path alone deep/er/helpers.py would sort before lib/helpers.py. Choosing lib shows that
  // depth is compared first: one directory against two.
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
