/*
 * Builds the answers of two actions of the tests tool and the paging that its third action shares.
 * Each of the two handlers settles the page bounds, spells the path from the repository root, asks
 * the repository for one page, turns the result into rows under "tests" or "source_files" and
 * hands it to paged_answer, which trims the page until its JSON fits the budget. Bad input, such
 * as no path, the root itself or (for "for_file") a file the index lacks, comes back as an
 * ordinary answer with an empty list, not as an exception. The one state kept is the table of
 * default limits, filled on first use.
 */
#include "vantel_zorvane/tool_handlers/listings/tests_pages.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::string_view TOOL = "tests";

// The budget with a comma between groups of three digits.
std::string grouped(std::int64_t number) {
  std::string digits = std::to_string(number);
  // Works from the right, so an inserted comma does not move the positions still to come: 1234567
  // becomes 1234,567 at 4 and then 1,234,567 at 1. Three digits or fewer start at 0 or below and
  // get no comma.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// The empty list under `items_key` and the zero count keep the shape of a normal answer, so a
// reader of the rows need not treat the error apart.
Json path_required(std::string_view items_key) {
  Json answer = Json::object();
  answer["error"] = "Path is required";
  answer[std::string(items_key)] = Json::array();
  answer["total_count"] = 0;
  return answer;
}

// The repository root ("." or "/") given where a file is asked for: an error and the call
// that finds the tests of the whole change instead.
Json root_is_no_file(std::string_view items_key, std::string_view path) {
  Json answer = Json::object();
  // Cut first and quoted after, so the closing quote survives however long the path is.
  answer["error"] = "The path " + utils::repr(utils::cut_code_points(path, retrieval::NEAREST_COMPARED_CHARS)) +
                    " is the repository root itself, not a file; give a file's path";
  answer[std::string(items_key)] = Json::array();
  answer["total_count"] = 0;
  answer[std::string(NEXT_STEPS_KEY)] =
      Json::array({step("tests", "The tests of the change", {{"action", "recommended"}})});
  return answer;
}

Json first_rows(const Json& rows, std::size_t count) {
  Json kept = Json::array();
  for (std::size_t i = 0; i < count && i < rows.size(); ++i) kept.push_back(rows[i]);
  return kept;
}

// A template because the two repository answers hold rows of different lists; a row needs just
// `path` and `reason`. The caller still has to set "total_count", or paged_answer would estimate
// it from the page.
Json row_list(const std::string& key, const auto& rows) {
  Json list = Json::array();
  for (const auto& row : rows) {
    Json item = Json::object();
    item["path"] = row.path;
    item["reason"] = row.reason;
    list.push_back(std::move(item));
  }
  Json answer = Json::object();
  answer[key] = std::move(list);
  return answer;
}

// A path the index holds no file at: no tests, "found" false, the nearest indexed paths
// and the call that asks again for the best of them.
Json unknown_file(const storage::Repository& repository, std::string_view path) {
  const std::string shown = cut_text(path, tools::QUOTED_ARGUMENT_CHARS);
  Json answer = Json::object();
  answer["tests"] = Json::array();
  answer["total_count"] = 0;
  answer["found"] = false;
  // The search for near paths gets the path in full; the shortened `shown` serves the messages
  // only.
  const auto near = retrieval::nearest_paths(repository, path);
  answer["did_you_mean"] = near;
  answer["message"] = "No indexed file is at " + utils::repr(shown) +
                      (near.empty() ? ": list the files with search or explore" : "; the nearest are in did_you_mean");
  // near.front() needs at least one entry. With none, the message itself says how to list files
  // and no next step is offered.
  if (!near.empty()) {
    answer[std::string(NEXT_STEPS_KEY)] =
        Json::array({step("tests", "The nearest indexed file to " + shown + " is " + near.front(),
                          {{"action", "for_file"}, {"path", near.front()}})});
  }
  return answer;
}

}  // namespace

// The table is built on the first call, once even when threads race for it, as the language
// guarantees for a local static. If building throws, nothing is stored and the next call tries
// again.
const std::map<std::string, std::int64_t, std::less<>>& default_limits() {
  static const std::map<std::string, std::int64_t, std::less<>> limits = [] {
    std::map<std::string, std::int64_t, std::less<>> found;
    for (const auto& action : tools::TOOLS().at(TOOL).action_names()) {
      const Json value = tools::action_default(TOOL, "limit", action);
      // A limit the registry lacks or declares as text is an error of the program, not of the
      // request, hence a logic_error that names the action.
      if (!value.is_number_integer()) {
        throw std::logic_error(fmt::format("the registry's tests limit for {} is not an int: {}", utils::repr(action),
                                           utils::py_literal(value)));
      }
      found.emplace(action, value.get<std::int64_t>());
    }
    return found;
  }();
  return limits;
}

// A `limit` of 0 or -3 gives size 1 and an `offset` of -5 gives start 0, so later code may count
// on size >= 1 and start >= 0. No upper bound is set on size here; the character budget trims big
// pages later.
std::pair<std::int64_t, std::int64_t> page_bounds(std::string_view action, std::optional<std::int64_t> limit,
                                                  std::int64_t offset) {
  std::int64_t size = 0;
  if (limit) {
    size = std::max<std::int64_t>(*limit, 1);
  } else {
    const auto& limits = default_limits();
    const auto found = limits.find(action);
    // Reached just when no limit was given: an action unknown to the registry passes unnoticed if
    // the request names its own limit.
    if (found == limits.end()) throw std::out_of_range("the tests tool has no default limit for " + utils::repr(action));
    size = found->second;
  }
  return {size, std::max<std::int64_t>(offset, 0)};
}

// size() counts bytes, which equals characters because the JSON text escapes whatever is not
// ASCII.
std::size_t answer_chars(const Json& answer) { return utils::json_dumps(answer).size(); }

// With 12 of 50 rows shown from offset 100, the next page starts at 112, the first row that was
// cut. The sum saturates, so a huge offset cannot overflow.
std::string cut_note(std::int64_t shown, std::int64_t asked, std::int64_t offset) {
  return fmt::format("cut to {} of the {} rows of this page to stay under {} characters; the next page starts at offset={}",
                     shown, asked, grouped(RESPONSE_BUDGET_CHARS), utils::saturating_add(offset, shown));
}

Json page_answer(const Json& rows, std::int64_t total, std::int64_t offset, std::string_view items_key,
                 const Json& extra, const std::optional<std::string>& note) {
  Json answer = build_paginated_response(rows.is_array() ? rows : Json::array(), total, offset, items_key);
  // Written after the builder's own fields, so an extra field of the same name replaces the built
  // one.
  for (const auto& [key, value] : extra.items()) answer[key] = value;
  if (note) answer["note"] = *note;
  return answer;
}

Json paged_answer(const Json& answer, std::string_view items_key, std::int64_t offset) {
  const std::string key(items_key);
  // A missing list, or a value that is no array, counts as an empty page.
  const Json rows = answer.contains(key) && answer.at(key).is_array() ? answer.at(key) : Json::array();
  const auto count = static_cast<std::int64_t>(rows.size());
  // Without a "total_count" the rows seen so far stand in for it: 10 rows from offset 20 give 30.
  // A count that is present but cannot be read as a whole number gives 0.
  const std::int64_t total = answer.contains("total_count")
                                 ? utils::clamped_whole(answer.at("total_count")).value_or(0)
                                 : utils::saturating_add(offset, count);
  Json extra = Json::object();
  for (const auto& [name, value] : answer.items()) {
    // The rows and the total are left out because page_answer writes them itself; copied along,
    // the uncut rows would overwrite the cut ones.
    if (name != key && name != "total_count") extra[name] = value;
  }
  Json full = page_answer(rows, total, offset, items_key, extra);
  // A page of one row is returned even over the budget, since there is nothing left to cut and an
  // empty page would stop a caller from moving on.
  if (count <= 1 || answer_chars(full) <= static_cast<std::size_t>(RESPONSE_BUDGET_CHARS)) return full;
  // The longest prefix that fits; the first row alone is the fallback, measured or not.
  Json best = page_answer(first_rows(rows, 1), total, offset, items_key, extra, cut_note(1, count, offset));
  // A binary search for the largest prefix that fits. One row is already held in `best` and all
  // rows were just found too long, so 2 to count - 1 remain. With 10 rows of which 6 fit, it tries
  // 5 (fits), 7 (too long) and 6 (fits), and ends with 6. Each candidate is measured with its own
  // note, as the note counts against the budget too.
  std::int64_t low = 2, high = count - 1;
  while (low <= high) {
    const std::int64_t shown = (low + high) / 2;
    Json candidate = page_answer(first_rows(rows, static_cast<std::size_t>(shown)), total, offset, items_key, extra,
                                 cut_note(shown, count, offset));
    if (answer_chars(candidate) <= static_cast<std::size_t>(RESPONSE_BUDGET_CHARS)) {
      best = std::move(candidate);
      low = shown + 1;
    } else {
      high = shown - 1;
    }
  }
  return best;
}

void explain_no_tests(storage::Repository& repository, const std::vector<std::string>& paths, bool indirect,
                      Json& answer) {
  const auto extent = repository.covering.test_search_extent(paths);
  // A path an agent sent is quoted short.
  const std::string asked =
      paths.size() == 1 ? cut_text(paths.front(), tools::QUOTED_ARGUMENT_CHARS) : std::to_string(paths.size()) + " files";
  answer["message"] = "No test reaches " + asked + ".";
  Json searched = Json::array();
  searched.push_back(fmt::format("the calls and imports of its symbols by the {} test files of the index",
                                 extent.test_files));
  searched.push_back(fmt::format("the test files that require or import it whole, directly or through the modules "
                                 "that pass it on ({} modules deep at most)",
                                 storage::MAX_REACH_DEPTH));
  searched.push_back("the test files named after it or for one of its methods");
  if (indirect) searched.push_back("the tests that reach it through the production files that use it");
  answer["searched"] = std::move(searched);
  std::string level = "high";
  std::string reason = "no code of the index uses it on evidence, so no test can reach it through other code";
  // The first case that holds decides, from the least sure to the surest. With 3 guessed tests and
  // 5 production users the confidence is "low", because the guesses are asked about before the
  // users; "high" is left for no guess and no user.
  if (extent.test_files == 0) {
    level = "low";
    reason = "the index holds no test file: its tests may lie outside the repository or be named in a way the index "
             "does not read as tests";
  } else if (extent.guessed_tests > 0) {
    level = "low";
    reason = fmt::format("{} test {} may call it over calls matched by name only", extent.guessed_tests,
                         extent.guessed_tests == 1 ? "file" : "files");
  } else if (extent.users > 0) {
    level = "medium";
    reason = fmt::format("{} production {} use it; a test may reach it through {}", extent.users,
                         extent.users == 1 ? "file" : "files", extent.users == 1 ? "it" : "them");
    // Offered only when the indirect walk was not made, as asking for it again would bring nothing
    // new.
    if (!indirect) reason += " (ask with include_indirect for those tests)";
  }
  answer["confidence"] = level;
  answer["confidence_reason"] = reason;
}

Json support_rows(const std::vector<std::pair<std::string, std::string>>& support) {
  Json rows = Json::array();
  for (const auto& [path, reason] : support) {
    Json row = Json::object();
    row["path"] = path;
    // An empty reason gets a fixed text, so the row does not end in a bare colon.
    row["reason"] = reason.empty() ? std::string("test support: no test to run") : "test support: " + reason;
    rows.push_back(std::move(row));
  }
  return rows;
}

Json handle_get_tests_for(storage::Repository& repository, const std::optional<std::string>& path,
                          bool include_indirect, std::optional<std::int64_t> limit, std::int64_t offset) {
  if (!path || path->empty()) return path_required("tests");
  const auto [size, start] = page_bounds("for_file", limit, offset);
  const auto rooted = retrieval::rooted_path(*path);
  if (rooted.place == retrieval::PathPlace::root) return root_is_no_file("tests", *path);
  const std::string& indexed = rooted.path;
  // The index is asked for the file before its tests, so that a mistyped path gets suggestions and
  // not a claim that no test reaches it.
  if (indexed.empty() || !repository.symbols.get_file_by_path(indexed)) return unknown_file(repository, *path);
  const auto found = repository.navigation.get_tests_for(indexed, size, start, include_indirect);
  Json answer = row_list("tests", found.tests);
  answer["total_count"] = found.total_count;
  if (!found.support.empty()) {
    std::vector<std::pair<std::string, std::string>> support;
    for (const auto& row : found.support) support.emplace_back(row.path, row.reason);
    answer["support_files"] = support_rows(support);
  }
  // Tests the total, not the rows of this page: an offset past the end gives an empty page of a
  // file that does have tests, and that must not be explained as "no test".
  if (found.total_count == 0) explain_no_tests(repository, {indexed}, include_indirect, answer);
  // `start` and not `offset` is passed on, because the rows were read from the raised value and
  // the cut note counts from it.
  return paged_answer(answer, "tests", start);
}

Json handle_get_code_for_test(storage::Repository& repository, const std::optional<std::string>& path,
                              std::optional<std::int64_t> limit, std::int64_t offset) {
  if (!path || path->empty()) return path_required("source_files");
  const auto rooted = retrieval::rooted_path(*path);
  if (rooted.place == retrieval::PathPlace::root) return root_is_no_file("source_files", *path);
  const auto [size, start] = page_bounds("code_for_test", limit, offset);
  const auto found =
      repository.covering.get_code_for_test(rooted.place == retrieval::PathPlace::inside ? rooted.path : *path, size, start);
  Json answer = row_list("source_files", found.source_files);
  answer["total_count"] = found.total_count;
  if (found.none_reason) answer["message"] = "No source file found: " + *found.none_reason + ".";
  return paged_answer(answer, "source_files", start);
}

}  // namespace vantel_zorvane::tool_handlers
