/*
 * Derives what is published around the wiki pages from their stored rows: the grouped navigation,
 * the README and the records of the manifest. navigation orders the rows into sections, and
 * build_readme and manifest_sections both take those sections, so the two show the same pages in
 * the same order. The sections hold pointers into the rows given to navigation, which must
 * therefore outlive them unchanged. published_verify_scores reads an earlier manifest and keeps
 * the scores that still apply, in the form manifest_entry takes them.
 */
#include "vantel_zorvane/wiki/publish/publishing.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/degraded_replies.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

using PublishJson = nlohmann::ordered_json;

bool is_note(const storage::WikiPage& row) { return row.level == NOTE_LEVEL; }

// Smaller sorts first. An absent importance and an unrecognised one both rank after "low".
int importance_rank(const std::optional<std::string>& importance) {
  if (!importance) return 3;
  if (*importance == "high") return 0;
  if (*importance == "medium") return 1;
  if (*importance == "low") return 2;
  return 3;
}

const PageType& type_of(const storage::WikiPage& row) { return stored_page_type(stored_row_json(row)); }

// The place of a type in the registry's order.
std::size_t type_order(const PageType& type) {
  // A linear search by id; a type that is not in the registry gets the size of the list and so
  // sorts after all the others.
  const std::vector<PageType>& types = PAGE_TYPES();
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (types[i].id == type.id) return i;
  }
  return types.size();
}

// The parts a split unit's map page names: none for a note, a page with source files or a
// type that is neither a unit's nor the unit map's.
std::vector<std::string> named_parts(const storage::WikiPage& row) {
  // An empty list means "not a map page" to navigation, so the related pages of an ordinary page
  // never turn into its children.
  if (is_note(row) || !row.source_files.empty()) return {};
  const PageType& type = type_of(row);
  if (!type.unit && type.id != UNIT_MAP_TYPE) return {};
  return row.related_pages;
}

using Rank = std::tuple<std::size_t, int, std::string>;

// Tuples compare from left to right: the type decides first, importance only within a type, and
// the title, compared byte by byte, only when both are equal.
Rank rank_of(const storage::WikiPage& row) {
  return {type_order(type_of(row)), importance_rank(row.importance), row.title};
}

// A fixed-point text of `value` with `decimals` places, the exact binary value rounded to
// the nearest, a tie to the even neighbour.
std::string fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

// Throws when the key is absent, so a quality record that lacks a measure stops the README instead
// of printing a made-up number.
const PublishJson& required(const PublishJson& quality, const char* key) {
  const PublishJson* value = utils::json_member(quality, key);
  if (value == nullptr) throw std::out_of_range(fmt::format("the quality record has no {}", key));
  return *value;
}

double measure(const PublishJson& quality, const char* key) {
  const PublishJson& value = required(quality, key);
  if (!value.is_number()) throw std::invalid_argument(fmt::format("the quality measure {} is no number", key));
  return value.get<double>();
}

// Takes a share, not a percentage: 0.5 gives "50%", and 0.125 gives "12%", as the tie at 12.5 goes
// to the even neighbour.
std::string percent(const PublishJson& quality, const char* key) { return fixed(measure(quality, key) * 100, 0) + "%"; }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  // The search goes on behind the inserted text. Without that, turning "|" into "\|" would find
  // its own pipe again and never end. `from` must not be empty, as an empty pattern matches at
  // every position.
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

}  // namespace

std::vector<NavSection> navigation(const std::vector<storage::WikiPage>& rows) {
  // Looks pages up by id; if an id occurs twice, the later row stands for it.
  std::map<std::string, const storage::WikiPage*> by_id;
  for (const storage::WikiPage& row : rows) by_id[row.page_id] = &row;

  // The parts each map page names among the pages there are, itself left out.
  std::map<std::string, std::vector<std::string>> parts;
  std::set<std::string> named;
  for (const auto& [id, row] : by_id) {
    for (const std::string& part : named_parts(*row)) {
      // Related ids without a row are dropped here, which is what lets the by_id.at lookup below
      // succeed for every listed child.
      if (part == id || !by_id.contains(part)) continue;
      parts[id].push_back(part);
      named.insert(part);
    }
  }
  // Only a map page that no other map page names lists parts; a part is a page such a map
  // page names. Maps that name each other thus all stay at the top of their sections.
  std::set<std::string> part_ids;
  // Keeps the listing one level deep. If A names B and B names C, B is itself named and loses its
  // list: A shows B below it, and C stays at the top of its own section. If A and B name each
  // other, both lose their lists. part_ids is filled only from the lists that are kept, so no page
  // is hidden without a map page to show it.
  for (auto it = parts.begin(); it != parts.end();) {
    if (named.contains(it->first)) {
      it = parts.erase(it);
      continue;
    }
    part_ids.insert(it->second.begin(), it->second.end());
    ++it;
  }

  std::vector<const storage::WikiPage*> pages;
  std::vector<const storage::WikiPage*> notes;
  for (const storage::WikiPage& row : rows) (is_note(row) ? notes : pages).push_back(&row);
  std::map<const storage::WikiPage*, Rank> ranks;
  // Ranks are worked out once per page, as each one converts the row to JSON to find its type,
  // which would be repeated for every comparison of the sort.
  for (const storage::WikiPage* row : pages) ranks.emplace(row, rank_of(*row));
  const auto by_rank = [&](const storage::WikiPage* a, const storage::WikiPage* b) { return ranks.at(a) < ranks.at(b); };
  std::stable_sort(pages.begin(), pages.end(), by_rank);

  std::map<std::string, std::vector<NavEntry>> sections;
  for (const storage::WikiPage* row : pages) {
    // A part appears only below its map page, in the map's section, even if its own type belongs
    // to another one. If two map pages name it, it is listed below both.
    if (part_ids.contains(row->page_id)) continue;
    std::vector<NavEntry>& entries = sections[type_of(*row).nav];
    entries.push_back({row, 0});
    const auto listed = parts.find(row->page_id);
    if (listed == parts.end()) continue;
    std::vector<const storage::WikiPage*> children;
    for (const std::string& id : listed->second) children.push_back(by_id.at(id));
    for (const storage::WikiPage* child : children) {
      // `ranks` was filled from the pages alone, so a note that a map page names has no rank yet,
      // and by_rank would throw on it.
      if (!ranks.contains(child)) ranks.emplace(child, rank_of(*child));
    }
    std::stable_sort(children.begin(), children.end(), by_rank);
    for (const storage::WikiPage* child : children) entries.push_back({child, 1});
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const storage::WikiPage* a, const storage::WikiPage* b) { return a->title < b->title; });

  std::vector<NavSection> result;
  // Walks the fixed section order rather than the map, whose keys are alphabetical; a section
  // without pages is left out.
  for (const std::string& name : NAV_SECTIONS()) {
    if (auto found = sections.find(name); found != sections.end()) result.emplace_back(name, std::move(found->second));
  }
  if (!notes.empty()) {
    std::vector<NavEntry> entries;
    for (const storage::WikiPage* note : notes) entries.push_back({note, 0});
    result.emplace_back(std::string(NOTES_SECTION), std::move(entries));
  }
  return result;
}

// The summary wins over the description. Splitting and joining with single spaces brings a text of
// several lines onto one, which a README table row needs.
std::string page_blurb(const storage::WikiPage& row) {
  const std::string& text = !row.summary.empty() ? row.summary : row.description;
  const std::vector<std::string> words = utils::split(text);
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

// Makes a text fit for a link label in a table cell: "a|b [c]" becomes "a\|b \[c\]", and a line
// break becomes a space, since it would end the row.
std::string escape_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '|' || c == '[' || c == ']') {
      out += '\\';
      out += c;
    } else {
      out += c == '\n' ? ' ' : c;
    }
  }
  return out;
}

// Rewrites relative link targets so they work from the directory above `folder`. With the folder
// "modules", "[x](../a.md)" is joined to "modules/../a.md" and normalised to "a.md", while
// "[y](b.md)" becomes "[y](modules/b.md)". An empty folder means the text already stands at that
// level and stays as it is.
std::string links_from_folder(std::string_view text, std::string_view folder) {
  if (folder.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("](", at);
    if (open == std::string_view::npos) break;
    const std::size_t start = open + 2;
    const std::size_t close = text.find(')', start);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, start - at));
    const std::string_view target = text.substr(start, close - start);
    // Left untouched: empty targets, anchors in the same page, absolute paths, anything with a
    // colon such as a URL scheme, and targets with white space, for instance a path followed by a
    // link title.
    const bool outside = target.empty() || target.front() == '#' || target.front() == '/' ||
                         target.find(':') != std::string_view::npos ||
                         target.find_first_of(" \t\n") != std::string_view::npos;
    if (outside) {
      out.append(target);
    } else {
      out += (std::filesystem::path(std::string(folder)) / std::string(target)).lexically_normal().generic_string();
    }
    // Resumes at the closing bracket, not behind it, so the bracket is copied with the next
    // stretch of text or by the final append.
    at = close;
  }
  out.append(text.substr(at));
  return out;
}

std::string build_readme(std::string_view title, std::string_view branch, const std::vector<NavSection>& sections,
                         const nlohmann::ordered_json& quality) {
  std::string lint;
  const PublishJson* findings = utils::json_member(quality, "lint_findings");
  if (findings != nullptr && findings->is_object() && !findings->empty()) {
    // The JSON object keeps its insertion order; the map sorts the findings by kind, so the same
    // counts give the same line. Counts of 2 for "orphan" and 1 for "dead" with a penalty of 3
    // read "; lint 1 dead, 2 orphan (-3)".
    std::map<std::string, std::string> sorted;
    for (const auto& [kind, count] : findings->items()) sorted[kind] = utils::py_str(count);
    std::vector<std::string> listed;
    for (const auto& [kind, count] : sorted) listed.push_back(count + " " + kind);
    const PublishJson* penalty = utils::json_member(quality, "lint_penalty");
    lint = fmt::format("; lint {} (-{})", fmt::join(listed, ", "),
                       penalty != nullptr && !penalty->is_null() ? utils::py_str(*penalty) : std::string("0"));
  }
  std::vector<std::string> lines;
  lines.push_back(fmt::format("# {} \u2014 Deep Wiki", title));
  lines.emplace_back();
  // Apart from the lint part, every measure here is mandatory: an absent one throws
  // std::out_of_range, and one other than the score that is not a number throws
  // std::invalid_argument.
  lines.push_back(fmt::format(
      "> Auto-generated for branch `{}`. Quality score: **{}/100** ({}% file coverage, {} citations/page; conformance "
      "{}, freshness {}, anchored citations {}, coverage depth {}{}).",
      branch, utils::py_str(required(quality, "score")), fixed(measure(quality, "coverage") * 100, 0),
      fixed(measure(quality, "avg_citations_per_page"), 1), percent(quality, "conformance"),
      percent(quality, "freshness"), percent(quality, "anchored_citations"), percent(quality, "coverage_depth"), lint));
  lines.emplace_back();
  lines.emplace_back("## Quick Navigation");
  lines.emplace_back();
  // The link works only while page_slug gives the same anchor as the renderer gives the "## name"
  // heading written below.
  for (const auto& [name, entries] : sections) lines.push_back(fmt::format("- [{}](#{})", name, page_slug(name)));
  lines.emplace_back();
  for (const auto& [name, entries] : sections) {
    lines.push_back("## " + name);
    lines.emplace_back();
    lines.emplace_back("| Page | What it covers |");
    lines.emplace_back("|---|---|");
    for (const NavEntry& entry : entries) {
      const storage::WikiPage& row = *entry.row;
      const std::string shown = escape_cell(!row.title.empty() ? row.title : row.page_id);
      // The blurb's links are written from the page's folder; the README stands above it.
      const std::string folder = std::filesystem::path(row.rel_path).parent_path().generic_string();
      // The blurb has only its pipes escaped, as escape_cell would also escape the brackets and
      // break its links. The links are rewritten first, so the path handling never meets the added
      // backslashes. An arrow marks a part listed below its map page.
      lines.push_back(fmt::format("| {}[{}]({}) | {} |", entry.depth != 0 ? "\u21b3 " : "", shown, row.rel_path,
                                  replace_all(links_from_folder(page_blurb(row), folder), "|", "\\|")));
    }
    lines.emplace_back();
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return utils::strip(text) + "\n";
}

// Paths are normalised before they enter the set, so different spellings of one file count once.
// Those that normalise to nothing are dropped.
std::set<std::string> documented_source_paths(const std::vector<storage::WikiPage>& rows) {
  std::set<std::string> paths;
  for (const storage::WikiPage& row : rows) {
    for (const std::string& path : row.source_files) {
      if (std::string normal = norm(path); !normal.empty()) paths.insert(std::move(normal));
    }
  }
  return paths;
}

std::size_t stored_files_covered(const std::vector<storage::WikiPage>& rows, const std::vector<std::string>& production) {
  const std::set<std::string> covered = documented_source_paths(rows);
  // Collects normalised paths instead of counting matches, so a production file listed twice
  // cannot raise the coverage. An empty path never matches, as documented_source_paths leaves
  // those out.
  std::set<std::string> counted;
  for (const std::string& path : production) {
    std::string normal = norm(path);
    if (covered.contains(normal)) counted.insert(std::move(normal));
  }
  return counted.size();
}

// Carries a score over only while the page's content hash equals the published one: a page
// published with hash "h1" keeps its score while its row still says "h1" and loses it once the row
// says "h2".
std::map<std::string, double> published_verify_scores(const nlohmann::ordered_json& published,
                                                      const std::vector<storage::WikiPage>& pages) {
  std::map<std::string, std::optional<std::string>> current;
  for (const storage::WikiPage& page : pages) current[page.page_id] = page.content_hash;
  std::map<std::string, double> kept;
  const PublishJson& entries = utils::json_list_member(published, "pages");
  for (const PublishJson& entry : entries) {
    if (!entry.is_object()) continue;
    const PublishJson* id_value = utils::json_member(entry, "id");
    const std::string id = id_value != nullptr && utils::py_truthy(*id_value) ? utils::py_str(*id_value) : "";
    const PublishJson* score = utils::json_member(entry, "verification_score");
    // An entry without a numeric score is passed over, so the page is absent from the result
    // rather than scored 0.
    if (score == nullptr || !score->is_number()) continue;
    const PublishJson* hash = utils::json_member(entry, "content_hash");
    const std::optional<std::string> published_hash =
        hash != nullptr && !hash->is_null() ? std::optional(utils::py_str(*hash)) : std::nullopt;
    const auto listed = current.find(id);
    const std::optional<std::string> current_hash = listed == current.end() ? std::nullopt : listed->second;
    // Compares optionals: a page and an entry that both lack a hash count as unchanged, while a
    // hash on one side only counts as a change.
    if (current_hash == published_hash) kept[id] = score->get<double>();
  }
  return kept;
}

// The keys "id", "content_hash" and "verification_score" are the ones published_verify_scores
// reads back from a manifest, so a rename has to be made in both. An absent optional value is
// written as null, but a missing score leaves its key out altogether.
nlohmann::ordered_json manifest_entry(const storage::WikiPage& row, const std::map<std::string, double>& verify_scores) {
  const auto or_null = [](const std::optional<std::string>& value) { return value ? PublishJson(*value) : PublishJson(); };
  PublishJson entry = PublishJson::object();
  entry["id"] = row.page_id;
  entry["title"] = row.title;
  entry["description"] = page_blurb(row);
  entry["importance"] = or_null(row.importance);
  entry["level"] = row.level;
  entry["path"] = row.rel_path;
  entry["parent_section"] = or_null(row.parent_section);
  entry["source_files"] = row.source_files;
  entry["related_pages"] = row.related_pages;
  entry["symbols"] = row.symbols;
  entry["citations"] = row.citations;
  entry["content_hash"] = or_null(row.content_hash);
  entry["generated_at"] = row.generated_at;
  entry["model"] = or_null(row.model);
  entry["status"] = row.status;
  if (const auto score = verify_scores.find(row.page_id); score != verify_scores.end()) {
    entry["verification_score"] = score->second;
  }
  const std::optional<PageDegradation> degradation = page_degradation(row);
  // The value in the build cache comes first and is copied as it stands; the steps worked out by
  // page_degradation are used only when the cache has none or an empty one.
  const PublishJson* degraded = row.build_cache ? utils::json_member(*row.build_cache, "degraded") : nullptr;
  if (degraded != nullptr && utils::py_truthy(*degraded)) {
    entry["degraded"] = *degraded;
  } else if (degradation && !degradation->steps.empty()) {
    entry["degraded"] = degradation->steps;
  } else if (degradation) {
    // Degraded by what its writing found, with no step that fell back: an empty list would
    // read as "not degraded".
    entry["degraded"] = true;
  }
  // Independent of the choice above, so findings are written even when "degraded" came from the
  // build cache.
  if (degradation && !degradation->findings.empty()) entry["findings"] = degradation->findings;
  return entry;
}

// Counts pages per model, leaving out notes and pages without a content hash. Two pages by "a" and
// one with no model recorded give the counts a: 2 and unknown: 1, and the overall model "mixed".
ModelTally manifest_models(const std::vector<storage::WikiPage>& pages) {
  ModelTally tally;
  for (const storage::WikiPage& page : pages) {
    const std::string level = page.level.empty() ? "module" : page.level;
    if (level == NOTE_LEVEL || !page.content_hash || page.content_hash->empty()) continue;
    const std::string model = page.model && !page.model->empty() ? *page.model : "unknown";
    tally.models[model] = tally.models.value(model, 0) + 1;
  }
  // One distinct name stands for the whole wiki, even if that name is "unknown"; no counted page
  // gives "none".
  tally.model = tally.models.size() == 1 ? tally.models.begin().key() : tally.models.empty() ? "none" : "mixed";
  return tally;
}

// Parts follow their map page in the same flat list, as the depth of an entry is not written. The
// id comes from the same page_slug as the README's section links.
nlohmann::ordered_json manifest_sections(const std::vector<NavSection>& sections) {
  PublishJson listed = PublishJson::array();
  for (const auto& [name, entries] : sections) {
    PublishJson ids = PublishJson::array();
    for (const NavEntry& entry : entries) ids.push_back(entry.row->page_id);
    listed.push_back({{"id", page_slug(name)}, {"title", name}, {"pages", std::move(ids)}});
  }
  return listed;
}

}  // namespace vantel_zorvane::wiki
