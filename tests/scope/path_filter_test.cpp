/*
 * Checks which paths an IndexScope lets into the index, with git as the reference: a repository's
 * files are put both to `git check-ignore` and to the scope, and the answers must match path by
 * path. The first helpers form one chain, from listing the candidates through asking git in
 * batches to comparing. Other tests build small temporary trees to fix the order of the limits,
 * the reading of the configuration, and how links, walks and refreshes behave. The last group
 * covers the index directory under memory/, which hides itself from git and is refused when a
 * symbolic link stands in its way. Tests that change an ignore file under a live scope call
 * refresh before they ask again.
 */
#include "vantel_zorvane/scope/path_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "support/git_fixture.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/scope/global_excludes.h"
#include "vantel_zorvane/utils/files_below.h"

namespace vantel_zorvane::scope {
namespace {

namespace fs = std::filesystem;
using test_support::git;
using test_support::TempDir;
using test_support::write_file;

// Every path git knows of in the work tree, ignored ones included.
std::vector<std::string> every_path(const fs::path& root) {
  // With no exclude option given, --others lists ignored files as well. -z ends each name with a
  // NUL and turns off the quoting git applies to unusual names.
  auto listed = git(root, {"ls-files", "--cached", "--others", "-z"});
  std::vector<std::string> paths;
  for (auto& path : test_support::lines_of(listed.stdout_bytes, '\0')) {
    std::error_code ec;
    // symlink_status does not follow links, so a link drops out here, as do a tracked file deleted
    // from disk and a submodule's directory. The error code keeps a failed look from throwing.
    if (fs::is_regular_file(fs::symlink_status(root / path, ec))) paths.push_back(path);
  }
  return paths;
}

// The paths of `paths` that `git check-ignore --no-index` says are ignored.
std::set<std::string> git_ignored(const fs::path& root, const std::vector<std::string>& paths) {
  std::set<std::string> ignored;
  // The paths go on the command line, whose length the system limits, so they are sent 500 at a
  // time: 1200 paths make batches of 500, 500 and 200.
  for (std::size_t start = 0; start < paths.size(); start += 500) {
    // Without --no-index git leaves tracked files out of its answer, whatever the rules say of
    // them. The `--` keeps a path that starts with a dash from being read as an option.
    std::vector<std::string> args{"check-ignore", "--no-index", "--"};
    for (std::size_t i = start; i < std::min(paths.size(), start + 500); ++i) args.push_back(paths[i]);
    auto result = git(root, args, true);
    // Exit code 1 means that no path of the batch is ignored, which is an ordinary answer; git
    // uses other codes for real failures.
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.stderr_bytes;
    for (auto& path : test_support::lines_of(result.stdout_bytes)) ignored.insert(path);
  }
  return ignored;
}

void expect_agreement_with_git(const fs::path& root) {
  // git reads core.excludesFile by itself, while the scope gets that file through this callback.
  // Without it, a path ignored only by the global excludes would count as a disagreement.
  IndexScope scope(root, IndexLimits{}, [](const fs::path& r) { return core_excludes_file(r, 30.0); });
  auto paths = every_path(root);
  // With no paths the loop below would compare nothing and the test would pass.
  ASSERT_FALSE(paths.empty());
  auto ignored = git_ignored(root, paths);
  std::size_t disagreements = 0;
  for (const auto& path : paths) {
    bool ours = scope.is_ignored(path);
    bool theirs = ignored.count(path) > 0;
    // The counter rises for each mismatch, but only the first 20 are printed, so one broken rule
    // does not flood the output. The total is checked after the loop.
    if (ours != theirs && ++disagreements <= 20) ADD_FAILURE() << path << ": ours " << ours << ", git " << theirs;
    auto decision = scope.is_indexable(path);
    // Ignore rules come before the other limits, so an ignored path must be reported as ignored
    // even if its language is unsupported too. With default limits, what is left is admitted
    // exactly when its language is supported.
    EXPECT_EQ(decision.kind == Exclusion::ignored, theirs) << path;
    if (!theirs) EXPECT_EQ(decision.admitted, parsing::is_supported(path)) << path;
  }
  EXPECT_EQ(disagreements, 0u);
}

// The top of the work tree that holds the test data, so the tests must run from a git checkout.
// The line end that rev-parse prints is cut off, or it would become part of the path.
fs::path project_checkout() {
  auto top = git(fs::path(VZ_TEST_DATA_DIR), {"rev-parse", "--show-toplevel"});
  std::string text = top.stdout_bytes;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Untracked and ignored files that happen to lie in the checkout are compared too, so the set of
// paths differs from machine to machine.
TEST(IndexScopeAgreesWithGit, OnThisProjectsOwnCheckout) { expect_agreement_with_git(project_checkout()); }

// A repository of python3's standard library with ignore files of its own at several depths.
fs::path make_stdlib_repository(const fs::path& root) {
  // The interpreter is asked where its library lies, since the place differs between systems;
  // python3 must therefore be on the path.
  auto found = utils::run_process({"python3", "-c", "import sysconfig;print(sysconfig.get_paths()['stdlib'])"});
  std::string stdlib = found.stdout_bytes;
  while (!stdlib.empty() && stdlib.back() == '\n') stdlib.pop_back();
  // Lib has to exist before the copies: fs::copy makes the target directory itself but not its
  // missing parents.
  fs::create_directories(root / "Lib");
  for (const char* package : {"json", "email", "http", "logging", "xml", "importlib", "urllib", "sqlite3"}) {
    fs::copy(fs::path(stdlib) / package, root / "Lib" / package, fs::copy_options::recursive);
  }
  test_support::git_init(root);
  write_file(root / ".gitignore",
             "# build output\n__pycache__/\n*.py[cod]\n/Lib/xml/dom/\n!/Lib/xml/dom/minidom.py\n"
             "Lib/**/tests/\n**/parsers/*.py\n!**/parsers/expat.py\n[Rr]EADME*\n");
  // The last matching line wins: _*.py takes out _parseaddr.py and __init__.py, and the next line
  // returns __init__.py. /charset.py is tied to this directory, while mime/ matches a directory at
  // any depth below it.
  write_file(root / "Lib" / "email" / ".gitignore", "_*.py\n!__init__.py\nmime/\n/charset.py\n");
  write_file(root / "Lib" / "http" / ".gitignore", "*\n!*.py\n!*/\ncookie*\n");
  // The file holds `\#*`, where the backslash makes the hash part of the pattern and not the start
  // of a comment, so it matches #notes.py below. The line of two spaces counts as blank and
  // matches nothing.
  write_file(root / "Lib" / "logging" / ".gitignore", "\\#*\nhand?ers.py\n  \n");
  write_file(root / "Lib" / "logging" / "#notes.py", "x = 1\n");
  write_file(root / "Lib" / "README.md", "text\n");
  write_file(root / "notes.txt", "text\n");
  fs::create_directories(root / ".git" / "info");
  // Rules in .git/info/exclude apply to this repository without being committed, a third source
  // beside the .gitignore files and the global file.
  write_file(root / ".git" / "info" / "exclude", "Lib/sqlite3/dump.py\n");
  write_file(root / "global-ignore", "*.txt\n!keep.txt\n");
  write_file(root / "keep.txt", "keep\n");
  // The setting goes into the repository's own configuration, so the global configuration of
  // whoever runs the tests stays unchanged.
  git(root, {"config", "core.excludesFile", (root / "global-ignore").string()});
  git(root, {"add", "-A"});
  // The add before this one passes over ignored files; -f puts this one into git's index all the
  // same, which gives a path that is both tracked and ignored.
  git(root, {"add", "-f", "Lib/email/_parseaddr.py"});
  return root;
}

TEST(IndexScopeAgreesWithGit, OnAStandardLibraryRepositoryWithItsOwnIgnoreFiles) {
  TempDir dir;
  auto root = make_stdlib_repository(dir.path());
  expect_agreement_with_git(root);
  // Agreement with git would still hold if the fixture stopped producing the difficult cases, so a
  // few paths are also held to fixed answers.
  IndexScope scope(root, IndexLimits{}, [](const fs::path& r) { return core_excludes_file(r, 30.0); });
  EXPECT_TRUE(scope.is_ignored("Lib/email/_parseaddr.py"));  // tracked yet ignored: the rules alone decide
  EXPECT_TRUE(scope.is_ignored("Lib/xml/dom/minidom.py"));   // no re-inclusion below an excluded directory
  EXPECT_TRUE(scope.is_ignored("notes.txt"));
  EXPECT_FALSE(scope.is_ignored("keep.txt"));
  // Only .git/info/exclude names this file.
  EXPECT_TRUE(scope.is_ignored("Lib/sqlite3/dump.py"));
}

TEST(IndexScopeAgreesWithGit, ReadsTheGlobalExcludesOncePerRefreshAndFirstWhenFirstAsked) {
  TempDir dir;
  auto root = make_stdlib_repository(dir.path());
  int asked = 0;
  IndexScope scope(root, IndexLimits{}, [&asked](const fs::path& r) {
    ++asked;
    return core_excludes_file(r, 30.0);
  });
  // Building a scope must not ask for the global excludes; the first question about a path does.
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(scope.is_ignored("notes.txt"));
  EXPECT_FALSE(scope.is_ignored("keep.txt"));
  EXPECT_EQ(asked, 1);
  // A pass refreshes before it looks: one question, and the changed file is what counts.
  write_file(root / "global-ignore", "keep.txt\n");
  // The rewritten global file names only keep.txt, so both answers turn round. The count is
  // already 2 right after refresh, and the questions that follow must not raise it.
  scope.refresh();
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(scope.is_ignored("notes.txt"));
  EXPECT_TRUE(scope.is_ignored("keep.txt"));
  EXPECT_EQ(asked, 2);
  // Refreshed before its first use, a scope asks once.
  IndexScope fresh(root, IndexLimits{}, [&asked](const fs::path& r) {
    ++asked;
    return core_excludes_file(r, 30.0);
  });
  // The third scope adds one call to the shared counter, not two: refresh and first use together
  // ask once, which makes 3 in all.
  fresh.refresh();
  EXPECT_TRUE(fresh.is_ignored("keep.txt"));
  EXPECT_EQ(asked, 3);
}

TEST(IndexScope, AppliesTheLimitsInOrder) {
  TempDir dir;
  IndexLimits limits;
  limits.languages = std::vector<std::string>{"python"};
  limits.max_file_bytes = 100;
  // A pattern with no slash before its end matches at any depth, so this also covers
  // src/vendor/x.py. That path lies under an included directory as well, which shows that exclude
  // wins over include.
  limits.exclude = {"vendor/"};
  limits.include = {"src/", "tools/*.py"};
  write_file(dir.path() / ".gitignore", "*.log\n");
  IndexScope scope(dir.path(), limits);
  struct Case {
    std::string path;
    // Empty when the size is not known; the size limit is then not applied.
    std::optional<long long> size;
    // The limit that refuses the path, or empty when it is admitted.
    std::optional<Exclusion> kind;
  };
  // None of these files is written to disk: the decision rests on the path and the size passed in.
  // 101 is one byte over the limit of 100. The last two rows are ignored although .gitignore names
  // only *.log, since .git and the index directory are left out without any rule.
  const std::vector<Case> cases = {
      {"src/a.py", 10, std::nullopt},        {"src/a.py", 101, Exclusion::size},
      {"src/a.py", std::nullopt, std::nullopt}, {"src/run.log", 1, Exclusion::ignored},
      {"src/vendor/x.py", 1, Exclusion::excluded}, {"docs/a.py", 1, Exclusion::not_included},
      {"tools/t.py", 1, std::nullopt},       {"src/a.go", 1, Exclusion::language},
      {"src/a.unknownext", 1, Exclusion::unsupported}, {".git/config", 1, Exclusion::ignored},
      {"memory/codebase-index/config.yaml", 1, Exclusion::ignored},
  };
  for (const auto& c : cases) {
    auto decision = scope.is_indexable(c.path, c.size);
    EXPECT_EQ(decision.kind, c.kind) << c.path;
    EXPECT_EQ(decision.admitted, !c.kind.has_value()) << c.path;
  }
  // The language is filled in even when it is the reason for the refusal.
  EXPECT_EQ(scope.is_indexable("src/a.go").language, std::optional<std::string>("go"));
}

TEST(IndexLimits, ReadTheIndexSectionOfTheRepositoryConfiguration) {
  TempDir dir;
  // A repository without a configuration file gives an empty section, not an error.
  EXPECT_EQ(read_index_section(dir.path()), nlohmann::ordered_json::object());
  write_file(dir.path() / "memory" / "codebase-index" / "config.yaml",
             "index:\n  languages: [python, go]\n  max_file_size_mb: 2\n  exclude: ['*.min.js']\n"
             "  git_timeout_s: 5\n  no_parser_languages: [text]\n");
  auto limits = IndexLimits::from_section(read_index_section(dir.path()));
  EXPECT_EQ(limits.languages, (std::vector<std::string>{"python", "go"}));
  // The setting is in units of 1024 * 1024 bytes, so 2 becomes 2097152.
  EXPECT_EQ(limits.max_file_bytes, 2 * 1024 * 1024);
  EXPECT_EQ(limits.exclude, std::vector<std::string>{"*.min.js"});
  EXPECT_EQ(limits.git_timeout_s, 5.0);
  EXPECT_EQ(limits.no_parser_languages, std::vector<std::string>{"text"});
  auto defaults = IndexLimits::from_section(nlohmann::ordered_json::object());
  // An unset list is not an empty one: it means no limit by language, as the comparison with git
  // above relies on.
  EXPECT_FALSE(defaults.languages.has_value());
  EXPECT_EQ(defaults.max_file_bytes, 1024 * 1024);
  // A single string is refused, not taken as a list of one.
  EXPECT_THROW(IndexLimits::from_section({{"languages", "python"}}), std::invalid_argument);
}

TEST(IndexScope, RefusesPathsWhoseRealLocationIsOutsideTheRepository) {
  TempDir dir;
  auto root = dir.path() / "repo";
  fs::create_directories(root / "src");
  write_file(dir.path() / "outside" / "secret.py", "x = 1\n");
  write_file(root / "src" / "a.py", "x = 1\n");
  // One link leads out of the repository and one stays within it; relative refuses the first and
  // accepts the second.
  fs::create_directory_symlink(dir.path() / "outside", root / "linked_out");
  fs::create_directory_symlink(root / "src", root / "linked_in");
  IndexScope scope(root, IndexLimits{});
  EXPECT_EQ(scope.relative(root / "src" / "a.py"), std::optional<std::string>("src/a.py"));
  EXPECT_EQ(scope.relative(fs::path("src/a.py")), std::optional<std::string>("src/a.py"));
  EXPECT_EQ(scope.relative(root / "linked_out" / "secret.py"), std::nullopt);
  // The dots are resolved before the check: src/../../outside leaves the repository although the
  // text begins with its root.
  EXPECT_EQ(scope.relative(root / "src" / ".." / ".." / "outside" / "secret.py"), std::nullopt);
  EXPECT_EQ(scope.relative(dir.path() / "outside" / "secret.py"), std::nullopt);
  // The path keeps the name it was asked by and is not turned into src/a.py, so one file can have
  // two accepted names. The walk lists it once because it does not enter links.
  EXPECT_EQ(scope.relative(root / "linked_in" / "a.py"), std::optional<std::string>("linked_in/a.py"));

  auto walked = scope.walk();
  EXPECT_EQ(walked.files, (std::vector<std::string>{"src/a.py"}));  // neither link is descended
  EXPECT_TRUE(walked.errors.empty());
}

TEST(IndexScope, WalkReportsAnUnreadableDirectoryAndGoesOn) {
  TempDir dir;
  const auto& root = dir.path();
  write_file(root / "a.py", "x\n");
  write_file(root / "locked" / "b.py", "x\n");
  write_file(root / "open" / "c.py", "x\n");
  write_file(root / "open" / "skip.log", "x\n");
  write_file(root / ".gitignore", "*.log\n");
  IndexScope scope(root, IndexLimits{});
  // The walk takes its directory lister as an argument. Throwing from it gives the failure without
  // changing permissions, which would not stop a test run as root.
  auto walked = scope.walk([&](const fs::path& directory) {
    if (directory.filename() == "locked") {
      throw fs::filesystem_error("cannot open directory", directory, std::make_error_code(std::errc::permission_denied));
    }
    return list_directory(directory);
  });
  // The order of the list is checked too. The failed directory costs only its own files: open/,
  // which comes after it, is still walked.
  EXPECT_EQ(walked.files, (std::vector<std::string>{".gitignore", "a.py", "open/c.py"}));
  ASSERT_EQ(walked.errors.size(), 1u);
  EXPECT_EQ(walked.errors[0].first, "locked");
}

TEST(IndexScope, RefreshReadsChangedIgnoreFiles) {
  TempDir dir;
  IndexScope scope(dir.path(), IndexLimits{});
  // Asking before the file exists gives the scope the chance to keep an empty set of rules, so the
  // last check shows that refresh replaces it.
  EXPECT_FALSE(scope.is_ignored("a.py"));
  write_file(dir.path() / ".gitignore", "a.py\n");
  scope.refresh();
  EXPECT_TRUE(scope.is_ignored("a.py"));
}

// The index directory ignores itself: git sees none of its files, the file appears once
// and one already there (the user's) is left as it was.
TEST(IndexDirectory, ItsOwnIgnoreFileHidesTheIndexFromGitAndNeverReplacesOne) {
  TempDir dir;
  const fs::path root = dir.path() / "repo";
  fs::create_directories(root);
  test_support::git_init(root);
  write_file(root / "app.py", "x = 1\n");
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "start"});
  prepare_index_directory(root);
  const fs::path index_dir = root / INDEX_DATA_DIR;
  for (const char* name : {"index.db", "index.db-wal", "REPORT.md", "config.yaml"}) write_file(index_dir / name, "x");
  // --untracked-files=all names single files where git would otherwise show just their directory.
  // The `*` in the new ignore file matches that file too, so not even it is reported.
  EXPECT_EQ(git(root, {"status", "--porcelain", "--untracked-files=all"}).stdout_bytes, "");
  git(root, {"add", "-A"});
  EXPECT_EQ(git(root, {"diff", "--cached", "--name-only"}).stdout_bytes, "");
  std::ifstream written(index_dir / ".gitignore");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "*\n");
  // Again: nothing changes and no temporary is left behind.
  prepare_index_directory(root);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(index_dir)) names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".gitignore", "REPORT.md", "config.yaml", "index.db", "index.db-wal"}));
  // A file of the user's in its place is never touched.
  write_file(index_dir / ".gitignore", "index.db\n");
  prepare_index_directory(root);
  std::ifstream kept(index_dir / ".gitignore");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "index.db\n");
}

// Every file below a directory, with its bytes: what a refused link must leave as it was.
std::map<std::string, std::string> tree_bytes(const fs::path& top) {
  std::map<std::string, std::string> files;
  // By default this iterator does not enter linked directories, so just the files really below top
  // are read.
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().lexically_relative(top).generic_string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// A committed link at the index directory or on its way, out of the repository or into it:
// nothing is made through it, its configuration is not read, and the refusal names it.
TEST(IndexDirectory, ALinkAtItOrOnItsWayIsRefusedAndNothingIsMadeThroughIt) {
  struct Case {
    std::string link;    // the link, relative to the root
    bool inside;         // whether it points into the repository
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"memory/codebase-index", false, "memory/codebase-index is a symbolic link to a place outside the repository; not used"},
      {"memory", false, "memory is a symbolic link to a place outside the repository; not used"},
      {"memory/codebase-index", true, "memory/codebase-index is a symbolic link; not used"},
      {"memory/codebase-index/index.db-wal", false,
       "memory/codebase-index/index.db-wal is a symbolic link to a place outside the repository; not used"},
  };
  for (const Case& one : cases) {
    // Two cases share the same link path; the suffix tells them apart in a failure message.
    SCOPED_TRACE(one.link + (one.inside ? " (inside)" : ""));
    TempDir dir;
    const fs::path root = dir.path() / "repo";
    const fs::path elsewhere = one.inside ? root / "docs" : dir.path() / "elsewhere";
    write_file(elsewhere / "index.db", "not an index\n");
    write_file(elsewhere / "config.yaml", "index:\n  languages: [go]\n");
    // Where the link stands decides which file would be read through it: config.yaml for a link at
    // memory/codebase-index, and this one for a link at memory. Both name go, so either would be a
    // valid configuration if it were followed.
    write_file(elsewhere / "codebase-index" / "config.yaml", "index:\n  languages: [go]\n");
    // In the last case this makes memory/codebase-index a real directory, and only the name inside
    // it is a link.
    fs::create_directories((root / one.link).parent_path());
    fs::create_symlink(elsewhere, root / one.link);
    const auto before = tree_bytes(elsewhere);
    EXPECT_EQ(index_directory_refusal(root), std::optional<std::string>(one.refusal));
    // The two calls below are held to refuse only when the directory itself is reached through a
    // link. For a link inside a real directory, the refusal text and the untouched target are what
    // is checked.
    if (one.link != "memory/codebase-index/index.db-wal") {
      EXPECT_THROW(prepare_index_directory(root), utils::LinkRefused);
      EXPECT_THROW(read_index_section(root), config::ConfigKeyError);
    }
    EXPECT_EQ(tree_bytes(elsewhere), before);
  }
  TempDir plain;
  // No refusal is due either before the directory exists or once it has been prepared.
  EXPECT_EQ(index_directory_refusal(plain.path()), std::nullopt);
  prepare_index_directory(plain.path());
  EXPECT_EQ(index_directory_refusal(plain.path()), std::nullopt);
}

TEST(IndexDirectory, ItsPathsAreKnownWhateverTheirDepth) {
  for (const char* path : {"memory/codebase-index", "memory/codebase-index/index.db", "./memory/codebase-index/a/b"}) {
    EXPECT_TRUE(is_index_data_path(path)) << path;
  }
  // Whole path components are compared, so codebase-indexer is another name, and only from the
  // root, so the same directories below src/ do not count. The empty path is not index data.
  for (const char* path : {"memory", "memory/codebase-indexer/x.py", "src/memory/codebase-index/x.py", ""}) {
    EXPECT_FALSE(is_index_data_path(path)) << path;
  }
}

TEST(IndexDirectory, TheWikiRootIsLeftOutLikeTheIndexDirectory) {
  for (const char* path : {"memory/deep-wiki", "memory/deep-wiki/main/pages/x.md", "./memory/deep-wiki/steering.yaml",
                           "memory/deep-wiki/main/.write.lock"}) {
    EXPECT_TRUE(is_index_data_path(path)) << path;
  }
  // The same two rules hold here: a longer or shorter name is a different directory, and the path
  // must start at the root.
  for (const char* path : {"memory/deep-wikis/x.md", "memory/deep", "docs/memory/deep-wiki/x.md", "deep-wiki/x.md"}) {
    EXPECT_FALSE(is_index_data_path(path)) << path;
  }
}

}  // namespace
}  // namespace vantel_zorvane::scope
