// An updated index equals a fresh one: a small repository of TypeScript, CommonJS, Python,
// Markdown and Java is indexed, one change of the table is made, and one delta pass of a new
// process (a new indexer over the same index file) must leave the whole index equal to a
// rebuild from scratch of the same tree; the pass after it must parse nothing and change
// nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "support/indexer_fixture.h"
#include "support/corpus.h"

namespace vantel_zorvane::indexing::testing {
namespace fs = std::filesystem;
namespace {

// The repository every case starts from, committed on branch main.
const std::vector<std::pair<std::string, std::string>> BASE_FILES = {
    {"src/util.ts",
     "export function helper(x: number): number {\n  return x + 1;\n}\n\nexport function shared(): string {\n"
     "  return 's';\n}\n"},
    {"src/index.ts", "export { helper as assist } from './util';\nexport * from './util';\n"},
    {"src/a.ts", "import { helper } from './util';\n\nexport function useHelper(): number {\n  return helper(1);\n}\n"},
    {"src/consumer.ts",
     "import { assist } from './index';\n\nexport function run(): number {\n  return assist(2);\n}\n"},
    {"src/main.ts", "import { load } from './store';\n\nexport function start(): void {\n  load();\n}\n"},
    {"src/alias.ts",
     "import { shared } from '@lib/util';\n\nexport function viaAlias(): string {\n  return shared();\n}\n"},
    {"src/app.ts", "export function render(): string {\n  return 'ts';\n}\n"},
    {"src/app.tsx", "export function render() {\n  return <div>tsx</div>;\n}\n"},
    {"src/user.service.ts", "export function fetchUser(): string {\n  return 'one';\n}\n"},
    {"src/user/service.ts", "export function fetchUser(): string {\n  return 'two';\n}\n"},
    {"src/user/profile.ts",
     "import { fetchUser } from './service';\n\nexport function profile(): string {\n  return fetchUser();\n}\n"},
    {"lib/__init__.py", ""},
    {"lib/models.py",
     "class User:\n    def greet(self):\n        return 'hi'\n\n\ndef get_user():\n    return User()\n"},
    {"z.py", "class Robot:\n    def greet(self):\n        return 'beep'\n"},
    {"app/__init__.py", ""},
    {"app/service.py", "from lib.models import get_user\n\n\ndef serve():\n    u = get_user()\n    return u.greet()\n"},
    {"pk/__init__.py", ""},
    {"pk/x.py", "from .y import make\nfrom . import z\n\n\ndef build():\n    return make()\n"},
    {"a/b/one.py", "class One:\n    def greet_all(self):\n        return 1\n"},
    {"a/b/two.py", "class Two:\n    def greet_all(self):\n        return 2\n"},
    {"svc.py", "import other\n\n\ndef call(x):\n    return x.greet_all()\n"},
    {"src/pay/service.ts", "export function pay(): number {\n  return 1;\n}\n"},
    // A CommonJS package: methods assigned to a prototype and a function, a test that reaches
    // them through require('..') and the index's re-export.
    {"web/package.json", "{\"name\": \"web\", \"main\": \"index.js\"}\n"},
    {"web/index.js", "module.exports = require('./lib/app');\n"},
    {"web/lib/app.js",
     "var View = require('./view');\nexports = module.exports = createApp;\nfunction createApp() { return {}; }\n"
     "createApp.render = function render(name) {\n  var view = new View(name);\n  view.close();\n"
     "  return view.lookup(name);\n};\n"},
    {"web/lib/view.js",
     "function View(name) { this.name = name; }\nView.prototype.lookup = function (name) { return this.find(name); };\n"
     "View.prototype.find = function (name) { return name; };\nmodule.exports = View;\n"},
    {"web/test/app.js", "var web = require('..');\nweb.render('x');\n"},
    {"README.md", "# Project\n\nSee [the guide](docs/guide.md) and [usage](docs/usage.md#install).\n"},
    {"docs/usage.md", "# Usage\n\n## Install\n\nRun it.\n"},
    {"java/com/acme/model/Account.java",
     "package com.acme.model;\n\npublic class Account {\n  public String owner() {\n    return \"x\";\n  }\n}\n"},
    // A Rust crate whose uses and module paths name its modules, through a `pub use`.
    {"rs/src/lib.rs", "mod de;\nmod ser;\nmod other;\npub fn top() {}\n"},
    {"rs/src/de/mod.rs", "pub mod value;\npub trait Visitor {}\npub fn helper() {}\npub use self::value::Reexported;\n"},
    {"rs/src/de/value.rs", "pub struct Reexported;\n"},
    {"rs/src/other.rs", "pub fn helper() {}\npub trait Visitor {}\npub struct Reexported;\n"},
    {"rs/src/ser.rs",
     "use crate::de::{self, Visitor};\nuse crate::de::Reexported;\nfn run(v: &dyn Visitor, r: Reexported) {\n"
     "    crate::top();\n    de::helper();\n    crate::late::later();\n}\n"},
    {"java/com/acme/app/Main.java",
     "package com.acme.app;\n\nimport com.acme.model.Account;\n\npublic class Main {\n  void run() {\n"
     "    Account a = new Account();\n    a.owner();\n  }\n}\n"},
};

// Runs one delta pass in a later process, compares the index with a rebuild, then checks
// that the pass after it parses and changes nothing. Gives the difference (empty when
// equal) and whether the next pass left everything alone.
class DeltaCheck : public test_support::IndexerFixture {
 public:
  using test_support::IndexerFixture::write;

  // What one check brings back: the difference text, the verdict on the second pass and the
  // summaries of both passes. A test can look at delta first, for counts such as files_rebound,
  // and then hand the whole value to expect_equal.
  struct Outcome {
    // Empty means both comparisons held. It gathers the difference from the rebuild first and,
    // when the index did not settle, the difference between the two passes after it.
    std::string difference;
    // Starts as false and is set once, after the second pass, so an outcome that was not filled in
    // does not read as a settled index.
    bool settled = false;
    PassSummary delta;
    PassSummary next;
  };

  // `scratch` names the folder of the rebuild: one per step of a sequence.
  Outcome delta_against_rebuild(const std::string& scratch = "fresh") {
    Outcome outcome;
    open();  // a later process: nothing of the first pass is left in memory
    // The index file of the first pass is still there, so this pass has something to update and
    // must report itself as "delta". A pass that chose to build everything again would equal the
    // rebuild as well and prove nothing about updating, which is why the type is checked next.
    outcome.delta = pass();
    EXPECT_EQ(outcome.delta.index_type, "delta");
    // The dump is taken before the second pass runs, because it serves twice: as the side compared
    // with the rebuild, and as the state the second pass must leave as it found it.
    const auto updated = test_support::index_dump(repository_->db());
    // The rebuild goes first and the updated index second. expect_equal relies on this order when
    // it labels the lines: minus for what the rebuild has, plus for what the updated index has.
    // The rebuild reads the same root but lives in its own folder beside it, so it does not touch
    // the index under test.
    outcome.difference = test_support::dump_difference(test_support::rebuild_dump(root_, dir_.path() / scratch), updated);
    // Opened again so that the second pass also starts with nothing in memory. Whatever tells it
    // that the files are up to date must have been stored by the delta pass.
    open();
    outcome.next = pass();
    const auto after = test_support::index_dump(repository_->db());
    // Three conditions together: no file parsed, no file bound again, and the same dump. The
    // counts catch work that was repeated with the same result, which the dumps alone would not
    // show; the dumps catch a change made without parsing or binding.
    outcome.settled = outcome.next.files_parsed == 0 && outcome.next.files_rebound == 0 && after == updated;
    // The heading is added even when the two dumps are the same and just a count was above zero,
    // so a pass that did not settle leaves difference non-empty in every case.
    if (!outcome.settled) outcome.difference += "after the next pass:\n" + test_support::dump_difference(updated, after);
    return outcome;
  }
  // Judges an outcome and then the state of the index as it is now. It works with non-fatal
  // expectations, so one failing case reports the difference, both counts and the result of
  // expect_sound together. In a sequence, the steps after a failing one still run.
  void expect_equal(const Outcome& outcome) {
    EXPECT_TRUE(outcome.difference.empty()) << "the updated index (+) against a rebuild (-):\n" << outcome.difference;
    EXPECT_EQ(outcome.next.files_parsed, 0) << "the pass after the delta parsed files again";
    EXPECT_EQ(outcome.next.files_rebound, 0) << "the pass after the delta bound files again";
    expect_sound();
  }

  // A snapshot of the work tree as path and text. Take one before a change and give it to
  // expect_jobs_equal, which takes its own afterwards and works out from the two which files need
  // a job.
  std::map<std::string, std::string> tree() const { return test_support::work_tree_files(root_); }
  // Stores, or deletes, each file that differs from `before` by a single-file job of a
  // later process, in path order as the watcher hands them; then the index must equal a
  // rebuild (in the folder `scratch`), and a delta pass must find nothing to parse. The
  // jobs of `left_out` must leave their files out of the index.
  void expect_jobs_equal(const std::map<std::string, std::string>& before, const std::string& scratch,
                         const std::set<std::string>& left_out = {}) {
    const auto after = tree();
    // A set, so that each path gets one job and the jobs run in path order. When pkg/utils.py is
    // moved to pkg/helpers.py, the set holds both: helpers.py is stored first, while the index
    // still knows utils.py, and utils.py is deleted after it.
    std::set<std::string> changed;
    for (const auto& [path, text] : before) {
      const auto now = after.find(path);
      // Covers files that are gone and files whose text differs. A file written again with the
      // same text is not in the set and gets no job.
      if (now == after.end() || now->second != text) changed.insert(path);
    }
    for (const auto& [path, text] : after) {
      // The loop above walks the old tree and cannot see new files, so they are picked up here
      // from the new tree.
      if (!before.contains(path)) changed.insert(path);
    }
    // One later process runs all the jobs of a step. What one job leaves in memory is there for
    // the next, but nothing of the pass that built the index is.
    open();
    for (const auto& path : changed) {
      if (after.contains(path)) {
        // The job must report the file as indexed exactly when the path is not in left_out. A file
        // that was wrongly stored fails here just as one that was wrongly refused. The expectation
        // names the path, since the dump comparison below would not tell which job went astray.
        EXPECT_EQ(indexer_->jobs()._index_file_sync(root_ / path, false).indexed, !left_out.contains(path)) << path;
      } else {
        // The path is in the set but not in the new tree, so the file is already gone from disk
        // when the job runs. The job gets a path it cannot read and must work from what the index
        // holds.
        indexer_->jobs()._delete_file_sync_at(root_ / path);
      }
    }
    // As the watcher ends each batch of jobs: the components follow the files it left.
    indexer_->keep_components();
    // Taken after keep_components, because the rebuild it is compared with has its components in
    // place too. Taken earlier, it would show the components as the last job left them.
    const auto stored = test_support::index_dump(repository_->db());
    EXPECT_EQ(test_support::dump_difference(test_support::rebuild_dump(root_, dir_.path() / scratch), stored), "");
    // This pass runs in the same process as the jobs. It comes after the comparison with the
    // rebuild, so it cannot repair a job's result before that result has been judged. If it parses
    // or binds a file, the jobs did not record their work in a way a pass accepts as finished.
    const auto next = pass();
    EXPECT_EQ(next.files_parsed, 0);
    EXPECT_EQ(next.files_rebound, 0);
    expect_sound();
  }

  // Adds the text as it stands, without a line break of its own. The callers put a break at the
  // start or the end as the file needs, for example "# comment\n" after a file that already ends
  // in a line break.
  void append(const std::string& path, const std::string& text) {
    std::ofstream out(root_ / path, std::ios::binary | std::ios::app);
    out << text;
  }
  // Takes a file or a whole directory. A path that does not exist is not an error for remove_all,
  // so a misspelled path in a table would make the step a change of nothing.
  void remove(const std::string& path) { fs::remove_all(root_ / path); }
  // Moves a file or a directory within the work tree. The parent of the target is created first,
  // because rename does not create folders. The old parent stays behind, even when it is now
  // empty.
  void move(const std::string& from, const std::string& to) {
    fs::create_directories((root_ / to).parent_path());
    fs::rename(root_ / from, root_ / to);
  }
};

// Change holds a function that takes the fixture, and the fixture takes Change as its parameter
// type. Declaring the class here breaks the circle: a reference to it is enough for the function's
// signature, and the lambdas that call its methods come after its full definition.
class IndexDelta;

// One row of the table: a name for the test and the edit to make. The edit receives the running
// fixture, so it works on that test's own repository through write, append, move and the rest.
struct Change {
  std::string name;
  std::function<void(IndexDelta&)> apply;
};

class IndexDelta : public DeltaCheck, public ::testing::WithParamInterface<Change> {
 public:
  void SetUp() override {
    DeltaCheck::SetUp();
    // The files are written and committed before the first pass, so the cases that use git
    // branches have a commit to start from, and the index first sees a clean work tree.
    for (const auto& [path, text] : BASE_FILES) write(path, text);
    commit("base");
  }

  void commit(const std::string& message) {
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", message});
  }
  // Writes `text` over the file and gives it back its modification time.
  void rewrite_keeping_mtime(const std::string& path, const std::string& text) {
    // The times have to be read before the write, which sets a new modification time. The asserts
    // return from this helper, not from the test that called it, so a failure is recorded but the
    // test's remaining lines still run.
    struct stat before {};
    ASSERT_EQ(::stat((root_ / path).c_str(), &before), 0);
    write(path, text);
    // The order is the one utimensat expects: access time first, modification time second. Both
    // are kept to the nanosecond, so the file cannot be told apart by a rounded time.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / path).c_str(), times, 0), 0);
  }
  void git_in_repo(std::vector<std::string> args) { test_support::git(root_, std::move(args)); }
};

// The order is fixed: index the base, check that no file failed, apply one change, then compare. A
// file that failed in the first pass would make the later comparison say little, so the test stops
// there.
TEST_P(IndexDelta, OneDeltaPassEqualsARebuildAndTheNextPassParsesNothing) {
  const auto& change = GetParam();
  const auto first = pass();
  ASSERT_EQ(first.files_failed, 0);
  change.apply(*this);
  expect_equal(delta_against_rebuild());
}

// Each row is applied to a fresh copy of the base repository, so rows do not build on each other.
// Many of them edit a file that others depend on and leave those others alone: the pass must then
// correct the edges of files whose own text has not changed.
const Change CHANGES[] = {
    {"AppendALineToATargetFile", [](IndexDelta& t) { t.append("lib/models.py", "# comment\n"); }},
    {"EditAConsumer",
     [](IndexDelta& t) {
       // Changes only the body of run. The import stays as it was, so the call must still be
       // followed from './index' through the re-export of helper as assist to src/util.ts,
       // although neither of those files is touched.
       t.write("src/consumer.ts",
               "import { assist } from './index';\n\nexport function run(): number {\n  return assist(3) + 1;\n}\n");
     }},
    {"RenameAFile", [](IndexDelta& t) { t.move("lib/models.py", "lib/entities.py"); }},
    {"RenameAFunction",
     [](IndexDelta& t) {
       // The name helper disappears while src/a.ts still imports it and src/index.ts still
       // re-exports it as assist. Three unedited files are affected: those two, and
       // src/consumer.ts, which calls assist through the index.
       t.write("src/util.ts",
               "export function helper2(x: number): number {\n  return x + 1;\n}\n\nexport function shared(): string "
               "{\n  return 's';\n}\n");
     }},
    {"RenameAFunctionWhileAnotherFileDeclaresIt",
     [](IndexDelta& t) {
       // The same rename as in the row before, but with a second file in the same change that
       // declares helper.
       t.write("src/util.ts",
               "export function helper2(x: number): number {\n  return x + 1;\n}\n\nexport function shared(): string "
               "{\n  return 's';\n}\n");
       // src/a.ts imports helper from './util', not from this file, yet the name now exists here
       // alone. The updated index must treat that call as a rebuild would, whether or not the
       // import's path keeps it from matching this declaration.
       t.write("src/other.ts", "export function helper(x: number): number {\n  return x;\n}\n");
     }},
    {"RenameAHeading", [](IndexDelta& t) { t.write("docs/usage.md", "# Usage\n\n## Installing\n\nRun it.\n"); }},
    {"DeleteAFile", [](IndexDelta& t) { t.remove("src/util.ts"); }},
    {"DeleteAFileWhosePrefixAnotherHolds", [](IndexDelta& t) { t.remove("src/app.ts"); }},
    {"DeleteAFileWhoseNamesAnotherNumbered", [](IndexDelta& t) { t.remove("src/user.service.ts"); }},
    {"AddATypeScriptFileAnImportNames",
     [](IndexDelta& t) { t.write("src/store.ts", "export function load(): number {\n  return 1;\n}\n"); }},
    {"AddAPythonModuleAnImportNames",
     [](IndexDelta& t) {
       // Three imports that had nothing to point at get their files in one pass: pk/x.py asks for
       // .y and for z of its own package, and svc.py asks for other. The importing files are
       // unchanged, so they have to be found through what they were waiting for. A z.py also
       // stands at the root, which must not be confused with pk/z.py.
       t.write("pk/y.py", "def make():\n    return 1\n");
       t.write("pk/z.py", "VALUE = 1\n");
       t.write("other.py", "def ping():\n    return 1\n");
     }},
    {"AddAFileWhoseNamesOutrankAHolder",
     [](IndexDelta& t) { t.write("src/pay.service.ts", "export function pay(): number {\n  return 2;\n}\n"); }},
    {"AddAPackageInit", [](IndexDelta& t) { t.write("a/__init__.py", ""); }},
    {"AddADocumentALinkNames", [](IndexDelta& t) { t.write("docs/guide.md", "# Guide\n\nRead on.\n"); }},
    {"AddAFileThatDeclaresANameAGuessUses",
     [](IndexDelta& t) { t.write("zed.py", "class Zed:\n    def greet_all(self):\n        return 0\n"); }},
    {"DeleteAGuessedTarget", [](IndexDelta& t) { t.remove("a/b/one.py"); }},
    {"MoveADirectory", [](IndexDelta& t) { t.move("src/user", "src/people"); }},
    {"SwitchABranchThatRenamesFiles",
     [](IndexDelta& t) {
       // The renames are committed on a branch, then main and the branch are checked out in turn.
       // The work tree ends with src/tools.ts and robots.py in place of src/util.ts and z.py, and
       // git has written or removed these files several times since the first pass. What counts is
       // the tree at the end, not the way there.
       t.git_in_repo({"checkout", "-q", "-b", "renamed"});
       t.git_in_repo({"mv", "src/util.ts", "src/tools.ts"});
       t.git_in_repo({"mv", "z.py", "robots.py"});
       t.git_in_repo({"commit", "-q", "-m", "rename"});
       t.git_in_repo({"checkout", "-q", "main"});
       t.git_in_repo({"checkout", "-q", "renamed"});
     }},
    {"AddATsconfigWithPaths",
     [](IndexDelta& t) {
       t.write("tsconfig.json", "{\n  \"compilerOptions\": {\n    \"baseUrl\": \".\",\n    \"paths\": {\"@lib/*\": "
                                "[\"src/*\"]}\n  }\n}\n");
     }},
    {"IgnoreADirectory", [](IndexDelta& t) { t.write(".gitignore", "lib/\n"); }},
    {"RewriteWithTheOldMtime",
     [](IndexDelta& t) {
       // The new text has as many bytes as the old one: 1 becomes 2 and 's' becomes 't'. With the
       // modification time put back as well, size and time together say that nothing happened, and
       // a pass that compared just these two would keep the old contents.
       t.rewrite_keeping_mtime("src/util.ts",
                               "export function helper(x: number): number {\n  return x + 2;\n}\n\nexport function "
                               "shared(): string {\n  return 't';\n}\n");
     }},
    {"AddAnAssignedMethodACallerNames",
     [](IndexDelta& t) {
       // web/lib/app.js already calls view.close(), which no file of the base declares. The method
       // arrives by assignment to the prototype in another file, and the call must find it without
       // app.js being edited.
       t.append("web/lib/view.js", "View.prototype.close = function () { return this.find('x'); };\n");
     }},
    {"RemoveAnAssignedMethod",
     [](IndexDelta& t) {
       // The assignment of lookup is left out while find stays. The call view.lookup(name) in
       // web/lib/app.js loses its target, and so does the edge from lookup to find, since lookup
       // no longer exists to make that call.
       t.write("web/lib/view.js",
               "function View(name) { this.name = name; }\nView.prototype.find = function (name) { return name; };\n"
               "module.exports = View;\n");
     }},
    {"EditTheRequiredChain", [](IndexDelta& t) { t.write("web/index.js", "module.exports = require('./lib/view');\n"); }},
    {"AddARustModuleAPathNames", [](IndexDelta& t) { t.write("rs/src/late.rs", "pub fn later() {}\n"); }},
    {"DropARustReexport",
     [](IndexDelta& t) { t.write("rs/src/de/mod.rs", "pub mod value;\npub trait Visitor {}\npub fn helper() {}\n"); }},
    {"ABackslashInAFileName",
     [](IndexDelta& t) {
       // On a POSIX file system the backslash is an ordinary character, so this is one file at the
       // root whose name is w\!.py, and the next line makes a different file !.py in the folder w.
       // If paths were normalised by turning backslashes into slashes, both would become w/!.py
       // and one would take the other's place.
       t.write("w\\!.py", "def bang():\n    return 1\n");
       t.write("w/!.py", "def slash():\n    return 2\n");
     }},
};

// The name of each row becomes part of the test's name, so it must be unique in the table and made
// of letters, digits and underscores, as GoogleTest requires. The rows of the other tables are
// named in the same way.
INSTANTIATE_TEST_SUITE_P(Changes, IndexDelta, ::testing::ValuesIn(CHANGES),
                         [](const ::testing::TestParamInfo<Change>& info) { return info.param.name; });

// A sequence of changes, each followed by a delta pass that must equal a rebuild: what
// leaves the tree and returns, a name renamed and the rename undone. The repository binds
// through re-exports, barrel files, a package's submodules, bases and members, and a
// function many files call.
const std::vector<std::pair<std::string, std::string>> RETURNING_FILES = {
    {"pkg/__init__.py", "from .utils import echo\nfrom . import tools\n"},
    {"pkg/utils.py", "def echo(x):\n    return x\n"},
    {"pkg/tools.py", "def shout(x):\n    return x\n"},
    {"app.py",
     "import pkg\nfrom pkg import tools\n\n\ndef main():\n    return pkg.echo(1) + tools.shout(2)\n"},
    {"core/__init__.py", ""},
    {"core/calc.py", "def compute(x):\n    return x\n\n\ndef other():\n    return compute(0)\n"},
    {"users/__init__.py", ""},
    {"users/one.py", "from core.calc import compute\n\n\ndef one():\n    return compute(1)\n"},
    {"users/two.py", "import core.calc\n\n\ndef two():\n    return core.calc.compute(2)\n"},
    {"users/three.py", "from core import calc\n\n\ndef three():\n    return calc.compute(3)\n"},
    {"users/four.py", "from core.calc import *\n\n\ndef four():\n    return compute(4)\n"},
    {"shapes/__init__.py", ""},
    {"shapes/base.py", "class Base:\n    def area(self):\n        return 0\n"},
    {"shapes/square.py",
     "from shapes.base import Base\n\n\nclass Square(Base):\n    def side(self):\n        return self.area()\n\n\n"
     "def measure():\n    return Square().area()\n"},
    {"ts/lib/format.ts",
     "export function format(x: number): string {\n  return String(x);\n}\n\nexport class Printer {\n"
     "  print(): string {\n    return 'p';\n  }\n}\n"},
    {"ts/lib/index.ts", "export * from './format';\n"},
    {"ts/lib/named.ts", "export { format as fmt, Printer } from './format';\n"},
    {"ts/a.ts", "import { format } from './lib';\n\nexport function a(): string {\n  return format(1);\n}\n"},
    {"ts/b.ts", "import { fmt } from './lib/named';\n\nexport function b(): string {\n  return fmt(2);\n}\n"},
    {"ts/c.ts",
     "import { format, Printer } from './lib/format';\n\nexport class Fancy extends Printer {\n  fancy(): string {\n"
     "    return this.print() + format(3);\n  }\n}\n"},
    {"ts/d.ts",
     "import * as lib from './lib';\nimport { Printer } from './lib/named';\n\nexport function d(): string {\n"
     "  return lib.format(4) + new Printer().print();\n}\n"},
    {"ts/lib/other.ts", "export function format(x: number): string {\n  return '';\n}\n"},
    {"pkg/alt.py", "def echo(x):\n    return -x\n"},
    {"guess.py", "def call(x):\n    return x.greet_everyone()\n"},
    {"greeters/one.py", "class One:\n    def greet_everyone(self):\n        return 1\n"},
    {"chain/__init__.py", ""},
    {"chain/a.py", "class A:\n    def hello(self):\n        return 1\n"},
    {"chain/b.py", "from chain.a import A\n\n\nclass B(A):\n    pass\n"},
    {"chain/c.py", "from chain.b import B\n\n\nclass C(B):\n    def own(self):\n        return self.hello()\n"},
    {"chain/z.py", "class Z:\n    def wave(self):\n        return 2\n"},
    {"ts/widget.ts", "export default function widget(): number {\n  return 1;\n}\n"},
    {"ts/widgets.ts", "export { default as widget } from './widget';\n"},
    {"ts/panel.ts",
     "import widget from './widget';\nimport { widget as again } from './widgets';\n\nexport function panel(): number {\n"
     "  return widget() + again();\n}\n"},
    {"java/com/acme/model/Account.java",
     "package com.acme.model;\n\npublic class Account {\n  public String owner() {\n    return \"x\";\n  }\n}\n"},
    {"java/com/acme/app/Main.java",
     "package com.acme.app;\n\nimport com.acme.model.Account;\n\npublic class Main {\n  void run() {\n"
     "    Account a = new Account();\n    a.owner();\n  }\n}\n"},
    {"go/shapes/shapes.go",
     "package shapes\n\ntype Reader struct{}\n\nfunc (r *Reader) Read() int {\n\treturn 1\n}\n\nfunc New() *Reader {\n"
     "\treturn &Reader{}\n}\n"},
    {"go/use/use.go", "package use\n\nimport \"shapes\"\n\nfunc Run() int {\n\tr := shapes.New()\n\treturn r.Read()\n}\n"},
    {"README.md", "# Project\n\nSee [usage](docs/usage.md#install).\n"},
    {"docs/usage.md", "# Usage\n\n## Install\n\nRun it.\n"},
    {"tsconfig.json", "{\n  \"compilerOptions\": {\n    \"baseUrl\": \".\",\n    \"paths\": {\"@fmt/*\": [\"ts/lib/*\"]}\n  }\n}\n"},
    {"ts/e.ts", "import { fmt } from '@fmt/named';\n\nexport function e(): string {\n  return fmt(5);\n}\n"},
    {"osish.py", "import pathish as path\n"},
    {"pathish.py", "def join(a):\n    return a\n"},
    {"walker.py", "from osish import path\n\n\ndef walk():\n    return path.join(1)\n"},
    {"chain_user.py", "from chain.c import C\n\n\ndef use():\n    return C().hello()\n"},
    {"scoped.py",
     "import pkg.tools\n\n\ndef one():\n    from core.calc import compute as run\n    return run(1) + pkg.echo(2)\n\n\n"
     "def two():\n    from pkg.utils import echo as run\n    import core.calc as calc\n"
     "    return run(3) + calc.compute(4)\n"},
    {"shapes/boxed.py",
     "from shapes.base import Base\n\n\nclass Boxed(Base[int]):\n    def side(self):\n        return self.area()\n"},
    {"callables.py",
     "import functools\n\nfrom chain.a import A\n\n\ndef base(x):\n    return x\n\n\n"
     "shout = functools.partial(base, 1)\nAlias = A\n"},
    {"callables_user.py",
     "import io\n\nfrom callables import Alias, shout\n\n\ndef use():\n    out = io.StringIO()\n"
     "    out.write(\"x\")\n    return shout() + Alias().hello()\n"},
    {"selfish.py",
     "from greeters.one import One\n\n\nclass Case:\n    def check(self):\n        return self.greet_everyone()\n"},
    {"bodied.py",
     "from pathish import join as run\n\n\nclass K:\n    from chain.a import A as run\n\n    made = run()\n\n"
     "    def method(self):\n        return run(1)\n"},
    {"cs/Lib.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\">\n</Project>\n"},
    {"cs/Usings.cs", "global using Lib.Shapes;\n\nnamespace Lib;\n"},
    {"cs/Shapes/Pipeline.cs", "namespace Lib.Shapes;\n\npublic class Pipeline {\n  public static void Create() {}\n}\n"},
    {"cs/Execution/Pipeline.cs", "namespace Lib.Execution;\n\npublic class Pipeline {\n  public static void Create() {}\n}\n"},
    {"cs/Api/Runner.cs", "namespace Lib.Api;\n\npublic class Runner {\n  void Go() {\n    Pipeline.Create();\n  }\n}\n"},
};

class ReturningChanges;

// A list of steps that build on one another: each step starts from the tree and the index the one
// before it left. A failure at a later step can therefore come from something an earlier step left
// behind in the index.
struct Sequence {
  std::string name;
  std::vector<std::function<void(ReturningChanges&)>> steps;
  // false: a change the file jobs do not apply alone (an ignore file changes which files
  // are in scope, and the worker answers it with a pass).
  bool by_file_jobs = true;
};

// GoogleTest finds this function by its parameter type and uses it to print the parameter of a
// failing test. Without it, a struct that holds functions would be shown as raw bytes.
void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

// Serves two tests with the same sequences: one answers each step with a delta pass, the other
// with single-file jobs. The steps must therefore change the work tree alone and leave the
// indexing to the test.
class ReturningChanges : public DeltaCheck, public ::testing::WithParamInterface<Sequence> {
 public:
  void SetUp() override {
    DeltaCheck::SetUp();
    for (const auto& [path, text] : RETURNING_FILES) write(path, text);
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", "base"});
  }
  // Moves a file or directory out of the work tree, and back.
  void put_aside(const std::string& path) {
    // The path is rebuilt under the aside folder, so pkg/utils.py goes to aside/pkg/utils.py. A
    // path keeps its place there, and bring_back can find it from the same string.
    fs::create_directories((aside() / path).parent_path());
    // A rename keeps the contents and the modification time, so the file returns later looking
    // exactly as the first pass saw it, though the index has dropped it in between.
    fs::rename(root_ / path, aside() / path);
  }
  // Needs put_aside for the same path first. The parent folder in the work tree is still there,
  // since put_aside moved the entry and not its parent, so nothing has to be created.
  void bring_back(const std::string& path) { fs::rename(aside() / path, root_ / path); }
  // Replaces every `from` of the file with `to`.
  void replace_all(const std::string& path, const std::string& from, const std::string& to) {
    // Read and written in binary, so the bytes around the replaced text stay as they are. The
    // stream is closed before the file is written again.
    std::ifstream in(root_ / path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // A row whose text does not occur in the file would change nothing, and the comparison after
    // it would pass without having tested anything. This makes such a row fail.
    ASSERT_NE(text.find(from), std::string::npos) << from << " in " << path;
    // The search goes on behind the inserted text, because the new name may contain the old one.
    // In "def compute(x)", compute is found at 4; once compute2 is in place the search resumes at
    // 12, behind the 2. Resuming at 4 would find compute again and never end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    write(path, text);
  }
  void git_in_repo(std::vector<std::string> args) { test_support::git(root_, std::move(args)); }

 private:
  // Lies beside the repository's root and not inside it, so what is put there is out of reach of
  // the passes and is removed with the test's own folder.
  fs::path aside() const { return dir_.path() / "aside"; }
};

TEST_P(ReturningChanges, EveryPassOfTheSequenceEqualsARebuild) {
  // The one pass that starts from an empty index. From here on each step updates the same index,
  // so small leftovers would add up and show in a later comparison.
  ASSERT_EQ(pass().files_failed, 0);
  const auto& steps = GetParam().steps;
  for (std::size_t step = 0; step < steps.size(); ++step) {
    // The trace counts from 1 and the folders from 0: a failure "after step 1" belongs to the
    // rebuild in fresh0.
    SCOPED_TRACE("after step " + std::to_string(step + 1));
    steps[step](*this);
    expect_equal(delta_against_rebuild("fresh" + std::to_string(step)));
  }
}

// The same sequences applied file by file as the watcher applies them: each file a step
// changed is stored, or deleted, by a single-file job of a later process; then the index
// must equal a rebuild, and a delta pass after the jobs must find nothing to parse.
TEST_P(ReturningChanges, EveryStepStoredByFileJobsEqualsARebuild) {
  // Checked before the first pass, so a sequence that cannot be applied by jobs costs no indexing.
  // The other test still runs it.
  if (!GetParam().by_file_jobs) GTEST_SKIP() << "a change for a pass";
  ASSERT_EQ(pass().files_failed, 0);
  const auto& steps = GetParam().steps;
  for (std::size_t step = 0; step < steps.size(); ++step) {
    SCOPED_TRACE("after step " + std::to_string(step + 1));
    // Has to be taken before the step. The jobs are worked out from the difference between this
    // snapshot and the tree after the step; taken later, the two would be equal and no job would
    // run.
    const auto before = tree();
    steps[step](*this);
    expect_jobs_equal(before, "jobs" + std::to_string(step));
  }
}

// Renames a declaration in every file that names it, then the pass, then the way back.
std::vector<std::function<void(ReturningChanges&)>> renamed_and_back(std::vector<std::string> paths, std::string from,
                                                                      std::string to) {
  // The lambdas copy paths and both names, because they are stored in the table and run long after
  // this function has returned.
  return {[=](ReturningChanges& t) {
            // Only the listed files are edited. The rows list the declaring file alone, so callers
            // keep the old name: after compute becomes compute2 in core/calc.py, users/one.py
            // still asks for compute and is left without it until the way back.
            for (const auto& path : paths) t.replace_all(path, from, to);
          },
          [=](ReturningChanges& t) {
            // The way back replaces every occurrence of the new name, so the new name must not
            // stand in the file beforehand. Otherwise those older occurrences would be changed
            // too, and the file would not return to its first text.
            for (const auto& path : paths) t.replace_all(path, to, from);
          }};
}

// Two steps for the same path, a file or a directory. After the first, the edges into it must go
// or find another target; after the second, the importing files, which were not edited, must be
// bound to it again.
std::vector<std::function<void(ReturningChanges&)>> aside_and_back(std::string path) {
  return {[=](ReturningChanges& t) { t.put_aside(path); }, [=](ReturningChanges& t) { t.bring_back(path); }};
}

// In most rows the last step restores the tree of the first pass, so the index must come back to
// where it began as well. A row with a false at its end is run by passes alone; the others are run
// a second time through file jobs.
const Sequence SEQUENCES[] = {
    {"AReExportedModuleLeavesAndReturns", aside_and_back("pkg/utils.py")},
    {"AReExportingPackageInitLeavesAndReturns", aside_and_back("pkg/__init__.py")},
    {"ASubmoduleImportedFromItsPackageLeavesAndReturns", aside_and_back("pkg/tools.py")},
    {"APackageLeavesAndReturns", aside_and_back("pkg")},
    {"AModuleManyFilesImportLeavesAndReturns", aside_and_back("core/calc.py")},
    {"ABaseClassLeavesAndReturns", aside_and_back("shapes/base.py")},
    {"ATargetOfBarrelsLeavesAndReturns", aside_and_back("ts/lib/format.ts")},
    {"ABarrelLeavesAndReturns", aside_and_back("ts/lib/index.ts")},
    {"ANamedReExportLeavesAndReturns", aside_and_back("ts/lib/named.ts")},
    {"ADirectoryOfBarrelsLeavesAndReturns", aside_and_back("ts/lib")},
    {"AFunctionManyFilesCallRenamedAndBack", renamed_and_back({"core/calc.py"}, "compute", "compute2")},
    {"AReExportedFunctionRenamedAndBack", renamed_and_back({"pkg/utils.py"}, "echo", "echo2")},
    {"AFunctionBehindBarrelsRenamedAndBack", renamed_and_back({"ts/lib/format.ts"}, "format", "format2")},
    {"ABaseMethodRenamedAndBack", renamed_and_back({"shapes/base.py"}, "area", "size")},
    {"ATypeScriptBaseMethodRenamedAndBack", renamed_and_back({"ts/lib/format.ts"}, "print", "render")},
    {"ABaseClassRenamedAndBack", renamed_and_back({"ts/lib/format.ts"}, "Printer", "Writer")},
    {"AGuessedDeclarationLeavesAndReturns", aside_and_back("greeters/one.py")},
    {"TheRootOfAClassChainLeavesAndReturns", aside_and_back("chain/a.py")},
    {"AMethodInheritedDownAChainRenamedAndBack", renamed_and_back({"chain/a.py"}, "hello", "hi")},
    {"ABaseInTheMiddleOfAChainPointedElsewhereAndBack",
     renamed_and_back({"chain/b.py"}, "from chain.a import A\n\n\nclass B(A)", "from chain.z import Z\n\n\nclass B(Z)")},
    {"AReExportedModuleRenamedAndBack",
     {[](ReturningChanges& t) { t.move("pkg/utils.py", "pkg/helpers.py"); },
      [](ReturningChanges& t) { t.move("pkg/helpers.py", "pkg/utils.py"); }}},
    {"AReExportPointedElsewhereAndBack", renamed_and_back({"pkg/__init__.py"}, ".utils", ".alt")},
    {"ABarrelPointedElsewhereAndBack", renamed_and_back({"ts/lib/index.ts"}, "./format", "./other")},
    {"ANamedReExportPointedElsewhereAndBack",
     renamed_and_back({"ts/lib/named.ts"}, "format as fmt, Printer } from './format'",
                      "format as fmt } from './other';\nexport { Printer } from './format'")},
    {"ADefaultExportLeavesAndReturns", aside_and_back("ts/widget.ts")},
    {"ADefaultExportRenamedAndBack", renamed_and_back({"ts/widget.ts"}, "function widget(", "function gadget(")},
    {"AJavaClassLeavesAndReturns", aside_and_back("java/com/acme/model/Account.java")},
    {"AJavaMethodRenamedAndBack", renamed_and_back({"java/com/acme/model/Account.java"}, "owner()", "holder()")},
    {"AGoPackageLeavesAndReturns", aside_and_back("go/shapes")},
    {"AGoMethodRenamedAndBack", renamed_and_back({"go/shapes/shapes.go"}, "Read()", "Fetch()")},
    {"ALinkedDocumentLeavesAndReturns", aside_and_back("docs/usage.md")},
    {"ALinkedHeadingRenamedAndBack", renamed_and_back({"docs/usage.md"}, "## Install", "## Setup")},
    {"AModuleImportedUnderAnotherNameLeavesAndReturns", aside_and_back("pathish.py")},
    {"AFunctionOfAModuleImportedUnderAnotherNameRenamedAndBack", renamed_and_back({"pathish.py"}, "join", "link")},
    {"AConfigurationOfPathsLeavesAndReturns", aside_and_back("tsconfig.json")},
    {"AnImportOfAFunctionPointedElsewhereAndBack",
     renamed_and_back({"scoped.py"}, "from core.calc import compute as run", "from pkg.utils import echo as run")},
    {"ACallableBoundByAssignmentRenamedAndBack", renamed_and_back({"callables.py"}, "shout = ", "yell = ")},
    {"AModuleOfCallablesLeavesAndReturns", aside_and_back("callables.py")},
    {"AMethodCalledOnSelfOfAnUnlinkedClassRenamedAndBack",
     renamed_and_back({"greeters/one.py"}, "greet_everyone", "greet_others")},
    {"AClassBodyImportPointedElsewhereAndBack",
     renamed_and_back({"bodied.py"}, "from chain.a import A as run", "from chain.b import B as run")},
    // Which files are tests decides what production code binds to: greeters/one.py, which
    // guess.py and selfish.py reach by guess, becomes a test and back.
    {"TheDeclaredTestPathsEditedAndBack",
     {[](ReturningChanges& t) {
        // Under pytest's own patterns one.py would not count as a test file, as its name neither
        // begins with test_ nor ends in _test.py; python_files widens the pattern to every Python
        // file under the declared paths. The next step points the paths at users and chain, and
        // the last removes the file. No Python file changes in the whole sequence.
        t.write("pyproject.toml", "[tool.pytest.ini_options]\ntestpaths = [\"greeters\"]\npython_files = [\"*.py\"]\n");
      },
      [](ReturningChanges& t) { t.replace_all("pyproject.toml", "\"greeters\"", "\"users\", \"chain\""); },
      [](ReturningChanges& t) { t.remove("pyproject.toml"); }},
     false},
    {"ADirectoryIgnoredAndNoLonger",
     {[](ReturningChanges& t) { t.write(".gitignore", "pkg/\nts/lib/\n"); }, [](ReturningChanges& t) { t.remove(".gitignore"); }},
     false},
    // The file stays; the usings it gave every file of its project go and come back.
    {"AGlobalUsingLineRemovedAndBack",
     {[](ReturningChanges& t) { t.write("cs/Usings.cs", "namespace Lib;\n"); },
      [](ReturningChanges& t) { t.write("cs/Usings.cs", "global using Lib.Shapes;\n\nnamespace Lib;\n"); }}},
    {"ADeletedModuleRestoredByGit",
     {[](ReturningChanges& t) { t.remove("pkg/utils.py"); },
      [](ReturningChanges& t) { t.git_in_repo({"checkout", "-q", "--", "pkg/utils.py"}); }}},
    {"ADeclarationMovedToAnotherModuleAndBack",
     {[](ReturningChanges& t) {
        // Three files change in one step: echo leaves this module, appears in pkg/more.py, and the
        // package's __init__ re-exports it from there. app.py and scoped.py call pkg.echo unedited
        // and must follow it to the new file, while the import from pkg.utils inside scoped.py
        // loses its target.
        t.write("pkg/utils.py", "def other():\n    return 0\n");
        t.write("pkg/more.py", "def echo(x):\n    return x\n");
        // When the step is applied by jobs, path order puts pkg/__init__.py first. Its import of
        // .more is then stored before pkg/more.py is in the index, and the job that stores more.py
        // must complete it.
        t.write("pkg/__init__.py", "from .more import echo\nfrom . import tools\n");
      },
      [](ReturningChanges& t) {
        // Writes the base text again, so that with more.py removed and the old __init__ back the
        // tree equals the first one. The path order matters here too: __init__ is bound to .utils
        // while the index still holds the version of it without echo.
        t.write("pkg/utils.py", "def echo(x):\n    return x\n");
        t.remove("pkg/more.py");
        t.write("pkg/__init__.py", "from .utils import echo\nfrom . import tools\n");
      }}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, ReturningChanges, ::testing::ValuesIn(SEQUENCES),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// A store of a file over its earlier version keeps the edges into the declarations that
// bind as before: the repository below is reached by imports, qualified names and guesses,
// each change is one file's, and the delta must equal a rebuild.
const std::vector<std::pair<std::string, std::string>> REACHED_FILES = {
    {"pyk/__init__.py", ""},
    {"pyk/core.py",
     "import os\n\n\ndef run(x):\n    return x\n\n\ndef stop():\n    return 0\n\n\nclass Box:\n"
     "    def open(self):\n        return 1\n\n\nclass Crate:\n    def open(self):\n        return 2\n\n\n"
     "def make() -> Box:\n    return Box()\n"},
    {"pyk/other.py", "def stop():\n    return 1\n"},
    {"pyk/user.py",
     "from pyk.core import run, Box, make\n\n\ndef go():\n    return run(1) + stop()\n\n\ndef boxed():\n"
     "    return Box().open() + Box().fold()\n\n\ndef made():\n    return make().open()\n"},
    {"pyk/qualified.py", "import pyk.core\n\n\ndef call():\n    return pyk.core.run(2) + pyk.core.extra()\n"},
    {"pyk/dups.py", "def pick():\n    return 1\n\n\ndef pick():\n    return 2\n"},
    {"pyk/picker.py", "from pyk.dups import pick\n\n\ndef use():\n    return pick()\n"},
    {"ts/lib.ts",
     "export function area(r: number): number {\n  return r;\n}\n\nexport function perimeter(): number {\n  return 1;\n}"
     "\n\nexport class Shape {\n  size(): number {\n    return 1;\n  }\n}\n\nexport class Other {\n  size(): number {\n"
     "    return 2;\n  }\n}\n\nexport function make(): Shape {\n  return new Shape();\n}\n"},
    {"ts/one.ts", "export class Line { size(): number { return 1; } }\n"},
    {"ts/measure.ts",
     "import { Line } from './one';\n\nexport function measure(): number {\n  return new Line().size() + new "
     "Line().fold();\n}\n"},
    {"ts/app.ts",
     "import { area, Shape, make } from './lib';\n\nexport function main(): number {\n  const s = new Shape();\n"
     "  return area(2) + s.size() + perimeter() + make().size();\n}\n"},
    {"ts/values.ts",
     "import { make, Shape, Other } from './lib';\n\nexport const made = make();\nexport const typed: Shape = make();\n"
     "export const Kind = {\n  size(): number {\n    return 3;\n  },\n};\n"},
    {"ts/uses.ts",
     "import { made, typed, Kind } from './values';\nimport { Shape } from './lib';\n\n"
     "export function use(shapes: Shape[]): number {\n  let total = made.size() + typed.size() + Kind.size();\n"
     "  for (const s of shapes) total += s.size();\n  return total;\n}\n"},
    {"ts/chain.ts",
     "export class Step {\n  next(): Step {\n    return this;\n  }\n  self(): this {\n    return this;\n  }\n"
     "  done(): number {\n    return 1;\n  }\n}\n\nexport class Halt {\n  done(): number {\n    return 2;\n  }\n}\n\n"
     "export interface Port {\n  open(): number;\n}\n\nfunction makePort(): Port {\n  return { open: () => 1 };\n}\n\n"
     "export const port: Port = makePort();\n\nexport function start(): Step {\n  return new Step();\n}\n"},
    {"ts/chained.ts",
     "import { start, port } from './chain';\n\nexport function run(): number {\n"
     "  return start().next().self().done() + port.open();\n}\n"},
    {"go/shapes/shapes.go",
     "package shapes\n\ntype Reader struct{}\n\nfunc (r *Reader) Read() int {\n\treturn 1\n}\n\nfunc New() *Reader {\n"
     "\treturn &Reader{}\n}\n\nfunc Helper() int {\n\treturn 2\n}\n"},
    {"go/use/use.go",
     "package use\n\nimport \"shapes\"\n\nfunc Run() int {\n\tr := shapes.New()\n\treturn r.Read() + shapes.Helper()\n}\n"},
    {"java/p/Util.java", "package p;\n\npublic class Util {\n  static int twice(int x) {\n    return 2 * x;\n  }\n}\n"},
    {"java/p/Main.java",
     "package p;\n\npublic class Main {\n  int run() {\n    return Util.twice(3);\n  }\n}\n"},
};

class KeptEdges;

// One edit of the repository above. Leaving rebinds_others at true claims nothing: the count of
// files bound again is then not checked, and such an edit may turn out to affect no other file.
struct Edit {
  std::string name;
  std::function<void(KeptEdges&)> apply;
  bool rebinds_others = true;  // false: no other file may be bound again
};

// Holds a repository where files reach each other by several ways, and a replace that changes a
// small, exact place. The edits can then be narrow enough to tell whether edges into unchanged
// declarations survive a new version of their file.
class KeptEdges : public DeltaCheck, public ::testing::WithParamInterface<Edit> {
 public:
  void SetUp() override {
    DeltaCheck::SetUp();
    for (const auto& [path, text] : REACHED_FILES) write(path, text);
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", "base"});
  }
  // Replaces the first `from` of the file with `to`.
  void replace(const std::string& path, const std::string& from, const std::string& to) {
    std::ifstream in(root_ / path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Takes the first match, so a row must give enough text to hit the right place. "return 1;\n
    // }" passes over perimeter in ts/lib.ts, whose closing brace has no indent, and lands in the
    // size method of Shape.
    const auto at = text.find(from);
    // Stops a row that no longer matches its file. It returns from this helper before the write,
    // and the failure message names the text and the file.
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    text.replace(at, from.size(), to);
    write(path, text);
  }
};

TEST_P(KeptEdges, OneFileStoredAgainEqualsARebuild) {
  const auto& edit = GetParam();
  ASSERT_EQ(pass().files_failed, 0);
  // Makes sure there is something to lose. With no edges between files after the first pass, a
  // delta that dropped them all would still equal the rebuild.
  ASSERT_GT(test_support::cross_file_edges(repository_->db(), "ambiguous") +
                test_support::cross_file_edges(repository_->db(), "unique"),
            0);
  edit.apply(*this);
  const auto outcome = delta_against_rebuild();
  // Checks how the result was reached and not just the result. Binding every caller again would
  // also equal a rebuild, but an edit that changes no name, signature or position must leave the
  // other files alone. It looks at the delta pass; expect_equal looks at the count of the pass
  // after it.
  if (!edit.rebinds_others) EXPECT_EQ(outcome.delta.files_rebound, 0) << "files bound again for an edit they cannot see";
  expect_equal(outcome);
}

// The rows marked false are comments added at the end and changes inside a body that keep the
// number of lines, so no declaration changes its signature or its place. The row with the growing
// body adds a line, moves what follows it, and makes no such claim.
const Edit EDITS[] = {
    {"ACommentAppendedToAFileOthersGuessInto", [](KeptEdges& t) { t.append("pyk/core.py", "\n# edited\n"); }, false},
    {"ACommentAppendedToAGoFile", [](KeptEdges& t) { t.append("go/shapes/shapes.go", "\n// edited\n"); }, false},
    {"ABodyOnlyChange", [](KeptEdges& t) { t.replace("pyk/core.py", "return 0", "return 5"); }, false},
    {"ABodyOnlyChangeOfAMethod", [](KeptEdges& t) { t.replace("ts/lib.ts", "return 1;\n  }", "return 2;\n  }"); },
     false},
    {"ABodyThatGrowsAndMovesWhatFollows",
     [](KeptEdges& t) { t.replace("pyk/core.py", "    return x\n", "    y = x\n    return y\n"); }},
    {"ASignatureChange", [](KeptEdges& t) { t.replace("pyk/core.py", "def stop():", "def stop(flag=False):"); }},
    {"ATypeScriptSignatureChange",
     [](KeptEdges& t) { t.replace("ts/lib.ts", "area(r: number): number", "area(r: number): string"); }},
    {"ARenamedDeclaration", [](KeptEdges& t) { t.replace("pyk/core.py", "def stop():", "def halt():"); }},
    {"AnAddedDeclaration",
     [](KeptEdges& t) { t.replace("pyk/core.py", "def stop():", "def extra():\n    return 3\n\n\ndef stop():"); }},
    {"AnAddedDeclarationOfANameAnotherFileDeclares",
     [](KeptEdges& t) { t.append("pyk/other.py", "\n\ndef run(x):\n    return -x\n"); }},
    {"ARemovedDeclaration",
     [](KeptEdges& t) { t.replace("pyk/core.py", "def stop():\n    return 0\n\n\n", ""); }},
    {"AMovedDeclaration",
     [](KeptEdges& t) {
       // The same declarations with the same bodies as before, with stop now ahead of run. Names
       // and signatures are equal and the positions differ, so edges must follow the declaration
       // and not the line or the order in which it stood.
       t.write("pyk/core.py",
               "import os\n\n\ndef stop():\n    return 0\n\n\ndef run(x):\n    return x\n\n\nclass Box:\n"
               "    def open(self):\n        return 1\n\n\nclass Crate:\n    def open(self):\n        return 2\n\n\n"
               "def make() -> Box:\n    return Box()\n");
     }},
    {"ADeclarationMovedToAnotherFile",
     [](KeptEdges& t) {
       // ts/app.ts calls perimeter() but imports just area, Shape and make, so no import leads to
       // it. When the function goes from ts/lib.ts to ts/more.ts, the edge into the stored file
       // must go and the new file must be considered for the same name, as in a rebuild.
       t.replace("ts/lib.ts", "export function perimeter(): number {\n  return 1;\n}\n\n", "");
       t.write("ts/more.ts", "export function perimeter(): number {\n  return 1;\n}\n");
     }},
    {"TheFirstOfADuplicateNameRemoved",
     [](KeptEdges& t) { t.write("pyk/dups.py", "def pick():\n    return 2\n"); }},
    {"TheSecondOfADuplicateNameChanged",
     [](KeptEdges& t) { t.replace("pyk/dups.py", "return 2", "return 2 + 0\n\n\ndef pick():\n    return 3"); }},
    {"AMemberAddedThatAnotherFileCalls",
     [](KeptEdges& t) { t.append("pyk/core.py", "\n\nclass Box:\n    def fold(self):\n        return 0\n"); }},
    {"AMemberAddedInPlace",
     [](KeptEdges& t) {
       // The first line that fits is the body of open in Box, so fold becomes a member of the
       // existing Box, and pyk/user.py already calls Box().fold(). The row before this one adds a
       // second class named Box at the end of the file instead, which leaves two declarations of
       // that name.
       t.replace("pyk/core.py", "        return 1\n", "        return 1\n\n    def fold(self):\n        return 0\n");
     }},
    {"AReturnTypeChange", [](KeptEdges& t) { t.replace("pyk/core.py", "def make() -> Box:", "def make() -> Crate:"); }},
    {"AGoMethodAdded",
     [](KeptEdges& t) { t.append("go/shapes/shapes.go", "\nfunc (r *Reader) Close() int {\n\treturn 0\n}\n"); }},
    {"ATypeScriptMemberAdded",
     [](KeptEdges& t) { t.replace("ts/lib.ts", "  size(): number {", "  grow(): number {\n    return 2;\n  }\n  size(): number {"); }},
    {"ATypeScriptReturnTypeChange", [](KeptEdges& t) { t.replace("ts/lib.ts", "make(): Shape", "make(): Other"); }},
    {"ATypeScriptConstantRetyped", [](KeptEdges& t) { t.replace("ts/values.ts", "typed: Shape", "typed: Other"); }},
    {"AnObjectLiteralConstantLosesItsMember",
     [](KeptEdges& t) { t.replace("ts/values.ts", "size(): number {\n    return 3;", "fold(): number {\n    return 3;"); }},
    {"AReturnTypeInTheMiddleOfAChainChanged",
     [](KeptEdges& t) { t.replace("ts/chain.ts", "next(): Step", "next(): Halt"); }},
    {"AMethodOfAChainNoLongerReturningThis",
     [](KeptEdges& t) { t.replace("ts/chain.ts", "self(): this", "self(): Halt"); }},
    {"TheDeclaredTypeOfAConstantChanged",
     [](KeptEdges& t) { t.replace("ts/chain.ts", "port: Port", "port: Halt"); }},
    {"AnInterfaceMemberRenamed", [](KeptEdges& t) { t.replace("ts/chain.ts", "open(): number;", "shut(): number;"); }},
    {"AMemberAddedOnTheLineOfItsClass",
     [](KeptEdges& t) { t.replace("ts/one.ts", "return 1; } }", "return 1; } fold(): number { return 0; } }"); }},
    {"AnImportChanged", [](KeptEdges& t) { t.replace("pyk/core.py", "import os\n", "import sys\n"); }},
    {"ADefaultExportAdded",
     [](KeptEdges& t) { t.append("ts/lib.ts", "\nexport default function whole(): number {\n  return 0;\n}\n"); }},
    {"AJavaBodyChange", [](KeptEdges& t) { t.replace("java/p/Util.java", "2 * x", "x + x"); }, false},
    {"AGoSignatureChange", [](KeptEdges& t) { t.replace("go/shapes/shapes.go", "Helper() int", "Helper() int64"); }},
};

INSTANTIATE_TEST_SUITE_P(Edits, KeptEdges, ::testing::ValuesIn(EDITS),
                         [](const ::testing::TestParamInfo<Edit>& info) { return info.param.name; });

// A class whose bases change while its row stays the same: the bases lie past the cut of
// its signature, or come from a mixin, trait or embedded type named on a line of their
// own. Both bases declare the member another file calls through the class, so only its
// bases tell which one that file binds to.
std::string padding_classes(const std::string& keyword, const std::string& body) {
  // Declares the seven names that padding_list lists, numbered 0 to 6. The body follows the name
  // directly: with the keyword class and the body ":\n    pass\n\n\n" the first is class
  // PaddingBaseWithAVeryLongNameNumber0 with an empty body. Both functions must use the same names
  // and count, so that every listed base is declared.
  std::string out;
  for (int i = 0; i < 7; ++i) out += keyword + " PaddingBaseWithAVeryLongNameNumber" + std::to_string(i) + body;
  return out;
}

// Each entry ends with a comma and a space, the last one too, so that the base under test can be
// written straight after it. An entry is 37 characters long, 34 for the name, one digit and two
// for the separator, so seven put 259 characters ahead of that base. Fewer or shorter names could
// bring it back within the part of the signature that is kept.
std::string padding_list() {
  std::string out;
  for (int i = 0; i < 7; ++i) out += "PaddingBaseWithAVeryLongNameNumber" + std::to_string(i) + ", ";
  return out;
}

const std::vector<std::pair<std::string, std::string>> BASES_FILES = {
    {"pyb/__init__.py", ""},
    {"pyb/bases.py",
     "class Alpha:\n    def ping(self):\n        return 1\n\n\nclass Beta:\n    def ping(self):\n        return 2\n"},
    {"pyb/child.py",
     "from pyb.bases import Alpha, Beta\n\n\n" + padding_classes("class", ":\n    pass\n\n\n") + "class Child(" +
         padding_list() + "Alpha):\n    def go(self):\n        return 0\n"},
    {"pyb/user.py", "from pyb.child import Child\n\n\ndef use():\n    return Child().ping()\n"},
    {"pyb/sub.py",
     "from pyb.bases import Alpha\n\n\nclass Sub(Alpha):\n    def run(self):\n        return self.ping() + "
     "self.extra()\n"},
    {"ts/kinds.ts",
     padding_classes("export interface", " {}\n") +
         "export interface Pinger {\n  ping(): number;\n}\n\nexport interface Ponger {\n  pong(): number;\n}\n\n"
         "export class Base {\n  hello(): number {\n    return 1;\n  }\n}\n"},
    {"ts/child.ts",
     "import { " + padding_list() + "Pinger, Ponger } from './kinds';\n\nexport class Child implements " +
         padding_list() + "Pinger {\n  go(): number {\n    return 0;\n  }\n}\n"},
    {"ts/user.ts",
     "import { Child } from './child';\n\nexport function use(): number {\n  const c = new Child();\n"
     "  return c.ping() + c.pong();\n}\n"},
    {"ts/derived.ts",
     "import { Base } from './kinds';\n\nexport class Derived extends Base {\n  run(): number {\n"
     "    return this.hello() + this.extra();\n  }\n}\n"},
    {"java/q/Pinger.java", "package q;\n\npublic interface Pinger {\n  default int ping() {\n    return 1;\n  }\n}\n"},
    {"java/q/Ponger.java", "package q;\n\npublic interface Ponger {\n  default int ping() {\n    return 2;\n  }\n}\n"},
    {"java/q/Child.java",
     "package q;\n\n" + padding_classes("interface", " {}\n") + "\npublic class Child implements " + padding_list() +
         "Pinger {\n  int go() {\n    return 0;\n  }\n}\n"},
    {"java/q/User.java",
     "package q;\n\npublic class User {\n  int use() {\n    Child c = new Child();\n    return c.ping();\n  }\n}\n"},
    {"java/q/Sub.java",
     "package q;\n\npublic class Sub extends Child {\n  int run() {\n    return this.ping();\n  }\n}\n"},
    {"go/emb/emb.go",
     "package emb\n\ntype Pinger struct{}\n\nfunc (p *Pinger) Ping() int {\n\treturn 1\n}\n\ntype Ponger struct{}\n\n"
     "func (p *Ponger) Ping() int {\n\treturn 2\n}\n"},
    {"go/emb/holder.go", "package emb\n\ntype Holder struct {\n\tPinger\n}\n"},
    {"go/emb/use.go", "package emb\n\nfunc Use() int {\n\tvar h Holder\n\treturn h.Ping()\n}\n"},
    {"rb/mods.rb", "module Greet\n  def hello\n    1\n  end\nend\n\nmodule Wave\n  def hello\n    2\n  end\nend\n"},
    {"rb/person.rb", "class Person\n  include Greet\n\n  def run\n    3\n  end\nend\n"},
    {"rb/caller.rb", "class Caller\n  def call\n    Person.new.hello\n  end\nend\n"},
    {"php/traits.php",
     "<?php\ntrait TraitA {\n  public function hello() {\n    return 1;\n  }\n}\n\ntrait TraitB {\n"
     "  public function hello() {\n    return 2;\n  }\n}\n"},
    {"php/user.php", "<?php\nclass User {\n  use TraitA;\n\n  public function run() {\n    return 3;\n  }\n}\n"},
    {"php/caller.php",
     "<?php\nfunction call_user() {\n  $u = new User();\n  return $u->hello();\n}\n"},
};

// Derives from KeptEdges for its replace and its parameter type, so the rows can be written as the
// same kind of Edit. The tests declared for KeptEdges do not run for this class.
class KeptBases : public KeptEdges {
 public:
  void SetUp() override {
    // Calls the setup two levels up and passes over that of KeptEdges, which would write and
    // commit the other repository as well. Its files would add declarations of the same names,
    // such as Box or Shape, to an index meant for the bases alone.
    DeltaCheck::SetUp();
    for (const auto& [path, text] : BASES_FILES) write(path, text);
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", "base"});
  }
};

// The edit leaves the child's own row as it was, so a pass that decides by comparing rows would
// see no reason to bind the callers again. Those callers are unedited files in which the call
// still reads the same.
TEST_P(KeptBases, ABaseChangedOutOfTheRowEqualsARebuild) {
  ASSERT_EQ(pass().files_failed, 0);
  GetParam().apply(*this);
  expect_equal(delta_against_rebuild());
}

// The same edit stored by a single-file job, which binds the file as it stores it.
TEST_P(KeptBases, ABaseChangedOutOfTheRowThroughAFileJobEqualsARebuild) {
  // The first pass runs before the edit, so the index holds the old base and the job has something
  // to replace.
  ASSERT_EQ(pass().files_failed, 0);
  GetParam().apply(*this);
  // Asks git which tracked file the edit changed, so the rows need not name it a second time. The
  // folder memory is kept out of the list. An edit that created a file would not show here, since
  // git diff leaves out untracked files.
  const auto changed = test_support::git(root_, {"diff", "--name-only", "--", ".", ":!memory"}).stdout_bytes;
  // There is one path per line, so one line break means one file. A row that edits two files does
  // not fit this test, which stores a single one.
  ASSERT_EQ(std::count(changed.begin(), changed.end(), '\n'), 1) << changed;
  open();
  // The last character is the line break git ends the path with. "pyb/child.py" and its break are
  // 13 bytes, and the first 12 are the path.
  const auto stored = indexer_->jobs()._index_file_sync(root_ / changed.substr(0, changed.size() - 1), false);
  ASSERT_TRUE(stored.indexed);
  // Compared straight after the one job, with no pass in between that could still correct the
  // callers. The job itself must have bound again the files that reach a member through the
  // changed class.
  EXPECT_EQ(test_support::dump_difference(test_support::rebuild_dump(root_, dir_.path() / "fresh"), test_support::index_dump(repository_->db())), "");
  expect_sound();
}

// The rows rely on replace taking the first match. "Pinger {" in ts/child.ts skips the import
// line, where a comma follows the name, and hits the end of the implements list. In pyb/child.py,
// "Alpha):" likewise skips the import and hits the class header.
const Edit BASE_EDITS[] = {
    {"PythonBasesPastTheSignatureCut", [](KeptEdges& t) { t.replace("pyb/child.py", "Alpha):", "Beta):"); }},
    {"PythonBaseMethodAddedThatASubclassCallsOnSelf",
     [](KeptEdges& t) { t.replace("pyb/bases.py", "        return 1\n", "        return 1\n\n    def extra(self):\n        return 3\n"); }},
    {"PythonBaseMethodRemovedThatASubclassCallsOnSelf",
     [](KeptEdges& t) { t.replace("pyb/bases.py", "    def ping(self):\n        return 1\n", "    pass\n"); }},
    {"TypeScriptImplementsPastTheSignatureCut",
     [](KeptEdges& t) { t.replace("ts/child.ts", "Pinger {", "Ponger {"); }},
    {"TypeScriptBaseMethodAddedThatASubclassCallsOnThis",
     [](KeptEdges& t) {
       // The first match is the body of hello, the one method in the file that returns 1, so extra
       // becomes a member of Base. ts/derived.ts already calls this.extra() and is not edited.
       t.replace("ts/kinds.ts", "    return 1;\n  }\n", "    return 1;\n  }\n  extra(): number {\n    return 3;\n  }\n");
     }},
    {"JavaImplementsPastTheSignatureCut", [](KeptEdges& t) { t.replace("java/q/Child.java", "Pinger {", "Ponger {"); }},
    {"GoEmbeddedStructChanged", [](KeptEdges& t) { t.replace("go/emb/holder.go", "\tPinger\n", "\tPonger\n"); }},
    {"RubyIncludeReplacedOnItsLine", [](KeptEdges& t) { t.replace("rb/person.rb", "include Greet", "include Wave"); }},
    {"PhpTraitReplacedOnItsLine", [](KeptEdges& t) { t.replace("php/user.php", "use TraitA;", "use TraitB;"); }},
};

INSTANTIATE_TEST_SUITE_P(Edits, KeptBases, ::testing::ValuesIn(BASE_EDITS),
                         [](const ::testing::TestParamInfo<Edit>& info) { return info.param.name; });

// The same over real code: rxjs's TypeScript sources and four packages of python3's
// library, with an edit that touches many files at once.
class CorpusDelta : public DeltaCheck {
 public:
  // Renames functions many files call, undoes it, moves directories out and back; each
  // step through one delta pass, or (`by_jobs`) through single-file jobs.
  void run_rename_undo_and_directories(bool by_jobs);
};

TEST_F(CorpusDelta, ALargerEditOfRealCodeEqualsARebuild) {
  // Both corpora are copied into the repository, and the result says whether the sources were
  // found. The copies are the test's own, so the edits below do not touch the originals.
  const bool typescript = test_support::copy_tree(test_support::rxjs_sources(VZ_SOURCE_DIR), root_ / "rxjs");
  bool python = true;
  fs::create_directories(root_ / "py");
  for (const char* package : {"json", "email", "logging", "importlib"}) {
    // The copy stands before the && so that it runs for each package, even after an earlier one
    // has failed. The other way round, a first failure would skip the rest.
    python = test_support::copy_tree(test_support::PYTHON_LIBRARY / package, root_ / "py" / package) && python;
  }
  // A machine without these sources skips the test and does not fail it. The check comes before
  // the commit and the first pass, so nothing long has run by then.
  if (!typescript || !python) GTEST_SKIP() << "the corpus is not on this machine";
  test_support::git(root_, {"add", "-A"});
  test_support::git(root_, {"commit", "-q", "-m", "corpus"});
  ASSERT_EQ(pass().files_failed, 0);

  // Appended lines, a renamed module many files import, a deleted one, a moved directory,
  // a new file that declares names others guess and one an import waits for.
  append("rxjs/internal/Observable.ts", "// appended\n");
  append("py/json/decoder.py", "# appended\n");
  // The importers still name './isFunction' and are not edited. The original function now lives in
  // isFunc.ts, and a new file is written further down at the old path, so the same import leads to
  // a different file that declares the same name.
  move("rxjs/internal/util/isFunction.ts", "rxjs/internal/util/isFunc.ts");
  // The function noop loses its file here, and extra.ts, written below, declares another of that
  // name in a different place. Imports that name the old path must not take it unless a rebuild
  // does so too.
  remove("rxjs/internal/util/noop.ts");
  move("py/email/mime", "py/email/multipart");
  remove("py/logging/handlers.py");
  write("rxjs/internal/extra.ts",
        "export function subscribe(): void {}\nexport function pipe(): void {}\nexport function noop(): void {}\n");
  // charset is a module of Python's email package, so this replaces its text. The name add_charset
  // remains with a new signature, and the module's other names are gone for the files that import
  // them.
  write("py/email/charset.py", "def add_charset():\n    return None\n");
  write("rxjs/internal/util/isFunction.ts", "export function isFunction(value: any): boolean {\n  return true;\n}\n");
  const auto outcome = delta_against_rebuild();
  // Shows that the change really reaches beyond the files it edits: more than ten unedited files
  // must have been bound again. Otherwise the comparison would pass without having exercised the
  // binding over real code.
  EXPECT_GT(outcome.delta.files_rebound, 10);
  expect_equal(outcome);
}

// A function many files call renamed and the rename undone, then directories moved out of
// the tree and back, each step one pass in a later process equal to a rebuild. Two files
// of the repository's own call through the barrels of rxjs and the re-exports of a
// package of python's library.
TEST_F(CorpusDelta, ARenameUndoneAndDirectoriesThatLeaveAndReturnEqualARebuild) { run_rename_undo_and_directories(false); }

// The same steps stored file by file by single-file jobs, as the watcher applies them.
TEST_F(CorpusDelta, ARenameUndoneAndDirectoriesThatLeaveAndReturnThroughFileJobsEqualARebuild) {
  run_rename_undo_and_directories(true);
}

void CorpusDelta::run_rename_undo_and_directories(bool by_jobs) {
  // Copies what this run needs and collects the result as in the test above. Unlike there, the
  // Python packages lie at the root, so that imports such as importlib.resources lead from the
  // root straight into the copy.
  bool present = test_support::copy_tree(test_support::rxjs_sources(VZ_SOURCE_DIR), root_ / "rxjs");
  for (const char* package : {"importlib", "email"}) {
    present = test_support::copy_tree(test_support::PYTHON_LIBRARY / package, root_ / package) && present;
  }
  // Returns from this method alone. Both tests do nothing after calling it, so the skip ends them
  // as well.
  if (!present) GTEST_SKIP() << "the corpus is not on this machine";
  // A caller that reaches the operators through two barrels, rxjs/index and rxjs/operators/index.
  // When map is renamed in its own file, the edge from here must go although neither this file nor
  // the barrels have changed.
  write("app/pipeline.ts",
        "import { of, map, filter, Observable } from '../rxjs/index';\nimport { take } from '../rxjs/operators/index';\n\n"
        "export function pipeline(): Observable<number> {\n  return of(1, 2, 3).pipe(map((x) => x * 2), filter((x) => "
        "x > 2), take(1));\n}\n");
  // Reaches the same function in two ways: by name through the package's re-export, and as a
  // member of the imported module. Renaming files in importlib/resources/_common.py must take away
  // both edges, and undoing it must restore both.
  write("consumer.py",
        "from importlib.resources import files, as_file\nfrom importlib import resources\n\n\ndef run():\n"
        "    return files('a'), as_file(None), resources.files('b')\n");
  test_support::git(root_, {"add", "-A"});
  test_support::git(root_, {"commit", "-q", "-m", "corpus"});
  ASSERT_EQ(pass().files_failed, 0);

  // Gives the file a new text with every match replaced, and fails when there is none. The assert
  // returns from this lambda, so the other renames of the step are still made.
  const auto rename = [&](const std::string& path, const std::string& from, const std::string& to) {
    std::ifstream in(root_ / path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    ASSERT_NE(text.find(from), std::string::npos) << from << " in " << path;
    // Goes on behind the inserted text, so a replacement is not searched again and the loop ends
    // even for a new name that contains the old one.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    write(path, text);
  };
  const auto renamed = [&](bool undo) {
    // The text reaches to the character after the name, as in "function map<" or "def files(", so
    // it fits the declaration and not the calls. The callers keep the old name and are left
    // without their target, which is the state the step is meant to produce.
    const std::vector<std::tuple<std::string, std::string, std::string>> renames = {
        {"rxjs/internal/operators/map.ts", "function map<", "function mapEach<"},
        {"rxjs/internal/util/isFunction.ts", "function isFunction(", "function isCallable("},
        {"importlib/resources/_common.py", "def files(", "def files_of("},
        {"email/utils.py", "def _has_surrogates(", "def _holds_surrogates("},
    };
    // The same table serves both ways: undoing swaps the two texts, so "function mapEach<" becomes
    // "function map<" again.
    for (const auto& [path, from, to] : renames) undo ? rename(path, to, from) : rename(path, from, to);
  };
  const fs::path aside = dir_.path() / "aside";
  // A job per file binds over the whole index: the jobs move the smaller directories only.
  std::vector<std::string> directories = {"rxjs/internal/scheduler", "importlib/resources"};
  // With passes, two more directories leave and return. rxjs/internal/operators holds the many
  // small modules behind the operators barrel, so taking it out breaks a large number of
  // re-exports at once.
  if (!by_jobs) directories.insert(directories.end(), {"rxjs/internal/operators", "email/mime"});
  // The order is needed. The renames are undone before the directories move, because two of the
  // renamed files, map.ts and _common.py, lie in directories that leave; and moving back needs the
  // folders that moving out filled.
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"renamed", [&] { renamed(false); }},
      {"rename undone", [&] { renamed(true); }},
      {"moved out",
       [&] {
         for (const auto& directory : directories) {
           // Just the parent is created. The directory itself must not exist in the aside folder
           // yet, since the rename gives it its place there.
           fs::create_directories((aside / directory).parent_path());
           fs::rename(root_ / directory, aside / directory);
         }
       }},
      {"moved back",
       [&] {
         // The parents were left in the work tree when the directories went, so the rename needs
         // no folder created first. Contents and modification times return unchanged.
         for (const auto& directory : directories) fs::rename(aside / directory, root_ / directory);
       }},
  };
  for (std::size_t step = 0; step < steps.size(); ++step) {
    SCOPED_TRACE(steps[step].first);
    // The snapshot reads the whole corpus, so it is taken for the jobs alone. A pass finds the
    // changed files by itself and gets an empty map.
    const auto before = by_jobs ? tree() : std::map<std::string, std::string>{};
    steps[step].second();
    if (by_jobs) {
      expect_jobs_equal(before, "jobs" + std::to_string(step));
      // expect_jobs_equal has already compared with a rebuild and run the pass after it, so the
      // rest of the loop, which is for delta passes, is left out.
      continue;
    }
    const auto outcome = delta_against_rebuild("fresh" + std::to_string(step));
    // Files the step did not touch are bound again: as its dependents, or with every file
    // when the step moves more than a third of the index.
    EXPECT_TRUE(outcome.delta.files_rebound > 0 || outcome.delta.files_parsed == outcome.delta.files_found)
        << outcome.delta.files_rebound << " bound again, " << outcome.delta.files_parsed << " of "
        << outcome.delta.files_found << " parsed";
    // Runs after the check of the counts, on the same outcome, so a failing step shows both how
    // much was bound again and what differs.
    expect_equal(outcome);
  }
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing

namespace vantel_zorvane::indexing::testing {
namespace {

// git's ignore rules leave out untracked files only. The packages' manifests match a nested
// ignore rule: the core package's is tracked (forced in), the web package's is not; the
// ignored build directory holds one tracked and one untracked file.
class TrackedUnderIgnoreRules : public DeltaCheck {
 public:
  // Builds the four combinations the tests need: in the build directory and among the manifests,
  // one file that matches a rule is tracked and one is not. The order of writing, adding and
  // committing decides which is which.
  void SetUp() override {
    DeltaCheck::SetUp();
    write(".gitignore", "build/\n");
    // The rule stands in a nested ignore file and therefore applies below packages. The two stars
    // let it match at any depth, so it covers both packages/core/package.json and
    // packages/web/package.json.
    write("packages/.gitignore", "**/package.json\n");
    write("packages/core/package.json", "{\n  \"name\": \"@acme/core\",\n  \"main\": \"index.ts\"\n}\n");
    write("packages/core/index.ts", "export function core(): number {\n  return 1;\n}\n");
    // Imports one file that no rule matches and one in the ignored directory: '../../build/gen'
    // leads from packages/web up to the root and into build/gen.ts. The call of gen() has a target
    // in the index only if that tracked file is taken in.
    write("packages/web/index.ts",
          "import { core } from '../core/index';\nimport { gen } from '../../build/gen';\n\nexport function web(): number "
          "{\n  return core() + gen();\n}\n");
    write("build/gen.ts", "export function gen(): number {\n  return 2;\n}\n");
    // Obeys the ignore rules, so build/gen.ts and the core manifest, though already on disk, are
    // not added by this line.
    test_support::git(root_, {"add", "-A"});
    // With -f git adds a file in spite of the rules, and from then on it is tracked like any
    // other. An ignore rule has no effect on a file that is already tracked.
    test_support::git(root_, {"add", "-f", "packages/core/package.json", "build/gen.ts"});
    test_support::git(root_, {"commit", "-q", "-m", "base"});
    // Written after the commit and added to nothing, so this manifest and build/local.ts below are
    // untracked files that match a rule. Written before the forced add or after it, they would be
    // left out all the same; what counts is that no command names them.
    write("packages/web/package.json", "{\n  \"name\": \"@acme/web\"\n}\n");
    write("build/local.ts", "export function local(): number {\n  return 3;\n}\n");
  }
  void git_in_repo(std::vector<std::string> args) { test_support::git(root_, std::move(args)); }
  // Gives back those of the paths that the index holds, in the order they were asked for. The
  // expected lists must therefore keep the order of IGNORED_PATHS, or an equal set would fail the
  // comparison.
  std::vector<std::string> indexed(const std::vector<std::string>& paths) {
    std::vector<std::string> found;
    for (const auto& path : paths) {
      // The scalar comes back as text, hence the comparison with "1". A path stored twice would
      // give "2" and count as not found.
      if (scalar("SELECT count(*) FROM files WHERE path = ?", {path}) == "1") found.push_back(path);
    }
    return found;
  }
};

// Each of these matches an ignore rule, so whether it is in the index depends on git tracking it
// and nothing else. At the start the first and the third are tracked.
const std::vector<std::string> IGNORED_PATHS = {"build/gen.ts", "build/local.ts", "packages/core/package.json",
                                                "packages/web/package.json"};

// Looks at three effects of one decision: which files are stored, which components arise from
// their manifests, and whether a call into the ignored directory finds its target.
TEST_F(TrackedUnderIgnoreRules, APassIndexesTheTrackedFilesAndTheirPackageIsAUnit) {
  ASSERT_EQ(pass().files_failed, 0);
  EXPECT_EQ(indexed(IGNORED_PATHS), (std::vector<std::string>{"build/gen.ts", "packages/core/package.json"}));
  // The core package gets its name from its tracked manifest. @acme/web must not appear, because
  // its manifest is untracked and ignored, although packages/web/index.ts itself is indexed.
  EXPECT_EQ(column("SELECT name FROM components WHERE name LIKE '%acme%' ORDER BY name"),
            std::vector<std::string>{"@acme/core"});
  EXPECT_EQ(scalar("SELECT count(*) FROM edges e JOIN symbols t ON t.id = e.target_id WHERE t.name = 'gen' AND "
                   "e.kind = 'call'"),
            "1");
}

// The steps build on one another, so indexed_after describes the state after this step and all
// those before it, not the effect of the step alone.
struct IgnoredStep {
  std::string name;
  std::function<void(TrackedUnderIgnoreRules&)> apply;
  std::vector<std::string> indexed_after;  // of IGNORED_PATHS
};

// Each step is followed by a delta pass that must equal a rebuild, and leave the ignored
// paths in the index that git tracks.
const std::vector<IgnoredStep> IGNORED_STEPS = {
    {"EditTrackedAndUntrackedFilesTheRulesMatch",
     [](TrackedUnderIgnoreRules& t) {
       // Edits all four paths at once. The two tracked ones must show their new contents, and an
       // edit must not bring in the two untracked ones, even though their text on disk has changed
       // just the same.
       t.write("packages/core/package.json", "{\n  \"name\": \"@acme/core\",\n  \"version\": \"2.0.0\"\n}\n");
       t.write("packages/web/package.json", "{\n  \"name\": \"@acme/web\",\n  \"version\": \"2.0.0\"\n}\n");
       // Adds a second function as well as a new value, so the update of a tracked file in an
       // ignored directory shows in its declarations and not just in its contents.
       t.write("build/gen.ts", "export function gen(): number {\n  return 20;\n}\n\nexport function more(): number {\n"
                               "  return 21;\n}\n");
       t.write("build/local.ts", "export function local(): number {\n  return 30;\n}\n");
     },
     {"build/gen.ts", "packages/core/package.json"}},
    {"UntrackWithGitRmCached",
     [](TrackedUnderIgnoreRules& t) { t.git_in_repo({"rm", "-q", "--cached", "packages/core/package.json", "build/gen.ts"}); },
     {}},
    {"TrackAgainAndTrackAnotherIgnoredFile",
     [](TrackedUnderIgnoreRules& t) {
       // No file on disk changes in this step, nor in the one before it, which removes two files
       // from git's index and leaves them in the work tree. A pass that looked for changed
       // contents would see nothing; it has to ask git again which files are tracked.
       t.git_in_repo({"add", "-f", "packages/core/package.json", "build/gen.ts", "packages/web/package.json"});
     },
     {"build/gen.ts", "packages/core/package.json", "packages/web/package.json"}},
    {"DeleteATrackedFileTheRulesMatch", [](TrackedUnderIgnoreRules& t) { t.remove("build/gen.ts"); },
     {"packages/core/package.json", "packages/web/package.json"}},
};

TEST_F(TrackedUnderIgnoreRules, EveryDeltaPassOfTheStepsEqualsARebuild) {
  // Starts from the state the first test checks: two of the four paths are in the index.
  ASSERT_EQ(pass().files_failed, 0);
  for (std::size_t step = 0; step < IGNORED_STEPS.size(); ++step) {
    SCOPED_TRACE(IGNORED_STEPS[step].name);
    IGNORED_STEPS[step].apply(*this);
    // Each step rebuilds in a folder of its own, so a rebuild begins without the index of the step
    // before.
    expect_equal(delta_against_rebuild("fresh" + std::to_string(step)));
    // Equality with a rebuild is not enough here, because both could take in or leave out the same
    // wrong file. This compares with a list written by hand.
    EXPECT_EQ(indexed(IGNORED_PATHS), IGNORED_STEPS[step].indexed_after);
  }
}

// As the watcher applies edits: each changed file by a single-file job of a later process,
// which asks git what it tracks; the untracked files the rules match stay out.
TEST_F(TrackedUnderIgnoreRules, EditsStoredByFileJobsEqualARebuild) {
  ASSERT_EQ(pass().files_failed, 0);
  // Not const, because it is taken a second time below for the second round of jobs.
  auto before = tree();
  IGNORED_STEPS[0].apply(*this);
  // The step edits four files, and these two are untracked and ignored. A job that is given one of
  // them must answer that it was not indexed, while build/gen.ts and the core manifest must be
  // stored.
  expect_jobs_equal(before, "jobs0", {"packages/web/package.json", "build/local.ts"});
  EXPECT_EQ(indexed(IGNORED_PATHS), IGNORED_STEPS[0].indexed_after);
  // Forced into git's index, the next edit of the web package's manifest stores it.
  git_in_repo({"add", "-f", "packages/web/package.json"});
  // Taken again after the jobs of the first round, so the difference holds the manifest's edit
  // alone. Against the older snapshot, the four files of the first step would count as changed
  // once more.
  before = tree();
  write("packages/web/package.json", "{\n  \"name\": \"@acme/web\",\n  \"version\": \"3.0.0\"\n}\n");
  // Nothing is named as left out this time: the same manifest that the first round had to refuse
  // must now be stored, because git tracks it. The later process must see this without any change
  // to the ignore rules.
  expect_jobs_equal(before, "jobs1");
  EXPECT_EQ(indexed(IGNORED_PATHS),
            (std::vector<std::string>{"build/gen.ts", "packages/core/package.json", "packages/web/package.json"}));
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
