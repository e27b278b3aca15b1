// Where the indexed text writes a name: the lines of the stored file chunks that hold it
// as a whole identifier outside comments (string literals count: `getattr(x, "name")`
// is a use). The dead-code query calls a candidate no more than likely dead while its
// name stands anywhere but in its own definition, since a use the binder cannot see
// (a name built at run time, a value passed on, another language) shows there.
//
// Comments are read by the language's own marks (`#`, `//` and `/* */`, `--`), strings by
// their quotes, Python's triple quotes and JavaScript's template literals across lines
// of one chunk. Free functions; the database reader runs on the caller's connection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::quality {

// One line of an indexed file.
struct TextSite {
  std::int64_t file_id = 0;
  std::int64_t line = 0;
  bool operator==(const TextSite&) const = default;
};

// How a language marks its comments.
enum class CommentStyle { none, hash, slash, hash_and_slash, dashes };

// The style of a language of the index (exact name, as files.language holds it).
CommentStyle comment_style(std::string_view language);

// The 0-based numbers of the lines of `text` (lines at LF) that hold `word` as a whole
// identifier (no letter, digit, `_`, `$` or non-ASCII byte goes on from its ends) outside
// the comments of `style`. The text is read from its start, outside any comment or string.
std::vector<std::int64_t> lines_naming(std::string_view text, std::string_view word, CommentStyle style);

// The most sites word_sites returns for one word: enough to tell a candidate's own lines
// from others.
inline constexpr std::size_t MAX_WORD_SITES = 4096;

// The lines of the index's chunks that name `word` as lines_naming reads them, by file id
// and line; at most MAX_WORD_SITES. Names of fewer than three bytes read every chunk (the
// trigram index cannot narrow them). An empty word names nothing.
std::vector<TextSite> word_sites(storage::Database& db, std::string_view word);

// word_sites of several words, those of identifier bytes alone found in one read of every
// chunk: the dead-code query's names, whose reads one by one would read the chunks naming
// each again for every candidate of that name.
std::map<std::string, std::vector<TextSite>> identifier_sites(storage::Database& db,
                                                               const std::vector<std::string>& words);

}  // namespace vantel_zorvane::quality
