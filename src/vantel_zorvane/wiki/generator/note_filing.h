// Filing a research note: one deep answer of the wiki's ask saved as a page of the branch's
// wiki, under "Research Notes": its file notes/<page id>.md in the wiki directory, its page
// row with the indexed files it cites as sources, and its chunks for search.
//
// Any thread. The index is read and written under the host's database lock; the note's
// chunks are embedded without it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace vantel_zorvane::embedding {
class EmbeddingEngine;
}

namespace vantel_zorvane::wiki {

inline constexpr std::string_view SOURCES_HEADING = "## Sources";
inline constexpr std::string_view NOTE_IMPORTANCE = "low";
inline constexpr std::string_view NOTE_DESCRIPTION_PREFIX = "Research note: ";

// `markdown` followed by a "## Sources" list with one line per citation record (a JSON
// array): "- [path:Lx-Ly]" (format_citation) for one with lines, "- `path`" for one
// without (or with lines that are no whole numbers); records without a path, and repeated
// lines, are left out. `markdown` unchanged when no line is left.
std::string append_sources(std::string_view markdown, const nlohmann::ordered_json& citations);

// What a note is filed with: the branch's generator (its repository, branch, wiki directory,
// settings and exclusions), the engine its chunks are embedded with (none: the embedding
// pass embeds them later) and the lock every index access of the host takes. All outlive
// the filing.
struct NoteFiling {
  WikiGenerator& generator;
  embedding::EmbeddingEngine* engine;
  std::recursive_mutex& db_lock;
};

// Files `answer` to `query` as the note note_page_id names, replacing the note of the same
// id (its row id stays), and answers {"page_id", "rel_path", "source_files"}. The note keeps
// the citations rank_note_citations keeps (paths the generator excludes left out); its
// sources are those of them that are indexed files, with their index content hashes. `now`
// (ISO 8601) stamps the note; empty: now_iso(). Throws std::invalid_argument with
// NOTE_EMPTY_ERROR for an empty query or answer and with note_cap_error() for a new id once
// the branch holds MAX_NOTES notes, std::runtime_error when the generator keeps no wiki
// directory; nothing is written then. Throws std::system_error when the file cannot be
// written, before the index is changed.
nlohmann::ordered_json file_research_note(const NoteFiling& host, std::string_view query, std::string_view answer,
                                          const nlohmann::ordered_json& citations,
                                          const std::optional<std::string>& model, std::string_view now = {});

}  // namespace vantel_zorvane::wiki
