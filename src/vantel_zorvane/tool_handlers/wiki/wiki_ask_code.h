// What a wiki ask attaches from the index beside its sections: under "code" the indexed
// declarations whose lines the sections cite, nearest the question first, and under
// "memories" the stored memories near the question. Each only when something was found.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/code/memory.h"

namespace vantel_zorvane::tool_handlers {

inline constexpr int CODE_POOL = 200;
inline constexpr std::size_t CODE_SYMBOLS = 3;
inline constexpr std::size_t SIGNATURE_CHARS = 160;
inline constexpr double CODE_RELATIVE_FLOOR = 0.6;
inline constexpr std::string_view CODE_NOTE = "indexed symbols at the cited lines, most similar to the query first";

// At most CODE_SYMBOLS declarations (no file-wide container) the sections' citations overlap, among the CODE_POOL
// nearest the question's vector (of backend `model_name`), best first, the walk stopping
// below CODE_RELATIVE_FLOOR of the first one's similarity: {"fqn", "kind", "path", "line",
// "similarity" (4 places), "signature" (cut to SIGNATURE_CHARS)}. A failed search gives none
// and a warning.
std::vector<nlohmann::ordered_json> cited_symbols(storage::Repository& repository,
                                                  const std::vector<nlohmann::ordered_json>& sections,
                                                  const std::vector<double>& query_vector,
                                                  const std::string& model_name);

// {"code": {"note", "symbols"}} and {"memories": ...} of an ask, each only when found; an
// empty map without a vector.
nlohmann::ordered_json ask_attachments(storage::Repository& repository,
                                       const std::vector<nlohmann::ordered_json>& sections,
                                       const std::vector<double>& query_vector, const std::string& model_name,
                                       std::string_view query, const MemoryLookup* memories);

}  // namespace vantel_zorvane::tool_handlers
