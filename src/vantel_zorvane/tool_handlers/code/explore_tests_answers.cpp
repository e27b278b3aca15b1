// The tests, question and tool-list answers of the explore tool.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>


#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/retrieval/query_words.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/code/explore_answers.h"
#include "vantel_zorvane/tool_handlers/code/explore_routes.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.tool_handlers.explore_tests_answers");
  return instance;
}

// How many symbols of each ranked file a question's answer names.
constexpr std::size_t FILE_SYMBOLS_SHOWN = 3;
// How many of the ranked files that no symbol row shows keep their room in the budget
// before the rest of the symbols go in.
constexpr std::size_t FILES_BEYOND_SYMBOLS = 3;
// How many names or words the search step of a question with no hit looks for.
constexpr std::size_t SEARCHED_WORDS = 5;

// Whether a ranked file holds evidence of the question: its text, names or path hold a word
// of the question that tells files apart, or it holds a symbol the answer returns. A file
// ranked by meaning alone, by words most files hold, or only brought in beside a named
// symbol, is none.
bool has_evidence(const QuestionFile& file, const std::unordered_set<std::string>& symbol_files) {
  return file.worded || symbol_files.contains(file.path);
}

// The text a regular expression reads as itself.
std::string regex_literal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The search of the code a question with no hit offers: the names in code it gives (a
// literal for one, an alternation for several), else its words, any case; never the
// whole question as one literal, which only its own text would match.
Json search_step_of(std::string_view question, const std::vector<std::string>& terms) {
  // A part of a dotted name the question also gives is searched through that name.
  const auto given = retrieval::read_question(question).names;
  std::vector<std::string> names;
  for (const auto& name : given) {
    const bool part = std::any_of(given.begin(), given.end(), [&](const std::string& other) {
      if (other.size() <= name.size()) return false;
      const std::string dotted = "." + other + ".";
      return dotted.find("." + name + ".") != std::string::npos;
    });
    if (!part) names.push_back(name);
  }
  const std::vector<std::string>& words = names.empty() ? terms : names;
  Json args = Json::object();
  args["action"] = "code";
  if (words.size() == 1) {
    args["query"] = words.front();
  } else {
    std::string pattern;
    for (std::size_t i = 0; i < words.size() && i < SEARCHED_WORDS; ++i) {
      pattern += (i == 0 ? "" : "|") + regex_literal(words[i]);
    }
    args["query"] = pattern;
    args["is_regex"] = true;
  }
  if (names.empty()) args["case_sensitive"] = false;
  return step("search", names.empty() ? "Search the text of the code for the question's words"
                                      : "Search the text of the code for the names the question gives",
              std::move(args));
}

const std::vector<std::string>& callers_only() {
  static const std::vector<std::string> relations = {std::string(storage::CALLER_RELATION)};
  return relations;
}

void tests_of_file(const storage::Repository& repository, Draft& draft, const std::string& path, const Depth& depth) {
  const auto found = repository.navigation.get_tests_for(path);
  draft.blocks["files"] = Json::array({path});
  Json rows = Json::array();
  for (std::size_t i = 0; i < found.tests.size() && static_cast<std::int64_t>(i) < depth.listed; ++i) {
    Json row = Json::object();
    row["file"] = found.tests[i].path;
    if (!found.tests[i].reason.empty()) row["reason"] = found.tests[i].reason;
    rows.push_back(std::move(row));
  }
  draft.blocks["tests"] = std::move(rows);
  draft.capped = found.total_count > depth.listed;
  draft.steps.push_back(
      step("tests", "Every test of " + path + ", ranked, with why", {{"action", "for_file"}, {"path", path}}));
}

void tests_of_symbol(const storage::Repository& repository, Draft& draft, const models::Symbol& symbol,
                     const std::string& path, const Depth& depth) {
  std::vector<std::int64_t> asked = {symbol.id.value_or(0)};
  if (symbol.kind == models::SymbolKind::class_ || symbol.kind == models::SymbolKind::interface) {
    const std::string prefix = symbol.fqn + ".";
    for (const auto& member : repository.symbols.get_symbols_by_file(symbol.file_id)) {
      if (member.fqn.rfind(prefix, 0) == 0) asked.push_back(member.id.value_or(0));
    }
  }
  const auto callers =
      repository.navigation.evidence_neighbours(asked, storage::TestCode::only, depth.listed + 1, callers_only());
  // One row per test function: the record kept is the last given for its id, at the
  // place of the first.
  std::vector<storage::Neighbour> tests;
  std::unordered_map<std::int64_t, std::size_t> at;
  for (const auto& caller : callers) {
    if (const auto found = at.find(caller.id); found != at.end()) {
      tests[found->second] = caller;
    } else {
      at.emplace(caller.id, tests.size());
      tests.push_back(caller);
    }
  }
  std::stable_sort(tests.begin(), tests.end(), [](const storage::Neighbour& a, const storage::Neighbour& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.line < b.line;
  });
  draft.blocks["symbols"] = Json::array({symbol_row(symbol, path)});
  Json rows = Json::array();
  for (std::size_t i = 0; i < tests.size() && static_cast<std::int64_t>(i) < depth.listed; ++i) {
    rows.push_back(neighbour_row(tests[i]));
  }
  draft.blocks["tests"] = std::move(rows);
  draft.capped = static_cast<std::int64_t>(tests.size()) > depth.listed;
  draft.steps.push_back(
      step("tests", "The test files of " + path + ", ranked", {{"action", "for_file"}, {"path", path}}));
}

}  // namespace

bool tests_answer(const storage::Repository& repository, Draft& draft, std::string_view target, const Depth& depth) {
  if (is_path(target)) {
    const auto files = files_named(repository, retrieval::index_path(target), depth.listed);
    if (files.empty()) return false;
    tests_of_file(repository, draft, files.front(), depth);
    return true;
  }
  if (const auto symbols = symbols_named(repository, target); !symbols.empty()) {
    tests_of_symbol(repository, draft, symbols.front().symbol, symbols.front().path, depth);
    return true;
  }
  if (const auto modules = module_paths(repository, target, depth.listed); !modules.empty()) {
    tests_of_file(repository, draft, modules.front(), depth);
    return true;
  }
  return false;
}

Json related_rows(const storage::Repository& repository, const std::vector<std::int64_t>& ids,
                  const std::unordered_map<std::int64_t, storage::SymbolWithPath>& found, const Depth& depth,
                  bool about_tests) {
  const std::vector<std::int64_t> first(ids.begin(), ids.begin() + std::min<std::size_t>(ids.size(), depth.hop_from));
  const auto neighbours = repository.navigation.evidence_neighbours(
      first, about_tests ? storage::TestCode::include : storage::TestCode::exclude, depth.neighbours);
  std::unordered_set<std::int64_t> shown(ids.begin(), ids.end());
  Json rows = Json::array();
  for (const auto& neighbour : neighbours) {
    if (!shown.insert(neighbour.id).second) continue;
    Json row = neighbour_row(neighbour);
    const auto hit = found.find(neighbour.of);
    if (hit == found.end()) throw std::out_of_range("the hit " + std::to_string(neighbour.of) + " of a neighbour is not found");
    row[neighbour.relation == storage::CALLER_RELATION ? "calls" : "called_by"] = hit->second.symbol.fqn;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The ranked files of a question, each with the names and lines of its best symbols.
Json file_rows(const storage::Repository& repository, const std::vector<QuestionFile>& files) {
  std::vector<std::int64_t> ids;
  for (const auto& file : files) {
    for (std::size_t i = 0; i < file.symbols.size() && i < FILE_SYMBOLS_SHOWN; ++i) ids.push_back(file.symbols[i]);
  }
  const auto found = repository.navigation.symbols_with_paths(ids);
  Json rows = Json::array();
  for (const auto& file : files) {
    Json row = Json::object();
    row["path"] = file.path;
    Json symbols = Json::array();
    for (std::size_t i = 0; i < file.symbols.size() && i < FILE_SYMBOLS_SHOWN; ++i) {
      const auto named = found.find(file.symbols[i]);
      if (named == found.end()) continue;
      symbols.push_back(named->second.symbol.name + ":" + std::to_string(named->second.symbol.start_line));
    }
    if (!symbols.empty()) row["symbols"] = std::move(symbols);
    rows.push_back(std::move(row));
  }
  return rows;
}

void question_answer(const storage::Repository& repository, const QuestionRetriever& retriever, Draft& draft,
                     const Depth& depth, std::string_view scope, bool about_tests) {
  const auto result = retriever.retrieve(draft.query, depth.hits, about_tests, true);
  std::vector<std::int64_t> ids;
  for (const auto& hit : result.hits) {
    if (scope == "file" && hit.path != result.hits.front().path) continue;
    ids.push_back(hit.id);
  }
  const auto found = repository.navigation.symbols_with_paths(ids);
  std::erase_if(ids, [&](std::int64_t id) { return !found.contains(id); });
  Json symbols = Json::array();
  for (const auto id : ids) {
    const auto& named = found.at(id);
    symbols.push_back(symbol_row(named.symbol, named.path));
  }
  draft.blocks["symbols"] = std::move(symbols);
  if (scope != "file") {
    std::unordered_set<std::string> symbol_files;
    for (const auto id : ids) symbol_files.insert(found.at(id).path);
    std::vector<QuestionFile> evident;
    for (const auto& file : result.files) {
      if (has_evidence(file, symbol_files)) evident.push_back(file);
    }
    // The budget keeps room for the first files beyond those the symbols show (for the
    // first file when the symbols show them all), so the symbols never leave the block empty.
    std::size_t reserved = 0;
    std::size_t beyond = 0;
    for (const auto& file : evident) {
      ++reserved;
      if (!symbol_files.contains(file.path) && ++beyond == FILES_BEYOND_SYMBOLS) break;
    }
    if (beyond == 0) reserved = std::min<std::size_t>(reserved, 1);
    draft.reserved["files"] = reserved;
    draft.blocks["files"] = file_rows(repository, evident);
  }
  if (result.note) draft.notes.push_back(*result.note);
  const bool by_meaning_only =
      !ids.empty() && std::all_of(result.hits.begin(), result.hits.end(), [](const QuestionHit& hit) {
        return std::all_of(hit.channels.begin(), hit.channels.end(),
                           [](const std::string& channel) { return channel == SEMANTIC_CHANNEL; });
      });
  if (by_meaning_only) {
    draft.facts["match"] = "weak";
    draft.notes.emplace_back(WEAK_MATCH_NOTE);
  }
  if (depth.hop_from != 0 && !ids.empty()) {
    try {
      draft.blocks["related"] = related_rows(repository, ids, found, depth, about_tests);
    } catch (const std::exception& error) {
      logger().warning_with(error, "explore: the neighbours of {} failed", utils::repr(draft.query));
      draft.notes.emplace_back("The callers and callees of the hits could not be read (see the log)");
    }
  }
  if (!ids.empty()) {
    const std::string& best = found.at(ids.front()).symbol.fqn;
    draft.steps.push_back(
        step("symbol", "The definition and docstring of " + best, {{"action", "detail"}, {"fqn", best}}));
    draft.steps.push_back(step("symbol", "Every caller of " + best, {{"action", "callers"}, {"fqn", best}}));
  } else {
    const auto terms = retriever.query_terms(draft.query);
    if (!terms.empty()) draft.steps.push_back(search_step_of(draft.query, terms));
  }
}

Json tool_list(std::string_view query) {
  std::map<std::string, std::set<std::string>> tiers;
  std::int64_t total = 0;
  for (const auto& tool : tools::TOOLS().tools()) {
    tiers[std::string(tools::to_string(tool.tier))].insert(tool.name);
    ++total;
  }
  Json by_tier = Json::object();
  for (const auto& [tier, names] : tiers) by_tier[tier] = Json(std::vector<std::string>(names.begin(), names.end()));
  Json answer = Json::object();
  answer["query"] = query;
  answer["route"] = TOOLS_ROUTE;
  answer["total_tools"] = total;
  answer["tiers"] = std::move(by_tier);
  answer[std::string(NEXT_STEPS_KEY)] =
      Json::array({step("explore", "Ask about the code: a question, a name in code or a path"),
                   step("context", "A context pack for a coding task", {{"action", "task"}})});
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
