/*
 * Lists indexed files, filtered by glob, language, component and source-only, one page at a time.
 * The entry point turns tool arguments into a request. The lister then checks the filters against
 * the index, lets the database narrow the rows with a broad LIKE, and applies the exact glob to
 * what remains. Symbol counts are fetched last, for the files of the page. A language or component
 * the index lacks gives an empty page with near names and a step to try.
 */
#include "vantel_zorvane/tool_handlers/listings/files_tool.h"

#include <algorithm>
#include <stdexcept>

#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/storage/queries/file_listing.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/rows/like.h"
#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/structure/unit_paths.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/listing_names.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/listings/tests_pages.h"
#include "vantel_zorvane/utils/pagination.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::string_view ITEMS_KEY = "files";

// Treats an empty string as absent, so an empty filter neither narrows the list nor reappears in a
// suggested step.
std::optional<std::string> given(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The request's filters as the step of a miss repeats them, with `name` set to `value`.
Json filters_with(const FileListingRequest& request, std::string_view name, const std::string& value) {
  Json args = Json::object();
  const auto put = [&](std::string_view key, const std::optional<std::string>& value_given) {
    if (key == name) {
      args[std::string(key)] = value;
    } else if (given(value_given)) {
      args[std::string(key)] = *value_given;
    }
  };
  put("pattern", request.pattern);
  put("language", request.language);
  put("component", request.component);
  if (request.source_only) args["source_only"] = true;
  return args;
}

Json empty_page() { return build_empty_paginated_response(ITEMS_KEY); }

// The answer to a language or component the index lacks.
Json miss(const FileListingRequest& request, std::string_view what, const std::string& wanted,
          const std::vector<std::string>& known) {
  Json answer = empty_page();
  // The word in what serves both the message and filters_with, so it must be exactly the
  // argument's key, "language" or "component"; any other word would leave the correction out of
  // the step.
  const auto near = nearest_names(known, wanted);
  const std::string shown = cut_text(wanted, tools::QUOTED_ARGUMENT_CHARS);
  answer["found"] = false;
  answer["did_you_mean"] = near;
  answer["message"] = "No indexed file is of the " + std::string(what) + " " + utils::repr(shown) +
                      (near.empty() ? "" : "; the nearest are in did_you_mean");
  Json steps = Json::array();
  if (!near.empty()) {
    steps.push_back(step("files", "The nearest indexed " + std::string(what) + " to " + shown + " is " + near.front(),
                         filters_with(request, what, near.front())));
  } else if (what == "component") {
    steps.push_back(step("architecture", "The components of the index", {{"action", "components"}}));
  } else {
    answer["languages"] = known;
    steps.push_back(step("files", "No indexed language is near " + shown));
  }
  answer[std::string(NEXT_STEPS_KEY)] = std::move(steps);
  return answer;
}

}  // namespace

// Matches segment by segment. Only the pattern is cleaned; the path is taken as given and should
// already be in the index's form.
bool file_glob_matches(std::string_view pattern, std::string_view path) {
  return structure::glob_matches(structure::split_segments(structure::clean_path(pattern)),
                                 structure::split_segments(path));
}

// Gives a LIKE pattern that may let through too many paths but must not lose one the glob would
// match, since the exact match only removes rows.
std::string glob_narrowing(std::string_view pattern) {
  const std::string cleaned = structure::clean_path(pattern);
  // The broad filter translates "*" and "**" only; a glob with "?" or "[" is narrowed by
  // its literal head.
  if (cleaned.find_first_of("?[") == std::string::npos) return storage::glob_to_like(cleaned);
  // For src/a?c*.py the head before the first special character is src/a, giving src/a%. The head
  // is escaped so that a literal % or _ in a path is not read as a wildcard. A glob that begins
  // with a special character gives just %, which narrows nothing.
  return storage::escape_like(std::string_view(cleaned).substr(0, cleaned.find_first_of("*?["))) + "%";
}

Json handle_list_files(storage::Repository& repository, const FileListingRequest& request) {
  auto pattern = given(request.pattern);
  // "." (or "./", "/") is the repository root: every file lies under it.
  if (pattern && retrieval::rooted_path(*pattern).place == retrieval::PathPlace::root) pattern.reset();
  // Measured in bytes, not characters, and tested before the index is queried or any matching is
  // done.
  if (pattern && pattern->size() > MAX_FILE_PATTERN_BYTES) {
    Json answer = empty_page();
    answer["error"] = "The pattern is " + std::to_string(pattern->size()) + " bytes long; a glob of at most " +
                      std::to_string(MAX_FILE_PATTERN_BYTES) + " bytes is matched.";
    return answer;
  }
  storage::FileFilter filter;
  // The language is checked before the component, so when both are unknown the answer speaks of
  // the language.
  if (auto language = given(request.language)) {
    const auto known = storage::indexed_languages(repository.db());
    std::string wanted = *language;
    // The exact spelling is tried first and the lower-case one second; a miss quotes the name as
    // the caller wrote it.
    if (std::find(known.begin(), known.end(), wanted) == known.end()) {
      // The registry's names are lower case; a name given in another case is the same.
      const std::string lowered = utils::lower(wanted);
      if (std::find(known.begin(), known.end(), lowered) == known.end()) return miss(request, "language", wanted, known);
      wanted = lowered;
    }
    filter.language = wanted;
  }
  if (auto component = given(request.component)) {
    const auto known = repository.navigation.component_names();
    if (std::find(known.begin(), known.end(), *component) == known.end()) {
      // Unlike the language, a component must match in exact case.
      return miss(request, "component", *component, known);
    }
    filter.component = *component;
  }
  filter.source_only = request.source_only;
  if (pattern) filter.like = glob_narrowing(*pattern);
  auto rows = storage::listed_files(repository.db(), filter);
  // The exact glob pass over the narrowed rows. It has to run before the total and the page are
  // computed, or both would include files that the LIKE let through. The pattern is split once,
  // outside the loop.
  if (pattern) {
    const auto segments = structure::split_segments(structure::clean_path(*pattern));
    std::erase_if(rows, [&](const storage::ListedFile& file) {
      return !structure::glob_matches(segments, structure::split_segments(file.path));
    });
  }
  // A limit below 1 is raised to 1 and a negative offset to 0, so limit 0 still returns one file
  // when there is one at that offset.
  const std::int64_t size = std::max<std::int64_t>(request.limit.value_or(FILES_DEFAULT_LIMIT), 1);
  const std::int64_t start = std::max<std::int64_t>(request.offset, 0);
  const auto total = static_cast<std::int64_t>(rows.size());
  const auto span = utils::page_span(total, start, size);
  // Symbols are counted for the page's files alone, which keeps that query small however long the
  // full list is.
  std::vector<std::int64_t> ids;
  for (std::size_t i = span.first; i < span.last; ++i) ids.push_back(rows[i].id);
  const auto counts = storage::symbol_counts(repository.db(), ids);
  Json files = Json::array();
  for (std::size_t i = span.first; i < span.last; ++i) {
    const auto& file = rows[i];
    Json row = Json::object();
    row["path"] = file.path;
    row["language"] = file.language;
    const auto count = counts.find(file.id);
    // A file without an entry in the counts is shown with 0 symbols.
    row["symbols"] = count == counts.end() ? 0 : count->second;
    row["component"] = file.component ? Json(*file.component) : Json(nullptr);
    row["is_test"] = file.is_test;
    files.push_back(std::move(row));
  }
  Json answer = Json::object();
  answer[std::string(ITEMS_KEY)] = std::move(files);
  answer["total_count"] = total;
  // Tied to a pattern: an empty list caused by the other filters alone carries no message.
  if (total == 0 && pattern) answer["message"] = "No indexed file matches " + utils::repr(*pattern) + ".";
  return paged_answer(answer, ITEMS_KEY, start);
}

// Names the one context object that handle_files fetches; the two must agree on the key
// "repository".
const tools::HandlerSignature& files_handler_signature() {
  static const tools::HandlerSignature signature = tools::HandlerSignature::taking({"repository"});
  return signature;
}

Json handle_files(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("files needs the repository's index");
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    // A value of the wrong type is treated as not given, so it drops the filter instead of failing
    // the call.
    const Json* value = arguments.argument(name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  };
  const auto number = [&](std::string_view name) -> std::optional<std::int64_t> {
    const Json* value = arguments.argument(name);
    if (value == nullptr) return std::nullopt;
    return utils::clamped_whole(*value);
  };
  FileListingRequest request;
  request.pattern = text("pattern");
  request.language = text("language");
  request.component = text("component");
  const Json* source_only = arguments.argument("source_only");
  // Requires a JSON boolean; the string "true" or the number 1 leaves the filter off.
  request.source_only = source_only != nullptr && source_only->is_boolean() && source_only->get<bool>();
  request.limit = number("limit");
  request.offset = number("offset").value_or(0);
  return handle_list_files(**held, request);
}

}  // namespace vantel_zorvane::tool_handlers
