/*
 * Checks which folders a gateway session may use as a repository, from the URI a host sends to the
 * text of a refusal. `path_from_file_uri` yields a local path or nothing, `is_within` compares
 * paths component by component, `admissible` judges a requested path against the workspace
 * folders, and `permitted` judges the repository found for that request. With an empty workspace
 * list ordinary paths are accepted, but system, device and network paths are still refused. The
 * WorkspaceLayout tests use real folders and links, because the verdict depends on where a path
 * resolves.
 */
#include "vantel_zorvane/gateway/gateway_workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vantel_zorvane::gateway {
namespace {
namespace fs = std::filesystem;

TEST(FileUri, NamesALocalFolderOrNothing) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  // Scheme and localhost match in any case, %C3%A9 becomes the two bytes C3 A9, query and fragment
  // are dropped, and /srv/a/../b folds to /srv/b. Another host, a path starting with two slashes,
  // a relative path, a broken escape and an encoded zero byte all give nothing.
  const Case cases[] = {
      {"file:///home/me/project", "/home/me/project"},
      {"FILE:///home/me/project/", "/home/me/project/"},
      {"file://localhost/srv/code", "/srv/code"},
      {"file://LocalHost/srv/code", "/srv/code"},
      {"file:/srv/code", "/srv/code"},
      {"file:///srv/my%20code/%C3%A9t%C3%A9", "/srv/my code/\xC3\xA9t\xC3\xA9"},
      {"file:///srv/code?query#fragment", "/srv/code"},
      {"file:///srv/a/../b", "/srv/b"},
      {"file://server/share/code", std::nullopt},
      {"file:////server/share", std::nullopt},
      {"file://", std::nullopt},
      {"file:relative/path", std::nullopt},
      {"file:///srv/bad%2", std::nullopt},
      {"file:///srv/bad%zz", std::nullopt},
      {"file:///srv/nul%00byte", std::nullopt},
      {"https://example.invalid/repo", std::nullopt},
      {"vscode-vfs://github/owner/repo", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = path_from_file_uri(c.uri);
    if (c.path) {
      ASSERT_TRUE(path) << c.uri;
      // Compares the text and not the paths, since path equality would overlook doubled
      // separators.
      EXPECT_EQ(path->native(), *c.path) << c.uri;
    } else {
      EXPECT_FALSE(path) << c.uri << " gave " << path->native();
    }
  }
}

// The path comes first, the folder second. /ws-other begins with the text /ws but its first
// component differs, so a plain prefix comparison would wrongly accept it.
TEST(WorkspacePaths, ComparesWholeComponents) {
  EXPECT_TRUE(is_within("/ws", "/ws"));
  EXPECT_TRUE(is_within("/ws/a/b", "/ws"));
  // A trailing slash adds an empty last component to the folder, which must not be demanded of the
  // path.
  EXPECT_TRUE(is_within("/ws/a", "/ws/"));
  EXPECT_FALSE(is_within("/ws-other", "/ws"));
  EXPECT_FALSE(is_within("/wsx/a", "/ws"));
  EXPECT_FALSE(is_within("/", "/ws"));
  EXPECT_TRUE(is_within("/anything", "/"));
}

// A workspace folder `ws` holding a repository and a link out of it, a repository outside
// beside it (`ws-other`, which shares the text prefix), and a link from outside into ws.
class WorkspaceLayout : public ::testing::Test {
 protected:
  // The .git folders stay empty, as their presence is enough to mark a repository here.
  void SetUp() override {
    fs::create_directories(at("ws/repo/.git"));
    fs::create_directories(at("ws/repo/src"));
    fs::create_directories(at("ws-other/.git"));
    fs::create_directories(at("outside/.git"));
    fs::create_directory_symlink(at("outside"), at("ws/link-out"));
    fs::create_directory_symlink(at("ws/repo"), at("link-in"));
  }
  // Joins without normalising, so `..` and links reach the tested functions as written.
  fs::path at(const std::string& relative) const { return temp_.path() / relative; }

 private:
  test_support::TempDir temp_;
};

TEST_F(WorkspaceLayout, AdmitsOnlyPathsThatResolveInsideTheWorkspace) {
  const std::vector<fs::path> workspace = {at("ws")};
  struct Case {
    std::string path;
    bool admitted;
  };
  // A path need not exist to be admitted. ws/link-out/.git/.. shows why links are followed before
  // `..` is applied: folding the text gives ws/link-out, while the real place is `outside`.
  const Case cases[] = {
      {"ws", true},
      {"ws/repo/src", true},
      {"ws/repo/not-made-yet", true},
      {"ws/repo/../repo/src", true},
      {"link-in/src", true},  // a link from outside that resolves into the workspace
      {"ws/../ws-other", false},
      {"ws-other", false},
      {"ws/link-out", false},
      {"ws/link-out/.git/..", false},
      {"outside", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admissible(at(c.path), workspace), c.admitted) << c.path;
}

TEST_F(WorkspaceLayout, AWorkspaceFolderIsResolvedTheSameWay) {
  // The host shares the folder through a link: paths under its target are inside.
  const std::vector<fs::path> workspace = {at("link-in")};
  // link-in resolves to ws/repo, so ws/repo/src lies inside it, while ws is its parent and stays
  // out.
  EXPECT_TRUE(admissible(at("ws/repo/src"), workspace));
  EXPECT_FALSE(admissible(at("ws"), workspace));
}

TEST(WorkspacePaths, SystemAndSharePathsAreNeverAdmitted) {
  for (const std::string path : {"/proc/self", "/proc/self/cwd", "/proc", "/sys/kernel", "/dev/shm", "//server/share", "/srv/../dev"}) {
    EXPECT_FALSE(admissible(path, {})) << path;
    // The root folder contains every absolute path, so this refusal shows that sharing / does not
    // open the system paths. /srv/../dev is in the list because it must be folded to /dev first.
    EXPECT_FALSE(admissible(path, {fs::path("/")})) << path;
  }
  EXPECT_TRUE(admissible("/srv/anything", {}));
  EXPECT_TRUE(admissible("/procfs-is-another-folder", {}));
  // An ordinary-looking rule for requests is not enough: the repository itself, /proc here, is
  // held to the same ban.
  EXPECT_FALSE(permitted("/proc/1", "/proc", {}));
}

TEST_F(WorkspaceLayout, PermitsARepositoryInsideTheWorkspaceOrHoldingTheFolderOfTheRequest) {
  EXPECT_TRUE(permitted(at("ws/repo/src"), at("ws/repo"), {at("ws")}));
  // The host shares a subfolder of a repository: the repository around it may be used.
  EXPECT_TRUE(permitted(at("ws/repo/src"), at("ws/repo"), {at("ws/repo/src")}));
  // The requested folder is inside the workspace, but the repository named for it is not, and that
  // decides.
  EXPECT_FALSE(permitted(at("ws/repo/src"), at("outside"), {at("ws")}));
  EXPECT_TRUE(permitted(at("outside"), at("outside"), {}));
}

TEST_F(WorkspaceLayout, AdmitsTheRepositoryThatHoldsAWorkspaceFolderAsItself) {
  // Nested in ws/repo, this repository plays no part while ws/repo/src is shared; it matters only
  // for the last two checks.
  fs::create_directories(at("ws/repo/src/inner/.git"));
  const std::vector<fs::path> shared = {at("ws/repo/src")};
  EXPECT_TRUE(admissible(at("ws/repo"), shared));
  EXPECT_TRUE(permitted(at("ws/repo"), at("ws/repo"), shared));
  EXPECT_TRUE(admissible(at("link-in"), shared));  // however it is spelled
  // Only the repository itself, not its other folders or its parents.
  EXPECT_FALSE(admissible(at("ws/repo/other"), shared));
  EXPECT_FALSE(admissible(at("ws"), shared));
  EXPECT_FALSE(permitted(at("ws"), at("ws"), shared));
  // A shared folder that is a repository of its own: the one around it is not its repository.
  const std::vector<fs::path> inner = {at("ws/repo/src/inner")};
  // The nearest repository around this shared folder is the folder itself, so the search stops
  // there and ws/repo gains nothing from enclosing it.
  EXPECT_FALSE(admissible(at("ws/repo"), inner));
  EXPECT_FALSE(permitted(at("ws/repo"), at("ws/repo"), inner));
}

TEST(WorkspaceRefusal, DependsOnlyOnTheTexts) {
  // None of these folders needs to exist. The workspace folders appear in the order given, joined
  // by a comma and a space.
  const auto refused = refusal("/somewhere/else", {"/ws/a", "/ws/b"});
  EXPECT_STREQ(refused.what(),
               "/somewhere/else is outside the folders this session may use (/ws/a, /ws/b). Pass repo_root inside "
               "one of them, or add the folder to the host's workspace.");
  EXPECT_STREQ(refusal("/proc/1", {}).what(),
               "/proc/1 is a system, device or network path, which vantel-zorvane never opens as a repository. "
               "Pass repo_root pointing into a local git repository.");
}

}  // namespace
}  // namespace vantel_zorvane::gateway
