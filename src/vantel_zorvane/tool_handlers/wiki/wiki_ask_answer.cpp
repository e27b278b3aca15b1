/*
 * Merges the citations of an answer's sections into one numbered list and builds the answer's JSON
 * around it. ask_citations gathers records by identity, gives each section the positions of its
 * own, and lets extra citations fill the room left. build_wiki_ask_response then writes sections
 * and citations from that one result, so the numbers in a section's "cites" index the "citations"
 * beside them.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_answer.h"

#include <stdexcept>

#include "vantel_zorvane/utils/pyjson.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// A missing key, a null value and an argument that is no map all give null, so callers need no
// separate checks.
Json field(const Json& mapping, const char* key) {
  if (!mapping.is_object()) return nullptr;
  const auto found = mapping.find(key);
  return found == mapping.end() ? Json() : *found;
}

// Two citations are one when their path, first and last line are equal (1 and 1.0 too).
Json identity(const Json& citation) {
  return Json::array({field(citation, "path"), field(citation, "line_start"), field(citation, "line_end")});
}

bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_structured()) return !value.empty();
  return true;
}

// The two members grow together, so an index found in the ids is also the record's place in the
// list. Adding does not look for duplicates: callers ask for the place first. Taking moves the
// list out but leaves the ids, so it comes last.
class CitationList {
 public:
  std::optional<std::size_t> place(const Json& id) const {
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      if (ids_[i] == id) return i;
    }
    return std::nullopt;
  }
  void add(const Json& id, const Json& citation) {
    ids_.push_back(id);
    list_.push_back(citation);
  }
  std::size_t size() const { return ids_.size(); }
  Json take() { return std::move(list_); }

 private:
  std::vector<Json> ids_;
  Json list_ = Json::array();
};

}  // namespace

std::pair<Json, std::vector<std::vector<std::size_t>>> ask_citations(const std::vector<Json>& sections,
                                                                      const std::vector<Json>& extra) {
  CitationList list;
  std::vector<std::vector<std::size_t>> places;
  for (const Json& section : sections) {
    // The section's own citations: its first few, one record per identity (the later one).
    std::vector<std::pair<Json, Json>> own;
    const Json cited = field(section, "citations");
    if (cited.is_array()) {
      for (std::size_t i = 0; i < cited.size() && i < ASK_CITATIONS_PER_SECTION; ++i) {
        const Json id = identity(cited[i]);
        auto same = std::find_if(own.begin(), own.end(), [&](const auto& entry) { return entry.first == id; });
        if (same != own.end()) {
          // The later record takes over the earlier one's position, so places keep the order of
          // first appearance.
          same->second = cited[i];
        } else {
          own.emplace_back(id, cited[i]);
        }
      }
    }
    std::vector<const std::pair<Json, Json>*> fresh;
    for (const auto& entry : own) {
      if (!list.place(entry.first)) fresh.push_back(&entry);
    }
    // All or none: with room for two and three fresh citations, none is added, and a later section
    // with fewer may still fit.
    if (list.size() + fresh.size() <= ASK_MAX_CITATIONS) {
      for (const auto* entry : fresh) list.add(entry->first, entry->second);
    }
    std::vector<std::size_t> section_places;
    for (const auto& entry : own) {
      const std::optional<std::size_t> at = list.place(entry.first);
      // One citation without a place empties the section's places, so a section never shows only
      // part of the citations considered for it.
      if (!at) {
        section_places.clear();
        break;
      }
      section_places.push_back(*at);
    }
    places.push_back(std::move(section_places));
  }
  for (const Json& citation : extra) {
    const Json id = identity(citation);
    // Extras go in one by one up to the limit, and one equal to a listed record is dropped,
    // leaving the listed one.
    if (list.size() < ASK_MAX_CITATIONS && !list.place(id)) list.add(id, citation);
  }
  return {list.take(), std::move(places)};
}

Json build_wiki_ask_response(const WikiAskParts& parts) {
  auto [citations, places] = ask_citations(parts.sections, parts.citations);
  if (places.size() != parts.sections.size()) throw std::logic_error("every section needs its places");
  Json sections = Json::array();
  for (std::size_t i = 0; i < parts.sections.size(); ++i) {
    const Json& section = parts.sections[i];
    const Json excerpt = field(section, "excerpt");
    Json cites = Json::array();
    for (std::size_t place : places[i]) cites.push_back(place);
    // A text excerpt passes as it is, a falsy one becomes an empty text, and any other value is
    // written out as a literal, so the field is always text.
    sections.push_back({{"page_id", field(section, "page_id")},
                        {"title", field(section, "title")},
                        {"heading", field(section, "heading")},
                        {"similarity", field(section, "similarity")},
                        {"stale", truthy(field(section, "stale"))},
                        {"excerpt", !truthy(excerpt) ? Json("")
                                    : excerpt.is_string() ? excerpt
                                                          : Json(utils::py_literal(excerpt))},
                        {"cites", std::move(cites)}});
  }
  Json answer = {{"mode", parts.mode},
                 {"query", parts.query},
                 {"answer", parts.answer ? Json(*parts.answer) : Json()},
                 {"sections", std::move(sections)},
                 {"citations", std::move(citations)},
                 {"truncated", parts.truncated}};
  const std::pair<const char*, const Json*> optional[] = {{"model", &parts.model},     {"tokens", &parts.tokens},
                                                          {"note", &parts.note},       {"decisions", &parts.decisions},
                                                          {"code", &parts.code},       {"memories", &parts.memories}};
  for (const auto& [key, value] : optional) {
    // A null part leaves its key out entirely, unlike "answer", which is written as null when
    // absent.
    if (!value->is_null()) answer[key] = *value;
  }
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
