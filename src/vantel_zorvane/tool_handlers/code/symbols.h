// The symbol tool: a name resolved to one stored symbol (its fqn, a unique suffix of one,
// or path:name), then its details, the places that use it, its callers (the guessed
// direct ones listed apart on the first page), its supertypes and subtypes, or the
// symbols whose vectors lie nearest its own. A name the index lacks is answered with the
// nearest stored symbols and a step that repeats the action on the best of them; a name
// several stored symbols answer picks none and lists them, best first, the same way. Each
// reference row tells how its edge was bound, and the guessed ones are counted apart.
//
// Blocking handlers, run on the worker's tool lane; they share nothing between calls and
// may run on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

class WikiPageLookup;

// The most guessed direct callers the first page of callers lists.
inline constexpr std::int64_t MAX_GUESSED_CALLERS = 10;
// The note of a hierarchy whose sides asked hold nothing.
inline constexpr std::string_view NO_HIERARCHY = "no extends/implements edge; see symbol references";
inline constexpr std::string_view FQN_REQUIRED = "FQN is required";

// What one call of the symbol tool asks beside its action.
struct SymbolRequest {
  std::string fqn;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  int depth = 1;
  std::string direction = "both";
  double similarity_threshold = 0.5;
  bool source_only = true;
  std::optional<std::filesystem::path> repo_root;  // none lists no code
  const WikiPageLookup* wiki = nullptr;            // none adds no wiki pages
};

// The answer of one action ("detail", "references", "callers", "hierarchy", "similar",
// compared exactly) on the symbol the name resolves to; "resolved" says what a name that
// is not the stored fqn stood for. A name several symbols answer gets "found" false,
// "ambiguous" true, "message", "candidates" (best first), "candidate_count" and a step on
// the best candidate, and no action runs. Any other action is only an "error".
Json handle_symbol(storage::Repository& repository, std::string_view action, const SymbolRequest& request);

// The actions, each on the name as given.
Json handle_get_symbol(storage::Repository& repository, std::string_view fqn);
Json handle_get_references(storage::Repository& repository, std::string_view fqn, std::int64_t limit = 50,
                           std::int64_t offset = 0, const std::optional<std::filesystem::path>& repo_root = {});
Json handle_get_callers(storage::Repository& repository, std::string_view fqn, int depth = 1, std::int64_t limit = 50,
                        std::int64_t offset = 0, bool source_only = true,
                        const std::optional<std::filesystem::path>& repo_root = {});
Json handle_get_type_hierarchy(storage::Repository& repository, std::string_view fqn, std::string_view direction = "both",
                               int depth = 3, std::int64_t limit = 50, std::int64_t offset = 0);
Json handle_find_similar(storage::Repository& repository, std::string_view fqn, double similarity_threshold = 0.5,
                         std::int64_t limit = 10);

// NO_HIERARCHY when every side the hierarchy was asked for totals 0; none otherwise, and
// none when it was asked for no side.
std::optional<std::string> empty_hierarchy_note(const Json& hierarchy);

// The context the tool takes beside its bound arguments: "repository" (a
// storage::Repository*), "repo_root" (a std::filesystem::path) and "wiki_lens" (a const
// WikiPageLookup*); an absent or empty entry is none.
const tools::HandlerSignature& symbol_handler_signature();

// handle_symbol over the bound arguments (action, fqn, limit, offset, depth, direction,
// similarity_threshold, source_only) and the context; a null argument takes
// SymbolRequest's default. Throws std::invalid_argument without a repository.
Json handle_symbol_call(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
