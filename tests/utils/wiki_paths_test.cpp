/*
 * Checks how a branch name becomes the directory of its wiki, and how a wiki stored under the
 * older, merely sanitized name is found and moved. The first tests cover the pure name functions.
 * The StoredWikis tests lay out wikis in a temporary repository and follow one path:
 * wiki_directory_move says which move is due, find_wiki_directory says where the wiki is served
 * meanwhile, and move_wiki_directory carries the move out. Ownership comes from the branch in the
 * manifest or, without a manifest, from the branches of the git repository.
 */
#include "vantel_zorvane/utils/wiki_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/file_text.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {
namespace {

TEST(WikiPaths, EveryBranchNameBecomesOneDirectoryNameBelowTheWikiRoot) {
  const std::string letters_99(99, 'a');
  // A slash or backslash becomes two underscores, other replaced characters one, and the result is
  // cut to 100 characters. The cut comes before the check for names made of dots alone: 100 dots
  // and an "a" are cut to 100 dots, which then turn into underscores. Different branches can share
  // a result, as feature/login and feature__login do.
  const struct {
    std::string branch, directory;
  } cases[] = {
      {"main", "main"},
      {"release 1.2", "release_1.2"},
      {"fix:item#12", "fix_item_12"},
      {"feature/login", "feature__login"},
      {"feature\\login", "feature__login"},
      {"feature__login", "feature__login"},
      {"", "default"},
      {"/", "__"},
      {"_", "_"},
      {"\xC3\x84pfel", "\xC3\x84pfel"},                    // precomposed A with diaeresis
      {"A\xCC\x88pfel", "A_pfel"},                          // A and a combining diaeresis
      {"caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC"},  // Ll and Lo
      {"v7\xC2\xB2\xC2\xBD\xE2\x85\xAB", "v7\xC2\xB2\xC2\xBD\xE2\x85\xAB"},  // digit, superscript, fraction, Roman
      {"\xCA\xB0\xC7\x85", "\xCA\xB0\xC7\x85"},             // Lm and Lt
      {"a\xF0\x9F\x98\x80" "b", "a_b"},                     // an emoji is one character
      {"tab\there\x01", "tab_here_"},
      {"bad\xFF" "byte", "bad_byte"},
      {std::string(60, '/'), std::string(100, '_')},
      {letters_99 + "/", letters_99 + "_"},
      {std::string(101, 'x'), std::string(100, 'x')},
      {std::string(100, 'x'), std::string(100, 'x')},
      {".", "_"},
      {"..", "__"},
      {"...", "___"},
      {".hidden", ".hidden"},
      {"a..b", "a..b"},
      {"rel1.2.", "rel1.2."},
      {std::string(100, '.') + "a", std::string(100, '_')},
      {"../up", "..__up"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.branch);
    EXPECT_EQ(sanitize_branch_name(test.branch), test.directory);
  }
}

TEST(WikiPaths, EveryBranchHasADirectoryOfItsOwnAndANameThatFitsKeepsIt) {
  // A name that sanitizing leaves unchanged is used as it is. Most others get a hyphen and eight
  // hex digits, and the front part is cut to make room: 91 + 1 + 8 = 100 characters. The empty
  // name becomes "default" without a suffix.
  const struct {
    std::string branch, directory;
  } cases[] = {
      {"main", "main"},
      {"feature__login", "feature__login"},
      {"rel_1", "rel_1"},
      {".hidden", ".hidden"},
      {"\xC3\x84pfel", "\xC3\x84pfel"},
      {std::string(100, 'x'), std::string(100, 'x')},
      {"", "default"},
      {"rel=1", "rel_1-b80b2751"},
      {"feature/login", "feature__login-df7c7aeb"},
      {"..", "__-5ec1f7e7"},
      {"A\xCC\x88pfel", "A_pfel-ab0fdfb5"},
      {std::string(101, 'x'), std::string(91, 'x') + "-c675a2e6"},
      {std::string(60, '/'), std::string(91, '_') + "-c5da345b"},
  };
  std::set<std::string> names;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.branch);
    EXPECT_EQ(branch_directory_name(test.branch), test.directory);
    // The bound counts code points, not bytes: "\xC3\x84pfel" is five characters long in six
    // bytes.
    EXPECT_LE(to_code_points(test.directory).size(), MAX_BRANCH_DIR_CHARS);
    EXPECT_EQ(wiki_directory("/r", test.branch), std::filesystem::path("/r/memory/deep-wiki") / test.directory);
    names.insert(test.directory);
  }
  // The set drops duplicates, so its size equals the number of rows only if no two of them share a
  // directory.
  EXPECT_EQ(names.size(), std::size(cases));
  // Both sanitize to feature__login, so only the suffix can tell them apart.
  EXPECT_NE(branch_directory_name("feature\\login"), branch_directory_name("feature/login"));
}

TEST(WikiPaths, TheWikiRootIsTheRepositoryRootJoinedWithMemoryAndDeepWiki) {
  EXPECT_EQ(std::string(WIKI_DIR), "memory/deep-wiki");
  EXPECT_EQ(wiki_root("repo"), std::filesystem::path("repo/memory/deep-wiki"));
  // A relative repository root stays relative and is not resolved against the working directory.
  EXPECT_TRUE(wiki_root("repo").is_relative());
  EXPECT_EQ(wiki_directory("/r", "feature__x"), std::filesystem::path("/r/memory/deep-wiki/feature__x"));
  EXPECT_EQ(wiki_directory("repo", "x").lexically_relative("repo"), std::filesystem::path("memory/deep-wiki/x"));
}

namespace fs = std::filesystem;

// A wiki root holding the wikis a test lays out.
class StoredWikis : public testing::Test {
 protected:
  fs::path dir(const std::string& name) const { return wiki_root(temp_.path()) / name; }

  // A wiki directory with one page whose manifest starts as the publisher's does.
  void store(const std::string& name, const std::string& manifest_branch) {
    // manifest_branch is raw JSON, so a caller passes a string with its quotes, or a bare 7 for a
    // wrong type. The second "branch" inside "stats" is there to catch a reader that ignores
    // nesting.
    test_support::write_file(dir(name) / "manifest.json",
                             "{\n  \"schema_version\": 1,\n  \"branch\": " + manifest_branch +
                                 ",\n  \"stats\": {\"branch\": \"nested\"}\n}");
    // The page carries the directory name it was stored under, so after a move its text still
    // tells where it came from.
    test_support::write_file(dir(name) / "pages/p.md", "# Page of " + name + "\n");
  }

  // This is the repository root, which the functions under test take; paths inside the wiki root
  // come from dir().
  const fs::path& root() const { return temp_.path(); }

  test_support::TempDir temp_;
};

TEST_F(StoredWikis, TheManifestNamesItsBranchAtTheTopLevelOnly) {
  store("a", "\"rel=1\"");
  store("b", "\"\\u00c4pfel\"");
  store("c", "7");
  // The nested key comes first here, so taking the first "branch" in the text would give x and not
  // y.
  test_support::write_file(dir("d") / "manifest.json", "{\"stats\": {\"branch\": \"x\"}, \"branch\": \"y\"}");
  test_support::write_file(dir("e") / "manifest.json", "{\"stats\": {\"branch\": \"x\"}}");
  // The file ends inside the string, and the half-read value must not be taken for a branch name.
  test_support::write_file(dir("f") / "manifest.json", "{\"branch\": \"cut");
  // The padding alone is 70 KiB, which puts the key beyond the part of the manifest that is read.
  test_support::write_file(dir("g") / "manifest.json", "{\"pad\": \"" + std::string(70 * 1024, 'p') + "\", \"branch\": \"z\"}");
  EXPECT_EQ(stored_wiki_branch(root(), "a"), "rel=1");
  EXPECT_EQ(stored_wiki_branch(root(), "b"), "\xC3\x84pfel");
  EXPECT_EQ(stored_wiki_branch(root(), "c"), std::nullopt);
  EXPECT_EQ(stored_wiki_branch(root(), "d"), "y");
  EXPECT_EQ(stored_wiki_branch(root(), "e"), std::nullopt);
  EXPECT_EQ(stored_wiki_branch(root(), "f"), std::nullopt);
  EXPECT_EQ(stored_wiki_branch(root(), "g"), std::nullopt) << "past the first 64 KiB";
  EXPECT_EQ(stored_wiki_branch(root(), "missing"), std::nullopt);
}

TEST_F(StoredWikis, AWikiUnderTheSanitizedNameIsServedThereThenMovedToItsOwnName) {
  store("rel_1", "\"rel=1\"");
  // The values are the branch, the directory its wiki is in now, and the directory it should have.
  const WikiDirectoryMove expected{"rel=1", "rel_1", "rel_1-b80b2751"};
  // Asking for the move changes nothing on disk: the wiki is still found at its old place on the
  // next line.
  EXPECT_EQ(wiki_directory_move(root(), "rel=1"), expected);
  EXPECT_EQ(find_wiki_directory(root(), "rel=1"), dir("rel_1"));
  // The branch rel_1 keeps its own name; the wiki there is rel=1's until it moves.
  EXPECT_EQ(find_wiki_directory(root(), "rel_1"), dir("rel_1"));
  // Asked for rel_1, the answer is still the move of rel=1's wiki, because that one occupies the
  // directory rel_1 needs.
  EXPECT_EQ(wiki_directory_move(root(), "rel_1"), expected);

  EXPECT_TRUE(move_wiki_directory(root(), expected, ".write.lock"));
  EXPECT_EQ(test_support::read_text(dir("rel_1-b80b2751") / "pages/p.md"), "# Page of rel_1\n");
  EXPECT_FALSE(fs::exists(dir("rel_1")));
  EXPECT_EQ(find_wiki_directory(root(), "rel=1"), dir("rel_1-b80b2751"));
  // The directory no longer exists at this point; the result is the place where a wiki of rel_1
  // would go.
  EXPECT_EQ(find_wiki_directory(root(), "rel_1"), dir("rel_1"));
  EXPECT_EQ(wiki_directory_move(root(), "rel=1"), std::nullopt);
  EXPECT_EQ(wiki_directory_move(root(), "rel_1"), std::nullopt);
  // The source directory is gone, so repeating a finished move reports false.
  EXPECT_FALSE(move_wiki_directory(root(), expected, ".write.lock"));
}

TEST_F(StoredWikis, TheOwnerOfTheNameMovesAnotherBranchsWikiOut) {
  store("feature__login", "\"feature/login\"");
  const WikiDirectoryMove expected{"feature/login", "feature__login", "feature__login-df7c7aeb"};
  // The move is found from the side of the branch whose name is occupied, without asking for
  // feature/login first.
  EXPECT_EQ(wiki_directory_move(root(), "feature__login"), expected);
  EXPECT_TRUE(move_wiki_directory(root(), expected, ".write.lock"));
  EXPECT_EQ(find_wiki_directory(root(), "feature/login"), dir("feature__login-df7c7aeb"));
  EXPECT_EQ(test_support::read_text(dir("feature__login-df7c7aeb") / "pages/p.md"), "# Page of feature__login\n");
  EXPECT_EQ(wiki_directory_move(root(), "feature__login"), std::nullopt);
}

TEST_F(StoredWikis, AWikiWithoutAManifestIsTheOneBranchsThatSanitizesToItsName) {
  test_support::git_init(root());
  // A branch needs a commit to point to, so an empty one is made before the branches.
  test_support::git(root(), {"commit", "-q", "--allow-empty", "-m", "start"});
  test_support::git(root(), {"branch", "feature/login"});
  test_support::git(root(), {"branch", "a+b"});
  test_support::git(root(), {"branch", "a=b"});
  test_support::git(root(), {"branch", "c_d"});
  test_support::git(root(), {"branch", "c+d"});
  for (const char* name : {"feature__login", "a_b", "c_d"}) {
    test_support::write_file(dir(name) / "pages/p.md", std::string("# Page of ") + name + "\n");
  }

  const WikiDirectoryMove expected{"feature/login", "feature__login", "feature__login-df7c7aeb"};
  // With no manifest, the repository's branches decide. Only feature/login sanitizes to
  // feature__login and no branch has that very name, so the wiki is taken to be its own.
  EXPECT_EQ(wiki_directory_move(root(), "feature/login"), expected);
  EXPECT_EQ(find_wiki_directory(root(), "feature/login"), dir("feature__login"));
  EXPECT_TRUE(move_wiki_directory(root(), expected, ".write.lock"));
  EXPECT_EQ(test_support::read_text(dir("feature__login-df7c7aeb") / "pages/p.md"), "# Page of feature__login\n");
  EXPECT_EQ(find_wiki_directory(root(), "feature/login"), dir("feature__login-df7c7aeb"));
  EXPECT_EQ(wiki_directory_move(root(), "feature/login"), std::nullopt);

  // a+b and a=b both sanitize to a_b; the branch c_d owns c_d: neither wiki is taken.
  EXPECT_EQ(wiki_directory_move(root(), "a+b"), std::nullopt);
  // With no wiki that can be called its own, the branch gets the path of its own suffixed name,
  // although nothing is stored there yet.
  EXPECT_EQ(find_wiki_directory(root(), "a+b"), dir(branch_directory_name("a+b")));
  EXPECT_EQ(wiki_directory_move(root(), "c+d"), std::nullopt);
  EXPECT_EQ(find_wiki_directory(root(), "c_d"), dir("c_d"));
  // A branch the repository does not have takes nothing.
  test_support::git(root(), {"branch", "-D", "a=b"});
  EXPECT_EQ(wiki_directory_move(root(), "a=b"), std::nullopt);
  // With a=b deleted, a+b is the only branch left that sanitizes to a_b, so the same directory
  // that was ambiguous before is now its own.
  EXPECT_EQ(wiki_directory_move(root(), "a+b"), (WikiDirectoryMove{"a+b", "a_b", branch_directory_name("a+b")}));
}

TEST_F(StoredWikis, NothingMovesThatIsNotAStoredWikiOfTheBranchOrWhileItIsWritten) {
  store("main", "\"main\"");
  store("rel_1", "\"rel_1\"");
  EXPECT_EQ(wiki_directory_move(root(), "main"), std::nullopt);
  // rel=1 also sanitizes to rel_1, but the manifest there names rel_1, and the manifest decides.
  EXPECT_EQ(wiki_directory_move(root(), "rel=1"), std::nullopt) << "the wiki of rel_1 itself";
  EXPECT_EQ(wiki_directory_move(root(), "rel_1"), std::nullopt);

  // A wiki of the branch under both names: its own is served, the other left alone.
  store("x_y", "\"x=y\"");
  store(branch_directory_name("x=y"), "\"x=y\"");
  // The move's target already exists, so none is offered.
  EXPECT_EQ(wiki_directory_move(root(), "x=y"), std::nullopt);
  EXPECT_EQ(find_wiki_directory(root(), "x=y"), dir(branch_directory_name("x=y")));

  // No manifest outside a git repository (whose branches tell whose it is), or a manifest
  // naming a branch whose sanitized name is another.
  test_support::write_file(dir("a_b") / "pages/p.md", "# A\n");
  EXPECT_EQ(wiki_directory_move(root(), "a+b"), std::nullopt);
  // c/d sanitizes to c__d with two underscores, so this manifest does not fit the directory it
  // lies in.
  store("c_d", "\"c/d\"");
  EXPECT_EQ(wiki_directory_move(root(), "c_d"), std::nullopt) << "c/d was never stored as c_d";

  // A link at the old name is not followed.
  store("elsewhere", "\"l=1\"");
  fs::create_directory_symlink(dir("elsewhere"), dir("l_1"));
  // The manifest behind the link does name l=1, and l=1 sanitizes to l_1, so being a link is the
  // one thing that rules this directory out.
  EXPECT_EQ(wiki_directory_move(root(), "l=1"), std::nullopt);
  EXPECT_EQ(find_wiki_directory(root(), "l=1"), dir(branch_directory_name("l=1")));

  // A writer in another process holds the wiki's lock: it stays, served where it is.
  store("w_1", "\"w=1\"");
  test_support::write_file(dir("w_1") / ".write.lock", "{}");
  // The lock does not keep the move from being offered, only from being carried out:
  // move_wiki_directory returns false and leaves the pages in place. The ASSERT guards the
  // dereference below.
  const std::optional<WikiDirectoryMove> waiting = wiki_directory_move(root(), "w=1");
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(move_wiki_directory(root(), *waiting, ".write.lock"));
  EXPECT_TRUE(fs::exists(dir("w_1") / "pages/p.md"));
  EXPECT_EQ(find_wiki_directory(root(), "w=1"), dir("w_1"));
}

}  // namespace
}  // namespace vantel_zorvane::utils
