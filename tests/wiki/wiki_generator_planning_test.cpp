// The page plan of the wiki generator: the code-page budget, the planner's page records, and
// whole plans of a real index: every production file on a code page or the catch-all, the
// same plan twice, steering pages claiming their files, oversized steering pages split only
// when their parts hold every file, the cut at the page ceiling leaving no dangling id, and
// the importance signals of the documents and of git history.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/captured_log.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/plan/plan_settings.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using test_support::git;

TEST(CodePageBudget, FromTheSettingsAndTheFixedPages) {
  struct Case {
    long long max_pages, ceiling, fixed;
    bool concise;
    CodePageBudget expected;
  };
  const std::vector<Case> cases = {
      {20, 30, 8, false, {12, 22, false}},  // six aspect pages and two steering pages
      {20, 30, 8, true, {3, 3, false}},
      {20, 30, 19, true, {1, 1, false}},
      {20, 20, 8, false, {12, 12, false}},
      {20, 10, 8, false, {12, 12, false}},  // a ceiling below max_pages is max_pages (page_ceiling)
      // The fixed pages take wiki.max_pages: the ceiling's room still gives the code pages.
      {20, 30, 20, false, {1, 10, true}},
      {20, 30, 25, true, {1, 1, true}},
      // No room left at all: no code page (the plan warns).
      {20, 20, 20, false, {0, 0, false}},
      {5, 5, 9, false, {0, 0, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_page_budget(c.max_pages, c.ceiling, c.fixed, c.concise), c.expected)
        << c.max_pages << "/" << c.ceiling << " fixed " << c.fixed << (c.concise ? " concise" : "");
  }
}

TEST(CodePageRecords, CommonDirectoryAndPercentages) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"src/a/x.py", "src/b/y.py"}, "src"},
      {{"src/a/x.py", "lib/y.py"}, ""},
      {{"src/a/x.py", "setup.py"}, ""},
      {{"src/a/x.py"}, "src/a"},
      {{"src/a/b/x.py", "src/a/b/c/y.py"}, "src/a/b"},
      {{"src/ab/x.py", "src/a/y.py"}, "src"},
  };
  for (const auto& [paths, expected] : cases) EXPECT_EQ(common_dir(paths), expected) << paths.front();
  EXPECT_EQ(whole_percent(0.124), "12");
  EXPECT_EQ(whole_percent(0.125), "12");  // a tie goes to the even neighbour
  EXPECT_EQ(whole_percent(0.135), "14");
  EXPECT_EQ(whole_percent(0.1), "10");
  EXPECT_EQ(kind_type("subsystem"), SUBSYSTEM_TYPE);
  EXPECT_EQ(kind_type("group"), UNIT_MAP_TYPE);
  EXPECT_EQ(kind_type("family"), SUBSYSTEM_TYPE);
  EXPECT_EQ(kind_type("deep-dive"), DEEP_DIVE_TYPE);
}

TEST(CodePageRecords, CatchAllAndClusterPages) {
  std::vector<std::string> files;
  for (int i = 0; i < 14; ++i) files.push_back("pkg/m" + std::to_string(i) + ".py");
  const PagePlan other = catch_all_plan(files);
  EXPECT_EQ(other.page_id, CATCH_ALL_ID);
  EXPECT_EQ(other.title, "Other code");
  EXPECT_EQ(other.importance, "low");
  EXPECT_TRUE(other.catch_all);
  EXPECT_EQ(other.type, OTHER_CODE_TYPE);
  EXPECT_EQ(other.description, "The code no page of its own covers (14 files).");
  EXPECT_EQ(other.topic, "additional modules utilities helpers m0.py m1.py m2.py m3.py m4.py m5.py m6.py m7.py m8.py "
                         "m9.py m10.py m11.py");
  EXPECT_EQ(other.source_files, files);

  Cluster god{.anchor = "module-core-engine",
              .title = "Core: engine.py",
              .kind = KIND_DEEP_DIVE,
              .unit = "src/core",
              .files = {"src/core/engine.py"},
              .symbols = 140};
  Cluster part{.anchor = "module-core-io", .title = "Core: io", .kind = KIND_SUBSYSTEM, .unit = "src/core",
               .files = {"src/core/io/a.py", "src/core/io/b.py"}};
  Cluster parent{.anchor = "module-core", .title = "Core", .kind = KIND_GROUP, .unit = "src/core",
                 .children = {"module-core-engine", "module-core-io", "module-core-gone"}};
  Cluster family{.anchor = "module-plugins", .title = "Plugins", .kind = KIND_FAMILY, .unit = "plugins",
                 .files = {"plugins/a/x.py"}};
  const std::map<std::string, const Cluster*> by_anchor = {
      {god.anchor, &god}, {part.anchor, &part}, {parent.anchor, &parent}, {family.anchor, &family}};

  const PagePlan deep = cluster_plan(god, "high", by_anchor);
  EXPECT_EQ(deep.description, "A deep dive into src/core/engine.py.");
  EXPECT_EQ(deep.anchor, "src/core/engine.py");
  EXPECT_EQ(deep.type, DEEP_DIVE_TYPE);
  EXPECT_EQ(deep.importance, "high");

  const PagePlan unit = cluster_plan(part, "low", by_anchor);
  EXPECT_EQ(unit.description, "The Core: io unit (2 files).");
  EXPECT_EQ(unit.anchor, "src/core");

  const PagePlan group = cluster_plan(parent, "medium", by_anchor);
  EXPECT_TRUE(group.source_files.empty());
  EXPECT_EQ(group.description, "The Core unit (3 parts).");  // every child anchor counts
  EXPECT_EQ(group.children, parent.children);
  EXPECT_EQ(group.related_pages, parent.children);
  EXPECT_EQ(group.type, UNIT_MAP_TYPE);
  EXPECT_EQ(group.topic, unit_topic("Core", {"src/core/engine.py", "src/core/io/a.py", "src/core/io/b.py"}));

  EXPECT_EQ(cluster_plan(family, "low", by_anchor).description, "The Plugins family: sibling units of one shape.");
  EXPECT_EQ(cluster_plan(family, "low", by_anchor).anchor, "plugins");
}

// A small Python project: an app, a core with a dozen modules, utilities of one name in two
// packages, a test and two documents.
class PlanningIndex : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("src/app/main.py", "from src.core.store import Store\n\ndef main():\n    return Store().get('a')\n");
    write("src/app/util.py", "def helper():\n    return 1\n");
    write("src/app/views.py", "from src.app.util import helper\n\ndef render():\n    return helper()\n");
    for (int i = 0; i < 12; ++i) {
      std::string body;
      for (int f = 0; f < 6; ++f) body += "def op" + std::to_string(i) + "_" + std::to_string(f) + "():\n    return " + std::to_string(f) + "\n\n";
      write("src/core/part" + std::to_string(i) + ".py", body);
    }
    write("src/core/store.py", "class Store:\n    def get(self, key):\n        return key\n");
    write("src/core/util.py", "def shared():\n    return 2\n");
    write("tests/test_store.py", "from src.core.store import Store\n\ndef test_get():\n    assert Store().get('a') == 'a'\n");
    write("README.md", "# Demo\n\nSee src/app/util.py and again src/app/util.py, or util.py. Makefile.\n");
    write("docs/GUIDE.MD", "The store lives in store.py.\n");
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-qm", "first"});
    pass(true);
  }

  config::Value wiki_settings() const { return config::default_config().values.at("wiki"); }

  std::unique_ptr<WikiGenerator> generator(config::Value wiki) {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.branch = "main";
    options.wiki_config = std::move(wiki);
    auto made = std::make_unique<WikiGenerator>(std::move(options));
    made->load_steering();
    return made;
  }
  std::unique_ptr<WikiGenerator> generator() { return generator(wiki_settings()); }

  void steer(const std::string& yaml) { write("memory/deep-wiki/steering.yaml", yaml); }
};

// The code pages of a plan: every page after the aspect pages that is no flow page.
std::vector<const PagePlan*> code_pages(const std::vector<PagePlan>& plan) {
  std::vector<const PagePlan*> pages;
  for (const PagePlan& page : plan) {
    if (page.level == "module") pages.push_back(&page);
  }
  return pages;
}

TEST_F(PlanningIndex, EveryProductionFileLandsOnOneCodePageAndTwoPlansAgree) {
  auto wiki = generator();
  const std::vector<PagePlan> plan = wiki->plan_pages();
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan.front().page_id, "overview");

  std::map<std::string, int> listed;
  for (const PagePlan* page : code_pages(plan)) {
    for (const std::string& path : page->source_files) ++listed[path];
  }
  const std::vector<std::string> production = wiki->production_paths();
  EXPECT_FALSE(std::ranges::count(production, "tests/test_store.py"));
  for (const std::string& path : production) EXPECT_EQ(listed[path], 1) << path;
  EXPECT_EQ(listed.size(), production.size());

  std::set<std::string> ids;
  for (const PagePlan& page : plan) EXPECT_TRUE(ids.insert(page.page_id).second) << page.page_id;
  const auto other = std::ranges::find(plan, std::string(CATCH_ALL_ID), &PagePlan::page_id);
  if (other != plan.end()) {
    EXPECT_EQ(&*other, code_pages(plan).back());
  }
  // The overview's related pages are the code pages, in plan order.
  std::vector<std::string> module_ids;
  for (const PagePlan* page : code_pages(plan)) module_ids.push_back(page->page_id);
  EXPECT_EQ(plan.front().related_pages, module_ids);

  EXPECT_EQ(generator()->plan_pages(), plan);
  EXPECT_EQ(wiki->plan_pages(), plan);
}

TEST_F(PlanningIndex, SteeringPagesClaimTheirFilesBeforeTheCodePages) {
  steer("pages:\n"
        "  - id: Core Store\n    title: Store\n    paths: [src/core/store.py, src/core/util.py]\n    description: Keys\n"
        "  - id: nothing\n    title: Nothing\n    paths: [src/none]\n"
        "  - id: core-store\n    title: Store again\n    paths: [src/core/store.py]\n");
  auto wiki = generator();
  const std::vector<PagePlan> plan = wiki->plan_pages();
  const auto first = std::ranges::find(plan, std::string("custom-core-store"), &PagePlan::page_id);
  ASSERT_NE(first, plan.end());
  EXPECT_EQ(first->source_files, (std::vector<std::string>{"src/core/store.py", "src/core/util.py"}));
  EXPECT_EQ(first->topic, "Store Keys");
  const auto second = std::ranges::find(plan, std::string("custom-core-store-2"), &PagePlan::page_id);
  ASSERT_NE(second, plan.end());
  EXPECT_EQ(second->source_files, std::vector<std::string>{"src/core/store.py"});
  EXPECT_TRUE(std::ranges::count(wiki->plan_warnings(), "Steering page 'nothing' matches no indexed files; skipped"));

  const std::vector<std::string> pool = wiki->planner_paths();
  EXPECT_FALSE(std::ranges::count(pool, "src/core/store.py"));
  for (const PagePlan* page : code_pages(plan)) {
    if (page->page_id.starts_with("custom-")) continue;
    EXPECT_FALSE(std::ranges::count(page->source_files, "src/core/store.py")) << page->page_id;
    EXPECT_FALSE(std::ranges::count(page->source_files, "src/core/util.py")) << page->page_id;
  }
}

TEST_F(PlanningIndex, AnOversizedSteeringPageSplitsOnlyWhenItsPartsHoldEveryFile) {
  steer("pages:\n  - id: core\n    title: Core\n    paths: [src/core/]\n");
  config::Value small = wiki_settings();
  small["max_symbols_per_page"] = 20;
  small["god_file_symbols"] = 50;
  auto wiki = generator(small);
  const std::vector<PagePlan> plan = wiki->plan_pages();
  const auto parent = std::ranges::find(plan, std::string("custom-core"), &PagePlan::page_id);
  ASSERT_NE(parent, plan.end());
  EXPECT_EQ(parent->type, UNIT_MAP_TYPE);
  EXPECT_TRUE(parent->source_files.empty());
  ASSERT_GE(parent->children.size(), 2u);
  EXPECT_EQ(parent->related_pages, parent->children);
  std::set<std::string> held;
  for (std::size_t i = 0; i < parent->children.size(); ++i) {
    const PagePlan& child = *(parent + 1 + static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(child.page_id, parent->children[i]);
    EXPECT_TRUE(child.page_id.starts_with("custom-core-")) << child.page_id;
    EXPECT_TRUE(child.title.starts_with("Core: ")) << child.title;
    held.insert(child.source_files.begin(), child.source_files.end());
  }
  std::set<std::string> core;
  for (const std::string& path : wiki->production_paths()) {
    if (path.starts_with("src/core/")) core.insert(path);
  }
  EXPECT_EQ(held, core);

  // A steering page holding a test file, which the planner has no facts of, stays whole.
  steer("pages:\n  - id: core\n    title: Core\n    paths: [src/core/, tests/test_store.py]\n");
  auto whole = generator(small);
  const std::vector<PagePlan> kept = whole->plan_pages();
  const auto page = std::ranges::find(kept, std::string("custom-core"), &PagePlan::page_id);
  ASSERT_NE(page, kept.end());
  EXPECT_TRUE(page->children.empty());
  EXPECT_TRUE(std::ranges::count(page->source_files, "tests/test_store.py"));
  EXPECT_EQ(page->source_files.size(), core.size() + 1);
}

// A ceiling too low for the aspect, steering and code pages cuts only pages whose files other
// pages hold: the owner's pages and every production file stay, the plan exceeds the ceiling
// and says so, and no id is left dangling.
TEST_F(PlanningIndex, TheCutAtTheCeilingKeepsTheSteeringPagesAndEveryFileAndLeavesNoDanglingId) {
  steer("pages:\n  - id: core\n    title: Core\n    paths: [src/core/]\n");
  config::Value tight = wiki_settings();
  tight["max_symbols_per_page"] = 20;
  tight["god_file_symbols"] = 50;
  auto full = generator(tight)->plan_pages();
  ASSERT_GT(full.size(), 4u);
  for (const long long ceiling : {1LL, 3LL}) {
    tight["max_pages"] = ceiling;
    tight["max_pages_ceiling"] = ceiling;
    auto wiki = generator(tight);
    const std::vector<PagePlan> plan = wiki->plan_pages();
    std::set<std::string> ids;
    std::set<std::string> on_a_page;
    for (const PagePlan& page : plan) {
      ids.insert(page.page_id);
      on_a_page.insert(page.source_files.begin(), page.source_files.end());
    }
    EXPECT_TRUE(ids.contains("custom-core")) << "the owner's page stays at a ceiling of " << ceiling;
    for (const PagePlan& page : full) {
      if (page.page_id.starts_with("custom-core")) {
        EXPECT_TRUE(ids.contains(page.page_id)) << page.page_id;
      }
    }
    for (const std::string& path : wiki->production_paths()) EXPECT_TRUE(on_a_page.contains(path)) << path;
    for (const PagePlan& page : plan) {
      for (const std::string& id : page.children) EXPECT_TRUE(ids.contains(id)) << page.page_id << " -> " << id;
      for (const std::string& id : page.related_pages) EXPECT_TRUE(ids.contains(id)) << page.page_id << " -> " << id;
    }
    const auto& warnings = wiki->plan_warnings();
    ASSERT_GT(plan.size(), static_cast<std::size_t>(ceiling));
    EXPECT_TRUE(std::ranges::any_of(warnings, [&](const std::string& warning) {
      return warning.find("more than wiki.max_pages_ceiling (" + std::to_string(ceiling) + ")") != std::string::npos;
    })) << fmt::format("{}", fmt::join(warnings, "\n"));
    // A warning that names pages left out names only pages the plan does not hold.
    for (const std::string& cut : warnings) {
      const auto from = cut.find("left out: ");
      const auto to = cut.find("; raise");
      if (from == std::string::npos || to == std::string::npos) continue;
      const std::string named = cut.substr(from + 10, to - from - 10);
      for (std::size_t at = 0; at <= named.size();) {
        const auto comma = named.find(", ", at);
        const std::string id = named.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        EXPECT_FALSE(ids.contains(id)) << id;
        EXPECT_TRUE(std::ranges::count(full, id, &PagePlan::page_id)) << id;
        at = comma == std::string::npos ? named.size() + 1 : comma + 2;
      }
    }
  }
}

TEST_F(PlanningIndex, FixedPagesFillingTheBudgetStillLeaveTheCodeItsRoom) {
  std::string yaml = "pages:\n";
  for (int i = 0; i < 6; ++i) {
    yaml += "  - id: p" + std::to_string(i) + "\n    title: P" + std::to_string(i) + "\n    paths: [src/core/part" +
            std::to_string(i) + ".py]\n";
  }
  steer(yaml);
  config::Value settings = wiki_settings();
  settings["max_pages"] = 4;
  settings["max_pages_ceiling"] = 20;
  auto wiki = generator(settings);
  const std::vector<PagePlan> plan = wiki->plan_pages();
  std::set<std::string> listed;
  for (const PagePlan* page : code_pages(plan)) listed.insert(page->source_files.begin(), page->source_files.end());
  for (const std::string& path : wiki->production_paths()) EXPECT_TRUE(listed.contains(path)) << path;

  // No room at all under the ceiling: the files still go on a code page past it, the six
  // steering pages stay, and a warning names the setting to raise.
  settings["max_pages_ceiling"] = 4;
  auto full = generator(settings);
  const std::vector<PagePlan> past = full->plan_pages();
  std::set<std::string> held;
  for (const PagePlan& page : past) held.insert(page.source_files.begin(), page.source_files.end());
  for (const std::string& path : full->production_paths()) EXPECT_TRUE(held.contains(path)) << path;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::ranges::count(past, "custom-p" + std::to_string(i), &PagePlan::page_id)) << i;
  const auto& warnings = full->plan_warnings();
  EXPECT_TRUE(std::ranges::any_of(warnings, [](const std::string& warning) {
    return warning.find("go on a code page past it") != std::string::npos &&
           warning.find("wiki.max_pages_ceiling") != std::string::npos;
  })) << fmt::format("{}", fmt::join(warnings, "\n"));
}

TEST_F(PlanningIndex, DocumentMentionsAndChurnSignals) {
  auto wiki = generator();
  const std::vector<std::string> production = wiki->production_paths();
  const std::set<std::string> paths(production.begin(), production.end());
  const auto mentions = wiki->doc_mentions(paths);
  // README names src/app/util.py twice and util.py once: one document, one count, for every
  // file named util.py; GUIDE.MD is a document whatever its case.
  const std::map<std::string, double> ordered(mentions.begin(), mentions.end());
  EXPECT_EQ(ordered, (std::map<std::string, double>{
                         {"src/app/util.py", 1.0}, {"src/core/util.py", 1.0}, {"src/core/store.py", 1.0}}));

  write("src/app/util.py", "def helper():\n    return 3\n");
  git(root_, {"commit", "-qam", "second"});
  const Signals signals = wiki->importance_signals(paths);
  ASSERT_TRUE(signals.contains(SIGNAL_CHURN));
  EXPECT_EQ(signals.at(SIGNAL_CHURN).at("src/app/util.py"), 2.0);
  EXPECT_EQ(signals.at(SIGNAL_CHURN).at("src/core/store.py"), 1.0);
  EXPECT_FALSE(signals.at(SIGNAL_CHURN).contains("tests/test_store.py"));
  for (const auto& [name, values] : signals) {
    for (const auto& [path, value] : values) EXPECT_TRUE(paths.contains(path)) << name << " " << path;
  }
  EXPECT_EQ((std::vector<std::string>{signals.begin()->first}), std::vector<std::string>{SIGNAL_CHURN});
  EXPECT_TRUE(signals.contains(SIGNAL_PAGERANK));
  EXPECT_TRUE(signals.at(SIGNAL_PAGERANK).contains("src/core/store.py"));
}

TEST_F(PlanningIndex, TheDependencyFactsAreReadAgainOnceTheIndexChanges) {
  auto wiki = generator();
  const auto before = wiki->file_pagerank();
  EXPECT_EQ(wiki->file_pagerank(), before);  // cached: the same index gives the same facts
  ASSERT_FALSE(before.contains("src/app/report.py"));

  write("src/app/report.py", "from src.core.util import shared\n\ndef report():\n    return shared()\n");
  pass();
  const auto after = wiki->file_pagerank();
  EXPECT_TRUE(after.contains("src/app/report.py"));
  EXPECT_NE(after.at("src/core/util.py"), before.at("src/core/util.py"));
  const std::vector<std::string> paths = wiki->production_paths();
  EXPECT_TRUE(std::ranges::count(paths, "src/app/report.py"));
  // A fresh generator over the changed index reads the same facts.
  EXPECT_EQ(generator()->file_pagerank(), after);

  // An edge rebound in place to a guess (no new id, no file or symbol written) is no
  // dependency any more, and the cached graph follows.
  ASSERT_GT(wiki->production_uses().size(), 0u);
  repository_->db().execute("UPDATE edges SET resolution = 'ambiguous'");
  EXPECT_TRUE(wiki->production_uses().empty());
  EXPECT_NE(wiki->file_pagerank(), after);
}

// The pages of a plan that are no code page: the aspect pages, the flow pages and the steering
// pages with their parts.
long long fixed_pages(const std::vector<PagePlan>& plan) {
  return std::ranges::count_if(
      plan, [](const PagePlan& page) { return page.level != "module" || page.page_id.starts_with("custom-"); });
}

// A warning of the plan is in every plan that gives it and logged once while the plans keep
// giving it; a plan that gives another logs that, and the first is logged again when it
// comes back. One unit too big for its page says so in the singular.
TEST_F(PlanningIndex, APlansWarningIsLoggedOncePerPlanChangeAndSaysOnePageInTheSingular) {
  config::Value tight = wiki_settings();
  tight["max_symbols_per_page"] = 20;
  tight["god_file_symbols"] = 50;
  const long long fixed = fixed_pages(generator(tight)->plan_pages());
  tight["max_pages"] = fixed + 1;
  tight["max_pages_ceiling"] = fixed + 1;
  test_support::CapturedLog log("vantel_zorvane.wiki.wiki_generator");
  const auto logged = [&log] {
    std::vector<std::string> warnings;
    for (const auto& record : log.at_least(logging::LogLevel::warning)) warnings.push_back(record.message);
    return warnings;
  };
  generator(tight)->plan_pages();
  const std::vector<std::string> first = logged();
  auto again = generator(tight);
  again->plan_pages();
  const auto unsplit = std::ranges::find_if(again->plan_warnings(), [](const std::string& warning) {
    return warning.find("although too big for one") != std::string::npos;
  });
  ASSERT_NE(unsplit, again->plan_warnings().end()) << fmt::format("{}", fmt::join(again->plan_warnings(), "\n"));
  EXPECT_NE(unsplit->find(" keeps one page although too big for one; raise wiki.max_pages_ceiling to split it"),
            std::string::npos)
      << *unsplit;
  EXPECT_EQ(std::ranges::count(logged(), *unsplit), 1) << "logged once over two plans";
  EXPECT_EQ(logged(), first) << "the second plan logs nothing";

  // Another plan (every unit with a page of its own) says nothing of it; back, it is said again.
  config::Value roomy = wiki_settings();
  roomy["max_symbols_per_page"] = 20;
  roomy["god_file_symbols"] = 50;
  generator(roomy)->plan_pages();
  generator(tight)->plan_pages();
  EXPECT_EQ(std::ranges::count(logged(), *unsplit), 2);
}

// A re-plan after the index and the settings changed plans afresh: its pages are those a plan
// of the same index with no pinned plan makes, and the next plan keeps them unamended.
TEST_F(PlanningIndex, ARePlanOfAChangedIndexEqualsAFreshPlanAndTheNextPlanKeepsIt) {
  config::Value settings = wiki_settings();
  settings["max_pages"] = 6;
  settings["max_pages_ceiling"] = 6;
  const auto session = [&](const fs::path& wiki_dir) {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.branch = "main";
    options.wiki_config = settings;
    options.wiki_dir = wiki_dir;
    auto made = std::make_unique<WikiGenerator>(std::move(options));
    made->set_agent_session(true);
    return made;
  };
  const fs::path pinned_dir = root_ / "memory" / "deep-wiki" / "main";
  ASSERT_FALSE(session(pinned_dir)->plan_report().contains("error"));

  for (int i = 0; i < 4; ++i) {
    write("src/billing/invoice" + std::to_string(i) + ".py",
          "from src.core.store import Store\n\ndef bill" + std::to_string(i) + "():\n    return Store().get('b')\n");
  }
  fs::remove(root_ / "src/app/views.py");
  git(root_, {"add", "-A"});
  git(root_, {"commit", "-qm", "billing"});
  pass();
  settings["max_pages"] = 30;
  settings["max_pages_ceiling"] = 30;

  const std::vector<PagePlan> fresh = session(root_ / "fresh-wiki")->agent_prepare().plans;
  const Json amended = session(pinned_dir)->plan_report();
  ASSERT_FALSE(amended.contains("error")) << amended;
  EXPECT_NE(session(pinned_dir)->agent_prepare().plans, fresh) << "the pinned plan keeps its pages";

  const Json replanned = session(pinned_dir)->plan_report(/*replan=*/true);
  ASSERT_FALSE(replanned.contains("error")) << replanned;
  std::vector<std::string> ids;
  for (const Json& page : replanned["pages"]) ids.push_back(page["page_id"].get<std::string>());
  std::vector<std::string> fresh_ids;
  for (const PagePlan& page : fresh) fresh_ids.push_back(page.page_id);
  EXPECT_EQ(ids, fresh_ids);
  EXPECT_EQ(session(pinned_dir)->agent_prepare().plans, fresh);
  const Json next = session(pinned_dir)->plan_report();
  EXPECT_TRUE(next["amendments"].empty()) << next["amendments"];
  EXPECT_EQ(session(pinned_dir)->agent_prepare().plans, fresh);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
