/*
 * Turns a question into a text of indexed declarations with line citations. wiki_code_context
 * drives the path: an optional vector search for seeds, a context pack built with them, then a
 * rendering of the pack's rows. The two steps that read the index run under utils::best_effort
 * with an empty fallback, so a failed seed search still leaves an unseeded pack, while a failed
 * pack leaves nothing to render. The rendering works on JSON rows alone and needs neither the
 * index nor the disk.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_code_context.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/context/task_pack_builder.h"
#include "vantel_zorvane/utils/best_effort.h"

namespace vantel_zorvane::tool_handlers {

namespace {

using Json = nlohmann::ordered_json;

// A missing key, a null and a value of another type all read as "", so callers need just one
// emptiness test; get<std::string> on a non-string would throw.
std::string code_context_text(const Json& row, const char* key) {
  const auto found = row.find(key);
  return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// 0 stands for "no usable line", which is why callers test for > 0. A number held as floating
// point is truncated: 12.0 gives 12.
std::int64_t code_context_line(const Json& row) {
  const auto found = row.find("line");
  if (found == row.end() || !found->is_number()) return 0;
  return found->is_number_integer() ? found->get<std::int64_t>() : static_cast<std::int64_t>(found->get<double>());
}

std::string code_context_block(const Json& row, const std::string& fqn, const std::string& file, std::int64_t line) {
  std::string block = fmt::format("### {} ({}) \u2014 {}", fqn, code_context_text(row, "kind"), file);
  if (line > 0) block += fmt::format(":L{}", line);
  if (const std::string signature = code_context_text(row, "signature"); !signature.empty()) {
    block += "\nsignature: " + signature;
  }
  if (const std::string doc = code_context_text(row, "docstring"); !doc.empty()) block += "\ndoc: " + doc;
  if (const std::string snippet = code_context_text(row, "snippet"); !snippet.empty()) {
    block += "\n```\n" + snippet + "\n```";
  }
  return block;
}

}  // namespace

std::vector<models::Symbol> seed_symbols(storage::Repository& repository, const std::vector<double>& query_vector,
                                         const std::string& backend, int top_k) {
  // Built at the first call and reused by later ones, so the lambda captures nothing and takes the
  // repository and the rest as arguments: a captured reference would stay bound to the first
  // call's objects.
  static const auto step = utils::best_effort(
      "wiki.ask_seed_symbols", std::vector<models::Symbol>{},
      [](storage::Repository& index, const std::vector<double>& vector, const std::string& model, int count) {
        std::vector<models::Symbol> seeds;
        // The score is dropped; the order of the list carries the ranking on.
        for (auto& [symbol, score] : index.retrieval.search_symbols_by_embedding(vector, model, count)) {
          seeds.push_back(std::move(symbol));
        }
        return seeds;
      });
  // Held to 1..200: a count of 0 still asks for 1, and 500 asks for 200.
  return step(repository, query_vector, backend, std::clamp(top_k, 1, 200));
}

std::optional<context::ContextPack> code_pack(storage::Repository& repository, std::string_view query,
                                              std::int64_t token_budget, const std::filesystem::path& repo_root,
                                              const std::vector<models::Symbol>& seeds) {
  static const auto step = utils::best_effort(
      "wiki.ask_code_context", std::optional<context::ContextPack>{},
      [](storage::Repository& index, std::string_view task, std::int64_t budget, const std::filesystem::path& root,
         const std::vector<models::Symbol>& first) -> std::optional<context::ContextPack> {
        context::TaskPackBuilder builder(index);
        context::TaskPackRequest request;
        request.task = std::string(task);
        request.token_budget = budget;
        request.include_snippets = true;
        request.repo_root = root;
        request.prefer_kinds.assign(std::begin(CODE_PREFERRED_KINDS), std::end(CODE_PREFERRED_KINDS));
        request.source_only = true;
        // With no seeds the request keeps its default, as after a search that was skipped or
        // failed.
        if (!first.empty()) request.seed_symbols = first;
        return builder.build_context_pack(request);
      });
  return step(repository, query, token_budget, repo_root, seeds);
}

CodeContext code_context_from_rows(const std::vector<Json>& rows, bool seeded) {
  CodeContext context;
  context.seeded = seeded;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    const std::string fqn = code_context_text(row, "fqn");
    std::string file = code_context_text(row, "file");
    // Done before the path is used, so that the citation and the block's header agree: "src\a.cpp"
    // becomes "src/a.cpp" in both.
    std::replace(file.begin(), file.end(), '\\', '/');
    if (fqn.empty() || file.empty()) continue;
    const std::int64_t line = code_context_line(row);
    if (line > 0) context.citations.push_back(Json{{"path", file}, {"line_start", line}, {"line_end", line}});
    // Tests the text and not the row's position, since skipped rows at the front would otherwise
    // leave a leading blank line.
    if (!context.text.empty()) context.text += "\n\n";
    context.text += code_context_block(row, fqn, file, line);
  }
  return context;
}

CodeContext wiki_code_context(storage::Repository& repository, std::string_view query,
                              const std::optional<std::filesystem::path>& repo_root, std::int64_t token_budget,
                              const std::vector<double>& query_vector, const std::string& backend, int seed_top_k) {
  // The root must be known to be set here, as it is dereferenced below.
  if (query.empty() || token_budget <= 0 || !repo_root) return {};
  std::vector<models::Symbol> seeds;
  // Embeddings of different models cannot be compared, so a vector without the name of its backend
  // is not searched with.
  if (!query_vector.empty() && !backend.empty()) seeds = seed_symbols(repository, query_vector, backend, seed_top_k);
  const std::optional<context::ContextPack> pack = code_pack(repository, query, token_budget, *repo_root, seeds);
  if (!pack) return {};
  // "Seeded" means that seeds were found, not that a search was asked for: a vector whose search
  // fails or finds nothing gives false.
  return code_context_from_rows(pack->symbols, !seeds.empty());
}

}  // namespace vantel_zorvane::tool_handlers
