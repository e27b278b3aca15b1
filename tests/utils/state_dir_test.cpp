/*
 * Checks where the state directory lies for given environment variables, and that creating it
 * leaves it open to its owner only.
 */
#include "vantel_zorvane/utils/state_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantel_zorvane::utils {
namespace {
namespace fs = std::filesystem;
using test_support::ScopedEnv;

// The mask drops the file type bits, so the result compares directly with an octal mode. If stat
// fails, the zeroed struct gives 0, which does not equal the expected 0700.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(StateDirectory, IsUnderTheRuntimeDirectoryWhenSetElseUnderLocalState) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(default_state_dir(), fs::path("/run/user/1000/vantel-zorvane"));
  }
  // A variable set to the empty string has to count as unset.
  for (const auto& unset_or_empty : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", unset_or_empty);
    EXPECT_EQ(default_state_dir(), fs::path("/home/someone/.local/state/vantel-zorvane"));
  }
}

TEST(StateDirectory, IsCreatedPrivateAndAWiderExistingOneIsNarrowed) {
  test_support::TempDir dir;
  const fs::path nested = dir.path() / "a" / "vantel-zorvane";
  ensure_private_dir(nested);
  EXPECT_EQ(mode_of(nested), 0700u);
  // The parent was missing too and is created with the same mode, not with the wider one a usual
  // umask would leave.
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  ::chmod(nested.c_str(), 0755);
  ensure_private_dir(nested);
  EXPECT_EQ(mode_of(nested), 0700u);
}

}  // namespace
}  // namespace vantel_zorvane::utils
