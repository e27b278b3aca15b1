/*
 * Turns a planned title into advice and settles which title a page ends up with. title_hint
 * branches on whether the planned title looks like a file name. retitle is the gate: it checks the
 * wanted text itself, then compares it with the planned and the stored pages, and writes
 * plan.title only once these checks have passed. A blank request takes another path, where
 * agent_title reads an earlier choice from the stored row's build cache. No state is kept between
 * calls.
 */
#include "vantel_zorvane/wiki/author/page_title.h"

#include <fmt/format.h>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/cite/wiki_links.h"

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

// A slash or backslash anywhere settles it at once. Otherwise each word is tested without its
// closing punctuation: in "Notes on parser.cpp." the word tested is "parser.cpp", not
// "parser.cpp.".
bool page_title_names_file(std::string_view title) {
  if (title.find('/') != std::string_view::npos || title.find('\\') != std::string_view::npos) return true;
  for (const std::string& word : utils::split(title)) {
    if (names_file(utils::rstrip(word, ".,;:)'\"`"))) return true;
  }
  return false;
}

bool page_title_has_line_break(std::string_view title) {
  for (const char32_t c : utils::to_code_points(title)) {
    if (utils::is_line_break(c)) return true;
  }
  return false;
}

Json page_title_refusal(std::string message) {
  return Json{{"error", std::move(message)}, {"title_rule", TITLE_RULE}};
}

}  // namespace

std::string title_hint(const PagePlan& plan) {
  if (!page_title_names_file(plan.title)) {
    return fmt::format("Keep the planned title \"{}\" unless the code shows it names the page's subject wrongly.",
                       plan.title);
  }
  std::string hint =
      fmt::format("The planned title \"{}\" names a file; title the page after what its files do", plan.title);
  const std::vector<std::string> files = plan.stored_source_files();
  if (!files.empty()) {
    hint += " (";
    for (std::size_t i = 0; i < files.size() && i < TITLE_HINT_FILES; ++i) {
      if (i > 0) hint += ", ";
      hint += files[i];
    }
    // With 7 stored files the loop names five and this adds " and 2 more"; with exactly five it
    // adds nothing.
    if (files.size() > TITLE_HINT_FILES) hint += fmt::format(" and {} more", files.size() - TITLE_HINT_FILES);
    hint += ")";
  }
  return hint + ".";
}

std::optional<std::string> agent_title(const std::optional<storage::WikiPage>& row) {
  if (!row || !row->build_cache || !row->build_cache->is_object()) return std::nullopt;
  const auto entry = row->build_cache->find(AGENT_TITLE_KEY);
  if (entry == row->build_cache->end() || !entry->is_string()) return std::nullopt;
  // The is_string test has to come first, since get_ref throws on a value of another type.
  std::string title = utils::strip(entry->get_ref<const std::string&>());
  if (title.empty()) return std::nullopt;
  return title;
}

std::optional<Json> retitle(PagePlan& plan, const std::optional<std::string>& title, const std::vector<PagePlan>& plans,
                            const std::map<std::string, storage::WikiPage>& existing) {
  const std::string wanted = title ? utils::strip(*title) : std::string();
  if (wanted.empty()) {
    const auto row = existing.find(plan.page_id);
    if (row != existing.end()) {
      if (std::optional<std::string> kept = agent_title(row->second)) plan.title = std::move(*kept);
    }
    return std::nullopt;
  }
  // Counted after trimming and in code points, so a multi-byte character counts once: 80 passes,
  // 81 is refused.
  const std::size_t length = utils::code_point_length(wanted);
  if (length > MAX_TITLE_CHARS) {
    return page_title_refusal(
        fmt::format("the title has {} characters, more than the {} a title may have", length, MAX_TITLE_CHARS));
  }
  if (page_title_has_line_break(wanted)) return page_title_refusal("the title holds a line break; a title is one line");
  const std::string key = title_key(wanted);
  const auto taken = [&](const std::string& page_id) {
    return page_title_refusal(
        fmt::format("the title \"{}\" is already the title of page '{}'; titles are unique within the wiki", wanted,
                    page_id));
  };
  for (const PagePlan& other : plans) {
    // The page's own id is skipped here and in the loop below, so a page can be saved again under
    // the title it already has.
    if (other.page_id != plan.page_id && title_key(other.title) == key) return taken(other.page_id);
  }
  for (const auto& [page_id, row] : existing) {
    if (page_id != plan.page_id && title_key(row.title) == key) return taken(page_id);
  }
  plan.title = wanted;
  return std::nullopt;
}

}  // namespace vantel_zorvane::wiki
