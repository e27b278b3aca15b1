// The one shape of the wiki tool's ask answer: mode, question and answer, the retrieved
// sections best first, one citations list every section points into by place, whether the
// budget cut the answer, and the optional fields.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// How many of a section's citations (its first) the answer considers.
inline constexpr std::size_t ASK_CITATIONS_PER_SECTION = 3;
// The most citations the answer's one list holds.
inline constexpr std::size_t ASK_MAX_CITATIONS = 24;

// What the ask handed over. A section is a mapping of which "page_id", "title", "heading",
// "similarity", "stale", "excerpt" and "citations" are read; a citation is a mapping whose
// identity is its ("path", "line_start", "line_end"), passed on whole.
struct WikiAskParts {
  std::string mode;                     // "rag", "answer" or "deep"
  std::string query;
  std::optional<std::string> answer;    // none when the mode writes none
  std::vector<Json> sections;
  std::vector<Json> citations;          // what an answer read, after the sections' own
  Json model;                           // each of these: null leaves the key out
  Json tokens;
  Json note;
  Json decisions;
  Json code;
  Json memories;
  bool truncated = false;
};

// mode, query, answer, sections (page_id, title, heading, similarity, stale, excerpt, cites),
// citations, truncated, then model, tokens, note, decisions, code and memories when not null.
// A section's citations go into the list whole or not at all (at most
// ASK_CITATIONS_PER_SECTION of them, ASK_MAX_CITATIONS in all), and a section whose
// citations did not all make it names none.
Json build_wiki_ask_response(const WikiAskParts& parts);

// The one citations list and each section's places in it (0-based), in section order.
std::pair<Json, std::vector<std::vector<std::size_t>>> ask_citations(const std::vector<Json>& sections,
                                                                      const std::vector<Json>& extra);

}  // namespace vantel_zorvane::tool_handlers
