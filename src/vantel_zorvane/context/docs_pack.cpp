/*
 * Collects a repository's documents and answers with one JSON object whose contents share a token
 * budget. The handler at the end sorts the requested names into types, finds and reads the files,
 * then divides the budget in characters among them. Additional documents are read afterwards and
 * get only what the first round did not spend. The order of the types matters throughout:
 * documents at the end of the list are the first to be dropped when the budget is small. Apart
 * from one constant table nothing is kept between calls, so each request reads the files again.
 */
#include "vantel_zorvane/context/docs_pack.h"

#include <algorithm>
#include <numeric>
#include <system_error>

#include "vantel_zorvane/context/repo_text.h"
#include "vantel_zorvane/git/git_branches.h"
#include "vantel_zorvane/indexing/index_report.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/wiki_paths.h"

namespace vantel_zorvane::context {

namespace fs = std::filesystem;

namespace {

// The views do not own their text, so a row must be built from string literals or other text that
// lives as long as the table.
struct DocsFirstOfType {
  std::string_view type;
  std::vector<std::string_view> candidates;
};

// The types of which only the first readable candidate counts.
const std::vector<DocsFirstOfType>& docs_first_of_type() {
  // Candidates stand in order of preference. A name in DOC_TYPES that find_documents does not
  // handle itself needs a row here, or a request for it throws.
  static const std::vector<DocsFirstOfType> table = {
      {"readme", {"README.md", "README.rst", "README.txt", "README"}},
      {"architecture",
       {"ARCHITECTURE.md", "docs/architecture.md", "docs/design.md", "DESIGN.md", "docs/overview.md",
        "wiki/architecture.md"}},
      {"config",
       {"config.yaml", "config.yml", "config.json", ".env.example", "pyproject.toml", "package.json", "Cargo.toml",
        "go.mod", "settings.py", "config.py"}},
      {"contributing", {"CONTRIBUTING.md", "CONTRIBUTING.rst", ".github/CONTRIBUTING.md", "docs/contributing.md"}},
      {"changelog", {"CHANGELOG.md", "CHANGELOG.rst", "CHANGES.md", "HISTORY.md", "RELEASES.md"}},
      {"api", {"docs/api.md", "docs/API.md", "API.md", "docs/reference.md", "wiki/api.md"}},
  };
  return table;
}

// Unlike the candidates in the table above, both of these are returned when both have text.
constexpr std::string_view DOCS_AGENT_FILES[] = {"CLAUDE.md", "AGENTS.md"};

bool docs_is_type(std::string_view name) {
  return std::find(std::begin(DOC_TYPES), std::end(DOC_TYPES), name) != std::end(DOC_TYPES);
}

// The handler asks this before docs_is_type, so a name in both lists counts as generated.
bool docs_is_generated(std::string_view type) {
  return std::find(std::begin(GENERATED_DOC_TYPES), std::end(GENERATED_DOC_TYPES), type) !=
         std::end(GENERATED_DOC_TYPES);
}

// A text with a character that is not white space.
bool docs_has_text(const std::optional<std::string>& text) { return text && !text->empty() && !utils::isspace(*text); }

// Purely lexical, with forward slashes on every platform, so that the result can be compared with
// the "directory/name" paths built in additional_documents.
std::string docs_relative(const fs::path& path, const fs::path& root) {
  return path.lexically_relative(root).generic_string();
}

// Gives paths relative to the root, in the order of WIKI_PAGE_FILES. It checks only that the pages
// exist; find_documents reads them later.
std::vector<std::string> docs_pages_of(const fs::path& repo_root, std::string_view branch) {
  std::vector<std::string> pages;
  const fs::path directory = utils::find_wiki_directory(repo_root, branch) / "pages";
  // The wiki's own pages only: a link at the wiki's directories, or at a page, is none of them.
  if (utils::linked_directory_refusal(repo_root, docs_relative(directory, repo_root))) return pages;
  for (std::string_view name : WIKI_PAGE_FILES) {
    std::error_code ec;
    const fs::path page = directory / name;
    // symlink_status does not follow links, so a linked page reports as a link and fails the test.
    // A missing page fails it too, without throwing.
    if (fs::is_regular_file(fs::symlink_status(page, ec))) pages.push_back(docs_relative(page, repo_root));
  }
  return pages;
}

}  // namespace

// Cuts to at most `size` characters, counted as code points so that no multi-byte character is
// split. It prefers to end at the last line break when that lies in the second half of the
// allowance. With size 10, "abcdefg\nhijkl" breaks at 7, and 7 >= 5, so "abcdefg" remains;
// "abc\ndefghijkl" breaks at 3, too early, so the first 10 characters remain.
std::string cut_doc_text(std::string_view text, std::int64_t size) {
  const std::u32string points = utils::to_code_points(text);
  const auto length = static_cast<std::int64_t>(points.size());
  if (length <= size) return std::string(text);
  // A negative size acts as 0: the search loop does not run and the result is empty.
  const std::int64_t limit = std::max<std::int64_t>(size, 0);
  std::int64_t line_end = -1;
  for (std::int64_t i = limit - 1; i >= 0; --i) {
    if (points[static_cast<std::size_t>(i)] == U'\n') {
      line_end = i;
      break;
    }
  }
  const std::int64_t cut = line_end >= limit / 2 && line_end >= 0 ? line_end : limit;
  std::int64_t end = cut;
  while (end > 0 && utils::is_space(points[static_cast<std::size_t>(end - 1)])) --end;
  return utils::from_code_points(std::u32string_view(points).substr(0, static_cast<std::size_t>(end)));
}

// Decides how many documents stay and how much of each. Documents are dropped from the end until
// an equal share reaches MIN_SHARE_CHARS; the shortest are then served first, and what they do not
// need goes to the longer ones. If three stay with lengths 100, 1000 and 500 and a budget of 900,
// the 100 is kept whole, the 500 gets 800 / 2 = 400, and the 1000 gets the last 400. The second
// result is the number dropped.
std::pair<std::vector<KeptDoc>, std::int64_t> fair_shares(const std::vector<FoundDoc>& documents,
                                                          std::int64_t budget_chars, bool keep_first) {
  const auto n = static_cast<std::int64_t>(documents.size());
  const std::int64_t budget = std::max<std::int64_t>(budget_chars, 0);
  // With `keep_first` and a positive budget one document stays however small its share is.
  const std::int64_t least = keep_first && budget > 0 ? 1 : 0;
  std::int64_t count = n;
  while (count > least && budget / count < MIN_SHARE_CHARS) --count;
  std::vector<std::int64_t> lengths(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    lengths[static_cast<std::size_t>(i)] =
        static_cast<std::int64_t>(utils::code_point_length(documents[static_cast<std::size_t>(i)].text));
  }
  std::vector<std::size_t> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indexes rather than documents, because the result must keep the order of the input.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] < lengths[b]; });
  std::vector<std::int64_t> allowed(static_cast<std::size_t>(count), 0);
  std::int64_t left = budget;
  for (std::int64_t p = 0; p < count; ++p) {
    const std::size_t at = order[static_cast<std::size_t>(p)];
    // The divisor is the number of documents still waiting, so the remainder of an integer
    // division passes on and the sum cannot exceed the budget.
    allowed[at] = std::min(lengths[at], left / (count - p));
    left -= allowed[at];
  }
  std::vector<KeptDoc> kept;
  kept.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const auto& doc = documents[static_cast<std::size_t>(i)];
    const std::int64_t size = allowed[static_cast<std::size_t>(i)];
    // The content can be shorter than `size`, since the cut may move back to a line end; callers
    // must measure the content to know what was spent.
    kept.push_back({doc.type, doc.path, cut_doc_text(doc.text, size), size < lengths[static_cast<std::size_t>(i)]});
  }
  return {std::move(kept), n - count};
}

// Skips everything before the first heading or badge line, then joins up to three lines of text
// with spaces, stopping at a blank line once text has begun. "# Tool\n\nReads logs.\nWrites
// charts.\n\nMore" gives "Reads logs. Writes charts." A text with neither heading nor badge gives
// none.
std::optional<std::string> first_paragraph(std::string_view text) {
  std::vector<std::string> lines;
  bool started = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (line.starts_with("#") || line.starts_with("[![")) {
      started = true;
    } else if (started) {
      if (!line.empty() && !utils::isspace(line)) {
        lines.push_back(utils::strip(line));
        if (lines.size() == 3) break;
      } else if (!lines.empty()) {
        break;
      }
    }
    // The exit for the last line. After a final line break `start` equals the size, for which
    // substr gives an empty view instead of throwing.
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (lines.empty()) return std::nullopt;
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  return utils::cut_code_points(joined, SUMMARY_CHARS);
}

// A readme that yields no paragraph does not end the search: the wiki pages are tried next, in the
// order found.
std::optional<std::string> docs_summary(const std::vector<FoundDoc>& found) {
  for (std::string_view wanted : {std::string_view("readme"), std::string_view("wiki")}) {
    for (const auto& doc : found) {
      if (doc.type != wanted) continue;
      auto paragraph = first_paragraph(doc.text);
      if (paragraph && !paragraph->empty()) return paragraph;
    }
  }
  return std::nullopt;
}

// Prefers the pages of the current branch and falls back to the default branch when the current
// one is unknown or has no pages.
std::vector<std::string> wiki_page_paths(const fs::path& repo_root) {
  std::error_code ec;
  if (!fs::is_directory(utils::wiki_root(repo_root), ec)) return {};
  const std::optional<std::string> current = git::resolve_display_branch(repo_root);
  if (current && !current->empty()) {
    auto pages = docs_pages_of(repo_root, *current);
    if (!pages.empty()) return pages;
  }
  const std::string fallback = git::get_default_branch(repo_root);
  // These pages were already looked for above and there were none.
  if (current && *current == fallback) return {};
  return docs_pages_of(repo_root, fallback);
}

// Results follow the order of `types`, which fair_shares later treats as their priority.
std::vector<FoundDoc> find_documents(const fs::path& repo_root, const std::vector<std::string>& types) {
  std::vector<FoundDoc> found;
  for (const auto& type : types) {
    std::vector<std::string> candidates;
    bool first_only = false;
    if (type == "agents") {
      candidates.assign(std::begin(DOCS_AGENT_FILES), std::end(DOCS_AGENT_FILES));
    } else if (type == "wiki") {
      candidates = wiki_page_paths(repo_root);
    } else if (type == "report") {
      // The index directory's own report only, never one a link leads to.
      const fs::path report = indexing::report_path(repo_root);
      if (!scope::index_directory_refusal(repo_root)) candidates.push_back(docs_relative(report, repo_root));
    } else {
      const auto& table = docs_first_of_type();
      const auto entry = std::find_if(table.begin(), table.end(), [&](const auto& row) { return row.type == type; });
      if (entry == table.end()) throw std::out_of_range("no document type " + type);
      candidates.assign(entry->candidates.begin(), entry->candidates.end());
      first_only = true;
    }
    for (const auto& candidate : candidates) {
      auto text = read_repo_text(repo_root, candidate);
      // A missing or blank file is passed over before `first_only` applies, so a blank README.md
      // lets README.rst count.
      if (!docs_has_text(text)) continue;
      found.push_back({type, candidate, std::move(*text)});
      if (first_only) break;
    }
  }
  return found;
}

// `taken` holds the paths already found, so that docs/architecture.md, for example, is not
// returned a second time under another type.
std::vector<FoundDoc> additional_documents(const fs::path& repo_root, const std::set<std::string>& taken) {
  std::vector<FoundDoc> found;
  for (std::string_view directory : ADDITIONAL_DOC_DIRECTORIES) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path folder = repo_root / directory;
    if (!fs::is_directory(folder, ec)) continue;
    fs::directory_iterator entries(folder, ec);
    // Keeps the constructor's error. A failing increment turns the iterator into the end iterator,
    // so `ec` has to be tested again after the loop to tell a failure from a normal end.
    bool failed = static_cast<bool>(ec);
    for (; !failed && entries != fs::directory_iterator(); entries.increment(ec)) {
      if (ec) break;
      std::string name = entries->path().filename().string();
      // A name that is no UTF-8 could not be shown in the answer's text.
      if (name.ends_with(".md") && utils::is_valid_utf8(name)) names.push_back(std::move(name));
    }
    if (failed || ec) continue;  // a directory that cannot be listed gives nothing
    std::sort(names.begin(), names.end());  // UTF-8 bytes sort as their code points
    std::size_t tried = 0;
    for (const auto& name : names) {
      if (tried == ADDITIONAL_DOCS_PER_DIRECTORY) break;
      std::string path = std::string(directory) + "/" + name;
      if (taken.contains(path)) continue;
      // Counts attempts, not successes: blank or unreadable files use up the limit too, which
      // bounds the reads per directory. Taken paths do not count.
      ++tried;
      auto text = read_repo_text(repo_root, path);
      if (docs_has_text(text)) found.push_back({std::string(ADDITIONAL_DOCS), std::move(path), std::move(*text)});
    }
  }
  return found;
}

// No `include` means every type and the additional documents. Unknown names do not fail the
// request; they are reported next to the documents that were found.
DocsJson handle_build_doc_pack(const fs::path& repo_root, const std::optional<std::vector<std::string>>& include,
                               std::int64_t token_budget) {
  std::vector<std::string> wanted;
  if (!include) {
    wanted.assign(std::begin(DOC_TYPES), std::end(DOC_TYPES));
  } else {
    for (const auto& name : *include) {
      // A repeated name would otherwise have its files read twice and paid for twice.
      if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) wanted.push_back(name);
    }
  }
  std::vector<std::string> unknown;
  std::vector<std::string> types;
  std::vector<std::string> generated;
  for (const auto& name : wanted) {
    if (docs_is_generated(name)) {
      generated.push_back(name);
    } else if (docs_is_type(name)) {
      types.push_back(name);
    } else if (name != ADDITIONAL_DOCS) {
      unknown.push_back(name);
    }
  }
  // The generated documents come after the project's own, so a small budget leaves them out first.
  const std::size_t own_types = types.size();
  // From here on the entries of `types` at `own_types` and after are the generated ones; the
  // insertion further down relies on this.
  types.insert(types.end(), generated.begin(), generated.end());
  const std::vector<FoundDoc> found = find_documents(repo_root, types);
  // The budget in characters, bounded so that the product cannot overflow.
  constexpr std::int64_t max_budget = INT64_MAX / DOCS_CHARS_PER_TOKEN;
  const std::int64_t budget_chars = std::clamp<std::int64_t>(token_budget, 0, max_budget) * DOCS_CHARS_PER_TOKEN;
  auto [kept, omitted] = fair_shares(found, budget_chars, true);
  const bool wants_additional =
      !include || std::find(wanted.begin(), wanted.end(), ADDITIONAL_DOCS) != wanted.end();
  if (wants_additional) {
    std::set<std::string> taken;
    for (const auto& doc : found) taken.insert(doc.path);
    const std::vector<FoundDoc> extra = additional_documents(repo_root, taken);
    std::int64_t spent = 0;
    for (const auto& doc : kept) spent += static_cast<std::int64_t>(utils::code_point_length(doc.content));
    // The extra documents get the promise of at least one kept only when the first round kept
    // none.
    auto [extra_kept, extra_omitted] =
        fair_shares(extra, std::max<std::int64_t>(budget_chars - spent, 0), kept.empty());
    // The additional documents are the project's own: they go before the generated ones.
    const auto first_generated = std::find_if(kept.begin(), kept.end(), [&](const KeptDoc& doc) {
      return std::find(types.begin() + static_cast<std::ptrdiff_t>(own_types), types.end(), doc.type) != types.end();
    });
    // When no generated document was kept, `first_generated` is the end and this appends.
    kept.insert(first_generated, std::make_move_iterator(extra_kept.begin()), std::make_move_iterator(extra_kept.end()));
    omitted += extra_omitted;
  }

  DocsJson docs = DocsJson::array();
  DocsJson types_found = DocsJson::array();
  std::vector<std::string> seen_types;
  std::int64_t tokens_used = 0;
  for (const auto& doc : kept) {
    const std::int64_t tokens = utils::estimate_tokens(doc.content);
    tokens_used += tokens;
    // Lists the types of kept documents only; a type whose documents were all dropped does not
    // appear.
    if (std::find(seen_types.begin(), seen_types.end(), doc.type) == seen_types.end()) {
      seen_types.push_back(doc.type);
      types_found.push_back(doc.type);
    }
    DocsJson row = DocsJson::object();
    row["type"] = doc.type;
    row["path"] = doc.path;
    row["content"] = doc.content;
    row["tokens"] = tokens;
    row["truncated"] = doc.truncated;
    docs.push_back(std::move(row));
  }
  DocsJson answer = DocsJson::object();
  answer["docs"] = std::move(docs);
  // Taken from `found`, not `kept`, so it comes from the uncut text and survives even when the
  // readme is dropped. Its tokens are not part of tokens_used.
  const auto summary = docs_summary(found);
  answer["summary"] = summary ? DocsJson(*summary) : DocsJson(nullptr);
  answer["tokens_used"] = tokens_used;
  answer["types_found"] = std::move(types_found);
  // Read from the answer because `docs` has been moved from.
  answer["total_files"] = static_cast<std::int64_t>(answer["docs"].size());
  answer["docs_omitted"] = omitted;
  if (!unknown.empty()) {
    answer["unknown_types"] = unknown;
    std::string hint = "include takes: ";
    bool first = true;
    for (std::string_view name : DOC_TYPES) {
      hint += first ? "" : ", ";
      hint += name;
      first = false;
    }
    hint += ", ";
    hint += ADDITIONAL_DOCS;
    answer["hint"] = hint;
  }
  return answer;
}

}  // namespace vantel_zorvane::context
