// The code-page planner on real code indexed in the test, its inputs read by cluster_inputs:
// rxjs's TypeScript sources, python3's library (without its test suite and site-packages,
// which hold no production code) and the installed node_modules packages that are not too
// big for a test (their .js, .mjs, .cjs and .ts files and manifests, so each package is a
// component of the index and a unit of the planner). One index per corpus, made once for the
// suite. At a budget of 20 pages and a ceiling of 30 every production path lies on exactly
// one page or in the catch-all, anchors are unique and none is the catch-all's, the inputs in
// reverse order give the same plan, and a unit over the symbol limit is split into parts
// named by their files; each package with code is a unit named as its manifest names it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/corpus.h"
#include "support/git_fixture.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/wiki_tables/cluster_input_queries.h"
#include "vantel_zorvane/wiki/plan/code_page_planner.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;

constexpr long long CORPUS_BUDGET = 20;
constexpr long long CORPUS_CEILING = 30;
// Left out of the node_modules corpus for their size: thousands of files, or single files
// of megabytes.
const std::set<std::string> CORPUS_BIG_PACKAGES = {"date-fns", "typescript", "rxjs"};
// Larger files are bundles, minified or generated, and slow the index down.
constexpr std::uintmax_t CORPUS_MAX_FILE_BYTES = 256 * 1024;

// One corpus's index and what the planner reads of it.
struct IndexedCorpus {
  fs::path root;  // empty: its sources are not on this machine
  std::unique_ptr<storage::Repository> repository;
  std::vector<std::string> packages;  // the roots of the packages copied, for node_modules
  storage::ClusterInputs inputs;
  Signals signals;
  UnitPlan plan;
};

bool corpus_script_file(const fs::path& path) {
  const auto extension = path.extension().string();
  return extension == ".js" || extension == ".mjs" || extension == ".cjs" || extension == ".ts";
}

// The packages of node_modules (scoped ones under their scope) that CORPUS_BIG_PACKAGES
// leaves in, each with its manifest and scripts, nested node_modules left out; their roots
// are added to `roots`.
bool corpus_copy_node_packages(const fs::path& modules, const fs::path& to, std::vector<std::string>& roots) {
  if (!fs::is_directory(modules)) return false;
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator(modules)) {
    const auto name = entry.path().filename().string();
    if (!entry.is_directory() || name.starts_with(".")) continue;
    if (name.starts_with("@")) {
      for (const auto& scoped : fs::directory_iterator(entry.path())) {
        if (scoped.is_directory()) packages.push_back(scoped.path());
      }
    } else if (!CORPUS_BIG_PACKAGES.contains(name)) {
      packages.push_back(entry.path());
    }
  }
  for (const auto& package : packages) {
    if (!fs::exists(package / "package.json")) continue;
    const auto target = to / fs::relative(package, modules);
    roots.push_back(fs::relative(package, modules).generic_string());
    for (auto it = fs::recursive_directory_iterator(package); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "node_modules") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_symlink() || !it->is_regular_file()) continue;
      const bool manifest = it->path().filename() == "package.json" && it->path().parent_path() == package;
      if (!manifest && (!corpus_script_file(it->path()) || it->file_size() > CORPUS_MAX_FILE_BYTES)) continue;
      const auto copy = target / fs::relative(it->path(), package);
      fs::create_directories(copy.parent_path());
      fs::copy_file(it->path(), copy);
    }
  }
  return true;
}

// The python3 library less its test suite, site-packages and caches.
bool corpus_copy_python_library(const fs::path& to) {
  const fs::path library = test_support::PYTHON_LIBRARY;
  if (!fs::is_directory(library / "json")) return false;
  for (const auto& entry : fs::directory_iterator(library)) {
    const auto name = entry.path().filename().string();
    if (name == "test" || name == "site-packages" || name == "dist-packages" || name == "__pycache__") continue;
    if (entry.is_directory()) {
      test_support::copy_tree(entry.path(), to / name);
    } else if (entry.is_regular_file() && entry.path().extension() == ".py") {
      fs::copy_file(entry.path(), to / name);
    }
  }
  return true;
}

// Each file's summed weight of the edges into it: one signal for the importance pass.
Signals corpus_fan_in(const std::vector<FileEdge>& edges) {
  Signals signals;
  auto& fan_in = signals["fan_in"];
  for (const auto& edge : edges) fan_in[edge.target] += static_cast<double>(edge.weight);
  return signals;
}

class PlannerCorpus : public ::testing::TestWithParam<std::string> {
 protected:
  static fs::path& suite_dir() {
    static fs::path dir = fs::temp_directory_path() / ("vz_wiki_PlannerCorpus_" + std::to_string(::getpid()));
    return dir;
  }
  static std::map<std::string, std::unique_ptr<IndexedCorpus>>& corpora() {
    static std::map<std::string, std::unique_ptr<IndexedCorpus>> made;
    return made;
  }
  static void TearDownTestSuite() {
    corpora().clear();
    std::error_code ignored;
    fs::remove_all(suite_dir(), ignored);
  }

  // The corpus of the test's parameter, indexed at its first use.
  static const IndexedCorpus& corpus(const std::string& name) {
    auto& slot = corpora()[name];
    if (slot) return *slot;
    slot = std::make_unique<IndexedCorpus>();
    const auto root = suite_dir() / name;
    fs::remove_all(root);
    fs::create_directories(root);
    bool copied = false;
    if (name == "rxjs") {
      copied = test_support::copy_tree(test_support::rxjs_sources(VZ_SOURCE_DIR), root / "src");
    } else if (name == "python") {
      copied = corpus_copy_python_library(root);
    } else if (name == "node_modules") {
      copied = corpus_copy_node_packages(fs::path(VZ_SOURCE_DIR) / "node_modules", root, slot->packages);
    }
    if (!copied) return *slot;
    test_support::git_init(root);
    test_support::git(root, {"add", "-A"});
    test_support::git(root, {"commit", "-q", "-m", "corpus"});
    scope::prepare_index_directory(root);
    slot->root = root;
    slot->repository = std::make_unique<storage::Repository>(indexing::index_db_path(root));
    {
      indexing::Indexer indexer(root, *slot->repository, std::make_shared<parsing::ExtractionEngine>());
      indexing::PassOptions options;
      options.parse_threads = 4;
      indexer.run_pass(options);
    }
    std::vector<std::string> paths;
    for (const auto& row : slot->repository->db().fetchall("SELECT path FROM files")) {
      paths.push_back(row.at(0).as_text());
    }
    slot->inputs = storage::cluster_inputs(slot->repository->db(), paths);
    slot->signals = corpus_fan_in(slot->inputs.edges);
    slot->plan = plan_units(slot->inputs.files, slot->inputs.units, slot->inputs.edges, slot->signals,
                            ClusterLimits{}, CORPUS_BUDGET, CORPUS_CEILING);
    std::cout << name << ": " << slot->inputs.files.size() << " production files, " << slot->inputs.units.size()
              << " units, " << slot->inputs.edges.size() << " file edges; " << slot->plan.pages.size()
              << " pages, " << slot->plan.catch_all.size() << " paths in the catch-all (share "
              << slot->plan.catch_all_share << ")\n";
    return *slot;
  }

  // The corpus of the parameter, or none when the test is skipped.
  const IndexedCorpus* indexed() {
    const auto& made = corpus(GetParam());
    return made.root.empty() ? nullptr : &made;
  }
};

TEST_P(PlannerCorpus, EveryProductionPathIsOnExactlyOnePageOrInTheCatchAll) {
  const IndexedCorpus* made = indexed();
  if (!made) GTEST_SKIP() << GetParam() << "'s sources are not on this machine";
  ASSERT_GT(made->inputs.files.size(), 100u);
  std::map<std::string, std::vector<std::string>> places;
  for (const auto& page : made->plan.pages) {
    for (const auto& path : page.files) places[path].push_back(page.anchor);
  }
  for (const auto& path : made->plan.catch_all) places[path].push_back(CATCH_ALL_ID);
  std::size_t misplaced = 0;
  for (const auto& file : made->inputs.files) {
    const auto found = places.find(file.path);
    const auto count = found == places.end() ? 0u : found->second.size();
    if (count != 1 && ++misplaced <= 10) {
      ADD_FAILURE() << file.path << " is on " << count << " pages"
                    << (count ? " (first " + found->second.front() + ")" : std::string());
    }
  }
  EXPECT_EQ(misplaced, 0u);
  // Nothing else is placed: every placed path is a production file.
  EXPECT_EQ(places.size(), made->inputs.files.size());
  EXPECT_TRUE(std::is_sorted(made->plan.catch_all.begin(), made->plan.catch_all.end()));
  EXPECT_GE(made->plan.catch_all_share, 0.0);
  EXPECT_LE(made->plan.catch_all_share, 1.0);
}

TEST_P(PlannerCorpus, AnchorsAreUniqueAndNoneIsTheCatchAlls) {
  const IndexedCorpus* made = indexed();
  if (!made) GTEST_SKIP() << GetParam() << "'s sources are not on this machine";
  ASSERT_FALSE(made->plan.pages.empty());
  std::set<std::string> placed;
  for (const auto& page : made->plan.pages) {
    EXPECT_TRUE(placed.insert(page.anchor).second) << "twice: " << page.anchor;
    EXPECT_NE(page.anchor, CATCH_ALL_ID);
    EXPECT_TRUE(page.anchor.starts_with("module-")) << page.anchor;
  }
  // A placed page's parent and children are placed too, the parent first.
  std::set<std::string> before;
  for (const auto& page : made->plan.pages) {
    if (page.parent) {
      EXPECT_TRUE(before.contains(*page.parent)) << page.anchor << " before its parent " << *page.parent;
    }
    for (const auto& child : page.children) EXPECT_TRUE(placed.contains(child)) << page.anchor << ": " << child;
    before.insert(page.anchor);
  }
  // Every page the clustering makes, placed or not, has an anchor of its own.
  std::set<std::string> clustered;
  for (const auto& page : cluster_files(made->inputs.files, made->inputs.units, made->inputs.edges, ClusterLimits{})) {
    EXPECT_TRUE(clustered.insert(page.anchor).second) << "twice: " << page.anchor;
    EXPECT_NE(page.anchor, CATCH_ALL_ID);
  }
}

TEST_P(PlannerCorpus, TheInputsInReverseOrderGiveTheSamePlan) {
  const IndexedCorpus* made = indexed();
  if (!made) GTEST_SKIP() << GetParam() << "'s sources are not on this machine";
  std::set<std::string> roots;
  for (const auto& unit : made->inputs.units) EXPECT_TRUE(roots.insert(unit.root).second) << unit.root;
  auto files = made->inputs.files;
  auto units = made->inputs.units;
  auto edges = made->inputs.edges;
  std::reverse(files.begin(), files.end());
  std::reverse(units.begin(), units.end());
  std::reverse(edges.begin(), edges.end());
  const auto again = plan_units(files, units, edges, made->signals, ClusterLimits{}, CORPUS_BUDGET, CORPUS_CEILING);
  EXPECT_EQ(again, made->plan);
  EXPECT_EQ(cluster_files(files, units, edges, ClusterLimits{}),
            cluster_files(made->inputs.files, made->inputs.units, made->inputs.edges, ClusterLimits{}));
}

// Whether a label is a number or a numbered generic word ("part 2", "Chunk 3", "7").
bool corpus_numbered_label(const std::string& label) {
  static const std::regex numbered(R"(^\s*((part|chunk|group|section|page)\s*)?#?\d+\s*$)", std::regex::icase);
  return std::regex_match(label, numbered);
}

// The names of a label: its text cut at every ", " and " and ".
std::vector<std::string> corpus_label_names(const std::string& label) {
  static const std::regex cut(", | and ");
  return {std::sregex_token_iterator(label.begin(), label.end(), cut, -1), std::sregex_token_iterator()};
}

// Whether a name of a label comes from the part's files: a directory or file-name text of
// one of them below the unit's root (case ignored, a number that tells two labels apart
// dropped), or "core" for files at the root.
bool corpus_name_from_files(std::string name, const std::vector<std::string>& files, const std::string& root) {
  static const std::regex trailing_number(R"( \d+$)");
  name = std::regex_replace(name, trailing_number, "");
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  if (name == "core") return true;
  const auto wanted = lower(name);
  for (const auto& file : files) {
    // A small unit merged into this one keeps its files outside the root.
    const auto below = !root.empty() && file.starts_with(root + "/") ? file.substr(root.size() + 1) : file;
    if (!wanted.empty() && lower(below).find(wanted) != std::string::npos) return true;
  }
  return false;
}

TEST_P(PlannerCorpus, AUnitOverTheSymbolLimitIsSplitIntoPartsNamedByTheirFiles) {
  const IndexedCorpus* made = indexed();
  if (!made) GTEST_SKIP() << GetParam() << "'s sources are not on this machine";
  const ClusterLimits limits;
  const auto pages = cluster_files(made->inputs.files, made->inputs.units, made->inputs.edges, limits);
  std::map<std::string, const Cluster*> by_anchor;
  for (const auto& page : pages) by_anchor.emplace(page.anchor, &page);
  std::size_t split_units = 0;
  for (const auto& parent : pages) {
    if (parent.kind != KIND_GROUP) continue;
    split_units += parent.symbols > limits.max_symbols;
    EXPECT_GE(parent.children.size(), 2u) << parent.anchor;
    EXPECT_TRUE(parent.files.empty()) << parent.anchor;
    std::set<std::string> titles;
    for (const auto& anchor : parent.children) {
      ASSERT_TRUE(by_anchor.contains(anchor)) << anchor;
      const Cluster& part = *by_anchor.at(anchor);
      EXPECT_EQ(part.parent, parent.anchor);
      EXPECT_TRUE(titles.insert(part.title).second) << "two parts of " << parent.anchor << " titled " << part.title;
      const std::string head = parent.title + ": ";
      if (!part.title.starts_with(head)) {
        ADD_FAILURE() << part.title << " is not titled after " << parent.title;
        continue;
      }
      const auto label = part.title.substr(head.size());
      EXPECT_FALSE(corpus_numbered_label(label)) << part.title;
      // A part of files has a name of its label taken from them (a part of parts, a
      // nested group, is named by its own parts).
      if (part.files.empty()) continue;
      const auto names = corpus_label_names(label);
      const bool from_files = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return corpus_name_from_files(name, part.files, parent.unit);
      });
      EXPECT_TRUE(from_files) << part.title << " names none of " << part.files.front() << " and the rest";
    }
  }
  EXPECT_GT(split_units, 0u) << "no unit of " << GetParam() << " holds more than " << limits.max_symbols
                             << " symbols";
}

TEST_P(PlannerCorpus, EveryPackageWithProductionCodeIsAUnitNamedByItsManifest) {
  const IndexedCorpus* made = indexed();
  if (!made) GTEST_SKIP() << GetParam() << "'s sources are not on this machine";
  if (made->packages.empty()) GTEST_SKIP() << GetParam() << " is no corpus of packages";
  std::map<std::string, std::string> names;
  for (const auto& unit : made->inputs.units) names.emplace(unit.root, unit.name);
  std::size_t checked = 0;
  for (const auto& package : made->packages) {
    const bool has_code = std::any_of(made->inputs.files.begin(), made->inputs.files.end(),
                                      [&](const FileFacts& f) { return f.path.starts_with(package + "/"); });
    if (!has_code) continue;
    ++checked;
    std::ifstream manifest(made->root / package / "package.json");
    const auto name = nlohmann::json::parse(manifest, nullptr, false).value("name", std::string());
    const auto found = names.find(package);
    if (found == names.end()) {
      ADD_FAILURE() << package << " is no unit";
      continue;
    }
    if (!name.empty()) EXPECT_EQ(found->second, name) << package;
  }
  EXPECT_GT(checked, 50u);
}

INSTANTIATE_TEST_SUITE_P(Corpora, PlannerCorpus, ::testing::Values("rxjs", "python", "node_modules"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace vantel_zorvane::wiki
