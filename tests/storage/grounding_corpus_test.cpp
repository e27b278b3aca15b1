// The grounding queries on real code indexed in the test: rxjs's TypeScript sources and
// python3's email and json packages. For pages of their files, the declarations, the
// references in and out, the declaration counts and the languages resolved through imports
// equal what tests/data/grounding_counts.py (python3 and its sqlite3 module, a child
// process) counts from the raw rows of files, symbols and edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/wiki_tables/grounding_queries.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::storage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A page: its name and the folder of the repository whose files it covers.
struct CorpusPage {
  std::string name;
  std::string folder;
};

const std::vector<CorpusPage> PAGES = {
    {"operators", "rxjs/src/internal/operators"},
    {"email", "email"},
    {"json", "json"},
};

class GroundingCorpus : public test_support::IndexerFixture {
 protected:
  // The regular files under the repository's `folder`, as repository paths.
  std::vector<std::string> files_under(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / folder)) {
      if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root_).generic_string());
    }
    return out;
  }
};

json page_answer(Database& db, const std::vector<std::string>& paths) {
  json page;
  std::vector<std::int64_t> ids;
  page["files"] = json::array();
  for (const auto& f : scope_files(db, paths)) {
    ids.push_back(f.id);
    page["files"].push_back({f.id, f.path, f.language});
  }
  page["declarations"] = json::array();
  for (const auto& s : scope_symbols(db, ids)) page["declarations"].push_back({s.id, s.path, s.start_line});
  page["declaration_counts"] = json::object();
  for (const auto& [path, count] : declaration_counts(db, paths)) page["declaration_counts"][path] = count;
  std::vector<json> inbound, outbound;
  for (const auto& r : inbound_references(db, ids)) {
    inbound.push_back({r.source_path, r.target_id, r.target_path, r.target_name, r.target_kind, r.resolution, r.refs});
  }
  for (const auto& r : outbound_references(db, ids)) {
    outbound.push_back({r.source_path, r.target.id, r.resolution, r.refs});
    // The target is read whole: its own row says the same.
    const auto row = db.fetchone("SELECT s.name, s.kind, f.path FROM symbols s JOIN files f ON f.id = s.file_id "
                                 "WHERE s.id = ?",
                                 {r.target.id});
    EXPECT_TRUE(row && row->at(0).as_text() == r.target.name && row->at(1).as_text() == r.target.kind &&
                row->at(2).as_text() == r.target.path)
        << r.target.fqn;
  }
  std::sort(inbound.begin(), inbound.end());
  std::sort(outbound.begin(), outbound.end());
  page["inbound"] = inbound;
  page["outbound"] = outbound;
  return page;
}

TEST_F(GroundingCorpus, QueriesEqualAPythonCountOverTheRawRows) {
  const auto rxjs = test_support::rxjs_sources(VZ_SOURCE_DIR);
  const fs::path library = test_support::PYTHON_LIBRARY;
  if (!fs::is_directory(rxjs)) GTEST_SKIP() << "run scripts/setup: " << rxjs;
  if (!fs::is_directory(library / "email")) GTEST_SKIP() << "python3's library is not on this machine";
  fs::create_directories(root_ / "rxjs");
  ASSERT_TRUE(test_support::copy_tree(rxjs, root_ / "rxjs/src"));
  ASSERT_TRUE(test_support::copy_tree(library / "email", root_ / "email"));
  ASSERT_TRUE(test_support::copy_tree(library / "json", root_ / "json"));
  write("accounts.py", "def get_user(user_id):\n    return {'id': user_id}\n");
  write("tests/test_accounts.py",
        "from accounts import get_user as Get_User\n\n\ndef test_lookup():\n    assert Get_User(1)['id'] == 1\n");
  test_support::git(root_, {"add", "-A"});
  test_support::git(root_, {"commit", "-q", "-m", "code bases"});
  pass();
  Database& db = repository_->db();

  json pages_asked = json::object(), ours = json::object();
  for (const auto& page : PAGES) {
    const auto paths = files_under(page.folder);
    ours[page.name] = page_answer(db, paths);
    pages_asked[page.name] = json::array();
    for (const auto& f : ours[page.name]["files"]) pages_asked[page.name].push_back(f[0]);
    EXPECT_GT(ours[page.name]["files"].size(), 4u) << page.name;
    EXPECT_FALSE(ours[page.name]["declarations"].empty()) << page.name;
    EXPECT_FALSE(ours[page.name]["inbound"].empty()) << page.name;
    EXPECT_FALSE(ours[page.name]["outbound"].empty()) << page.name;
  }
  std::vector<std::string> languages;
  for (const auto& row : db.fetchall("SELECT DISTINCT language FROM files")) languages.push_back(row.at(0).as_text());
  const auto resolved = import_resolved_languages(db, languages);

  const auto asked_path = dir_.path() / "pages.json";
  std::ofstream(asked_path) << pages_asked.dump();
  const auto run = utils::run_process(
      {"python3", (fs::path(VZ_SOURCE_DIR) / "tests/data/grounding_counts.py").string(),
       indexing::index_db_path(root_).string(), asked_path.string()},
      utils::ProcessOptions{root_, 240.0, 256u << 20});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_bytes;
  const auto counted = json::parse(run.stdout_bytes);
  std::int64_t inside_bodies = 0;
  for (const auto& page : PAGES) {
    auto expected = counted["pages"][page.name];
    inside_bodies += expected["inside_bodies"].get<std::int64_t>();
    std::cout << page.name << ": " << ours[page.name]["files"].size() << " files, "
              << ours[page.name]["declarations"].size() << " declarations (" << expected["inside_bodies"]
              << " inside bodies left out), " << ours[page.name]["inbound"].size() << " inbound and "
              << ours[page.name]["outbound"].size() << " outbound groups\n";
    expected.erase("inside_bodies");
    EXPECT_EQ(ours[page.name], expected) << page.name;
  }
  EXPECT_GT(inside_bodies, 0);  // nested declarations were there to leave out
  EXPECT_EQ(json(std::vector<std::string>(resolved.begin(), resolved.end())), counted["import_languages"]);
  EXPECT_TRUE(resolved.contains("python") && resolved.contains("typescript"));

  // 1,001 paths in any order: three statements of 500, 500 and 1 values, one sorted list.
  std::vector<std::string> indexed;
  for (const auto& row : db.fetchall("SELECT path FROM files")) indexed.push_back(row.at(0).as_text());
  ASSERT_LT(indexed.size(), 1001u);
  std::vector<std::string> asked = indexed;
  for (int i = 0; asked.size() < 1001; ++i) asked.push_back("missing/" + std::to_string(i) + ".ts");
  std::shuffle(asked.begin(), asked.end(), std::mt19937(67));
  std::mutex statements_mutex;
  std::vector<std::string> statements;
  db.set_statement_hook([&](std::string_view sql) {
    std::lock_guard hold(statements_mutex);
    statements.emplace_back(sql);
  });
  const auto files = scope_files(db, asked);
  db.set_statement_hook({});
  ASSERT_EQ(statements.size(), 3u);
  std::vector<std::size_t> bound;
  for (const auto& sql : statements) bound.push_back(static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?')));
  EXPECT_EQ(bound, (std::vector<std::size_t>{500, 500, 1}));
  std::vector<std::string> got;
  for (const auto& f : files) got.push_back(f.path);
  std::sort(indexed.begin(), indexed.end());
  EXPECT_EQ(got, indexed);

  // A test file that spells the name in capitals is found; production code is not.
  const auto mentions = mentioning_test_chunks(db, {"get_user"});
  ASSERT_FALSE(mentions.empty());
  bool capitals = false;
  for (const auto& mention : mentions) {
    EXPECT_EQ(scalar("SELECT is_test FROM files WHERE path = ?", {mention.path}), "1") << mention.path;
    capitals = capitals || (mention.path == "tests/test_accounts.py" && mention.text.find("Get_User") != std::string::npos);
  }
  EXPECT_TRUE(capitals);
}

// The mentions of test code are read from words kept per state of the index: after each
// pass they equal what a LIKE over every chunk of the test files finds, the same chunks in
// chunk order, whatever the needle (a wildcard "_" or "%", text across words, letter case).
TEST_F(GroundingCorpus, TestMentionsEqualALikeScanOfTheTestChunksAfterEveryPass) {
  const auto like_scan = [this](const std::vector<std::string>& needles) {
    std::vector<std::string> out;
    for (const auto& row : repository_->db().fetchall(
             "SELECT f.path, coalesce(c.exact, c.text), c.text FROM code_chunks c JOIN files f ON f.id = c.rowid / ? "
             "WHERE f.is_test = 1 ORDER BY c.rowid",
             {CODE_CHUNK_STRIDE})) {
      for (const std::string& needle : needles) {
        const auto hit = repository_->db().fetchone("SELECT ? LIKE ?", {row.at(2).as_text(), "%" + needle + "%"});
        if (hit->at(0).as_int() == 1) {
          out.push_back(row.at(0).as_text() + "\n" + row.at(1).as_text());
          break;
        }
      }
    }
    return out;
  };
  const auto mentions = [this](const std::vector<std::string>& needles) {
    std::vector<std::string> out;
    for (const auto& mention : mentioning_test_chunks(repository_->db(), needles)) {
      out.push_back(mention.path + "\n" + mention.text);
    }
    return out;
  };
  const std::vector<std::vector<std::string>> asked = {
      {"get_user"}, {"GET_USER", "save"}, {"user(1"}, {"us%er"}, {"abc", "zzz_none"}, {"accounts.get"}};
  const std::vector<std::string> tests = {
      "from accounts import get_user\n\n\ndef test_get():\n    assert get_user(1)\n",
      "from accounts import Get_User, save\n\n\ndef test_save():\n    save(Get_User(2))\n    getXuser = 3\n",
  };
  write("accounts.py", "def get_user(id):\n    return id\n\n\ndef save(user):\n    return user\n");
  write("tests/test_get.py", tests[0]);
  pass();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const auto& needles : asked) EXPECT_EQ(mentions(needles), like_scan(needles)) << needles.front();
    // The next state: a test file changed, another added, one removed.
    write("tests/test_get.py", tests[(round + 1) % 2]);
    if (round == 0) write("tests/test_more.py", "import accounts\n\n\ndef test_more():\n    accounts.get_user(5)\n");
    if (round == 1) std::filesystem::remove(root_ / "tests/test_more.py");
    pass();
  }
  EXPECT_FALSE(mentions({"get_user"}).empty());
}

}  // namespace
}  // namespace vantel_zorvane::storage
