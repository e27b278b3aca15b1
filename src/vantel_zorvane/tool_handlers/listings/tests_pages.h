// The pages of the tests tool: the page size of each action (the registry's default of
// `limit`), the bounds of a page, and the paged answer, cut to RESPONSE_BUDGET_CHARS
// measured on Python's default JSON text; and the actions "for_file" (the test files that
// cover a source file) and "code_for_test" (the source files a test file covers).
//
// Pure over its arguments and the repository's answers; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The most characters a page may measure as JSON; a page that measures more is cut.
inline constexpr std::int64_t RESPONSE_BUDGET_CHARS = 20000;

// The page size of each action of the tests tool when a request names no `limit`: the
// registry's defaults, read once. Throws std::logic_error "the registry's tests limit for
// 'for_file' is not an int: None" when the registry declares one that is not an integer.
const std::map<std::string, std::int64_t, std::less<>>& default_limits();

// (size, start): the action's default size when `limit` is absent, else `limit` raised to
// at least 1; `offset` raised to at least 0.
std::pair<std::int64_t, std::int64_t> page_bounds(std::string_view action, std::optional<std::int64_t> limit,
                                                  std::int64_t offset);

// The measure of an answer: the characters of json.dumps(answer) with its default
// separators and ensure_ascii.
std::size_t answer_chars(const Json& answer);

// "cut to {shown} of the {asked} rows of this page to stay under 20,000 characters; the
// next page starts at offset={offset + shown}".
std::string cut_note(std::int64_t shown, std::int64_t asked, std::int64_t offset);

// One answer: build_paginated_response of rows, total and offset under `items_key`, then
// the fields of `extra` in order, then `note` when given.
Json page_answer(const Json& rows, std::int64_t total, std::int64_t offset, std::string_view items_key,
                 const Json& extra, const std::optional<std::string>& note = std::nullopt);

// The paged answer of a repository's page (rows under `items_key`, "total_count", any other
// fields): a page of two or more rows that measures more than the budget is cut to its
// longest prefix that fits (at least one row), with the cut note.
Json paged_answer(const Json& answer, std::string_view items_key, std::int64_t offset);

// What an answer that found no test of the files at `paths` adds: a "message", what was
// "searched" and how sure the search is ("confidence": high, medium or low, with its
// "confidence_reason"). `indirect`: the walk through production users was made.
void explain_no_tests(storage::Repository& repository, const std::vector<std::string>& paths, bool indirect,
                      Json& answer);
// The rows of test support files ("path", "reason"): no tests to run, listed apart.
Json support_rows(const std::vector<std::pair<std::string, std::string>>& support);

// The "for_file" action: one page of the ranked test files that cover the source file;
// the test support files that reach it under "support_files".
Json handle_get_tests_for(storage::Repository& repository, const std::optional<std::string>& path,
                          bool include_indirect = false, std::optional<std::int64_t> limit = std::nullopt,
                          std::int64_t offset = 0);
// The "code_for_test" action: one page of the ranked source files the test file covers.
Json handle_get_code_for_test(storage::Repository& repository, const std::optional<std::string>& path,
                              std::optional<std::int64_t> limit = std::nullopt, std::int64_t offset = 0);

}  // namespace vantel_zorvane::tool_handlers
