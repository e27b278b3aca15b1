// The text search over a real indexed repository finds exactly the lines python3 finds
// over the same files (lines split at LF, `in` and str.lower for the literals, re for the
// pattern), from the chunks and, after the index loses a file's chunks, from disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/search/code_search.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::storage::testing {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::ordered_json;
using namespace std::string_literals;

// For each query of the request file, the sorted "path:line" of every line that holds it.
constexpr const char* PYTHON_LINES = R"(
import json, re, sys
request = json.load(open(sys.argv[1], encoding='utf-8'))
out = []
for q in request['queries']:
    found = []
    for path in request['paths']:
        text = open(request['root'] + '/' + path, 'rb').read().decode('utf-8', 'replace')
        lines = text.split('\n')
        lines = [l[:-1] if l.endswith('\r') else l for l in lines[:-1]] + lines[-1:]
        if lines[-1] == '':
            lines.pop()
        for n, line in enumerate(lines, 1):
            if q['kind'] == 'regex':
                hit = re.search(q['query'], line) is not None
            elif q['kind'] == 'lower':
                hit = q['query'].lower() in line.lower()
            else:
                hit = q['query'] in line
            if hit:
                found.append(path + ':' + str(n))
    out.append(sorted(found))
print(json.dumps(out))
)";

// The same query goes to python3 and to search_code, so `kind` has to mean the same on both sides:
// python_lines passes it on as it is and search turns it into flags.
struct Query {
  std::string kind;  // "literal", "lower" (ignoring case) or "regex"
  std::string query;
};

// Builds a small source tree, has it indexed, and answers each query twice, by python3 from the
// files and by the repository. The tests call pass before they ask, since the paths given to
// python3 come from the index.
class CodeSearchCorpus : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    test_support::IndexerFixture::SetUp();
    // Real code: python3's json package, beside files made to hold the edge cases.
    auto found = utils::run_process({"python3", "-c", "import sysconfig;print(sysconfig.get_paths()['stdlib'])"});
    const fs::path stdlib = utils::strip(found.stdout_bytes);
    fs::create_directories(root_ / "lib" / "json");
    for (const auto& entry : fs::directory_iterator(stdlib / "json")) {
      if (entry.path().extension() == ".py") fs::copy_file(entry.path(), root_ / "lib" / "json" / entry.path().filename());
    }
    write("app/service.py",
          "class Service:\n    def needle(self, value):\n        return value  # Needle NEEDLE\n\n"
          "    def run(self):\n        text = 'Gr\u00fc\u00dfe \u00c4pfel \u00e4PFEL'\n"
          "        feed = 1\f# needle after a form feed\n        cr = 2\r# needle after a lone CR\n");
    write("app/crlf.py", "def one():\r\n    return 'needle'\r\n\r\ndef two(self):\r\n    pass\r\n");
    write("app/nul.py", "blob = 'a\0b needle'\nother = 'a b'\n"s);
    std::string long_text;
    for (int i = 1; i <= 150; ++i) long_text += (i % 64 == 1 ? "needle " : "line ") + std::to_string(i) + "\n";
    write("app/long.py", long_text);
    std::string big = "{\n";
    // Brings the file to about 51,400 bytes, over the 32,768 up to which json is kept in chunks,
    // so its lines can only be found on disk.
    for (int i = 0; i < 1500; ++i) big += "  \"key_" + std::to_string(i) + "\": \"value value value\",\n";
    big += "  \"needle_in_json\": 1\n}\n";
    write("data/big.json", big);
    write("data/small.json", "{\"needle\": \"Gr\u00fc\u00dfe\"}\n");
    write("docs/notes.md", "# Needle\n\nA needle\u2028in a line separator.\n");
  }

  std::vector<std::string> indexed_paths() { return column("SELECT path FROM files ORDER BY path"); }

  std::vector<std::vector<std::string>> python_lines(const std::vector<Query>& queries) {
    Json request = {{"root", root_.string()}, {"paths", indexed_paths()}, {"queries", Json::array()}};
    for (const auto& query : queries) request["queries"].push_back({{"kind", query.kind}, {"query", query.query}});
    // The queries travel in a file because a process argument cannot hold the NUL that one of them
    // contains; JSON writes it as an escape.
    const fs::path request_file = dir_.path() / "queries.json";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before python3 opens it.
    std::ofstream(request_file, std::ios::binary) << request.dump();
    const auto result = utils::run_process({"python3", "-c", PYTHON_LINES, request_file.string()});
    EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
    return Json::parse(result.stdout_bytes).get<std::vector<std::vector<std::string>>>();
  }

  Json search(const Query& query) {
    // The limit is far above the number of lines in the tree, so no match is cut off and the full
    // lists can be compared. Only "lower" ignores case; a regex keeps it, as re.search does
    // without flags.
    storage::CodeSearch search{.query = query.query,
                               .is_regex = query.kind == "regex",
                               .case_sensitive = query.kind != "lower",
                               .context_lines = 0,
                               .limit = 100000};
    return repository_->chunks.search_code(search);
  }

  static std::vector<std::string> lines_of(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& match : answer.at("matches")) {
      out.push_back(match.at("file").get<std::string>() + ":" + std::to_string(match.at("line").get<int>()));
    }
    // Sorted as text to match Python's sorted(): "app/long.py:129" comes before "app/long.py:65".
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(CodeSearchCorpus, EveryQueryFindsTheLinesPythonFinds) {
  ASSERT_EQ(pass(true).files_failed, 0);
  // SetUp writes seven files itself, so more than eight means that modules of the json package
  // were copied and indexed too.
  ASSERT_GT(indexed_paths().size(), 8u);
  ASSERT_EQ(scalar("SELECT text_on_disk FROM files WHERE path = 'data/big.json'"), "1");
  const std::vector<Query> queries = {
      {"literal", "needle"},
      {"literal", "def "},
      {"lower", "NeEdLe"},
      {"lower", "JSON"},
      {"regex", R"(def (\w+)\(self)"},
      {"regex", R"(^\s+return\b)"},
      {"literal", std::string("a\0b", 3)},
      {"literal", "Gr\u00fc\u00dfe"},
      {"lower", "\u00c4PFEL"},
      {"literal", "needle_in_json"},
  };
  const auto expected = python_lines(queries);
  ASSERT_EQ(expected.size(), queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto answer = search(queries[i]);
    // A note would mean that the search fell back to the files on disk. Its absence also shows
    // that big.json, which has no chunks by rule, does not count as a file still to be chunked.
    EXPECT_FALSE(answer.contains("note")) << queries[i].query;
    // Without this, a query that matches nowhere would pass with two empty lists.
    EXPECT_FALSE(expected[i].empty()) << queries[i].query;
    EXPECT_EQ(lines_of(answer), expected[i]) << queries[i].kind << " " << queries[i].query;
    EXPECT_EQ(answer["total_count"].get<std::size_t>(), expected[i].size()) << queries[i].query;
  }

  // An index with one file not chunked yet reads every file from disk, with the same lines.
  const auto file_id = std::stoll(scalar("SELECT id FROM files WHERE path = 'app/long.py'"));
  // Removes the rows but leaves the files row as it is, with text_on_disk at 0. That is how the
  // search tells a file not chunked yet from one kept on disk on purpose.
  repository_->db().execute("DELETE FROM code_chunks WHERE rowid >= ? AND rowid < ?",
                            {file_id * storage::CODE_CHUNK_STRIDE, (file_id + 1) * storage::CODE_CHUNK_STRIDE});
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto answer = search(queries[i]);
    EXPECT_EQ(answer.value("note", ""),
              "read from the files on disk: 1 indexed file(s) have no chunks yet (the next index pass parses them)");
    EXPECT_EQ(lines_of(answer), expected[i]) << queries[i].kind << " " << queries[i].query;
  }
}

TEST_F(CodeSearchCorpus, AnIndexOfTheEarlierLineModelIsParsedAgainAndReadFromDiskUntilThen) {
  ASSERT_EQ(pass(true).files_failed, 0);
  // Taken while the chunks still exist, so that both later answers are measured against the normal
  // one.
  const auto before = lines_of(search({"literal", "needle"}));
  repository_->db().execute("UPDATE schema_info SET value = '3.1.0' WHERE key = 'version'");
  // The upgrade runs at this open and drops the chunks. The search that follows has to come before
  // the next pass, which would store them again.
  open();
  const auto from_disk = search({"literal", "needle"});
  EXPECT_NE(from_disk.value("note", "").find("have no chunks yet"), std::string::npos);
  EXPECT_EQ(lines_of(from_disk), before);
  // The files on disk have not changed. They are parsed again because the upgrade reset their
  // stored hash and modification time.
  const auto again = pass();
  EXPECT_EQ(again.files_failed, 0);
  const auto from_chunks = search({"literal", "needle"});
  EXPECT_FALSE(from_chunks.contains("note"));
  EXPECT_EQ(lines_of(from_chunks), before);
  EXPECT_EQ(pass().files_parsed, 0);  // the next pass has nothing to do
}

TEST_F(CodeSearchCorpus, ACatastrophicPatternEndsWithinItsLimits) {
  // The "!" after the 40 letters keeps `$` from matching, so a backtracking engine would try the
  // ways to split the run into groups, about 2 to the power of 39. python3 is not asked here, as
  // its re backtracks too.
  write("app/trap.py", "def trap():\n    return '" + std::string(40, 'a') + "!'\n");
  ASSERT_EQ(pass(true).files_failed, 0);
  const auto answer = search({"regex", "(a+)+$"});
  ASSERT_TRUE(answer.contains("error"));
  // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(answer["error"].get<std::string>().rfind("Regex pattern too costly: ", 0), 0u);
  EXPECT_EQ(answer["matches"], Json::array());
  // A pattern that does not compile gets a different message from one that costs too much, so a
  // caller can tell the two apart.
  const auto invalid = search({"regex", "def (unclosed"});
  EXPECT_EQ(invalid["error"].get<std::string>().rfind("Invalid regex pattern: ", 0), 0u);
}

}  // namespace
}  // namespace vantel_zorvane::storage::testing
