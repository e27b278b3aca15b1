/*
 * Builds real directory trees and git repositories in temporary folders and checks which files a
 * look finds, which it refuses and what has changed since stored rows were made. A test makes an
 * `IndexScope` over the root, calls `discover` with a skip log and an error callback, and compares
 * paths or feeds the look's `scan` with rows from an earlier look. One test takes its expected
 * list from git itself; others replace the directory lister to provoke errors or to notice a walk.
 * A look also gives the scope its record of tracked files, so later single-path questions depend
 * on the last look made.
 */
#include "vantel_zorvane/scope/discovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "support/git_fixture.h"
#include "vantel_zorvane/parsing/languages.h"

namespace vantel_zorvane::scope {
namespace {

namespace fs = std::filesystem;
using test_support::git;
using test_support::LogCapture;
using test_support::TempDir;
using test_support::write_file;

// Collects what a look reports as path, kind and message. The callback from `log()` holds `this`,
// so the object must outlive the look.
struct ErrorLines {
  std::vector<std::tuple<std::string, std::string, std::string>> lines;
  ErrorLog log() {
    return [this](const std::string& path, const std::string& kind, const std::string& message) {
      lines.emplace_back(path, kind, message);
    };
  }
};

// Splits on NUL, so the arguments have to include `-z`. The set gives the paths in sorted order
// without duplicates.
std::set<std::string> git_lines(const fs::path& root, std::vector<std::string> args) {
  auto result = git(root, std::move(args));
  auto lines = test_support::lines_of(result.stdout_bytes, '\0');
  return {lines.begin(), lines.end()};
}

// Keeps the order of the look, so comparing this list also checks the order in which files are
// found.
std::vector<std::string> relatives(const Discovery& look) {
  std::vector<std::string> paths;
  for (const auto& found : look.found) paths.push_back(found.relative);
  return paths;
}

// Stands in for the stored index: path and file status are the only fields a scan gets from these
// rows.
std::vector<models::File> rows_of(const Discovery& look) {
  std::vector<models::File> rows;
  for (const auto& found : look.found) {
    models::File row;
    row.path = found.relative;
    models::set_status(row, found.status);
    rows.push_back(row);
  }
  return rows;
}

// python3's json and logging packages with ignore files, a tracked file the rules match,
// a deleted tracked file, a link, a large file and files of unlisted languages.
fs::path make_repository(const fs::path& root) {
  auto found = utils::run_process({"python3", "-c", "import sysconfig;print(sysconfig.get_paths()['stdlib'])"});
  // The printed path ends with a newline, which must go before it can be used as a directory.
  std::string stdlib = found.stdout_bytes;
  while (!stdlib.empty() && stdlib.back() == '\n') stdlib.pop_back();
  fs::create_directories(root / "lib");
  for (const char* package : {"json", "logging", "email"}) {
    fs::copy(fs::path(stdlib) / package, root / "lib" / package, fs::copy_options::recursive);
  }
  test_support::git_init(root);
  write_file(root / ".gitignore", "__pycache__/\n*.pyc\nbuild/\n");
  // The second rule tries to bring back one file below a directory that the first rule excludes.
  write_file(root / "lib" / "email" / ".gitignore", "mime/\n!mime/text.py\n");
  write_file(root / "build" / "out.py", "x = 1\n");
  write_file(root / "main.go", "package main\n");
  // 300000 bytes, above the 200000 that `test_limits` allows.
  write_file(root / "big.py", std::string(300000, '#'));
  write_file(root / "gone.py", "x = 1\n");
  write_file(root / "README.md", "# readme\n");
  write_file(root / "tracked_ignored.pyc", "x");
  fs::create_symlink("big.py", root / "link.py");
  git(root, {"add", "-A"});
  // `add -A` passes over this file because of the `*.pyc` rule, so it has to be forced into the
  // index.
  git(root, {"add", "-f", "tracked_ignored.pyc"});
  git(root, {"commit", "-q", "-m", "first"});
  // Removed after the commit, so git's index still lists a file the disk no longer has.
  fs::remove(root / "gone.py");
  // Written after the commit, which leaves it untracked but matched by no ignore rule.
  write_file(root / "untracked.py", "y = 2\n");
  return root;
}

// With these two languages `main.go` and the `.gitignore` files are refused, and the size limit
// refuses `big.py`.
IndexLimits test_limits() {
  IndexLimits limits;
  limits.languages = std::vector<std::string>{"python", "markdown"};
  limits.max_file_bytes = 200000;
  return limits;
}

// What the look must find: git's listing (tracked files whatever the rules say, untracked
// ones the rules leave in) less what the disk and the limits leave out.
std::vector<std::string> expected_from_git(const fs::path& root, const IndexLimits& limits) {
  auto listed = git_lines(root, {"ls-files", "--cached", "--others", "--exclude-standard", "-z"});
  std::vector<std::string> expected;
  for (const auto& path : listed) {
    std::error_code ec;
    // Does not follow links, so `link.py` is not a regular file here and drops out, as does the
    // deleted `gone.py`.
    auto status = fs::symlink_status(root / path, ec);
    if (ec || !fs::is_regular_file(status)) continue;
    // A file of exactly the limit stays in. Both `max_file_bytes` and `languages` are
    // dereferenced, so the limits passed in must set them.
    if (static_cast<long long>(fs::file_size(root / path)) > *limits.max_file_bytes) continue;
    auto language = parsing::detect_language(path);
    if (!language) continue;
    if (std::find(limits.languages->begin(), limits.languages->end(), std::string(*language)) == limits.languages->end()) {
      continue;
    }
    expected.push_back(path);
  }
  std::sort(expected.begin(), expected.end());
  return expected;
}

TEST(Discovery, EqualsGitsListingLessWhatTheRulesDiskAndLimitsLeaveOut) {
  TempDir dir;
  auto root = make_repository(dir.path());
  IndexScope scope(root, test_limits());
  SkipLog skips;
  ErrorLines errors;
  LogCapture logs;
  auto look = discover(scope, skips, errors.log());
  EXPECT_EQ(relatives(look), expected_from_git(root, test_limits()));
  // Guards against two lists that are equal only because both are nearly empty.
  EXPECT_GT(look.found.size(), 20u);
  auto found = relatives(look);
  EXPECT_NE(std::find(found.begin(), found.end(), "untracked.py"), found.end());
  // No re-inclusion below an excluded directory, as git has it.
  EXPECT_EQ(std::find(found.begin(), found.end(), "lib/email/mime/text.py"), found.end());
  EXPECT_TRUE(look.unobserved.empty());
  EXPECT_TRUE(look.unlisted.empty());
  EXPECT_TRUE(errors.lines.empty());
  // The limits' refusals are the skip record; the ignore rules', the link's and the deleted file's are not.
  auto skipped = skips.skipped_files();
  std::vector<std::string> skipped_paths;
  for (const auto& [path, reason] : skipped) skipped_paths.push_back(path);
  EXPECT_EQ(skipped_paths, (std::vector<std::string>{".gitignore", "big.py", "lib/email/.gitignore", "main.go"}));
  // Files left out by rules or limits are ordinary, so they must not cause warnings.
  EXPECT_TRUE(logs.at_least(logging::LogLevel::warning).empty());
}

TEST(Discovery, WalksAFolderThatIsNotAGitRepositoryWithTheSameRules) {
  TempDir dir;
  // The repository sits one level down so that `.git` can be moved beside it, out of the tree
  // being walked.
  auto root = make_repository(dir.path() / "repo");
  IndexScope scope(root, test_limits());
  SkipLog skips;
  ErrorLines errors;
  auto with_git = relatives(discover(scope, skips, errors.log()));
  fs::rename(root / ".git", dir.path() / "git-aside");
  // Without git's index the tracked file the rules match is simply ignored, as before.
  auto walked = relatives(discover(scope, skips, errors.log()));
  EXPECT_EQ(walked, with_git);
  EXPECT_TRUE(errors.lines.empty());
}

TEST(Discovery, EmptyGitListingFindsNothingAndDoesNotWalk) {
  TempDir dir;
  test_support::git_init(dir.path());
  // Excludes every untracked file, and nothing has been added. Git's listing therefore succeeds
  // but is empty, which must not be taken for a missing repository.
  write_file(dir.path() / ".git" / "info" / "exclude", "*\n");
  write_file(dir.path() / "a.py", "x\n");
  IndexScope scope(dir.path(), IndexLimits{});
  SkipLog skips;
  ErrorLines errors;
  bool walked = false;
  DiscoveryOptions options;
  // Would be called if the look walked the tree; it notes the call and then lists as usual.
  options.lister = [&](const fs::path& directory) {
    walked = true;
    return list_directory(directory);
  };
  auto look = discover(scope, skips, errors.log(), options);
  EXPECT_EQ(relatives(look), std::vector<std::string>{});
  EXPECT_FALSE(walked);
}

TEST(ChangeScan, FindsNothingForAnUnchangedTreeAndExactlyWhatChanged) {
  TempDir dir;
  auto root = make_repository(dir.path());
  IndexScope scope(root, test_limits());
  SkipLog skips;
  ErrorLines errors;
  auto first = discover(scope, skips, errors.log());
  auto rows = rows_of(first);
  // Rows taken from one look must match a second look at the same tree, or every scan would report
  // changes.
  EXPECT_TRUE(discover(scope, skips, errors.log()).scan(rows).empty());

  auto touched = root / "lib" / "json" / "decoder.py";
  // Moves only the modification time; the content stays the same, and the file still counts as
  // updated.
  fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(5));
  // The three lists of a Scan are the added, the updated and the removed paths.
  EXPECT_EQ(discover(scope, skips, errors.log()).scan(rows), (Scan{{}, {"lib/json/decoder.py"}, {}}));

  // Fresh rows that include the new time, so the touched file does not show up again in the next
  // scan.
  auto after_touch = rows_of(discover(scope, skips, errors.log()));
  fs::remove(root / "lib" / "json" / "tool.py");
  EXPECT_EQ(discover(scope, skips, errors.log()).scan(after_touch), (Scan{{}, {}, {"lib/json/tool.py"}}));

  write_file(root / "added.py", "z = 3\n");
  auto after_add = discover(scope, skips, errors.log()).scan(after_touch);
  // Only the added list is compared: `after_touch` still holds the row of the removed `tool.py`.
  EXPECT_EQ(after_add.added, std::vector<std::string>{"added.py"});
}

TEST(ChangeScan, FindsAFileRewrittenWithItsOldModificationTime) {
  TempDir dir;
  const auto root = dir.path() / "repo";
  write_file(root / "same_size.py", "x = 1\n");
  write_file(root / "longer.py", "x = 1\n");
  write_file(root / "replaced.py", "x = 1\n");
  test_support::git_init(root);
  IndexScope scope(root, test_limits());
  SkipLog skips;
  ErrorLines errors;
  const auto rows = rows_of(discover(scope, skips, errors.log()));
  // What cp -p, tar and rsync -t do: new bytes, the old modification time.
  const auto keep_mtime = [&](const std::string& name, const std::string& text, bool new_inode) {
    const auto path = root / name;
    struct stat before {};
    // Taken before the rewrite, to have the old times to put back.
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Removing the path first makes the write create a new file instead of changing the old one in
    // place.
    if (new_inode) fs::remove(path);
    write_file(path, text);
    // `utimensat` expects the access time first and the modification time second.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // Same length and same modification time, so neither of these can reveal the change; another
  // part of the file status has to.
  keep_mtime("same_size.py", "x = 2\n", false);
  // Grows from 6 to 7 bytes, so the size differs although the time does not.
  keep_mtime("longer.py", "x = 22\n", false);
  keep_mtime("replaced.py", "x = 3\n", true);
  EXPECT_EQ(discover(scope, skips, errors.log()).scan(rows),
            (Scan{{}, {"longer.py", "replaced.py", "same_size.py"}, {}}));
  // A row stored before the status was kept is read again once.
  auto without_status = rows;
  // Clears one part of the stored status, which is enough for all three unchanged files to count
  // as updated.
  for (auto& row : without_status) row.file_size.reset();
  const auto look = discover(scope, skips, errors.log());
  EXPECT_EQ(look.scan(without_status).updated.size(), 3u);
  // Once rows carry the status of the current look, nothing is left to update.
  EXPECT_TRUE(look.scan(rows_of(look)).empty());
}

TEST(ChangeScan, KeepsTheRowsOfAnUnreadableDirectory) {
  TempDir dir;
  auto root = make_repository(dir.path() / "repo");
  // Without `.git` the look has to walk the tree, and only then does the replaced lister matter.
  fs::rename(root / ".git", dir.path() / "git-aside");
  IndexScope scope(root, test_limits());
  SkipLog skips;
  ErrorLines errors;
  auto rows = rows_of(discover(scope, skips, errors.log()));
  DiscoveryOptions options;
  options.lister = [](const fs::path& directory) {
    // Fails for one directory and lists the others normally, so the rest of the tree is still
    // seen.
    if (directory.filename() == "logging") {
      throw fs::filesystem_error("cannot open directory", directory, std::make_error_code(std::errc::permission_denied));
    }
    return list_directory(directory);
  };
  LogCapture logs;
  auto look = discover(scope, skips, errors.log(), options);
  ASSERT_EQ(errors.lines.size(), 1u);
  // The error callback gets the full path, whereas `unlisted` holds the path relative to the root.
  EXPECT_EQ(std::get<0>(errors.lines[0]), (root / "lib" / "logging").string());
  EXPECT_EQ(std::get<1>(errors.lines[0]), "list_error");
  EXPECT_EQ(look.unlisted.size(), 1u);
  EXPECT_TRUE(look.unlisted.count("lib/logging"));
  auto warnings = logs.at_least(logging::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message,
            "Cannot look at 0 files and 1 directories in the scope; the index entries below them are kept: lib/logging");
  // Without the `unlisted` entry, every row below `lib/logging` would look like a removed file.
  EXPECT_TRUE(look.scan(rows).empty()) << "rows below the unlisted directory are kept";
}

TEST(ChangeScan, KeepsTheRowOfAFileThatCannotBeObserved) {
  // Root is not held back by permission bits, so the look would meet no error.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file; the walk seam covers the directory case";
  TempDir dir;
  const auto& root = dir.path();
  write_file(root / "sub" / "a.py", "x\n");
  write_file(root / "b.py", "x\n");
  IndexScope scope(root, IndexLimits{});
  SkipLog skips;
  ErrorLines errors;
  auto rows = rows_of(discover(scope, skips, errors.log()));
  // Write permission alone allows neither listing the directory nor reaching the file inside it.
  fs::permissions(root / "sub", fs::perms::owner_write, fs::perm_options::replace);
  auto look = discover(scope, skips, errors.log());
  // Restored before the checks, so the temporary folder can be deleted even if one of them fails.
  fs::permissions(root / "sub", fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_EQ(errors.lines.size(), 1u);
  EXPECT_TRUE(look.scan(rows).empty());
}

TEST(AdmitPaths, KeepsAdmittedAndUnreadablePathsAndRefusesOutsideOnes) {
  TempDir dir;
  auto root = dir.path() / "repo";
  write_file(root / "a.py", "x\n");
  write_file(root / "skip.log", "x\n");
  write_file(root / ".gitignore", "*.log\n");
  write_file(root / "main.go", "package main\n");
  write_file(dir.path() / "outside" / "secret.py", "x\n");
  // Makes a path that lies inside the repository by name but leads outside it once the link is
  // followed.
  fs::create_directory_symlink(dir.path() / "outside", root / "out");
  IndexLimits limits;
  limits.languages = std::vector<std::string>{"python"};
  IndexScope scope(root, limits);
  SkipLog skips;
  LogCapture logs;
  auto kept = admit_paths(scope, skips,
                          {root / "a.py", root / "missing.py", root / "skip.log", root / "main.go",
                           root / "out" / "secret.py", dir.path() / "outside" / "secret.py"});
  // `missing.py` is kept although it does not exist: its name passes the rules and there is no
  // file to refuse.
  EXPECT_EQ(kept, (std::vector<fs::path>{root / "a.py", root / "missing.py"}));
  // Only the language refusal is recorded. `skip.log` falls to an ignore rule and the outside
  // paths give warnings instead.
  EXPECT_EQ(skips.skipped_files().size(), 1u);
  EXPECT_TRUE(skips.skipped_files().count("main.go"));
  EXPECT_EQ(logs.at_least(logging::LogLevel::warning).size(), 2u);  // the two outside paths
}

// Packages whose manifests a nested ignore rule matches, one forced into git's index and
// one not; a tracked and an untracked file in an ignored directory; a tracked file too
// large for the limit; a tracked file in the index's own directory.
fs::path make_ignored_manifests(const fs::path& root) {
  test_support::git_init(root);
  write_file(root / ".gitignore", "build/\n");
  write_file(root / "packages" / ".gitignore", "**/package.json\n");
  write_file(root / "packages" / "core" / "package.json", "{\"name\": \"@acme/core\"}\n");
  write_file(root / "packages" / "core" / "index.ts", "export const core = 1;\n");
  // The padding takes this manifest past 400 bytes, over the 200 that `small_files` allows.
  write_file(root / "packages" / "big" / "package.json", "{\"name\": \"@acme/big\", \"x\": \"" + std::string(400, 'x') + "\"}\n");
  write_file(root / "build" / "gen.ts", "export const gen = 1;\n");
  write_file(root / "memory" / "codebase-index" / "notes.md", "# notes\n");
  git(root, {"add", "-A"});
  // These four are left out by a rule or lie in the index's own directory, so they are forced in
  // to become tracked.
  git(root, {"add", "-f", "packages/core/package.json", "packages/big/package.json", "build/gen.ts",
             "memory/codebase-index/notes.md"});
  git(root, {"commit", "-q", "-m", "first"});
  // Written after the commit: this manifest and `local.ts` match ignore rules and are not tracked,
  // so they must stay out.
  write_file(root / "packages" / "web" / "package.json", "{\"name\": \"@acme/web\"}\n");
  write_file(root / "build" / "local.ts", "export const local = 1;\n");
  return root;
}

// Sets no languages, so size is the only limit that can refuse a file.
IndexLimits small_files() {
  IndexLimits limits;
  limits.max_file_bytes = 200;
  return limits;
}

TEST(Discovery, ATrackedFileIsInScopeWhateverTheIgnoreRulesSayAnUntrackedOneIsNot) {
  TempDir dir;
  auto root = make_ignored_manifests(dir.path());
  IndexScope scope(root, small_files());
  SkipLog skips;
  ErrorLines errors;
  auto look = discover(scope, skips, errors.log());
  // The tracked `build/gen.ts` and the core manifest are in despite matching rules; `notes.md` is
  // out although it is tracked.
  EXPECT_EQ(relatives(look), (std::vector<std::string>{".gitignore", "build/gen.ts", "packages/.gitignore",
                                                       "packages/core/index.ts", "packages/core/package.json"}));
  // The limits hold for a tracked file too.
  EXPECT_EQ(skips.skipped_files().count("packages/big/package.json"), 1u);
  struct Case {
    std::string path;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"packages/core/package.json", true},    {"build/gen.ts", true},
      {"packages/web/package.json", false},    {"build/local.ts", false},
      {"memory/codebase-index/notes.md", false}, {"packages/big/package.json", false},
  };
  // A single-file job judges by the tracked files of the look: as the look did.
  for (const auto& c : cases) EXPECT_EQ(judge(scope, skips, root / c.path, c.path).admitted, c.admitted) << c.path;
  std::vector<fs::path> asked;
  for (const auto& c : cases) asked.push_back(root / c.path);
  // The result follows the order of the request, not the alphabet: the core manifest was asked for
  // before `build/gen.ts`.
  EXPECT_EQ(admit_paths(scope, skips, asked), (std::vector<fs::path>{root / "packages/core/package.json", root / "build/gen.ts"}));
  // The rules alone still match them, and a directory they leave out stays open while it
  // holds a tracked file.
  EXPECT_TRUE(scope.is_ignored("packages/core/package.json"));
  // Stays open because `build/gen.ts` is tracked. Leaving out the whole directory would lose that
  // file.
  EXPECT_FALSE(scope.is_left_out_directory("build"));
  EXPECT_FALSE(scope.is_left_out_directory("packages"));
  // The index's own directory is closed even though it holds the tracked `notes.md`.
  EXPECT_TRUE(scope.is_left_out_directory("memory/codebase-index"));
  EXPECT_TRUE(scope.is_left_out_directory(".git"));

  // Out of git's index, the file is one the rules leave out; forced back in, it returns.
  git(root, {"rm", "-q", "--cached", "packages/core/package.json", "build/gen.ts"});
  // A new look is needed here: the scope goes on answering from the tracked files of the last one.
  // The two files are still on disk, since `--cached` removes them from git's index only.
  look = discover(scope, skips, errors.log());
  EXPECT_EQ(relatives(look), (std::vector<std::string>{".gitignore", "packages/.gitignore", "packages/core/index.ts"}));
  EXPECT_FALSE(judge(scope, skips, root / "build/gen.ts", "build/gen.ts").admitted);
  // With its only tracked file gone from the index, the directory is now left out as a whole.
  EXPECT_TRUE(scope.is_left_out_directory("build"));
  git(root, {"add", "-f", "packages/web/package.json"});
  look = discover(scope, skips, errors.log());
  EXPECT_EQ(relatives(look), (std::vector<std::string>{".gitignore", "packages/.gitignore", "packages/core/index.ts",
                                                       "packages/web/package.json"}));
  EXPECT_TRUE(errors.lines.empty());
}

TEST(IndexScope, AsksItsSourceForTheTrackedFilesOnceWhenFirstNeededUnlessALookGaveThem) {
  TempDir dir;
  auto root = make_ignored_manifests(dir.path());
  int asked = 0;
  // Counts how often the scope asks, then gives git's real answer.
  TrackedFilesSource source = [&asked](const fs::path& at) {
    ++asked;
    return tracked_files(at, 30.0);
  };
  IndexScope scope(root, IndexLimits{}, {}, source);
  EXPECT_TRUE(scope.is_indexable("packages/core/index.ts").admitted);
  EXPECT_EQ(asked, 0);  // no rule matched it: tracked or not, it is in scope
  // The first path here that an ignore rule matches, so the scope has to learn which files are
  // tracked.
  EXPECT_TRUE(scope.is_indexable("packages/core/package.json").admitted);
  EXPECT_FALSE(scope.is_indexable("packages/web/package.json").admitted);
  EXPECT_FALSE(scope.is_indexable("build/local.ts").admitted);
  // Three matched paths, one question: the answer is kept and reused.
  EXPECT_EQ(asked, 1);
  SkipLog skips;
  discover(scope, skips, [](const std::string&, const std::string&, const std::string&) {});
  git(root, {"add", "-f", "packages/web/package.json"});
  EXPECT_FALSE(scope.is_indexable("packages/web/package.json").admitted);  // the look's record, until the next look
  discover(scope, skips, [](const std::string&, const std::string&, const std::string&) {});
  EXPECT_TRUE(scope.is_indexable("packages/web/package.json").admitted);
  // Looks bring their own record of tracked files, so they do not add to the count.
  EXPECT_EQ(asked, 1);
  // Without a source and before a look, the scope knows of no tracked file.
  IndexScope alone(root, IndexLimits{});
  EXPECT_FALSE(alone.is_indexable("packages/core/package.json").admitted);
}

TEST(Judge, GivesTheDecisionWithoutASizeForAVanishedFile) {
  TempDir dir;
  IndexLimits limits;
  limits.max_file_bytes = 1;
  IndexScope scope(dir.path(), limits);
  SkipLog skips;
  // With no file there is no size to compare, so the limit of 1 byte cannot refuse it and the name
  // decides.
  EXPECT_TRUE(judge(scope, skips, dir.path() / "gone.py", "gone.py").admitted);
  write_file(dir.path() / "big.py", "xxxx\n");
  // Five bytes against a limit of one. This refusal is the single entry in the skip log.
  EXPECT_EQ(judge(scope, skips, dir.path() / "big.py", "big.py").kind, Exclusion::size);
  EXPECT_EQ(skips.skipped_files().size(), 1u);
}

}  // namespace
}  // namespace vantel_zorvane::scope

namespace vantel_zorvane::scope {
namespace {

TEST(Discovery, NeverReadsThroughADirectoryLinkThatLeadsOutOfTheRepository) {
  test_support::TempDir dir;
  auto root = dir.path() / "repo";
  test_support::write_file(root / "pkg" / "mod.py", "x = 1\n");
  test_support::write_file(root / "keep.py", "x = 1\n");
  test_support::git_init(root);
  test_support::git(root, {"add", "-A"});
  test_support::git(root, {"commit", "-q", "-m", "first"});
  // The commit still lists `pkg/mod.py`. Replacing `pkg` with a link to a folder that has its own
  // `mod.py` makes the tracked path resolve to a file outside.
  std::filesystem::remove_all(root / "pkg");
  test_support::write_file(dir.path() / "outside" / "mod.py", "secret = 1\n");
  std::filesystem::create_directory_symlink(dir.path() / "outside", root / "pkg");
  IndexScope scope(root, IndexLimits{});
  SkipLog skips;
  auto look = discover(scope, skips, [](const std::string&, const std::string&, const std::string&) {});
  EXPECT_EQ(relatives(look), std::vector<std::string>{"keep.py"});
}

}  // namespace
}  // namespace vantel_zorvane::scope

namespace vantel_zorvane::scope {
namespace {

TEST(Discovery, WarningNamesTheFirstFiveOfSevenUnlistedDirectoriesInOrder) {
  test_support::TempDir dir;
  const auto& root = dir.path();
  // Created out of alphabetical order, so the order in the warning cannot simply be that of
  // creation.
  for (const char* name : {"g", "c", "a", "f", "b", "e", "d"}) test_support::write_file(root / name / "x.py", "x\n");
  IndexScope scope(root, IndexLimits{});
  SkipLog skips;
  ErrorLines errors;
  DiscoveryOptions options;
  options.lister = [&](const std::filesystem::path& directory) -> std::vector<DirEntry> {
    // Only the root can be listed; each of the seven folders below it fails and becomes one error
    // line.
    if (directory != root) {
      throw std::filesystem::filesystem_error("cannot open directory", directory,
                                              std::make_error_code(std::errc::permission_denied));
    }
    return list_directory(directory);
  };
  test_support::LogCapture logs;
  auto look = discover(scope, skips, errors.log(), options);
  EXPECT_EQ(errors.lines.size(), 7u);
  auto warnings = logs.at_least(logging::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1u);
  // The count covers all seven directories while the list stops after five, so `f` and `g` are not
  // named.
  EXPECT_EQ(warnings[0].message,
            "Cannot look at 0 files and 7 directories in the scope; the index entries below them are kept: a, b, c, d, e");
  // Each file lies below a directory that could not be listed, so there is nothing to find.
  EXPECT_TRUE(look.found.empty());
}

}  // namespace
}  // namespace vantel_zorvane::scope
