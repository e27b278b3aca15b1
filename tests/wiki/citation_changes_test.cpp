// Citations over a real index whose code changes: a renamed function beside a namesake of
// each kind is found again only as a declaration of its own kind, else lost, and the page,
// its row, its chunk and its digest agree; citations of route files whose paths hold
// brackets are stored, moved by an edit, and found by the lint and the refresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/author/page_finish.h"
#include "vantel_zorvane/wiki/cite/citation_refresh.h"
#include "vantel_zorvane/wiki/ground/page_digests.h"
#include "vantel_zorvane/wiki/lint/wiki_lint.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string changes_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CitationChanges : public test_support::IndexerFixture {
 protected:
  fs::path wiki_dir() const { return root_ / "memory" / "deep-wiki" / "main"; }

  // Stores one page of `text` whose citations check_citations makes against the index (as a
  // save stores them), with its chunk and its digest.
  void store_page(const std::string& page_id, const std::string& text) {
    CitedFiles files(repository_->symbols, root_);
    const CheckedCitations checked = check_citations(text, files);
    ASSERT_TRUE(checked.dropped.empty()) << checked.dropped.front().citation << " " << checked.dropped.front().reason;
    storage::WikiPageFields fields;
    fields.rel_path = "pages/" + page_id + ".md";
    fields.citations = checked.citations;
    fields.content_hash = text_hash(checked.text);
    const std::int64_t row = repository_->wiki.upsert_wiki_page("main", page_id, page_id, fields);
    storage::WikiChunk chunk;
    chunk.content = checked.text;
    chunk.embedding = {0.25, 0.5};
    chunk.citations = checked.citations;
    repository_->wiki.replace_wiki_chunks(row, "main", {chunk}, "test-model");
    test_support::write_file(wiki_dir() / fields.rel_path, checked.text);
    Json digests = Json::object();
    digests[page_id] = {{"page_id", page_id}, {"citations", checked.citations}};
    utils::JsonDumpOptions dump;
    dump.indent = 2;
    atomic_write(wiki_dir() / DIGESTS_FILE, utils::json_dumps(digests, dump));
  }

  // The cited lines of the page as its file, its row, its chunk and its digest hold them.
  std::vector<std::string> cited_everywhere(const std::string& page_id) {
    std::vector<std::string> places;
    for (const CitationMatch& match : prose_citations(changes_read(wiki_dir() / ("pages/" + page_id + ".md")))) {
      places.push_back(fmt::format("file {}:{}-{}", match.key.path, match.key.line_start, match.key.line_end));
    }
    const auto row = repository_->wiki.get_wiki_page("main", page_id);
    for (const Json& citation : row->citations) {
      places.push_back(fmt::format("row {}:{}-{}", citation["path"].get<std::string>(), citation["line_start"].dump(),
                                   citation["line_end"].dump()));
    }
    for (const std::string& text : column("SELECT c.citations FROM wiki_chunks c JOIN wiki_pages p ON p.id = c.page_fk "
                                          "WHERE p.page_id = ?",
                                          {page_id})) {
      for (const Json& citation : Json::parse(text)) {
        places.push_back(fmt::format("chunk {}:{}-{}", citation["path"].get<std::string>(),
                                     citation["line_start"].dump(), citation["line_end"].dump()));
      }
    }
    const Json digests = Json::parse(changes_read(wiki_dir() / DIGESTS_FILE));
    for (const Json& citation : digests[page_id]["citations"]) {
      places.push_back(fmt::format("digest {}:{}-{}", citation["path"].get<std::string>(),
                                   citation["line_start"].dump(), citation["line_end"].dump()));
    }
    return places;
  }
};

// A module function renamed is lost beside a namesake of any shape, a same-named method of a
// class in its file among them: a name finds a declaration again only in its own container.
TEST_F(CitationChanges, ARenamedFunctionIsNeverMovedOntoANamesakeOfAnotherShapeOrContainer) {
  struct Namesake {
    std::string label;
    std::string code;            // declares a `timeout` of another shape after the function
    std::string found_at_lines;  // "" when the citation is lost
  };
  const std::string function = "export function timeout(ms: number): number {\n  return ms * 2;\n}\n";
  const std::vector<Namesake> cases = {
      {"a property", "export interface Options {\n  retries: number;\n  timeout: number;\n}\n", ""},
      {"a method", "export class Client {\n  timeout(ms: number): number {\n    return ms;\n  }\n}\n", ""},
      {"a class", "export class timeout {\n  run(): void {}\n}\n", ""},
      {"a variable", "export const timeout = 5;\n", ""},
  };
  for (const Namesake& c : cases) {
    SCOPED_TRACE(c.label);
    clear();
    commit_and_index({{"src/client.ts", function + "\n" + c.code}});
    store_page("client", "The `timeout` function doubles the delay it is given [src/client.ts:L1-L3].\n");
    write("src/client.ts", "// timers\n\n" + std::string(function).replace(16, 7, "timeoutRequest") + "\n" + c.code);
    test_support::git(root_, {"commit", "-q", "-am", "rename timeout"});
    pass();

    const CitationRefresh refresh = refresh_citations(*repository_, "main", wiki_dir(), root_);
    const std::string lines = c.found_at_lines.empty() ? "1-3" : c.found_at_lines;
    const std::vector<std::string> expected = {"file src/client.ts:" + lines, "row src/client.ts:" + lines,
                                               "chunk src/client.ts:" + lines, "digest src/client.ts:" + lines};
    EXPECT_EQ(cited_everywhere("client"), expected);
    if (c.found_at_lines.empty()) {
      EXPECT_EQ(refresh.lost, (std::vector<LostCitation>{{"client", "src/client.ts", "L1-L3", "timeout"}}));
      EXPECT_EQ(refresh.repaired, 0);
    } else {
      EXPECT_TRUE(refresh.lost.empty());
      EXPECT_EQ(refresh.repaired, 1);
    }
    const CitationRefresh again = refresh_citations(*repository_, "main", wiki_dir(), root_);
    EXPECT_EQ(again.pages_written, 0);
    EXPECT_EQ(cited_everywhere("client"), expected);
  }
}

TEST_F(CitationChanges, RouteFilesWhosePathsHoldBracketsAreCitedMovedAndLinted) {
  const std::string handler = "export function load(id: string): string {\n  return id;\n}\n";
  const std::string page = "export default function Page(): string {\n  return 'slug';\n}\n";
  commit_and_index({{"src/[id].ts", handler}, {"app/[slug]/page.tsx", page}});
  store_page("routes", "The `load` handler reads the id of its route [src/[id].ts:L1-L3]. The `Page` component "
                       "renders the slug's page [app/[slug]/page.tsx:L1-L3].\n");
  const auto stored = repository_->wiki.get_wiki_page("main", "routes");
  ASSERT_EQ(stored->citations.size(), 2u);
  EXPECT_EQ(stored->citations[0]["path"], "src/[id].ts");
  EXPECT_EQ(stored->citations[0]["name"], "load");
  EXPECT_EQ(stored->citations[1]["path"], "app/[slug]/page.tsx");

  write("src/[id].ts", "// route\n// handler\n" + handler);
  write("app/[slug]/page.tsx", "// route\n// page\n" + page);
  test_support::git(root_, {"commit", "-q", "-am", "two lines above each declaration"});
  pass();

  LintInputs lint;
  lint.repository = repository_.get();
  lint.repo_root = root_;
  lint.branch = "main";
  lint.wiki_dir = wiki_dir();
  const Json answer = lint_wiki(lint);
  EXPECT_EQ(answer["citations"]["moved"], 2) << answer.dump(2);
  bool moved_finding = false;
  for (const Json& finding : answer["findings"]) moved_finding = moved_finding || finding["kind"] == CITATION_MOVED_KIND;
  EXPECT_TRUE(moved_finding) << answer.dump(2);

  const CitationRefresh refresh = refresh_citations(*repository_, "main", wiki_dir(), root_);
  EXPECT_EQ(refresh.repaired, 2);
  EXPECT_TRUE(refresh.lost.empty());
  EXPECT_EQ(cited_everywhere("routes"),
            (std::vector<std::string>{"file src/[id].ts:3-5", "file app/[slug]/page.tsx:3-5", "row src/[id].ts:3-5",
                                      "row app/[slug]/page.tsx:3-5", "chunk src/[id].ts:3-5",
                                      "chunk app/[slug]/page.tsx:3-5", "digest src/[id].ts:3-5",
                                      "digest app/[slug]/page.tsx:3-5"}));
  EXPECT_EQ(lint_wiki(lint)["citations"]["moved"], 0);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
