// The call edges of real Python code bases (a fixed set of python3's standard library
// packages, and networkx as installed) against what jedi's goto reaches from the same
// call sites (tests/data/jedi_call_targets.py: imports followed, a variable's inferred
// function or class). Reports the recall of the sites jedi resolves to a function or class
// inside the repository and the precision of each resolution; evidence (local, import,
// unique) must agree with jedi. An index keeps one edge per caller and target, so the
// sites are judged by their caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <tuple>

#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "support/call_edge_rows.h"
#include "vantel_zorvane/binding/binding_reach.h"
#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::binding::testing {
namespace fs = std::filesystem;
namespace {

// jedi gets a hard limit of its own below the wait for its process, so that a slow run
// ends with its message rather than a kill.
constexpr double JEDI_LIMIT_S = 200.0;
constexpr double JEDI_TIMEOUT_S = 230.0;

// The interpreter jedi runs in: the system's, where the packaged jedi is installed.
std::string python_program() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool jedi_available() {
  try {
    return utils::run_process({python_program(), "-c", "import jedi"}, utils::ProcessOptions{std::nullopt, 60.0})
               .exit_code == 0;
  } catch (const utils::ProcessError&) {
    return false;
  }
}

// A code base copied into the repository, how many of its call sites jedi is asked about
// (every `every`-th, to keep the run short) and the floors its figures keep above.
struct CodeBase {
  std::string name;
  fs::path from;
  std::vector<std::string> parts;  // files and folders of `from` copied to the repository's root
  int every = 1;
  long long min_judged_evidence = 0;
  double min_recall = 0.0;
  long long max_wrong_evidence = 0;
  double min_guess_precision = 0.0;
};

void PrintTo(const CodeBase& code_base, std::ostream* out) { *out << code_base.name; }

// What jedi resolved a call site to.
struct JediTarget {
  std::string file;
  std::string name;
  std::vector<long long> lines;
};

using JediSiteKey = std::tuple<std::string, long long, std::string>;

// What jedi says of the calls at a (file, line, name). A call of an aliased name is also
// filed under the name of the definition it calls, which is the name its edge carries.
struct JediSite {
  bool judged = false;                     // jedi resolved a call here to a function or class
  std::vector<JediTarget> targets;         // what an edge here may name; none when outside the repository
  std::optional<JediSiteKey> recall_site;  // the site recall counts, when the target is inside the repository
  bool value = false;                      // a call of a variable or parameter jedi traces to nothing
};

struct JediTally {
  long long right = 0;
  long long wrong = 0;
  long long judged() const { return right + wrong; }
};

bool names_jedi_target(const test_support::CallEdgeRow& edge, const JediTarget& target) {
  if (edge.target_file != target.file || edge.name != target.name) return false;
  for (const auto line : target.lines) {
    if (edge.start_line <= line && line <= edge.end_line) return true;
  }
  return false;
}

bool is_definition(const std::string& kind) { return kind == "function" || kind == "class" || kind == "property"; }

std::map<JediSiteKey, JediSite> jedi_sites(const std::vector<nlohmann::json>& rows) {
  std::map<JediSiteKey, JediSite> sites;
  for (const auto& row : rows) {
    const auto& target = row["target"];
    const std::string name = row["name"];
    auto key = [&](const std::string& called) {
      return JediSiteKey{row["file"].get<std::string>(), row["line"].get<long long>(), called};
    };
    auto add = [&](const std::string& called) -> JediSite& { return sites[key(called)]; };
    if (target.is_null()) continue;
    const bool external = target["external"].get<bool>();
    if (!external && !is_definition(target["kind"])) {
      add(name).value = true;
      continue;
    }
    std::vector<JediTarget> named;
    auto name_inside = [&](const nlohmann::json& definition) {
      if (definition["external"].get<bool>() || !is_definition(definition["kind"])) return;
      named.push_back({definition["file"], definition["name"], definition["lines"].get<std::vector<long long>>()});
    };
    name_inside(target);
    for (const auto& other : target.value("also", nlohmann::json::array())) name_inside(other);
    // The variable a function or class was reached through is as right as what it holds.
    if (const auto via = target.value("via", nlohmann::json()); via.is_object() && !via["external"].get<bool>()) {
      named.push_back(JediTarget{via["file"], via["name"], via["lines"].get<std::vector<long long>>()});
    }
    // A name imported under another one calls the definition: the edge names the definition.
    std::set<std::string> called{name};
    for (const auto& each : named) called.insert(each.name);
    for (const auto& each : called) {
      auto& site = add(each);
      site.judged = true;
      if (!external) site.recall_site = key(name);
      site.targets.insert(site.targets.end(), named.begin(), named.end());
    }
  }
  return sites;
}

class JediAgreement : public test_support::IndexerFixture, public ::testing::WithParamInterface<CodeBase> {
 protected:
  // The edge names a method of the same name in the family of the class whose method
  // jedi names: an override, or the base's method a subclass inherits.
  bool in_family(const test_support::CallEdgeRow& edge, const JediTarget& target) {
    if (edge.name != target.name) return false;
    for (const auto& row : repository_->db().fetchall(
             "SELECT s.fqn, s.start_line, s.end_line FROM symbols s JOIN files f ON f.id = s.file_id "
             "WHERE f.path = ? AND s.name = ? ORDER BY s.start_line",
             {target.file, target.name})) {
      const bool named = std::any_of(target.lines.begin(), target.lines.end(), [&](long long line) {
        return row[1].as_int() <= line && line <= row[2].as_int();
      });
      if (!named) continue;
      const auto owner = repository_->symbols.get_symbol_by_fqn(parent_fqn(row[0].as_text()));
      if (!owner || !owner->id) return false;
      return class_family(repository_->db(), *owner->id).contains(parent_fqn(edge.target_fqn));
    }
    return false;
  }
};

TEST_P(JediAgreement, CallEdgesAgreeWithJedi) {
  const auto& code_base = GetParam();
  if (!jedi_available()) GTEST_SKIP() << python_program() << " cannot import jedi";
  for (const auto& part : code_base.parts) {
    const auto from = code_base.from / part;
    ASSERT_TRUE(fs::exists(from)) << "run scripts/setup: " << from;
    if (fs::is_directory(from)) {
      test_support::copy_tree(from, root_ / part);
    } else {
      fs::copy_file(from, root_ / part);
    }
  }

  const auto cache = dir_.path() / "jedi-cache";
  const auto run = utils::run_process(
      {python_program(), (fs::path(VZ_SOURCE_DIR) / "tests/data/jedi_call_targets.py").string(), root_.string(),
       std::to_string(code_base.every), std::to_string(JEDI_LIMIT_S), cache.string()},
      utils::ProcessOptions{root_, JEDI_TIMEOUT_S, 64u << 20});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_bytes;
  std::cout << run.stderr_bytes;
  std::vector<nlohmann::json> rows;
  for (const auto& line : test_support::lines_of(run.stdout_bytes)) {
    if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
  }
  const auto sites = jedi_sites(rows);

  EXPECT_EQ(pass().files_failed, 0);

  test_support::SymbolLines symbol_lines(repository_->db());
  // An index keeps one edge per caller, target and kind at the line of its first call: the
  // sites are judged by their caller (the innermost symbol around them) and name.
  std::map<std::pair<std::int64_t, std::string>, std::vector<const JediSite*>> by_caller;
  std::set<JediSiteKey> recursive;  // a symbol calling itself: the index keeps no such edge
  for (const auto& [key, site] : sites) {
    const auto caller = symbol_lines.innermost(std::get<0>(key), std::get<1>(key));
    if (!caller) continue;
    by_caller[{*caller, std::get<2>(key)}].push_back(&site);
    for (const auto& target : site.targets) {
      if (site.recall_site && symbol_lines.declared(target.file, target.name, target.lines) == caller) {
        recursive.insert(*site.recall_site);
      }
    }
  }
  std::map<std::string, JediTally> tallies;
  std::set<JediSiteKey> recalled;
  std::vector<std::string> wrong_evidence;
  long long family = 0;
  for (const auto& edge : test_support::call_edge_rows(repository_->db())) {
    const auto group = by_caller.find({edge.source_id, edge.name});
    if (group == by_caller.end()) continue;
    const JediSite* first = nullptr;
    bool right = false;
    for (const auto* site : group->second) {
      if (!site->judged) continue;  // no call jedi resolved
      if (!first) first = site;
      const bool names = std::any_of(site->targets.begin(), site->targets.end(),
                                     [&](const JediTarget& target) { return names_jedi_target(edge, target); });
      if (names && site->recall_site) recalled.insert(*site->recall_site);
      right = right || names;
    }
    if (!first) continue;
    auto& tally = tallies[edge.resolution];
    if (right) {
      ++tally.right;
      continue;
    }
    ++tally.wrong;
    const bool related = std::any_of(first->targets.begin(), first->targets.end(),
                                     [&](const JediTarget& target) { return in_family(edge, target); });
    family += related ? 1 : 0;
    if (test_support::is_evidence_resolution(edge.resolution)) {
      wrong_evidence.push_back(edge.file + ":" + std::to_string(edge.line) + " " + edge.source_fqn + " -> " +
                               edge.target_fqn + " (" + edge.resolution + "), jedi: " +
                               (first->targets.empty() ? std::string("outside the repository")
                                                       : first->targets.front().file + " " + first->targets.front().name) +
                               (related ? " (same class family)" : ""));
    }
  }
  std::set<JediSiteKey> inside_sites;
  long long values = 0;
  for (const auto& [key, site] : sites) {
    if (site.recall_site && !recursive.contains(*site.recall_site)) inside_sites.insert(*site.recall_site);
    values += site.value ? 1 : 0;
  }
  const auto inside = static_cast<long long>(inside_sites.size());
  const double recall = static_cast<double>(recalled.size()) / static_cast<double>(std::max(1LL, inside));
  std::cout << fmt::format(
      "{}: {} calls asked; jedi resolves {} call sites to a function or class inside the "
      "repository, {} to a variable or parameter; with a right edge: {} (recall {:.1f}%)\n",
      code_base.name, rows.size(), inside, values, recalled.size(), 100.0 * recall);
  JediTally evidence;
  for (const auto& [resolution, tally] : tallies) {
    std::cout << fmt::format(
        "{}: {} edges judged, {} right, {} wrong (precision {:.1f}%)\n", resolution, tally.judged(), tally.right,
        tally.wrong, 100.0 * static_cast<double>(tally.right) / static_cast<double>(std::max(1LL, tally.judged())));
    if (test_support::is_evidence_resolution(resolution)) {
      evidence.right += tally.right;
      evidence.wrong += tally.wrong;
    }
  }
  std::cout << fmt::format("wrong edges to a method of the same name in the class family of jedi's: {}\n", family);
  for (const auto& line : wrong_evidence) std::cout << "evidence against jedi: " << line << "\n";
  EXPECT_GT(evidence.judged(), code_base.min_judged_evidence);
  EXPECT_GT(recall, code_base.min_recall);
  EXPECT_LE(evidence.wrong, code_base.max_wrong_evidence) << "evidence edges jedi resolves elsewhere";
  const auto& guesses = tallies[std::string(models::EdgeResolution::ambiguous)];
  EXPECT_GE(static_cast<double>(guesses.right) / static_cast<double>(std::max(1LL, guesses.judged())),
            code_base.min_guess_precision);
}

INSTANTIATE_TEST_SUITE_P(
    CodeBases, JediAgreement,
    ::testing::Values(CodeBase{"stdlib",
                               test_support::PYTHON_LIBRARY,
                               {"argparse.py", "collections", "concurrent", "dataclasses.py", "email", "http", "json",
                                "logging", "tomllib", "urllib", "wsgiref"},
                               2,
                               1180,
                               0.97,
                               5,
                               // Three right guesses of a call made once more as evidence are that evidence now.
                               0.14},
                      CodeBase{"networkx", "/usr/lib/python3/dist-packages", {"networkx"}, 16, 1090, 0.95, 13, 0.45}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantel_zorvane::binding::testing
