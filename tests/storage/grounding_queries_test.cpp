// The grounding queries over small indexes written row by row: which declarations a page
// lists (line spans decide nesting), how the references across its boundary are counted,
// how lists are cut into statements of at most 500 values, and which test chunks mention
// a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/wiki_tables/grounding_queries.h"

namespace vantel_zorvane::storage {
namespace {

class GroundingQueries : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    repo_ = std::make_unique<Repository>(path("index.db"));
  }
  void TearDown() override {
    db().set_statement_hook({});
    repo_.reset();
    TempDirTest::TearDown();
  }
  Database& db() { return repo_->db(); }

  std::int64_t file(const std::string& file_path, const std::string& language = "python", bool is_test = false) {
    return db()
        .execute("INSERT INTO files (path, language, content_hash, is_test) VALUES (?, ?, 'h', ?)",
                 {file_path, language, is_test ? 1 : 0})
        .lastrowid();
  }
  std::int64_t symbol(std::int64_t file_id, const std::string& name, const std::string& kind, int start, int end,
                      bool exported = false) {
    return db()
        .execute(
            "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, is_export) VALUES (?, ?, ?, ?, ?, "
            "?, ?)",
            {file_id, name, kind, std::to_string(file_id) + ":" + name + ":" + std::to_string(start), start, end,
             exported ? 1 : 0})
        .lastrowid();
  }
  void edge(std::int64_t source, std::int64_t target, const std::string& resolution,
            const std::string& kind = "call") {
    db().execute("INSERT INTO edges (source_id, target_id, kind, resolution) VALUES (?, ?, ?, ?)",
                 {source, target, kind, resolution});
  }
  void chunk(std::int64_t file_id, int number, const std::string& text, std::optional<std::string> exact = {}) {
    db().execute("INSERT INTO code_chunks (rowid, text, start_line, end_line, exact) VALUES (?, ?, 1, 1, ?)",
                 {file_id * CODE_CHUNK_STRIDE + number, text, exact});
  }

  // The statements run from now on, in order.
  std::vector<std::string>& record_statements() {
    db().set_statement_hook([this](std::string_view sql) {
      std::lock_guard hold(statements_mutex_);
      statements_.emplace_back(sql);
    });
    return statements_;
  }

  std::unique_ptr<Repository> repo_;
  std::mutex statements_mutex_;
  std::vector<std::string> statements_;
};

std::size_t question_marks(const std::string& sql) { return static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?')); }

TEST_F(GroundingQueries, TheDeclarationConditionAndColumnsAreTheFixedTexts) {
  EXPECT_EQ(GROUNDING_KINDS(), (std::vector<std::string>{"class", "constant", "enum", "function", "interface", "method",
                                                         "namespace", "type", "variable"}));
  EXPECT_EQ(detail::declaration_sql(),
            "\n    s.kind IN (?,?,?,?,?,?,?,?,?)\n    AND NOT EXISTS (\n        SELECT 1 FROM symbols p\n        WHERE "
            "p.file_id = s.file_id AND p.id != s.id AND p.kind IN (?,?,?,?)\n          AND p.start_line <= s.start_line "
            "AND p.end_line >= s.end_line\n          AND (p.start_line < s.start_line OR p.end_line > s.end_line)\n    "
            ")\n");
  Params params;
  for (const auto& kind : GROUNDING_KINDS()) params.emplace_back(kind);
  for (const char* kind : {"function", "method", "variable", "constant"}) params.emplace_back(kind);
  EXPECT_EQ(detail::declaration_params(), params);
  EXPECT_EQ(detail::symbol_columns("s", "f"),
            "s.id, s.file_id, f.path, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.docstring, "
            "s.body_digest, s.is_export");

  const auto id = file("a.py");
  auto& statements = record_statements();
  scope_symbols(db(), {id});
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0], "\n            SELECT " + detail::symbol_columns("s", "f") +
                               "\n            FROM symbols s JOIN files f ON f.id = s.file_id\n            WHERE "
                               "s.file_id IN (?) AND " +
                               detail::declaration_sql() + "\n            ");
}

// One file's symbols and whether scope_symbols lists each: spans alone decide nesting.
struct SpanCase {
  const char* name;
  const char* kind;
  int start;
  int end;
  bool listed;
};

TEST_F(GroundingQueries, ScopeSymbolsLeaveOutWhatLiesStrictlyInsideAFunctionMethodVariableOrConstant) {
  const std::vector<SpanCase> cases = {
      {"m.py", "toplevel", 1, 99, false},          // a file's own anchor is no grounding kind
      {"os", "import", 1, 1, false},                // nor is an import, at the top level
      {"Cart", "class", 2, 20, true},               // a class hides nothing:
      {"add", "method", 3, 8, true},                // its methods are listed
      {"total", "variable", 4, 4, false},           // inside a method
      {"Line", "class", 5, 7, false},               // a class inside a method
      {"helper", "function", 22, 30, true},
      {"closure", "function", 23, 25, false},       // a closure
      {"config", "variable", 32, 40, true},
      {"same_span", "function", 32, 40, true},      // an equal span hides neither
      {"LIMIT", "constant", 32, 35, false},         // starts on the first line, ends before the last
      {"widgets", "module", 42, 50, false},         // a module is no grounding kind...
      {"Widget", "class", 44, 46, true},            // ...and hides nothing
      {"outer", "function", 52, 60, true},
      {"middle", "function", 53, 59, false},        // hidden by outer
      {"inner", "function", 54, 55, false},         // hidden by both
      {"B", "type", 61, 62, true},                  // two starting on one line come in id order
      {"A", "interface", 61, 61, true},
      {"Cache", "namespace", 63, 70, true},
      {"Color", "enum", 64, 66, true},              // a namespace hides nothing
      {"field", "property", 72, 72, false},         // outside the grounding kinds at the top level
      {"settings", "variable", 74, 80, true},
      {"Handler", "class", 75, 78, false},          // inside a variable alone
      {"ROUTES", "constant", 82, 90, true},
      {"route", "function", 83, 85, false},         // inside a constant alone
  };
  const auto later = file("z.py");
  const auto first = file("m.py");
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    symbol(first, c.name, c.kind, c.start, c.end);
    if (c.listed) expected.emplace_back(std::string("m.py ") + c.name);
  }
  symbol(later, "late", "function", 1, 2);
  expected.emplace_back("z.py late");

  std::vector<std::string> listed;
  for (const auto& s : scope_symbols(db(), {later, first})) listed.push_back(s.path + " " + s.name);
  EXPECT_EQ(listed, expected);
}

TEST_F(GroundingQueries, AScopeSymbolCarriesEveryColumnAsStored) {
  const auto id = file("src/shop.py");
  const auto with_all = symbol(id, "Shop", "class", 3, 9, true);
  db().execute("UPDATE symbols SET signature = 'class Shop(Base)', docstring = 'A shop.', body_digest = 'abc' "
               "WHERE id = ?",
               {with_all});
  const auto bare = symbol(id, "open_shop", "function", 11, 12, false);
  const auto got = scope_symbols(db(), {id});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (ScopeSymbol{with_all, id, "src/shop.py", "Shop", "class", std::to_string(id) + ":Shop:3", 3, 9,
                                 "class Shop(Base)", "A shop.", "abc", true}));
  EXPECT_EQ(got[1], (ScopeSymbol{bare, id, "src/shop.py", "open_shop", "function", std::to_string(id) + ":open_shop:11",
                                 11, 12, std::nullopt, std::nullopt, std::nullopt, false}));
}

TEST_F(GroundingQueries, ListsAreCutIntoStatementsOfAtMostFiveHundredValues) {
  std::vector<std::string> paths;
  {
    auto block = db().transaction();
    for (int i = 0; i < 1001; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "pkg/f%04d.py", i);
      paths.emplace_back(name);
      file(name, i == 7 ? "" : "python");
    }
  }
  std::vector<std::string> asked(paths.rbegin(), paths.rend());  // out of order on purpose
  auto& statements = record_statements();
  const auto files = scope_files(db(), asked);
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(question_marks(statements[0]), 500u);
  EXPECT_EQ(question_marks(statements[1]), 500u);
  EXPECT_EQ(question_marks(statements[2]), 1u);
  std::vector<std::string> got;
  for (const auto& f : files) got.push_back(f.path);
  EXPECT_EQ(got, paths);
  EXPECT_EQ(files[7].language, "");
  EXPECT_EQ(files[8].language, "python");

  // Repeats within one batch count once, unknown paths give nothing; the same in the
  // declaration counts.
  statements.clear();
  const auto few = scope_files(db(), {"pkg/f0002.py", "nowhere.py", "pkg/f0001.py", "pkg/f0002.py"});
  ASSERT_EQ(few.size(), 2u);
  EXPECT_EQ(few[0].path, "pkg/f0001.py");
  EXPECT_EQ(few[1].path, "pkg/f0002.py");
  EXPECT_EQ(question_marks(statements.at(0)), 3u);

  // An id given twice in one batch yields its declarations once; given in two batches, twice.
  const auto id = files[0].id;
  symbol(id, "run", "function", 1, 3);
  EXPECT_EQ(scope_symbols(db(), {id, id}).size(), 1u);
  std::vector<std::int64_t> ids(501, 999999);
  ids.front() = id;
  ids.back() = id;
  EXPECT_EQ(scope_symbols(db(), ids).size(), 2u);
  EXPECT_EQ(inbound_references(db(), ids).size(), 0u);
}

TEST_F(GroundingQueries, EmptyListsSendNoStatementButTheChunkTableProbe) {
  file("a.py");
  auto& statements = record_statements();
  EXPECT_TRUE(scope_files(db(), {}).empty());
  EXPECT_TRUE(scope_symbols(db(), {}).empty());
  EXPECT_TRUE(inbound_references(db(), {}).empty());
  EXPECT_TRUE(outbound_references(db(), {}).empty());
  EXPECT_TRUE(import_resolved_languages(db(), {}).empty());
  EXPECT_TRUE(declaration_counts(db(), {}).empty());
  EXPECT_TRUE(statements.empty());
  EXPECT_TRUE(mentioning_test_chunks(db(), {}).empty());
  EXPECT_TRUE(mentioning_test_chunks(db(), {"ab", "x", "é€"}).empty());
  EXPECT_EQ(statements, (std::vector<std::string>(
                            2, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'code_chunks'")));
}

std::vector<InboundReference> sorted_inbound(std::vector<InboundReference> refs) {
  std::sort(refs.begin(), refs.end(), [](const InboundReference& a, const InboundReference& b) {
    return std::tie(a.source_path, a.target_id, a.resolution) < std::tie(b.source_path, b.target_id, b.resolution);
  });
  return refs;
}

std::vector<OutboundReference> sorted_outbound(std::vector<OutboundReference> refs) {
  std::sort(refs.begin(), refs.end(), [](const OutboundReference& a, const OutboundReference& b) {
    return std::tie(a.source_path, a.target.id, a.resolution) < std::tie(b.source_path, b.target.id, b.resolution);
  });
  return refs;
}

TEST_F(GroundingQueries, ReferencesAcrossAPageAreCountedPerSourceFileTargetAndResolution) {
  const auto page = file("page.py");
  const auto util = file("page_util.py");
  const auto other = file("other.py");
  const auto test = file("tests/test_page.py", "python", true);
  const auto page_anchor = symbol(page, "page.py", "toplevel", 1, 40);
  const auto run = symbol(page, "run", "function", 2, 10);
  const auto name = symbol(page, "name", "property", 12, 12);
  const auto helper = symbol(page, "helper", "function", 14, 20);
  const auto tool = symbol(util, "tool", "function", 1, 5);
  const auto other_anchor = symbol(other, "other.py", "toplevel", 1, 30);
  const auto caller1 = symbol(other, "caller1", "function", 2, 8);
  const auto caller2 = symbol(other, "caller2", "function", 10, 18);
  const auto test_run = symbol(test, "test_run", "function", 1, 4);

  edge(caller1, run, "import");
  edge(caller2, run, "import");            // two callers, one group: refs 2
  edge(caller1, helper, "local");
  edge(caller2, helper, "unique");         // one target, two resolutions: two groups
  edge(helper, run, "local");              // a caller in the same file
  edge(test_run, run, "");                 // no resolution reads as legacy
  edge(test_run, name, "ambiguous");       // guesses and attributes count inbound
  edge(other_anchor, run, "unique", "import");  // a source the listed condition rejects counts
  edge(caller1, page_anchor, "import", "import");  // a target it rejects does not
  edge(run, caller1, "import");
  edge(page_anchor, caller1, "import", "import");  // refs 2 with the one above
  edge(run, caller1, "local", "type");
  edge(run, tool, "unique");               // another file of the page is outside its own file
  edge(run, helper, "local");              // the same file: never outbound
  for (const char* resolution : {"ambiguous", "model", "legacy", "external"}) {
    edge(run, caller2, resolution, std::string("kind_") + resolution);  // no guesses outbound
  }
  edge(helper, other_anchor, "import", "import");  // a rejected target

  const auto in = sorted_inbound(inbound_references(db(), {page}));
  // Each group names its distinct referring symbols too.
  const std::vector<InboundReference> expected_in = sorted_inbound({
      {"other.py", run, "page.py", "run", "function", "import", 2, {caller1, caller2}},
      {"other.py", run, "page.py", "run", "function", "unique", 1, {other_anchor}},
      {"other.py", helper, "page.py", "helper", "function", "local", 1, {caller1}},
      {"other.py", helper, "page.py", "helper", "function", "unique", 1, {caller2}},
      {"page.py", run, "page.py", "run", "function", "local", 1, {helper}},
      {"page.py", helper, "page.py", "helper", "function", "local", 1, {run}},
      {"tests/test_page.py", run, "page.py", "run", "function", "legacy", 1, {test_run}},
      {"tests/test_page.py", name, "page.py", "name", "property", "ambiguous", 1, {test_run}},
  });
  EXPECT_EQ(in, expected_in);
  EXPECT_EQ(sorted_inbound(inbound_references(db(), {page, page})), expected_in);

  const auto out = sorted_outbound(outbound_references(db(), {page, util}));
  ASSERT_EQ(out.size(), 3u);
  const auto caller1_symbol = ScopeSymbol{caller1, other, "other.py", "caller1", "function",
                                          std::to_string(other) + ":caller1:2", 2, 8, std::nullopt,
                                          std::nullopt, std::nullopt, false};
  EXPECT_EQ(out[0].target.name, "tool");  // written before caller1
  EXPECT_EQ(out[0].resolution, "unique");
  EXPECT_EQ(out[1], (OutboundReference{"page.py", caller1_symbol, "import", 2}));
  EXPECT_EQ(out[2], (OutboundReference{"page.py", caller1_symbol, "local", 1}));

  // Given again in a second batch, a file's groups come back twice.
  std::vector<std::int64_t> ids(501, 999999);
  ids.front() = page;
  ids.back() = page;
  EXPECT_EQ(inbound_references(db(), ids).size(), 2 * expected_in.size());
  EXPECT_EQ(outbound_references(db(), ids).size(), 2 * out.size());
}

TEST_F(GroundingQueries, ImportResolvedLanguagesAndDeclarationCountsComeFromTheIndex) {
  const auto py = file("a.py", "python");
  const auto py2 = file("b.py", "python");
  const auto ts = file("c.ts", "typescript");
  const auto ts2 = file("d.ts", "typescript");
  const auto go = file("e.go", "go");
  const auto a = symbol(py, "a", "function", 1, 2);
  const auto b = symbol(py2, "b", "function", 1, 2);
  const auto c = symbol(ts, "c", "function", 1, 2);
  const auto d = symbol(ts2, "d", "function", 1, 2);
  symbol(py2, "inner", "function", 1, 1);  // strictly inside b: no declaration
  symbol(go, "e.go", "toplevel", 1, 9);
  edge(a, b, "import");
  edge(c, d, "local");
  edge(d, c, "unique");

  auto& statements = record_statements();
  EXPECT_EQ(import_resolved_languages(db(), {"python", "typescript", "python", "go", "python", "rust"}),
            (std::set<std::string>{"python"}));
  EXPECT_EQ(statements.size(), 4u);  // one per distinct language

  const auto counts = declaration_counts(db(), {"b.py", "a.py", "b.py", "e.go", "nowhere.py"});
  EXPECT_EQ(counts.size(), 2u);
  ASSERT_NE(counts.find("a.py"), nullptr);
  EXPECT_EQ(*counts.find("a.py"), 1);
  EXPECT_EQ(*counts.find("b.py"), 1);  // the function inside b is hidden
  EXPECT_FALSE(counts.contains("e.go"));
}

// The needles asked and the chunks expected, by file path and chunk number.
struct MentionCase {
  const char* what;
  std::vector<std::string> needles;
  std::vector<std::string> expected;  // "path#chunk"
};

TEST_F(GroundingQueries, MentioningTestChunksFindsTestChunksThatHoldANeedle) {
  const auto users_test = file("tests/test_users.py", "python", true);
  const auto users = file("src/users.py", "python", false);
  const auto other_test = file("tests/test_other.py", "python", true);
  chunk(users_test, 0, "def test_lookup():\n    assert Get_User(1)");
  chunk(users_test, 1, "getXuser() and fetch_account()");
  chunk(users_test, 2, "nothing to see");
  chunk(users, 0, "def get_user(id):\n    return fetch_account(id) or only_in_production()");
  chunk(other_test, 0, "get_user with a nul", std::string("get_user with a\0nul", 19));
  std::vector<std::string> many;
  for (int i = 0; i < 500; ++i) many.push_back("absent_needle_" + std::to_string(i));
  many.push_back("fetch_account");  // the 501st distinct needle is not sought

  const std::vector<MentionCase> cases = {
      {"case is ignored and _ is any character", {"get_user"},
       {"tests/test_users.py#0", "tests/test_users.py#1", "tests/test_other.py#0"}},
      {"a chunk with two needles comes once", {"fetch_account", "getXuser", "fetch_account"},
       {"tests/test_users.py#1"}},
      {"found only in production code", {"only_in_production"}, {}},
      {"short needles are dropped", {"ge", "fetch_account"}, {"tests/test_users.py#1"}},
      {"the first 500 needles", many, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& mention : mentioning_test_chunks(db(), c.needles)) {
      std::string place = "?";
      for (const auto& row : db().fetchall("SELECT f.path, c.rowid % ? FROM code_chunks c JOIN files f ON f.id = "
                                           "c.rowid / ? WHERE coalesce(c.exact, c.text) = ?",
                                           {CODE_CHUNK_STRIDE, CODE_CHUNK_STRIDE, mention.text})) {
        place = row.at(0).as_text() + "#" + row.at(1).as_text();
      }
      EXPECT_EQ(place.substr(0, place.find('#')), mention.path) << c.what;
      got.push_back(place);
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
  // The true text of a chunk whose text holds a NUL.
  const auto nul = mentioning_test_chunks(db(), {"with a"});
  ASSERT_EQ(nul.size(), 1u);
  EXPECT_EQ(nul[0].text, std::string("get_user with a\0nul", 19));
}

TEST_F(GroundingQueries, MentioningTestChunksKeepsTheFirstTwoThousandChunksInChunkOrder) {
  // Chunks of two test files and a production file, written out of chunk order, each
  // holding one of two needles: more qualify than the limit keeps.
  const auto production = file("src/core.py");
  const auto first = file("tests/test_a.py", "python", true);
  const auto second = file("tests/test_b.py", "python", true);
  {
    auto block = db().transaction();
    for (int n = 1499; n >= 0; --n) {
      chunk(second, n, (n % 2 ? "beta " : "alpha ") + std::to_string(n));
      chunk(production, n, "alpha " + std::to_string(n));
      chunk(first, n, (n % 3 ? "alpha " : "beta ") + std::to_string(n));
    }
  }
  std::vector<std::string> expected;
  for (const auto& row : db().fetchall("SELECT text FROM code_chunks WHERE rowid >= ? AND rowid < ? ORDER BY rowid "
                                       "LIMIT 2000",
                                       {first * CODE_CHUNK_STRIDE, (second + 1) * CODE_CHUNK_STRIDE})) {
    expected.push_back(row.at(0).as_text());
  }
  ASSERT_EQ(expected.size(), 2000u);
  // SQLite's switch that reverses every scan whose order no ORDER BY fixes shows whether
  // the rows kept depend on the plan. Inside a block every statement runs on the writer,
  // the one connection the switch is set on.
  for (const bool reversed : {false, true}) {
    auto block = db().transaction();
    db().execute(reversed ? "PRAGMA reverse_unordered_selects = ON" : "PRAGMA reverse_unordered_selects = OFF");
    for (const auto& needles : {std::vector<std::string>{"beta", "alpha"}, std::vector<std::string>{"alpha", "beta"}}) {
      std::vector<std::string> got;
      for (const auto& mention : mentioning_test_chunks(db(), needles)) got.push_back(mention.text);
      EXPECT_EQ(got, expected) << (reversed ? "scans reversed" : "scans in order");
    }
    db().execute("PRAGMA reverse_unordered_selects = OFF");
  }
}

}  // namespace
}  // namespace vantel_zorvane::storage
