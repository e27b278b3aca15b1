// The wiki generator's whole plan on real code indexed in the test: rxjs's TypeScript sources
// with a README, a CHANGELOG, a decision record and commits dated in the past and in the last
// weeks; and python3's email and json packages. The plan opens with the overview, the
// architecture and the getting-started pages, has only flow pages of one to eight planner files
// that no guessed edge changes, the decisions page, then the code pages in importance order
// with their tiers by weight in the code graph and the catch-all last; every production file lies on a code page, two
// plans agree, a steering page claims its files, and the churn signal counts what git's own
// log counts. Every planned page's grounding holds its blocks in the reading order and keeps
// its bounds: the page holding json/decoder.py carries its card, its own declarations (every
// file represented), a few deep-treated functions with their bodies and callees, and gives
// the same names, files and seeds at any budget.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "support/corpus.h"
#include "support/grounding_blocks.h"
#include "support/indexer_fixture.h"
#include "support/scripted_text_model.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;

struct PlanCorpusIndex {
  fs::path root;  // empty: its sources are not on this machine
  std::unique_ptr<storage::Repository> repository;
};

// Commits everything under `root` with both dates set `days_ago` days back.
void corpus_commit(const fs::path& root, int days_ago, const std::string& message) {
  const std::string date = std::to_string(std::time(nullptr) - static_cast<std::time_t>(days_ago) * 86400) + " +0000";
  test_support::git(root, {"add", "-A"});
  const auto result = utils::run_process(
      {"env", "GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date, "git", "commit", "-qm", message},
      utils::ProcessOptions{root, 120.0});
  ASSERT_EQ(result.exit_code, 0) << result.stderr_bytes;
}

void corpus_append(const fs::path& file, const std::string& line) {
  std::ofstream out(file, std::ios::app);
  out << line;
}

class WikiPlanCorpus : public ::testing::Test {
 protected:
  static fs::path& suite_dir() {
    static fs::path dir = fs::temp_directory_path() / ("vz_wiki_PlanCorpus_" + std::to_string(::getpid()));
    return dir;
  }
  static std::map<std::string, std::unique_ptr<PlanCorpusIndex>>& corpora() {
    static std::map<std::string, std::unique_ptr<PlanCorpusIndex>> made;
    return made;
  }
  static void TearDownTestSuite() {
    corpora().clear();
    std::error_code ignored;
    fs::remove_all(suite_dir(), ignored);
  }

  static PlanCorpusIndex& corpus(const std::string& name) {
    auto& slot = corpora()[name];
    if (slot) return *slot;
    slot = std::make_unique<PlanCorpusIndex>();
    const fs::path root = suite_dir() / name;
    fs::remove_all(root);
    fs::create_directories(root);
    test_support::git_init(root);
    if (name == "rxjs") {
      if (!test_support::copy_tree(test_support::rxjs_sources(VZ_SOURCE_DIR), root / "src")) return *slot;
      test_support::write_file(root / "README.md", "# RxJS\n\nReactive extensions. Start with src/index.ts; "
                                                   "operators such as map.ts and filter.ts live in src/internal.\n");
      test_support::write_file(root / "CHANGELOG.md", "# Changelog\n\n- debounceTime.ts: fixed a leak\n");
      test_support::write_file(root / "docs/adr/0001.md", "# 1. Use schedulers\n\nStatus: accepted\n");
      test_support::write_file(root / "memory/deep-wiki/steering.yaml",
                               "pages:\n  - id: Schedulers\n    title: Schedulers\n    paths: [src/internal/scheduler/]\n"
                               "    importance: high\n    description: How work is timed\n");
      corpus_commit(root, 400, "the sources");
      corpus_append(root / "src/internal/operators/map.ts", "\n// touched\n");
      corpus_append(root / "src/internal/operators/filter.ts", "\n// touched\n");
      corpus_commit(root, 20, "operators");
      corpus_append(root / "src/internal/operators/map.ts", "\n// touched again\n");
      corpus_append(root / "src/internal/Observable.ts", "\n// touched\n");
      corpus_commit(root, 3, "observable");
    } else {
      const fs::path library = test_support::PYTHON_LIBRARY;
      if (!fs::is_directory(library / "json") || !fs::is_directory(library / "email")) return *slot;
      test_support::copy_tree(library / "json", root / "json");
      test_support::copy_tree(library / "email", root / "email");
      test_support::write_file(root / "README.md", "# Mail and JSON\n\nSee email/message.py and json/decoder.py.\n");
      corpus_commit(root, 200, "the packages");
      corpus_append(root / "json/decoder.py", "\n# touched\n");
      corpus_commit(root, 10, "decoder");
    }
    scope::prepare_index_directory(root);
    slot->repository = std::make_unique<storage::Repository>(indexing::index_db_path(root));
    indexing::Indexer indexer(root, *slot->repository, std::make_shared<parsing::ExtractionEngine>());
    indexing::PassOptions options;
    options.parse_threads = 4;
    indexer.run_pass(options);
    slot->root = root;
    return *slot;
  }

  static std::unique_ptr<WikiGenerator> generator(PlanCorpusIndex& index) {
    GeneratorOptions options;
    options.repository = index.repository.get();
    options.repo_root = index.root;
    options.branch = "main";
    options.wiki_config = config::default_config().values.at("wiki");
    auto made = std::make_unique<WikiGenerator>(std::move(options));
    made->set_agent_session(true);
    made->load_steering();
    return made;
  }
};

bool corpus_code_type(const PagePlan& page) {
  const std::string& type = plan_type(page).id;
  return !page.page_id.starts_with("custom-") &&
         (type == SUBSYSTEM_TYPE || type == DEEP_DIVE_TYPE || type == UNIT_MAP_TYPE || type == OTHER_CODE_TYPE);
}

std::ptrdiff_t corpus_place(const std::vector<PagePlan>& plan, const std::string& id) {
  const auto found = std::ranges::find(plan, id, &PagePlan::page_id);
  return found == plan.end() ? -1 : found - plan.begin();
}

// The plan's shape, the same for both corpora.
void expect_plan_shape(WikiGenerator& generator, const std::vector<PagePlan>& plan, bool decisions, bool flows_wanted) {
  ASSERT_GE(plan.size(), 4u);
  EXPECT_EQ(plan[0].page_id, "overview");
  EXPECT_EQ(plan[1].page_id, "architecture");
  const std::ptrdiff_t started = corpus_place(plan, "getting-started");
  ASSERT_GT(started, 1);
  EXPECT_EQ(plan[static_cast<std::size_t>(started)].source_files, std::vector<std::string>{"README.md"});

  const std::vector<std::string> pool = generator.planner_paths();
  const std::set<std::string> planner(pool.begin(), pool.end());
  std::ptrdiff_t last_flow = -1;
  std::size_t flows = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].level != "flow") continue;
    ++flows;
    last_flow = static_cast<std::ptrdiff_t>(i);
    EXPECT_GT(static_cast<std::ptrdiff_t>(i), started);
    EXPECT_TRUE(plan[i].page_id.starts_with("flow-")) << plan[i].page_id;
    EXPECT_GE(plan[i].source_files.size(), 1u) << plan[i].page_id;
    EXPECT_LE(plan[i].source_files.size(), 8u) << plan[i].page_id;
    for (const std::string& path : plan[i].source_files) EXPECT_TRUE(planner.contains(path)) << path;
  }
  if (flows_wanted) EXPECT_GT(flows, 0u);
  // A flow page holds the files its first roots are written in.
  for (const FlowClass& flow : generator.flow_classes()) {
    const auto page = std::ranges::find(plan, "flow-" + flow.key, &PagePlan::page_id);
    if (page == plan.end()) continue;
    std::vector<std::string> root_files;
    for (const EntryPoint& root : flow.roots) {
      if (root_files.size() == FLOW_ROOT_FILES) break;
      if (std::ranges::find(root_files, root.path) == root_files.end()) root_files.push_back(root.path);
    }
    for (const std::string& path : root_files) {
      EXPECT_NE(std::ranges::find(page->source_files, path), page->source_files.end()) << page->page_id << " " << path;
    }
  }
  if (decisions) {
    const std::ptrdiff_t placed = corpus_place(plan, "decisions");
    ASSERT_GT(placed, last_flow);
    EXPECT_EQ(plan[static_cast<std::size_t>(placed)].source_files, std::vector<std::string>{"docs/adr/0001.md"});
  }

  // The code pages: after the aspect pages, by descending score, the catch-all last; every
  // planner path on exactly one of them. Their tiers follow their weight in the code graph
  // (their files' PageRank summed): no page on files outranks one that weighs more.
  std::vector<const PagePlan*> code;
  for (const PagePlan& page : plan) {
    if (corpus_code_type(page)) code.push_back(&page);
  }
  ASSERT_FALSE(code.empty());
  std::map<std::string, int> listed;
  const std::map<std::string, int> rank = {{"high", 0}, {"medium", 1}, {"low", 2}};
  const std::unordered_map<std::string, double> pagerank = generator.file_pagerank();
  std::map<int, std::pair<double, double>> weights;  // tier to its least and most weight
  for (std::size_t i = 0; i < code.size(); ++i) {
    for (const std::string& path : code[i]->source_files) ++listed[path];
    if (code[i]->catch_all) {
      EXPECT_EQ(i + 1, code.size()) << "the catch-all is last";
      continue;
    }
    if (i > 0 && !code[i - 1]->catch_all) {
      EXPECT_GE(code[i - 1]->importance_score, code[i]->importance_score) << code[i]->page_id;
    }
    if (code[i]->source_files.empty()) continue;
    double weight = 0.0;
    for (const std::string& path : code[i]->source_files) {
      const auto found = pagerank.find(path);
      if (found != pagerank.end()) weight += found->second;
    }
    const auto [slot, fresh] = weights.try_emplace(rank.at(code[i]->importance), weight, weight);
    slot->second = {std::min(slot->second.first, weight), std::max(slot->second.second, weight)};
  }
  for (auto tier = weights.begin(); tier != weights.end() && std::next(tier) != weights.end(); ++tier) {
    EXPECT_GE(tier->second.first + 1e-9, std::next(tier)->second.second) << "tier " << tier->first;
  }
  for (const std::string& path : pool) EXPECT_EQ(listed[path], 1) << path;
  const auto first_code = std::ranges::find_if(plan, corpus_code_type);
  EXPECT_GT(first_code - plan.begin(), last_flow);
}

// The flow pages of a plan.
std::vector<PagePlan> corpus_flow_pages(const std::vector<PagePlan>& plan) {
  std::vector<PagePlan> flows;
  for (const PagePlan& page : plan) {
    if (page.level == "flow") flows.push_back(page);
  }
  return flows;
}

// Guessed call edges from every flow root's symbols to methods of files no flow page holds:
// were a guess followed, those files would join the flows.
std::size_t corpus_add_guesses(storage::Repository& repository, const std::vector<PagePlan>& flows) {
  std::set<std::string> held;
  for (const PagePlan& flow : flows) held.insert(flow.source_files.begin(), flow.source_files.end());
  std::vector<std::int64_t> targets;
  for (const auto& row : repository.db().fetchall(
           "SELECT s.id, f.path FROM symbols s JOIN files f ON f.id = s.file_id WHERE s.kind = 'method' "
           "AND f.is_test = 0 ORDER BY s.id")) {
    if (!held.contains(row.at(1).as_text())) targets.push_back(row.at(0).as_int());
    if (targets.size() >= 40) break;
  }
  std::size_t added = 0;
  const char* resolutions[] = {"ambiguous", "model"};
  for (const auto& row : repository.db().fetchall(
           "SELECT DISTINCT e.source_id FROM edges e JOIN symbols s ON s.id = e.source_id JOIN files f ON "
           "f.id = s.file_id WHERE e.kind = 'call' AND f.is_test = 0 ORDER BY e.source_id LIMIT 400")) {
    for (std::size_t t = 0; t < targets.size(); ++t) {
      repository.db().execute(
          "INSERT OR IGNORE INTO edges (source_id, target_id, kind, resolution, line) VALUES (?, ?, 'call', ?, 1)",
          {row.at(0).as_int(), targets[t], std::string(resolutions[t % 2])});
      ++added;
    }
  }
  return added;
}

// Per path, the commits of the last 90 days that changed it, as git's own log lists them.
std::map<std::string, double> corpus_python_churn(const fs::path& root) {
  const std::string script =
      "import subprocess, sys, collections\n"
      "out = subprocess.run(['git', '-C', sys.argv[1], 'log', '--since=90.days', '--name-only', '--format=%H'],"
      " capture_output=True, text=True, check=True).stdout\n"
      "counts = collections.Counter(line for line in out.splitlines() if line and len(line) != 40)\n"
      "for path, n in sorted(counts.items()): print(f'{path}\\t{n}')\n";
  const auto result = utils::run_process({"python3", "-c", script, root.string()}, utils::ProcessOptions{root, 120.0});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  std::map<std::string, double> counts;
  for (const std::string& line : test_support::lines_of(result.stdout_bytes)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) counts[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
  }
  return counts;
}

void expect_churn_as_git_counts(WikiGenerator& generator, const fs::path& root) {
  const std::vector<std::string> production = generator.production_paths();
  const std::set<std::string> paths(production.begin(), production.end());
  const Signals signals = generator.importance_signals(paths);
  std::map<std::string, double> churn(signals.at(SIGNAL_CHURN).begin(), signals.at(SIGNAL_CHURN).end());
  std::map<std::string, double> expected;
  for (const auto& [path, count] : corpus_python_churn(root)) {
    if (paths.contains(path)) expected[path] = count;
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(churn, expected);
}

TEST_F(WikiPlanCorpus, RxjsPlanIsOrderedCoversEveryFileAndFollowsNoGuess) {
  PlanCorpusIndex& index = corpus("rxjs");
  if (index.root.empty()) GTEST_SKIP() << "rxjs's sources are not installed: run scripts/setup";
  auto wiki = generator(index);
  const std::vector<PagePlan> plan = wiki->plan_pages();
  // A library of operators: onErrorResumeNext and onErrorResumeNextWith are named like
  // callbacks but are operators the library calls itself, so no flow page.
  expect_plan_shape(*wiki, plan, true, false);
  EXPECT_EQ(generator(index)->plan_pages(), plan);

  // The steering page holds the scheduler's files, and no code page does.
  const std::ptrdiff_t steering = corpus_place(plan, "custom-schedulers");
  ASSERT_GE(steering, 0);
  std::set<std::string> claimed;
  for (const PagePlan& page : plan) {
    if (page.page_id.starts_with("custom-schedulers")) claimed.insert(page.source_files.begin(), page.source_files.end());
  }
  EXPECT_TRUE(claimed.contains("src/internal/scheduler/AsyncAction.ts"));
  for (const std::string& path : claimed) EXPECT_TRUE(path.starts_with("src/internal/scheduler/")) << path;
  for (const PagePlan& page : plan) {
    if (!corpus_code_type(page)) continue;
    for (const std::string& path : page.source_files) EXPECT_FALSE(claimed.contains(path)) << page.page_id;
  }

  expect_churn_as_git_counts(*wiki, index.root);

  // Guessed call edges change no flow page.
  const std::vector<PagePlan> flows = corpus_flow_pages(plan);
  ASSERT_GT(corpus_add_guesses(*index.repository, flows), 0u);
  EXPECT_EQ(corpus_flow_pages(generator(index)->plan_pages()), flows);
}

TEST_F(WikiPlanCorpus, PythonPlanIsOrderedAndCoversEveryFile) {
  PlanCorpusIndex& index = corpus("python");
  if (index.root.empty()) GTEST_SKIP() << "python3's library is not installed";
  auto wiki = generator(index);
  const std::vector<PagePlan> plan = wiki->plan_pages();
  expect_plan_shape(*wiki, plan, false, false);
  EXPECT_EQ(generator(index)->plan_pages(), plan);
  expect_churn_as_git_counts(*wiki, index.root);
}

// How a plan of a corpus is drawn for the coverage check: the steering file it is given
// (empty: the corpus's own), the model's proposal (empty: planned structurally), and the room
// its page ceiling leaves the code pages beyond the aspect pages and the steering pages as
// decomposed.
struct CoverageCase {
  std::string name;
  std::string steering;
  Json proposal;
  long long code_room = 0;
};

std::vector<CoverageCase> coverage_cases(const std::string& corpus) {
  if (corpus == "rxjs") {
    return {{"three steering pages",
             "pages:\n  - id: operators\n    title: Operators\n    paths: [src/internal/operators/]\n"
             "  - id: observables\n    title: Observables\n    paths: [src/internal/observable/]\n"
             "  - id: schedulers\n    title: Schedulers\n    paths: [src/internal/scheduler/]\n",
             nullptr, 2},
            {"a model's six-page proposal", "",
             Json::array({{{"id", "operators"}, {"title", "Operators"}, {"paths", {"src/internal/operators/"}}},
                          {{"id", "observables"}, {"title", "Observables"}, {"paths", {"src/internal/observable/"}}},
                          {{"id", "ajax"}, {"title", "Ajax"}, {"paths", {"src/internal/ajax/"}}},
                          {{"id", "testing"}, {"title", "Testing"}, {"paths", {"src/internal/testing/"}}},
                          {{"id", "util"}, {"title", "Utilities"}, {"paths", {"src/internal/util/"}}},
                          {{"id", "core"}, {"title", "Core"}, {"paths", {"src/internal/"}}}}),
             4},
            {"past the ceiling", "", nullptr, 1}};
  }
  return {{"three steering pages",
           "pages:\n  - id: mime\n    title: MIME\n    paths: [email/mime/]\n"
           "  - id: headers\n    title: Headers\n    paths: [email/_header_value_parser.py, email/headerregistry.py]\n"
           "  - id: json\n    title: JSON\n    paths: [json/]\n",
           nullptr, 2},
          {"a model's six-page proposal", "",
           Json::array({{{"id", "mime"}, {"title", "MIME"}, {"paths", {"email/mime/"}}},
                        {{"id", "parser"}, {"title", "Parser"}, {"paths", {"email/_header_value_parser.py"}}},
                        {{"id", "messages"}, {"title", "Messages"}, {"paths", {"email/message.py"}}},
                        {{"id", "email"}, {"title", "Email"}, {"paths", {"email/"}}},
                        {{"id", "decoder"}, {"title", "Decoder"}, {"paths", {"json/decoder.py"}}},
                        {{"id", "json"}, {"title", "JSON"}, {"paths", {"json/"}}}}),
           4},
          {"past the ceiling", "", nullptr, 1}};
}

// The plan of a coverage case: planned once without a ceiling that binds, to count the aspect
// and steering pages, then within the case's room.
std::pair<std::vector<PagePlan>, long long> coverage_plan(PlanCorpusIndex& index, const CoverageCase& c,
                                                          std::vector<std::string>& production,
                                                          std::vector<std::string>& warnings) {
  config::Value settings = config::default_config().values.at("wiki");
  settings["max_symbols_per_page"] = 60;
  const auto planned = [&](long long ceiling) {
    GeneratorOptions options;
    options.repository = index.repository.get();
    options.repo_root = index.root;
    options.branch = "main";
    options.wiki_config = settings;
    options.wiki_config["max_pages"] = ceiling;
    options.wiki_config["max_pages_ceiling"] = ceiling;
    std::shared_ptr<test_support::ScriptedTextModel> model;
    if (!c.proposal.is_null()) {
      model = std::make_shared<test_support::ScriptedTextModel>();
      model->reply(Json{{"pages", c.proposal}}.dump());
      options.llm_client = model;
    }
    WikiGenerator wiki(std::move(options));
    wiki.set_agent_session(c.proposal.is_null());
    wiki.load_steering();
    std::vector<PagePlan> plan = wiki.plan_pages();
    if (model) EXPECT_EQ(model->calls().size(), 1u) << "the model is asked for its grouping";
    production = wiki.production_paths();
    warnings = wiki.plan_warnings();
    return plan;
  };
  long long fixed = 0;
  for (const PagePlan& page : planned(1000)) {
    const bool owner = page.page_id.starts_with("custom-");
    if (page.level != "module" || owner) ++fixed;
  }
  const long long ceiling = fixed + c.code_room;
  return {planned(ceiling), ceiling};
}

// Every production file of real code bases lies on exactly one code page, the steering pages
// among them, when steering pages split into parts, when a model's proposal splits into parts
// past the page ceiling, and when the ceiling leaves the code one page: the smallest code pages
// go into the catch-all rather than out of the wiki, and the plan keeps within the ceiling.
TEST_F(WikiPlanCorpus, EveryProductionFileLiesOnOneCodePageWhateverSplitsAndTheCeiling) {
  for (const std::string name : {"rxjs", "python"}) {
    PlanCorpusIndex& index = corpus(name);
    if (index.root.empty()) continue;
    const fs::path steering = index.root / "memory/deep-wiki/steering.yaml";
    std::string kept;
    if (fs::exists(steering)) {
      std::ifstream in(steering, std::ios::binary);
      kept.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const CoverageCase& c : coverage_cases(name)) {
      SCOPED_TRACE(name + ": " + c.name);
      if (!c.steering.empty()) test_support::write_file(steering, c.steering);
      std::vector<std::string> production;
      std::vector<std::string> warnings;
      const auto [plan, ceiling] = coverage_plan(index, c, production, warnings);
      if (!c.steering.empty()) test_support::write_file(steering, kept);
      EXPECT_LE(static_cast<long long>(plan.size()), ceiling);
      std::map<std::string, int> listed;
      for (const PagePlan& page : plan) {
        if (page.level != "module") continue;
        for (const std::string& path : page.source_files) ++listed[path];
      }
      std::size_t missing = 0;
      for (const std::string& path : production) {
        EXPECT_EQ(listed[path], 1) << path;
        missing += listed[path] == 0 ? 1 : 0;
      }
      EXPECT_EQ(missing, 0u) << fmt::format("of {} production files; {}", production.size(), fmt::join(warnings, "\n"));
      std::set<std::string> ids;
      for (const PagePlan& page : plan) ids.insert(page.page_id);
      for (const PagePlan& page : plan) {
        for (const std::string& id : page.children) EXPECT_TRUE(ids.contains(id)) << page.page_id << " -> " << id;
        for (const std::string& id : page.related_pages) EXPECT_TRUE(ids.contains(id)) << page.page_id << " -> " << id;
      }
    }
  }
}

// The bounds every planned page's grounding keeps; the number of pages grounded.
std::size_t expect_grounding_bounds(WikiGenerator& wiki, const std::vector<PagePlan>& plan) {
  wiki.set_plans(plan);
  const std::regex callee(R"(^[A-Za-z_$][\w$#.]*( \[[^\]]+:L[0-9]+\])?( \(guessed\))?$)");
  std::size_t grounded = 0;
  for (const PagePlan& page : plan) {
    const GroundingParts parts = wiki.grounding_parts(page);
    ++grounded;
    EXPECT_EQ(test_support::grounding_order_fault(parts.prose), "") << page.page_id;
    std::int64_t snippet_lines = 0;
    std::size_t own = 0;
    std::size_t neighbours = 0;
    std::map<std::string, std::size_t> deep_per_file;
    std::size_t deep = 0;
    for (const auto& block : parts.blocks) {
      const Json& record = block.symbol;
      if (record.contains("snippet") && record.contains("api")) {
        const std::string snippet = record["snippet"];
        snippet_lines += std::count(snippet.begin(), snippet.end(), '\n') + 1;
      }
      if (record.contains("neighbour_refs")) {
        ++neighbours;
      } else if (record.contains("api")) {
        ++own;
      }
      if (record.value("deep", false)) {
        ++deep;
        ++deep_per_file[record.value("file", "")];
      }
      for (const auto& entry : record.value("callees", Json::array())) {
        EXPECT_TRUE(std::regex_match(entry.get<std::string>(), callee)) << entry;
      }
    }
    EXPECT_LE(snippet_lines, OWN_SNIPPET_TOTAL) << page.page_id;
    EXPECT_LE(own, OWN_SYMBOLS) << page.page_id;
    EXPECT_LE(neighbours, own / 9) << page.page_id;
    EXPECT_LE(deep, DEEP_TREATMENT_MAX) << page.page_id;
    for (const auto& [file, count] : deep_per_file) EXPECT_LE(count, DEEP_PER_FILE) << page.page_id << " " << file;
  }
  return grounded;
}

TEST_F(WikiPlanCorpus, RxjsPagesAreGroundedInOrderWithinTheirBounds) {
  PlanCorpusIndex& index = corpus("rxjs");
  if (index.root.empty()) GTEST_SKIP() << "rxjs's sources are not installed: run scripts/setup";
  auto wiki = generator(index);
  const std::vector<PagePlan> plan = wiki->plan_pages();
  EXPECT_EQ(expect_grounding_bounds(*wiki, plan), plan.size());
}

TEST_F(WikiPlanCorpus, ThePageOfTheJsonDecoderCarriesItsCardOwnCodeAndDeepFunctions) {
  PlanCorpusIndex& index = corpus("python");
  if (index.root.empty()) GTEST_SKIP() << "python3's library is not installed";
  auto wiki = generator(index);
  const std::vector<PagePlan> plan = wiki->plan_pages();
  EXPECT_EQ(expect_grounding_bounds(*wiki, plan), plan.size());

  const auto holder = std::find_if(plan.begin(), plan.end(), [](const PagePlan& page) {
    return plan_type(page).anchored &&
           std::find(page.source_files.begin(), page.source_files.end(), "json/decoder.py") != page.source_files.end();
  });
  ASSERT_NE(holder, plan.end());
  const GroundingParts parts = wiki->grounding_parts(*holder);
  const auto cards = std::find_if(parts.prose.begin(), parts.prose.end(), [](const FactBlock& block) {
    return block.text.starts_with(FILE_CARDS_HEADING);
  });
  ASSERT_NE(cards, parts.prose.end());
  EXPECT_NE(cards->text.find("json/decoder.py"), std::string::npos) << cards->text.substr(0, 400);

  // Every file with two declarations or more shows at least two of them.
  const ScopeFacts facts = wiki->scope_facts(wiki->scope_of(*holder));
  std::map<std::string, std::size_t> declared;
  for (const auto& symbol : facts.symbols) ++declared[symbol.path];
  std::map<std::string, std::size_t> shown;
  std::size_t deep = 0;
  for (const auto& block : parts.blocks) {
    if (!block.symbol.contains("api") || block.symbol.contains("neighbour_refs")) continue;
    ++shown[block.symbol.value("file", "")];
    if (!block.symbol.value("deep", false)) continue;
    ++deep;
    EXPECT_FALSE(block.symbol.value("snippet", "").empty()) << block.symbol.dump().substr(0, 300);
  }
  for (const auto& [path, count] : declared) EXPECT_GE(shown[path], std::min<std::size_t>(count, OWN_FLOOR)) << path;
  EXPECT_GE(deep, 1u);
  const auto decoder_deep = std::find_if(parts.blocks.begin(), parts.blocks.end(), [](const SymbolBlock& block) {
    return block.symbol.value("file", "") == "json/decoder.py" && block.symbol.value("deep", false) &&
           block.symbol.contains("callees");
  });
  ASSERT_NE(decoder_deep, parts.blocks.end());
  EXPECT_NE(decoder_deep->text.find("calls (static): "), std::string::npos);

  const Grounding small = assemble_grounding(parts, 2000);
  const Grounding large = assemble_grounding(parts, 20000);
  EXPECT_EQ(small.symbols, large.symbols);
  EXPECT_EQ(small.files, large.files);
  EXPECT_EQ(small.seeds, large.seeds);
  EXPECT_LT(small.text.size(), large.text.size());
}

}  // namespace
}  // namespace vantel_zorvane::wiki
