/*
 * Builds the short digest by which one wiki page is known to others, either from a freshly written
 * body or from its stored row, and puts digests to use. changed_abstracts compares two digest maps
 * by a hash of each digest's wording, and synthesis_dependents turns the changed ids into the
 * pages that rest on them. render_digest_blocks writes the digests a page needs as Markdown blocks
 * with citation seeds and the files they stand on. The digest's JSON shape is shared by all of
 * these, so a renamed field must change in the builders and the readers together.
 */
#include "vantel_zorvane/wiki/ground/page_digests.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// The digest's citation entries: of the first DIGEST_CITATIONS, the objects whose "path" is
// given, each as "path", "line_start", "line_end" (0 when missing). The cap comes first.
Json digest_citations(const Json& citations) {
  Json kept = Json::array();
  if (!citations.is_array()) return kept;
  const std::size_t count = std::min(citations.size(), DIGEST_CITATIONS);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& citation = citations[i];
    const Json* path = utils::json_member(citation, "path");
    if (path == nullptr || !utils::py_truthy(*path)) continue;
    Json entry = Json::object();
    entry["path"] = *path;
    const Json* start = utils::json_member(citation, "line_start");
    const Json* end = utils::json_member(citation, "line_end");
    // The value is copied as it was given, whatever its type; digest_line brings it to a whole
    // number when the digest is rendered.
    entry["line_start"] = start ? *start : Json(0);
    entry["line_end"] = end ? *end : Json(0);
    kept.push_back(std::move(entry));
  }
  return kept;
}

Json digest_first_texts(const std::vector<std::string>& texts, std::size_t count) {
  Json list = Json::array();
  for (std::size_t i = 0; i < texts.size() && i < count; ++i) list.push_back(texts[i]);
  return list;
}

// Both builders go through here, so a digest has the same fields in the same order whether it
// comes from a new body or from a row.
Json digest_object(const std::string& page_id, std::string title, std::string purpose, std::string summary,
                   Json key_symbols, Json citations, Json source_files) {
  Json digest = Json::object();
  digest["page_id"] = page_id;
  digest["title"] = std::move(title);
  digest["purpose"] = std::move(purpose);
  digest["summary"] = std::move(summary);
  digest["key_symbols"] = std::move(key_symbols);
  digest["citations"] = std::move(citations);
  digest["source_files"] = std::move(source_files);
  return digest;
}

// A cited line as a whole number: 0 when it is missing, 0, below 0 or no whole number.
std::int64_t digest_line(const Json& citation, std::string_view key) {
  const Json* value = utils::json_member(citation, key);
  if (value == nullptr) return 0;
  if (value->is_number_integer()) return std::max<std::int64_t>(0, value->get<std::int64_t>());
  if (value->is_number_unsigned()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), INT64_MAX));
  }
  return 0;
}

std::string digest_join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += texts[i];
  }
  return joined;
}

}  // namespace

Json page_digest(const PagePlan& plan, std::string_view body, const Json& citations) {
  return digest_object(plan.page_id, plan.title, plan.description, first_paragraph(body),
                       digest_first_texts(plan.symbols, DIGEST_KEY_SYMBOLS), digest_citations(citations),
                       digest_first_texts(plan.source_files, DIGEST_SOURCE_FILES));
}

// An empty title or description in the row falls back to the plan's; the summary has no such
// fallback and stays empty. The id is the plan's, not the row's.
Json digest_from_row(const PagePlan& plan, const storage::WikiPage& row) {
  return digest_object(plan.page_id, row.title.empty() ? plan.title : row.title,
                       row.description.empty() ? plan.description : row.description, row.summary,
                       digest_first_texts(row.symbols, DIGEST_KEY_SYMBOLS), digest_citations(row.citations),
                       digest_first_texts(row.source_files, DIGEST_SOURCE_FILES));
}

std::string digest_abstract(const Json& digest) {
  if (!digest.is_object() || digest.empty()) return "";
  // Covers only title, purpose, summary and key symbols. Citations and source files are left out,
  // so a digest whose cited lines merely moved keeps its abstract and does not mark other pages as
  // changed.
  std::string joined = utils::json_given_text(digest, "title");
  // The NUL keeps neighbouring fields apart: title "ab" with purpose "c" must not hash like title
  // "a" with purpose "bc".
  joined += '\0';
  joined += utils::json_given_text(digest, "purpose");
  joined += '\0';
  joined += utils::json_given_text(digest, "summary");
  for (const Json& symbol : utils::json_list_member(digest, "key_symbols")) {
    joined += '\0';
    if (utils::py_truthy(symbol)) joined += utils::py_str(symbol);
  }
  return text_hash(joined);
}

std::set<std::string> changed_abstracts(const DigestMap& before, const DigestMap& after) {
  static const Json absent;
  const auto abstract_in = [](const DigestMap& map, const std::string& page_id) {
    const auto found = map.find(page_id);
    // A page missing from one map gets the abstract "", as an empty digest does, so a page added
    // or removed with a non-empty digest counts as changed when the hash differs from "".
    return digest_abstract(found == map.end() ? absent : found->second);
  };
  std::set<std::string> ids;
  for (const auto& [page_id, digest] : before) ids.insert(page_id);
  for (const auto& [page_id, digest] : after) ids.insert(page_id);
  std::set<std::string> changed;
  for (const std::string& page_id : ids) {
    if (abstract_in(before, page_id) != abstract_in(after, page_id)) changed.insert(page_id);
  }
  return changed;
}

std::set<std::string> synthesis_dependents(const std::vector<PagePlan>& plans, const std::set<std::string>& changed) {
  std::set<std::string> dependents;
  if (changed.empty()) return dependents;
  for (const PagePlan& plan : plans) {
    // A page that lists children depends on those alone, whatever its type. A page without
    // children depends on any change at all if its type is a synthesis type, and on none
    // otherwise.
    const bool depends =
        plan.children.empty()
            ? plan_type(plan).synthesis
            : std::any_of(plan.children.begin(), plan.children.end(),
                          [&](const std::string& child) { return changed.contains(child); });
    if (depends) dependents.insert(plan.page_id);
  }
  return dependents;
}

std::pair<std::vector<Digest>, std::set<std::string>> render_digest_blocks(const DigestMap& digests,
                                                                           const PagePlan& plan,
                                                                           const IndexedAmong& indexed) {
  // No children means no filter: every digest but the page's own is then selected.
  const std::set<std::string> wanted(plan.children.begin(), plan.children.end());
  // By page id, byte order of UTF-8 being code point order.
  std::vector<std::pair<const std::string*, const Json*>> selected;
  // Pointers into `digests` avoid copying the records; they are used only within this call, while
  // the map is alive.
  for (const auto& [page_id, digest] : digests) {
    if (page_id == plan.page_id) continue;
    if (!wanted.empty() && !wanted.contains(page_id)) continue;
    selected.emplace_back(&page_id, &digest);
  }
  std::sort(selected.begin(), selected.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  if (selected.empty()) return {};

  const auto cited_path = [](const Json& citation) {
    const Json* path = utils::json_member(citation, "path");
    return path ? norm(utils::py_str(*path)) : std::string();
  };
  // The cited paths of all selected digests are gathered first, so that `indexed` is asked once,
  // with each normalised path given a single time.
  std::set<std::string> cited;
  for (const auto& [page_id, digest] : selected) {
    for (const Json& citation : utils::json_list_member(*digest, "citations")) {
      std::string path = cited_path(citation);
      if (!path.empty()) cited.insert(std::move(path));
    }
  }
  const std::set<std::string> known = indexed(std::vector<std::string>(cited.begin(), cited.end()));

  std::vector<Digest> blocks;
  std::set<std::string> files;
  for (const auto& [page_id, digest] : selected) {
    std::vector<std::string> lines;
    // Only the first block carries the common heading. Blocks must therefore stay in this order,
    // or the heading would end up between digests.
    if (blocks.empty()) lines.emplace_back(DIGESTS_HEADING);
    const std::string title = utils::json_given_text(*digest, "title");
    lines.push_back("### " + (title.empty() ? *page_id : title));
    if (std::string purpose = utils::json_given_text(*digest, "purpose"); !purpose.empty()) lines.push_back(std::move(purpose));
    if (std::string summary = utils::json_given_text(*digest, "summary"); !summary.empty()) lines.push_back(std::move(summary));
    const Json& symbols = utils::json_list_member(*digest, "key_symbols");
    if (!symbols.empty()) {
      std::vector<std::string> shown;
      for (std::size_t i = 0; i < symbols.size() && i < SHOWN_KEY_SYMBOLS; ++i) shown.push_back(utils::py_str(symbols[i]));
      lines.push_back("Key symbols: " + digest_join(shown, ", "));
    }

    std::vector<std::string> tokens;
    std::vector<Json> seeds;
    std::set<std::tuple<std::string, std::int64_t, std::int64_t>> seen;
    for (const Json& citation : utils::json_list_member(*digest, "citations")) {
      std::string path = cited_path(citation);
      // A citation of a file the index does not know is left out of the sources line, the seeds
      // and the files alike.
      if (path.empty() || !known.contains(path)) continue;
      files.insert(path);
      const std::int64_t start = digest_line(citation, "line_start");
      const std::int64_t given_end = digest_line(citation, "line_end");
      // A missing end becomes the start: start 12 without an end gives "[path:L12-L12]". With
      // neither line the token is "[path:L0]", and its seed starts at 0, which citable() filters
      // out.
      const std::int64_t end = given_end != 0 ? given_end : start;
      tokens.push_back(end != 0 ? fmt::format("[{}:L{}-L{}]", path, start, end) : fmt::format("[{}:L{}]", path, start));
      // `seen` belongs to one digest, so two digests citing the same span each carry a seed for
      // it, and a block keeps its citations when a budget drops the other.
      if (seen.emplace(path, start, end).second) {
        Json seed = Json::object();
        seed["path"] = path;
        seed["line_start"] = start;
        seed["line_end"] = end;
        seeds.push_back(std::move(seed));
      }
    }
    if (!tokens.empty()) {
      // Cut only after the loop, so the cap shortens the visible line while `seeds` and `files`
      // still cover every indexed citation. The min keeps resize from adding empty tokens to a
      // shorter list.
      tokens.resize(std::min(tokens.size(), SHOWN_SOURCES));
      lines.push_back("Sources: " + digest_join(tokens, " "));
    }
    blocks.push_back(Digest{*page_id, digest_join(lines, "\n"), std::move(seeds)});
  }
  return {std::move(blocks), std::move(files)};
}

DigestMap digest_map_from_json(const Json& value) {
  DigestMap digests;
  if (!value.is_object()) return digests;
  for (auto member = value.begin(); member != value.end(); ++member) {
    // Members that are no objects are skipped one by one, so a single malformed entry does not
    // cost the rest of the map.
    if (member->is_object()) digests.emplace(member.key(), Json(*member));
  }
  return digests;
}

std::string wiki_cache_text(const Json& value) {
  utils::JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  return utils::json_dumps(value, options);
}

}  // namespace vantel_zorvane::wiki
