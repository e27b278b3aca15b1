// The planner's inputs read from real indexes made in the test. A small workspace of
// packages shows what a production file is, which units hold the paths asked and which
// edges count. rxjs's sources, python3's email and json packages and a chain of generated
// modules longer than one statement's batch show the inputs equal what
// tests/data/cluster_inputs_counts.py (python3 and its sqlite3 module, a child process)
// counts from the raw rows, whatever the order of the paths asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/storage/wiki_tables/cluster_input_queries.h"
#include "vantel_zorvane/structure/project_units.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::storage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using models::FileEdge;
using models::FileFacts;
using models::UnitRef;

const std::vector<std::pair<std::string, std::string>> CLUSTER_WORKSPACE = {
    {"package.json", R"({"name": "shop", "private": true, "workspaces": ["packages/*"]})"},
    {"packages/cart/package.json", R"({"name": "@shop/cart"})"},
    {"packages/cart/index.js", "export function add(x) {\n  return x + 1;\n}\n\nexport function sub(x) {\n  return x - 1;\n}\n"},
    {"packages/cart/lib/total.js",
     "import { add, sub } from '../index.js';\n\nexport function total(a) {\n  return add(a) + sub(a);\n}\n"},
    {"packages/cart/test/total.test.js",
     "import { total } from '../lib/total.js';\n\ntest('total', () => {\n  expect(total(1)).toBe(2);\n});\n"},
    {"packages/pay/package.json", R"({"name": "@shop/pay"})"},
    {"packages/pay/index.js",
     "import { total } from '../cart/lib/total.js';\nimport { charge } from './card.js';\n\nexport function pay(a) "
     "{\n  return charge(total(a));\n}\n"},
    {"packages/pay/card.js", "export function charge(x) {\n  return x;\n}\n"},
    {"packages/pay/prices.json", "{\"a\": 1}\n"},
    {"tools/build.py", "def build():\n    return 1\n"},
    {"README.md", "# Shop\n\nSee [pay](packages/pay/index.js).\n"},
};

class ClusterInputsWorkspace : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index(CLUSTER_WORKSPACE);
  }
  std::vector<std::string> every_path() { return column("SELECT path FROM files ORDER BY path"); }
};

TEST_F(ClusterInputsWorkspace, GivesTheProductionFilesTheUnitsHoldingThemAndTheEdgesBetweenThem) {
  auto asked = every_path();
  asked.push_back("packages/pay/missing.js");  // not in the index
  asked.push_back("packages/pay/index.js");    // asked twice
  std::reverse(asked.begin(), asked.end());
  const auto inputs = cluster_inputs(repository_->db(), asked);
  // Tests, manifests, data and documents are no production files; lines are the files' own.
  EXPECT_EQ(inputs.files, (std::vector<FileFacts>{{"packages/cart/index.js", 2, 7},
                                                  {"packages/cart/lib/total.js", 1, 5},
                                                  {"packages/pay/card.js", 1, 3},
                                                  {"packages/pay/index.js", 1, 6},
                                                  {"tools/build.py", 1, 2}}));
  // The names as the manifests write them; the test directory's unit holds no production file.
  EXPECT_EQ(inputs.units, (std::vector<UnitRef>{
                              {"", "shop"}, {"packages/cart", "@shop/cart"}, {"packages/pay", "@shop/pay"},
                              {"tools", "tools"}}));
  EXPECT_EQ(column("SELECT name FROM components WHERE path_pattern = 'packages/cart/test/**'"),
            std::vector<std::string>{"@shop/cart/test"});
  // An import and a call of each of two names; the test file's edges into total.js count not.
  EXPECT_EQ(inputs.edges, (std::vector<FileEdge>{{"packages/cart/lib/total.js", "packages/cart/index.js", 4},
                                                 {"packages/pay/index.js", "packages/cart/lib/total.js", 2},
                                                 {"packages/pay/index.js", "packages/pay/card.js", 2}}));
  EXPECT_EQ(cluster_inputs(repository_->db(), every_path()), inputs);
}

TEST_F(ClusterInputsWorkspace, OnePackagesPathsBringItsUnitsAndOnlyTheEdgesAmongThem) {
  const auto inputs = cluster_inputs(repository_->db(), {"packages/pay/index.js", "packages/pay/card.js",
                                                         "packages/pay/prices.json", "README.md"});
  EXPECT_EQ(inputs.files, (std::vector<FileFacts>{{"packages/pay/card.js", 1, 3}, {"packages/pay/index.js", 1, 6}}));
  EXPECT_EQ(inputs.units, (std::vector<UnitRef>{{"", "shop"}, {"packages/pay", "@shop/pay"}}));
  EXPECT_EQ(inputs.edges, (std::vector<FileEdge>{{"packages/pay/index.js", "packages/pay/card.js", 2}}));

  // Nothing of production asked: nothing at all, the components not read.
  for (const std::vector<std::string>& none :
       {std::vector<std::string>{}, std::vector<std::string>{"README.md", "packages/cart/test/total.test.js", "x.py"}}) {
    EXPECT_EQ(cluster_inputs(repository_->db(), none), ClusterInputs{});
  }
}

TEST_F(ClusterInputsWorkspace, OnlyEvidenceBackedCodeEdgesCount) {
  auto& db = repository_->db();
  const auto build = symbol_id("tools/build.py", "build");
  const auto charge = symbol_id("packages/pay/card.js", "charge");
  const auto add = symbol_id("packages/cart/index.js", "add");
  // Guesses, unverified name matches and document links between production files.
  for (const auto& [kind, resolution] : std::vector<std::pair<std::string, std::string>>{
           {"call", "ambiguous"}, {"calls", "model"}, {"uses", "legacy"}, {"doc_link", "unique"}}) {
    db.execute("INSERT INTO edges (source_id, target_id, kind, resolution) VALUES (?, ?, ?, ?)",
               {build, kind == "uses" ? add : charge, kind, resolution});
  }
  const auto before = cluster_inputs(db, every_path());
  EXPECT_EQ(before.edges.size(), 3u);
  // One edge of each evidence: each counts once, for its own pair.
  for (const auto& [target, resolution] :
       std::vector<std::pair<std::int64_t, std::string>>{{charge, "unique"}, {add, "import"}}) {
    db.execute("INSERT INTO edges (source_id, target_id, kind, resolution) VALUES (?, ?, 'type', ?)",
               {build, target, resolution});
  }
  auto expected = before.edges;
  expected.push_back({"tools/build.py", "packages/cart/index.js", 1});
  expected.push_back({"tools/build.py", "packages/pay/card.js", 1});
  EXPECT_EQ(cluster_inputs(db, every_path()).edges, expected);
}

// rxjs's sources, python3's email and json packages, a tested module and a chain of
// generated modules, each calling the one before: more production files than one batch.
class ClusterInputsCorpus : public test_support::IndexerFixture {};

constexpr int CLUSTER_CHAIN_MODULES = 950;
// The most values one statement binds.
constexpr std::size_t CLUSTER_BATCH = 900;

std::string cluster_chain_module(int number) {
  const auto name = [](int n) {
    std::string digits = std::to_string(n);
    return "m" + std::string(4 - digits.size(), '0') + digits;
  };
  const auto own = name(number);
  if (number == 0) return "def f_" + own + "():\n    return 0\n";
  const auto before = name(number - 1);
  return "from chain." + before + " import f_" + before + "\n\n\ndef f_" + own + "():\n    return f_" + before +
         "() + 1\n";
}

TEST_F(ClusterInputsCorpus, InputsEqualAPythonCountOverTheRawRowsInAnyOrderOfThePaths) {
  const auto rxjs = test_support::rxjs_sources(VZ_SOURCE_DIR);
  const fs::path library = test_support::PYTHON_LIBRARY;
  if (!fs::is_directory(rxjs)) GTEST_SKIP() << "run scripts/setup: " << rxjs;
  if (!fs::is_directory(library / "email")) GTEST_SKIP() << "python3's library is not on this machine";
  fs::create_directories(root_ / "rxjs");
  ASSERT_TRUE(test_support::copy_tree(rxjs, root_ / "rxjs/src"));
  ASSERT_TRUE(test_support::copy_tree(library / "email", root_ / "email"));
  ASSERT_TRUE(test_support::copy_tree(library / "json", root_ / "json"));
  write("chain/__init__.py", "");
  for (int i = 0; i < CLUSTER_CHAIN_MODULES; ++i) {
    std::string digits = std::to_string(i);
    write("chain/m" + std::string(4 - digits.size(), '0') + digits + ".py", cluster_chain_module(i));
  }
  write("accounts.py", "def get_user(user_id):\n    return {'id': user_id}\n");
  write("tests/test_accounts.py", "from accounts import get_user\n\n\ndef test_lookup():\n    assert get_user(1)\n");
  write("docs/guide.md", "# Guide\n\nSee accounts.py.\n");
  test_support::git(root_, {"add", "-A"});
  test_support::git(root_, {"commit", "-q", "-m", "code bases"});
  pass();
  Database& db = repository_->db();

  // Every indexed path, paths the index lacks, and some twice, in a shuffled order.
  const auto indexed = column("SELECT path FROM files");
  std::vector<std::string> asked = indexed;
  for (int i = 0; i < 100; ++i) asked.push_back("missing/" + std::to_string(i) + ".py");
  for (std::size_t i = 0; i < indexed.size(); i += 7) asked.push_back(indexed[i]);
  std::shuffle(asked.begin(), asked.end(), std::mt19937(68));
  const std::size_t distinct = indexed.size() + 100;

  std::mutex statements_mutex;
  std::vector<std::string> statements;
  db.set_statement_hook([&](std::string_view sql) {
    std::lock_guard hold(statements_mutex);
    statements.emplace_back(sql);
  });
  const auto inputs = cluster_inputs(db, asked);
  db.set_statement_hook({});

  const auto asked_path = dir_.path() / "asked.json";
  std::ofstream(asked_path) << json{{"paths", asked}, {"source_languages", SOURCE_LANGUAGES()}, {"root", root_.string()}}.dump();
  const auto run = utils::run_process({"python3", (fs::path(VZ_TEST_DATA_DIR) / "cluster_inputs_counts.py").string(),
                                       indexing::index_db_path(root_).string(), asked_path.string()},
                                      utils::ProcessOptions{root_, 240.0, 256u << 20});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_bytes;
  const auto counted = json::parse(run.stdout_bytes);
  json files = json::array(), units = json::array(), edges = json::array();
  for (const auto& f : inputs.files) files.push_back({f.path, f.symbols, f.loc});
  for (const auto& u : inputs.units) units.push_back({u.root, u.name});
  for (const auto& e : inputs.edges) edges.push_back({e.source, e.target, e.weight});
  EXPECT_EQ(files, counted["files"]);
  EXPECT_EQ(units, counted["units"]);
  EXPECT_EQ(edges, counted["edges"]);
  std::cout << inputs.files.size() << " production files of " << indexed.size() << " indexed, "
            << inputs.units.size() << " units, " << inputs.edges.size() << " file edges\n";

  // Every file's length is its text's lines; every chain module calls the one before.
  std::size_t chain_links = 0;
  for (const auto& f : inputs.files) EXPECT_EQ(f.loc, counted["disk_lines"][f.path].get<std::int64_t>()) << f.path;
  for (const auto& e : inputs.edges) chain_links += e.source.starts_with("chain/m") && e.target.starts_with("chain/m");
  EXPECT_EQ(chain_links, static_cast<std::size_t>(CLUSTER_CHAIN_MODULES - 1));
  ASSERT_GT(inputs.files.size(), CLUSTER_BATCH);
  for (const auto* left_out : {"tests/test_accounts.py", "docs/guide.md", "chain/__init__.py"}) {
    const bool listed = std::any_of(inputs.files.begin(), inputs.files.end(),
                                    [&](const FileFacts& f) { return f.path == left_out; });
    EXPECT_EQ(listed, std::string(left_out) == "chain/__init__.py") << left_out;
  }

  // One statement per batch of 900 paths, one per batch of 900 production files, one for the units.
  const auto batches = [](std::size_t values) { return (values + CLUSTER_BATCH - 1) / CLUSTER_BATCH; };
  std::vector<std::size_t> bound;
  for (const auto& sql : statements) bound.push_back(static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?')));
  std::vector<std::size_t> expected_bound;
  for (std::size_t left = distinct; left > 0; left -= std::min(left, CLUSTER_BATCH)) {
    expected_bound.push_back(std::min(left, CLUSTER_BATCH));
  }
  for (std::size_t left = inputs.files.size(); left > 0; left -= std::min(left, CLUSTER_BATCH)) {
    expected_bound.push_back(std::min(left, CLUSTER_BATCH));
  }
  expected_bound.push_back(0);
  EXPECT_EQ(statements.size(), batches(distinct) + batches(inputs.files.size()) + 1);
  EXPECT_EQ(bound, expected_bound);

  // The same inputs for the paths in reverse order.
  std::reverse(asked.begin(), asked.end());
  EXPECT_EQ(cluster_inputs(db, asked), inputs);
}

}  // namespace
}  // namespace vantel_zorvane::storage
