// The words of `vantel-zorvane query`: a tool, then its action, its arguments as one JSON
// object or as options named after its parameters in kebab case, read against the tool's
// command-line schema; and the help and schema texts that describe those options.
//
// Pure functions of their arguments and of the registry they are given. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::cli {

using Json = nlohmann::ordered_json;

// The most words `query` reads, and the longest word: far above any real call.
inline constexpr std::size_t QUERY_MOST_WORDS = 4096;
inline constexpr std::size_t QUERY_WORD_MOST_BYTES = 1024 * 1024;

// Words `query` refuses; the message is one line, without the program's prefix.
class QueryWordsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A tool the registry lacks; the message is the registry's own, printed as it is.
class UnknownQueryToolError : public QueryWordsError {
 public:
  using QueryWordsError::QueryWordsError;
};

// What the words ask for.
enum class QueryAsk { call, help, schema };

struct QueryWords {
  QueryAsk ask = QueryAsk::call;
  std::string tool;                        // the registry's name; empty: none given
  std::optional<std::string> json_text;    // the arguments as one JSON object, as given
  Json options = Json::object();           // the arguments the options and the action word give
  bool options_given = false;              // an option or an action word was given
  std::string repo;                        // --repo, "" for none

  bool operator==(const QueryWords&) const = default;
};

// Reads the words after `query`. A tool is named as the registry spells it or in kebab case.
// Throws QueryWordsError for an unknown tool, option or action, a value of the wrong type or
// out of its bounds, an option given twice, a value missing, too many or too long words.
// An unknown tool's message is the registry's own.
QueryWords read_query_words(const std::vector<std::string>& words,
                            const tools::ToolRegistry& registry = tools::TOOLS());

// The parameters the call lacks, as options ("--query"), for the action it runs: those every
// call needs and those its action needs. Empty when nothing lacks.
std::vector<std::string> missing_options(const tools::ToolSpec& tool, const Json& arguments);

// `query <tool> --help`: the usage line, the tool's purpose, its actions and each option with
// its type, whether it is needed, its default, bounds, values and description.
std::string tool_help(const tools::ToolSpec& tool, const tools::ToolRegistry& registry = tools::TOOLS());
// `query --help`: the forms of the command and each tool's shortest command line.
std::string query_help(const tools::ToolRegistry& registry = tools::TOOLS());
// `query --schema`: every tool's command-line schema, keyed by name in documentation order;
// `query <tool> --schema`: the one tool's.
Json query_schemas(const tools::ToolRegistry& registry = tools::TOOLS());

}  // namespace vantel_zorvane::cli
