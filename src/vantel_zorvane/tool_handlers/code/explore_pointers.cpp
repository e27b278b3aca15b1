/*
 * Adds to an answer the places to read on: the map of the repository for an orientation, and the
 * wiki pages that bear on any route's answer. Both functions that take the Draft write into its
 * blocks, facts, notes and steps. point_to_wiki reads the route, the query and the files the draft
 * already holds, so the route must have filled the draft before it is called.
 */
#include "vantel_zorvane/tool_handlers/code/explore_pointers.h"

#include "vantel_zorvane/indexing/index_report.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/explore_routes.h"
#include "vantel_zorvane/tool_handlers/listings/architecture.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// A query that begins, after any white space, with the word how or why.
bool explains(std::string_view query) {
  // Compiled once, on the first call. The word boundary keeps "however" from counting as "how".
  static const utils::Regex pattern("^[" + std::string(PYTHON_SPACE_CHARS) + "]*(how|why)\\b",
                                    {.ignore_case = true});
  return pattern.search(query).has_value();
}

}  // namespace

void orientation(const storage::Repository& repository, Draft& draft) {
  const Json found = handle_get_components(repository);
  Json components = Json::array();
  for (const auto& entry : found["components"]) {
    Json row = Json::object();
    row["name"] = entry["name"];
    row["layer"] = entry["layer"];
    row["parent"] = entry["parent"];
    row["files"] = entry["file_count"];
    row["symbols"] = entry["symbol_count"];
    components.push_back(std::move(row));
  }
  draft.blocks["components"] = std::move(components);
  const Json dependencies = handle_get_dependencies(repository)["dependencies"];
  Json strongest = Json::array();
  // Takes the first entries without sorting them, so that these are the strongest rests on the
  // order handle_get_dependencies returns.
  for (std::size_t i = 0; i < dependencies.size() && i < ORIENTATION_DEPENDENCIES; ++i) {
    Json row = Json::object();
    row["source"] = dependencies[i]["source"];
    row["target"] = dependencies[i]["target"];
    row["count"] = dependencies[i]["count"];
    strongest.push_back(std::move(row));
  }
  draft.blocks["dependencies"] = std::move(strongest);
  draft.capped = dependencies.size() > ORIENTATION_DEPENDENCIES;
  Json report = Json::object();
  report["path"] = indexing::report_path("").generic_string();
  report["resource"] = REPORT_RESOURCE_URI;
  draft.facts["report"] = std::move(report);
  if (const auto hidden = found.value("hidden", 0); hidden != 0) {
    draft.notes.push_back(std::to_string(hidden) + " components without production source not listed");
  }
  draft.steps.push_back(step("architecture", "Every dependency, with its evidence", {{"action", "dependencies"}}));
  draft.steps.push_back(step("wiki", "How the parts work together", {{"action", "ask"}, {"query", draft.query}}));
}

void point_to_wiki(Draft& draft, const WikiPageLookup& lens, bool question) {
  Json pages;
  const auto first_file = [&draft] {
    const auto files = draft.files();
    std::vector<std::string> first;
    if (!files.empty()) first.push_back(files.front());
    return first;
  };
  if (question || draft.route == ORIENTATION_ROUTE) {
    // The lookup by meaning runs for an orientation too, but the fallback and the step that asks
    // the wiki are for questions alone.
    pages = lens.pages_for(draft.query);
    // No page near the question by meaning: the pages built from the answer's first file.
    if (question && (!pages.is_array() || pages.empty())) pages = lens.pages_citing(first_file());
    if (question && pages.is_array() && !pages.empty()) {
      Json ask = step("wiki", "The wiki explains this: ask it", {{"action", "ask"}, {"query", draft.query}});
      if (explains(draft.query)) {
        // A how or why question is best served by prose, so its wiki step goes ahead of the steps
        // already in the draft; for other questions it follows them.
        draft.steps.insert(draft.steps.begin(), std::move(ask));
      } else {
        draft.steps.push_back(std::move(ask));
      }
    }
  } else {
    // Other routes have no question to match by meaning, so the pages come from the first file
    // listed. A draft without files passes an empty list to the lens.
    pages = lens.pages_citing(first_file());
  }
  if (pages.is_array() && !pages.empty()) {
    // The pointers are small and come last: kept ahead of the rows a budget would cut first.
    draft.reserved[std::string(WIKI_PAGES_KEY)] = pages.size();
    // The pages are moved away here, so their count has to be read before this line.
    draft.blocks[std::string(WIKI_PAGES_KEY)] = std::move(pages);
  }
}

Json& with_wiki_pages(Json& result, const Json& pages) {
  // An answer that reports an error keeps its shape, and a result that is not an object is passed
  // over because it cannot take a key.
  if (pages.is_array() && !pages.empty() && result.is_object() && !result.contains("error")) {
    result[std::string(WIKI_PAGES_KEY)] = pages;
  }
  return result;
}

}  // namespace vantel_zorvane::tool_handlers
