// The path and identifier answers of the explore tool, the file answer they share, the
// resolution of names and paths, and the rows every route lists.
#include <algorithm>
#include <map>

#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/code/explore_answers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr Depth QUICK{5, 0, 0, 5};
constexpr Depth STANDARD{10, 3, 3, 10};
constexpr Depth DEEP{20, 5, 5, 25};

// Merges a miss answered by a suggestion into the draft: its facts and its one step.
void take_suggestion(Draft& draft, const Json& suggestion) {
  // A suggestion without a "found" key is taken as not found, so the fact is written either way.
  draft.facts["found"] = suggestion.value("found", false);
  draft.facts["did_you_mean"] = suggestion.value("did_you_mean", Json::array());
  for (const auto& step : suggestion.value(std::string(NEXT_STEPS_KEY), Json::array())) draft.steps.push_back(step);
}

// The path split at its extension: the last component's text from its last ".", when
// some character before that dot in the component is not a ".".
std::pair<std::string, std::string> split_extension(std::string_view path) {
  // The search for the extension stays within the last component: "src/a.test.cpp" splits into
  // "src/a.test" and ".cpp", while in "pkg.v2/readme" the last dot lies before the slash and the
  // path comes back whole with an empty extension.
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A dot that opens the component starts a hidden file's name, not an extension: in "src/.env"
  // both start and dot are 4, so nothing is split off.
  if (dot == std::string_view::npos || dot <= start) return {std::string(path), ""};
  const std::string_view before = path.substr(start, dot - start);
  // A component with only dots before its last one, such as "..foo", has no stem to split from and
  // stays whole as well.
  if (before.find_first_not_of('.') == std::string_view::npos) return {std::string(path), ""};
  return {std::string(path.substr(0, dot)), std::string(path.substr(dot))};
}

}  // namespace

// Only the exact words "quick" and "deep" select those depths; any other name, empty or in another
// case, gets the standard one, with no error. The reference is to a constant of this file and
// stays valid for the whole run.
const Depth& depth_of(std::string_view name) {
  if (name == "quick") return QUICK;
  if (name == "deep") return DEEP;
  return STANDARD;
}

Json symbol_row(const models::Symbol& symbol, std::string_view path) {
  Json row = Json::object();
  row["fqn"] = symbol.fqn;
  row["name"] = symbol.name;
  row["kind"] = symbol.kind;
  row["file"] = path;
  row["line"] = symbol.start_line;
  // The signature and the summary are left out when empty, so a reader of the row must treat both
  // keys as optional.
  if (symbol.signature && !symbol.signature->empty()) row["signature"] = *symbol.signature;
  if (auto summary = first_sentence(symbol.docstring); summary && !summary->empty()) row["summary"] = *summary;
  return row;
}

Json neighbour_row(const storage::Neighbour& neighbour) {
  Json row = Json::object();
  row["fqn"] = neighbour.fqn;
  row["name"] = neighbour.name;
  row["kind"] = neighbour.kind;
  row["file"] = neighbour.path;
  row["line"] = neighbour.line;
  return row;
}

Json component_rows(const storage::Repository& repository, const std::vector<std::string>& files) {
  const auto components = repository.navigation.components_of(files);
  std::map<std::string, std::int64_t> counts;
  for (const auto& path : files) {
    // A file that belongs to no component is skipped, and a path given twice counts twice, so the
    // counts need not add up to the number of distinct files.
    if (const auto found = components.find(path); found != components.end()) ++counts[found->second];
  }
  std::vector<std::pair<std::string, std::int64_t>> ordered(counts.begin(), counts.end());
  // The map is by name, so a stable sort by count leaves equal counts by name.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json rows = Json::array();
  // The cut comes after the sort, so it drops the components with the fewest files. Counts of core
  // 3, db 5 and ui 3 are listed as db, core, ui.
  for (std::size_t i = 0; i < ordered.size() && i < MAX_COMPONENTS; ++i) {
    Json row = Json::object();
    row["name"] = ordered[i].first;
    row["files"] = ordered[i].second;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Finds the symbols a target may mean in three stages, each tried only when the one before gave
// nothing: the lookup's single resolution, its namesakes, then a search by the bare name narrowed
// by the qualifier. Callers treat the first entry as the main one, so the order of the pool must
// be kept.
std::vector<storage::SymbolWithPath> symbols_named(const storage::Repository& repository, std::string_view target) {
  // The symbol tool's lookup first: the one symbol, or its namesakes best first.
  retrieval::SymbolLookup lookup = retrieval::look_up_symbol(repository, target);
  std::vector<models::Symbol> pool;
  if (lookup.resolution) {
    pool.push_back(std::move(lookup.resolution->symbol));
  } else if (!lookup.namesakes.empty()) {
    for (auto& near : lookup.namesakes) pool.push_back(std::move(near.symbol));
  } else {
    const std::string name = retrieval::guessed_name(target);
    if (name.empty()) return {};
    storage::SearchOptions options;
    options.limit = NAMESAKE_POOL;
    pool = repository.search.search_symbols({name}, options, true).symbols;
    const std::string qualified = retrieval::dotted(target);
    // Only a target that carries a qualifier is filtered; for a bare name the search result stands
    // as it is.
    if (qualified != name) {
      // The leading dot on both sides makes the comparison end on whole components: "Repo.find"
      // keeps the symbols "Repo.find" and "app.Repo.find" but drops "app.MyRepo.find".
      const std::string ending = "." + qualified;
      std::erase_if(pool, [&](const models::Symbol& symbol) {
        const std::string fqn = "." + symbol.fqn;
        return fqn.size() < ending.size() || fqn.compare(fqn.size() - ending.size(), ending.size(), ending) != 0;
      });
    }
  }
  // The cut follows the filter, so namesakes with the wrong qualifier do not use up places, and it
  // precedes the path lookup, so paths are fetched only for the symbols returned.
  if (pool.size() > MAX_NAMESAKES) pool.resize(MAX_NAMESAKES);
  std::vector<std::int64_t> ids;
  for (const auto& symbol : pool) ids.push_back(symbol.id.value_or(0));
  const auto paths = repository.navigation.get_file_paths_batch(ids);
  std::vector<storage::SymbolWithPath> named;
  for (auto& symbol : pool) {
    // The path is looked up before the symbol is moved into the result, since its id is the key. A
    // symbol whose path is not found is still listed, with an empty path.
    const auto path = paths.find(symbol.id.value_or(0));
    named.push_back({std::move(symbol), path == paths.end() ? "" : path->second});
  }
  return named;
}

std::vector<std::string> module_paths(const storage::Repository& repository, std::string_view target,
                                      std::int64_t limit) {
  // Reads the name as a module's place in the tree: "pkg.mod" becomes the stem "pkg/mod", which is
  // then matched against the indexed paths.
  std::string stem = retrieval::dotted(target);
  std::replace(stem.begin(), stem.end(), '.', '/');
  return repository.navigation.paths_with_stem(stem, limit);
}

std::vector<std::string> files_named(const storage::Repository& repository, std::string_view path,
                                     std::int64_t limit) {
  // An exact path settles the matter alone; files that merely share its stem are not added.
  if (repository.symbols.get_file_by_path(path)) return {std::string(path)};
  const auto [stem, extension] = split_extension(path);
  std::vector<std::string> named;
  // The limit bounds the lookup by stem, and the extension is compared afterwards, so the result
  // may be shorter than the limit.
  for (auto& candidate : repository.navigation.paths_with_stem(stem, limit)) {
    if (extension.empty() ||
        (candidate.size() >= extension.size() &&
         candidate.compare(candidate.size() - extension.size(), extension.size(), extension) == 0)) {
      named.push_back(std::move(candidate));
    }
  }
  return named;
}

// Needs at least one path, as it reads the front without a check. The symbols and both steps are
// those of the first path; the others appear only in the "files" block.
void file_answer(const storage::Repository& repository, Draft& draft, const std::vector<std::string>& paths,
                 const Depth& depth) {
  const std::string& first = paths.front();
  std::vector<models::Symbol> symbols;
  // When the first path has no indexed file the symbols block is still written, as an empty array.
  if (const auto file = repository.symbols.get_file_by_path(first); file && file->id) {
    for (auto& symbol : repository.symbols.get_symbols_by_file(*file->id)) {
      if (is_retrievable_kind(symbol.kind)) symbols.push_back(std::move(symbol));
    }
    std::stable_sort(symbols.begin(), symbols.end(), [](const models::Symbol& a, const models::Symbol& b) {
      if (a.start_line != b.start_line) return a.start_line < b.start_line;
      // The id breaks ties between symbols that start on the same line, which keeps the order the
      // same from call to call.
      return a.id.value_or(0) < b.id.value_or(0);
    });
  }
  Json files = Json::array();
  for (std::size_t i = 0; i < paths.size() && static_cast<std::int64_t>(i) < depth.listed; ++i) files.push_back(paths[i]);
  draft.blocks["files"] = std::move(files);
  Json rows = Json::array();
  for (const auto& symbol : symbols) rows.push_back(symbol_row(symbol, first));
  draft.blocks["symbols"] = std::move(rows);
  draft.steps.push_back(step("file", "The imports and related files of " + first, {{"action", "related"}, {"path", first}}));
  draft.steps.push_back(step("tests", "The tests of " + first, {{"action", "for_file"}, {"path", first}}));
}

// Tries the target as an exact file, then as a folder, then as a path whose stem matches, and
// returns at the first that answers. Only when all fail, or the index path is empty, does it offer
// suggestions.
void path_answer(const storage::Repository& repository, Draft& draft, std::string_view target, const Depth& depth) {
  const std::string path = retrieval::index_path(target);
  if (!path.empty()) {
    if (repository.symbols.get_file_by_path(path)) return file_answer(repository, draft, {path}, depth);
    auto [under, total] = repository.navigation.paths_under(path, depth.listed);
    if (!under.empty()) {
      // The total counts past the limit: 10 paths returned out of 37 marks the answer as capped,
      // 10 out of 10 does not.
      draft.capped = total > static_cast<std::int64_t>(under.size());
      draft.blocks["files"] = under;
      // The files tool matches its glob exactly: the folder's files are "folder/**".
      draft.steps.push_back(step("files", "Every indexed file under " + path, {{"pattern", path + "/**"}}));
      return;
    }
    if (auto named = files_named(repository, path, depth.listed); !named.empty()) {
      return file_answer(repository, draft, named, depth);
    }
  }
  Json suggestion = Json::object();
  // The suggestion gets the target as the asker wrote it, not the index path derived above.
  suggest_paths(suggestion, IndexNameLookup(repository), target, "symbols");
  take_suggestion(draft, suggestion);
}

void identifier_answer(const storage::Repository& repository, Draft& draft, std::string_view target,
                       const Depth& depth) {
  const auto named = symbols_named(repository, target);
  if (named.empty()) {
    // A name that no symbol answers to may still be a module, so it is tried as a path before a
    // suggestion is made.
    if (auto paths = module_paths(repository, target, depth.listed); !paths.empty()) {
      return file_answer(repository, draft, paths, depth);
    }
    Json suggestion = Json::object();
    suggest_symbols(suggestion, IndexNameLookup(repository), target, "detail");
    take_suggestion(draft, suggestion);
    return;
  }
  const auto& [first, first_path] = named.front();
  // One caller more than the depth lists is asked for, so that a surplus shows without a second
  // query. With 10 to list, 11 are requested: if 11 come back, 10 become rows and the answer is
  // capped.
  const auto callers = repository.navigation.evidence_neighbours(
      {first.id.value_or(0)}, storage::TestCode::include, depth.listed + 1,
      std::vector<std::string>{std::string(storage::CALLER_RELATION)});
  Json symbols = Json::array();
  for (const auto& [symbol, path] : named) symbols.push_back(symbol_row(symbol, path));
  draft.blocks["symbols"] = std::move(symbols);
  Json rows = Json::array();
  for (std::size_t i = 0; i < callers.size() && static_cast<std::int64_t>(i) < depth.listed; ++i) {
    rows.push_back(neighbour_row(callers[i]));
  }
  draft.blocks["callers"] = std::move(rows);
  draft.capped = static_cast<std::int64_t>(callers.size()) > depth.listed;
  if (named.size() > 1) {
    // The symbols block holds every namesake kept, but the callers were fetched for the first
    // alone, so the note says whose they are.
    draft.notes.push_back(std::to_string(named.size()) + " symbols are named " + first.name +
                          "; the callers are those of " + first.fqn);
  }
  if (draft.capped) {
    draft.steps.push_back(step("symbol", "Every caller of " + first.fqn, {{"action", "callers"}, {"fqn", first.fqn}}));
  }
  draft.steps.push_back(
      step("symbol", "Everything that references " + first.fqn, {{"action", "references"}, {"fqn", first.fqn}}));
  draft.steps.push_back(step("tests", "The tests of " + first_path, {{"action", "for_file"}, {"path", first_path}}));
}

}  // namespace vantel_zorvane::tool_handlers
