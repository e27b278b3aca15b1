// The call edges of real TypeScript code bases of different styles (the sources of the
// packages pinned in package.json, each with its package.json at the repository root)
// against what the pinned TypeScript compiler resolves the same call sites to
// (tests/data/tsc_call_targets.js: getResolvedSignature, aliases followed). Reports the
// recall of the sites the compiler resolves inside the repository and the precision of
// each resolution; an edge that names the implementation of the interface member the
// compiler names is counted apart. Each code base has floors of its own.
// VZ_TSC_MISSED=N prints N of the sites the compiler resolves inside with no right edge,
// and every wrong guess.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "support/indexer_fixture.h"
#include "support/call_edge_rows.h"
#include "support/corpus.h"
#include "vantel_zorvane/binding/binding_reach.h"
#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::binding::testing {
namespace fs = std::filesystem;
namespace {

constexpr double COMPILER_TIMEOUT_S = 240.0;

bool node_available() {
  try {
    return utils::run_process({"node", "--version"}, utils::ProcessOptions{std::nullopt, 30.0}).exit_code == 0;
  } catch (const utils::ProcessError&) {
    return false;
  }
}

// What the compiler resolved a call site to.
struct CompilerTarget {
  std::string file;
  std::string name;
  std::vector<long long> lines;
  bool interface_member = false;
};

// Call sites by (file, line, name); a site the compiler resolved outside the repository
// or not at all has no targets and `external` or `unknown` set.
struct Site {
  std::vector<CompilerTarget> targets;
  bool external = false;
  bool unknown = false;
};
using SiteKey = std::tuple<std::string, long long, std::string>;

// One resolution's count of judged edges.
struct Tally {
  long long correct = 0;
  long long implementation = 0;
  long long wrong = 0;
  long long judged() const { return correct + implementation + wrong; }
};

class CompilerTargets : public test_support::IndexerFixture {
 protected:
  std::map<SiteKey, Site> compiler_sites(const std::string& output) {
    std::map<SiteKey, Site> sites;
    for (const auto& line : test_support::lines_of(output)) {
      if (line.empty()) continue;
      const auto row = nlohmann::json::parse(line);
      const auto& target = row["target"];
      auto add = [&](const std::string& name) -> Site& {
        return sites[SiteKey{row["file"].get<std::string>(), row["line"].get<long long>(), name}];
      };
      // A parameter or a variable of a function's body (a local arrow function too) is no
      // declaration the index names.
      const bool undeclared =
          !target.is_null() && (target["parameter"].get<bool>() ||
                                (target["in_function"].get<bool>() && target["syntax"] == "VariableDeclaration"));
      auto read = [](const nlohmann::json& declaration) {
        return CompilerTarget{declaration["file"], declaration["name"],
                              declaration["lines"].get<std::vector<long long>>(),
                              declaration["interface_member"].get<bool>()};
      };
      // A call through a property or constant that holds a function names both it and the
      // function: an edge to either is right.
      if (row.contains("named") && !undeclared) {
        auto& site = add(row["name"]);
        site.targets.push_back(read(row["named"]));
        if (!target.is_null() && !target["external"].get<bool>()) site.targets.push_back(read(target));
      } else if (target.is_null() || undeclared) {
        add(row["name"]).unknown = true;
      } else if (target["external"].get<bool>()) {
        add(row["name"]).external = true;
      } else {
        add(row["name"]).targets.push_back(read(target));
      }
    }
    return sites;
  }

  // How many functions and methods of the index have the name.
  long long namesakes(const std::string& name) {
    return repository_->db()
        .fetchone("SELECT count(*) FROM symbols WHERE name = ? AND kind IN ('function', 'method')", {name})
        ->at(0)
        .as_int();
  }

  // The FQN of our symbol that the compiler's target is, or empty.
  std::string fqn_of(const CompilerTarget& target) {
    for (const auto& row : repository_->db().fetchall(
             "SELECT s.fqn, s.start_line, s.end_line FROM symbols s JOIN files f ON f.id = s.file_id "
             "WHERE f.path = ? AND s.name = ? ORDER BY s.start_line",
             {target.file, target.name})) {
      for (const auto line : target.lines) {
        if (row[1].as_int() <= line && line <= row[2].as_int()) return row[0].as_text();
      }
    }
    return {};
  }

  // The edge names the implementation of the interface member the compiler names: its
  // class has the member's interface in its family, or it is a member of a value that
  // the interface's own file declares (`const provider: Provider = { ... }`).
  bool implements(const test_support::CallEdgeRow& edge, const CompilerTarget& target) {
    if (!target.interface_member || edge.name != target.name) return false;
    const auto member = fqn_of(target);
    if (member.empty()) return false;
    if (edge.target_file == target.file && parent_fqn(edge.target_fqn) != parent_fqn(member)) return true;
    const auto owner = repository_->symbols.get_symbol_by_fqn(parent_fqn(edge.target_fqn));
    if (!owner || !owner->id) return false;
    return class_family(repository_->db(), *owner->id).contains(parent_fqn(member));
  }
};

bool names_target(const test_support::CallEdgeRow& edge, const CompilerTarget& target) {
  if (edge.target_file != target.file || edge.name != target.name) return false;
  for (const auto line : target.lines) {
    if (edge.start_line <= line && line <= edge.end_line) return true;
  }
  return false;
}

// A code base of the comparison: its sources below node_modules, where they go in the
// repository, the folders of the copy left out, and its floors.
struct CodeBase {
  std::string name;
  std::string sources;  // below node_modules
  std::string folder;   // in the repository
  std::vector<std::string> dropped;
  std::size_t min_sites;
  long long min_evidence;
  double min_recall;
  long long max_wrong_evidence;
  double min_guess_precision;
  long long max_unreached;
};

std::ostream& operator<<(std::ostream& out, const CodeBase& code_base) { return out << code_base.name; }

// Removes the directories of `root` named in `names`.
void drop_folders(const fs::path& root, const std::vector<std::string>& names) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    const auto name = entry.path().filename().string();
    if (std::find(names.begin(), names.end(), name) != names.end()) found.push_back(entry.path());
  }
  for (const auto& path : found) fs::remove_all(path);
}

class CompilerAgreement : public CompilerTargets, public ::testing::WithParamInterface<CodeBase> {};

TEST_P(CompilerAgreement, CallEdgesAgreeWithTheTypeScriptCompiler) {
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  const auto& code_base = GetParam();
  const fs::path modules = fs::path(VZ_SOURCE_DIR) / "node_modules";
  const fs::path sources = modules / code_base.sources;
  ASSERT_TRUE(test_support::fs::is_directory(modules / "typescript")) << "run scripts/setup";
  ASSERT_TRUE(test_support::fs::is_directory(sources)) << "run scripts/setup: " << sources;
  test_support::copy_tree(sources, root_ / code_base.folder);
  drop_folders(root_ / code_base.folder, code_base.dropped);
  fs::copy_file(sources.parent_path() / "package.json", root_ / "package.json");
  write("tsconfig.json", fmt::format("{{\n  \"compilerOptions\": {{\"moduleResolution\": \"bundler\", \"module\": "
                                     "\"esnext\", \"target\": \"es2020\",\n    \"lib\": [\"es2020\", \"dom\"], "
                                     "\"types\": [], \"strict\": true, \"noEmit\": true, \"resolveJsonModule\": "
                                     "true}},\n  \"include\": [\"{}/**/*.ts\"]\n}}\n",
                                     code_base.folder));

  const auto run = utils::run_process({"node", (fs::path(VZ_SOURCE_DIR) / "tests/data/tsc_call_targets.js").string(),
                                       (modules / "typescript").string(), root_.string()},
                                      utils::ProcessOptions{root_, COMPILER_TIMEOUT_S, 64u << 20});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_bytes;
  const auto sites = compiler_sites(run.stdout_bytes);
  ASSERT_GT(sites.size(), code_base.min_sites);

  EXPECT_EQ(pass().files_failed, 0);

  test_support::SymbolLines symbol_lines(repository_->db());
  // An index keeps one edge per caller, target and kind at the line of its first call: the
  // sites are judged by their caller (the innermost symbol around them) and name.
  std::map<std::pair<std::int64_t, std::string>, std::vector<const std::pair<const SiteKey, Site>*>> by_caller;
  for (const auto& entry : sites) {
    const auto caller = symbol_lines.innermost(std::get<0>(entry.first), std::get<1>(entry.first));
    if (!caller) continue;
    // An alias calls the declaration under another name: the edge names the declaration.
    std::set<std::string> names{std::get<2>(entry.first)};
    for (const auto& target : entry.second.targets) names.insert(target.name);
    for (const auto& name : names) by_caller[{*caller, name}].push_back(&entry);
  }
  // A symbol calling itself has no edge: the index keeps none from a symbol to itself.
  std::set<SiteKey> recursive;
  for (const auto& [key, site] : sites) {
    const auto caller = symbol_lines.innermost(std::get<0>(key), std::get<1>(key));
    for (const auto& target : site.targets) {
      if (caller && symbol_lines.declared(target.file, target.name, target.lines) == caller) recursive.insert(key);
    }
  }
  std::map<std::string, Tally> tallies;
  std::map<long long, Tally> guesses_by_namesakes;
  std::set<SiteKey> recalled;
  std::vector<std::string> wrong_evidence;
  for (const auto& edge : test_support::call_edge_rows(repository_->db(), "constructor")) {
    const auto group = by_caller.find({edge.source_id, edge.name});
    if (group == by_caller.end()) continue;
    bool judged = false;
    bool right = false;
    bool implementation = false;
    const Site* first = nullptr;
    for (const auto* entry : group->second) {
      const auto& site = entry->second;
      if (site.unknown) continue;  // no call the compiler judged
      judged = true;
      if (!first) first = &site;
      bool names = false;
      bool implements_it = false;
      for (const auto& target : site.targets) {
        names = names || names_target(edge, target);
        implements_it = implements_it || (!names && implements(edge, target));
      }
      if (names || implements_it) recalled.insert(entry->first);
      right = right || names;
      implementation = implementation || implements_it;
    }
    if (!judged) continue;
    if (edge.resolution == models::EdgeResolution::ambiguous) {
      auto& bucket = guesses_by_namesakes[std::min(namesakes(edge.name), 5LL)];
      ++(right || implementation ? bucket.correct : bucket.wrong);
    }
    auto& tally = tallies[edge.resolution];
    if (right || implementation) {
      ++(right ? tally.correct : tally.implementation);
      continue;
    }
    ++tally.wrong;
    if (std::getenv("VZ_TSC_MISSED") && !test_support::is_evidence_resolution(edge.resolution)) {
      std::cout << fmt::format("wrong guess: {}:{} {} -> {}, compiler: {}\n", edge.file, edge.line, edge.source_fqn,
                               edge.target_fqn,
                               first->targets.empty() ? std::string("outside the repository")
                                                      : first->targets.front().file + " " + first->targets.front().name);
    }
    if (test_support::is_evidence_resolution(edge.resolution)) {
      wrong_evidence.push_back(edge.file + ":" + std::to_string(edge.line) + " " + edge.source_fqn + " -> " +
                               edge.target_fqn + " (" + edge.resolution + "), compiler: " +
                               (first->targets.empty() ? std::string("outside the repository")
                                                       : first->targets.front().file + " " + first->targets.front().name));
    }
  }
  long long inside = 0;
  long long missed_shown = 0;
  const char* missed_env = std::getenv("VZ_TSC_MISSED");
  const long long missed_limit = missed_env ? std::clamp(std::atoll(missed_env), 0LL, 100000LL) : 0;
  for (const auto& [key, site] : sites) {
    if (site.targets.empty() || recursive.contains(key)) continue;
    ++inside;
    if (!recalled.contains(key) && missed_shown < missed_limit) {
      ++missed_shown;
      std::cout << fmt::format("missed: {}:{} {} -> {} {}\n", std::get<0>(key), std::get<1>(key), std::get<2>(key),
                               site.targets.front().file, site.targets.front().name);
    }
  }
  const double recall = static_cast<double>(recalled.size()) / static_cast<double>(std::max(1LL, inside));
  std::cout << fmt::format("{}: call sites the compiler resolves inside the repository: {}, with a right edge: {} "
                           "(recall {:.1f}%)\n",
                           code_base.name, inside, recalled.size(), 100.0 * recall);
  Tally evidence;
  for (const auto& [resolution, tally] : tallies) {
    std::cout << fmt::format("{}: {}: {} edges judged, {} right, {} implementations, {} wrong (precision {:.1f}%)\n",
                             code_base.name, resolution, tally.judged(), tally.correct, tally.implementation,
                             tally.wrong,
                             100.0 * static_cast<double>(tally.correct + tally.implementation) /
                                 static_cast<double>(std::max(1LL, tally.judged())));
    if (test_support::is_evidence_resolution(resolution)) {
      evidence.correct += tally.correct;
      evidence.implementation += tally.implementation;
      evidence.wrong += tally.wrong;
    }
  }
  for (const auto& [count, tally] : guesses_by_namesakes) {
    std::cout << fmt::format("{}: guesses among {}{} namesakes: {} judged, {} right\n", code_base.name, count,
                             count == 5 ? " or more" : "", tally.judged(), tally.correct);
  }
  for (const auto& line : wrong_evidence) std::cout << "evidence against the compiler: " << line << "\n";
  // Guesses into a file the caller neither is nor imports (directly or through re-exports).
  const auto unreached = repository_->db()
                             .fetchone("SELECT count(*) FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols "
                                       "t ON t.id = e.target_id WHERE e.resolution = 'ambiguous' AND t.file_id != "
                                       "s.file_id AND t.file_id NOT IN (SELECT t2.file_id FROM edges e2 JOIN symbols "
                                       "s2 ON s2.id = e2.source_id JOIN symbols t2 ON t2.id = e2.target_id WHERE "
                                       "e2.kind = 'import' AND s2.file_id = s.file_id)")
                             ->at(0)
                             .as_int();
  std::cout << fmt::format("{}: guessed edges outside the caller's reach: {}\n", code_base.name, unreached);
  const auto& guesses = tallies[std::string(models::EdgeResolution::ambiguous)];
  const double guess_precision = guesses.judged() == 0 ? 1.0
                                                       : static_cast<double>(guesses.correct + guesses.implementation) /
                                                             static_cast<double>(guesses.judged());
  EXPECT_GT(evidence.judged(), code_base.min_evidence);
  EXPECT_GE(recall, code_base.min_recall);
  EXPECT_LE(evidence.wrong, code_base.max_wrong_evidence) << "evidence edges the compiler resolves elsewhere";
  EXPECT_GE(guess_precision, code_base.min_guess_precision);
  EXPECT_LE(unreached, code_base.max_unreached);
}

// rxjs: operators as plain functions over classes and interfaces; zod: schema classes with
// builder methods and chains (v3) beside constructors made by a factory (v4); ajv: a
// validator class over plain functions generating code.
INSTANTIATE_TEST_SUITE_P(
    CodeBases, CompilerAgreement,
    ::testing::Values(CodeBase{"rxjs", "rxjs/src", "src", {}, 1000, 1000, 0.955, 0, 0.60, 5},
                      CodeBase{"zod", "zod/src", "src", {"tests", "benchmarks"}, 4000, 2600, 0.97, 0, 0.80, 15},
                      CodeBase{"ajv", "ajv/lib", "lib", {}, 1500, 1300, 0.985, 0, 0.50, 15}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantel_zorvane::binding::testing
