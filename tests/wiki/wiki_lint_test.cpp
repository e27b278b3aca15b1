// The wiki lint over a real index and stored pages: each page's type findings, stale link
// texts, the citations a moved and renamed function leaves behind and page files that are
// missing or lie outside the wiki, in page order; nothing written; with the tests' HTTP
// server as the decisions endpoint, the citation check's findings after them, and without
// consent one skipped finding and no question asked.
#include "vantel_zorvane/wiki/lint/wiki_lint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/decision_gate.h"
#include "support/file_text.h"
#include "support/http_server.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/cite/citation_check.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/lint/page_type_lint.h"
#include "vantel_zorvane/wiki/lint/wiki_quality.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string LINT_CALC =
    "def load(path):\n"
    "    data = open(path).read()\n"
    "    return data\n"
    "\n"
    "\n"
    "def save(path, data):\n"
    "    with open(path, 'w') as out:\n"
    "        out.write(data)\n"
    "    return len(data)\n";

// Every file below a directory with its bytes.
std::map<std::string, std::string> lint_files_below(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // A missing directory gives an empty map, since the iterator below throws on a path that does
  // not exist.
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // Keys are relative to the directory and the bytes are read unconverted, so two snapshots are
    // equal exactly when the same files hold the same content.
    files[entry.path().lexically_relative(dir).string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

// The fixture keeps the symbols of calc.py as first indexed. declared_ is not refreshed when a
// test changes the file, so after store_and_move it still gives the lines and names the stored
// page cites.
class WikiLint : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index({{"src/calc.py", LINT_CALC}});
    wiki_dir_ = root_ / "memory" / "deep-wiki" / "main";
    for (const models::Symbol& symbol : repository_->symbols.get_symbols_by_path("src/calc.py")) {
      declared_[symbol.name] = symbol;
    }
    // whole() looks symbols up with at(), which throws on a missing name. A fatal failure here
    // keeps the test body from running at all.
    ASSERT_TRUE(declared_.count("load") && declared_.count("save"));
  }

  // Builds the stored form of a citation over a declaration's full line range. The symbol goes to
  // anchored() too, so the citation can be followed by its declaration and not just by its lines.
  Json whole(const std::string& name) {
    const models::Symbol& symbol = declared_.at(name);
    return anchored({{"path", "src/calc.py"}, {"line_start", symbol.start_line}, {"line_end", symbol.end_line}},
                    &symbol);
  }
  // Writes such a citation as it stands in page text. The path is fixed, so this serves citations
  // of calc.py alone.
  static std::string cite(const Json& citation) {
    return format_citation("src/calc.py", citation["line_start"].get<std::int64_t>(),
                           citation["line_end"].get<std::int64_t>());
  }
  // Stores the row and writes the page file from one text, so the recorded digest matches the
  // bytes on disk. Without a text the row gets no digest and no file is written, which is how a
  // page with a missing file is made.
  void store_page(const std::string& page_id, const std::string& title, const std::string& rel_path,
                  const std::optional<std::string>& text, const Json& citations = Json::array(),
                  const std::optional<Json>& build_cache = std::nullopt) {
    storage::WikiPageFields fields;
    fields.rel_path = rel_path;
    fields.citations = citations;
    fields.summary = "What " + title + " holds.";
    if (text) fields.content_hash = text_hash(*text);
    if (build_cache) fields.build_cache = build_cache->dump();
    repository_->wiki.upsert_wiki_page("main", page_id, title, fields);
    if (text) test_support::write_file(wiki_dir_ / rel_path, *text);
  }
  // Stores the four pages, then moves load down two lines and renames save.
  void store_and_move() {
    // Both citations are taken while the file still has its first content; the edit further down
    // is what makes them out of date.
    const Json load = whole("load");
    const Json save = whole("save");
    calc_text_ = "# Calc\n\nThe module reads with `load` " + cite(load) + ".\n\nIt writes with `save` " + cite(save) +
                 ".\n\nSee [Old helpers](helpers.md) for more.\n";
    store_page("calc", "Calc", "calc.md", calc_text_, Json::array({load, save}));
    helpers_text_ = "# Helpers\n\nSmall helpers, used by [Calc](calc.md).\n";
    // The page is now titled "Helpers" and keeps "Old helpers" as a former title, the very text
    // calc links it by. That pair is what the stale link finding needs.
    store_page("helpers", "Helpers", "helpers.md", helpers_text_, Json::array(),
               Json{{"former_titles", {"Old helpers"}}});
    store_page("gone", "Gone", "pages/gone.md", std::nullopt);
    // The path leads from deep-wiki/main up to deep-wiki/outside.md, which the next statement
    // creates. The file does exist, so its finding must come from where it lies and not from its
    // absence.
    store_page("outside", "Outside", "../outside.md", std::nullopt);
    test_support::write_file(root_ / "memory" / "deep-wiki" / "outside.md", "# Outside\n");
    write("src/calc.py", "# one\n# two\n" + std::string(LINT_CALC).replace(LINT_CALC.find("def save"), 8, "def store"));
    test_support::git(root_, {"commit", "-q", "-am", "move load, rename save"});
    pass();
  }

  // The repository pointer is borrowed from the fixture. Without a decision client the lint adds
  // no findings of the citation check, not even a skipped one, so the other tests can list exactly
  // what they expect.
  LintInputs inputs(decision::DecisionClient* client = nullptr) {
    LintInputs lint;
    lint.repository = repository_.get();
    lint.repo_root = root_;
    lint.branch = "main";
    lint.wiki_dir = wiki_dir_;
    lint.decision_client = client;
    return lint;
  }

  // Runs the page type check directly on the stored row, so a test can expect its findings without
  // fixing their wording. Call it after the pages are stored: the row is dereferenced unchecked,
  // and links are judged against the pages listed at that moment.
  std::vector<Json> type_findings(const std::string& page_id, const std::string& text) {
    const LinkedPages pages = linked_pages(repository_->wiki.list_wiki_pages("main"), wiki_dir_);
    return page_type_findings(stored_row_json(*repository_->wiki.get_wiki_page("main", page_id)), text, &pages);
  }

  fs::path wiki_dir_;
  std::map<std::string, models::Symbol> declared_;
  std::string calc_text_;
  std::string helpers_text_;
};

// The keys stand in the order the lint writes them. ordered_json keeps objects as ordered lists,
// so the same keys in another order would compare unequal.
Json lint_finding_of(const char* severity, const char* kind, const char* page, const std::string& detail) {
  return {{"severity", severity}, {"kind", kind}, {"pages", {page}}, {"detail", detail}};
}

TEST_F(WikiLint, FindsEachPagesFaultsInPageOrderAndWritesNothing) {
  store_and_move();
  // The snapshot starts one level above the wiki directory, so it also covers outside.md and
  // whatever a lint might leave beside the wiki.
  const auto files_before = lint_files_below(root_ / "memory" / "deep-wiki");
  const auto rows_before = repository_->wiki.list_wiki_pages("main");

  const Json answer = lint_wiki(inputs());

  // These are the lines save had when the page was written, 6 to 9, because the finding quotes the
  // citation as the page holds it.
  const std::string save_lines =
      "L" + std::to_string(declared_.at("save").start_line) + "-L" + std::to_string(declared_.at("save").end_line);
  // The order is part of the check: pages by id (calc, gone, helpers, outside), and within calc
  // the type findings, then the stale link, then the moved and the lost citation.
  Json expected = Json::array();
  for (Json& finding : type_findings("calc", calc_text_)) expected.push_back(std::move(finding));
  expected.push_back(lint_finding_of("low", STALE_LINK_KIND, "calc",
                                     "the link text \"Old helpers\" names page helpers by a former title; it is now "
                                     "\"Helpers\""));
  // load kept its name and just changed lines, so a build can repair the citation and the finding
  // is low. The renamed save has nothing to follow and is medium.
  expected.push_back(lint_finding_of("low", CITATION_MOVED_KIND, "calc",
                                     "1 citation cites lines the declaration left; the next wiki build or refresh "
                                     "moves them"));
  expected.push_back(lint_finding_of(
      "medium", CITATION_LOST_KIND, "calc",
      "[src/calc.py:" + save_lines + "] cites `save`, which the index no longer declares there"));
  expected.push_back(lint_finding_of("medium", MISSING_PAGE_FILE_KIND, "gone",
                                     "the page file pages/gone.md is missing or lies outside the wiki directory"));
  for (Json& finding : type_findings("helpers", helpers_text_)) expected.push_back(std::move(finding));
  expected.push_back(lint_finding_of("medium", MISSING_PAGE_FILE_KIND, "outside",
                                     "the page file ../outside.md is missing or lies outside the wiki directory"));
  EXPECT_EQ(answer["findings"], expected) << answer.dump(2);
  EXPECT_EQ(answer["branch"], "main");
  // The two pages without a usable file count as pages too.
  EXPECT_EQ(answer["pages"], 4);
  std::int64_t medium = 0;
  for (const Json& finding : expected) medium += finding["severity"] == "medium";
  // Each comparison adds 0 or 1 to medium and the rest is taken as low, which holds because the
  // findings expected here have one of these two severities.
  EXPECT_EQ(answer["counts"], (Json{{"medium", medium}, {"low", static_cast<std::int64_t>(expected.size()) - medium}}));
  EXPECT_EQ(answer["citations"]["moved"], 1);
  ASSERT_EQ(answer["citations"]["lost"].size(), 1u) << answer["citations"];
  EXPECT_EQ(answer["citations"]["lost"][0]["name"], "save");
  EXPECT_EQ(answer["warnings"], Json::array({"page outside: its file '../outside.md' is not below the wiki directory; "
                                             "its citations were not refreshed"}));

  // A lint writes nothing: no page file, digest, row or lock.
  EXPECT_EQ(lint_files_below(root_ / "memory" / "deep-wiki"), files_before);
  EXPECT_EQ(repository_->wiki.list_wiki_pages("main"), rows_before);
  // Nothing below the wiki's directory entered the index.
  EXPECT_EQ(column("SELECT path FROM files ORDER BY path"), std::vector<std::string>{"src/calc.py"});
}

// A cited file deleted from the repository leaves each of its citations a finding of the page,
// whatever lines it cites; the page stays as written.
TEST_F(WikiLint, EachCitationOfADeletedFileIsALostCitation) {
  commit_and_index({{"src/extra.py", "def helper():\n    return 1\n"}});
  // The three citations of extra.py take the three forms: a range, a single line, and L0 for the
  // whole file. The row stored below lists just the citation of load, so findings about extra.py
  // have to come from the page text.
  const std::string text = "# Calc\n\nThe module reads with `load` " + cite(whole("load")) +
                           ", helps with `helper` [src/extra.py:L1-L2] and [src/extra.py:L2], and the whole "
                           "[src/extra.py:L0].\n";
  store_page("calc", "Calc", "calc.md", text, Json::array({whole("load")}));
  const Json before = lint_wiki(inputs());
  // The control: while the file is indexed, none of the three forms counts as lost, so what
  // appears later is due to the deletion.
  for (const Json& finding : before["findings"]) EXPECT_NE(finding["kind"], CITATION_LOST_KIND) << finding.dump();

  fs::remove(root_ / "src" / "extra.py");
  test_support::git(root_, {"commit", "-q", "-am", "drop extra"});
  pass();
  const Json answer = lint_wiki(inputs());
  std::vector<Json> lost;
  for (const Json& finding : answer["findings"]) {
    if (finding["kind"] == CITATION_LOST_KIND) lost.push_back(finding);
  }
  // The whole-file citation is written as L0 in the page but reported without lines, which is why
  // the last expected entry is the bare path.
  const auto on_calc = [](const std::string& cited) {
    return lint_finding_of("medium", CITATION_LOST_KIND, "calc",
                           "[" + cited + "] cites a file the index does not hold (deleted, moved or out of scope)");
  };
  EXPECT_EQ(lost, (std::vector<Json>{on_calc("src/extra.py:L1-L2"), on_calc("src/extra.py:L2"),
                                     on_calc("src/extra.py")}))
      << answer.dump(2);
  EXPECT_EQ(test_support::read_text(wiki_dir_ / "calc.md"), text);
}

TEST_F(WikiLint, AnEmptyWikiHasNoFindings) {
  const Json answer = lint_wiki(inputs());
  // Comparing the dumped text fixes the key order as well. The backslashes before the quotes
  // around plan are literal in the raw string and match the escapes JSON writes.
  EXPECT_EQ(answer.dump(), R"({"branch":"main","pages":0,"findings":[],"counts":{"medium":0,"low":0},)"
                           R"("citations":{"moved":0,"lost":[]},"no_wiki":true,"note":"branch main has no wiki: no )"
                           R"(page is stored, so there is nothing to lint; wiki(action=\"plan\") starts one"})");
  EXPECT_FALSE(fs::exists(root_ / "memory" / "deep-wiki"));
}

// Links are checked against the pages the wiki holds: a page the wiki does not hold and a
// heading a page does not have are dead links, named, and never count as cross-links.
TEST_F(WikiLint, DeadLinksAreNamedAndNeverCountAsCrossLinks) {
  // Of the three links, reading-files matches the page's own heading and is live; store.md and
  // writing are dead. A link within the page itself does not make a cross-link either.
  store_page("calc", "Calc", "pages/calc.md",
             "# Calc\n\n## Reading files\n\nIt reads with `load`; see [the store](store.md), "
             "[reading](#reading-files) and [writing](#writing).\n");
  // The page calc exists but has no such heading, so that link is dead although its file is right.
  // The README link is live, yet it leads to no other page, so helpers still lacks a cross-link.
  store_page("helpers", "Helpers", "pages/helpers.md",
             "# Helpers\n\nUsed by [Calc](calc.md#no-such-heading) and [the index](../README.md).\n");
  // The control: a live link to a heading of another page gives neither finding.
  store_page("notes", "Notes", "pages/notes.md", "# Notes\n\nSee [reading](calc.md#reading-files).\n");
  const Json answer = lint_wiki(inputs());
  std::map<std::string, std::vector<std::string>> kinds;
  std::map<std::string, std::string> dead;
  for (const Json& finding : answer["findings"]) {
    const std::string page = finding["pages"][0];
    kinds[page].push_back(finding["kind"]);
    if (finding["kind"] == "dead-link") dead[page] = finding["detail"];
  }
  EXPECT_EQ(dead["calc"],
            "2 dead link(s): `store.md` (no such page), `#writing` (no such heading); link only pages and headings the "
            "wiki holds.");
  EXPECT_EQ(dead["helpers"],
            "1 dead link(s): `calc.md#no-such-heading` (no heading of calc); link only pages and headings the wiki "
            "holds.");
  // Asked with contains, because the subscript used above inserts an empty entry for a page
  // without a dead link.
  EXPECT_FALSE(dead.contains("notes"));
  const auto has = [&](const std::string& page, const char* kind) {
    // Exactly one, so a finding reported twice for a page fails as well.
    return std::count(kinds[page].begin(), kinds[page].end(), kind) == 1;
  };
  EXPECT_TRUE(has("calc", "no-crosslinks")) << answer.dump(2);
  EXPECT_TRUE(has("helpers", "no-crosslinks")) << answer.dump(2);
  EXPECT_FALSE(has("notes", "no-crosslinks")) << answer.dump(2);
}

// The wiki's README links the pages from the wiki directory: one written as from the pages
// folder is dead, and lint names it.
TEST_F(WikiLint, TheWikisReadmeLinksAreCheckedFromWhereItStands) {
  store_page("calc", "Calc", "pages/calc.md", "# Calc\n\n## Reading files\n\nSee [the index](../README.md).\n");
  // Links resolve from the README's own folder, where the page is pages/calc.md. The bare calc.md
  // would be right from inside pages but is dead here; the other three links are live.
  test_support::write_file(wiki_dir_ / "README.md",
                           "# r\n\n## Code\n\n| [Calc](pages/calc.md) | The [calc](calc.md) unit, "
                           "[reading](pages/calc.md#reading-files), [top](#code). |\n");
  const Json answer = lint_wiki(inputs());
  std::vector<std::string> dead;
  for (const Json& finding : answer["findings"]) {
    // The README is no stored page, so its findings carry the file name in place of a page id.
    if (finding["pages"][0] == "README.md") dead.push_back(finding["detail"]);
  }
  EXPECT_EQ(dead, (std::vector<std::string>{
                      "1 dead link(s): `calc.md` (no such page); link only pages and headings the wiki holds."}))
      << answer.dump(2);
}

TEST_F(WikiLint, AStopEndsTheLintBetweenPagesAndSaysSo) {
  store_and_move();
  LintInputs lint = inputs();
  int asked = 0;
  // The first question answers false (1 > 1) and the second true, so one page of the four is
  // linted before the stop. The counter is captured by reference and has to outlive the lint call.
  lint.should_stop = [&] { return ++asked > 1; };
  const Json answer = lint_wiki(lint);
  EXPECT_EQ(answer["pages"], 1);
  EXPECT_EQ(answer["stopped"], true);
}

decision::DecisionConfig lint_decisions(const test_support::TestHttpServer& server) {
  return test_support::citation_check_settings(server, "sk-lint-5c1d");
}

TEST_F(WikiLint, TheCitationChecksFindingsFollowThePagesAndNeedConsent) {
  store_and_move();
  test_support::TestHttpServer server;
  // Each question is answered with "contradicts", so every sentence that gets asked about becomes
  // a finding and the findings can be counted.
  server.decide_by({"contradicts"});
  decision::DecisionClient client(lint_decisions(server));
  const Json answer = lint_wiki(inputs(&client));
  std::vector<Json> checked;
  for (const Json& finding : answer["findings"]) {
    if (finding["kind"] == CITATION_CONTRADICTED) checked.push_back(finding);
  }
  // The two cited sentences of calc, asked about the lines they cite now in the file.
  ASSERT_EQ(checked.size(), 2u) << answer["findings"].dump(2);
  EXPECT_EQ(checked[0]["pages"], Json::array({"calc"}));
  EXPECT_EQ(answer["findings"].back(), checked.back()) << "the check's findings come last";
  // One request for each cited sentence. The count also serves as the baseline for the run without
  // consent below.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_FALSE(citation_check_missing(&client));

  // The configuration differs from the working one in this flag alone, so nothing but the missing
  // consent can hold the check back.
  decision::DecisionConfig no_consent = lint_decisions(server);
  no_consent.allow_source_upload = false;
  decision::DecisionClient refused(no_consent);
  const Json skipped = lint_wiki(inputs(&refused));
  EXPECT_EQ(skipped["findings"].back()["kind"], CITATION_CHECK_SKIPPED);
  EXPECT_EQ(server.requests().size(), 2u) << "no consent asks nothing";
  EXPECT_EQ(citation_check_missing(&refused),
            "the citation check may not send source lines (decision_model.allow_source_upload is off)");

  // Consent stands here and the check itself is switched off, which must give a reason of its own,
  // distinct from missing consent and from having no client.
  decision::DecisionConfig off = lint_decisions(server);
  off.wiki_check_citations = false;
  decision::DecisionClient switched_off(off);
  EXPECT_EQ(citation_check_missing(&switched_off), "the citation check is off (decision_model.wiki_check_citations)");
  EXPECT_EQ(citation_check_missing(nullptr),
            "no decision model is configured (decision_model.enabled, decision_model.endpoint_url)");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
