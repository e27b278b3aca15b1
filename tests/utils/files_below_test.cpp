/*
 * Writing, renaming, copying and removing files by a name below a root are checked here on a real
 * directory tree. A symbolic link on the way to the name stops the work, and one at the name
 * itself does too, except when that link is what is to be removed. The fixture puts root and
 * outside side by side in one temporary directory. Tests plant links in root that lead to outside,
 * then check that nothing there was changed or added.
 */
#include "vantel_zorvane/utils/files_below.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vantel_zorvane::utils {
namespace {
namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string below_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// This goes through the ordinary filesystem calls, so it can set up files outside the root, which
// the functions under test refuse to do.
void below_put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets a fresh tree. root and outside are siblings, so ../outside/bashrc is a real way
// out of the root, and bashrc is the file whose text shows whether a write escaped.
class FilesBelow : public ::testing::Test {
 protected:
  test_support::TempDir temp;
  fs::path root() const { return temp.path() / "repo"; }
  fs::path outside() const { return temp.path() / "outside"; }
  void SetUp() override {
    fs::create_directories(root());
    below_put(outside() / "bashrc", "user's own\n");
  }
};

TEST_F(FilesBelow, WritesMakeParentsAndReplaceWholeKeepingTheModeWhenAsked) {
  // The explicit std::string_view selects the form that takes a name relative to the root; an
  // fs::path, as further down, is taken as a full path.
  write_file_below(root(), std::string_view("a/b/c.txt"), "one\n");
  EXPECT_EQ(below_read(root() / "a/b/c.txt"), "one\n");
  fs::permissions(root() / "a/b/c.txt", fs::perms(0640));
  write_file_below(root(), std::string_view("a/b/c.txt"), "two\n", {.keep_mode = true});
  EXPECT_EQ(below_read(root() / "a/b/c.txt"), "two\n");
  struct stat info {};
  ASSERT_EQ(::stat((root() / "a/b/c.txt").c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and keeps the permission bits, so the 0640 set
  // before the second write can be compared exactly.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  write_file_below(root(), root() / "a" / "d.txt", "full path\n");
  EXPECT_EQ(below_read(root() / "a/d.txt"), "full path\n");
  // No temporary is left beside the files.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root() / "a/b")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(FilesBelow, ALinkAtTheFileOrOnTheWayIsRefusedAndNothingOutsideChanges) {
  fs::create_symlink(outside() / "bashrc", root() / ".gitignore");
  fs::create_directories(root() / "memory");
  fs::create_directory_symlink(outside(), root() / "memory" / "deep-wiki");
  fs::create_directory_symlink(outside(), root() / "linked");
  const struct {
    std::string relative, link;
  } cases[] = {
      {".gitignore", ".gitignore"},
      {"memory/deep-wiki/bashrc", "memory/deep-wiki"},
      {"memory/deep-wiki/new/page.md", "memory/deep-wiki"},
      {"linked/bashrc", "linked"},
  };
  // A write that goes through is recorded as a failure without ending the loop, so each row is
  // still tried. The link named in the refusal is the first one met on the way, which for
  // memory/deep-wiki/new/page.md is memory/deep-wiki.
  for (const auto& c : cases) {
    try {
      write_file_below(root(), std::string_view(c.relative), "written\n");
      ADD_FAILURE() << c.relative << " was written";
    } catch (const LinkRefused& refused) {
      EXPECT_EQ(refused.relative(), c.link) << c.relative;
      EXPECT_EQ(std::string(refused.what()), c.link + " is a symbolic link; not written");
    }
    EXPECT_EQ(first_link_below(root(), c.relative), c.link) << c.relative;
  }
  // Neither making directories nor removing a file may pass through a link; the checks below make
  // sure no x or new appeared in the link's target.
  EXPECT_THROW(open_directory_below(root(), "memory/deep-wiki/x", true), LinkRefused);
  EXPECT_THROW(remove_file_below(root(), "linked/bashrc"), LinkRefused);
  EXPECT_EQ(below_read(outside() / "bashrc"), "user's own\n");
  EXPECT_FALSE(fs::exists(outside() / "new"));
  EXPECT_FALSE(fs::exists(outside() / "x"));
  // Removing the link itself removes only the link.
  EXPECT_TRUE(remove_file_below(root(), ".gitignore"));
  // exists on the plain path would follow a link to bashrc, which is still there; symlink_status
  // looks at the link itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / ".gitignore")));
  EXPECT_EQ(below_read(outside() / "bashrc"), "user's own\n");
  // Nothing to remove is reported as false and does not throw, even when the parent directories
  // are missing too.
  EXPECT_FALSE(remove_file_below(root(), ".gitignore"));
  EXPECT_FALSE(remove_file_below(root(), "absent/dir/file"));
}

// A relative name is refused as written: ./a stays below the root and is still turned away.
// relative_below does tidy its full path first, so a/../b gives b. For the root itself it gives an
// empty path, which is distinct from no value for a path outside.
TEST_F(FilesBelow, PathsOutOfTheRootAreRefused) {
  for (const std::string relative : {"/etc/passwd", "../outside/bashrc", "a/../../outside/bashrc", "./a"}) {
    EXPECT_THROW(write_file_below(root(), std::string_view(relative), "x"), std::system_error) << relative;
  }
  EXPECT_THROW(write_file_below(root(), outside() / "bashrc", "x"), std::system_error);
  EXPECT_EQ(below_read(outside() / "bashrc"), "user's own\n");
  EXPECT_EQ(relative_below(root(), root() / "a" / ".." / "b"), "b");
  EXPECT_EQ(relative_below(root(), root()), "");
  EXPECT_EQ(relative_below(root(), outside()), std::nullopt);
}

TEST_F(FilesBelow, RenameStaysBelowTheRootAndRefusesALinkedTarget) {
  write_file_below(root(), std::string_view("d/a.txt"), "a\n");
  rename_below(root(), "d/a.txt", "d/b.txt");
  EXPECT_EQ(below_read(root() / "d/b.txt"), "a\n");
  fs::create_symlink(outside() / "bashrc", root() / "d" / "c.txt");
  // An ordinary rename replaces a link and leaves its target alone, so the unchanged bashrc can't
  // show the refusal by itself; the expected exception does.
  EXPECT_THROW(rename_below(root(), "d/b.txt", "d/c.txt"), LinkRefused);
  EXPECT_EQ(below_read(outside() / "bashrc"), "user's own\n");
}

TEST_F(FilesBelow, ACopyTakesTheWholeFileAndItsModeAndRefusesALinkAtEitherName) {
  std::string bytes(3 << 20, '\0');
  // i * 7 repeats every 256 bytes, and i / 4096 adds one for each further block. Byte 0 is 0 and
  // byte 4096 is 1, so neighbouring blocks differ and a block copied to the wrong neighbour shows.
  // The text also holds zero bytes, which must survive.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  below_put(root() / "d/index.db", bytes);
  fs::permissions(root() / "d/index.db", fs::perms(0600));
  copy_file_below(root(), "d/index.db", "d/index.db.copy");
  EXPECT_EQ(below_read(root() / "d/index.db.copy"), bytes);
  struct stat info {};
  ASSERT_EQ(::stat((root() / "d/index.db.copy").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::size_t entries = 0;
  // Two entries are the source and its copy, so no temporary file stayed behind.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root() / "d")) ++entries;
  EXPECT_EQ(entries, 2u);

  fs::create_symlink(outside() / "bashrc", root() / "d" / "linked.db");
  EXPECT_THROW(copy_file_below(root(), "d/linked.db", "d/taken.db"), LinkRefused);
  // A refused source must not leave an empty or partial target.
  EXPECT_FALSE(fs::exists(root() / "d/taken.db"));
  EXPECT_THROW(copy_file_below(root(), "d/index.db", "d/linked.db"), LinkRefused);
  fs::create_directory_symlink(outside(), root() / "out");
  EXPECT_THROW(copy_file_below(root(), "d/index.db", "out/index.db"), LinkRefused);
  EXPECT_EQ(below_read(outside() / "bashrc"), "user's own\n");
  EXPECT_FALSE(fs::exists(outside() / "index.db"));
  EXPECT_THROW(copy_file_below(root(), "d", "d/dir.db"), std::system_error);
}

// The system's own directories must be real ones: the first link on the way is named, with
// whether it leads out of the root.
TEST_F(FilesBelow, ALinkedDirectoryIsRefusedWithTheFirstLinkAndWhereItLeads) {
  fs::create_directories(root() / "real/inner");
  fs::create_directories(root() / "kept");
  fs::create_symlink(outside(), root() / "out");
  // A relative link target counts from the link's own directory, so ../kept in real means
  // root/kept, inside the root. dangling points outside to a place that doesn't exist, and is
  // still reported as leading out.
  fs::create_symlink("../kept", root() / "real/in");
  fs::create_symlink(temp.path() / "nowhere", root() / "dangling");
  fs::create_symlink(root() / "real", root() / "back");
  struct Case {
    std::string relative;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"real/inner", std::nullopt},
      {"real/missing/deeper", std::nullopt},
      {"out", "out is a symbolic link to a place outside the repository; not used"},
      {"out/deeper", "out is a symbolic link to a place outside the repository; not used"},
      {"real/in/x", "real/in is a symbolic link; not used"},
      {"dangling/x", "dangling is a symbolic link to a place outside the repository; not used"},
      {"back/inner", "back is a symbolic link; not used"},
  };
  // A missing directory is no reason to refuse, as real/missing/deeper shows; a link is refused
  // even if it stays inside, with a shorter message.
  for (const Case& one : cases) {
    EXPECT_EQ(linked_directory_refusal(root(), one.relative), one.refusal) << one.relative;
  }
  EXPECT_EQ(below_read(outside() / "bashrc"), "user's own\n");
}

}  // namespace
}  // namespace vantel_zorvane::utils
