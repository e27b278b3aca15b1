/*
 * Checks how a file's text is cut into chunks of at most 64 lines, stored under row ids that
 * belong to that file, and dropped or made again when the text, the file or the schema changes.
 * The CodeChunkCutTest cases call the cutting and measuring functions on plain strings, while the
 * CodeChunksTest cases write through a repository and read the tables back with SQL. A files row
 * has to come first, because the id from add_file decides the row ids of the chunks. The upgrade
 * cases put the database into an earlier state, close it and open it again, since the upgrade runs
 * at open.
 */
#include <string>
#include <vector>

#include "fixture_index.h"
#include "support/captured_log.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/search/code_search.h"

namespace vantel_zorvane::storage {
namespace {

using testing::IndexTest;

// `count` lines "line 1", "line 2", ... each followed by `end`.
std::string numbered_lines(int count, const std::string& end = "\n") {
  std::string text;
  // The last line gets `end` too, so a caller that compares with a chunk's text has to cut that
  // final break off. A count of 0 gives an empty string.
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + end;
  return text;
}

// A JSON text whose stored size is exactly `bytes` (lines of 99 characters plus a short last one).
std::string json_of_stored_size(std::int64_t bytes) {
  std::string text;
  while (static_cast<std::int64_t>(text.size()) + 100 < bytes) text += std::string(99, 'x') + "\n";
  // Fills up what the full lines leave open, 1 to 100 characters for a positive size. For 32,769
  // the loop stops after 327 lines (32,700 bytes) and 69 characters follow; for 100 it adds no
  // line and all 100 characters go here.
  text += std::string(static_cast<std::size_t>(bytes - static_cast<std::int64_t>(text.size())), 'y');
  // This LF ends the last line and is not counted in the stored size, so the total stays at
  // `bytes`.
  return text + "\n";
}

// One row of code_chunks. The fields stand in the order of the SELECT in rows_of, which fills them
// by position, and the tests write their expected rows in the same order.
struct ChunkRow {
  std::int64_t rowid;
  std::string text;
  std::int64_t start_line;
  std::int64_t end_line;
  // Holds the true text only when it differs from `text`, as with a NUL. No value (NULL) is not
  // the same as an empty string, and the comparison below tells them apart.
  std::optional<std::string> exact;
  bool operator==(const ChunkRow&) const = default;
};

class CodeChunksTest : public IndexTest {
 protected:
  // Stores the text the way the indexer does: inside the transaction of the file's write.
  void store(std::int64_t file_id, const std::string& text, const std::string& language) {
    // The block needs a name: a temporary would end its transaction at the semicolon, before the
    // write. It closes when store returns, so the row checks that follow see finished work.
    auto block = repo_->db().transaction();
    repo_->chunks.replace_code_chunks(file_id, text, language);
  }
  std::vector<ChunkRow> rows_of(std::int64_t file_id) {
    // The range is half open: `end` is the first row id of the next file and must stay out, hence
    // `<` in the query.
    const auto [first, end] = file_rowids(file_id);
    std::vector<ChunkRow> out;
    for (const auto& row : repo_->db().fetchall(
             "SELECT rowid, text, start_line, end_line, exact FROM code_chunks WHERE rowid >= ? AND rowid < ? "
             "ORDER BY rowid",
             {first, end})) {
      out.push_back({row[0].as_int(), row[1].as_text(), row[2].as_int(), row[3].as_int(), row[4].as_optional_text()});
    }
    return out;
  }
  // Reads the flag in the files row: 1 when the text is left on disk, 0 when it is held in chunks
  // or nothing has been stored yet.
  std::int64_t text_on_disk(std::int64_t file_id) {
    return repo_->db().fetchone("SELECT text_on_disk FROM files WHERE id = ?", {file_id})->at(0).as_int();
  }
  std::int64_t chunk_count() { return repo_->db().fetchone("SELECT count(*) FROM code_chunks")->at(0).as_int(); }
  // Returns the number of files the step moved, passed out through the transaction call. A result
  // of 0 means it found nothing to do.
  std::int64_t run_keep_large_data_on_disk() {
    return repo_->db().transaction([](Cursor& cursor) { return keep_large_data_on_disk(cursor); });
  }
};

TEST(CodeChunkCutTest, LinesAndChunkBoundaries) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<CodeChunk> expected;
  };
  const std::string l64 = numbered_lines(64);
  // A chunk joins its lines with LF and has none after the last line, so the expected text loses
  // its final byte.
  const std::string l64_joined = l64.substr(0, l64.size() - 1);
  // Line numbers start at 1 and include both ends. Empty text still gives one chunk, with end 0
  // before start 1 to say that it has no lines, while a single LF is one empty line, 1 to 1.
  // Exactly 128 lines give two chunks and no empty third one.
  const std::vector<Case> cases = {
      {"empty text", "", {{1, 0, ""}}},
      {"one LF", "\n", {{1, 1, ""}}},
      {"no final newline", "a\nb", {{1, 2, "a\nb"}}},
      {"final newline opens no line", "a\nb\n", {{1, 2, "a\nb"}}},
      {"two final breaks leave an empty last line", "a\n\n", {{1, 2, "a\n"}}},
      // Lines end at LF only, as git and tree-sitter count them; the CR of a CR LF is part
      // of the line end, any other CR is text.
      {"CR LF ends a line, a lone CR does not", "a\r\nb\rc\r\n", {{1, 2, "a\nb\rc"}}},
      {"LF then CR", "a\n\rb", {{1, 2, "a\n\rb"}}},
      {"CR at the end without LF", "a\r", {{1, 1, "a\r"}}},
      {"one CR LF", "\r\n", {{1, 1, ""}}},
      {"line separator, form feed, vertical tab and group separator are text", "a\u2028b\fc\vd\x1d" "e",
       {{1, 1, "a\u2028b\fc\vd\x1d" "e"}}},
      {"NUL is no break", std::string("a\0b\n", 4), {{1, 1, std::string("a\0b", 3)}}},
      {"64 lines", l64, {{1, 64, l64_joined}}},
      {"65 lines", l64 + "last", {{1, 64, l64_joined}, {65, 65, "last"}}},
      {"128 lines", l64 + l64, {{1, 64, l64_joined}, {65, 128, l64_joined}}},
  };
  for (const auto& c : cases) EXPECT_EQ(code_chunks(c.text), c.expected) << c.name;
}

TEST(CodeChunkCutTest, StoredSizeCountsOneByteBetweenLines) {
  struct Case {
    std::string text;
    std::int64_t bytes;
  };
  // Stored, the same text takes 300 * 108 characters plus 299 breaks, 32,699 bytes: each CR LF
  // shrinks to one LF and the last one is not counted.
  std::string crlf_lines;  // 33,000 bytes on disk: 300 lines of 108 characters and CR LF
  for (int i = 0; i < 300; ++i) crlf_lines += std::string(108, 'k') + "\r\n";
  ASSERT_EQ(crlf_lines.size(), 33000u);
  const std::vector<Case> cases = {
      {"", 0}, {"\n", 0}, {"abc\n", 3}, {"a\r\nb\r\n", 3}, {"a\rb\n", 3}, {"a\fb", 3}, {"a\n\n", 2}, {"\xc3\xa9\n", 2}, {crlf_lines, 32699},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_text_bytes(c.text), c.bytes) << c.text.substr(0, 20);

  // The measure is what the chunks hold: their bytes plus one LF between each two.
  const std::string text = numbered_lines(200, "\r\n") + "\u00e9\u2028\u4e2d";
  const auto chunks = code_chunks(text);
  // Starts with the breaks between chunks, which no chunk holds. Here 201 lines make chunks of 64,
  // 64, 64 and 9 lines, so 3 breaks are added to the bytes of the four texts.
  std::int64_t held = static_cast<std::int64_t>(chunks.size()) - 1;
  for (const auto& chunk : chunks) held += static_cast<std::int64_t>(chunk.text.size());
  EXPECT_EQ(stored_text_bytes(text), held);
}

TEST(CodeChunkCutTest, OnlyLargeJsonKeepsItsTextOnDisk) {
  // The limit itself still counts as small: 32,768 bytes stay in chunks and one byte more goes to
  // disk. The language is compared with its case, so "JSON" does not fall under the rule.
  EXPECT_FALSE(text_kept_on_disk("json", 32768));
  EXPECT_TRUE(text_kept_on_disk("json", 32769));
  EXPECT_FALSE(text_kept_on_disk("JSON", 1000000));
  EXPECT_FALSE(text_kept_on_disk("yaml", 1000000));
  EXPECT_FALSE(text_kept_on_disk("python", 1000000));
}

TEST(CodeChunkCutTest, EachFileOwnsOneStrideOfRowIds) {
  // The second number is the first row id of the next file, so neighbouring ranges touch without
  // sharing an id.
  EXPECT_EQ(file_rowids(0), std::make_pair(std::int64_t{0}, std::int64_t{1048576}));
  EXPECT_EQ(file_rowids(3), std::make_pair(std::int64_t{3} * 1048576, std::int64_t{4} * 1048576));
}

TEST_F(CodeChunksTest, ChunksAreStoredAtTheFileRowIds) {
  // Takes id 1, so that the file under test gets id 2 and its base is 2 * 1,048,576 = 2,097,152. A
  // base that ignored the file id would show up here.
  add_file("a.py");
  const auto file_id = add_file("src/b.py");
  ASSERT_EQ(file_id, 2);
  store(file_id, numbered_lines(65), "python");
  const auto base = file_id * CODE_CHUNK_STRIDE;
  const std::string first_64 = numbered_lines(64);
  EXPECT_EQ(rows_of(file_id), (std::vector<ChunkRow>{{base, first_64.substr(0, first_64.size() - 1), 1, 64, std::nullopt},
                                                     {base + 1, "line 65", 65, 65, std::nullopt}}));
  EXPECT_EQ(text_on_disk(file_id), 0);
  // The file of a chunk is its row id divided by the stride.
  EXPECT_EQ(repo_->db().fetchone("SELECT DISTINCT rowid / ? FROM code_chunks", {CODE_CHUNK_STRIDE})->at(0).as_int(),
            file_id);
}

TEST_F(CodeChunksTest, EmptyFileHasOneChunkFromLineOneToZero) {
  const auto file_id = add_file("empty.py");
  store(file_id, "", "python");
  EXPECT_EQ(rows_of(file_id), (std::vector<ChunkRow>{{file_id * CODE_CHUNK_STRIDE, "", 1, 0, std::nullopt}}));
}

TEST_F(CodeChunksTest, NulIsSearchableAsSpaceAndKeptInExact) {
  const auto file_id = add_file("blob.py");
  // The length is given because a plain C string would stop at the NUL: 4 + 1 + 16 = 21 bytes.
  const std::string with_nul = std::string("head\0needle_after_nul", 21);
  store(file_id, with_nul + "\n" + numbered_lines(64), "python");
  const auto rows = rows_of(file_id);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].exact, with_nul + "\n" + numbered_lines(63).substr(0, numbered_lines(63).size() - 1));
  // One space stands in for one NUL byte, so offsets found in `text` also fit `exact`.
  EXPECT_EQ(rows[0].text.size(), rows[0].exact->size());
  EXPECT_EQ(rows[0].text.substr(0, 21), "head needle_after_nul");
  EXPECT_EQ(rows[1].exact, std::nullopt);
  // The trigram index reads past the place of the NUL.
  const auto hit = repo_->db().fetchone("SELECT rowid FROM code_chunks WHERE text LIKE ?", {"%needle%"});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->at(0).as_int(), file_id * CODE_CHUNK_STRIDE);
}

TEST_F(CodeChunksTest, ReplaceDropsTheOldChunksOfThatFileOnly) {
  const auto first = add_file("one.py");
  const auto second = add_file("two.py");
  store(first, numbered_lines(130), "python");
  store(second, "beside", "python");
  ASSERT_EQ(rows_of(first).size(), 3u);
  // The new text fills only the first of the three old row ids. The rows at base + 1 and base + 2
  // have to be deleted, as writing over the first one would leave them behind.
  store(first, "short\n", "python");
  EXPECT_EQ(rows_of(first), (std::vector<ChunkRow>{{first * CODE_CHUNK_STRIDE, "short", 1, 1, std::nullopt}}));
  EXPECT_EQ(rows_of(second).size(), 1u);
  EXPECT_EQ(chunk_count(), 2);
}

TEST_F(CodeChunksTest, ChunksRollBackWithTheCallersTransaction) {
  const auto file_id = add_file("kept.py");
  store(file_id, "old text", "python");
  try {
    auto block = repo_->db().transaction();
    repo_->chunks.replace_code_chunks(file_id, "new text\nmore", "python");
    // The exception leaves the scope of `block` after the chunks were replaced but before the
    // transaction was completed. The old row must come back, so replace_code_chunks may not commit
    // by itself.
    throw std::runtime_error("the file's symbols failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(rows_of(file_id), (std::vector<ChunkRow>{{file_id * CODE_CHUNK_STRIDE, "old text", 1, 1, std::nullopt}}));
}

TEST_F(CodeChunksTest, LargeJsonKeepsItsTextOnDisk) {
  struct Case {
    std::string name;
    std::string language;
    std::string text;
    std::int64_t on_disk;
  };
  std::string crlf_json;  // 33,000 bytes on disk, 32,699 stored
  for (int i = 0; i < 300; ++i) crlf_json += std::string(108, 'k') + "\r\n";
  const std::vector<Case> cases = {
      {"json at the limit", "json", json_of_stored_size(32768), 0},
      {"json over the limit", "json", json_of_stored_size(32769), 1},
      {"json with CR LF line ends under the limit", "json", crlf_json, 0},
      {"python over the limit", "python", json_of_stored_size(40000), 0},
      {"yaml over the limit", "yaml", json_of_stored_size(40000), 0},
      {"language name in capitals", "JSON", json_of_stored_size(40000), 0},
  };
  // Checks the helper first: if its size were off by one, the two cases at the limit would prove
  // nothing.
  ASSERT_EQ(stored_text_bytes(json_of_stored_size(32769)), 32769);
  for (const auto& c : cases) {
    const auto file_id = add_file(c.name + ".data", c.language);
    store(file_id, "{}\n", c.language);  // chunks from an earlier parse go either way
    // The second store has to remove the chunk of "{}" in both outcomes. When the text stays on
    // disk no rows may remain, or a search would still see the earlier text.
    store(file_id, c.text, c.language);
    EXPECT_EQ(text_on_disk(file_id), c.on_disk) << c.name;
    if (c.on_disk) {
      EXPECT_TRUE(rows_of(file_id).empty()) << c.name;
    } else {
      EXPECT_EQ(static_cast<std::size_t>(rows_of(file_id).size()), code_chunks(c.text).size()) << c.name;
    }
  }
}

TEST_F(CodeChunksTest, JsonThatShrinksGetsChunksAgain) {
  const auto file_id = add_file("data.json", "json");
  store(file_id, json_of_stored_size(32769), "json");
  ASSERT_EQ(text_on_disk(file_id), 1);
  // The flag has to be cleared as well as set. 100 bytes make a single line, hence one chunk.
  store(file_id, json_of_stored_size(100), "json");
  EXPECT_EQ(text_on_disk(file_id), 0);
  EXPECT_EQ(rows_of(file_id).size(), 1u);
}

TEST_F(CodeChunksTest, KeepLargeDataOnDiskMovesOnlyLargeChunkedJson) {
  // An index chunked before the rule: every file was stored as code, then labelled.
  auto chunked_as = [&](const std::string& path, const std::string& text, const std::string& language) {
    const auto file_id = add_file(path, language);
    // Passing "python" gets chunks written whatever the size, while the files row keeps the real
    // language. That gives large json with chunks and flag 0, the state the step has to find.
    store(file_id, text, "python");
    return file_id;
  };
  // 32,769 stored bytes over several chunks, with multi-byte characters and a NUL (the
  // size is measured from the true text).
  std::string large = std::string("\0", 1) + "\u00e9\u4e2d\n";
  while (stored_text_bytes(large) + 100 < 32769) large += std::string(99, 'z') + "\n";
  // The LF that ends the last full line starts to count once text follows it, hence the - 1. The
  // loop stops at 32,706 stored bytes; that LF and 62 characters bring it to 32,769.
  large += std::string(static_cast<std::size_t>(32769 - stored_text_bytes(large) - 1), 'q');
  ASSERT_EQ(stored_text_bytes(large), 32769);
  const auto moved = chunked_as("big.json", large, "json");
  const auto at_limit = chunked_as("limit.json", json_of_stored_size(32768), "json");
  const auto other_language = chunked_as("big.yaml", large, "yaml");
  const auto no_chunks = add_file("none.json", "json");
  const auto marked = chunked_as("marked.json", large, "json");
  // This file already has the flag, so the step must neither count it nor touch its rows, though
  // its text is over the limit.
  repo_->db().execute("UPDATE files SET text_on_disk = 1 WHERE id = ?", {marked});
  const auto marked_rows = rows_of(marked).size();

  EXPECT_EQ(run_keep_large_data_on_disk(), 1);
  EXPECT_EQ(text_on_disk(moved), 1);
  EXPECT_TRUE(rows_of(moved).empty());
  for (const auto file_id : {at_limit, other_language, no_chunks}) {
    EXPECT_EQ(text_on_disk(file_id), 0) << file_id;
  }
  EXPECT_EQ(rows_of(at_limit).size(), code_chunks(json_of_stored_size(32768)).size());
  EXPECT_EQ(rows_of(other_language).size(), code_chunks(large).size());
  EXPECT_EQ(rows_of(marked).size(), marked_rows);
  // A second run finds no work: the moved file now has its flag set and no chunks left.
  EXPECT_EQ(run_keep_large_data_on_disk(), 0);
}

TEST_F(CodeChunksTest, SchemaUpgradeKeepsLargeJsonOnDiskAndLogsTheCount) {
  const auto file_id = add_file("big.json", "json");
  // Stored as "python" so that the 40,000 bytes get chunks, although the files row says json.
  store(file_id, json_of_stored_size(40000), "python");
  repo_->db().execute("UPDATE schema_info SET value = '3.0.0' WHERE key = 'version'");
  // Closes the database first. The assignment below builds the new Repository before it would
  // destroy the old one, and both would have the same file open.
  repo_.reset();
  // The capture has to start before the open, because the message is logged while the Repository
  // is built.
  test_support::CapturedLog log("vantel_zorvane.storage.size_step", logging::LogLevel::info);
  repo_ = std::make_unique<Repository>(path("index.db"));
  EXPECT_EQ(text_on_disk(file_id), 1);
  EXPECT_TRUE(rows_of(file_id).empty());
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "Schema 3.1.0: 0 vectors stored as float16, 1 large data files keep their text on disk"});
}

TEST_F(CodeChunksTest, WithoutTheTableNothingIsWritten) {
  const auto file_id = add_file("data.json", "json");
  // With the table in place, storing this small json would set the flag back to 0. It still reads
  // 1 at the end, which shows that the store left the files row alone too.
  repo_->db().execute("UPDATE files SET text_on_disk = 1 WHERE id = ?", {file_id});
  // The trigger belongs to files, so SQLite does not drop it with code_chunks. Left in place, it
  // would make the delete at the end fail on a missing table.
  repo_->db().execute("DROP TRIGGER code_chunks_of_deleted_file");
  repo_->db().execute("DROP TABLE code_chunks");
  EXPECT_FALSE(repo_->chunks.has_code_chunks());
  store(file_id, "{\"a\": 1}\n", "json");
  EXPECT_EQ(text_on_disk(file_id), 1);
  EXPECT_EQ(run_keep_large_data_on_disk(), 0);
  repo_->symbols.delete_file(file_id);
}

TEST_F(CodeChunksTest, DeletedFileTakesItsChunksWithIt) {
  const auto gone = add_file("gone.py");
  const auto stays = add_file("stays.py");
  store(gone, numbered_lines(70), "python");
  store(stays, numbered_lines(70), "python");
  // No chunk call is made here: the trigger on files removes the rows by their range. The 70 lines
  // of the other file keep their two chunks.
  repo_->symbols.delete_file(gone);
  EXPECT_TRUE(rows_of(gone).empty());
  EXPECT_EQ(rows_of(stays).size(), 2u);
}

TEST_F(CodeChunksTest, TableAndTriggerAreMadeAtOpenWithTheirFormat) {
  EXPECT_TRUE(repo_->chunks.has_code_chunks());
  const auto trigger = repo_->db().fetchone(
      "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'code_chunks_of_deleted_file'");
  ASSERT_TRUE(trigger);
  // The trigger's SQL is stored in the database with the stride written out as a number, so a
  // change to CODE_CHUNK_STRIDE alone would not reach a trigger that already exists.
  EXPECT_NE(trigger->at(0).as_text().find("rowid >= old.id * 1048576"), std::string::npos);
  std::vector<std::string> columns;
  for (const auto& row : repo_->db().fetchall("SELECT name FROM pragma_table_info('code_chunks')")) {
    columns.push_back(row[0].as_text());
  }
  // There is no file_id column, since the row id already tells the file. The hidden columns of
  // fts5 are not listed by table_info.
  EXPECT_EQ(columns, (std::vector<std::string>{"text", "start_line", "end_line", "exact"}));
}

TEST_F(CodeChunksTest, TheEarlierFileIdLayoutIsMadeAgainAndItsFilesParsedAgain) {
  const auto file_id = add_file("kept.py");
  repo_->db().execute("DROP TRIGGER code_chunks_of_deleted_file");
  repo_->db().execute("DROP TABLE code_chunks");
  repo_->db().execute(
      "CREATE VIRTUAL TABLE code_chunks USING fts5(text, file_id UNINDEXED, start_line UNINDEXED, end_line "
      "UNINDEXED, exact UNINDEXED, tokenize = 'trigram')");
  repo_->db().execute(
      "CREATE TRIGGER code_chunks_of_deleted_file AFTER DELETE ON files BEGIN DELETE FROM code_chunks WHERE "
      "file_id = old.id; END");
  repo_.reset();
  repo_ = std::make_unique<Repository>(path("index.db"));
  std::vector<std::string> columns;
  for (const auto& row : repo_->db().fetchall("SELECT name FROM pragma_table_info('code_chunks')")) {
    columns.push_back(row[0].as_text());
  }
  EXPECT_EQ(columns, (std::vector<std::string>{"text", "start_line", "end_line", "exact"}));
  // The remade table is empty, so the stored hash is replaced by the sentinel to have the file
  // parsed again.
  EXPECT_EQ(repo_->db().fetchone("SELECT content_hash FROM files WHERE id = ?", {file_id})->at(0).as_text(),
            REINDEX_SENTINEL_HASH);
  // Chunks stored now leave with their file.
  store(file_id, numbered_lines(3), "python");
  EXPECT_EQ(rows_of(file_id).size(), 1u);
  // Shows that the trigger was made again too: the old one looks for a file_id column that the new
  // table does not have.
  repo_->symbols.delete_file(file_id);
  EXPECT_EQ(chunk_count(), 0);
  // The current layout is left as it is at the next open.
  const auto other = add_file("other.py");
  store(other, numbered_lines(3), "python");
  repo_.reset();
  repo_ = std::make_unique<Repository>(path("index.db"));
  EXPECT_EQ(rows_of(other).size(), 1u);
  // A file whose hash is still its own was not marked for parsing, so the second open did not take
  // the current layout for the earlier one.
  EXPECT_NE(repo_->db().fetchone("SELECT content_hash FROM files WHERE id = ?", {other})->at(0).as_text(),
            REINDEX_SENTINEL_HASH);
}

TEST_F(CodeChunksTest, ChunksOfTheEarlierLineModelAreDroppedAndTheirFilesParsedAgain) {
  const auto chunked = add_file("feed.py");
  const auto on_disk = add_file("big.json", "json");
  store(chunked, "a\fb\nc\n", "python");
  store(on_disk, json_of_stored_size(40000), "json");
  ASSERT_EQ(text_on_disk(on_disk), 1);
  // Only the version row is set back. The rows themselves are already in today's form, so it is
  // the version that makes the open drop them.
  repo_->db().execute("UPDATE schema_info SET value = '3.1.0' WHERE key = 'version'");
  repo_.reset();
  repo_ = std::make_unique<Repository>(path("index.db"));
  EXPECT_EQ(chunk_count(), 0);
  // The file without chunks is marked as well. Both the hash and the modification time are reset,
  // so neither can make the file look unchanged.
  for (const auto file_id : {chunked, on_disk}) {
    const auto row = repo_->db().fetchone("SELECT content_hash, file_mtime FROM files WHERE id = ?", {file_id});
    EXPECT_EQ(row->at(0).as_text(), REINDEX_SENTINEL_HASH) << file_id;
    EXPECT_TRUE(row->at(1).is_null()) << file_id;
  }
  EXPECT_EQ(text_on_disk(on_disk), 1);  // its text is read from disk either way
  EXPECT_EQ(repo_->db().fetchone("SELECT value FROM schema_info WHERE key = 'version'")->at(0).as_text(),
            SCHEMA_VERSION);
  // The next parse stores chunks by the one line model, and the next open keeps them.
  store(chunked, "a\fb\nc\n", "python");
  repo_.reset();
  repo_ = std::make_unique<Repository>(path("index.db"));
  EXPECT_EQ(rows_of(chunked), (std::vector<ChunkRow>{{chunked * CODE_CHUNK_STRIDE, "a\fb\nc", 1, 2, std::nullopt}}));
}

}  // namespace
}  // namespace vantel_zorvane::storage
