// The symbol name every tool that takes one reads: the name goes through
// retrieval::look_up_symbol (the fqn, a unique dotted tail, or path:name), and a name several
// symbols answer gets the one answer that lists them best first, never a pick of one; and
// the index's lookups of the names nearest one it lacks, which a miss suggests.
//
// Reads the index through the repository; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The name lookups of one index as the suggestions of a miss read them.
class IndexNameLookup final : public NameLookup {
 public:
  explicit IndexNameLookup(const storage::Repository& repository) : repository_(repository) {}
  std::vector<SymbolCandidate> nearest_symbols(std::string_view wanted) const override;
  std::vector<std::string> nearest_paths(std::string_view wanted) const override;
  std::optional<std::string> guessed_name(std::string_view wanted) const override;

 private:
  const storage::Repository& repository_;
};

// The answer to a name several stored symbols answer: "found" false, "ambiguous" true,
// "message", "candidates" (the namesakes' records, best first), "candidate_count", and one
// step: `tool` with `args` (an object, "fqn" set to the best namesake's) on the best of them.
Json namesakes_answer(const retrieval::SymbolLookup& lookup, std::string_view wanted, std::string_view tool,
                      Json args);

// Adds under "resolved" how the asked name resolved, when it is not the symbol's fqn.
void add_resolution_note(Json& answer, const retrieval::SymbolResolution& resolution, std::string_view asked);

}  // namespace vantel_zorvane::tool_handlers
