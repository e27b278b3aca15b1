// The wiki store over a real index: rxjs's operators indexed, one page per operator file
// citing its real declarations, each declaration a chunk with its TF-IDF vector. A search
// names the asked operator's page first, and deleting a page leaves none of its chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/storage/wiki_tables/wiki_store.h"

namespace vantel_zorvane::storage {
namespace {

namespace fs = std::filesystem;

// SetUp writes and indexes the operator sources and creates the embedding engine. The pages are
// stored separately by store_pages(), which a test must call before it searches.
class WikiStoreRxjsTest : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    const fs::path operators = fs::path(VZ_SOURCE_DIR) / "node_modules" / "rxjs" / "src" / "internal" / "operators";
    // The iterator throws if the directory is missing, so a tree without rxjs installed fails the
    // setup instead of testing an empty index.
    for (const auto& entry : fs::directory_iterator(operators)) {
      if (entry.path().extension() != ".ts") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      write("src/operators/" + entry.path().filename().string(), text.str());
    }
    // The index pass reads what was written above, so opening and indexing must come after the
    // loop.
    open();
    pass(true);
    engine_ = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                           std::make_shared<embedding::TFIDFEmbeddingBackend>());
  }

  // One page per file, a chunk per declaration citing its lines.
  void store_pages() {
    auto& wiki = repository_->wiki;
    for (const auto& path : column("SELECT path FROM files ORDER BY path")) {
      // The stem, such as "switchMap" for switchMap.ts, becomes both page id and title, and the
      // test looks pages up by it.
      const std::string stem = fs::path(path).stem().string();
      std::vector<WikiChunk> chunks;
      nlohmann::ordered_json citations = nlohmann::ordered_json::array();
      std::vector<std::string> symbols;
      // COALESCE turns a missing docstring into empty text, so it can be appended to the content
      // below.
      for (const auto& row : repository_->db().fetchall(
               "SELECT s.name, s.kind, s.start_line, s.end_line, COALESCE(s.docstring, '') FROM symbols s JOIN files f "
               "ON f.id = s.file_id WHERE f.path = ? ORDER BY s.start_line, s.id",
               {path})) {
        const auto name = row[0].as_text();
        const nlohmann::ordered_json citation = {
            {"path", path}, {"line_start", row[2].as_int()}, {"line_end", row[3].as_int()}, {"symbol", name}};
        citations.push_back(citation);
        symbols.push_back(name);
        WikiChunk chunk;
        chunk.heading = name;
        chunk.content = "The " + row[1].as_text() + " " + name + " [" + path + ":L" + row[2].as_text() + "-L" +
                        row[3].as_text() + "]. " + row[4].as_text();
        chunk.citations = nlohmann::ordered_json::array({citation});
        // The stem is embedded with every chunk, which ties helper declarations to their
        // operator's name. The stored content does not get this prefix.
        chunk.embedding = engine_->embed_single(stem + "\n" + name + "\n" + chunk.content);
        chunks.push_back(std::move(chunk));
      }
      // A file without symbols gets no page, so pages_ can be lower than the number of files.
      if (chunks.empty()) continue;
      WikiPageFields fields;
      fields.source_files = {path};
      fields.symbols = symbols;
      fields.citations = citations;
      const auto page = wiki.upsert_wiki_page("main", stem, stem, fields);
      // The backend name stored here must be the one passed to the search, or the chunks are not
      // found.
      wiki.replace_wiki_chunks(page, "main", chunks, engine_->backend_name());
      ++pages_;
    }
  }

  std::shared_ptr<embedding::EmbeddingEngine> engine_;
  int pages_ = 0;
};

TEST_F(WikiStoreRxjsTest, ASearchNamesTheAskedOperatorsPageFirst) {
  store_pages();
  // Being first means something only among many rivals, so the test stops here if too few pages
  // were stored.
  ASSERT_GT(pages_, 90);
  auto& wiki = repository_->wiki;
  const std::string backend = engine_->backend_name();
  struct Case {
    std::string question;
    std::vector<std::string> terms;
    std::string page;
  };
  for (const Case& c : {
           // This question has no terms and is ranked by vectors alone; the others also rank by
           // words.
           Case{"switchMap", {}, "switchMap"},
           Case{"how does debounceTime wait before it emits", {"debounceTime"}, "debounceTime"},
           Case{"what does mergeMap do with each value", {"mergeMap"}, "mergeMap"},
           Case{"distinctUntilChanged", {"distinctUntilChanged"}, "distinctUntilChanged"},
       }) {
    SCOPED_TRACE(c.question);
    const auto hits = wiki.search_wiki_chunks(engine_->embed_single(c.question), "main", backend, 10, c.terms);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits.front().page_id, c.page);
    EXPECT_EQ(hits.front().rel_path, "");
    ASSERT_FALSE(hits.front().citations.empty());
    EXPECT_EQ(hits.front().citations[0]["path"], "src/operators/" + c.page + ".ts");
    // A fused score is present exactly when terms were given.
    for (const auto& hit : hits) EXPECT_EQ(hit.score.has_value(), !c.terms.empty());
  }
  // The pages citing a file are found by it; deleting one leaves none of its chunks.
  const auto citing = wiki.wiki_pages_citing("main", {"src\\operators\\switchMap.ts"});
  ASSERT_EQ(citing.size(), 1u);
  const auto id = citing[0].id;
  EXPECT_TRUE(wiki.delete_wiki_page("main", "switchMap"));
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_chunks WHERE page_fk = ?", {id}), "0");
  // The limit is raised from 10 to 50 to look further down the ranking for leftovers of the
  // deleted page.
  for (const auto& hit : wiki.search_wiki_chunks(engine_->embed_single("switchMap"), "main", backend, 50)) {
    EXPECT_NE(hit.page_id, "switchMap");
  }
}

}  // namespace
}  // namespace vantel_zorvane::storage
