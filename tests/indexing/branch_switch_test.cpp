// A branch switch that changes many declarations, and a first index resumed after it was
// killed, leave the index a fresh one makes: one pass of a later process (a new indexer
// over the same index file) must leave the whole index equal to a rebuild from scratch of
// the same tree, and the pass after it parses and binds nothing. Past a third of the index,
// the files the change can bind otherwise are all bound again, as a full pass binds them;
// below it, only those the change reaches.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/indexer_fixture.h"

namespace vantel_zorvane::indexing::testing {
namespace fs = std::filesystem;
namespace {

// Linked modules import the function of the next one and call it, and `base` of core.py;
// leaf modules import and call nothing. With __init__.py and core.py: 102 files.
constexpr int LINKED = 60;
constexpr int LEAVES = 40;

std::string linked_module(int i, const std::string& own, const std::string& next, const std::string& base) {
  const int after = (i + 1) % LINKED;
  return "from pkg.m" + std::to_string(after) + " import " + next + "\nfrom pkg.core import " + base + "\n\n\ndef " +
         own + "(x):\n    return " + next + "(x) + " + base + "()\n\n\nclass C" + std::to_string(i) +
         ":\n    def run(self):\n        return " + own + "(1)\n";
}

std::string leaf_module(int i) {
  return "def leaf" + std::to_string(i) + "(x):\n    return x + " + std::to_string(i) + "\n";
}

// The function linked module `i` declares: renamed on the release for the first `renamed`.
std::string function_of(int i, int renamed) { return (i < renamed ? "g" : "f") + std::to_string(i); }

class BranchSwitch : public test_support::IndexerFixture {
 public:
  // The tree with the first `renamed` linked functions renamed and core.py declaring
  // `core` (main: none renamed, "base"). The linked modules import `base` either way.
  void write_tree(int renamed, const std::string& core) {
    write("pkg/__init__.py", "");
    write("pkg/core.py", "def " + core + "():\n    return 0\n");
    for (int i = 0; i < LINKED; ++i) {
      write("pkg/m" + std::to_string(i) + ".py",
            linked_module(i, function_of(i, renamed), function_of((i + 1) % LINKED, renamed), "base"));
    }
    for (int i = 0; i < LEAVES; ++i) write("pkg/leaf" + std::to_string(i) + ".py", leaf_module(LINKED + i));
  }
  void commit(const std::string& message) {
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", message});
  }
  long long file_rows() { return std::stoll(scalar("SELECT count(*) FROM files")); }

  // One pass of a later process; then the index must equal a rebuild and the next pass
  // must do nothing. Gives the pass.
  PassSummary expect_pass_equals_rebuild(const std::string& scratch) {
    open();
    const auto summary = pass();
    const auto updated = test_support::index_dump(repository_->db());
    EXPECT_EQ(test_support::dump_difference(test_support::rebuild_dump(root_, dir_.path() / scratch), updated), "")
        << "the index after the pass (+) against a rebuild (-)";
    open();
    const auto next = pass();
    EXPECT_EQ(next.files_parsed, 0) << "the pass after it parsed files again";
    EXPECT_EQ(next.files_rebound, 0) << "the pass after it bound files again";
    EXPECT_EQ(test_support::index_dump(repository_->db()), updated) << "the pass after it changed the index";
    expect_sound();
    return summary;
  }
};

struct Release {
  std::string name;
  int renamed = 0;           // linked modules whose function the release renames
  std::string core = "base";  // the name core.py declares on the release
  bool binds_every_file = false;
};

class BranchSwitchReleases : public BranchSwitch, public ::testing::WithParamInterface<Release> {};

TEST_P(BranchSwitchReleases, TheDeltaPassAfterTheCheckoutEqualsARebuild) {
  const auto& release = GetParam();
  write_tree(0, "base");
  commit("main");
  ASSERT_EQ(pass().files_failed, 0);
  test_support::git(root_, {"checkout", "-q", "-b", "release"});
  write_tree(release.renamed, release.core);
  commit("release");
  test_support::git(root_, {"checkout", "-q", "main"});
  open();
  pass();  // an index of main, as a worker keeps it
  test_support::git(root_, {"checkout", "-q", "release"});

  const auto delta = expect_pass_equals_rebuild("fresh");
  EXPECT_EQ(delta.index_type, "delta");
  const long long others = file_rows() - delta.files_parsed;
  if (release.binds_every_file) {
    EXPECT_EQ(delta.files_rebound, others) << "every file the pass did not store is bound again";
  } else {
    EXPECT_LT(delta.files_rebound * 3, file_rows()) << "only the files the change reaches are bound again";
  }
}

const Release RELEASES[] = {
    // 46 files stored of 102: past a third by the stores alone.
    {"ManyModulesRenameTheirFunctions", 45, "base", true},
    // One file stored (core.py), its importers (the 60 linked modules) past a third.
    {"AFunctionEveryLinkedModuleImportsIsRenamed", 0, "root", true},
    // Four files stored, the files they reach well below a third.
    {"AFewModulesRenameTheirFunctions", 3, "base", false},
};

INSTANTIATE_TEST_SUITE_P(Releases, BranchSwitchReleases, ::testing::ValuesIn(RELEASES),
                         [](const ::testing::TestParamInfo<Release>& info) { return info.param.name; });

// A pass that stores every file again measures the new rows at its end, and every
// connection plans with those statistics: a reader that read the schema while the pass ran
// must not go on planning without any (it would find a file's own symbol through the index
// of kinds, walking every file's, and read the pending vectors ever slower).
TEST_F(BranchSwitch, APassThatStoresEveryFileAgainLeavesEveryReaderItsStatistics) {
  write_tree(0, "base");
  commit("main");
  ASSERT_EQ(pass().files_failed, 0);
  test_support::git(root_, {"checkout", "-q", "-b", "release"});
  write_tree(45, "base");
  commit("release");
  const auto summary = pass();
  ASSERT_EQ(summary.files_parsed, file_rows()) << "the pass did not store every file again";
  std::string plan;
  for (const auto& row : repository_->db().fetchall(
           "EXPLAIN QUERY PLAN SELECT (SELECT t.docstring FROM symbols t WHERE t.file_id = s.file_id AND t.kind = ? "
           "ORDER BY t.id LIMIT 1) FROM symbols s",
           {std::string(models::TOPLEVEL_KIND)})) {
    plan += row.back().as_text() + "\n";
  }
  EXPECT_NE(plan.find("SEARCH t USING INDEX idx_symbols_file_line"), std::string::npos) << plan;
}

// A first index killed (SIGKILL, in a child process) once a third of the files are stored
// is resumed by the next pass as a first index: it is a full pass and leaves what a clean
// first index makes.
TEST_F(BranchSwitch, AFirstIndexKilledAtAThirdIsResumedAsAFullPass) {
  write_tree(0, "base");
  commit("main");
  // The child is forked with no thread of this process running.
  indexer_.reset();
  repository_.reset();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    storage::Repository repository(indexing::index_db_path(root_));
    Indexer indexer(root_, repository, std::make_shared<parsing::ExtractionEngine>());
    PassOptions options;
    options.parse_threads = 2;
    options.progress = [](const IndexStats& stats) {
      if (stats.total_files > 0 && 3 * stats.files_processed >= stats.total_files) ::raise(SIGKILL);
    };
    indexer.run_pass(options);
    ::_exit(0);  // not killed: the test sees an exit, not the signal
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the first index was not killed";
  open();
  const long long stored = file_rows();
  const long long found = LINKED + LEAVES + 2;
  ASSERT_GT(stored, 0);
  ASSERT_LT(stored * 2, found) << "the kill came after most of the files were stored";

  const auto resumed = expect_pass_equals_rebuild("fresh");
  EXPECT_EQ(resumed.index_type, "full");
  EXPECT_EQ(resumed.files_parsed, found);
  EXPECT_EQ(resumed.files_rebound, 0);
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
