/*
 * Builds a task pack from ranked symbols within a token budget. build_pack first looks up the
 * tests of the leading source files and holds back part of the budget for them, then walks the
 * symbols in rank order, pricing each with its snippet before deciding whether to keep it. Kept
 * symbols become JSON rows, the earliest of them with extra details such as a usage example. Test
 * rows come last, because they depend on which files were listed and how many tokens are left.
 */
#include "vantel_zorvane/context/task_assembly.h"

#include <algorithm>

#include "vantel_zorvane/context/pack_tests.h"
#include "vantel_zorvane/context/repo_text.h"
#include "vantel_zorvane/context/task_details.h"
#include "vantel_zorvane/context/task_pack.h"
#include "vantel_zorvane/context/task_snippets.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/token_estimate.h"

namespace vantel_zorvane::context {
namespace {

bool task_has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::int64_t symbol_token_count(const models::Symbol& symbol, std::string_view file) {
  std::string text = symbol.fqn + " " + symbol.kind + " " + symbol.signature.value_or("") + " " + std::string(file);
  return utils::estimate_tokens(text);
}

std::optional<std::string> usage_example(storage::Repository& repository, const models::Symbol& symbol) {
  if (!symbol.id || *symbol.id == 0) return std::nullopt;
  const auto [references, total] = repository.relations.get_references(symbol.fqn);
  (void)total;
  if (references.empty()) return std::nullopt;
  // The first call is preferred; with no call among the references, the first one of another kind
  // stands in.
  const auto call = std::find_if(references.begin(), references.end(),
                                 [](const storage::Reference& ref) { return ref.usage_type == "call"; });
  const auto& used = call != references.end() ? *call : references.front();
  if (!used.caller_fqn || used.caller_fqn->empty()) return std::nullopt;
  if (const auto caller = repository.symbols.get_symbol_by_fqn(*used.caller_fqn); caller && task_has_text(caller->signature)) {
    return "Used in: " + *caller->signature;
  }
  const std::string kind = used.caller_kind.value_or("");
  // For the caller a.b.run the name is run; a name without a dot is taken whole.
  const auto dot = used.caller_fqn->rfind('.');
  const std::string name = dot == std::string::npos ? *used.caller_fqn : used.caller_fqn->substr(dot + 1);
  if (!kind.empty()) return "Called by " + kind + " `" + name + "`";
  if (!name.empty()) return name;
  return std::nullopt;
}

int pack_snippet_cap(std::int64_t max_tokens) {
  // A budget of 5000 tokens asks for 1000 lines, which are then raised to MAX_TOTAL_SNIPPET_LINES
  // or lowered to ABS_MAX_TOTAL_SNIPPET_LINES when they lie outside those bounds.
  const std::int64_t by_budget = max_tokens / 5;
  return static_cast<int>(std::min<std::int64_t>(ABS_MAX_TOTAL_SNIPPET_LINES,
                                                 std::max<std::int64_t>(MAX_TOTAL_SNIPPET_LINES, by_budget)));
}

ContextPack build_pack(storage::Repository& repository, const std::vector<RankedSymbol>& ranked_all,
                       const AssemblyOptions& options) {
  ContextPack pack;
  std::unordered_set<std::string> listed;
  int snippet_lines = 0;
  const std::vector<RankedSymbol> ranked(ranked_all.begin(),
                                         ranked_all.begin() + static_cast<std::ptrdiff_t>(std::min(ranked_all.size(), MAX_SYMBOLS)));
  PackTests lookup(repository, TESTS_PER_FILE);
  const auto tested = tested_sources(repository.db(), ranked);
  // Fills the cache in one batch, so that test_rows and the has_tests check below do not query
  // these paths one by one.
  lookup.look_up(std::vector<std::optional<std::string>>(tested.begin(), tested.end()));
  std::vector<std::pair<PackTestRow, std::int64_t>> rows;
  if (options.list_tests) rows = test_rows(tested, lookup);
  std::int64_t tests_cost = 0;
  for (const auto& row : rows) tests_cost += row.second;
  // Holds back no more than the rows cost: if they cost 90 and the share allows 400, a budget of
  // 2000 leaves 1910 for symbols. Without list_tests there are no rows and nothing is held back.
  const auto kept_for_tests =
      std::min<std::int64_t>(tests_cost, static_cast<std::int64_t>(static_cast<double>(options.max_tokens) * TESTS_SHARE));
  const int snippet_cap = pack_snippet_cap(options.max_tokens);

  for (const auto& entry : ranked) {
    const auto& symbol = entry.symbol;
    const bool has_file = entry.file_path && !entry.file_path->empty();
    Snippet snippet;
    if (options.include_snippets && has_file && options.repo_root) {
      const bool deep = options.deep_fqns && !options.deep_fqns->empty() && options.deep_fqns->contains(symbol.fqn);
      const auto root = *options.repo_root;
      const auto path = *entry.file_path;
      // The guarded reader, line ends kept so that the lines are those the index numbers.
      const SnippetRead read = [root, path]() {
        return read_repo_text(root, path, MAX_SOURCE_CHARS, RepoLineEnds::kept);
      };
      snippet = extract_snippet(read, symbol.start_line, symbol.end_line, snippet_lines,
                                deep ? options.deep_max_lines : MAX_SNIPPET_LINES_PER_SYMBOL, snippet_cap);
    }
    const std::string file = has_file ? *entry.file_path : std::string();
    // The price covers the symbol's own text, docstring and snippet; parameters, related symbols
    // and the usage example added later are not counted in tokens_used.
    std::int64_t cost = symbol_token_count(symbol, file);
    if (task_has_text(symbol.docstring)) cost += utils::estimate_tokens(*symbol.docstring);
    if (task_has_text(snippet.text)) cost += utils::estimate_tokens(*snippet.text);
    const bool first_kept = options.keep_first_row && pack.symbols.empty();
    // A symbol that does not fit is skipped without ending the loop, so a cheaper one further down
    // can still be kept. The row kept by keep_first_row may itself pass the budget.
    if (!first_kept && pack.tokens_used + cost > options.max_tokens - kept_for_tests) continue;

    Json row = Json::object();
    row["fqn"] = symbol.fqn;
    row["name"] = symbol.name;
    row["kind"] = symbol.kind;
    row["file"] = file;
    row["line"] = symbol.start_line;
    row["signature"] = symbol.signature ? Json(*symbol.signature) : Json(nullptr);
    row["docstring"] = symbol.docstring ? Json(*symbol.docstring) : Json(nullptr);
    row["docstring_truncated"] = symbol.docstring_truncated();
    if (const auto parameters = extract_parameters(symbol.docstring)) row["parameters"] = *parameters;
    // The limits on extra details count kept rows, not ranks, so a skipped symbol does not use up
    // a place.
    if (pack.symbols.size() < 5) {
      if (const auto related = related_symbols(repository, symbol, entry.file_path)) row["related"] = *related;
    }
    if (pack.symbols.size() < 3) {
      if (const auto usage = usage_example(repository, symbol); usage && !utils::strip(*usage).empty()) {
        row["usage_example"] = *usage;
      }
    }
    if (pack.symbols.size() < 5 && !lookup.of(entry.file_path).empty()) row["has_tests"] = true;
    if (task_has_text(snippet.text)) {
      row["snippet"] = *snippet.text;
      // Added for kept rows alone, so the snippet of a skipped symbol takes nothing from the
      // shared line limit.
      snippet_lines += snippet.lines;
    }
    pack.symbols.push_back(std::move(row));
    pack.tokens_used += cost;
    if (has_file && listed.insert(file).second) pack.files.push_back(file);
  }
  for (const auto& [row, cost] : rows) {
    // Tests of a file with no kept symbol are dropped. The full budget applies here, so tokens the
    // symbols left over go to tests: with 1000 in all, 200 held back and 700 used, 300 remain.
    if (!listed.contains(row.for_path) || pack.tokens_used + cost > options.max_tokens) continue;
    pack.tests.push_back(row);
    pack.tokens_used += cost;
  }
  if (lookup.failed()) pack.notes.emplace_back(NO_TESTS_NOTE);
  return pack;
}

}  // namespace vantel_zorvane::context
