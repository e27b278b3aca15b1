/*
 * Finds which test files reach given source files and turns them into priced rows. tested_sources
 * picks the sources from a ranking, PackTests caches the answer for each path in found_, and
 * test_rows reads that cache through of. Calling look_up with the whole list first lets of answer
 * from memory; otherwise a new path costs its own queries. A failed query sets a flag that stays
 * set, after which look_up runs no query and of gives empty lists.
 */
#include "vantel_zorvane/context/pack_tests.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "vantel_zorvane/context/task_pack.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/queries/task_pack_queries.h"
#include "vantel_zorvane/utils/token_estimate.h"

namespace vantel_zorvane::context {
namespace {

const logging::Logger& pack_tests_logger() {
  static const logging::Logger instance("vantel_zorvane.context.pack_tests");
  return instance;
}

std::string task_joined(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& path : paths) {
    if (!text.empty()) text += ", ";
    text += path;
  }
  return text;
}

}  // namespace

void PackTests::look_up(const std::vector<std::optional<std::string>>& paths) {
  std::vector<std::string> candidates;
  std::unordered_set<std::string> taken;
  for (const auto& path : paths) {
    if (!path || path->empty() || found_.contains(*path) || !taken.insert(*path).second) continue;
    candidates.push_back(*path);
  }
  if (candidates.empty() || failed_) return;
  try {
    const auto tests = storage::test_paths(repository_.db(), candidates);
    // An empty entry marks a test file as answered, so it is not queried again and of gives no
    // tests for it.
    for (const auto& path : tests) found_[path] = {};
    std::vector<std::string> wanted;
    for (const auto& path : candidates) {
      if (!tests.contains(path)) wanted.push_back(path);
    }
    if (wanted.empty()) return;
    // The answer is ranked best first; a file's tests keep that order.
    const auto covering = repository_.covering.find_covering_tests(wanted, false);
    for (const auto& path : wanted) {
      // With per_file_ at 2 and ranked tests T1 (covers a, b), T2 (covers b) and T3 (covers a), a
      // gets T1 and T3, and b gets T1 and T2.
      std::vector<std::string> kept;
      for (const auto& test : covering) {
        if (kept.size() >= per_file_) break;
        if (std::find(test.covers.begin(), test.covers.end(), path) != test.covers.end()) kept.push_back(test.path);
      }
      // Stored even when empty, so a source without tests counts as looked up.
      found_[path] = std::move(kept);
    }
  } catch (const std::exception& error) {
    pack_tests_logger().warning_with(error, "context: the tests of {} could not be read", task_joined(candidates));
    failed_ = true;
  }
}

std::vector<std::string> PackTests::of(const std::optional<std::string>& path) {
  if (!path || path->empty()) return {};
  look_up({path});
  if (failed_) return {};
  const auto found = found_.find(*path);
  return found == found_.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> tested_sources(storage::Database& db, const std::vector<RankedSymbol>& ranked) {
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  for (const auto& entry : ranked) {
    if (entry.file_path && !entry.file_path->empty() && seen.insert(*entry.file_path).second) {
      paths.push_back(*entry.file_path);
    }
  }
  const auto tests = storage::test_paths(db, paths);
  std::vector<std::string> sources;
  for (const auto& path : paths) {
    // Test files among the paths do not use up the limit, since it counts the sources kept.
    if (sources.size() >= TESTED_FILES) break;
    if (!tests.contains(path)) sources.push_back(path);
  }
  return sources;
}

std::int64_t test_row_cost(const PackTestRow& row) {
  return utils::estimate_json_tokens(Json{{"file", row.file}, {"for", row.for_path}});
}

std::vector<std::pair<PackTestRow, std::int64_t>> test_rows(const std::vector<std::string>& sources, PackTests& tests) {
  std::vector<std::pair<PackTestRow, std::int64_t>> rows;
  std::unordered_set<std::string> listed;
  for (const auto& source : sources) {
    for (const auto& test : tests.of(source)) {
      // A test shared by two sources goes to the first; the second gets no replacement, as of has
      // already cut its list.
      if (!listed.insert(test).second) continue;
      PackTestRow row{test, source};
      const auto cost = test_row_cost(row);
      rows.emplace_back(std::move(row), cost);
    }
  }
  return rows;
}

}  // namespace vantel_zorvane::context
