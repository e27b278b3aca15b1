// The parts of a research note that follow from its question and answer alone: its title,
// its page id, the citations it keeps and the text of its file. A note files one deep answer
// of the wiki's ask as a page under "Research Notes", in the wiki directory's notes/ folder.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::wiki {

// The most cited paths one note keeps.
inline constexpr std::size_t NOTE_MAX_SOURCES = 20;
// From this many stored notes on, a note with a new page id is refused.
inline constexpr std::size_t MAX_NOTES = 200;
// The most characters of a note's title; a longer one is cut to NOTE_TITLE_CUT and "...".
inline constexpr std::size_t NOTE_TITLE_CHARS = 100;
inline constexpr std::size_t NOTE_TITLE_CUT = 97;
// The most slug characters of a note's page id; a longer slug gets a digest of the question.
inline constexpr std::size_t NOTE_SLUG_CHARS = 60;
// The folder of the notes in a branch's wiki directory.
inline constexpr std::string_view NOTES_DIR = "notes";

inline constexpr std::string_view NOTE_EMPTY_ERROR = "a research note needs a non-empty query and answer";

// The text of the refusal at the cap.
std::string note_cap_error();

// The title of a note: the question with its runs of white space made one blank and none
// at either end, cut to 97 characters (trailing white space dropped) and "..." when it is
// longer than 100. Empty for a question of white space alone.
std::string note_title(std::string_view query);

// The page id of a note: "note-" and the first 60 characters of the title's slug with "-"
// trimmed from both ends ("question" when nothing is left), then, when the slug is longer
// than 60 characters, "-" and the first 8 hex digits of the SHA-256 of the question with its
// white space collapsed, trimmed and lower-cased. Only letters, digits and "-": the note's
// file always lies directly in notes/.
std::string note_page_id(std::string_view title, std::string_view query);

// The note's file, relative to the wiki directory: "notes/<page id>.md".
std::string note_rel_path(std::string_view page_id);

// The citations a note keeps: per normalized path (empty and `excluded` ones dropped), the
// first citation of it with its normalized path, ranked by whether the answer cites the path
// itself (those first), then by how often it is cited, then by path; the first
// NOTE_MAX_SOURCES of them.
std::vector<nlohmann::ordered_json> rank_note_citations(const std::vector<nlohmann::ordered_json>& citations,
                                                        std::string_view answer,
                                                        const std::function<bool(const std::string&)>& excluded);

// The note's text before its sources are appended: the title heading, the provenance line
// with `now` (ISO 8601) and the model when one is given, and the answer stripped, ending in
// a line feed.
std::string note_markdown(std::string_view title, std::string_view answer, std::string_view now,
                          const std::optional<std::string>& model);

}  // namespace vantel_zorvane::wiki
