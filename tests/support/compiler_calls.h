// The call edges of an index against a compiler's own resolution of the same calls: the
// lists bench/go_method_calls.go (go/types) and bench/JavaMethodCalls.java (javac's tree
// API) print, one call a line, read back and compared. Two figures: the share of member
// calls (x.m(...)) of a method the tree declares whose caller has an edge to that method,
// and the share of the index's evidence edges that name what the compiler names. An
// index keeps one edge per caller, target and kind, so calls are judged by their caller
// (the innermost symbol around them) and name.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/call_edge_rows.h"
#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::test_support {

// One call as the compiler resolves it.
struct CompilerCall {
  std::string file;
  long long line = 0;
  std::string name;
  bool member = false;        // x.m(...), not a bare call or a package's function
  std::string declaring_type;  // "-" for a function of no type
  std::string declared_file;   // "-" outside the tree
  long long declared_line = 0;
};

inline std::vector<std::string> split_on(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// The rows of a listing; a line that is no row (of fewer than seven fields, or a number
// that does not read) is left out.
inline std::vector<CompilerCall> compiler_calls(const std::string& listing) {
  std::vector<CompilerCall> calls;
  const auto number = [](const std::string& text, long long& into) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), into);
    return error == std::errc() && end == text.data() + text.size();
  };
  for (const auto& line : split_on(listing, '\n')) {
    const auto fields = split_on(line, '\t');
    if (fields.size() != 7) continue;
    CompilerCall call{.file = fields[0], .name = fields[2], .member = fields[3] == "method" || fields[3] == "member",
                      .declaring_type = fields[4], .declared_file = fields[5]};
    if (!number(fields[1], call.line) || !number(fields[6], call.declared_line)) continue;
    calls.push_back(std::move(call));
  }
  return calls;
}

// How an index's call edges agree with a compiler's calls.
struct CompilerAgreement {
  long long member_calls = 0;      // member calls of a method the index holds, from a symbol it holds
  long long reached = 0;           // of them, those whose caller has an edge to that method
  long long reached_evidence = 0;  // ... an edge that is evidence
  long long evidence_judged = 0;   // evidence edges from a caller with a call of their name the compiler resolves
  long long evidence_right = 0;    // of them, those naming the compiler's method
  std::vector<std::string> missed;  // a few member calls with no edge to their method
  std::vector<std::string> wrong;   // a few evidence edges naming another method

  double reached_share() const { return share(reached, member_calls); }
  double reached_evidence_share() const { return share(reached_evidence, member_calls); }
  double right_share() const { return share(evidence_right, evidence_judged); }
  static double share(long long part, long long whole) {
    return static_cast<double>(part) / static_cast<double>(std::max(1LL, whole));
  }
};

inline CompilerAgreement compare_with_compiler(storage::Database& db, const std::vector<CompilerCall>& calls,
                                               std::size_t examples = 20) {
  CompilerAgreement agreement;
  SymbolLines lines(db);
  const auto edges = call_edge_rows(db);
  std::map<std::pair<std::int64_t, std::int64_t>, bool> edge_evidence;  // (caller, target) -> evidence
  for (const auto& edge : edges) {
    auto& evidence = edge_evidence[{edge.source_id, edge.target_id}];
    evidence = evidence || is_evidence_resolution(edge.resolution);
  }
  // The calls of each caller by name; a method of the tree is found once.
  std::map<std::pair<std::int64_t, std::string>, std::vector<const CompilerCall*>> by_caller;
  std::map<std::tuple<std::string, std::string, long long>, std::optional<std::int64_t>> declared;
  const auto declaration = [&](const CompilerCall& call) {
    const auto key = std::make_tuple(call.declared_file, call.name, call.declared_line);
    auto it = declared.find(key);
    if (it == declared.end()) {
      it = declared.emplace(key, lines.declared(call.declared_file, call.name, {call.declared_line})).first;
    }
    return it->second;
  };
  for (const auto& call : calls) {
    const auto caller = lines.innermost(call.file, call.line);
    if (!caller) continue;
    by_caller[{*caller, call.name}].push_back(&call);
    if (!call.member || call.declared_file == "-") continue;
    const auto target = declaration(call);
    // A method calling itself: the index keeps no such edge.
    if (!target || *target == *caller) continue;
    ++agreement.member_calls;
    const auto edge = edge_evidence.find({*caller, *target});
    if (edge != edge_evidence.end()) {
      ++agreement.reached;
      agreement.reached_evidence += edge->second ? 1 : 0;
    } else if (agreement.missed.size() < examples) {
      agreement.missed.push_back(call.file + ":" + std::to_string(call.line) + " " + call.declaring_type + "." +
                                 call.name);
    }
  }
  for (const auto& edge : edges) {
    if (!is_evidence_resolution(edge.resolution)) continue;
    const auto group = by_caller.find({edge.source_id, edge.name});
    if (group == by_caller.end()) continue;
    ++agreement.evidence_judged;
    const bool right = std::any_of(group->second.begin(), group->second.end(), [&](const CompilerCall* call) {
      return call->declared_file == edge.target_file && edge.start_line <= call->declared_line &&
             call->declared_line <= edge.end_line;
    });
    if (right) {
      ++agreement.evidence_right;
    } else if (agreement.wrong.size() < examples) {
      const auto& first = *group->second.front();
      agreement.wrong.push_back(edge.file + ":" + std::to_string(edge.line) + " " + edge.source_fqn + " -> " +
                                edge.target_fqn + " (" + edge.resolution + "), compiler: " + first.declaring_type + "." +
                                first.name + (first.declared_file == "-" ? " outside the tree" : ""));
    }
  }
  return agreement;
}

// Whether the command `probe` runs here and exits 0.
inline bool runs_here(const std::vector<std::string>& probe) {
  try {
    return utils::run_process(probe, utils::ProcessOptions{std::nullopt, 60.0}).exit_code == 0;
  } catch (const utils::ProcessError&) {
    return false;
  }
}

inline const std::filesystem::path GIN_SOURCES = "/usr/share/gocode/src/github.com/gin-gonic/gin";

// The listing of go/types for the Go tree at `root`, built with its build cache in
// `cache`; none when the run fails.
inline std::optional<std::string> go_types_listing(const std::filesystem::path& program, const std::filesystem::path& root,
                                                   const std::filesystem::path& cache, double timeout_s = 600.0) {
  const auto run = utils::run_process({"env", "GOCACHE=" + cache.string(), "GO111MODULE=off", "go", "run", program.string(),
                                       root.string()},
                                      utils::ProcessOptions{root, timeout_s, 256u << 20});
  if (run.exit_code != 0) return std::nullopt;
  return run.stdout_bytes;
}

// The listing of javac for the Java tree at `root`; none when the run fails.
inline std::optional<std::string> javac_listing(const std::filesystem::path& program, const std::filesystem::path& root,
                                                double timeout_s = 900.0) {
  const auto run = utils::run_process({"java", "-Xss8m", program.string(), root.string()},
                                      utils::ProcessOptions{root, timeout_s, 256u << 20});
  if (run.exit_code != 0) return std::nullopt;
  return run.stdout_bytes;
}

}  // namespace vantel_zorvane::test_support
