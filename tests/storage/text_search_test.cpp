// The text search over an index and its work tree: the chunks and the disk answer alike,
// the page, the order and filters of the files, the innermost symbol, the notes that say
// why the disk was read, what is never read from disk, and the bounds of a search.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/search/code_search.h"
#include "vantel_zorvane/storage/search/text_sources.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"

namespace vantel_zorvane::storage {
namespace {

using Json = nlohmann::ordered_json;

// Each test gets its own directory, which serves both as the work tree and as the home of the
// index. Tests put a file into both places with add(), then delete chunks or alter the disk, so
// that the two sources differ in a known way before search() runs.
class TextSearchTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    open();
  }
  void TearDown() override {
    // Released here rather than by the member's destructor, which would run only after the base
    // class has torn down.
    repo_.reset();
    TempDirTest::TearDown();
  }
  // Repository is given nothing but this path, yet searches that read from disk must still find
  // the files written under dir_.
  std::filesystem::path db_path() const { return dir_ / "memory" / "codebase-index" / "index.db"; }
  void open() {
    // The old repository is closed first. Assigning alone would construct the new one while the
    // old still held the same database open.
    repo_.reset();
    std::filesystem::create_directories(db_path().parent_path());
    repo_ = std::make_unique<Repository>(db_path());
  }
  // A file on disk and in the index, its text chunked as the indexer stores it.
  std::int64_t add(const std::string& file_path, const std::string& text, const std::string& language = "python",
                   bool is_test = false, std::optional<std::int64_t> component = std::nullopt) {
    // Disk and chunks start from the same text, so a test can switch the source a search reads
    // from without changing the expected answer.
    write_on_disk(file_path, text);
    const auto file_id = repo_->symbols.upsert_file(models::File{
        .path = file_path, .language = language, .content_hash = "h", .component_id = component, .is_test = is_test});
    // There is no explicit commit, so the scope of this object bounds the chunk write. It ends
    // when the function returns.
    auto block = repo_->db().transaction();
    repo_->chunks.replace_code_chunks(file_id, text, language);
    return file_id;
  }
  void write_on_disk(const std::string& file_path, const std::string& text) {
    const auto target = dir_ / file_path;
    std::filesystem::create_directories(target.parent_path());
    // Binary mode keeps CR LF, lone CR and form feed as given, and trunc lets a test replace a
    // file with a shorter one. The temporary stream closes at the end of the statement, so the
    // text is on disk before any search.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
  }
  std::int64_t add_symbol(std::int64_t file_id, const std::string& name, const std::string& kind, int start, int end) {
    models::Symbol symbol;
    symbol.file_id = file_id;
    symbol.name = name;
    symbol.kind = kind;
    symbol.fqn = "m." + name + "." + std::to_string(start) + "." + std::to_string(end);
    symbol.start_line = start;
    symbol.end_line = end;
    symbol.body_digest = "d";
    return repo_->symbols.insert_symbol(symbol);
  }
  Json search(CodeSearch options, const SearchBounds& bounds = {}) { return repo_->chunks.search_code(options, bounds); }
  // (file, line, column) of every match of the answer.
  static std::vector<std::string> places(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& match : answer.at("matches")) {
      // Lines count from 1 and columns from 0, so a match at the very start of a file reads
      // "src/one.py:1:0".
      out.push_back(match.at("file").get<std::string>() + ":" + std::to_string(match.at("line").get<int>()) + ":" +
                    std::to_string(match.at("column").get<int>()));
    }
    return out;
  }
  // The answer without the note, for comparing the chunks with the disk.
  static Json without_note(Json answer) {
    // Erasing a key that is absent does nothing, so this also accepts an answer that has no note.
    // The parameter is a copy, and the caller keeps its note.
    answer.erase("note");
    return answer;
  }
  void drop_chunks_of(std::int64_t file_id) {
    // The rowids of a file's chunks fill a half-open range: file 2 owns 2 * stride up to, but not
    // including, 3 * stride. The file's own row stays, which leaves it indexed but without chunks.
    repo_->db().execute("DELETE FROM code_chunks WHERE rowid >= ? AND rowid < ?",
                        {file_id * CODE_CHUNK_STRIDE, (file_id + 1) * CODE_CHUNK_STRIDE});
  }

  std::unique_ptr<Repository> repo_;
};

std::string numbered(int count, const std::string& word) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "row " + std::to_string(i) + (i % 3 == 0 ? " " + word : "") + "\n";
  return text;
}

TEST_F(TextSearchTest, TheChunksAndTheDiskGiveTheSameAnswer) {
  // Matches at the edges of chunks (lines 64 and 65), in a CR LF file, in a file whose
  // lines hold form feeds and lone CRs (one line each), and in an empty file.
  std::string long_file = numbered(130, "target");
  const auto feed = add("src/feed.py", "x = 1\fTarget\rtarget\r\nplain\r\n");
  (void)feed;
  add("src/long.py", long_file);
  add("src/empty.py", "");
  add("tests/test_long.py", "def test_target():\n    assert TARGET\n", "python", true);
  add("docs/guide.md", "# Target\n\nThe target of it.\n", "markdown");
  const std::vector<CodeSearch> searches = {
      {.query = "target"},
      {.query = "target", .case_sensitive = false, .context_lines = 3},
      {.query = "TARG", .case_sensitive = false, .context_lines = 0},
      {.query = "", .context_lines = 1, .limit = 500},
      {.query = "t(arg)et$", .is_regex = true, .context_lines = 2},
      {.query = "^ROW 6[0-9]", .is_regex = true, .case_sensitive = false, .context_lines = 4},
      {.query = "target", .limit = 5, .offset = 40},
  };
  // The baseline has to be collected now, while the chunks still exist.
  std::vector<Json> from_chunks;
  for (const auto& options : searches) {
    from_chunks.push_back(search(options));
    EXPECT_FALSE(from_chunks.back().contains("note")) << options.query;
    EXPECT_FALSE(from_chunks.back().contains("error")) << options.query;
  }
  // long.py alone gives 43 matching lines, so the page at offset 40 compares real matches and not
  // two empty lists.
  EXPECT_GT(from_chunks[0]["total_count"].get<int>(), 40);
  // The same answers from disk: an index whose files have no chunks reads every file
  // there, and so does one without the table.
  repo_->db().execute("DELETE FROM code_chunks");
  for (std::size_t i = 0; i < searches.size(); ++i) {
    const auto answer = search(searches[i]);
    // The count of 5 includes src/empty.py. As the first round had no note, an empty text must
    // also leave a chunk row behind; otherwise that file would always send searches to the disk.
    EXPECT_EQ(answer.value("note", ""),
              "read from the files on disk: 5 indexed file(s) have no chunks yet (the next index pass parses them)")
        << searches[i].query;
    EXPECT_EQ(without_note(answer), from_chunks[i]) << searches[i].query;
  }
  repo_->db().execute("DROP TRIGGER code_chunks_of_deleted_file");
  repo_->db().execute("DROP TABLE code_chunks");
  // A new query object, made after the table is dropped, carries nothing over from the searches
  // above.
  CodeSearchQueries without_table(repo_->db());
  const auto answer = without_table.search_code(searches[1]);
  EXPECT_EQ(answer.value("note", ""), NO_CODE_CHUNKS_NOTE);
  EXPECT_EQ(without_note(answer), from_chunks[1]);
}

TEST_F(TextSearchTest, AMatchKeepsItsLineItsColumnItsContextAndItsSymbol) {
  const std::string text = "class Box:\n    def open(self):\n        return  \u00e9t\u00e9 + target \n\n"
                           "# target outside\n" + numbered(59, "pad") + "target last\n";
  const auto file_id = add("src/box.py", text);
  const auto box = add_symbol(file_id, "Box", "class", 1, 3);
  add_symbol(file_id, "open", "method", 2, 3);
  add_symbol(file_id, "open_twin", "method", 2, 3);  // the same span: the lower id wins
  add_symbol(file_id, "src/box.py", std::string(models::TOPLEVEL_KIND), 1, 200);
  (void)box;
  const auto answer = search({.query = "target", .context_lines = 2});
  ASSERT_EQ(answer["total_count"], 3);
  const Json& first = answer["matches"][0];
  EXPECT_EQ(first["file"], "src/box.py");
  EXPECT_EQ(first["line"], 3);
  EXPECT_EQ(first["column"], 22);  // code points, not bytes
  // The content loses its indentation and trailing space but keeps the double space inside, while
  // context lines keep their indentation.
  EXPECT_EQ(first["content"], "return  \u00e9t\u00e9 + target");
  EXPECT_EQ(first["context_before"], Json::parse(R"([{"line":1,"content":"class Box:"},
                                                       {"line":2,"content":"    def open(self):"}])"));
  EXPECT_EQ(first["context_after"], Json::parse(R"([{"line":4,"content":""},
                                                      {"line":5,"content":"# target outside"}])"));
  EXPECT_EQ(first["language"], "python");
  EXPECT_TRUE(first["component"].is_null());
  EXPECT_EQ(first["symbol"]["name"], "open");
  EXPECT_EQ(first["symbol"]["kind"], "method");
  // Outside every declaration (the file's own symbol does not count): none.
  EXPECT_TRUE(answer["matches"][1]["symbol"].is_null());
  // The last line of the file: its context after is empty, its context before comes
  // across the chunk edge.
  const Json& last = answer["matches"][2];
  EXPECT_EQ(last["line"], 65);  // the first line of the second chunk
  EXPECT_EQ(last["context_after"], Json::array());
  EXPECT_EQ(last["context_before"], Json::parse(R"([{"line":63,"content":"row 58"},{"line":64,"content":"row 59"}])"));
  // Zero context gives empty arrays, so a reader of the answer can rely on the keys being there.
  EXPECT_EQ(search({.query = "target", .context_lines = 0})["matches"][0]["context_before"], Json::array());
  // Keys in the fixed order.
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, which is what makes the key order testable.
  for (const auto& item : first.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "line", "column", "content", "context_before", "context_after",
                                            "language", "component", "symbol"}));
  keys.clear();
  for (const auto& item : answer.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"query", "is_regex", "matches", "total_count", "truncated", "has_more",
                                            "offset"}));
}

TEST_F(TextSearchTest, ThePageIsASliceOfEveryMatchingLine) {
  std::string text;
  for (int i = 1; i <= 120; ++i) text += "hit hit hit " + std::to_string(i) + "\n";
  add("src/many.py", text);
  struct Case {
    std::int64_t offset, limit;
    std::size_t page;
    std::int64_t first_line;
    bool more;
  };
  // More follows when offset plus page size is below the total of 120: 50 + 50 leaves 20, while
  // 100 + 20 leaves none. Limit 0 at offset 0 returns no match but still reports more, and an
  // offset past the end is an empty page, not an error.
  const std::vector<Case> cases = {
      {50, 50, 50, 51, true}, {100, 50, 20, 101, false}, {120, 50, 0, 0, false}, {500, 10, 0, 0, false},
      {0, 0, 0, 0, true},     {120, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto answer = search({.query = "hit", .limit = c.limit, .offset = c.offset});
    const std::string label = std::to_string(c.offset) + "/" + std::to_string(c.limit);
    EXPECT_EQ(answer["total_count"], 120) << label;  // a line that holds it three times counts once
    EXPECT_EQ(answer["matches"].size(), c.page) << label;
    EXPECT_EQ(answer["truncated"], c.more) << label;
    EXPECT_EQ(answer["has_more"], c.more) << label;
    EXPECT_EQ(answer["offset"], c.offset) << label;
    // An empty page has no first element to look at; first_line is a filler in those cases.
    if (c.page) {
      EXPECT_EQ(answer["matches"][0]["line"], c.first_line) << label;
    }
  }
}

TEST_F(TextSearchTest, FilesComeProductionThenTestThenOtherAndFiltersKeepTheirFiles) {
  // The pattern '%' would fit any path, yet the component filter must find b/Main.py alone,
  // because it is the one file given this component id.
  const auto core = repo_->db().execute("INSERT INTO components (name, layer, path_pattern) VALUES ('core', 'x', '%')")
                        .lastrowid();
  // The two names differ only in case, so they check that both are kept apart and that upper case
  // sorts first.
  add("b/Main.py", "needle\n", "python", false, core);
  add("b/main.py", "needle\n");
  add("a/test_main.py", "needle\n", "python", true);
  add("a/notes.md", "needle\n", "markdown");
  // The underscore is a one-character wildcard in SQL LIKE. Asking for x_y.py must not bring in
  // xzy.py.
  add("src/deep/x_y.py", "needle\n");
  add("src/deep/xzy.py", "needle\n");
  struct Case {
    CodeSearch search;
    std::vector<std::string> files;
  };
  auto files_of = [](const Json& answer) {
    std::vector<std::string> out;
    for (const auto& match : answer["matches"]) out.push_back(match["file"]);
    return out;
  };
  // An empty file pattern filters nothing, whereas an unknown component matches nothing.
  // source_only drops the markdown file but keeps the test file.
  const std::vector<Case> cases = {
      {{.query = "needle"},
       {"b/Main.py", "b/main.py", "src/deep/x_y.py", "src/deep/xzy.py", "a/test_main.py", "a/notes.md"}},
      {{.query = "needle", .file_pattern = "**/*.py"},
       {"b/Main.py", "b/main.py", "src/deep/x_y.py", "src/deep/xzy.py", "a/test_main.py"}},
      {{.query = "needle", .file_pattern = "src/**"}, {"src/deep/x_y.py", "src/deep/xzy.py"}},
      {{.query = "needle", .file_pattern = "src/deep/x_y.py"}, {"src/deep/x_y.py"}},
      {{.query = "needle", .file_pattern = ""},
       {"b/Main.py", "b/main.py", "src/deep/x_y.py", "src/deep/xzy.py", "a/test_main.py", "a/notes.md"}},
      {{.query = "needle", .component = "core"}, {"b/Main.py"}},
      {{.query = "needle", .component = "nothing"}, {}},
      {{.query = "needle", .source_only = true},
       {"b/Main.py", "b/main.py", "src/deep/x_y.py", "src/deep/xzy.py", "a/test_main.py"}},
      {{.query = "needle", .language = "markdown"}, {"a/notes.md"}},
  };
  for (const auto& c : cases) {
    const auto answer = search(c.search);
    EXPECT_EQ(files_of(answer), c.files) << c.search.file_pattern.value_or("") << c.search.component.value_or("");
  }
  const auto with_component = search({.query = "needle", .component = "core"});
  EXPECT_EQ(with_component["matches"][0]["component"], "core");
  const auto none = search({.query = "needle", .component = "nothing"});
  EXPECT_EQ(none["total_count"], 0);
  EXPECT_EQ(none["truncated"], false);
  EXPECT_EQ(none["has_more"], false);
}

TEST_F(TextSearchTest, AnIndexMissingSomeChunksReadsTheDiskAndSaysWhy) {
  const auto one = add("src/one.py", "alpha\n");
  const auto two = add("src/two.py", "alpha beta\n");
  add("src/three.py", "alpha\n");
  drop_chunks_of(one);
  // three.py still has its chunks, but one file without them anywhere in the index sends the whole
  // search to disk, whatever the filter selects. The count in the note is therefore also of the
  // whole index.
  auto answer = search({.query = "alpha", .file_pattern = "src/three.py"});
  EXPECT_EQ(answer["note"],
            "read from the files on disk: 1 indexed file(s) have no chunks yet (the next index pass parses them)");
  EXPECT_EQ(places(answer), std::vector<std::string>{"src/three.py:1:0"});
  drop_chunks_of(two);
  answer = search({.query = "alpha"});
  EXPECT_EQ(answer["note"],
            "read from the files on disk: 2 indexed file(s) have no chunks yet (the next index pass parses them)");
  EXPECT_EQ(places(answer), (std::vector<std::string>{"src/one.py:1:0", "src/three.py:1:0", "src/two.py:1:0"}));
}

TEST_F(TextSearchTest, ALargeDataFileIsReadFromDiskWithoutANote) {
  std::string big = "{\n";
  for (int i = 0; i < 2000; ++i) big += "  \"key_" + std::to_string(i) + "\": \"value value value\",\n";
  big += "  \"needle_key\": 1\n}\n";
  const auto file_id = add("data/big.json", big, "json");
  add("data/small.json", "{\"needle_key\": 2}\n", "json");
  // Confirms that the text was large enough to be left on disk; without this the test could pass
  // by reading chunks.
  ASSERT_EQ(repo_->db().fetchone("SELECT text_on_disk FROM files WHERE id = ?", {file_id})->at(0).as_int(), 1);
  const auto answer = search({.query = "needle_key", .context_lines = 1});
  EXPECT_FALSE(answer.contains("note"));
  EXPECT_EQ(places(answer), (std::vector<std::string>{"data/big.json:2002:3", "data/small.json:1:2"}));
  EXPECT_EQ(answer["matches"][0]["context_after"][0]["content"], "}");
  // A file kept on disk that no longer holds the needle gives nothing.
  write_on_disk("data/big.json", "{}\n");
  EXPECT_EQ(places(search({.query = "needle_key"})), std::vector<std::string>{"data/small.json:1:2"});
}

TEST_F(TextSearchTest, DiskReadsFollowNoLinkAndReadOnlyRegularFilesUnderTheRoot) {
  // Every file is read from disk, so what the disk holds decides.
  const auto file_id = add("src/real.py", "secret\n");
  add("src/link.py", "secret\n");
  add("src/dir/inner.py", "secret\n");
  add("src/fifo.py", "secret\n");
  // One file without chunks is enough to make the search read all the others from disk too.
  drop_chunks_of(file_id);
  write_on_disk("outside/other.py", "secret\n");
  std::filesystem::remove(dir_ / "src/link.py");
  // The target lies under the root, so the file can be left out only because its path is a link.
  std::filesystem::create_symlink(dir_ / "outside/other.py", dir_ / "src/link.py");
  std::filesystem::remove_all(dir_ / "src/dir");
  // Here the last part of the path is a regular file and its directory is the link, so checking
  // the final component alone would not be enough.
  std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "src/dir");
  write_on_disk("outside/inner.py", "secret\n");
  std::filesystem::remove(dir_ / "src/fifo.py");
  // Opening a FIFO for reading normally blocks until a writer appears, so a search that opened it
  // like a file would hang. The regular file is removed first because mkfifo fails on an existing
  // path.
  ASSERT_EQ(::mkfifo((dir_ / "src/fifo.py").c_str(), 0600), 0);
  // A path that would climb out of the root is never opened.
  const auto escaping = repo_->symbols.upsert_file(
      models::File{.path = "../outside/other.py", .language = "python", .content_hash = "h"});
  (void)escaping;
  const auto answer = search({.query = "secret"});
  ASSERT_TRUE(answer.contains("note"));
  EXPECT_EQ(places(answer), std::vector<std::string>{"src/real.py:1:0"});
}

TEST_F(TextSearchTest, APathThatIsNotUtf8NeverBreaksTheAnswer) {
  // A lone \xe9 byte is not valid UTF-8. The index keeps the raw path, and the answer shows U+FFFD
  // in its place.
  const std::string raw = "src/caf\xe9.py";
  write_on_disk(raw, "needle\n");
  const auto file_id = repo_->symbols.upsert_file(models::File{.path = raw, .language = "python", .content_hash = "h"});
  {
    auto block = repo_->db().transaction();
    repo_->chunks.replace_code_chunks(file_id, "needle\n", "python");
  }
  for (const bool from_disk : {false, true}) {
    if (from_disk) drop_chunks_of(file_id);
    const auto answer = search({.query = "needle"});
    ASSERT_EQ(answer["matches"].size(), 1u) << from_disk;
    EXPECT_EQ(answer["matches"][0]["file"], "src/caf\ufffd.py") << from_disk;
    // nlohmann's dump throws on invalid UTF-8 by default, so a raw byte left in any string of the
    // answer would surface here.
    EXPECT_NO_THROW(tool_handlers::tool_result_text(answer));
  }
}

TEST_F(TextSearchTest, BadCostlyStoppedAndSlowSearchesEndWithAnErrorAnswer) {
  // For the nested quantifier below, the closing b rules out a match after the a's, and a
  // backtracking matcher could try some 2^39 ways to split the 40 of them.
  add("src/a.py", std::string(40, 'a') + "b\nplain\n");
  add("src/b.py", "plain\n");
  auto expect_error = [](const Json& answer, const std::string& start) {
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"].get<std::string>().rfind(start, 0), 0u) << answer["error"];
    // An error answer holds error, matches and total_count and nothing more; the paging keys are
    // absent.
    EXPECT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer["matches"], Json::array());
    EXPECT_EQ(answer["total_count"], 0);
  };
  expect_error(search({.query = "a(b", .is_regex = true}), "Invalid regex pattern: ");
  expect_error(search({.query = "(a+)+$", .is_regex = true}), "Regex pattern too costly: ");
  int asked = 0;
  // The first call answers false and the second true, so the search must ask again after it has
  // begun.
  expect_error(search({.query = "plain"}, {.should_stop = [&] { return ++asked > 1; }}),
               "The search was stopped: the worker is stopping");
  // A negative limit has run out before the search starts, which tests the timeout without
  // waiting.
  expect_error(search({.query = "plain", .is_regex = true}, {.time_limit = std::chrono::steady_clock::duration(-1)}),
               "The search took longer than ");
  // A callback that never asks to stop leaves the answer as it is: one line in each file.
  EXPECT_EQ(search({.query = "plain"}, {.should_stop = [] { return false; }})["total_count"], 2);
}

}  // namespace
}  // namespace vantel_zorvane::storage
