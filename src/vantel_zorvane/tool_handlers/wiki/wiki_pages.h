// The wiki tool's page helpers: the listing of a branch's pages with their staleness, the
// branches whose wiki answers when the current one has none, the pages whose last build
// fell back on a step, a page read's freshness block, and the export bundle of every page.
// None keeps state; blocking (index and file reads), the request's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The separator between the pages of an export bundle.
inline constexpr std::string_view EXPORT_SEPARATOR = "\n\n---\n\n";
// The most bytes of page text one export bundles: well within one message of the gateway's
// line (16 MiB), its JSON escapes and the manifest included.
inline constexpr std::size_t EXPORT_MOST_BYTES = 6u * 1024 * 1024;

// The list answer: {"pages": items, "total", "offset", "truncated"}.
// The most code points of a listed page's description.
inline constexpr std::size_t LISTED_DESCRIPTION_CHARS = 300;

Json build_wiki_list_response(Json items, std::int64_t total, std::int64_t offset, bool truncated);

// A window of the branch's pages in the store's order (`offset` 0-based, at most `limit`),
// each {"page_id", "title", "description" (the page's line, at most LISTED_DESCRIPTION_CHARS
// code points), "level", "importance", "parent_section", "source_files_count",
// "generated_at", "stale"}; only the window is judged (an empty window reads no hash).
// `truncated`: the total passes offset + limit.
Json listed_pages(storage::Repository& repository, const std::string& branch, const std::filesystem::path& repo_root,
                  const config::Value& wiki_config, std::int64_t limit, std::int64_t offset);

// The branches whose wiki is built (a state row exists), of the configured `wiki.branches`,
// then "main", then "master", each once and never `current`, in that order.
std::vector<std::string> wiki_fallback_branches(storage::Repository& repository, const config::Value& wiki_config,
                                                const std::string& current);

// {"page_id", "steps"} of each degraded page (wiki::page_degradation: its status, the steps
// that fell back, what its writing or the last reply not stored found), with "findings"
// when it names any, in page order.
Json degraded_pages(const std::vector<storage::WikiPage>& pages);

// A page read's answer with a freshness block naming its page when the page is stale.
Json& with_staleness(Json& result, storage::Repository& repository, const std::string& branch,
                     const std::filesystem::path& repo_root, const config::Value& wiki_config);

// Every page of the branch as one Markdown text, in the store's order, with the published
// manifest: {"status": "ok", "branch", "pages" (the count), "markdown_bundle", "manifest"}.
// A page file is read only below `wiki_dir`, never through a link; a missing one gives "# "
// title, a blank line and the summary. Pages past EXPORT_MOST_BYTES are left out and listed
// under "left_out" with a "note". A page file that is not UTF-8 throws std::runtime_error.
Json wiki_export(storage::Repository& repository, const std::filesystem::path& wiki_dir, const std::string& branch);

}  // namespace vantel_zorvane::tool_handlers
