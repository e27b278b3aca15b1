// A page file written back from its stored chunks: its text cut into chunks again gives the
// chunks it was made from (short pages, a long section cut into overlapping windows, a
// repeated heading, a section shorter than the least repeat), and only a missing or empty
// file is written back, never one that stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/wiki/author/page_finish.h"
#include "vantel_zorvane/wiki/author/page_restore.h"
#include "vantel_zorvane/wiki/publish/page_chunks.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string words(const std::string& stem, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : (i % 12 == 0 ? "\n" : " ")) + stem + std::to_string(i);
  return text;
}

struct PageCase {
  std::string name;
  std::string body;  // the page's text after its front matter
};

// The chunk texts of `text` as a page with no other page stores them.
std::vector<std::string> chunk_texts(const std::string& text, const config::Value& settings) {
  std::vector<std::string> out;
  const auto [size, overlap] = chunk_sizes(settings);
  for (const storage::WikiChunk& chunk : make_chunks(searchable_text(text), Json::array(), {}, {}, size, overlap)) {
    out.push_back(chunk.content);
  }
  return out;
}

TEST(PageRestore, APageWrittenBackFromItsChunksGivesTheSameChunksAgain) {
  const std::vector<PageCase> cases = {
      {"short", "# Overview\n\nA short page.\n\n## Purpose\n\nIt says little."},
      {"long section", "# Guide\n\n" + words("alpha", 40) + "\n\n## Details\n\n" + words("beta", 900) + "\n\n## End\n\nDone."},
      {"repeated heading", "# Notes\n\n## Part\n\nThe first part.\n\n## Part\n\nThe second part, its own words."},
      {"tiny sections", "# T\n\n## A\n\nx.\n\n## B\n\ny."},
  };
  config::Value settings = config::default_config().values.at("wiki");
  settings["chunk_words"] = 120;
  settings["chunk_overlap"] = 30;
  for (const PageCase& page : cases) {
    SCOPED_TRACE(page.name);
    test_support::TempDir dir;
    storage::Repository repository(dir.path() / "index.db");
    const fs::path wiki_dir = dir.path() / "wiki";
    const std::string original = "---\npage_id: \"guide\"\ntitle: \"Guide\"\ntype: \"guide\"\nlevel: \"module\"\n---\n" + page.body + "\n";
    storage::WikiPageFields fields;
    fields.rel_path = "pages/guide.md";
    fields.page_type = "guide";
    const std::int64_t page_fk = repository.wiki.upsert_wiki_page("main", "guide", "Guide", fields);
    ChunkScope scope;
    store_chunks(repository.wiki, page_fk, "main",
                 chunk_and_embed(searchable_text(original), Json::array(), scope, settings, nullptr, nullptr, "Guide"), "");

    // A file that stands is left as it is, whatever it holds.
    test_support::write_file(wiki_dir / "pages/guide.md", "kept as it is\n");
    EXPECT_EQ(write_back_page_files(repository.wiki, "main", wiki_dir), std::vector<std::string>{});
    EXPECT_EQ(test_support::read_text(wiki_dir / "pages/guide.md"), "kept as it is\n");

    for (const bool emptied : {false, true}) {
      if (emptied) {
        test_support::write_file(wiki_dir / "pages/guide.md", " \n");
      } else {
        fs::remove(wiki_dir / "pages/guide.md");
      }
      EXPECT_EQ(write_back_page_files(repository.wiki, "main", wiki_dir), std::vector<std::string>{"guide"});
      const std::string written = test_support::read_text(wiki_dir / "pages/guide.md");
      EXPECT_EQ(chunk_texts(written, settings), chunk_texts(original, settings)) << written;
      EXPECT_EQ(written.rfind("---\npage_id: \"guide\"\ntitle: \"Guide\"\ntype: \"guide\"\nlevel: \"module\"\n---\n", 0), 0u);
      // Written once: the next pass finds the file and writes nothing.
      EXPECT_EQ(write_back_page_files(repository.wiki, "main", wiki_dir), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
