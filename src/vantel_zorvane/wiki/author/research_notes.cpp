/*
 * Derives a research note's title, id, file path, source list and text from a question and its
 * answer. The title is a shortened form of the question, its slug becomes the id, and the id names
 * the file, so a change to the shortening or slug rules moves where a repeated question lands.
 * Ranking the citations is a separate step that reads the answer only to see which paths it cites.
 * The functions share no state.
 */
#include "vantel_zorvane/wiki/author/research_notes.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// The words of a text joined by single blanks.
std::string collapsed(std::string_view text) {
  std::string joined;
  for (const std::string& word : utils::split(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

}  // namespace

std::string note_cap_error() {
  return fmt::format(
      "research-note cap reached ({}); delete stale notes (see wiki lint 'dead-note'/'stale-note' findings) before "
      "saving new ones",
      MAX_NOTES);
}

std::string note_title(std::string_view query) {
  std::string title = collapsed(query);
  // A title of 100 characters stays whole; one of 101 is cut to 97 plus the dots, so the result
  // never exceeds 100. Trimming before the dots avoids a gap in front of them.
  if (utils::code_point_length(title) > NOTE_TITLE_CHARS) {
    title = utils::rstrip(utils::cut_code_points(title, NOTE_TITLE_CUT)) + "...";
  }
  return title;
}

std::string note_page_id(std::string_view title, std::string_view query) {
  const std::string slug = page_slug(title);
  std::string stem = utils::strip(utils::cut_code_points(slug, NOTE_SLUG_CHARS), "-");
  if (stem.empty()) stem = "question";
  std::string id = "note-" + stem;
  // Cutting the slug can make different questions look alike, so the digest is taken from the
  // whole question rather than the title. Lower-casing and collapsing it first gives questions
  // that differ only in case or spacing the same digest.
  if (utils::code_point_length(slug) > NOTE_SLUG_CHARS) {
    id += "-" + utils::sha256_hex(utils::lower(collapsed(query))).substr(0, 8);
  }
  return id;
}

std::string note_rel_path(std::string_view page_id) { return fmt::format("{}/{}.md", NOTES_DIR, page_id); }

std::vector<nlohmann::ordered_json> rank_note_citations(const std::vector<nlohmann::ordered_json>& citations,
                                                        std::string_view answer,
                                                        const std::function<bool(const std::string&)>& excluded) {
  std::map<std::string, std::size_t> counts;
  std::map<std::string, nlohmann::ordered_json> records;
  for (const nlohmann::ordered_json& citation : citations) {
    const nlohmann::ordered_json* given = utils::json_member(citation, "path");
    const std::string path = norm(given != nullptr && given->is_string() ? given->get<std::string>() : std::string());
    // The callback may be left empty; calling an empty std::function would throw, hence the test
    // before the call.
    if (path.empty() || (excluded && excluded(path))) continue;
    // A new key starts at zero, so only the first citation of a path is stored; later ones just
    // raise its count.
    if (++counts[path] == 1) {
      nlohmann::ordered_json record = citation;
      record["path"] = path;
      records.emplace(path, std::move(record));
    }
  }
  std::set<std::string> in_answer;
  for (const CitationMatch& match : find_citations(answer)) in_answer.insert(norm(match.path));
  std::vector<std::string> paths;
  for (const auto& [path, count] : counts) paths.push_back(path);
  std::sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
    // False sorts before true and the count is negated, so smaller tuples rank higher. A path the
    // answer cites, with count 1, gives (false, -1) and beats an uncited one with count 5, (true,
    // -5). Paths are unique, so the last element leaves no ties.
    return std::tuple(!in_answer.contains(a), -static_cast<long long>(counts.at(a)), a) <
           std::tuple(!in_answer.contains(b), -static_cast<long long>(counts.at(b)), b);
  });
  // The cut must follow the sort, or it would drop paths by name instead of by rank.
  if (paths.size() > NOTE_MAX_SOURCES) paths.resize(NOTE_MAX_SOURCES);
  std::vector<nlohmann::ordered_json> kept;
  for (const std::string& path : paths) kept.push_back(records.at(path));
  return kept;
}

std::string note_markdown(std::string_view title, std::string_view answer, std::string_view now,
                          const std::optional<std::string>& model) {
  std::string provenance = fmt::format("> Research note from `wiki ask deep` \u2014 {}", now);
  if (model && !model->empty()) provenance += fmt::format(", model `{}`", *model);
  provenance += ".";
  return fmt::format("# {}\n\n{}\n\n{}\n", title, provenance, utils::strip(answer));
}

}  // namespace vantel_zorvane::wiki
