// The generator's publishing over a real index: README.md and manifest.json written from the
// stored pages whose files have text (README first, index.md deleted, the manifest indented
// with escaped non-ASCII and no final newline, both 0644), a lint summary published once and
// not again while it holds, a busy wiki left alone, and a directory that holds another
// branch's wiki refused. The quality record's measures on a table of wikis.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/file_text.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/lint/wiki_quality.h"
#include "vantel_zorvane/wiki/plan/page_staleness.h"
#include "vantel_zorvane/wiki/publish/publishing.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Gives the permission bits alone: the 0777 mask drops the file type bits that stat puts in the
// same field. A file that can't be read by stat gives -1, which equals no real mode, so a missing
// file fails a comparison with 0644 instead of passing by chance.
int publish_mode(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 0777);
}

// Each test starts from a freshly indexed repository, adds rows and page files with store, then
// publishes through a generator and reads the results back from wiki_dir_. The rows live in the
// repository and the page text on disk, and what gets published depends on both.
class WikiPublish : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    // Two files count as production code and the test file does not. The coverage figures below
    // rest on this: one covered file gives 1 / 2 = 0.5, so adding a production file here changes
    // the expected manifest bytes.
    commit_and_index({{"shop/cart.py", "def total(items):\n    return sum(items)\n"},
                      {"shop/prices.py", "def price(item):\n    return 1\n"},
                      {"tests/test_cart.py", "def test_total():\n    assert True\n"}});
    wiki_dir_ = root_ / "memory" / "deep-wiki" / "main";
  }

  // Each call builds a separate generator over the same repository and the same wiki_dir_,
  // whatever branch is asked for. That lets a test point two branches at one directory. The
  // generator gets a raw pointer to the fixture's repository, so it must not outlive the test.
  std::unique_ptr<WikiGenerator> generator(const std::string& branch = "main") {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.wiki_config = config::default_config().values.at("wiki");
    options.branch = branch;
    options.wiki_dir = wiki_dir_;
    return std::make_unique<WikiGenerator>(std::move(options));
  }

  // Stores a page and, unless `text` is empty, its file.
  void store(const std::string& page_id, const std::string& title, const std::string& text,
             std::vector<std::string> files, const std::string& model = "m1") {
    storage::WikiPageFields fields;
    fields.rel_path = "pages/" + page_id + ".md";
    fields.source_files = std::move(files);
    // The hash is taken from the same text that goes into the file, so row and file agree. It is
    // computed for an empty text too, where no file is written.
    fields.content_hash = text_hash(text);
    fields.model = model;
    fields.summary = "About " + title + ".";
    fields.page_type = "subsystem";
    // Rows are stored under "main" even when a test later publishes for another branch, so such a
    // generator finds none of these rows under its own branch name.
    repository_->wiki.upsert_wiki_page("main", page_id, title, fields);
    if (!text.empty()) atomic_write(wiki_dir_ / fields.rel_path, text);
  }

  fs::path wiki_dir_;
};

TEST_F(WikiPublish, WritesReadmeAndManifestFromTheListedStoredPages) {
  // The dash and the accented letters in the title are there for the escaping checks on the
  // manifest further down.
  store("cart", "Cart — ünïcode", "# Cart\n\nThe cart [shop/cart.py:L1-L2].\n", {"shop/cart.py"});
  store("prices", "Prices", "", {"shop/prices.py"});  // no file: not listed, but a row of the record
  atomic_write(wiki_dir_ / LEGACY_INDEX_FILE, "old index\n");

  auto publisher = generator();
  WikiBuildResult result;
  result.git_commit = "abc123";
  // Coverage is counted from the stored rows, not from the pages that get listed. The row for
  // prices has no file but still covers shop/prices.py, so this is 2 while the manifest lists one
  // page.
  result.files_covered = publisher->covered_files_stored();
  result.tokens_in = 7;
  publisher->write_index_and_manifest(result, std::string("2026-01-02T03:04:05Z"));

  EXPECT_FALSE(fs::exists(wiki_dir_ / LEGACY_INDEX_FILE));
  const std::string manifest_text = test_support::read_text(wiki_dir_ / MANIFEST_FILE);
  // This has to stop the test on an empty text, because back() on an empty string is undefined.
  ASSERT_FALSE(manifest_text.empty());
  EXPECT_NE(manifest_text.back(), '\n');
  EXPECT_NE(manifest_text.find("\\u00fc"), std::string::npos) << "non-ASCII is escaped";
  EXPECT_EQ(manifest_text.find("ü"), std::string::npos);
  EXPECT_EQ(publish_mode(wiki_dir_ / MANIFEST_FILE), 0644);
  EXPECT_EQ(publish_mode(wiki_dir_ / README_FILE), 0644);

  const Json manifest = Json::parse(manifest_text);
  utils::JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = true;
  // Parsing and dumping again must give the same bytes. This works because Json keeps keys in the
  // order read; a type that sorts its keys would fail here even on a correct manifest.
  EXPECT_EQ(utils::json_dumps(manifest, options), manifest_text) << "two-space indent, keys as written";
  std::vector<std::string> keys;
  for (const auto& [key, value] : manifest.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "branch", "title", "description", "view", "generated_at",
                                            "model", "models", "embedding_backend", "git_commit", "sections", "stats",
                                            "pages"}));
  EXPECT_EQ(manifest["schema_version"], MANIFEST_SCHEMA_VERSION);
  EXPECT_EQ(manifest["branch"], "main");
  EXPECT_EQ(manifest["title"], "repo");
  EXPECT_EQ(manifest["description"], "Auto-generated deep wiki for repo");
  EXPECT_EQ(manifest["generated_at"], "2026-01-02T03:04:05Z");
  EXPECT_EQ(manifest["model"], "m1");
  // Both rows were stored with model m1, yet the count is 1: only listed pages are counted by
  // model.
  EXPECT_EQ(manifest["models"], Json({{"m1", 1}}));
  EXPECT_EQ(manifest["embedding_backend"], "none");
  EXPECT_EQ(manifest["git_commit"], "abc123");
  ASSERT_EQ(manifest["pages"].size(), 1u);
  EXPECT_EQ(manifest["pages"][0]["id"], "cart");
  EXPECT_EQ(manifest["stats"]["pages"], 1);
  EXPECT_EQ(manifest["stats"]["files_covered"], 2) << "both production files are documented by a stored row";
  EXPECT_EQ(manifest["stats"]["tokens_in"], 7);
  EXPECT_TRUE(manifest["stats"]["lint"].is_null());
  EXPECT_EQ(manifest["stats"]["degraded_pages"], 0);

  const std::string readme = test_support::read_text(wiki_dir_ / README_FILE);
  // The prefix stops just before the score, so this check holds whatever the score is; the full
  // text is compared below.
  EXPECT_TRUE(readme.starts_with("# repo — Deep Wiki\n\n> Auto-generated for branch `main`. Quality score: **"))
      << readme;
  EXPECT_NE(readme.find("(pages/cart.md)"), std::string::npos) << readme;
  EXPECT_EQ(readme.find("pages/prices.md"), std::string::npos) << "a page without a file is not linked";
  // The README must be a pure function of the listed pages and the quality record in the manifest.
  // Only cart is passed to navigation, since prices has no file, and its row must exist because
  // the lookup is dereferenced unchecked.
  EXPECT_EQ(readme, build_readme("repo", "main", navigation({*repository_->wiki.get_wiki_page("main", "cart")}),
                                 manifest["stats"]["quality"]));

  // Without a time, now; the same pages publish the same README.
  const std::string before = readme;
  publisher->write_index_and_manifest(result);
  EXPECT_EQ(test_support::read_text(wiki_dir_ / README_FILE), before);
  const Json again = Json::parse(test_support::read_text(wiki_dir_ / MANIFEST_FILE));
  // The current time can't be predicted, so only its length is compared: 20 characters, as in the
  // fixed time.
  EXPECT_EQ(again["generated_at"].get<std::string>().size(), std::string("2026-01-02T03:04:05Z").size());
}

// The bytes of the manifest of a one-page wiki (the row's stored time put in).
TEST_F(WikiPublish, ManifestBytesOfAOnePageWiki) {
  store("cart", "Cart", "# Cart\n\nThe cart.\n", {"shop/cart.py"});
  auto publisher = generator();
  WikiBuildResult result;
  result.git_commit = "c0ffee";
  result.files_covered = 1;
  publisher->write_index_and_manifest(result, std::string("2026-01-02T03:04:05Z"));
  // The row's time is set when it is stored, so it is read back and spliced into the expected
  // text. The manifest's own time is passed in and can stay literal.
  const std::string generated = repository_->wiki.get_wiki_page("main", "cart")->generated_at;
  // The coverage of 0.5 is files_covered 1 over the two production files. The citation measures
  // are 0.0 because the row carries no citations. The literal opens right at the brace and closes
  // right after the last one, so a stray leading or final newline in the manifest fails the
  // comparison.
  const std::string expected = R"({
  "schema_version": 1,
  "branch": "main",
  "title": "repo",
  "description": "Auto-generated deep wiki for repo",
  "view": "full",
  "generated_at": "2026-01-02T03:04:05Z",
  "model": "m1",
  "models": {
    "m1": 1
  },
  "embedding_backend": "none",
  "git_commit": "c0ffee",
  "sections": [
    {
      "id": "code",
      "title": "Code",
      "pages": [
        "cart"
      ]
    }
  ],
  "stats": {
    "pages": 1,
    "files_covered": 1,
    "tokens_in": 0,
    "tokens_out": 0,
    "quality": {
      "score": 30,
      "coverage": 0.5,
      "avg_citations_per_page": 0.0,
      "conformance": 0.0,
      "freshness": 1.0,
      "anchored_citations": 0.0,
      "coverage_depth": 0.0,
      "business_context": false
    },
    "lint": null,
    "degraded_pages": 0
  },
  "pages": [
    {
      "id": "cart",
      "title": "Cart",
      "description": "About Cart.",
      "importance": "medium",
      "level": "module",
      "path": "pages/cart.md",
      "parent_section": null,
      "source_files": [
        "shop/cart.py"
      ],
      "related_pages": [],
      "symbols": [],
      "citations": [],
      "content_hash": ")" + text_hash("# Cart\n\nThe cart.\n") + R"(",
      "generated_at": ")" + generated + R"(",
      "model": "m1",
      "status": "built"
    }
  ]
})";
  EXPECT_EQ(test_support::read_text(wiki_dir_ / MANIFEST_FILE), expected);
}

TEST_F(WikiPublish, LintSummaryIsPublishedOnceAndKeepsTheBuildsFacts) {
  store("cart", "Cart", "# Cart\n\nThe cart.\n", {"shop/cart.py"});
  auto publisher = generator();
  // No manifest yet: the current commit and time, no tokens.
  const Json summary = {{"pages", 1}, {"findings", {{"no-crosslinks", 1}}}, {"severity", {{"medium", 0}, {"low", 1}}},
                        {"citations_repaired", 0}};
  ASSERT_TRUE(publisher->publish_lint(summary));
  const Json first = Json::parse(test_support::read_text(wiki_dir_ / MANIFEST_FILE));
  EXPECT_EQ(first["git_commit"], publisher->git_commit());
  EXPECT_FALSE(first["git_commit"].get<std::string>().empty());
  EXPECT_EQ(first["stats"]["tokens_in"], 0);
  // Comparing ordered_json objects takes key order into account, so this also checks that the
  // summary is stored with its keys as given.
  EXPECT_EQ(first["stats"]["lint"], summary);
  EXPECT_EQ(first["stats"]["quality"]["lint_findings"], Json({{"no-crosslinks", 1}}));
  // One low finding costs one point, which the README line below shows as (-1).
  EXPECT_EQ(first["stats"]["quality"]["lint_penalty"], 1);
  EXPECT_NE(test_support::read_text(wiki_dir_ / README_FILE).find("; lint 1 no-crosslinks (-1))."), std::string::npos);

  // A build's facts: a lint keeps them; a token count that is no number reads as 0.
  Json built = first;
  built["git_commit"] = "built-commit";
  built["generated_at"] = "2020-01-01T00:00:00Z";
  built["stats"]["tokens_in"] = 40;
  built["stats"]["tokens_out"] = "many";
  // Clearing the lint makes the stored summary differ from the one published next. With the old
  // summary left in place the publish would change nothing, and the text in tokens_out would never
  // be read as 0.
  built["stats"]["lint"] = nullptr;
  atomic_write(wiki_dir_ / MANIFEST_FILE, built.dump(2));
  ASSERT_TRUE(publisher->publish_lint(summary));
  const std::string manifest_text = test_support::read_text(wiki_dir_ / MANIFEST_FILE);
  const std::string readme_text = test_support::read_text(wiki_dir_ / README_FILE);
  const Json kept = Json::parse(manifest_text);
  EXPECT_EQ(kept["git_commit"], "built-commit");
  EXPECT_EQ(kept["generated_at"], "2020-01-01T00:00:00Z");
  EXPECT_EQ(kept["stats"]["tokens_in"], 40);
  EXPECT_EQ(kept["stats"]["tokens_out"], 0);

  // The same summary, keys in another order: nothing is written.
  const auto stamp = fs::last_write_time(wiki_dir_ / MANIFEST_FILE);
  // Times are compared as well as contents, because a rewrite with identical bytes would pass a
  // check on the text alone.
  const auto readme_stamp = fs::last_write_time(wiki_dir_ / README_FILE);
  // The order differs at the top level and inside severity. A plain == on these ordered_json
  // values would call them different, so the generator's comparison has to ignore key order.
  const Json reordered = {{"citations_repaired", 0}, {"severity", {{"low", 1}, {"medium", 0}}},
                          {"findings", {{"no-crosslinks", 1}}}, {"pages", 1}};
  // The result is true although nothing is written: true means the wiki already holds this
  // summary, while false is what a busy wiki gives.
  ASSERT_TRUE(publisher->publish_lint(reordered));
  EXPECT_EQ(test_support::read_text(wiki_dir_ / MANIFEST_FILE), manifest_text);
  EXPECT_EQ(fs::last_write_time(wiki_dir_ / MANIFEST_FILE), stamp);
  EXPECT_EQ(test_support::read_text(wiki_dir_ / README_FILE), readme_text);
  EXPECT_EQ(fs::last_write_time(wiki_dir_ / README_FILE), readme_stamp);
  // Repaired citations publish again.
  Json repaired = summary;
  // The findings stay the same and only this count changes, so a comparison of findings alone
  // would miss it.
  repaired["citations_repaired"] = 2;
  ASSERT_TRUE(publisher->publish_lint(repaired));
  EXPECT_EQ(Json::parse(test_support::read_text(wiki_dir_ / MANIFEST_FILE))["stats"]["lint"], repaired);
}

TEST_F(WikiPublish, BusyWikiAndAnotherBranchsDirectoryAreLeftAlone) {
  store("cart", "Cart", "# Cart\n\nThe cart.\n", {"shop/cart.py"});
  // Another live process holds the lock.
  const pid_t child = ::fork();
  // The child only has to stay alive so that its pid names a running process. It leaves through
  // _exit, so it never goes on to run the tests or the parent's exit handlers. The 30 seconds
  // bound its life if the parent stops before killing it.
  if (child == 0) {
    ::sleep(30);
    ::_exit(0);
  }
  fs::create_directories(wiki_dir_);
  // The lock carries the child's pid and the current time, so it reads as fresh and held by a
  // process other than this one.
  const std::string lock = R"({"pid": )" + std::to_string(child) + R"(, "at": )" +
                           std::to_string(static_cast<long long>(system_wall_clock())) + R"(, "nonce": "ab"})";
  atomic_write(wiki_dir_ / WRITE_LOCK_FILE, lock);
  // A held lock gives false, not an exception, and the lock file must come through byte for byte.
  EXPECT_FALSE(generator()->publish_lint(Json{{"findings", Json::object()}}));
  EXPECT_FALSE(fs::exists(wiki_dir_ / MANIFEST_FILE));
  EXPECT_EQ(test_support::read_text(wiki_dir_ / WRITE_LOCK_FILE), lock);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The test wrote this lock by hand, so it also has to remove it before the next publish can take
  // the lock.
  fs::remove(wiki_dir_ / WRITE_LOCK_FILE);

  // feature/login and feature__login share one directory: the second writer is refused.
  auto first = generator("feature/login");
  ASSERT_TRUE(first->publish_lint(Json{{"findings", Json::object()}}));
  // The manifest keeps the branch name as given, which is what tells apart two names that map to
  // one directory.
  EXPECT_EQ(Json::parse(test_support::read_text(wiki_dir_ / MANIFEST_FILE))["branch"], "feature/login");
  const std::string manifest_text = test_support::read_text(wiki_dir_ / MANIFEST_FILE);
  auto second = generator("feature__login");
  try {
    // The summary differs from the published one, so an untouched manifest can't be explained by
    // the rule that an unchanged summary is not written again.
    second->publish_lint(Json{{"findings", {{"x", 1}}}});
    ADD_FAILURE() << "the other branch's directory was written";
  } catch (const WikiBranchMismatch& error) {
    EXPECT_NE(std::string(error.what()).find("'feature/login'"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("'feature__login'"), std::string::npos) << error.what();
  }
  EXPECT_EQ(test_support::read_text(wiki_dir_ / MANIFEST_FILE), manifest_text);
  EXPECT_FALSE(fs::exists(wiki_dir_ / WRITE_LOCK_FILE)) << "the refusal released the lock";
}

storage::WikiPage quality_row(std::string id, std::string level, Json citations, std::vector<std::string> files) {
  storage::WikiPage row;
  row.page_id = std::move(id);
  // The title is copied from page_id and not from id, which has just been moved from.
  row.title = row.page_id;
  row.level = std::move(level);
  row.citations = std::move(citations);
  row.source_files = std::move(files);
  row.page_type = "subsystem";
  return row;
}

TEST(QualityScore, MeasuresOfATableOfWikis) {
  // The symbol is what makes a citation count as anchored; the second one has only a path and
  // lines.
  const Json anchored = {{"path", "a.py"}, {"line_start", 1}, {"line_end", 2}, {"symbol", "a.f"}};
  const Json loose = {{"path", "b.py"}, {"line_start", 1}, {"line_end", 2}};
  struct QualityCase {
    const char* name;
    std::vector<storage::WikiPage> rows;
    std::set<std::string> stale;
    std::int64_t covered;
    // Lists only the keys a case cares about, so other measures can change without breaking it.
    Json expected;  // the measures checked
  };
  // In the last case two citations over two pages average 1.0, one of the two has a symbol, giving
  // 0.5, and one of the two pages is stale, giving a freshness of 0.5. The stale set holds page
  // ids, not file paths. An empty wiki has nothing stale, so its freshness is 1.0.
  const std::vector<QualityCase> cases = {
      {"empty wiki",
       {},
       {},
       0,
       {{"score", 30}, {"coverage", 0.0}, {"avg_citations_per_page", 0.0}, {"freshness", 1.0},
        {"anchored_citations", 0.0}, {"coverage_depth", 0.0}}},
      {"a note counts for nothing",
       {quality_row("n", "note", Json::array({anchored}), {})},
       {},
       0,
       {{"avg_citations_per_page", 0.0}, {"anchored_citations", 0.0}}},
      {"one stale page of two, half the citations anchored",
       {quality_row("p", "module", Json::array({anchored, loose}), {"a.py"}),
        quality_row("q", "module", Json::array(), {"b.py"})},
       {"q"},
       2,
       {{"coverage", 1.0}, {"avg_citations_per_page", 1.0}, {"freshness", 0.5}, {"anchored_citations", 0.5},
        {"coverage_depth", 1.0}}},
  };
  for (const QualityCase& c : cases) {
    QualityInputs inputs;
    inputs.stale = c.stale;
    inputs.production = {"a.py", "b.py"};
    inputs.indexed = {"a.py", "b.py"};
    inputs.files_covered = c.covered;
    const Json record = quality_score(c.rows, {}, inputs);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(record[key], value) << c.name << ": " << key;
    // Without a lint summary the key is absent, not empty or null.
    EXPECT_FALSE(record.contains("lint_findings")) << c.name;
  }
  QualityInputs linted;
  linted.lint = Json{{"findings", {{"b", 30}, {"a", 1}}}};
  const Json record = quality_score({}, {}, linted);
  // The findings go in as b then a and must come out sorted. The dumped text is compared so that
  // the order is pinned.
  EXPECT_EQ(record["lint_findings"].dump(), R"({"a":1,"b":30})");
  // The 31 findings reach the ceiling of the penalty, so further ones would not lower the score.
  EXPECT_EQ(record["lint_penalty"], MAX_LINT_PENALTY);
  EXPECT_EQ(record["score"], 10);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
