// The lint of a branch's stored wiki: for every stored page, its page type's findings, the
// link texts that still name a page by a former title and the citations whose code moved
// or is gone; with the decision model's citation check on and allowed, the sentences their
// citations do not support. A lint writes nothing: its citation refresh only reports.
//
// Runs on the caller's thread (the citation check asks on a pool of its own).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/wiki/cite/wiki_links.h"

namespace vantel_zorvane::wiki {

// The kinds of the lint's own findings, beside those of the page type, the citation check
// and its results.
inline constexpr const char* STALE_LINK_KIND = "stale-link-text";
inline constexpr const char* CITATION_MOVED_KIND = "citation-moved";
inline constexpr const char* CITATION_LOST_KIND = "citation-lost";
inline constexpr const char* MISSING_PAGE_FILE_KIND = "missing-page-file";

// The most characters of one page file the lint reads.
inline constexpr std::size_t LINT_PAGE_CHARS = 1000000;

struct LintInputs {
  storage::Repository* repository = nullptr;  // required
  std::filesystem::path repo_root;
  std::string branch;
  std::filesystem::path wiki_dir;
  // The decision model's client; none: the citation check is not run.
  decision::DecisionClient* decision_client = nullptr;
  std::function<bool()> should_stop;  // the lint's stop; none: never
};

// The pages of `rows` whose file is present, each with the anchors of its headings, as the
// lint checks a page's links against them: from the given texts (page id to Markdown), or
// read from `wiki_dir` (at most LINT_PAGE_CHARS characters each).
LinkedPages linked_pages(const std::vector<storage::WikiPage>& rows,
                         const std::map<std::string, std::string>& markdown_of);
LinkedPages linked_pages(const std::vector<storage::WikiPage>& rows, const std::filesystem::path& wiki_dir);

// Why the citation check does not run, or none when it does: no decision model client, the
// setting its client lacks (decision_model.enabled off, no endpoint, no model, no key), the
// check switched off (`decision_model.wiki_check_citations`), or source upload not
// allowed (`decision_model.allow_source_upload`).
std::optional<std::string> citation_check_missing(const decision::DecisionClient* client);

// The answer of the lint: {"branch", "pages", "findings", "counts", "citations"}: the
// stored pages linted, the findings in page order (per page: type findings, stale link
// texts, moved and lost citations; the links are checked against the stored pages), then
// the citation check's; the findings by severity;
// the moved and lost citations of the reporting refresh. A branch without stored pages has
// no wiki: the answer lints no page and says so under "note", with "no_wiki" true.
nlohmann::ordered_json lint_wiki(const LintInputs& inputs);

}  // namespace vantel_zorvane::wiki
