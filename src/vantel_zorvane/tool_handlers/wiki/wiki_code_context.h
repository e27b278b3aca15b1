// The code a wiki ask's answer is grounded in: a token-budgeted text of the indexed
// declarations that answer the question (a header, the signature, the doc and a snippet of
// each), with one citation of each rendered declaration's first line. Seeds nearest the
// question's vector go ahead of the declarations the question's words name. Blocking
// (index and file reads); the caller's thread; no state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/context/context_pack.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::tool_handlers {

// The seeds asked of the vector search when the caller names no count.
inline constexpr int CODE_SEED_TOP_K = 30;
// The kinds the pack prefers.
inline constexpr std::string_view CODE_PREFERRED_KINDS[] = {"class", "function", "method"};

// The rendered declarations, their citations ({"path", "line_start", "line_end"}, one line
// each, in pack order) and whether vector seeds led the pack.
struct CodeContext {
  std::string text;
  std::vector<nlohmann::ordered_json> citations;
  bool seeded = false;
  bool operator==(const CodeContext&) const = default;
};

// The declarations nearest `query_vector` among those `backend` embedded, best first, at
// most `top_k`; none when the search fails (a best-effort step).
std::vector<models::Symbol> seed_symbols(storage::Repository& repository, const std::vector<double>& query_vector,
                                         const std::string& backend, int top_k);

// The source-only pack of `query` within `token_budget` tokens, snippets read below
// `repo_root`, classes, functions and methods preferred, `seeds` first; none when the
// builder fails (a best-effort step).
std::optional<context::ContextPack> code_pack(storage::Repository& repository, std::string_view query,
                                              std::int64_t token_budget, const std::filesystem::path& repo_root,
                                              const std::vector<models::Symbol>& seeds);

// The text and citations of a pack's symbol rows: one block per row that has a "fqn" and a
// "file" ("### fqn (kind) — file:Lline", then "signature: ", "doc: " and a fenced snippet
// when present), blocks joined by a blank line. A row without a line is shown without one
// and not cited: a citation of line 0 would read as the whole file.
CodeContext code_context_from_rows(const std::vector<nlohmann::ordered_json>& rows, bool seeded);

// The code context of a question: nothing read for an empty query, a budget of 0 or less or
// no root; seeds from the vector search when a vector and its backend are given; empty and
// unseeded when the pack fails.
CodeContext wiki_code_context(storage::Repository& repository, std::string_view query,
                              const std::optional<std::filesystem::path>& repo_root, std::int64_t token_budget,
                              const std::vector<double>& query_vector = {}, const std::string& backend = "",
                              int seed_top_k = CODE_SEED_TOP_K);

}  // namespace vantel_zorvane::tool_handlers
