// The assembly of a task pack within its token budget: the ranked symbols become rows
// best first, the first rows enriched, the test files of the first source files listed in
// a share kept for them, snippets capped per symbol and per pack. Runs on the thread of
// the build; its index queries and file reads block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/context/context_pack.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::context {

// The largest cap on the snippet lines of a whole pack.
inline constexpr int ABS_MAX_TOTAL_SNIPPET_LINES = 2000;
// The default snippet line cap of a symbol the caller asked to see whole.
inline constexpr int DEEP_MAX_LINES = 200;

struct AssemblyOptions {
  std::int64_t max_tokens = 0;                          // the token limit of the whole pack
  bool include_snippets = false;
  std::optional<std::filesystem::path> repo_root;       // snippets are read below it only
  std::optional<std::unordered_set<std::string>> deep_fqns;
  int deep_max_lines = DEEP_MAX_LINES;
  bool list_tests = true;                               // list the test files of the first sources
  bool keep_first_row = false;                          // the first entry enters whatever it costs
};

// The base cost of a symbol's row: the token estimate of its fqn, kind, signature and
// file, joined by spaces.
std::int64_t symbol_token_count(const models::Symbol& symbol, std::string_view file);

// How the symbol is called: "Used in: <signature>" of the first call's caller (the first
// reference when none is a call), else "Called by <kind> `<name>`", else the caller's
// name; none without references.
std::optional<std::string> usage_example(storage::Repository& repository, const models::Symbol& symbol);

// The snippet line cap of a pack of `max_tokens`: 500 lines, one per 5 tokens above
// 2,500, at most 2,000.
int pack_snippet_cap(std::int64_t max_tokens);

// The pack's symbols, files, tests, tokens_used and notes from the first MAX_SYMBOLS
// entries of the ranking; an entry whose row does not fit is skipped and a later one may
// still enter, except the first with keep_first_row. tokens_used never exceeds max_tokens
// but by what that first row costs beyond it.
ContextPack build_pack(storage::Repository& repository, const std::vector<RankedSymbol>& ranked,
                       const AssemblyOptions& options);

}  // namespace vantel_zorvane::context
