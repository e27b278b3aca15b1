// An updated index equals a fresh one: a small repository of TypeScript, Python, Markdown
// and Java is indexed, one change of the table is made, and one delta pass of a new
// process (a new indexer over the same index file) must leave the whole index equal to a
// rebuild from scratch of the same tree; the pass after it must parse nothing and change
// nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

#include <functional>

#include "indexer_fixture.h"
#include "support/corpus.h"

namespace vantel_zorvane::workers::testing {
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
    {"README.md", "# Project\n\nSee [the guide](docs/guide.md) and [usage](docs/usage.md#install).\n"},
    {"docs/usage.md", "# Usage\n\n## Install\n\nRun it.\n"},
    {"java/com/acme/model/Account.java",
     "package com.acme.model;\n\npublic class Account {\n  public String owner() {\n    return \"x\";\n  }\n}\n"},
    {"java/com/acme/app/Main.java",
     "package com.acme.app;\n\nimport com.acme.model.Account;\n\npublic class Main {\n  void run() {\n"
     "    Account a = new Account();\n    a.owner();\n  }\n}\n"},
};

// Runs one delta pass in a later process, compares the index with a rebuild, then checks
// that the pass after it parses and changes nothing. Gives the difference (empty when
// equal) and whether the next pass left everything alone.
class DeltaCheck : public IndexerFixture {
 public:
  using IndexerFixture::write;

  struct Outcome {
    std::string difference;
    bool settled = false;
    PassSummary delta;
    PassSummary next;
  };

  // The dump taken after the delta pass serves twice: against the rebuild, then as the baseline
  // that the second pass must leave untouched. The checks here are EXPECT ones because gtest's
  // ASSERT macros need a function that returns void.
  Outcome delta_against_rebuild() {
    Outcome outcome;
    open();  // a later process: nothing of the first pass is left in memory
    outcome.delta = pass();
    EXPECT_EQ(outcome.delta.index_type, "delta");
    const auto updated = index_dump(repository_->db());
    outcome.difference = dump_difference(rebuild_dump(root_, dir_.path() / "fresh"), updated);
    open();
    outcome.next = pass();
    const auto after = index_dump(repository_->db());
    // The two counts alone would miss a pass that rewrites or drops rows without parsing or
    // binding a file; comparing the dumps catches that.
    outcome.settled = outcome.next.files_parsed == 0 && outcome.next.files_rebound == 0 && after == updated;
    // The heading is added even when the two dumps agree, so a second pass that parsed one file
    // and changed no row still gives a non-empty difference.
    if (!outcome.settled) outcome.difference += "after the next pass:\n" + dump_difference(updated, after);
    return outcome;
  }
  void expect_equal(const Outcome& outcome) {
    EXPECT_TRUE(outcome.difference.empty()) << "the updated index (+) against a rebuild (-):\n" << outcome.difference;
    EXPECT_EQ(outcome.next.files_parsed, 0) << "the pass after the delta parsed files again";
    EXPECT_EQ(outcome.next.files_rebound, 0) << "the pass after the delta bound files again";
    expect_sound();
  }

  void append(const std::string& path, const std::string& text) {
    std::ofstream out(root_ / path, std::ios::binary | std::ios::app);
    out << text;
  }
  void remove(const std::string& path) { fs::remove_all(root_ / path); }
  void move(const std::string& from, const std::string& to) {
    fs::create_directories((root_ / to).parent_path());
    fs::rename(root_ / from, root_ / to);
  }
};

// Declared ahead because the two types need each other: Change takes an IndexDelta by reference,
// for which an incomplete type is enough, while IndexDelta has WithParamInterface<Change> as a
// base.
class IndexDelta;

// One row of the table below. The name becomes the last part of the gtest test name, so it must be
// unique in the table and hold only letters, digits and underscores. The function edits the
// working tree between the first pass and the delta.
struct Change {
  std::string name;
  std::function<void(IndexDelta&)> apply;
};

class IndexDelta : public DeltaCheck, public ::testing::WithParamInterface<Change> {
 public:
  // gtest builds a new fixture and calls this for each row, so no row starts from another's
  // changes. The commit also gives the branch case a main to leave and return to.
  void SetUp() override {
    DeltaCheck::SetUp();
    for (const auto& [path, text] : BASE_FILES) write(path, text);
    commit("base");
  }

  void commit(const std::string& message) {
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", message});
  }
  // Writes `text` over the file and gives it back its modification time.
  void rewrite_keeping_mtime(const std::string& path, const std::string& text) {
    struct stat before {};
    ASSERT_EQ(::stat((root_ / path).c_str(), &before), 0);
    write(path, text);
    // utimensat expects the access time first and the modification time second, here with their
    // nanoseconds. Both were read before the write, which moves the modification time. The inode's
    // change time cannot be set this way and still moves.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / path).c_str(), times, 0), 0);
  }
  void git_in_repo(std::vector<std::string> args) { git(root_, std::move(args)); }
};

TEST_P(IndexDelta, OneDeltaPassEqualsARebuildAndTheNextPassParsesNothing) {
  const auto& change = GetParam();
  // This pass must come before the change, since a delta needs an index to update. A failed file
  // stops the test here, because the comparison would then say little about the change itself.
  const auto first = pass();
  ASSERT_EQ(first.files_failed, 0);
  change.apply(*this);
  expect_equal(delta_against_rebuild());
}

const Change CHANGES[] = {
    {"AppendALineToATargetFile", [](IndexDelta& t) { t.append("lib/models.py", "# comment\n"); }},
    {"EditAConsumer",
     [](IndexDelta& t) {
       t.write("src/consumer.ts",
               "import { assist } from './index';\n\nexport function run(): number {\n  return assist(3) + 1;\n}\n");
     }},
    {"RenameAFile", [](IndexDelta& t) { t.move("lib/models.py", "lib/entities.py"); }},
    {"RenameAFunction",
     [](IndexDelta& t) {
       // The name helper disappears while its users stay unedited: a.ts imports it directly, and
       // consumer.ts reaches it as assist through the re-export in index.ts. Their old bindings
       // must be revised although the text of neither file changed.
       t.write("src/util.ts",
               "export function helper2(x: number): number {\n  return x + 1;\n}\n\nexport function shared(): string "
               "{\n  return 's';\n}\n");
     }},
    {"RenameAFunctionWhileAnotherFileDeclaresIt",
     [](IndexDelta& t) {
       t.write("src/util.ts",
               "export function helper2(x: number): number {\n  return x + 1;\n}\n\nexport function shared(): string "
               "{\n  return 's';\n}\n");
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
       // These three files satisfy imports that the base tree left open: make from .y and z from
       // the package in pk/x.py, and other in svc.py. The base also has a z.py at the root, which
       // is not the module the relative import names.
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
       t.git_in_repo({"checkout", "-q", "-b", "renamed"});
       t.git_in_repo({"mv", "src/util.ts", "src/tools.ts"});
       t.git_in_repo({"mv", "z.py", "robots.py"});
       t.git_in_repo({"commit", "-q", "-m", "rename"});
       // Going to main and back puts the old names on disk and removes them again with no pass in
       // between. The delta sees only the end state: src/tools.ts and robots.py in place of
       // src/util.ts and z.py.
       t.git_in_repo({"checkout", "-q", "main"});
       t.git_in_repo({"checkout", "-q", "renamed"});
     }},
    {"AddATsconfigWithPaths",
     [](IndexDelta& t) {
       // The import of @lib/util in alias.ts has no mapping until this file exists. With it, the
       // star stands for util, which gives src/util under the base URL and so src/util.ts. The
       // file to bind again is not the one that was written.
       t.write("tsconfig.json", "{\n  \"compilerOptions\": {\n    \"baseUrl\": \".\",\n    \"paths\": {\"@lib/*\": "
                                "[\"src/*\"]}\n  }\n}\n");
     }},
    {"IgnoreADirectory", [](IndexDelta& t) { t.write(".gitignore", "lib/\n"); }},
    {"RewriteWithTheOldMtime",
     [](IndexDelta& t) {
       // Here 1 becomes 2 and 's' becomes 't', so the byte length stays the same along with the
       // modification time. A check of size and modification time alone would take the file for
       // unchanged.
       t.rewrite_keeping_mtime("src/util.ts",
                               "export function helper(x: number): number {\n  return x + 2;\n}\n\nexport function "
                               "shared(): string {\n  return 't';\n}\n");
     }},
    {"ABackslashInAFileName",
     [](IndexDelta& t) {
       // The escaped literal names one file at the root, as a backslash is an ordinary character
       // in POSIX file names; the next line writes !.py inside the directory w. Turning
       // backslashes into slashes would make the two paths one.
       t.write("w\\!.py", "def bang():\n    return 1\n");
       t.write("w/!.py", "def slash():\n    return 2\n");
     }},
};

INSTANTIATE_TEST_SUITE_P(Changes, IndexDelta, ::testing::ValuesIn(CHANGES),
                         [](const ::testing::TestParamInfo<Change>& info) { return info.param.name; });

// The same over real code: rxjs's TypeScript sources and four packages of python3's
// library, with an edit that touches many files at once.
class CorpusDelta : public DeltaCheck {};

TEST_F(CorpusDelta, ALargerEditOfRealCodeEqualsARebuild) {
  const bool typescript = test_support::copy_tree(test_support::rxjs_sources(VZ_SOURCE_DIR), root_ / "rxjs");
  bool python = true;
  fs::create_directories(root_ / "py");
  for (const char* package : {"json", "email", "logging", "importlib"}) {
    // The copy stands left of && so that it is made for each package even after an earlier one
    // failed, while a single false keeps the result false to the end.
    python = test_support::copy_tree(test_support::PYTHON_LIBRARY / package, root_ / "py" / package) && python;
  }
  if (!typescript || !python) GTEST_SKIP() << "the corpus is not on this machine";
  git(root_, {"add", "-A"});
  git(root_, {"commit", "-q", "-m", "corpus"});
  ASSERT_EQ(pass().files_failed, 0);

  // Appended lines, a renamed module many files import, a deleted one, a moved directory,
  // a new file that declares names others guess and one an import waits for.
  append("rxjs/internal/Observable.ts", "// appended\n");
  append("py/json/decoder.py", "# appended\n");
  // The order matters together with the later write of isFunction.ts: the module is moved away
  // first, then a new one takes its old path. Written before the move, the new text would be
  // carried off to isFunc.ts, and importers of the old path would find no file there.
  move("rxjs/internal/util/isFunction.ts", "rxjs/internal/util/isFunc.ts");
  remove("rxjs/internal/util/noop.ts");
  move("py/email/mime", "py/email/multipart");
  remove("py/logging/handlers.py");
  write("rxjs/internal/extra.ts",
        "export function subscribe(): void {}\nexport function pipe(): void {}\nexport function noop(): void {}\n");
  write("py/email/charset.py", "def add_charset():\n    return None\n");
  write("rxjs/internal/util/isFunction.ts", "export function isFunction(value: any): boolean {\n  return true;\n}\n");
  const auto outcome = delta_against_rebuild();
  // Guards against an edit that reaches too little: with hardly any file bound again, equality
  // with the rebuild would prove much less.
  EXPECT_GT(outcome.delta.files_rebound, 10);
  expect_equal(outcome);
}

}  // namespace
}  // namespace vantel_zorvane::workers::testing
