/*
 * Answers a whole-branch lint as one JSON object, built in passes whose order matters. Stored rows
 * give link targets, a reporting citation refresh gives moved and lost citations, and every page's
 * text is read before any page is checked, because a link on one page is judged by the headings of
 * another. The page loop then adds findings in row order, followed by those of the README and the
 * citation check. Failures of the refresh or of one page's type check become warnings, so the
 * remaining checks still run. The severity counts come last, from the finished findings.
 */
#include "vantel_zorvane/wiki/lint/wiki_lint.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/wiki/cite/citation_check.h"
#include "vantel_zorvane/wiki/cite/citation_refresh.h"
#include "vantel_zorvane/wiki/cite/wiki_links.h"
#include "vantel_zorvane/wiki/lint/page_type_lint.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace fs = std::filesystem;

namespace {

using LintJson = nlohmann::ordered_json;

const logging::Logger& lint_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.wiki_lint");
  return logger;
}

// Puts the page id in a one-element array, so these findings have the same "pages" shape as those
// of page_type_findings.
LintJson lint_finding(const char* severity, const char* kind, const std::string& page_id, std::string detail) {
  return {{"severity", severity}, {"kind", kind}, {"pages", LintJson::array({page_id})}, {"detail", std::move(detail)}};
}

// Whether the page file is a regular file inside the wiki directory, reached without a
// symbolic link, and so readable by read_text.
bool page_file_present(const fs::path& wiki_dir, const std::string& rel_path) {
  // Normalizing first exposes hidden climbs: "pages/../../x.md" becomes "../x.md" and is refused
  // by its first component, while "pages/../a.md" becomes "a.md" and stays inside.
  const fs::path relative = fs::path(rel_path).lexically_normal();
  if (rel_path.empty() || relative.is_absolute() || relative.empty() || *relative.begin() == "..") return false;
  fs::path at = wiki_dir;
  std::error_code error;
  // symlink_status does not follow the last component of the path it is given, so testing each
  // prefix in turn catches a linked directory midway as well as a linked file. Testing only the
  // full path would miss the directory.
  for (const fs::path& part : relative) {
    at /= part;
    const fs::file_status status = fs::symlink_status(at, error);
    if (error || fs::is_symlink(status)) return false;
  }
  // A directory or a path that does not exist fails here, so callers treat both like a missing
  // file.
  return fs::is_regular_file(fs::symlink_status(at, error)) && !error;
}

}  // namespace

// Builds the link table from texts already in memory, keyed by the file path that linked_file
// resolves from the wiki directory. A row without text, or whose path does not resolve, gets no
// entry, so links to it are judged as links to a page the wiki does not hold. Should two rows
// resolve to one file, the later row's entry stands.
LinkedPages linked_pages(const std::vector<storage::WikiPage>& rows,
                         const std::map<std::string, std::string>& markdown_of) {
  LinkedPages pages;
  for (const storage::WikiPage& row : rows) {
    const auto text = markdown_of.find(row.page_id);
    if (text == markdown_of.end()) continue;
    const std::optional<std::string> file = linked_file("", row.rel_path);
    if (!file || file->empty()) continue;
    pages[*file] = LinkedPage{row.page_id, heading_anchors(text->second)};
  }
  return pages;
}

// Reads the files itself and hands over to the other overload, for callers that do not hold the
// texts. Files that page_file_present refuses are never read.
LinkedPages linked_pages(const std::vector<storage::WikiPage>& rows, const fs::path& wiki_dir) {
  std::map<std::string, std::string> markdown_of;
  for (const storage::WikiPage& row : rows) {
    if (page_file_present(wiki_dir, row.rel_path)) {
      markdown_of.emplace(row.page_id, read_text(wiki_dir, row.rel_path, LINT_PAGE_CHARS));
    }
  }
  return linked_pages(rows, markdown_of);
}

// Tests run from the most basic condition to the most specific, and the first that fails is the
// one reported. The null test has to come first, since every later step uses the client.
std::optional<std::string> citation_check_missing(const decision::DecisionClient* client) {
  if (client == nullptr) {
    return std::string("no decision model is configured (decision_model.enabled, decision_model.endpoint_url)");
  }
  // The one setting the client really lacks: the switch, the endpoint, the model or the key.
  if (const std::optional<std::string> reason = decision::inactive_reason(client->config(), client->config().api_key)) {
    return "the decision model is off: " + *reason;
  }
  if (!client->feature_enabled(CITATION_CHECK_SETTING)) {
    return std::string("the citation check is off (decision_model.wiki_check_citations)");
  }
  if (!client->source_upload_allowed()) {
    return std::string("the citation check may not send source lines (decision_model.allow_source_upload is off)");
  }
  return std::nullopt;
}

// Throws std::invalid_argument without a repository. Stored rows decide what is linted: a Markdown
// file that no row names is not visited, apart from README.md.
nlohmann::ordered_json lint_wiki(const LintInputs& inputs) {
  if (inputs.repository == nullptr) throw std::invalid_argument("the wiki lint needs an index");
  storage::Repository& repository = *inputs.repository;
  // An unset should_stop counts as "go on"; calling an empty std::function would throw.
  const auto stopped = [&] { return inputs.should_stop && inputs.should_stop(); };
  const std::vector<storage::WikiPage> rows = repository.wiki.list_wiki_pages(inputs.branch);
  if (rows.empty()) {
    // Nothing to lint, and nothing to score: a lint never starts a wiki.
    return LintJson{{"branch", inputs.branch},
                    {"pages", 0},
                    {"findings", LintJson::array()},
                    {"counts", {{"medium", 0}, {"low", 0}}},
                    {"citations", {{"moved", 0}, {"lost", LintJson::array()}}},
                    {"no_wiki", true},
                    {"note", fmt::format("branch {} has no wiki: no page is stored, so there is nothing to lint; "
                                         "wiki(action=\"plan\") starts one",
                                         inputs.branch)}};
  }

  // Former titles travel with each target so that stale_link_texts can recognize a link text that
  // was right before a page was renamed.
  std::vector<LinkTarget> targets;
  targets.reserve(rows.size());
  for (const storage::WikiPage& row : rows) {
    targets.push_back(LinkTarget{row.page_id, row.title, row.source_files, former_titles(row)});
  }

  std::vector<std::string> warnings;
  // A reporting refresh: which citations would move, which are lost. It writes nothing.
  CitationRefresh refresh;
  // When the refresh throws, `refresh` keeps its empty default, so the page loop reports no moved
  // or lost citations and the warning tells why.
  try {
    refresh = refresh_citations(repository, inputs.branch, inputs.wiki_dir, inputs.repo_root, RefreshOptions{.write = false});
  } catch (const std::exception& error) {
    warnings.push_back(std::string("the citations were not checked against the index: ") + error.what());
    lint_logger().warning("wiki lint: citation refresh failed: {}", error.what());
  }
  for (std::string& warning : refresh.warnings) warnings.push_back(std::move(warning));
  std::map<std::string, std::int64_t> moved(refresh.moved.begin(), refresh.moved.end());
  // These maps hold pointers into refresh.lost and refresh.unindexed, so neither vector may be
  // changed or moved from before the page loop ends.
  std::map<std::string, std::vector<const LostCitation*>> lost;
  for (const LostCitation& citation : refresh.lost) lost[citation.page_id].push_back(&citation);
  std::map<std::string, std::vector<const LostCitation*>> unindexed;
  for (const LostCitation& citation : refresh.unindexed) unindexed[citation.page_id].push_back(&citation);

  // Every page's text first: the links of each are checked against the headings of all.
  std::map<std::string, std::string> markdown_of;
  for (const storage::WikiPage& row : rows) {
    if (page_file_present(inputs.wiki_dir, row.rel_path)) {
      markdown_of.emplace(row.page_id, read_text(inputs.wiki_dir, row.rel_path, LINT_PAGE_CHARS));
    }
  }
  const LinkedPages pages = linked_pages(rows, markdown_of);

  LintJson findings = LintJson::array();
  std::vector<std::pair<std::string, std::string>> texts;
  std::int64_t linted = 0;
  for (const storage::WikiPage& row : rows) {
    // Tested before the page is counted, so "pages" holds the pages begun, including those whose
    // file turns out to be missing.
    if (stopped()) break;
    ++linted;
    const auto text = markdown_of.find(row.page_id);
    if (text == markdown_of.end()) {
      findings.push_back(lint_finding("medium", MISSING_PAGE_FILE_KIND, row.page_id,
                                      fmt::format("the page file {} is missing or lies outside the wiki directory",
                                                  row.rel_path.empty() ? "(none)" : row.rel_path)));
      continue;
    }
    const std::string& markdown = text->second;
    // One row that the type lint rejects costs only its type findings; its links and citations are
    // still checked below.
    try {
      for (LintJson& finding : page_type_findings(stored_row_json(row), markdown, &pages)) {
        findings.push_back(std::move(finding));
      }
    } catch (const std::invalid_argument& error) {
      warnings.push_back(fmt::format("page {}: {}", row.page_id, error.what()));
    }
    for (const StaleLink& link : stale_link_texts(markdown, targets)) {
      // The link carries only the page id, so the current title is looked up here for the message.
      const auto target = std::find_if(targets.begin(), targets.end(),
                                       [&](const LinkTarget& t) { return t.page_id == link.page_id; });
      findings.push_back(lint_finding(
          "low", STALE_LINK_KIND, row.page_id,
          fmt::format("the link text \"{}\" names page {} by a former title; it is now \"{}\"", link.text,
                      link.page_id, target == targets.end() ? std::string() : target->title)));
    }
    // The plural endings follow the count: 1 gives "1 citation cites lines the declaration left",
    // 2 gives "2 citations cite lines the declarations left".
    if (const auto count = moved.find(row.page_id); count != moved.end()) {
      findings.push_back(lint_finding(
          "low", CITATION_MOVED_KIND, row.page_id,
          fmt::format("{} citation{} cite{} lines the declaration{} left; the next wiki build or refresh moves them",
                      count->second, count->second == 1 ? "" : "s", count->second == 1 ? "s" : "",
                      count->second == 1 ? "" : "s")));
    }
    if (const auto gone = lost.find(row.page_id); gone != lost.end()) {
      for (const LostCitation* citation : gone->second) {
        findings.push_back(lint_finding("medium", CITATION_LOST_KIND, row.page_id,
                                        fmt::format("[{}:{}] cites `{}`, which the index no longer declares there",
                                                    citation->path, citation->lines, citation->name)));
      }
    }
    // Citations of files outside the index share the kind of lost ones but have their own wording.
    // They appear among the findings only, not in the answer's "citations"."lost".
    if (const auto gone = unindexed.find(row.page_id); gone != unindexed.end()) {
      for (const LostCitation* citation : gone->second) {
        // Without lines the path stands alone; with lines "12" it reads "src/a.cpp:12".
        const std::string cited = citation->lines.empty() ? citation->path : citation->path + ":" + citation->lines;
        findings.push_back(lint_finding("medium", CITATION_LOST_KIND, row.page_id,
                                        fmt::format("[{}] cites a file the index does not hold (deleted, moved or "
                                                    "out of scope)",
                                                    cited)));
      }
    }
    // Only pages that were reached and have a file go to the citation check.
    texts.emplace_back(row.page_id, markdown);
  }
  // The wiki's README links the pages from the wiki directory.
  if (!stopped() && page_file_present(inputs.wiki_dir, "README.md")) {
    for (LintJson& finding : wiki_index_findings(read_text(inputs.wiki_dir, "README.md", LINT_PAGE_CHARS), pages)) {
      findings.push_back(std::move(finding));
    }
  }
  // Runs after the local checks, so its findings follow theirs. It also receives should_stop, and
  // can therefore end early by itself.
  if (!stopped()) {
    for (LintJson& finding :
         citation_lint_findings(inputs.decision_client, texts, inputs.repo_root, inputs.should_stop)) {
      findings.push_back(std::move(finding));
    }
  }

  // Both severities start at zero so that the keys exist even without findings. The count must be
  // done before `findings` is moved into the answer.
  LintJson counts = {{"medium", 0}, {"low", 0}};
  for (const LintJson& finding : findings) {
    const std::string severity = finding.value("severity", "");
    counts[severity] = counts.value(severity, 0) + 1;
  }
  // Moved and lost totals come from the refresh, which covered the branch before the page loop, so
  // a stop does not shrink them.
  std::int64_t moved_total = 0;
  for (const auto& [page_id, count] : refresh.moved) moved_total += count;
  LintJson lost_json = LintJson::array();
  for (const LostCitation& citation : refresh.lost) lost_json.push_back(citation.to_json());

  LintJson answer = {{"branch", inputs.branch},
                     {"pages", linted},
                     {"findings", std::move(findings)},
                     {"counts", std::move(counts)},
                     {"citations", {{"moved", moved_total}, {"lost", std::move(lost_json)}}}};
  // Set when the loop broke off before the last row: 3 pages linted of 5 stored gives true.
  if (linted < static_cast<std::int64_t>(rows.size())) answer["stopped"] = true;
  if (!warnings.empty()) answer["warnings"] = warnings;
  return answer;
}

}  // namespace vantel_zorvane::wiki
