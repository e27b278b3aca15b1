// `vantel-zorvane rebuild` run as a real program over real git repositories: a new index,
// a pass that parses nothing, a touched file found unchanged, an edited file parsed alone,
// --clear from scratch with the same edges, and the errors of a bad path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "support/indexer_fixture.h"
#include "support/corpus.h"
#include "support/scoped_env.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/storage/queries/memories.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::cli::testing {
namespace fs = std::filesystem;
namespace {

// With no path among `args` the command works on the repository of `cwd`, so the tests that pass a
// path run it from outside to show that the path alone decides.
utils::ProcessResult rebuild(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv = {VZ_CLI_EXE, "rebuild"};
  argv.insert(argv.end(), args.begin(), args.end());
  return utils::run_process(argv, utils::ProcessOptions{cwd, 120.0});
}

// A file that cannot be read gives the same empty text as an empty one, so callers compare with or
// search for text that is not empty, and a failed read then fails the test.
std::string read_text(const fs::path& path) {
  utils::FileReadError failure;
  return utils::read_regular_file(path, failure).value_or("");
}

// The number before `what` in the summary line ("3 parsed").
long long figure(const std::string& summary, const std::string& what) {
  std::smatch match;
  // The -1 for a missing figure keeps a check for 0 honest: a summary that does not mention
  // "failed" at all does not pass as "0 failed". `what` goes into the pattern unescaped, so it
  // must be plain words, and the first match in the text counts.
  if (!std::regex_search(summary, match, std::regex("(\\d+) " + what))) return -1;
  return std::stoll(match[1]);
}

// The rebuild keeps the components from the project units: every file gets its unit, and
// a package added later takes its files from the package that held them.
TEST(RebuildCommand, KeepsTheComponentsOfTheProjectUnits) {
  test_support::TempDir dir;
  const auto root = dir.path() / "repo";
  fs::create_directories(root);
  test_support::git_init(root);
  // This manifest makes `web` a unit; web/sub has none yet, so y.js belongs to the same unit until
  // the second manifest is written.
  test_support::write_file(root / "web/package.json", R"({"name": "web"})");
  test_support::write_file(root / "web/app.js", "export function app() {\n  return 1;\n}\n");
  test_support::write_file(root / "web/sub/y.js", "export function y() {\n  return 2;\n}\n");
  const auto component_of = [&](const std::string& path) {
    storage::Repository repository(indexing::index_db_path(root));
    const auto row = repository.db().fetchone(
        "SELECT c.path_pattern || ' ' || c.name FROM files f JOIN components c ON c.id = f.component_id WHERE f.path = ?",
        {path});
    return row ? row->at(0).as_text() : std::string("<none>");
  };
  ASSERT_EQ(rebuild({root.string()}, dir.path()).exit_code, 0);
  EXPECT_EQ(component_of("web/app.js"), "web/** web");
  EXPECT_EQ(component_of("web/sub/y.js"), "web/** web");
  {
    // The block closes this connection before the next rebuild runs. count(*) yields a row even
    // over an empty table, so that result can be read without a check.
    storage::Repository repository(indexing::index_db_path(root));
    EXPECT_EQ(repository.db().fetchone("SELECT count(*) FROM files WHERE component_id IS NULL")->at(0).as_int(), 0);
    EXPECT_TRUE(repository.db().fetchone("SELECT 1 FROM schema_info WHERE key = 'components_stamp'"));
  }
  // y.js itself is not touched: only the new manifest beside it can move it from `web` to
  // `web-sub`.
  test_support::write_file(root / "web/sub/package.json", R"({"name": "web-sub"})");
  const auto delta = rebuild({root.string()}, dir.path());
  ASSERT_EQ(delta.exit_code, 0);
  // Without this, the move could be the work of a full pass, which would say nothing about
  // components being kept right in a delta pass.
  EXPECT_NE(delta.stdout_bytes.find("(delta pass)"), std::string::npos);
  EXPECT_EQ(component_of("web/sub/y.js"), "web/sub/** web-sub");
  EXPECT_EQ(component_of("web/app.js"), "web/** web");
}

// The steps build on one another: each rebuild is judged by what the one before it left in the
// index, so they cannot be reordered.
TEST(RebuildCommand, IndexesThenParsesOnlyWhatChanged) {
  test_support::TempDir dir;
  const auto root = dir.path() / "repo";
  fs::create_directories(root / "src");
  test_support::git_init(root);
  test_support::write_file(root / "src/a.py", "def a():\n    return b()\n");
  test_support::write_file(root / "src/b.py", "def b():\n    return 1\n");
  test_support::write_file(root / "web/x.ts", "export const x = 1;\n");

  // From a subdirectory, the repository is the working directory's.
  auto first = rebuild({}, root / "src");
  ASSERT_EQ(first.exit_code, 0) << first.stderr_bytes;
  // The parse worker program beside the command started: no fallback to parsing in-process.
  EXPECT_EQ(first.stderr_bytes.find("Parse workers cannot be started"), std::string::npos) << first.stderr_bytes;
  EXPECT_NE(first.stdout_bytes.find("(full pass)"), std::string::npos) << first.stdout_bytes;
  // The two Python files and the TypeScript one.
  EXPECT_EQ(figure(first.stdout_bytes, "parsed"), 3);
  EXPECT_EQ(figure(first.stdout_bytes, "failed"), 0);
  ASSERT_TRUE(test_support::fs::exists(indexing::index_db_path(root)));

  // Run from another directory with the path given, it must still find the index that the first
  // run made from inside src; a delta pass shows that it did.
  auto second = rebuild({root.string()}, dir.path());
  ASSERT_EQ(second.exit_code, 0);
  EXPECT_NE(second.stdout_bytes.find("(delta pass)"), std::string::npos);
  EXPECT_EQ(figure(second.stdout_bytes, "parsed"), 0);

  // The new text has the same length as the old, 1 turned into 2, so the file's size cannot give
  // the change away.
  test_support::write_file(root / "src/b.py", "def b():\n    return 2\n");
  auto edited = rebuild({root.string()}, dir.path());
  // a.py calls b() but has not changed itself, so it is not parsed again; only b.py counts.
  EXPECT_EQ(figure(edited.stdout_bytes, "parsed"), 1);
  EXPECT_EQ(figure(edited.stdout_bytes, "updated"), 1);

  // Nothing has changed since the last run, so the three parsed files are due to --clear alone.
  auto cleared = rebuild({root.string(), "--clear"}, dir.path());
  EXPECT_NE(cleared.stdout_bytes.find("(full pass)"), std::string::npos);
  EXPECT_EQ(figure(cleared.stdout_bytes, "parsed"), 3);
  {
    // a.py calls b() without importing it, so this edge crosses files by name. The count must be
    // exactly 1: 0 would mean the call was lost on the way through the edits, 2 that it was stored
    // twice.
    storage::Repository repository(indexing::index_db_path(root));
    test_support::expect_sound(repository.db());
    EXPECT_EQ(repository.db()
                  .fetchone("SELECT count(*) FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t ON "
                            "t.id = e.target_id WHERE s.fqn = 'src.a.a' AND t.fqn = 'src.b.b'")
                  ->at(0)
                  .as_int(),
              1);
  }
}

// The edges of the index at `root`, once it is found sound.
std::vector<std::string> sound_edges(const fs::path& root, const std::string& when) {
  // The connection closes on return and the lines are copies, so a result can be kept and compared
  // after later rebuilds. `when` is handed to the soundness check to tell which step it belongs
  // to.
  storage::Repository repository(indexing::index_db_path(root));
  test_support::expect_sound(repository.db(), when);
  return test_support::edge_lines(repository.db());
}

// An edge line is fields joined by " | "; counting from 0, field 2 is compared with "doc_link" and
// field 3 with "import" and "local". at() throws on a line with fewer fields instead of reading
// past the end. copy_if keeps the order, so sorted lines stay sorted for expect_same_edges().
std::vector<std::string> evidence_of(const std::vector<std::string>& edges) {
  std::vector<std::string> kept;
  std::copy_if(edges.begin(), edges.end(), std::back_inserter(kept), [](const std::string& edge) {
    const auto fields = utils::split(edge, " | ");
    return fields.at(3) == "import" || fields.at(3) == "local" || fields.at(2) == "doc_link";
  });
  return kept;
}

// Both lists must be sorted, as std::set_difference requires. It also counts repeats: an edge
// twice in `want` and once in `got` is reported as lost once. Only the differences are printed,
// since the full lists of a real code base would bury them.
void expect_same_edges(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  std::vector<std::string> lost, gained;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(lost));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(gained));
  EXPECT_TRUE(lost.empty() && gained.empty())
      << "edges lost:\n  " << fmt::format("{}", fmt::join(lost, "\n  ")) << "\nedges gained:\n  "
      << fmt::format("{}", fmt::join(gained, "\n  "));
}

// A real code base of the machine, copied into a fresh repository: the files that git
// tracks in this checkout, python3's email and json packages, or the TypeScript sources of
// rxjs (pinned in package.json).
struct Corpus {
  // Chooses the sources in copy_corpus() and also ends the test's name, so it may hold only
  // letters, digits and underscores.
  std::string name;
  std::string edited;  // a file of the copy that the test edits
  long long cross_file_imports = 0;  // fewer are not expected of it
  // gtest finds this by argument-dependent lookup and prints the name where it would otherwise
  // dump the bytes of the struct.
  friend void PrintTo(const Corpus& corpus, std::ostream* out) { *out << corpus.name; }
};

// False means that the sources are not to be had on this machine, which the test turns into a skip
// and not a failure.
bool copy_corpus(const std::string& name, const fs::path& root) {
  const fs::path source(VZ_SOURCE_DIR);
  if (name == "checkout") {
    // With -z git ends each path with a NUL byte and writes it unquoted, so names with spaces,
    // line breaks or letters outside ASCII come through unchanged.
    auto listed = utils::run_process({"git", "ls-files", "-z"}, utils::ProcessOptions{source, 60.0});
    if (listed.exit_code != 0) return false;
    for (const auto& path : test_support::lines_of(listed.stdout_bytes, '\0')) {
      // The list comes from git's index, so it can name a file deleted from the working tree or
      // the directory of a submodule; neither can be copied as a file.
      if (!fs::is_regular_file(source / path)) continue;
      fs::create_directories((root / path).parent_path());
      fs::copy_file(source / path, root / path);
    }
    return true;
  }
  std::vector<std::pair<fs::path, std::string>> trees;
  if (name == "python") {
    trees = {{test_support::PYTHON_LIBRARY / "email", "email"}, {test_support::PYTHON_LIBRARY / "json", "json"}};
  }
  if (name == "typescript") trees = {{test_support::rxjs_sources(source), "rxjs"}};
  // One missing tree makes the whole corpus count as absent; what was copied before it goes away
  // with the test's temporary directory.
  for (const auto& [from, to] : trees) {
    if (!test_support::copy_tree(from, root / to)) return false;
  }
  return true;
}

class RealRepository : public ::testing::TestWithParam<Corpus> {};

// `made`, the edges of the first run, is the yardstick for every later step. The steps run on one
// repository in a fixed order: nothing changed, a new time only, new bytes, and a rebuild from
// nothing.
TEST_P(RealRepository, IndexesFromScratchThenOnlyWhatChangedAndRebuildsTheSameEdges) {
  test_support::TempDir dir;
  const auto root = dir.path() / "repo";
  fs::create_directories(root);
  test_support::git_init(root);
  if (!copy_corpus(GetParam().name, root)) GTEST_SKIP() << GetParam().name << " is not on this machine";
  // Checked before the first rebuild, which can take long, because the later steps change the time
  // and the bytes of this very file.
  ASSERT_TRUE(test_support::fs::is_regular_file(root / GetParam().edited));

  auto first = rebuild({root.string()}, dir.path());
  ASSERT_EQ(first.exit_code, 0) << first.stdout_bytes << first.stderr_bytes;
  EXPECT_NE(first.stdout_bytes.find("(full pass)"), std::string::npos) << first.stdout_bytes;
  // A lower bound, since the size of these code bases differs from machine to machine; the exact
  // figure is compared only with that of the --clear run at the end.
  EXPECT_GT(figure(first.stdout_bytes, "parsed"), 20) << first.stdout_bytes;
  EXPECT_EQ(figure(first.stdout_bytes, "failed"), 0) << first.stdout_bytes;
  std::vector<std::string> made;
  {
    storage::Repository repository(indexing::index_db_path(root));
    test_support::expect_sound(repository.db(), "after the first run");
    // Read inside the block, so the connection is closed again before the next rebuild starts.
    made = test_support::edge_lines(repository.db());
    EXPECT_GE(test_support::cross_file_edges(repository.db(), "import"), GetParam().cross_file_imports);
  }

  auto second = rebuild({root.string()}, dir.path());
  ASSERT_EQ(second.exit_code, 0) << second.stderr_bytes;
  EXPECT_EQ(figure(second.stdout_bytes, "parsed"), 0) << second.stdout_bytes;
  {
    storage::Repository repository(indexing::index_db_path(root));
    test_support::expect_sound(repository.db(), "after the second run");
  }

  // A new time with the same bytes is found unchanged by its hash.
  const auto edited = root / GetParam().edited;
  // Adds to the file's own time and does not take the current one, so the stored time surely
  // differs, even where the file system keeps whole seconds.
  fs::last_write_time(edited, fs::last_write_time(edited) + std::chrono::seconds(5));
  auto touched = rebuild({root.string()}, dir.path());
  EXPECT_EQ(figure(touched.stdout_bytes, "parsed"), 0) << touched.stdout_bytes;
  // Though more than 20 files are indexed, only one is counted as unchanged: the figure covers
  // files that had to be looked into, not those whose time never moved.
  EXPECT_EQ(figure(touched.stdout_bytes, "unchanged"), 1) << touched.stdout_bytes;
  // No file was parsed, so the full list must match, the edges guessed from names included; the
  // weaker comparison on evidence is kept for the edit below.
  expect_same_edges(sound_edges(root, "after a touch"), made);

  {
    // The block closes the stream, so the added byte is written out before the rebuild reads the
    // file. A line break at the end changes the hash but adds no code, so no edge made on evidence
    // has cause to change.
    std::ofstream out(edited, std::ios::binary | std::ios::app);
    out << "\n";
  }
  auto changed = rebuild({root.string()}, dir.path());
  EXPECT_EQ(figure(changed.stdout_bytes, "parsed"), 1) << changed.stdout_bytes;
  EXPECT_EQ(figure(changed.stdout_bytes, "updated"), 1) << changed.stdout_bytes;
  // Edges bound on evidence (an import, a local name, a link) are made again as they were;
  // guesses into the stored file are made again from their name alone and may differ.
  expect_same_edges(evidence_of(sound_edges(root, "after an edit")), evidence_of(made));

  // A rebuild from nothing parses as many files as the first run and has to arrive at the full
  // edge list again, guesses included, although the edited file now ends in one more line break.
  auto cleared = rebuild({root.string(), "--clear"}, dir.path());
  ASSERT_EQ(cleared.exit_code, 0) << cleared.stderr_bytes;
  EXPECT_EQ(figure(cleared.stdout_bytes, "parsed"), figure(first.stdout_bytes, "parsed")) << cleared.stdout_bytes;
  expect_same_edges(sound_edges(root, "after --clear"), made);
}

// The edited files are Markdown, Python and TypeScript, so the edit step covers three languages.
// The numbers are floors for imports between files, not exact counts. The last argument names each
// test after its corpus, so a single one can be picked with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Corpora, RealRepository,
                         ::testing::Values(Corpus{"checkout", "README.md", 1},
                                           Corpus{"python", "email/message.py", 50},
                                           Corpus{"typescript", "rxjs/internal/Observable.ts", 500}),
                         [](const auto& info) { return info.param.name; });

// Documents nested past what their grammars hold are each their file's clear error, in
// `parse` and in a rebuild parsing in the program itself; the rebuild stores the other
// files, writes its own log file and says where it is.
TEST(RebuildCommand, NestedDocumentsAreTheirFilesErrorsAndTheRebuildGoesOn) {
  // `parse` comes first, then a rebuild in the program itself, then one through workers. The log
  // directory is examined between the two rebuilds, because each may write a log of its own.
  test_support::TempDir dir;
  const auto root = dir.path() / "repo";
  fs::create_directories(root / "src");
  test_support::git_init(root);
  std::string yaml, quotes;
  for (int i = 0; i < 300; ++i) {
    // Line i is indented by 2 * i spaces, so each dash opens a list inside the list above: i = 0
    // gives "-", i = 1 gives "  -", and so on to 300 levels. The `x` added below at 600 spaces
    // sits inside the last one.
    yaml += std::string(static_cast<std::size_t>(i) * 2, ' ') + "-\n";
    quotes += "> ";
  }
  test_support::write_file(root / ".github/workflows/ci.yml", yaml + std::string(600, ' ') + "x\n");
  test_support::write_file(root / "README.md", "# Top\n\n" + quotes + "deep\n");
  test_support::write_file(root / "src/a.py", "def a():\n    return 1\n");
  // Keeps the logs out of the user's own state directory and makes sure that those found later
  // come from this test.
  test_support::ScopedEnv state("XDG_STATE_HOME", (dir.path() / "state").string());

  const auto parsed = utils::run_process({VZ_CLI_EXE, "parse", ".github/workflows/ci.yml", "README.md"},
                                         utils::ProcessOptions{root, 60.0});
  // A document nested too deep is an error of its file and not of the command, so the exit code
  // stays 0.
  ASSERT_EQ(parsed.exit_code, 0) << parsed.stderr_bytes;
  const auto lines = test_support::lines_of(parsed.stdout_bytes, '\n');
  // One line of JSON for each file, in the order of the arguments: the YAML file at 0, the
  // Markdown file at 1. The assertion stops the test before lines[1] could be missing.
  ASSERT_EQ(lines.size(), 2u) << parsed.stdout_bytes;
  // The whole array is compared, so the file must have this one error and no second that follows
  // from it. The two bounds differ: 300 levels exceed both the 250 for YAML and the 100 for
  // Markdown.
  EXPECT_EQ(nlohmann::json::parse(lines[0])["errors"],
            nlohmann::json::array({"Skipped YAML file: blocks nested up to 300 deep, more than 250"}));
  EXPECT_EQ(nlohmann::json::parse(lines[1])["errors"],
            nlohmann::json::array({"Skipped Markdown file: blocks nested up to 300 deep, more than 100"}));

  // Without worker processes the deep documents are met by the rebuilding program itself, where
  // overrunning the stack would end the whole run and not just one worker.
  test_support::ScopedEnv in_process("ZORVANE_PARSE_WORKERS", "0");
  const auto first = rebuild({root.string()}, dir.path());
  ASSERT_GE(first.exit_code, 0) << first.stderr_bytes;  // never a signal
  // A skipped document still counts as parsed, so the figure is 3 while "errors" below is 2.
  EXPECT_EQ(figure(first.stdout_bytes, "parsed"), 3) << first.stdout_bytes;
  EXPECT_EQ(first.stdout_bytes.find("parse workers:"), std::string::npos) << first.stdout_bytes;
  {
    // The sound file has to reach the index although the two others failed in the same run.
    storage::Repository repository(indexing::index_db_path(root));
    EXPECT_EQ(repository.db().fetchone("SELECT count(*) FROM symbols WHERE fqn = 'src.a.a'")->at(0).as_int(), 1);
  }
  EXPECT_EQ(figure(first.stdout_bytes, "errors"), 2) << first.stdout_bytes;
  const auto log_dir = dir.path() / "state" / "vantel-zorvane" / "logs";
  std::vector<test_support::fs::path> logs;
  for (const auto& entry : fs::directory_iterator(log_dir)) {
    // Filters by prefix so that other logs in the directory do not count; exactly one must be
    // left, which logs[0] below relies on.
    if (entry.path().filename().string().starts_with("rebuild-")) logs.push_back(entry.path());
  }
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(first.stdout_bytes.find("Log: " + logs[0].string()), std::string::npos) << first.stdout_bytes;
  const std::string logged = read_text(logs[0]);
  EXPECT_NE(logged.find("Indexed " + root.string()), std::string::npos) << logged;
  EXPECT_NE(logged.find("Skipped YAML file: blocks nested up to 300 deep"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Skipped Markdown file: blocks nested up to 300 deep"), std::string::npos) << logged;

  // Through the parse workers the summary adds what they cost.
  ::unsetenv("ZORVANE_PARSE_WORKERS");
  // --clear is needed here: nothing has changed, so a delta pass would have no file to hand to a
  // worker. `in_process` is still alive, but the variable was removed by hand and stays so for
  // this call.
  const auto again = rebuild({root.string(), "--clear"}, dir.path());
  EXPECT_NE(again.stdout_bytes.find(" crashed, 0 hung, 0 files retried, 0 lost"), std::string::npos)
      << again.stdout_bytes;
}

// --clear rebuilds the index from scratch but keeps what no pass makes: the memories
// agents stored, with their ids, tags, times and vectors.
TEST(RebuildCommand, ClearKeepsTheMemoriesThatNoPassMakes) {
  // The first rebuild makes the index that the memories are then stored in, and only the second
  // one clears it.
  test_support::TempDir dir;
  const auto root = dir.path() / "repo";
  fs::create_directories(root / "src");
  test_support::git_init(root);
  test_support::write_file(root / "src/a.py", "def a():\n    return 1\n");
  ASSERT_EQ(rebuild({root.string()}, dir.path()).exit_code, 0);
  std::vector<std::string> before;
  {
    storage::Repository repository(indexing::index_db_path(root));
    storage::MemoryStore memories(repository.db());
    const auto first = memories.store("The build needs python3.11.", {"build"});
    memories.store("Tests run with --gtest_filter.", {"tests", "ci"});
    // Only the first memory gets a vector, so the comparison covers a row with one and a row
    // without. The three numbers are exact in binary.
    memories.set_embedding(first.id, {0.5, -0.25, 1.0}, "tfidf");
    // In SQL, joining text with NULL gives NULL, so coalesce() keeps the row without a vector
    // readable; hex() turns the vector's bytes into text. The query after the rebuild has to be
    // the same, word for word, for the rows to compare.
    for (const auto& row : repository.db().fetchall(
             "SELECT id || '|' || topic || '|' || content || '|' || created_at || '|' || coalesce(hex(embedding), '') || "
             "'|' || coalesce(embedding_model, '') FROM memories ORDER BY id")) {
      before.push_back(row.at(0).as_text());
    }
  }
  // Guards the comparison below: two empty lists would be equal and prove nothing.
  ASSERT_EQ(before.size(), 2u);
  // A new file makes the cleared index differ from the old one: 2 files parsed and not 1 shows
  // that it was really built again and not just left in place.
  test_support::write_file(root / "src/b.py", "def b():\n    return 2\n");
  const auto cleared = rebuild({root.string(), "--clear"}, dir.path());
  ASSERT_EQ(cleared.exit_code, 0) << cleared.stderr_bytes;
  EXPECT_NE(cleared.stdout_bytes.find("(full pass)"), std::string::npos) << cleared.stdout_bytes;
  EXPECT_EQ(figure(cleared.stdout_bytes, "parsed"), 2);
  // No file with this suffix may stay behind beside the index once the rebuild has succeeded.
  EXPECT_FALSE(fs::exists(indexing::index_db_path(root).string() + ".clearing"));
  storage::Repository repository(indexing::index_db_path(root));
  std::vector<std::string> after;
  for (const auto& row : repository.db().fetchall(
           "SELECT id || '|' || topic || '|' || content || '|' || created_at || '|' || coalesce(hex(embedding), '') || "
           "'|' || coalesce(embedding_model, '') FROM memories ORDER BY id")) {
    after.push_back(row.at(0).as_text());
  }
  EXPECT_EQ(after, before);
  test_support::expect_sound(repository.db());
  // A memory stored after the rebuild takes a new id, never one of the kept.
  storage::MemoryStore memories(repository.db());
  // The kept memories hold ids 1 and 2, so the next is 3; numbering that began again with the new
  // index would give 1.
  EXPECT_EQ(memories.store("A third fact.", {}).id, 3);
}

// --clear keeps what the decision model was paid for: the cached answers and every row of
// the spend ledger, so the day's spend still counts against its cap.
TEST(RebuildCommand, ClearKeepsTheDecisionModelsAnswersAndItsWholeLedger) {
  test_support::TempDir dir;
  const auto root = dir.path() / "repo";
  fs::create_directories(root / "src");
  test_support::git_init(root);
  test_support::write_file(root / "src/a.py", "def a():\n    return 1\n");
  ASSERT_EQ(rebuild({root.string()}, dir.path()).exit_code, 0);
  // Lists the ledger's rows by id and then the cached answers by key, in one vector. The fixed
  // order lets a plain comparison stand for "nothing lost, added or altered"; `feature` may be
  // NULL in the cache, hence the coalesce().
  const auto snapshot = [](storage::Repository& repository) {
    std::vector<std::string> out;
    for (const auto* sql : {"SELECT id || '|' || paid_at || '|' || feature || '|' || key || '|' || model || '|' || "
                            "input_tokens || '|' || output_tokens || '|' || cost || '|' || valid FROM decision_spend "
                            "ORDER BY id",
                            "SELECT key || '|' || model || '|' || answers || '|' || created_at || '|' || "
                            "coalesce(feature, '') FROM decision_cache ORDER BY key"}) {
      for (const auto& row : repository.db().fetchall(sql)) out.push_back(row.at(0).as_text());
    }
    return out;
  };
  std::vector<std::string> before;
  std::string spend;
  {
    storage::Repository repository(indexing::index_db_path(root));
    storage::PaidAnswer paid{.key = "k1", .feature = "rerank", .model = "m-1", .answers = {{"pick", "a"}},
                             .input_tokens = 40, .output_tokens = 5, .cost = 0.25, .valid = true};
    repository.decisions.record_decision(paid);
    // The same record under a second key, now paid for but without a valid answer: it has to
    // appear in the ledger and not in the cache.
    paid.key = "k2";
    paid.valid = false;
    paid.unanswered = true;
    repository.decisions.record_decision(paid);
    before = snapshot(repository);
    spend = repository.decisions.decision_spend_by_feature("2000-01-01").dump();
  }
  // Two ledger rows and one cached answer: k1 is in both, k2 only in the ledger.
  ASSERT_EQ(before.size(), 3u);
  const auto cleared = rebuild({root.string(), "--clear"}, dir.path());
  ASSERT_EQ(cleared.exit_code, 0) << cleared.stderr_bytes;
  storage::Repository repository(indexing::index_db_path(root));
  EXPECT_EQ(snapshot(repository), before);
  EXPECT_EQ(repository.decisions.decision_spend_by_feature("2000-01-01").dump(), spend);
  // Both payments count, the one without an answer too: 0.25 + 0.25 = 0.5. These values are exact
  // in binary, so the doubles can be compared for equality.
  EXPECT_EQ(repository.decisions.decision_cost_since("2000-01-01"), 0.5);
  // Asserted because the next line dereferences the result.
  ASSERT_TRUE(repository.decisions.get_decision("k1"));
  EXPECT_EQ(repository.decisions.get_decision("k1")->answers, nlohmann::ordered_json({{"pick", "a"}}));
  test_support::expect_sound(repository.db());
}

// `--repo-root` before the command names the repository wherever the command runs; given
// also as the command's path, both must name one place, else nothing is indexed.
TEST(RebuildCommand, RepoRootNamesTheRepositoryFromAnyWorkingDirectory) {
  test_support::TempDir dir;
  const auto root = dir.path() / "repo";
  const auto elsewhere = dir.path() / "elsewhere";
  fs::create_directories(root / "src");
  fs::create_directories(elsewhere);
  test_support::git_init(root);
  test_support::write_file(root / "src/a.py", "def a():\n    return 1\n");
  // Takes its arguments by value because it puts the program in front of them, and always runs in
  // `elsewhere`, so no call can find the repository through its working directory.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), VZ_CLI_EXE);
    return utils::run_process(args, utils::ProcessOptions{elsewhere, 120.0});
  };

  const auto first = run({"--repo-root", root.string(), "rebuild"});
  ASSERT_EQ(first.exit_code, 0) << first.stderr_bytes;
  EXPECT_NE(first.stdout_bytes.find("(full pass)"), std::string::npos) << first.stdout_bytes;
  EXPECT_TRUE(fs::exists(indexing::index_db_path(root)));
  // An index made for the working directory by mistake would show up as a `memory` folder here.
  EXPECT_FALSE(fs::exists(elsewhere / "memory"));

  // The same place spelled differently: `src/..` leads back to the root, so the two paths must be
  // compared as places and not as text. The delta pass shows that the index of the first call was
  // used again.
  const auto same = run({"--repo-root=" + root.string(), "rebuild", (root / "src" / "..").string()});
  ASSERT_EQ(same.exit_code, 0) << same.stderr_bytes;
  EXPECT_NE(same.stdout_bytes.find("(delta pass)"), std::string::npos) << same.stdout_bytes;

  const auto twice = run({"--repo-root", root.string(), "rebuild", elsewhere.string()});
  EXPECT_EQ(twice.exit_code, 1);
  EXPECT_NE(twice.stderr_bytes.find("vantel-zorvane rebuild: the repository is given twice"), std::string::npos)
      << twice.stderr_bytes;
  // Checked again after the refusal, as this time `elsewhere` was named outright as the path to
  // rebuild.
  EXPECT_FALSE(fs::exists(elsewhere / "memory"));
}

// The exit code is 2 here, while a repository given twice and a linked index directory give 1.
TEST(RebuildCommand, ABadPathIsRefusedWithItsMessage) {
  test_support::TempDir dir;
  auto missing = rebuild({(dir.path() / "absent").string()}, dir.path());
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.stderr_bytes.find("is not a directory"), std::string::npos) << missing.stderr_bytes;
}

// A committed link at the index directory, or at `memory`, out of the repository: the rebuild
// and its --clear say which link and index nothing, and the folder it leads to, an index and
// settings in it, is byte for byte as it was.
TEST(RebuildCommand, ALinkedIndexDirectoryIsRefusedAndWhereItLeadsIsLeftAsItWas) {
  struct Case {
    std::string link;
    fs::path inside;  // where the index directory's files lie in the folder
  };
  // With the link at memory/codebase-index the files lie directly in the outside folder; with the
  // link at `memory` they lie one level down, in its codebase-index. Each case has its own
  // temporary directory, so they cannot affect each other.
  for (const Case& one : std::vector<Case>{{"memory/codebase-index", ""}, {"memory", "codebase-index"}}) {
    SCOPED_TRACE(one.link);
    test_support::TempDir dir;
    const fs::path root = dir.path() / "repo";
    const fs::path outside = dir.path() / "elsewhere";
    fs::create_directories(root);
    test_support::git_init(root);
    test_support::write_file(root / "app.py", "def main():\n    return 1\n");
    // Plain text where a database would be: opening it as an index or replacing it would show up
    // in the comparison of bytes below.
    test_support::write_file(outside / one.inside / "index.db", "not this repository's index\n");
    test_support::write_file(outside / one.inside / "config.yaml", "index:\n  languages: [go]\n");
    // Makes `memory` for the first case; for the second the parent is the repository itself, which
    // exists already, and the call does nothing.
    fs::create_directories((root / one.link).parent_path());
    fs::create_symlink(outside, root / one.link);
    test_support::git(root, {"add", "-A"});
    test_support::git(root, {"commit", "-q", "-m", "linked"});
    const std::string line = one.link + " is a symbolic link to a place outside the repository; not used";
    // Both forms run against the same folder before it is examined, so the checks after the loop
    // cover the two together.
    for (const std::vector<std::string>& args : {std::vector<std::string>{root.string()}, {root.string(), "--clear"}}) {
      const auto refused = rebuild(args, dir.path());
      EXPECT_EQ(refused.exit_code, 1) << refused.stdout_bytes;
      EXPECT_NE(refused.stderr_bytes.find(line), std::string::npos) << refused.stderr_bytes;
    }
    EXPECT_EQ(read_text(outside / one.inside / "index.db"), "not this repository's index\n");
    EXPECT_EQ(read_text(outside / one.inside / "config.yaml"), "index:\n  languages: [go]\n");
    // Counts every entry below the folder, so a stray lock or temporary file is noticed too: the
    // two files alone make 2, and with the codebase-index directory around them 3.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(outside), fs::recursive_directory_iterator()),
              one.inside.empty() ? 2 : 3);
    // --clear must not have removed the link or put a real directory in its place.
    EXPECT_TRUE(fs::is_symlink(root / one.link));
  }
}

}  // namespace
}  // namespace vantel_zorvane::cli::testing
