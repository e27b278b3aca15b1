// An agent session over rxjs's sources in a test-made git repository: the plan lists every
// page new, a page's context fits its cap, a save with cited prose stores the file, the row,
// its chunks, the digest, README.md, manifest.json and the state; too few citations,
// section saves and new titles; after an edit of a cited file the plan shows the page stale
// and a page importing it to be checked. Another process holding the write lock leaves
// everything unchanged; with a decisions endpoint a contradicted sentence is a warning.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/corpus.h"
#include "support/decision_gate.h"
#include "support/http_server.h"
#include "support/file_text.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/cite/wiki_links.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/ground/grounding_budgets.h"
#include "vantel_zorvane/wiki/ground/page_digests.h"
#include "vantel_zorvane/wiki/lint/page_type_lint.h"
#include "vantel_zorvane/wiki/lint/wiki_lint.h"
#include "vantel_zorvane/wiki/publish/write_lock.h"
#include "vantel_zorvane/wiki/records/prose_words.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Each test gets its own copy of the sources under root_/src, committed and indexed before the
// test body runs. The generators a test makes share repository_ and wiki_dir_, so what one session
// saves is what a later one reads. The helpers supply the two things most tests need: pages that
// have something to cite, and prose whose citations name real symbol lines.
class AgentSession : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    const fs::path rxjs = test_support::rxjs_sources(VZ_SOURCE_DIR);
    // The skip also returns from SetUp, so nothing below it runs and the test body is not entered.
    if (!fs::is_directory(rxjs)) GTEST_SKIP() << "rxjs's sources are not installed: run scripts/setup";
    ASSERT_TRUE(test_support::copy_tree(rxjs, root_ / "src"));
    commit_and_index({});
    wiki_dir_ = root_ / "memory" / "deep-wiki" / "main";
  }

  // Without a client no model judges the cited sentences, and a save says so in a warning. The
  // generator borrows repository_ by plain pointer, so it must not outlive the fixture. Agent mode
  // is switched on here, before a test makes its first call.
  std::unique_ptr<WikiGenerator> generator(std::shared_ptr<decision::DecisionClient> client = nullptr) {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.wiki_config = config::default_config().values.at("wiki");
    options.branch = "main";
    options.wiki_dir = wiki_dir_;
    options.decision_client = std::move(client);
    auto made = std::make_unique<WikiGenerator>(std::move(options));
    made->set_agent_session(true);
    return made;
  }

  // The planned unit pages on files, in plan order.
  std::vector<PagePlan> unit_pages(WikiGenerator& session) {
    std::vector<PagePlan> units;
    for (const PagePlan& plan : session.agent_prepare().plans) {
      // Parents and pages without files are left out because cited_prose needs symbols in the
      // page's own files.
      if (plan_type(plan).unit && plan.children.empty() && !plan.source_files.empty()) units.push_back(plan);
    }
    return units;
  }

  // Prose citing `count` functions of the page's files, in two sections.
  std::string cited_prose(const PagePlan& plan, std::size_t count, const std::string& lead = "The code") {
    std::vector<std::string> sentences;
    for (const std::string& path : plan.source_files) {
      for (const models::Symbol& symbol : repository_->symbols.get_symbols_by_path(path)) {
        // The break leaves only the inner loop. The outer loop still visits the remaining files,
        // but this test comes before anything is added, so the count never passes the limit.
        if (sentences.size() >= count) break;
        if (symbol.kind != "function" && symbol.kind != "class" && symbol.kind != "method") continue;
        sentences.push_back(fmt::format("{} declares `{}` {}.", lead, symbol.name,
                                        format_citation(path, symbol.start_line, symbol.end_line)));
      }
    }
    // A page with too few suitable symbols fails here under its own id, before a save can refuse
    // it for a reason that looks unrelated.
    EXPECT_EQ(sentences.size(), count) << plan.page_id;
    std::string text = "## Purpose\n\n";
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      // The first section takes the larger half: 4 sentences split 2 and 2, while 3 split 2 and 1,
      // since (3 + 1) / 2 = 2 puts the second heading before the third sentence. With 2 sentences
      // each section has one, so two sections exist in each use here.
      if (i == (sentences.size() + 1) / 2) text += "\n## How it works\n\n";
      text += sentences[i] + "\n";
    }
    return text;
  }

  fs::path wiki_dir_;
};

TEST_F(AgentSession, PlansFetchesContextAndSavesThroughTheStoragePath) {
  auto session = generator();
  const Json plan = session->plan_report();
  ASSERT_FALSE(plan.contains("error")) << plan;
  ASSERT_FALSE(plan["pages"].empty());
  // Before the first save there is no stored wiki to drift from, so the value is null. After a
  // save the same key must be filled.
  EXPECT_TRUE(plan["drift"].is_null());
  for (const Json& page : plan["pages"]) EXPECT_EQ(page["status"], "new") << page;
  // Every page is new, so every page is due to be built.
  EXPECT_EQ(plan["build_order"].size(), plan["pages"].size());
  EXPECT_EQ(plan["min_citations_per_page"], 3);
  EXPECT_TRUE(fs::exists(wiki_dir_ / "plan.json"));

  const std::vector<PagePlan> units = unit_pages(*session);
  ASSERT_GE(units.size(), 2u);
  const PagePlan& page = units.front();
  const Json context = session->page_context(page.page_id);
  ASSERT_FALSE(context.contains("error")) << context.dump().substr(0, 400);
  EXPECT_LE(json_size(context), PAGE_CONTEXT_MAX_CHARS);
  EXPECT_EQ(context["page_id"], page.page_id);
  EXPECT_TRUE(context["prior_markdown"].is_null());
  // A page never saved has no changes to report, yet the three lists are present and empty, so a
  // reader need not test for null.
  EXPECT_EQ(context["changed_files"], Json({{"added", Json::array()}, {"removed", Json::array()},
                                            {"modified", Json::array()}}));
  EXPECT_EQ(session->page_context("no-such-page").count("error"), 1u);

  // Too few citations: refused, nothing written.
  const Json refused = session->save_agent_page(page.page_id, cited_prose(page, 2));
  EXPECT_EQ(refused["valid_citations"], 2) << refused;
  EXPECT_FALSE(fs::exists(wiki_dir_ / "pages" / (page.page_id + ".md")));
  EXPECT_FALSE(repository_->wiki.get_wiki_page("main", page.page_id));
  // Blank text is answered as missing content, not as a page with too few citations.
  EXPECT_EQ(session->save_agent_page(page.page_id, "  \n")["error"], "content is required");

  const Json saved = session->save_agent_page(page.page_id, cited_prose(page, 4));
  ASSERT_EQ(saved.value("saved", false), true) << saved;
  EXPECT_EQ(saved["rel_path"], "pages/" + page.page_id + ".md");
  EXPECT_EQ(saved["citations"], 4);
  const std::string markdown = test_support::read_text(wiki_dir_ / "pages" / (page.page_id + ".md"));
  EXPECT_NE(markdown.find("## How it works"), std::string::npos) << markdown;
  const std::optional<storage::WikiPage> row = repository_->wiki.get_wiki_page("main", page.page_id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->model, "agent-session");
  EXPECT_EQ(row->status, "ok");
  // The row's hash is taken over the exact text of the file, so the two can be compared later
  // without keeping a second copy of the text.
  EXPECT_EQ(row->content_hash, text_hash(markdown));
  EXPECT_EQ(row->citations.size(), 4u);
  std::size_t chunks = 0;
  for (const storage::WikiChunkText& chunk : repository_->wiki.wiki_chunk_texts("main")) {
    // The chunks of the whole branch are listed, so those of this page have to be picked out by
    // id.
    chunks += chunk.page_id == page.page_id ? 1 : 0;
  }
  EXPECT_GT(chunks, 0u);
  // An unreadable or missing file turns into an empty object here, so it fails the expectation
  // instead of throwing.
  EXPECT_TRUE(read_json_object(wiki_dir_ / "digests.json").value_or(Json::object()).contains(page.page_id));
  EXPECT_NE(test_support::read_text(wiki_dir_ / README_FILE).find("(pages/" + page.page_id + ".md)"), std::string::npos);
  const Json manifest = read_json_object(wiki_dir_ / MANIFEST_FILE).value_or(Json::object());
  // The manifest lists the stored pages, not the planned ones: one save gives one entry, although
  // the plan holds more.
  ASSERT_EQ(manifest["pages"].size(), 1u) << manifest.dump().substr(0, 400);
  EXPECT_EQ(manifest["pages"][0]["id"], page.page_id);
  EXPECT_EQ(manifest["model"], "agent-session");
  EXPECT_GT(manifest["stats"]["files_covered"].get<int>(), 0);
  const std::optional<storage::WikiState> state = repository_->wiki.get_wiki_state("main");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->model, "agent-session");
  EXPECT_EQ(state->page_count, 1);

  // The page's context now carries its text; the plan shows it fresh
  // (or, when the pack with it passes the cap, a note that points to the wiki's read).
  const Json again = session->page_context(page.page_id);
  // Which branch runs depends on the size of the page's pack. Leaving the text out is allowed only
  // when the "truncated" note gives its length, counted in code points and not in bytes.
  if (again["prior_markdown"].is_null()) {
    EXPECT_NE(again.value("truncated", "").find(std::to_string(utils::code_point_length(markdown)) + " characters"), std::string::npos) << again["truncated"];
  } else {
    EXPECT_EQ(again["prior_markdown"], markdown);
  }
  EXPECT_LE(json_size(again), PAGE_CONTEXT_MAX_CHARS);
  const Json replanned = session->plan_report();
  for (const Json& entry : replanned["pages"]) {
    if (entry["page_id"] == page.page_id) EXPECT_EQ(entry["status"], "fresh") << entry;
  }
  EXPECT_FALSE(replanned["drift"].is_null());

  // A section save replaces one section; a missing one is refused naming the sections.
  const Json missing = session->save_agent_page(page.page_id, "New text.", std::string("  No Such  "));
  EXPECT_EQ(missing["error"], "page '" + page.page_id + "' has no section 'No Such'") << missing;
  EXPECT_TRUE(missing["sections"].is_array());
  // The new text repeats its own heading and carries one citation. The four sentences saved before
  // stood 2 and 2, so the spliced page holds 2 kept citations and 1 new one, which makes the
  // minimum of 3.
  const Json section = session->save_agent_page(
      page.page_id, "## How it works\n\nIt now works differently " +
                        format_citation(page.source_files.front(), 1, 2) + ".\n",
      std::string("How it works"));
  ASSERT_EQ(section.value("saved", false), true) << section;
  const std::string spliced = test_support::read_text(wiki_dir_ / "pages" / (page.page_id + ".md"));
  EXPECT_NE(spliced.find("It now works differently"), std::string::npos);
  EXPECT_NE(spliced.find("## Purpose"), std::string::npos);
  EXPECT_NE(spliced.find("The code declares `"), std::string::npos) << "the other section stays";

  // A new title keeps the old one among the former titles.
  const Json retitled = session->save_agent_page(page.page_id, cited_prose(page, 4), std::nullopt,
                                                 std::string("Agent chosen title"));
  ASSERT_EQ(retitled.value("saved", false), true) << retitled;
  const std::optional<storage::WikiPage> renamed_row = repository_->wiki.get_wiki_page("main", page.page_id);
  EXPECT_EQ(renamed_row->title, "Agent chosen title");
  // The one former title is the plan's. The section save in between gave no title and so left
  // nothing in this list.
  EXPECT_EQ(former_titles(renamed_row), std::vector<std::string>{page.title});
  // The page's context shows the title its author chose.
  EXPECT_EQ(session->page_context(page.page_id)["title"], "Agent chosen title");
}

// A save judges the page it stored as the wiki lint judges it: the stored page type and
// importance, the links against the pages the wiki holds.
TEST_F(AgentSession, ASaveAndTheLintGiveTheSamePageTypeFindings) {
  auto session = generator();
  std::vector<PagePlan> saved;
  std::set<std::string> types;
  for (const PagePlan& plan : session->agent_prepare().plans) {
    std::size_t declared = 0;
    for (const std::string& path : plan.source_files) {
      for (const models::Symbol& symbol : repository_->symbols.get_symbols_by_path(path)) {
        // Each comparison adds 1 or 0, which counts the same three kinds of symbol that
        // cited_prose can cite.
        declared += symbol.kind == "function" || symbol.kind == "class" || symbol.kind == "method";
      }
    }
    // The insert stands last on purpose: a type is claimed only by a page that passed the other
    // tests. Placed earlier, a page with 2 symbols would use up its type and a later page of that
    // type, with enough symbols, would be passed over.
    if (declared < 3 || !plan.children.empty() || !types.insert(plan_type(plan).id).second) continue;
    saved.push_back(plan);
    if (saved.size() == 3) break;
  }
  ASSERT_GE(saved.size(), 2u);
  std::map<std::string, std::vector<std::string>> said;
  for (const PagePlan& plan : saved) {
    // The link names a page the wiki does not hold, which gives the link rules something to find
    // in each page.
    const Json answer =
        session->save_agent_page(plan.page_id, cited_prose(plan, 3) + "\nSee [a page](no-such-page.md).\n");
    ASSERT_EQ(answer.value("saved", false), true) << answer;
    for (const Json& warning : answer["warnings"]) {
      const std::string text = warning.get<std::string>();
      // The text before the first colon is the rule's name. Warnings that begin with anything
      // else, such as the one for unchecked citations, are not page type findings and stay out of
      // the comparison.
      if (parse_page_type_rule(text.substr(0, text.find(':')))) said[plan.page_id].push_back(text);
    }
  }
  // The last save saw every page stored; the earlier ones saw the pages stored before them.
  LintInputs lint;
  lint.repository = repository_.get();
  lint.repo_root = root_;
  lint.branch = "main";
  lint.wiki_dir = wiki_dir_;
  std::map<std::string, std::vector<std::string>> linted;
  const Json answer = lint_wiki(lint);
  for (const Json& finding : answer["findings"]) {
    if (!parse_page_type_rule(finding["kind"].get<std::string>())) continue;
    // The finding is put together as "kind: detail", the form a save's warning has, so the two
    // lists can be compared text by text and in order.
    linted[finding["pages"][0].get<std::string>()].push_back(finding["kind"].get<std::string>() + ": " + finding["detail"].get<std::string>());
  }
  // Only the last page can be compared after the first round. An earlier page was judged while
  // pages saved after it were still absent, so its link findings may differ from the lint's.
  EXPECT_EQ(said[saved.back().page_id], linted[saved.back().page_id]);
  // Two empty lists would also be equal, so at least one finding is demanded.
  EXPECT_FALSE(said[saved.back().page_id].empty());
  for (const PagePlan& plan : saved) {
    SCOPED_TRACE(plan.page_id);
    // In the second round all the chosen pages are stored, so each save judges against the same
    // set of pages as the lint did and every one of them must agree. The prose is the same as
    // before, so nothing else can move the findings.
    const Json again = session->save_agent_page(plan.page_id, cited_prose(plan, 3) + "\nSee [a page](no-such-page.md).\n");
    std::vector<std::string> now;
    for (const Json& warning : again["warnings"]) {
      const std::string text = warning.get<std::string>();
      if (parse_page_type_rule(text.substr(0, text.find(':')))) now.push_back(text);
    }
    EXPECT_EQ(now, linted[plan.page_id]);
  }
}

TEST_F(AgentSession, APageJustOverOrUnderItsWordBudgetIsJudgedAlikeBySaveAndLint) {
  auto session = generator();
  const std::vector<PagePlan> units = unit_pages(*session);
  ASSERT_FALSE(units.empty());
  const PagePlan& plan = units.front();
  const WordBudget budget = plan_type(plan).words;
  // Size findings: the lint's kinds, and a word-count line of either.
  const auto size_lines = [](const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
      if (line.starts_with("page-size") || line.starts_with("word-count")) kept.push_back(line);
    }
    return kept;
  };
  // One count lies 25 words over the upper bound and one 5 under the lower bound. The casts give
  // both entries the one type the list needs and keep the subtraction signed.
  for (const std::int64_t words : {static_cast<std::int64_t>(budget.maximum) + 25,
                                   static_cast<std::int64_t>(budget.minimum) - 5}) {
    SCOPED_TRACE(words);
    std::string content = cited_prose(plan, 3);
    std::string filler;
    // Counting starts at the words the prose already has, so the page ends exactly on the target:
    // prose of 40 words with a target of 45 gets 5 fillers. The same counter as the wiki's own is
    // used, because headings and citations could be counted differently by a plain split at
    // blanks.
    for (std::int64_t i = count_prose_words(content); i < words; ++i) filler += " filler";
    content += "\n" + filler + "\n";
    const Json answer = session->save_agent_page(plan.page_id, content);
    ASSERT_EQ(answer.value("saved", false), true) << answer;
    // If the save counted otherwise than the loop above, the page would not sit at the chosen
    // distance from its bound and the comparison below would prove nothing.
    ASSERT_EQ(answer["words"], words);
    std::vector<std::string> said;
    for (const Json& warning : answer["warnings"]) said.push_back(warning.get<std::string>());
    LintInputs lint;
    lint.repository = repository_.get();
    lint.repo_root = root_;
    lint.branch = "main";
    lint.wiki_dir = wiki_dir_;
    std::vector<std::string> linted;
    for (const Json& finding : lint_wiki(lint)["findings"]) {
      if (finding["pages"][0] != plan.page_id) continue;
      linted.push_back(finding["kind"].get<std::string>() + ": " + finding["detail"].get<std::string>());
    }
    EXPECT_EQ(size_lines(said), size_lines(linted));
  }
}

TEST_F(AgentSession, AnEditedCitedFileMakesItsPageStaleAndItsImportersToBeChecked) {
  auto session = generator();
  ASSERT_FALSE(session->plan_report().contains("error"));
  const std::vector<PagePlan> units = unit_pages(*session);
  // The map answers which files import a given one, the reverse of what a file's own import lines
  // say.
  const DependentsMap dependents = session->file_dependents_map();
  // A page A with a file X, and a page B with a file importing X.
  const PagePlan* cited = nullptr;
  const PagePlan* importer = nullptr;
  std::string changed;
  for (const PagePlan& a : units) {
    for (const PagePlan& b : units) {
      // The inner break ends only the search over files. Once a pair is found, this test makes the
      // remaining rounds of both outer loops pass without work, so the first pair stands.
      if (a.page_id == b.page_id || cited != nullptr) continue;
      for (const std::string& file : a.source_files) {
        const std::vector<std::string>* found = dependents.dependents_of(file);
        if (found == nullptr) continue;
        const bool imports = std::any_of(found->begin(), found->end(), [&](const std::string& path) {
          return std::find(b.source_files.begin(), b.source_files.end(), path) != b.source_files.end();
        });
        // The importing page must not hold the file itself. Otherwise the edit would change one of
        // its own sources, and it could not stay fresh as the test expects.
        if (imports && std::find(b.source_files.begin(), b.source_files.end(), file) == b.source_files.end()) {
          // These pointers refer to elements of units, which therefore must not be changed or go
          // out of scope before the last use of them.
          cited = &a;
          importer = &b;
          changed = file;
          break;
        }
      }
    }
  }
  ASSERT_NE(cited, nullptr) << "two unit pages, one importing the other's file";
  ASSERT_EQ(session->save_agent_page(cited->page_id, cited_prose(*cited, 3)).value("saved", false), true);
  // Both pages have to be stored before the edit, because a page without a stored version would be
  // shown as new, neither stale nor fresh.
  ASSERT_EQ(session->save_agent_page(importer->page_id, cited_prose(*importer, 3)).value("saved", false), true);

  // The function is added at the end, so the cited line ranges still cover the same text. The page
  // must become stale because its file changed, not because a citation points elsewhere.
  write(changed, test_support::read_text(root_ / changed) + "\nexport function addedLater(): number {\n  return 1;\n}\n");
  test_support::git(root_, {"commit", "-qam", "edit"});
  pass();

  // A second generator makes the plan, so the result rests on what was stored and indexed and not
  // on anything the first session held in memory.
  const Json plan = generator()->plan_report();
  std::map<std::string, Json> by_id;
  for (const Json& entry : plan["pages"]) by_id[entry["page_id"].get<std::string>()] = entry;
  const Json& stale = by_id[cited->page_id];
  EXPECT_EQ(stale["status"], "stale") << stale;
  // The list holds exactly the edited file; another source of the page showing up here would be a
  // failure.
  EXPECT_EQ(stale["changed_files"]["modified"], Json::array({changed})) << stale;
  const Json& check = by_id[importer->page_id];
  // The importer's own files are unchanged, so its status stays fresh. The separate flag asks for
  // a look at it without calling it outdated.
  EXPECT_EQ(check["status"], "fresh") << check;
  EXPECT_EQ(check.value("check", false), true) << check;
  EXPECT_NE(std::find(plan["build_order"].begin(), plan["build_order"].end(), Json(cited->page_id)),
            plan["build_order"].end());
}

TEST_F(AgentSession, AFailedPublishIsAWarningOfTheSavedPageAndAReplanKeepsTheStoredPages) {
  auto session = generator();
  ASSERT_FALSE(session->plan_report().contains("error"));
  const std::vector<PagePlan> units = unit_pages(*session);
  ASSERT_FALSE(units.empty());
  // README.md cannot be written: the page is stored and the answer says what lags.
  fs::create_directories(wiki_dir_ / README_FILE / "blocked");
  const Json saved = session->save_agent_page(units.front().page_id, cited_prose(units.front(), 3));
  ASSERT_EQ(saved.value("saved", false), true) << saved;
  bool said = false;
  for (const Json& warning : saved["warnings"]) {
    // The answer may hold several warnings, so one with this beginning is enough wherever it
    // stands.
    said = said || warning.get<std::string>().starts_with("post-save index/state refresh failed");
  }
  EXPECT_TRUE(said) << saved["warnings"];
  // The row is there although publishing failed, which shows that the page is stored first and the
  // index files come after it.
  EXPECT_TRUE(repository_->wiki.get_wiki_page("main", units.front().page_id));
  EXPECT_FALSE(repository_->wiki.get_wiki_state("main")) << "the state step after the failed publish is skipped";
  // The obstacle is removed so that the re-plan below is judged on its own and not on the blocked
  // README.md.
  fs::remove_all(wiki_dir_ / README_FILE);

  // A re-plan of an unchanged index moves nothing and keeps the saved page.
  const Json replanned = session->plan_report(/*replan=*/true);
  ASSERT_FALSE(replanned.contains("error")) << replanned;
  bool kept = false;
  for (const Json& entry : replanned["pages"]) {
    // The flag starts as false, so a page that vanished from the plan fails just as one that lost
    // its status does.
    if (entry["page_id"] == units.front().page_id) kept = entry["status"] == "fresh";
  }
  EXPECT_TRUE(kept) << replanned["pages"];
  EXPECT_TRUE(repository_->wiki.get_wiki_page("main", units.front().page_id));
  // The lock must be gone after the failed publish as well as after the re-plan, or later writers
  // would find the wiki busy.
  EXPECT_FALSE(fs::exists(wiki_dir_ / WRITE_LOCK_FILE));
}

TEST_F(AgentSession, AnotherProcessHoldingTheLockChangesNothing) {
  auto session = generator();
  // The child only lends its process id: the lock must name a living process other than this one.
  // It sleeps and leaves through _exit, which skips the exit handlers and buffered output copied
  // from the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    ::sleep(60);
    ::_exit(0);
  }
  fs::create_directories(wiki_dir_);
  // The doubled braces print as single ones. The time is the present moment, so the lock is a
  // recent one held by a running process.
  const std::string lock = fmt::format(R"({{"pid": {}, "at": {}, "nonce": "feed"}})", child, system_wall_clock());
  atomic_write(wiki_dir_ / WRITE_LOCK_FILE, lock);

  const Json plan = session->plan_report();
  ASSERT_TRUE(plan.contains("error"));
  // The error is the only key: a busy answer carries no partial plan beside it.
  EXPECT_EQ(plan.size(), 1u);
  EXPECT_TRUE(plan["error"].get<std::string>().starts_with("another process is writing this wiki")) << plan;
  // Preparing the plan in memory and fetching a page's context still work under the foreign lock;
  // only the calls that write are turned away.
  const std::vector<PagePlan> units = unit_pages(*session);
  ASSERT_FALSE(units.empty());
  EXPECT_FALSE(session->page_context(units.front().page_id).contains("error"));
  const Json saved = session->save_agent_page(units.front().page_id, cited_prose(units.front(), 3));
  EXPECT_EQ(saved, plan) << "the same busy message";
  // The lock's text is compared byte for byte, so taking it over, refreshing it or writing it
  // again would be noticed.
  EXPECT_EQ(test_support::read_text(wiki_dir_ / WRITE_LOCK_FILE), lock);
  // The three checks cover the rows, the saved plan and the manifest, so a refused call that had
  // written before testing the lock would be caught in whichever it touched first.
  EXPECT_TRUE(repository_->wiki.list_wiki_pages("main").empty());
  EXPECT_FALSE(fs::exists(wiki_dir_ / "plan.json"));
  EXPECT_FALSE(fs::exists(wiki_dir_ / MANIFEST_FILE));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(AgentSession, CitedSentencesAreCheckedByTheDecisionModelOrSaidUnchecked) {
  auto unchecked = generator();
  ASSERT_FALSE(unchecked->plan_report().contains("error"));
  const std::vector<PagePlan> units = unit_pages(*unchecked);
  ASSERT_GE(units.size(), 2u);
  // The page is saved without a check of its sentences; the lack of one is reported as a warning
  // and does not block the save.
  const Json plain = unchecked->save_agent_page(units[0].page_id, cited_prose(units[0], 3));
  ASSERT_EQ(plain.value("saved", false), true) << plain;
  bool said = false;
  for (const Json& warning : plain["warnings"]) said = said || warning.get<std::string>().starts_with("citations-unchecked");
  EXPECT_TRUE(said) << plain["warnings"];

  test_support::TestHttpServer server;
  // The verdict is scripted: the server answers "contradicts" whatever it is asked, so the test
  // depends on how that answer is handled and not on a model's judgement.
  server.decide_by({"contradicts"});
  const decision::DecisionConfig config = test_support::citation_check_settings(server, "sk-agent-1");
  decision::ClientSeams seams;
  // A wait that returns at once keeps the test fast if the client pauses between its calls.
  seams.wait = [](double, const http::StopPredicate&) {};
  auto client = std::make_shared<decision::DecisionClient>(config, nullptr, std::move(seams));
  // The second page is used because the first is already stored. The lead makes sentences like
  // "Nothing declares `x`", which the cited lines do contradict, so the scripted verdict suits the
  // text.
  const Json checked = generator(client)->save_agent_page(units[1].page_id, cited_prose(units[1], 3, "Nothing"));
  // A contradicted sentence does not stop the save either; the page is stored and the finding is
  // left to the author.
  ASSERT_EQ(checked.value("saved", false), true) << checked;
  bool contradicted = false;
  for (const Json& warning : checked["warnings"]) {
    contradicted = contradicted || warning.get<std::string>().starts_with("citation-contradicted");
  }
  EXPECT_TRUE(contradicted) << checked["warnings"];
  // At least one request must have arrived, which ties the warning to the endpoint's answer.
  EXPECT_FALSE(server.requests().empty());
}

}  // namespace
}  // namespace vantel_zorvane::wiki
