/*
 * Finds the lines on which indexed text names a word, with a scanner that skips comments but still
 * reads the text of strings. comment_style picks the marks to skip, scan_names walks the bytes and
 * counts lines, and the callback handed to it decides whether a name stands at a byte.
 * lines_naming looks for one word in one text, and word_sites applies it to the stored chunks.
 * identifier_sites instead looks up each identifier met in a set of wanted words, so one pass
 * serves them all. No scanner state carries over from one chunk to the next.
 */
#include "vantel_zorvane/quality/name_mentions.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>

#include "vantel_zorvane/storage/database/code_text.h"

namespace vantel_zorvane::quality {

namespace {

// Sorted by name; the languages left out have no comments of their own (Markdown, JSON).
constexpr std::array<std::string_view, 13> HASH_LANGUAGES = {
    "config", "dockerfile", "elixir", "env",  "gitattributes", "gitignore", "gomod",
    "makefile", "python",   "ruby",   "shell", "toml",         "yaml"};
constexpr std::array<std::string_view, 15> SLASH_LANGUAGES = {
    "c",      "cpp",   "csharp", "dart", "go",  "gradle",     "java", "javascript",
    "kotlin", "rust",  "scala",  "swift", "tsx", "typescript", "vue"};

bool among(std::span<const std::string_view> set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// The cast matters where char is signed: a UTF-8 byte would be negative there and fail the 0x80
// test. With it, all bytes of a non-ASCII letter count, so a name such as `naïve` stays in one
// piece.
bool identifier_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '_' ||
         byte == '$' || byte >= 0x80;
}

}  // namespace

// A language in neither list nor named here gets `none`: no comment is skipped, so names inside
// its comments count as mentions.
CommentStyle comment_style(std::string_view language) {
  if (among(HASH_LANGUAGES, language)) return CommentStyle::hash;
  if (among(SLASH_LANGUAGES, language)) return CommentStyle::slash;
  if (language == "php") return CommentStyle::hash_and_slash;
  if (language == "sql") return CommentStyle::dashes;
  return CommentStyle::none;
}

namespace {

// Walks `text` from its start, outside any comment or string, and asks `match` at each byte
// of code or string text that may start a name; `match(at, line)` answers how many bytes
// the name it took spans, 0 for none there.
template <class Match>
void scan_names(std::string_view text, CommentStyle style, Match&& match) {
  const bool hash = style == CommentStyle::hash || style == CommentStyle::hash_and_slash;
  const bool slash = style == CommentStyle::slash || style == CommentStyle::hash_and_slash;
  // Python's triple quotes and JavaScript's backquotes hold strings over several lines;
  // ' and " end at the line's end whatever the language.
  const bool triple_quotes = style == CommentStyle::hash;
  enum class State { code, line_comment, block_comment, string };
  State state = State::code;
  std::string_view closing;  // the quote that ends the string being read
  std::int64_t line = 0;
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    const char c = text[at];
    // Line ends are handled before any state is looked at, so the count also advances inside
    // comments and strings. A one-byte quote left open is dropped here, which keeps a stray
    // apostrophe from turning the following lines into string text; a backquote or triple quote
    // stays open.
    if (c == '\n') {
      ++line;
      ++at;
      if (state == State::line_comment) state = State::code;
      if (state == State::string && closing.size() == 1 && closing != "`") state = State::code;
      continue;
    }
    const std::string_view rest = text.substr(at);
    if (state == State::line_comment) {
      ++at;
      continue;
    }
    if (state == State::block_comment) {
      if (rest.starts_with("*/")) {
        state = State::code;
        at += 2;
      } else {
        ++at;
      }
      continue;
    }
    if (state == State::string) {
      if (c == '\\') {
        // An escape takes two bytes so that `\"` does not close the string. Before a line end only
        // the backslash is taken, since the newline branch has to see the LF to count it.
        at += at + 1 < size && text[at + 1] != '\n' ? 2 : 1;
        continue;
      }
      if (rest.starts_with(closing)) {
        state = State::code;
        at += closing.size();
        continue;
      }
    } else {
      if ((hash && c == '#') || (slash && rest.starts_with("//")) ||
          (style == CommentStyle::dashes && rest.starts_with("--"))) {
        // The position stays on the mark; the next round steps over it as comment text.
        state = State::line_comment;
        continue;
      }
      if (slash && rest.starts_with("/*")) {
        state = State::block_comment;
        at += 2;
        continue;
      }
      if (c == '"' || c == '\'' || (slash && c == '`')) {
        const bool triple = triple_quotes && (rest.starts_with("\"\"\"") || rest.starts_with("'''"));
        closing = rest.substr(0, triple ? 3 : 1);
        state = State::string;
        at += closing.size();
        continue;
      }
    }
    // Reached from code and from string text alike, which is how names in literals are found. When
    // nothing is taken, the rest of an identifier is skipped whole, so `match` is not asked again
    // in its middle.
    if (const std::size_t taken = match(at, line)) {
      at += taken;
      continue;
    }
    if (!identifier_byte(c)) {
      ++at;
      continue;
    }
    while (at < size && identifier_byte(text[at])) ++at;
  }
}

// A leading digit passes, as the test is on bytes and not on a language's grammar; the empty word
// fails.
bool is_identifier(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), identifier_byte);
}

}  // namespace

std::vector<std::int64_t> lines_naming(std::string_view text, std::string_view word, CommentStyle style) {
  std::vector<std::int64_t> lines;
  // The callback calls front() and back() on the word, which need at least one byte.
  if (word.empty()) return lines;
  scan_names(text, style, [&](std::size_t at, std::int64_t line) -> std::size_t {
    // Only an identifier's first byte starts a match, and only where the word ends does
    // the text stop being one; a word of other bytes (`~standard`) is itself its bound.
    const bool after_identifier = at > 0 && identifier_byte(text[at - 1]) && identifier_byte(word.front());
    if (after_identifier || !text.substr(at).starts_with(word)) return 0;
    const std::size_t end = at + word.size();
    // With the word `get` and the text `get_x get`, the prefix at 0 is refused because `_` follows
    // at 3; the one at 6 ends at 9, the text's end, and is taken.
    if (end != text.size() && identifier_byte(text[end]) && identifier_byte(word.back())) return 0;
    // Line numbers only grow during a scan, so comparing with the last one is enough to list a
    // line once.
    if (lines.empty() || lines.back() != line) lines.push_back(line);
    return word.size();
  });
  return lines;
}

std::map<std::string, std::vector<TextSite>> identifier_sites(storage::Database& db,
                                                               const std::vector<std::string>& words) {
  std::map<std::string, std::vector<TextSite>> out;
  std::unordered_set<std::string_view> wanted;
  for (const auto& word : words) {
    if (is_identifier(word)) {
      out.emplace(word, std::vector<TextSite>{});
    } else {
      out.emplace(word, word_sites(db, word));
    }
  }
  for (const auto& [word, sites] : out) {
    // The views point at the keys of `out`, whose map nodes do not move; no entry may be erased
    // while `wanted` is in use.
    if (is_identifier(word)) wanted.insert(word);
  }
  if (wanted.empty()) return out;
  std::size_t full = 0;  // words that hold MAX_WORD_SITES sites
  const auto rows = db.fetchall(
      "SELECT c.rowid, c.start_line, coalesce(c.exact, c.text), f.language FROM code_chunks c JOIN files f ON f.id = "
      "c.rowid / " + std::to_string(storage::CODE_CHUNK_STRIDE) + " ORDER BY c.rowid");
  for (const auto& row : rows) {
    const std::int64_t file_id = row.at(0).as_int() / storage::CODE_CHUNK_STRIDE;
    const std::int64_t first = row.at(1).as_int();
    const std::string& text = row.at(2).as_text();
    scan_names(text, comment_style(row.at(3).as_text()), [&](std::size_t at, std::int64_t line) -> std::size_t {
      if (!identifier_byte(text[at]) || (at > 0 && identifier_byte(text[at - 1]))) return 0;
      std::size_t end = at;
      while (end < text.size() && identifier_byte(text[end])) ++end;
      const std::string_view name(text.data() + at, end - at);
      if (!wanted.contains(name)) return 0;
      auto& sites = out.find(std::string(name))->second;
      if (sites.size() < MAX_WORD_SITES && (sites.empty() || sites.back() != TextSite{file_id, first + line})) {
        sites.push_back({file_id, first + line});
        // Counted once per word, since a list that has reached the cap takes no further site.
        if (sites.size() == MAX_WORD_SITES) ++full;
      }
      return end - at;
    });
    // Stops only when all wanted words are full; one rare name keeps the scan going to the last
    // chunk. The rows are already fetched, so this saves scanning, not reading.
    if (full == wanted.size()) break;
  }
  return out;
}

std::vector<TextSite> word_sites(storage::Database& db, std::string_view word) {
  std::vector<TextSite> sites;
  if (word.empty()) return sites;
  // GLOB keeps case and reads the trigram index; an identifier holds none of its marks
  // (`*`, `?`, `[`), and one that does is left to the full read.
  const bool narrowed = word.size() >= 3 && word.find_first_of("*?[]") == std::string_view::npos;
  const std::string columns =
      "SELECT c.rowid, c.start_line, coalesce(c.exact, c.text), f.language FROM code_chunks c JOIN files f ON f.id = "
      "c.rowid / " + std::to_string(storage::CODE_CHUNK_STRIDE);
  const auto rows = narrowed
                        ? db.fetchall(columns + " WHERE c.text GLOB ? ORDER BY c.rowid", {"*" + std::string(word) + "*"})
                        : db.fetchall(columns + " ORDER BY c.rowid");
  for (const auto& row : rows) {
    const std::int64_t file_id = row.at(0).as_int() / storage::CODE_CHUNK_STRIDE;
    const std::int64_t first = row.at(1).as_int();
    // The GLOB only preselects chunks holding the bytes somewhere; word bounds and comments are
    // judged here.
    for (const auto line : lines_naming(row.at(2).as_text(), word, comment_style(row.at(3).as_text()))) {
      sites.push_back({file_id, first + line});
      if (sites.size() >= MAX_WORD_SITES) return sites;
    }
  }
  return sites;
}

}  // namespace vantel_zorvane::quality
