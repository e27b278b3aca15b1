// The build without a model on real code bases (rxjs's sources; python3's email and json
// packages): every planned page written in one build from its grounding through the save's
// path and published, whatever wiki.max_pages_per_build says, nothing left to do after, an edit making exactly the pages on the edited file
// due again, the rebuilt wiki equal to one built from scratch, and an agent's page left to
// its author, stale or forced, while a forced build rewrites every page a build wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/corpus.h"
#include "support/file_text.h"
#include "support/indexer_fixture.h"
#include "support/wiki_corpora.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/cite/cited_claims.h"
#include "vantel_zorvane/wiki/diagrams/mermaid_subset.h"
#include "vantel_zorvane/wiki/ground/outline_facts.h"
#include "vantel_zorvane/wiki/records/degraded_replies.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "wiki/mermaid_parser.h"
#include "vantel_zorvane/wiki/author/structural_page.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/lint/page_type_lint.h"
#include "vantel_zorvane/wiki/lint/wiki_lint.h"
#include "vantel_zorvane/wiki/records/prose_words.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using Corpus = test_support::WikiCorpus;

std::vector<std::string> build_page_ids(const std::map<std::string, std::string>& pages) {
  std::vector<std::string> ids;
  for (const auto& [page_id, record] : pages) ids.push_back(page_id);
  return ids;
}

class WikiBuild : public test_support::IndexerFixture, public testing::WithParamInterface<Corpus> {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    for (const auto& [from, to] : GetParam().trees) {
      if (!fs::is_directory(from)) GTEST_SKIP() << from << " is not installed: run scripts/setup";
      ASSERT_TRUE(test_support::copy_tree(from, root_ / to));
    }
    commit_and_index({});
  }

  fs::path wiki_dir(const std::string& branch) const { return root_ / "memory" / "deep-wiki" / branch; }

  std::unique_ptr<WikiGenerator> generator(const std::string& branch = "main") {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    // The default settings: wiki.max_pages_per_build bounds a model's pages, never these.
    options.wiki_config = config::default_config().values.at("wiki");
    options.branch = branch;
    options.wiki_dir = wiki_dir(branch);
    return std::make_unique<WikiGenerator>(std::move(options));
  }

  // The stored wiki of a branch as comparable records: each page's file text and its row
  // less its time and branch.
  std::map<std::string, std::string> stored(const std::string& branch) {
    std::map<std::string, std::string> pages;
    for (storage::WikiPage row : repository_->wiki.list_wiki_pages(branch)) {
      const std::string text = read_text(wiki_dir(branch) / row.rel_path);
      Json record = Json::object();
      record["title"] = row.title;
      record["source_files"] = row.source_files;
      record["source_hashes"] = row.source_hashes;
      record["symbols"] = row.symbols;
      record["related_pages"] = row.related_pages;
      record["citations"] = row.citations;
      record["content_hash"] = row.content_hash.value_or("");
      record["model"] = row.model.value_or("");
      record["summary"] = row.summary;
      record["build_cache"] = row.build_cache.value_or(Json(nullptr));
      pages[row.page_id] = text + "\n" + record.dump();
    }
    return pages;
  }

  std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The first leaf page of a unit with files in the agent's plan, and an agent's text for it:
  // `head` followed by a line citing each of its first three declarations.
  std::optional<std::pair<PagePlan, std::string>> agent_page(WikiGenerator& session, const std::string& head) {
    std::optional<PagePlan> page;
    for (const PagePlan& plan : session.agent_prepare().plans) {
      if (plan_type(plan).unit && plan.children.empty() && !plan.source_files.empty()) {
        page = plan;
        break;
      }
    }
    if (!page) return std::nullopt;
    std::string prose = head;
    std::size_t cited = 0;
    for (const std::string& path : page->source_files) {
      for (const models::Symbol& symbol : repository_->symbols.get_symbols_by_path(path)) {
        if (cited == 3) break;
        prose += "It declares `" + symbol.name + "` " + format_citation(path, symbol.start_line, symbol.end_line) + ".\n";
        ++cited;
      }
    }
    if (cited != 3) return std::nullopt;
    return std::make_pair(std::move(*page), std::move(prose));
  }
};

TEST_P(WikiBuild, WritesEveryPlannedPageFromItsGroundingAndThenHasNothingToDo) {
  auto builder = generator();
  const WikiGenerator::BuildReport report = builder->build_wiki({});
  const std::vector<PagePlan> plans = generator()->agent_prepare().plans;
  ASSERT_FALSE(plans.empty());
  EXPECT_TRUE(report.remaining.empty()) << fmt::format("{}", fmt::join(report.remaining, ", "));
  EXPECT_TRUE(report.warnings.empty()) << fmt::format("{}", fmt::join(report.warnings, "\n"));
  EXPECT_EQ(report.written.size(), plans.size());
  EXPECT_EQ(report.page_count, static_cast<std::int64_t>(plans.size()));

  std::size_t cited = 0;
  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    EXPECT_EQ(row.model, STRUCTURAL_MODEL) << row.page_id;
    EXPECT_EQ(row.status, "ok") << row.page_id;
    const std::string text = read_text(wiki_dir("main") / row.rel_path);
    EXPECT_EQ(row.content_hash, text_hash(text)) << row.page_id;
    ASSERT_TRUE(row.build_cache) << row.page_id;
    // Written without a model configured, a page is structural, not degraded.
    EXPECT_EQ(row.build_cache->value("degraded", Json::array()), Json::array()) << row.page_id;
    EXPECT_FALSE(page_degradation(row).has_value()) << row.page_id;
    EXPECT_NE(scalar("SELECT COUNT(*) FROM wiki_chunks WHERE page_fk = ?", {row.id}), "0") << row.page_id;
    if (!row.citations.empty()) ++cited;
  }
  // Pages on files cite their declarations; a synthesis page may stand on digests alone.
  EXPECT_GE(cited * 2, plans.size());
  // Every diagram drawn keeps to the subset and renders; no fact card of a page is a claim
  // for the decision model.
  std::vector<std::pair<std::string, std::string>> diagrams;
  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    const std::string text = read_text(wiki_dir("main") / row.rel_path);
    for (const std::string& block : mermaid_blocks(text)) {
      EXPECT_EQ(validate_mermaid(block), std::vector<std::string>{}) << row.page_id << "\n" << block;
      diagrams.emplace_back(row.page_id + " " + std::to_string(diagrams.size()), block);
    }
    for (const CitedClaim& claim : cited_claims(text)) ADD_FAILURE() << row.page_id << ": " << claim.claim;
  }
  EXPECT_FALSE(diagrams.empty());
  if (const auto missing = test_support::mermaid_parser_missing()) {
    std::cerr << "the diagrams were not run through Mermaid's parser: " << *missing << "\n";
  } else {
    const std::vector<std::string> faults = test_support::mermaid_parse_faults(diagrams);
    EXPECT_EQ(faults, std::vector<std::string>{fmt::format("{} passed, 0 failed", diagrams.size())});
  }
  EXPECT_TRUE(fs::exists(wiki_dir("main") / "README.md"));
  const Json manifest = Json::parse(read_text(wiki_dir("main") / "manifest.json"));
  EXPECT_EQ(manifest["pages"].size(), plans.size());
  const std::optional<storage::WikiState> state = repository_->wiki.get_wiki_state("main");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->model, STRUCTURAL_MODEL);
  EXPECT_EQ(state->changed_since_build, 0);

  const std::map<std::string, std::string> before = stored("main");
  const WikiGenerator::BuildReport again = generator()->build_wiki({});
  EXPECT_TRUE(again.written.empty()) << fmt::format("{}", fmt::join(again.written, ", "));
  EXPECT_EQ(stored("main"), before);

  // The agent's plan shows every such page fresh and wanting an author.
  const Json plan = generator()->plan_report();
  for (const Json& page : plan["pages"]) {
    EXPECT_EQ(page["status"], "fresh") << page;
    EXPECT_EQ(page.value("author_wanted", false), true) << page;
  }
  EXPECT_EQ(plan["build_order"].size(), plans.size());
}

TEST_P(WikiBuild, AfterAnEditRewritesExactlyThePagesOnTheFileAndEqualsABuildFromScratch) {
  generator()->build_wiki({});
  std::string edited;
  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    if (!row.source_files.empty() && !row.citations.empty()) {
      edited = row.source_files.front();
      break;
    }
  }
  ASSERT_FALSE(edited.empty());
  std::set<std::string> on_file;
  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    if (std::find(row.source_files.begin(), row.source_files.end(), edited) != row.source_files.end()) {
      on_file.insert(row.page_id);
    }
  }
  write(edited, read_text(root_ / edited) + GetParam().appended);
  pass();

  const WikiGenerator::BuildReport update = generator()->build_wiki({});
  const std::set<std::string> written(update.written.begin(), update.written.end());
  for (const std::string& page_id : on_file) EXPECT_TRUE(written.contains(page_id)) << page_id;
  // Beyond them only synthesis pages whose digests changed are written again.
  const std::vector<PagePlan> plans = generator()->agent_prepare().plans;
  for (const std::string& page_id : written) {
    if (on_file.contains(page_id)) continue;
    const auto plan = std::find_if(plans.begin(), plans.end(), [&](const PagePlan& p) { return p.page_id == page_id; });
    ASSERT_NE(plan, plans.end());
    EXPECT_TRUE(is_synthesis_page(*plan)) << page_id;
  }
  EXPECT_TRUE(generator()->build_wiki({}).written.empty());

  // A branch of the same commit, so that the pages read the same history.
  test_support::git(root_, {"branch", "scratch"});
  generator("scratch")->build_wiki({});
  const std::map<std::string, std::string> updated = stored("main");
  const std::map<std::string, std::string> scratch = stored("scratch");
  EXPECT_EQ(build_page_ids(updated), build_page_ids(scratch));
  for (const auto& [page_id, record] : scratch) {
    const auto found = updated.find(page_id);
    if (found != updated.end()) EXPECT_EQ(found->second, record) << page_id;
  }
}

TEST_P(WikiBuild, LeavesAnAgentsPageToItsAuthorStaleOrForced) {
  auto session = generator();
  session->set_agent_session(true);
  const auto agent = agent_page(*session, "## Purpose\n\n");
  ASSERT_TRUE(agent);
  const PagePlan* page = &agent->first;
  const std::string& prose = agent->second;
  const Json saved = session->save_agent_page(page->page_id, prose);
  ASSERT_EQ(saved.value("saved", false), true) << saved;
  generator()->build_wiki({});
  const std::string authored = read_text(wiki_dir("main") / ("pages/" + page->page_id + ".md"));

  const std::string file = page->source_files.front();
  write(file, read_text(root_ / file) + GetParam().appended);
  pass();
  const WikiGenerator::BuildReport update = generator()->build_wiki({});
  EXPECT_EQ(std::count(update.authored_stale.begin(), update.authored_stale.end(), page->page_id), 1);
  EXPECT_EQ(std::count(update.written.begin(), update.written.end(), page->page_id), 0);
  EXPECT_EQ(read_text(wiki_dir("main") / ("pages/" + page->page_id + ".md")), authored);

  // Forced, the build rewrites every page a build wrote and keeps the agent's, file and row.
  const std::optional<storage::WikiPage> kept_row = repository_->wiki.get_wiki_page("main", page->page_id);
  ASSERT_TRUE(kept_row);
  EXPECT_EQ(kept_row->model, AGENT_SESSION_MODEL);
  WikiGenerator::BuildOptions forced;
  forced.force = true;
  const WikiGenerator::BuildReport rewritten = generator()->build_wiki(forced);
  EXPECT_EQ(rewritten.kept, std::vector<std::string>{page->page_id});
  EXPECT_EQ(std::count(rewritten.written.begin(), rewritten.written.end(), page->page_id), 0);
  EXPECT_EQ(read_text(wiki_dir("main") / ("pages/" + page->page_id + ".md")), authored);
  EXPECT_EQ(repository_->wiki.get_wiki_page("main", page->page_id), kept_row);
  std::set<std::string> others;
  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    if (row.page_id != page->page_id) others.insert(row.page_id);
  }
  EXPECT_EQ(std::set<std::string>(rewritten.written.begin(), rewritten.written.end()), others);
}

// An index rebuilt after damage may come back without the wiki's rows while the page files
// stand: the agent's page is found from the published manifest, its row and chunks restored
// from its file, and no build overwrites it with a draft.
TEST_P(WikiBuild, AnAgentsPageWhoseRowWasLostIsRestoredFromItsFileAndKept) {
  auto session = generator();
  session->set_agent_session(true);
  const auto agent = agent_page(*session, "## Purpose\n\nThe agent's own words about this part.\n\n");
  ASSERT_TRUE(agent);
  const PagePlan* page = &agent->first;
  const std::string& prose = agent->second;
  ASSERT_EQ(session->save_agent_page(page->page_id, prose).value("saved", false), true);
  generator()->build_wiki({});
  const std::filesystem::path file = wiki_dir("main") / ("pages/" + page->page_id + ".md");
  const std::string authored = read_text(file);
  const std::optional<storage::WikiPage> before = repository_->wiki.get_wiki_page("main", page->page_id);
  ASSERT_TRUE(before);

  // What the repair of a zeroed page table left: no page rows and no chunks.
  repository_->db().execute("DELETE FROM wiki_chunks");
  repository_->db().execute("DELETE FROM wiki_pages");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const WikiGenerator::BuildReport report = generator()->build_wiki({});
    EXPECT_EQ(std::count(report.kept.begin(), report.kept.end(), page->page_id), 1);
    EXPECT_EQ(std::count(report.written.begin(), report.written.end(), page->page_id), 0);
    EXPECT_EQ(read_text(file), authored);
    const std::optional<storage::WikiPage> row = repository_->wiki.get_wiki_page("main", page->page_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->model, AGENT_SESSION_MODEL);
    EXPECT_EQ(row->title, before->title);
    EXPECT_EQ(row->content_hash, before->content_hash);
    EXPECT_EQ(row->citations, before->citations);
    EXPECT_EQ(row->page_type, before->page_type);
    EXPECT_NE(scalar("SELECT count(*) FROM wiki_chunks c JOIN wiki_pages p ON p.id = c.page_fk WHERE p.page_id = ?",
                     {page->page_id}),
              "0");
    const Json manifest = Json::parse(read_text(wiki_dir("main") / "manifest.json"));
    bool listed = false;
    for (const Json& entry : manifest["pages"]) {
      if (entry["id"] == page->page_id) listed = entry["model"] == AGENT_SESSION_MODEL;
    }
    EXPECT_TRUE(listed);
  }
}

// A declaration's count of referring declarations is a least count where its language's
// references are read in part, a plain one where all are read.
TEST(StructuralPage, ADeclarationsUseCountIsALeastCountWhereReferencesAreReadInPart) {
  PagePlan plan;
  plan.page_id = "server";
  plan.title = "Server";
  plan.type = std::string(SUBSYSTEM_TYPE);
  plan.source_files = {"pkg/server.go", "lib/serve.py"};
  GroundingParts parts;
  for (const auto& [fqn, file] : {std::pair<std::string, std::string>{"pkg.Serve", "pkg/server.go"},
                                  {"serve.run", "lib/serve.py"}}) {
    SymbolBlock declaration;
    declaration.symbol = Json{{"fqn", fqn}, {"kind", "function"}, {"file", file}, {"line", 3}, {"fan_in", 2}};
    parts.blocks.push_back(declaration);
  }
  const std::string text = structural_page_text(plan, parts);
  EXPECT_NE(text.find("[pkg/server.go:L3]. At least 2 declarations of production code outside this page refer to "
                      "it (the index reads go references in part)."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[lib/serve.py:L3]. 2 declarations of production code outside this page refer to it."),
            std::string::npos)
      << text;
}

// The page of a subsystem written from its grounding: its type's outline in order, each
// fact block under the section that takes its kind, the declarations under "Key types and
// functions", and one line for each section the facts cannot fill.
TEST(StructuralPage, ShowsDescriptionFactsAndCitedDeclarations) {
  PagePlan plan;
  plan.page_id = "parsing";
  plan.title = "Parsing";
  plan.type = std::string(SUBSYSTEM_TYPE);
  plan.description = "How text becomes records.";
  plan.source_files = {"src/parse.py", "src/lex.py"};
  GroundingParts parts;
  FactBlock block;
  block.text = "### Dependencies (files)\n# a line that looks like a heading\n```\n# inside a fence\n```\n";
  block.seeds = {seed("src/parse.py", 3, 9), seed("src/parse.py", 3, 9), seed("src/lex.py", 0)};
  parts.prose.push_back(block);
  FactBlock cards;
  cards.text = std::string(FILE_CARDS_HEADING) + "\n#### `src/parse.py`\npython · 9 lines\n";
  parts.prose.push_back(cards);
  FactBlock heading_alone;
  heading_alone.text = std::string(TESTS_HEADING) + "\n";
  parts.prose.push_back(heading_alone);
  SymbolBlock declaration;
  declaration.symbol = Json{{"fqn", "parse.read"}, {"kind", "function"}, {"file", "src/parse.py"}, {"line", 3},
                            {"end_line", 9}, {"docstring", "Reads one record\n    from the text.  More\n    follows."}, {"fan_in", 2},
                            {"signature", "def read(text)"}};
  parts.blocks.push_back(declaration);
  SymbolBlock lineless;
  lineless.symbol = Json{{"fqn", "parse.CONSTANT"}, {"kind", "variable"}, {"file", "src/parse.py"}};
  parts.blocks.push_back(lineless);

  EXPECT_EQ(structural_page_text(plan, parts),
            "How text becomes records. It covers 2 files: `src/parse.py`, `src/lex.py`.\n\n"
            "## Purpose\n\n### Dependencies\n\n#### a line that looks like a heading\n```\n# inside a fence\n```\n\n"
            "Sources: [src/parse.py:L3-L9]\n\n"
            "## How it works\n\n### Files of this page\n\n#### `src/parse.py`\npython · 9 lines\n\n"
            "## Key types and functions\n\nThe 2 declarations of this page.\n\n"
            "### `parse.read`\n\nA function in `src/parse.py` [src/parse.py:L3-L9]. Reads one record from the text. 2 "
            "declarations of production code outside this page refer to it.\n\n```\ndef read(text)\n```\n\n"
            "### `parse.CONSTANT`\n\nA variable in `src/parse.py`.\n\n"
            "## How it connects\n\nThe index finds no code elsewhere that uses this page's code, and none it depends "
            "on.\n\n"
            "## Testing\n\nThe index finds no tests that cover the files of this page.\n");
  EXPECT_EQ(unfilled_sections(plan_type(plan), parts), (std::vector<std::string>{"connections", "testing"}));
  FactBlock named;
  named.key = "entry_points";
  named.text = "main() starts here";
  EXPECT_EQ(fact_block_heading(named), "Entry points");
}

TEST(StructuralPage, LeadsAPageOnAUnitWithItsSumsAndListsItsFilesApart) {
  PagePlan plan;
  plan.page_id = "parsing";
  plan.description = "The parsing unit (2 files).";
  plan.source_files = {"src/parse.py", "src/lex.py"};
  GroundingParts parts;
  parts.unit = UnitSummary{2, 31, 412, {"Parser", "Token"}, {"main"}};
  SymbolBlock declaration;
  declaration.symbol = Json{{"fqn", "docs.api.Developer Interface.`Client`"}, {"kind", "section"},
                            {"file", "docs/api.md"}, {"line", 3}};
  parts.blocks.push_back(declaration);
  const std::string text = structural_page_text(plan, parts);
  // The sums lead, the files follow apart, then the type's outline with the declaration.
  EXPECT_TRUE(text.starts_with(
      "The parsing unit (2 files). Its 2 files hold 31 declarations in 412 lines; its main types are `Parser` "
      "and `Token`; its entry point is `main`.\n\n"
      "It covers 2 files: `src/parse.py`, `src/lex.py`.\n\n## "))
      << text;
  EXPECT_NE(text.find("### `docs.api.Developer Interface.Client`\n\nA section in `docs/api.md` [docs/api.md:L3]."),
            std::string::npos)
      << text;
  // The digest of the page takes its lead.
  EXPECT_TRUE(first_paragraph(text).starts_with("The parsing unit (2 files). Its 2 files hold 31 declarations"));

  parts.unit = UnitSummary{1, 1, 1, {}, {}};
  plan.source_files = {"src/parse.py"};
  EXPECT_TRUE(structural_page_text(plan, parts)
                  .starts_with("The parsing unit (2 files). Its one file holds 1 declaration in 1 line.\n\nIt covers 1 "
                               "file: `src/parse.py`.\n\n"));
}

// The plan of the parsing unit's page, on one file.
PagePlan parse_file_plan() {
  PagePlan plan;
  plan.page_id = "parsing";
  plan.title = "Parsing";
  plan.source_files = {"src/parse.py"};
  return plan;
}

// The block of a function declared in `file` at `line`.
SymbolBlock function_block(const std::string& fqn, const std::string& file, int line) {
  SymbolBlock block;
  block.symbol = Json{{"fqn", fqn}, {"kind", "function"}, {"file", file}, {"line", line}};
  return block;
}

// The number of declarations a page on a unit states is one number wherever it states it, and
// the page points at no summary it does not show.
TEST(StructuralPage, StatesItsDeclarationCountOnceAndPointsAtNothingItLacks) {
  const PagePlan plan = parse_file_plan();
  GroundingParts parts;
  parts.unit = UnitSummary{1, 58, 900, {}, {}};
  for (int i = 0; i < 60; ++i) parts.blocks.push_back(function_block("parse.f" + std::to_string(i), "src/parse.py", i + 1));
  const std::string text = structural_page_text(plan, parts);
  EXPECT_NE(text.find("holds 58 declarations in 900 lines"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("The 30 most important of 58 declarations."), std::string::npos) << text.substr(0, 400);
  EXPECT_EQ(text.find("of 60 declarations"), std::string::npos);
  EXPECT_EQ(text.find("above"), std::string::npos) << "no part of the page is pointed at";
}

// A README cut to the page's length keeps its first paragraph of words, past the title,
// badges and images it opens with: what the project says it is.
TEST(StructuralPage, ACutReadmeKeepsItsFirstParagraphOfWords) {
  PagePlan plan;
  plan.page_id = "overview";
  plan.title = "Overview";
  plan.type = "overview";
  plan.importance = "high";
  GroundingParts parts;
  FactBlock readme;
  readme.key = std::string(README_KEY);
  readme.text = "## README (README.md)\n\n# Gin Web Framework\n\n[![Build](https://x/b.svg)](https://x)\n"
                "[![Go](https://x/g.svg)](https://x)\n\n<img align=\"right\" src=\"logo.png\">\n\n"
                "Gin is a web framework written in Go, with a martini-like API.\n";
  for (int i = 0; i < 400; ++i) readme.text += "\nParagraph " + std::to_string(i) + " says many more words about it.\n";
  parts.prose.push_back(readme);
  const std::string text = structural_page_text(plan, parts);
  EXPECT_NE(text.find("Gin is a web framework written in Go, with a martini-like API."), std::string::npos) << text;
  EXPECT_NE(text.find("Cut to keep this page within its length"), std::string::npos) << text;
  EXPECT_EQ(text.find("Paragraph 399"), std::string::npos);
}

// A block of another file's declaration is listed as related and never counted: the page
// states its own files' total alone.
TEST(StructuralPage, AnotherFilesDeclarationIsRelatedAndNotCounted) {
  const PagePlan plan = parse_file_plan();
  GroundingParts parts;
  parts.unit = UnitSummary{1, 25, 300, {}, {}};
  for (int i = 0; i < 27; ++i) {
    const bool own = i < 25;
    parts.blocks.push_back(
        function_block((own ? "parse.f" : "other.g") + std::to_string(i), own ? "src/parse.py" : "./src/other.py", i + 1));
  }
  const std::string text = structural_page_text(plan, parts);
  EXPECT_NE(text.find("holds 25 declarations"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("The 25 declarations of this page."), std::string::npos) << text;
  EXPECT_EQ(text.find("The 27"), std::string::npos) << text;
  const std::size_t related = text.find("Related, in other files and not counted here: 2 declarations.");
  ASSERT_NE(related, std::string::npos) << text;
  EXPECT_GT(text.find("### `other.g25`"), related);
  EXPECT_LT(text.find("### `parse.f24`"), related);
}

// A page on a large unit, whose file cards, digests and declarations would hold thousands of
// words, keeps its type's word budget: the least needed text goes first, each cut says where
// the rest is, every source stays cited and the counts still agree.
TEST(StructuralPage, KeepsItsTypesWordBudgetCuttingTheLeastNeededFirst) {
  PagePlan plan;
  plan.page_id = "parsing";
  plan.title = "Parsing";
  plan.type = std::string(SUBSYSTEM_TYPE);
  GroundingParts parts;
  parts.unit = UnitSummary{80, 400, 9000, {}, {}};
  FactBlock cards;
  cards.text = std::string(FILE_CARDS_HEADING) + "\n";
  std::vector<std::string> citations;
  for (int i = 0; i < 80; ++i) {
    const std::string path = "src/part" + std::to_string(i) + ".py";
    plan.source_files.push_back(path);
    cards.text += "\n#### `" + path + "`\npython · 90 lines · 5 declarations\nReferred to by 3 declarations in 2 files "
                  "outside the page and by 4 in the page's own files; it refers to 7 declarations of 3 other files.\n";
    cards.seeds.push_back(seed(path, 1, 9));
    citations.push_back(format_citation(path, 1, 9));
  }
  parts.prose.push_back(cards);
  for (int i = 0; i < 60; ++i) {
    SymbolBlock block;
    block.symbol = Json{{"fqn", "parse.f" + std::to_string(i)}, {"kind", "function"}, {"file", "src/part0.py"},
                        {"line", i + 1}, {"docstring", "Reads one record of the text and returns what it holds, or "
                                                       "nothing when the text ends before the record does."},
                        {"fan_in", 60 - i}};
    parts.blocks.push_back(block);
  }

  const std::string text = structural_page_text(plan, parts);
  EXPECT_EQ(structural_page_text(plan, parts), text) << "the cut is deterministic";
  EXPECT_LE(count_prose_words(text), page_type(SUBSYSTEM_TYPE).words.maximum) << text;
  EXPECT_GE(count_prose_words(text), page_type(SUBSYSTEM_TYPE).words.minimum) << text;
  EXPECT_NE(text.find("the `file` and `symbol` tools show each file and declaration."), std::string::npos) << text;
  // The first card stays, the cards cut whole; every file is still cited.
  EXPECT_NE(text.find("#### `src/part0.py`\npython · 90 lines"), std::string::npos) << text;
  EXPECT_EQ(text.find("#### `src/part79.py`"), std::string::npos) << text;
  for (const std::string& citation : citations) EXPECT_NE(text.find(citation), std::string::npos) << citation;
  // The most important declarations stay, at least five, and the count and the pointer agree.
  std::size_t shown = 0;
  while (text.find("### `parse.f" + std::to_string(shown) + "`") != std::string::npos) ++shown;
  ASSERT_GE(shown, 5u) << text;
  ASSERT_LT(shown, STRUCTURAL_DECLARATIONS) << text;
  EXPECT_EQ(text.find("### `parse.f" + std::to_string(shown + 1) + "`"), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("The {} most important of 400 declarations.", shown)), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("_… and {} more; the `file` tool's `symbols` lists every declaration of a file._",
                                  400 - shown)),
            std::string::npos)
      << text;
}

// A page on many files cut to its length still says what each of its files is: the cards
// past the first become a line each with the file's summary and API names, kept before a
// long list of the code elsewhere, which is cut first from its end.
TEST(StructuralPage, ACutPageKeepsALineForEachFileWithItsSummaryAndAPI) {
  PagePlan plan;
  plan.page_id = "calendars";
  plan.title = "Calendars";
  plan.type = std::string(SUBSYSTEM_TYPE);
  GroundingParts parts;
  parts.unit = UnitSummary{30, 300, 9000, {}, {}};
  FactBlock cards;
  cards.text = std::string(FILE_CARDS_HEADING) + "\n";
  for (int i = 0; i < 30; ++i) {
    const std::string path = "cal/era" + std::to_string(i) + ".py";
    plan.source_files.push_back(path);
    cards.text += "\n### `" + path + "`\npython · 90 lines · 5 declarations\nSummary: The era number " +
                  std::to_string(i) + " of the lunar calendar.\nReferred to by 3 declarations in 2 files outside the "
                  "page and by 4 in the page's own files; it refers to 7 declarations of 3 other files.\nAPI: `Era" +
                  std::to_string(i) + "` (4 referring declarations), `start_of_era" + std::to_string(i) +
                  "` (2 referring declarations)\n";
    cards.seeds.push_back(seed(path, 1, 9));
  }
  parts.prose.push_back(cards);
  FactBlock consumers;
  consumers.text = std::string(CONSUMERS_HEADING) + "\n\n";
  for (int i = 0; i < 60; ++i) {
    consumers.text += "- `app/use" + std::to_string(i) +
                      ".py` refers to `Era1` (2 declarations), `Era2` (1 declaration) and `start_of_era3` "
                      "(1 declaration) of the files of this page and of the other calendars\n";
  }
  parts.prose.push_back(consumers);

  const std::string text = structural_page_text(plan, parts);
  EXPECT_LE(count_prose_words(text), page_type(SUBSYSTEM_TYPE).words.maximum) << text;
  EXPECT_NE(text.find("#### `cal/era0.py`\npython · 90 lines"), std::string::npos) << "the first card stays whole";
  for (int i = 1; i < 30; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_NE(text.find("- `cal/era" + n + ".py`: The era number " + n + " of the lunar calendar. API `Era" + n +
                        "`, `start_of_era" + n + "`\n"),
              std::string::npos)
        << n << "\n" << text;
  }
  EXPECT_EQ(text.find("#### `cal/era1.py`"), std::string::npos) << text;
  EXPECT_NE(text.find("- `app/use0.py`"), std::string::npos) << text;
  EXPECT_EQ(text.find("- `app/use59.py`"), std::string::npos) << "the long list is cut from its end\n" << text;
}

// A small repository whose README links as a repository's front page does: to a document, a
// heading of its own and a file above the repository.
class SmallWikiBuild : public test_support::IndexerFixture {
 protected:
  static constexpr const char* README =
      "# Shop\n\nA tiny shop. Read [the guide](docs/x.md), jump to [usage](#usage), see [the parent](../y.md),\n"
      "[the site](https://example.org/shop) and ![logo](docs/logo.png).\n\n## Usage\n\nRun `python -m shop`.\n";

  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index({{"README.md", README},
                      {"docs/x.md", "# Guide\n\nHow to run the shop.\n"},
                      {"shop/cart.py", "def total(items):\n    \"\"\"The sum of the\n    prices.\"\"\"\n    return "
                                       "sum(items)\n"},
                      {"shop/__main__.py", "from shop.cart import total\n\nprint(total([1, 2]))\n"}});
  }

  fs::path wiki_dir() const { return root_ / "memory" / "deep-wiki" / "main"; }

  WikiGenerator::BuildReport build() {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.wiki_config = config::default_config().values.at("wiki");
    options.branch = "main";
    options.wiki_dir = wiki_dir();
    return WikiGenerator(std::move(options)).build_wiki({});
  }
};

TEST_F(SmallWikiBuild, READMELinksOnAPageLeadWhereTheyCanAndAFreshWikiHasNoDeadLink) {
  const WikiGenerator::BuildReport report = build();
  ASSERT_FALSE(report.written.empty());
  std::string embedded;
  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    const std::string text = test_support::read_text(wiki_dir() / row.rel_path);
    if (text.find("A tiny shop.") != std::string::npos) embedded += text;
  }
  ASSERT_FALSE(embedded.empty()) << "the README is embedded on some page";
  EXPECT_NE(embedded.find("the guide (`docs/x.md`)"), std::string::npos) << embedded;
  EXPECT_EQ(embedded.find("](docs/x.md)"), std::string::npos) << embedded;
  EXPECT_EQ(embedded.find("](#usage)"), std::string::npos) << embedded;
  EXPECT_EQ(embedded.find("](../y.md)"), std::string::npos) << embedded;
  EXPECT_NE(embedded.find("[the site](https://example.org/shop)"), std::string::npos) << embedded;

  LintInputs lint;
  lint.repository = repository_.get();
  lint.repo_root = root_;
  lint.branch = "main";
  lint.wiki_dir = wiki_dir();
  const Json answer = lint_wiki(lint);
  for (const Json& finding : answer["findings"]) EXPECT_NE(finding["kind"], "dead-link") << finding.dump();
}

// A README of 3,000 words makes no structural page longer than its type allows: the text is
// cut with a pointer to the file.
TEST_F(SmallWikiBuild, ALongREADMEIsCutToThePagesWordBudgetWithAPointerToTheFile) {
  std::string readme = "# Shop\n\nA tiny shop.\n\n## Details\n\n";
  for (int line = 0; line < 300; ++line) {
    readme += "The shop keeps carts, prices and totals for every customer line " + std::to_string(line) + ".\n";
  }
  commit_and_index({{"README.md", readme}});
  ASSERT_FALSE(build().written.empty());
  std::size_t cut = 0;
  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    const std::string text = test_support::read_text(wiki_dir() / row.rel_path);
    const std::int64_t most = stored_page_type(stored_row_json(row)).words.maximum;
    if (most > 0) EXPECT_LE(count_prose_words(text), most) << row.page_id;
    if (text.find("read `README.md` for the rest") != std::string::npos) ++cut;
  }
  EXPECT_GT(cut, 0u) << "a page that showed the README points to it";
}


// A page on shop/ whose declaration `total` is used from app/: the page states its use count
// in its file's card and under the declaration, and both say the same number of the same thing.
class UsedDeclarationPage : public test_support::IndexerFixture {};

TEST_F(UsedDeclarationPage, StatesAUseCountAlikeWhereverItStatesIt) {
  commit_and_index(
      {{"shop/cart.py", "def total(items):\n    \"\"\"The sum of the prices.\"\"\"\n    return sum(items)\n\n\n"
                        "def count(items):\n    return len(items)\n"},
       {"shop/prices.py", "from shop.cart import count\n\n\ndef average(items):\n    return sum(items) / count(items)\n"},
       {"app/checkout.py", "from shop.cart import total\n\n\ndef pay(items):\n    return total(items)\n\n\n"
                           "def refund(items):\n    return -total(items)\n"},
       {"app/report.py", "from shop.cart import total\n\n\ndef summary(items):\n    return total(items) + total(items)\n"},
       {"tests/test_cart.py", "from shop.cart import total\n\n\ndef test_total():\n    assert total([1]) == 1\n"}});
  GeneratorOptions options;
  options.repository = repository_.get();
  options.repo_root = root_;
  options.wiki_config = config::default_config().values.at("wiki");
  options.branch = "main";
  WikiGenerator generator(std::move(options));
  PagePlan plan;
  plan.page_id = "shop";
  plan.title = "Shop";
  plan.type = std::string(SUBSYSTEM_TYPE);
  plan.source_files = {"shop/cart.py", "shop/prices.py"};
  const std::string text = structural_page_text(plan, generator.grounding_parts(plan));

  const std::regex under_declaration(
      R"(### `shop\.cart\.total`\n\n[^\n]*? (One declaration|(\d+) declarations) of production code outside this page refers? to it\.)");
  const std::regex on_card(R"(API: `total` \((\d+) referring declarations?\))");
  const std::regex file_card(R"(Referred to by (\d+) declarations? in (\d+) files? outside the page)");
  std::smatch declaration;
  std::smatch api;
  std::smatch card;
  ASSERT_TRUE(std::regex_search(text, declaration, under_declaration)) << text;
  ASSERT_TRUE(std::regex_search(text, api, on_card)) << text;
  ASSERT_TRUE(std::regex_search(text, card, file_card)) << text;
  const std::string stated = declaration[2].matched ? declaration[2].str() : "1";
  EXPECT_EQ(stated, api[1].str()) << text;
  EXPECT_EQ(stated, card[1].str()) << text;
  // The rows of the code elsewhere sum to it: each importing module, pay, refund and summary;
  // the test is no production code.
  const std::regex consumer(R"(- `app/[a-z]+\.py` refers to `total` \((\d+) declarations?\))");
  int consumers = 0;
  for (auto row = std::sregex_iterator(text.begin(), text.end(), consumer); row != std::sregex_iterator(); ++row) {
    consumers += std::stoi((*row)[1].str());
  }
  EXPECT_EQ(stated, std::to_string(consumers)) << text;
  EXPECT_EQ(stated, "5") << text;
  EXPECT_EQ(card[2].str(), "2") << text;
}

INSTANTIATE_TEST_SUITE_P(Corpora, WikiBuild, testing::ValuesIn(test_support::wiki_corpora()),
                         [](const testing::TestParamInfo<Corpus>& info) { return info.param.name; });

}  // namespace
}  // namespace vantel_zorvane::wiki
