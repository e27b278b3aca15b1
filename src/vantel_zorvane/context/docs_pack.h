// The docs pack: the documents an agent reads first in a repository, the project's own
// before what this system generates (agent files, README, architecture, config,
// contributing, changelog and api documents, other Markdown files of docs/, wiki/ and
// documentation/, then the wiki's pages and the index report), each with a fair share of a
// budget of characters, and a summary paragraph.
//
// Every file is read through read_repo_text. Blocking (file reads, git through the wiki
// page lookup); no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/utils/token_estimate.h"

namespace vantel_zorvane::context {

using DocsJson = nlohmann::ordered_json;

// The document types, in the order they are tried when all are wanted: the project's own
// first, then the two this system generates (GENERATED_DOC_TYPES).
inline constexpr std::string_view DOC_TYPES[] = {"agents",    "readme", "architecture", "config", "contributing",
                                                 "changelog", "api",    "wiki",         "report"};
inline constexpr std::string_view GENERATED_DOC_TYPES[] = {"wiki", "report"};
// The include entry and type of the other Markdown documents.
inline constexpr std::string_view ADDITIONAL_DOCS = "additional";
inline constexpr std::string_view ADDITIONAL_DOC_DIRECTORIES[] = {"docs", "wiki", "documentation"};
inline constexpr std::size_t ADDITIONAL_DOCS_PER_DIRECTORY = 5;
// The wiki page files of a branch, in order.
inline constexpr std::string_view WIKI_PAGE_FILES[] = {"overview.md", "architecture.md"};
// The characters of a token, as utils::estimate_tokens counts them.
inline constexpr std::int64_t DOCS_CHARS_PER_TOKEN = static_cast<std::int64_t>(utils::CHARS_PER_TOKEN);
inline constexpr std::int64_t MIN_SHARE_CHARS = 200;
inline constexpr std::size_t SUMMARY_CHARS = 500;
inline constexpr std::int64_t DOCS_DEFAULT_TOKEN_BUDGET = 2000;

// A found document: its type, path relative to the root ("/" separators) and whole text.
struct FoundDoc {
  std::string type;
  std::string path;
  std::string text;
};

// A kept document: its content whole or cut to its share, and whether it was cut.
struct KeptDoc {
  std::string type;
  std::string path;
  std::string content;
  bool truncated = false;
};

// The text cut to at most `size` characters, at its last line feed within them when that
// lies at size / 2 or later, trailing white space removed; a text no longer than `size`
// comes back unchanged.
std::string cut_doc_text(std::string_view text, std::int64_t size);

// Max-min fair shares of `budget_chars` among the first documents that each get an equal
// share of at least MIN_SHARE_CHARS (with `keep_first`, the first document stays on any
// budget above 0, cut to it); the documents kept (input order) and the count left out.
std::pair<std::vector<KeptDoc>, std::int64_t> fair_shares(const std::vector<FoundDoc>& documents,
                                                          std::int64_t budget_chars, bool keep_first = false);

// The first paragraph of prose after the first heading or badge line: at most three
// trimmed lines joined by spaces, cut to SUMMARY_CHARS characters; none when there is none.
std::optional<std::string> first_paragraph(std::string_view text);

// The first paragraph of the first README that has one, else of the first wiki page.
std::optional<std::string> docs_summary(const std::vector<FoundDoc>& found);

// The wiki's overview and architecture pages (paths relative to the root) of the checked-out
// branch, else of the default branch; no git run when the repository has no wiki.
std::vector<std::string> wiki_page_paths(const std::filesystem::path& repo_root);

// The documents of `types` (names of DOC_TYPES), by type in that order, then candidate order.
std::vector<FoundDoc> find_documents(const std::filesystem::path& repo_root, const std::vector<std::string>& types);

// The first Markdown files by name of each documentation directory, the `taken` paths left
// out, at most ADDITIONAL_DOCS_PER_DIRECTORY tried per directory.
std::vector<FoundDoc> additional_documents(const std::filesystem::path& repo_root,
                                           const std::set<std::string>& taken);

// The docs pack's answer: "docs" (the project's documents of `include`'s types, then the
// additional documents, then the generated ones; the first stays on any budget above 0),
// "summary", "tokens_used", "types_found", "total_files",
// "docs_omitted", then "unknown_types" and "hint" when `include` named unknown types.
// `include` none asks for every type and the additional documents.
DocsJson handle_build_doc_pack(const std::filesystem::path& repo_root,
                               const std::optional<std::vector<std::string>>& include,
                               std::int64_t token_budget = DOCS_DEFAULT_TOKEN_BUDGET);

}  // namespace vantel_zorvane::context
