// The paths of a forced reindex against a real tree: relative and absolute paths, climbing
// out, links inside the tree and a repository reached through a link, directories expanded
// by extension without regard to case, missing paths, and one bad path among good ones.
#include "vantel_zorvane/worker/forced_reindex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/git_fixture.h"

namespace vantel_zorvane::worker {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// The members build on one another in declaration order: dir makes the temporary directory, then
// real, root and linked_root are paths derived from it, so reordering them would read a member
// before it is initialised.
struct Tree {
  test_support::TempDir dir;
  fs::path real = dir.path() / "real";
  fs::path root = real / "repo";
  // The same repository reached through a linked parent, as a linked home or /tmp is.
  fs::path linked_root = dir.path() / "linked" / "repo";

  // Links are made after the files they point at. The last one turns linked/repo into a second
  // spelling of real/repo, so linked_root names the same files as root.
  Tree() {
    write_file(root / "a.py", "x = 1\n");
    write_file(root / "src" / "b.PY", "y = 2\n");
    write_file(root / "src" / "deep" / "c.ts", "const c = 3;\n");
    // Sits inside src but appears in no expected list: a directory's expansion has to pass over
    // its extension.
    write_file(root / "src" / "notes.txt", "words\n");
    write_file(dir.path() / "outside" / "o.py", "o = 0\n");
    // Leads out of the repository to a .py file, so an expansion of src that followed links would
    // show up as an extra file.
    fs::create_directory_symlink(dir.path() / "outside", root / "src" / "linked_dir");
    // The target lies inside the repository, so the refusal expected for this path comes from its
    // being a link, not from where it leads.
    fs::create_symlink(root / "a.py", root / "src" / "link.py");
    fs::create_directory_symlink(real, dir.path() / "linked");
  }
};

TEST(ReindexPaths, EachRequestResolvesToItsFilesOrItsRefusal) {
  Tree tree;
  const fs::path& r = tree.root;
  // One request and its outcome. A refusal goes with an empty files list; no refusal with no files
  // is the missing path, which is accepted and adds nothing.
  struct Case {
    std::string name;
    fs::path root;
    std::vector<std::string> paths;
    std::vector<fs::path> files;
    std::optional<std::string> refusal;
  };
  const std::string outside(PATH_OUTSIDE_REPOSITORY);
  const std::string links(SYMLINKS_NOT_ALLOWED);
  const std::vector<Case> cases = {
      {"a relative file", r, {"a.py"}, {r / "a.py"}, std::nullopt},
      {"an absolute file", r, {(r / "a.py").string()}, {r / "a.py"}, std::nullopt},
      {"a directory, its extensions without regard to case, links left out",
       r,
       {"src"},
       {r / "src" / "b.PY", r / "src" / "deep" / "c.ts"},
       std::nullopt},
      {"the root itself", r, {"."}, {r / "a.py", r / "src" / "b.PY", r / "src" / "deep" / "c.ts"}, std::nullopt},
      {"a path that climbs out", r, {"../x"}, {}, outside},
      {"an absolute path outside", r, {(tree.dir.path() / "outside" / "o.py").string()}, {}, outside},
      {"a link to a file", r, {"src/link.py"}, {}, links},
      {"a path through a linked directory", r, {"src/linked_dir/o.py"}, {}, links},
      {"a missing path adds nothing", r, {"nothing/here.py"}, {}, std::nullopt},
      {"one bad path among good ones refuses them all", r, {"a.py", "../x", "src"}, {}, outside},
      {"a repository under a link: a relative file", tree.linked_root, {"a.py"}, {tree.linked_root / "a.py"}, std::nullopt},
      {"a repository under a link: its resolved form", tree.linked_root, {(r / "a.py").string()},
       {tree.linked_root / "a.py"}, std::nullopt},
      {"a repository under a link: a link below it still refused", tree.linked_root, {"src/link.py"}, {}, links},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const ReindexPaths got = resolve_reindex_paths(test.root, test.paths);
    EXPECT_EQ(got.refusal, test.refusal);
    // Vectors compare in order and by spelling: b.PY must come before deep/c.ts, and under
    // linked_root the result must be linked_root / "a.py" even when the request spelled it through
    // the real directory.
    EXPECT_EQ(got.files, test.files);
  }
}

TEST(ReindexPaths, AnswersSayWhatWasStarted) {
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(reindex_accepted_answer(true, true).dump(),
            R"({"status":"accepted","message":"Reindexing started in background","clear_existing":true})");
  EXPECT_EQ(reindex_accepted_answer(false, true)["message"],
            "Reindexing started in background; clear_existing rebuilds only the whole repository: paths are reindexed");
  EXPECT_EQ(reindex_busy_answer().dump(), R"({"status":"in_progress","message":"Indexing already in progress"})");
  EXPECT_EQ(reindex_refused_answer("Path outside repository").dump(),
            R"({"error":"Path outside repository","status":"failed"})");
}

}  // namespace
}  // namespace vantel_zorvane::worker
