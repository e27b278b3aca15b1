// The answers of the explore tool's routes, written into the call's Draft: the path and
// identifier answers with the file answer they share, the resolution of a name or a path
// to what the index holds, the tests, question and tool-list answers, and the rows every
// route lists (a symbol, a caller, callee or test, a component).
//
// Blocking; they only read the index (and the retriever) and write only the draft they
// are given. Any thread; no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/navigation_queries.h"
#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/answer/symbol_lookup.h"
#include "vantel_zorvane/tool_handlers/code/explore_question.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

// How far an answer of one depth goes: the hits a question asks for, from how many of
// them the step along the calls starts (0: none), the most neighbours that step reads,
// and the most rows a listing reads or shows.
struct Depth {
  std::int64_t hits = 0;
  std::int64_t hop_from = 0;
  std::int64_t neighbours = 0;
  std::int64_t listed = 0;
  bool operator==(const Depth&) const = default;
};

inline constexpr std::string_view DEFAULT_DEPTH = "standard";
inline constexpr std::string_view DEFAULT_SCOPE = "module";

// The record of "quick", "standard" or "deep"; any other name is the standard depth.
const Depth& depth_of(std::string_view name);

// The most components an answer lists, the most symbols one name stands for, and how
// many exact namesakes are read before the qualified-name filter.
inline constexpr std::size_t MAX_COMPONENTS = 5;
inline constexpr std::size_t MAX_NAMESAKES = 5;
inline constexpr std::int64_t NAMESAKE_POOL = 50;

inline constexpr std::string_view WEAK_MATCH_NOTE =
    "No close match: no hit holds a word, the name or the file the query gives; these are only the symbols nearest "
    "its meaning";

// ---- Rows ---------------------------------------------------------------------------
// fqn, name, kind, file, line, then signature and summary when not empty.
Json symbol_row(const models::Symbol& symbol, std::string_view path);
// fqn, name, kind, file, line.
Json neighbour_row(const storage::Neighbour& neighbour);
// {name, files}: the components of the files by how many of them each holds (then by
// name), at most MAX_COMPONENTS.
Json component_rows(const storage::Repository& repository, const std::vector<std::string>& files);

// ---- Resolution -----------------------------------------------------------------------
// The code symbols a name or a qualified name stands for, production code first, each
// with its file's path; at most MAX_NAMESAKES.
std::vector<storage::SymbolWithPath> symbols_named(const storage::Repository& repository, std::string_view target);
// The indexed files a module name stands for ("shop.cli_tools": stem shop/cli_tools).
std::vector<std::string> module_paths(const storage::Repository& repository, std::string_view target,
                                      std::int64_t limit);
// The file at the path, else the indexed files of its name.
std::vector<std::string> files_named(const storage::Repository& repository, std::string_view path,
                                     std::int64_t limit);

// ---- Routes ---------------------------------------------------------------------------
// The files and the symbols of the first, in line order, with their steps.
void file_answer(const storage::Repository& repository, Draft& draft, const std::vector<std::string>& paths,
                 const Depth& depth);
// A file, a folder, a file name, or the nearest paths of a miss.
void path_answer(const storage::Repository& repository, Draft& draft, std::string_view target, const Depth& depth);
// The symbols of a name with the callers of the first, a module's file, or the nearest
// symbols of a miss.
void identifier_answer(const storage::Repository& repository, Draft& draft, std::string_view target,
                       const Depth& depth);
// The tests of a file or a symbol; false (the draft untouched) when the target names
// nothing the index holds.
bool tests_answer(const storage::Repository& repository, Draft& draft, std::string_view target, const Depth& depth);
// Adds the steps another tool's answer offers as it is sent (finish_answer of `tool` and
// `action` over `arguments`), each once.
void add_steps_of(Draft& draft, const Json& answer, std::string_view tool, std::string_view action,
                  const Json& arguments);
// How many callers or callees a calls answer reads: the symbol tool's default page.
inline constexpr std::int64_t EXPLORE_CALLS_LISTED = 50;
// The symbol a name stands for (retrieval::look_up_symbol) with the callers the symbol
// tool's callers action lists for it (the guessed direct ones apart) and the steps that
// answer offers; the namesakes when several symbols answer; false (the draft untouched)
// when none does.
bool callers_answer(storage::Repository& repository, Draft& draft, std::string_view target,
                    const std::optional<std::filesystem::path>& repo_root);
// The same with the symbols it calls over proven call edges (at most EXPLORE_CALLS_LISTED).
bool callees_answer(storage::Repository& repository, Draft& draft, std::string_view target);
// The files the branch changed since its base (the git tool's diff), then the work tree's
// changed files the tests were chosen for, and the tests the tests tool recommends, with
// the steps both answers offer; a failure of either is a note.
void changes_answer(storage::Repository& repository, Draft& draft, const std::filesystem::path& repo_root);
// The retriever's best symbols with their evidence-backed neighbours and steps.
void question_answer(const storage::Repository& repository, const QuestionRetriever& retriever, Draft& draft,
                     const Depth& depth, std::string_view scope, bool about_tests);
// The callers and callees of the first hits, each once, none of them a hit.
Json related_rows(const storage::Repository& repository, const std::vector<std::int64_t>& ids,
                  const std::unordered_map<std::int64_t, storage::SymbolWithPath>& found, const Depth& depth,
                  bool about_tests);
// The registry's tools by tier: query, route, total_tools, tiers and the next steps ("next_steps").
Json tool_list(std::string_view query);

}  // namespace vantel_zorvane::tool_handlers
