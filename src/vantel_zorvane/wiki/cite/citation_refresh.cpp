/*
 * Moves the line citations of the stored wiki pages to where the cited declarations stand now, and
 * reports those it cannot place. For a row of the wiki store the page file is read, refresh_page
 * works out the moves and the changed stored citations, and in write mode these go into the page
 * file, the row and the page digests. Moves are keyed by the range as it stood before the run, so
 * text, cached prose, stored rows and digests can be changed independently with the same map. One
 * CitedFiles serves the whole run, and digests are written once after the last page. The entry
 * that takes the wiki lock falls back to a run that only reports when another writer holds it.
 */
#include "vantel_zorvane/wiki/cite/citation_refresh.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const logging::Logger& refresh_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.citation_refresh");
  return logger;
}

// A backticked run of 2 to 80 characters on one line.
const utils::Regex& refresh_claim_ident_pattern() {
  static const utils::Regex pattern("`([^`\\n]{2,80})`");
  return pattern;
}

// A sentence end (white space after ".", "!" or "?" before a capital or a backtick) or a
// blank line. The explicit class gives \s Python's reach (U+001C..U+001F).
const utils::Regex& refresh_sentence_break_pattern() {
  static const utils::Regex pattern("(?<=[.!?])[\\s\\x{1c}-\\x{1f}]+(?=[A-Z`])|\\n\\n");
  return pattern;
}

// Where a backticked token stops being a name: a call, white space, an assignment, a colon.
const utils::Regex& refresh_name_end_pattern() {
  static const utils::Regex pattern("[(\\s\\x{1c}-\\x{1f}=:]");
  return pattern;
}

// A JSON value as the text it reports under: a text as itself, nothing as empty, any other
// value as its JSON text.
std::string refresh_text_of(const Json& map, const char* field) {
  if (!map.is_object()) return {};
  const auto it = map.find(field);
  if (it == map.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The key of a stored citation, or none when its lines are no numbers.
std::optional<CitationKey> refresh_stored_key(const Json& citation) {
  if (!citation.is_object()) return std::nullopt;
  try {
    return stored_citation_key(citation);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// A text field of a citation map; empty when missing or not a text.
std::string refresh_string_field(const Json& map, const char* field) {
  if (!map.is_object()) return {};
  const auto it = map.find(field);
  return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What holds the declaration of `fqn`: the fqn without its repeat number ("#2") and its last
// dotted part.
std::string refresh_container(std::string_view fqn) {
  // Example: "pkg.mod.C.run#2" loses "#2" and then ".run", which leaves "pkg.mod.C"; a bare "load"
  // has no container and gives an empty text. For "ns::run" the cut is at the second colon and
  // leaves "ns:", so the result serves for comparison with other results of this function, not as
  // a name to show.
  if (const auto mark = fqn.rfind('#'); mark != std::string_view::npos &&
                                         fqn.find_first_not_of("0123456789", mark + 1) == std::string_view::npos) {
    fqn = fqn.substr(0, mark);
  }
  const auto dot = fqn.find_last_of(".:");
  return std::string(dot == std::string_view::npos ? std::string_view() : fqn.substr(0, dot));
}

std::int64_t refresh_distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

// A page file as a row's rel_path leads to it below the wiki directory.
struct RefreshPageFile {
  enum class Verdict { text, absent, outside };
  Verdict verdict = Verdict::absent;
  std::string relative;  // "/"-separated, without "." or empty steps
  std::string text;      // line ends read as line feeds
};

// Reads the page file of `rel_path` below `wiki_dir`. `outside` for an absolute path, a ".."
// step, a symbolic link on the way (never followed) or a path that canonically leaves the
// directory; `absent` when no regular file is there. Throws when the file cannot be read,
// is larger than MAX_PAGE_FILE_BYTES or is not UTF-8.
RefreshPageFile refresh_read_page(const fs::path& wiki_dir, const std::string& rel_path) {
  using Verdict = RefreshPageFile::Verdict;
  RefreshPageFile page;
  // The system's file calls end a path at the first NUL, so such a path would be checked as one
  // name and opened as another.
  if (rel_path.find('\0') != std::string::npos) return {Verdict::outside, {}, {}};
  const fs::path given(rel_path);
  // The two root tests go beyond is_absolute for Windows, where "C:page.md" and "\page.md" are not
  // absolute and yet would replace all or part of wiki_dir when joined to it.
  if (given.is_absolute() || given.has_root_name() || given.has_root_directory()) return {Verdict::outside, {}, {}};
  // Builds the relative path step by step: "a/./b//c.md" becomes "a/b/c.md". A trailing slash
  // shows up as an empty last step and is dropped too.
  for (const fs::path& part : given) {
    if (part == "..") return {Verdict::outside, {}, {}};
    if (part.empty() || part == ".") continue;
    if (!page.relative.empty()) page.relative += '/';
    page.relative += part.string();
  }
  if (page.relative.empty()) return {Verdict::absent, {}, {}};
  std::error_code error;
  // The weak form is needed because the page may not exist; it resolves links in the part of the
  // path that does. An error in either call counts as outside, since the place of the file is then
  // unknown.
  const fs::path base = fs::weakly_canonical(wiki_dir, error);
  const fs::path resolved = error ? fs::path() : fs::weakly_canonical(wiki_dir / page.relative, error);
  if (error) return {Verdict::outside, {}, {}};
  // Compares whole path steps, not characters, so "/w/wiki2/a.md" does not pass as below
  // "/w/wiki". All steps of the base must match and at least one more must follow, which also
  // rules out the directory itself.
  const auto mismatch = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  if (mismatch.first != base.end() || mismatch.second == resolved.end()) return {Verdict::outside, {}, {}};
  utils::FileReadError failure;
  utils::FileReadOptions options;
  options.limit = MAX_PAGE_FILE_BYTES;
  const std::optional<std::string> bytes = utils::read_regular_file_below(wiki_dir, page.relative, failure, options);
  if (!bytes) {
    // These two codes mean that a step on the way is not a plain directory, so the row gets a
    // warning. The codes on the next line mean that there is no page to refresh, and the caller
    // passes over the row silently.
    if (failure.code == ELOOP || failure.code == ENOTDIR) return {Verdict::outside, {}, {}};
    if (failure.code == ENOENT || failure.code == EISDIR || failure.not_regular) return {Verdict::absent, {}, {}};
    const fs::path path = wiki_dir / page.relative;
    // The errors thrown from here on are not caught in refresh_citations, so one unreadable page
    // ends the run instead of being reported as a warning.
    if (failure.code == EFBIG) {
      throw std::runtime_error(fmt::format("the wiki page {} holds more than the {} bytes a citation refresh reads",
                                           path.string(), MAX_PAGE_FILE_BYTES));
    }
    throw std::system_error(failure.code, std::generic_category(), "cannot read the wiki page " + path.string());
  }
  if (!utils::is_valid_utf8(*bytes)) {
    throw std::runtime_error(fmt::format("the wiki page {} is not valid UTF-8", (wiki_dir / page.relative).string()));
  }
  page.text.reserve(bytes->size());
  // "a\r\nb\rc" is read as "a\nb\nc". The caller compares the rewritten text with this form, so
  // carriage returns alone do not make a page count as changed, but a page that is rewritten is
  // written with line feeds.
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    if ((*bytes)[i] == '\r') {
      page.text.push_back('\n');
      if (i + 1 < bytes->size() && (*bytes)[i + 1] == '\n') ++i;
    } else {
      page.text.push_back((*bytes)[i]);
    }
  }
  page.verdict = Verdict::text;
  return page;
}

// The page digests of one run: read at the first page whose citations moved, written once
// at the end unless the file could not be read as an object.
class RefreshDigests {
 public:
  explicit RefreshDigests(fs::path path) : path_(std::move(path)) {}

  // Moves the citations of `page_id`'s digest by `moves`.
  void move(const std::string& page_id, const CitationMoves& moves, CitationRefresh& result) {
    // Loading waits for the first moved page, so a run without moves neither reads the file nor
    // warns about it. After a failed load read_ stays true and digests_ empty, so the warning
    // comes once and later calls return at the next line.
    if (!read_) load(result);
    if (!digests_) return;
    const auto digest = digests_->find(page_id);
    if (digest == digests_->end() || !digest->is_object()) return;
    const auto citations = digest->find("citations");
    if (citations == digest->end() || !citations->is_array()) return;
    // An entry is looked up once, by the range it holds before the change. With moves 10-12 to
    // 20-22 and 20-22 to 30-32, an entry at 10-12 therefore ends at 20-22 and is not carried on to
    // 30-32.
    for (Json& citation : *citations) {
      const std::optional<CitationKey> key = refresh_stored_key(citation);
      if (!key) continue;
      const auto moved = moves.find(*key);
      if (moved == moves.end()) continue;
      citation["line_start"] = moved->second.start;
      citation["line_end"] = moved->second.end;
    }
  }

  // A failed write becomes a warning and not an error, because the pages and rows of the run have
  // been changed by then and the result must still reach the caller.
  void write(const RefreshOptions& options, CitationRefresh& result) {
    if (!digests_) return;
    utils::JsonDumpOptions dump;
    dump.indent = 2;
    dump.ensure_ascii = false;
    try {
      options.write_file(path_, utils::json_dumps(*digests_, dump));
    } catch (const std::exception& error) {
      result.warnings.push_back(fmt::format("could not write the page digests {}: {}", path_.string(), error.what()));
    }
  }

 private:
  void load(CitationRefresh& result) {
    read_ = true;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path_, error);
    // Tested before `error`, which may be set for a missing file as well. A missing file counts as
    // an empty object, whereas one that exists but cannot be read as an object leaves digests_
    // unset, so that write() does not replace it.
    if (status.type() == fs::file_type::not_found) {
      digests_ = Json::object();
      return;
    }
    std::optional<Json> read = error ? std::nullopt : read_json_object(path_);
    if (!read) {
      result.warnings.push_back(fmt::format(
          "the page digests {} are not a readable JSON object; left as they were, their citations not moved",
          path_.string()));
      return;
    }
    digests_ = std::move(*read);
  }

  fs::path path_;
  bool read_ = false;
  std::optional<Json> digests_;  // none until read, and when the file is kept as it is
};

// Restates the moves in the store's own types, old range to new start and end, so that the store
// gets the same moves as the page text.
storage::WikiCitationMoves refresh_store_moves(const CitationMoves& moves) {
  storage::WikiCitationMoves out;
  for (const auto& [key, lines] : moves) out.emplace(storage::WikiCitedRange{key.path, key.line_start, key.line_end},
                                                     std::pair{lines.start, lines.end});
  return out;
}

}  // namespace

Json LostCitation::to_json() const {
  return Json{{"page_id", page_id}, {"path", path}, {"lines", lines}, {"name", name}};
}

CitedFiles::CitedFiles(const storage::SymbolQueries& index, fs::path repo_root)
    : index_(index), line_counts_(std::move(repo_root)) {}

// Asks the index once per path and keeps the answer, also an empty one, for all pages of the run.
// find_again and legacy_anchor return pointers into this list, so it must stay unchanged while
// they are in use.
const std::vector<models::Symbol>& CitedFiles::symbols(const std::string& path) {
  if (const auto known = symbols_.find(path); known != symbols_.end()) return known->second;
  return symbols_.emplace(path, index_.get_symbols_by_path(path)).first->second;
}

bool CitedFiles::indexed(const std::string& path) const { return index_.get_file_by_path(path).has_value(); }

std::int64_t CitedFiles::line_count(const std::string& path) { return line_counts_.of(path).value_or(0); }

// Accepts 12, 12.0, "12" and " +12 " as the number 12; 12.5, "12a", true and null give none.
// Negative numbers within the bound pass, so callers that need a real line must test for that
// themselves.
std::optional<std::int64_t> citation_number(const Json& citation, std::string_view field) {
  if (!citation.is_object()) return std::nullopt;
  const auto it = citation.find(field);
  if (it == citation.end()) return std::nullopt;
  const Json& value = *it;
  std::optional<std::int64_t> number;
  // Must come before the integer test, which the JSON library also answers with true for unsigned
  // values: a number above the signed range would be read there as a wrong, possibly negative one.
  if (value.is_number_unsigned()) {
    const auto whole = value.get<std::uint64_t>();
    if (whole <= static_cast<std::uint64_t>(MAX_STORED_LINE)) number = static_cast<std::int64_t>(whole);
  } else if (value.is_number_integer()) {
    number = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    const double whole = value.get<double>();
    // The range is tested before the cast because converting a double that does not fit the
    // integer type is undefined behaviour. The last test refuses fractions.
    if (std::isfinite(whole) && std::fabs(whole) <= static_cast<double>(MAX_STORED_LINE) && whole == std::trunc(whole)) {
      number = static_cast<std::int64_t>(whole);
    }
  } else if (value.is_string()) {
    const std::string digits = utils::strip(value.get_ref<const std::string&>());
    std::string_view view = digits;
    bool negative = false;
    // One sign at most is taken off: what is left of "+-5" is "-5", which fails the digit test
    // below.
    if (!view.empty() && (view.front() == '+' || view.front() == '-')) {
      negative = view.front() == '-';
      view.remove_prefix(1);
    }
    // Ten digits already exceed MAX_STORED_LINE.
    if (!view.empty() && view.size() <= 10 && view.find_first_not_of("0123456789") == std::string_view::npos) {
      // Cannot throw, since the test above leaves one to ten digits and 9999999999 fits in 64
      // bits. The bound itself is applied at the end, for all forms alike.
      const std::int64_t magnitude = std::stoll(std::string(view));
      number = negative ? -magnitude : magnitude;
    }
  }
  if (!number || *number > MAX_STORED_LINE || *number < -MAX_STORED_LINE) return std::nullopt;
  return number;
}

// Decides the way a citation takes through refresh_page: one with a symbol is followed by that
// symbol, one without is placed by the names in its sentence.
bool is_anchored(const Json& citation) {
  if (!citation.is_object()) return false;
  const auto it = citation.find("symbol");
  return it != citation.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

const models::Symbol* find_again(const std::vector<models::Symbol>& symbols, const Json& citation) {
  const std::int64_t old_start = citation_number(citation, "symbol_start").value_or(0);
  // With an old start of 100 and matches at 90 and 140 the distances are 10 and 40, so 90 wins. On
  // a tie the strict comparison keeps the match that comes first in `symbols`.
  const auto nearest = [&](const auto& matches) {
    const models::Symbol* best = nullptr;
    for (const models::Symbol& symbol : symbols) {
      if (!matches(symbol)) continue;
      if (best == nullptr ||
          refresh_distance(symbol.start_line, old_start) < refresh_distance(best->start_line, old_start)) {
        best = &symbol;
      }
    }
    return best;
  };
  // A declaration of another kind is another declaration, also under the fqn a repeated
  // name's numbering handed on to it.
  const std::string kind = refresh_string_field(citation, "symbol_kind");
  // A citation stored without a kind accepts any kind, so the lack of that field does not make it
  // lost.
  const auto same_kind = [&](const models::Symbol& symbol) {
    return kind.empty() || same_kind_of_declaration(kind, symbol.kind);
  };
  const std::string fqn = refresh_string_field(citation, "symbol");
  if (!fqn.empty()) {
    if (const models::Symbol* same =
            nearest([&](const models::Symbol& symbol) { return symbol.fqn == fqn && same_kind(symbol); })) {
      return same;
    }
  }
  // Only when no fqn matches, by name, and only in the same container: a renamed module
  // function is lost rather than moved onto a namesake method of a class in its file.
  const std::string name = refresh_string_field(citation, "name");
  if (name.empty()) return nullptr;
  // Example: the citation names "m.C.run#2" and only "m.C.run" is left. The fqn no longer matches,
  // but the name "run" and the container "m.C" do, so the citation follows it.
  const std::string container = refresh_container(fqn);
  return nearest([&](const models::Symbol& symbol) {
    return symbol.name == name && same_kind(symbol) && refresh_container(symbol.fqn) == container;
  });
}

std::optional<LineRange> relocated_range(const Json& citation, const models::Symbol& symbol) {
  const auto start = citation_number(citation, "line_start");
  const auto end = citation_number(citation, "line_end");
  const auto old_start = citation_number(citation, "symbol_start");
  const auto old_end = citation_number(citation, "symbol_end");
  if (!start || !end || !old_start || !old_end) return std::nullopt;
  // A citation of the whole declaration takes its new bounds and so grows or shrinks with it:
  // 10-20 becomes 14-30 when the declaration now spans 14-30.
  if (*start == *old_start && *end == *old_end) return LineRange{symbol.start_line, symbol.end_line};
  const std::int64_t shift = symbol.start_line - *old_start;
  LineRange lines{*start + shift, *end + shift};
  // Lines inside the old declaration must not run past the new one. With 10-20 now at 30-35, a
  // citation of 12-18 shifts to 32-38 and is cut to 32-35; one of 17-19 shifts to 37-39 and ends
  // as 35-35. A range that reached outside the old declaration is only shifted.
  if (*old_start <= *start && *end <= *old_end) {
    lines.end = std::min<std::int64_t>(lines.end, symbol.end_line);
    lines.start = std::min(lines.start, lines.end);
  }
  return lines;
}

// Looks back from the citation at `position`, counted in code points, and returns the names in the
// last sentence before it in text order, repeats included. legacy_anchor relies on that order.
std::vector<std::string> claim_identifiers(std::string_view text, std::size_t position) {
  // The comparison keeps the unsigned subtraction from wrapping near the start of the page.
  const std::size_t window_start = position > CLAIM_WINDOW ? position - CLAIM_WINDOW : 0;
  std::size_t claim_start = window_start;
  // Text before the previous citation belongs to that one, so the claim starts at its end, or at
  // the window's start when there is none.
  const std::vector<CitationMatch> before = find_citations(text, window_start, position);
  if (!before.empty()) claim_start = before.back().end;
  const std::size_t byte_start = utils::byte_offset_of(text, claim_start);
  // Holds the end at or after the start; otherwise the unsigned length passed to substr would wrap
  // and take in the rest of the page.
  const std::size_t byte_end = std::max(byte_start, utils::byte_offset_of(text, position));
  const std::string_view claim = text.substr(byte_start, byte_end - byte_start);
  const std::vector<std::optional<std::string>> pieces = refresh_sentence_break_pattern().split(claim);
  const std::string last = pieces.empty() ? std::string() : pieces.back().value_or(std::string());
  std::vector<std::string> names;
  for (const std::string& token : refresh_claim_ident_pattern().findall(last)) {
    if (token.find('/') != std::string::npos || names_file(token)) continue;
    std::string name = token;
    // "Cfg.save(x)" is cut to "Cfg.save" and then to "save", the form compared with a symbol's
    // plain name. The cut comes first so that a dot inside the arguments, as in "save(a.b)", is
    // not taken for the last one. Names left with fewer than two characters, such as "f" from
    // "m.f()", are dropped.
    if (const auto cut = refresh_name_end_pattern().search(name)) name.resize(cut->span()->start);
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
    if (utils::code_point_length(name) >= 2) names.push_back(std::move(name));
  }
  return names;
}

// Places a citation that stores no symbol. The returned anchor points into `symbols` and may be
// null when no name of the sentence matches a declaration.
LegacyAnchor legacy_anchor(const std::vector<models::Symbol>& symbols, std::int64_t start, std::int64_t end,
                           const std::vector<std::string>& names) {
  // A name's place is its first mention; the latest place is the mention nearest the citation.
  std::vector<std::pair<std::size_t, const models::Symbol*>> named;
  for (const models::Symbol& symbol : symbols) {
    if (is_unanchored_kind(symbol.kind)) continue;
    const auto first = std::find(names.begin(), names.end(), symbol.name);
    if (first == names.end()) continue;
    named.emplace_back(static_cast<std::size_t>(first - names.begin()), &symbol);
  }
  if (named.empty()) return {anchor_symbol(symbols, start, end), {start, end}};
  // Sorted from the latest mention to the earliest. The stable sort keeps symbols of the same name
  // in their order in `symbols`, so the choice between them does not vary.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // A named declaration that shares a line with the cited range shows that the range still fits,
  // so the lines stay. The nearest mention is tried first, but an earlier one that overlaps beats
  // a nearer one that does not.
  for (const auto& [place, symbol] : named) {
    if (symbol->start_line <= end && start <= symbol->end_line) return {symbol, {start, end}};
  }
  const models::Symbol* anchor = named.front().second;
  // No named declaration overlaps, so the range moves to the start of the nearest mention and
  // keeps its length up to the declaration's end: 10-14 has a span of 4, and on a symbol at 50-52
  // it becomes 50-52. The lower bound of 0 covers a range whose end lies before its start.
  const std::int64_t span = std::max<std::int64_t>(0, end - start);
  return {anchor, {anchor->start_line, std::min<std::int64_t>(anchor->end_line, anchor->start_line + span)}};
}

// Changes nothing itself: it only returns what should move. The keys in `moves` and `anchors` are
// the old ranges, as apply_anchors and the rewriting look them up.
PageRefresh refresh_page(std::string_view text, const Json& citations, CitedFiles& files) {
  std::map<CitationKey, const Json*> stored;
  if (citations.is_array()) {
    for (const Json& citation : citations) {
      if (const auto key = refresh_stored_key(citation)) stored[*key] = &citation;  // the later stands
    }
  }
  PageRefresh page;
  std::vector<CitationKey> seen;
  for (const CitationMatch& match : prose_citations(text)) {
    const CitationKey& key = match.key;
    // A range cited several times is settled at its first mention. Since moves are keyed by range,
    // the sentence at that mention decides for the repeats as well.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    if (!files.indexed(key.path)) {
      page.unindexed.push_back(key);
      continue;
    }
    // A citation without a usable start line has nothing to move; it is neither lost nor changed.
    // An unindexed path is tested earlier, so such a citation can still appear in `unindexed`.
    if (key.line_start < 1) continue;
    const std::vector<models::Symbol>& symbols = files.symbols(key.path);
    const auto stored_citation = stored.find(key);
    // A citation found in the prose but not in the row gets a bare map without a symbol, which
    // sends it through the branch by names below.
    const Json cite = stored_citation != stored.end()
                          ? *stored_citation->second
                          : Json{{"path", key.path}, {"line_start", key.line_start}, {"line_end", key.line_end}};
    const models::Symbol* found = nullptr;
    LineRange lines{key.line_start, key.line_end};
    if (is_anchored(cite)) {
      found = find_again(symbols, cite);
      std::optional<LineRange> relocated = found != nullptr ? relocated_range(cite, *found) : std::nullopt;
      // Reached when no declaration matches and also when one does but the stored numbers are
      // incomplete. Either way the stored name is reported and the citation stays as it is.
      if (!relocated) {
        std::string name = refresh_text_of(cite, "name");
        if (name.empty()) name = refresh_text_of(cite, "symbol");
        page.lost.emplace_back(key, std::move(name));
        continue;
      }
      lines = *relocated;
    } else {
      const LegacyAnchor legacy = legacy_anchor(symbols, key.line_start, key.line_end, claim_identifiers(text, match.start));
      found = legacy.anchor;
      lines = legacy.lines;
    }
    // Both branches can yield lines beyond the end of the file, for instance when it has become
    // shorter, so the result is fitted to the current line count before it counts as a move.
    const std::optional<CitedRange> fitted = fit_range(lines.start, lines.end, files.line_count(key.path));
    if (!fitted) {
      page.lost.emplace_back(key, found != nullptr ? found->name : std::string());
      continue;
    }
    const LineRange now{fitted->start, fitted->end};
    if (now != LineRange{key.line_start, key.line_end}) page.moves[key] = now;
    Json moved = cite;
    moved["line_start"] = now.start;
    moved["line_end"] = now.end;
    Json updated = anchored(moved, found);
    // Only citations held in the row can be updated there, so one found just in the prose can move
    // without an entry here. The reverse happens too: the lines stay while the stored symbol data
    // changes.
    if (stored_citation != stored.end() && updated != cite) page.anchors[key] = std::move(updated);
  }
  return page;
}

// Keeps the number and order of the entries; those without a new anchor, or without a readable
// key, are copied unchanged. Anything but an array gives an empty array.
Json apply_anchors(const Json& citations, const PageRefresh& page) {
  Json out = Json::array();
  if (!citations.is_array()) return out;
  for (const Json& citation : citations) {
    const std::optional<CitationKey> key = refresh_stored_key(citation);
    const auto anchor = key ? page.anchors.find(*key) : page.anchors.end();
    out.push_back(anchor != page.anchors.end() ? anchor->second : citation);
  }
  return out;
}

CitationRefresh refresh_citations(storage::Repository& repository, const std::string& branch, const fs::path& wiki_dir,
                                  const fs::path& repo_root, const RefreshOptions& options) {
  CitationRefresh result;
  CitedFiles files(repository.symbols, repo_root);
  RefreshDigests digests(wiki_dir / DIGESTS_FILE);
  bool digests_touched = false;
  for (const storage::WikiPage& row : repository.wiki.list_wiki_pages(branch)) {
    // A long run keeps the lock its caller holds from looking abandoned.
    if (options.lock != nullptr) options.lock->refresh();
    if (row.rel_path.empty()) continue;
    const RefreshPageFile file = refresh_read_page(wiki_dir, row.rel_path);
    if (file.verdict == RefreshPageFile::Verdict::absent) continue;
    if (file.verdict == RefreshPageFile::Verdict::outside) {
      result.warnings.push_back(fmt::format("page {}: its file {} is not below the wiki directory; its citations were "
                                            "not refreshed",
                                            row.page_id, utils::repr(row.rel_path)));
      continue;
    }
    const std::string& text = file.text;
    const PageRefresh page = refresh_page(text, row.citations, files);
    for (const auto& [key, name] : page.lost) {
      result.lost.push_back(
          {row.page_id, key.path, fmt::format("L{}-L{}", key.line_start, key.line_end), name});
    }
    result.unrepairable += static_cast<std::int64_t>(page.lost.size());
    for (const CitationKey& key : page.unindexed) {
      result.unindexed.push_back(
          {row.page_id, key.path,
           key.line_start < 1                ? ""
           : key.line_start == key.line_end ? fmt::format("L{}", key.line_start)
                                             : fmt::format("L{}-L{}", key.line_start, key.line_end),
           ""});
    }
    // A run that only reports stops here for the page: it counts the moves but touches no file,
    // row or digest.
    if (!options.write) {
      if (!page.moves.empty()) result.moved.emplace_back(row.page_id, static_cast<std::int64_t>(page.moves.size()));
      continue;
    }
    if (page.moves.empty() && page.anchors.empty()) continue;
    result.repaired += static_cast<std::int64_t>(page.moves.size());
    // Equal to the old text when only anchors changed; the page file is then left alone and the
    // row keeps its content hash.
    const std::string new_text = rewrite_citations(text, page.moves);
    const bool text_changed = new_text != text;
    if (text_changed) {
      // The file is written before the row is updated, so a write that throws leaves the row as it
      // was.
      options.write_file(wiki_dir / file.relative, new_text);
      ++result.pages_written;
    }
    // The cached prose repeats the page's citations and gets the same moves, or it would bring
    // back the old lines when used. The change is made on a copy, because `row` is const.
    Json cache = row.build_cache && row.build_cache->is_object() ? *row.build_cache : Json::object();
    if (const auto prose = cache.find("prose"); prose != cache.end() && prose->is_string()) {
      *prose = rewrite_citations(prose->get_ref<const std::string&>(), page.moves);
    }
    storage::WikiCitationUpdate update;
    update.citations = apply_anchors(row.citations, page);
    update.content_hash = text_changed ? std::optional<std::string>(text_hash(new_text)) : row.content_hash;
    // A row without a cache, or with an empty one, leaves the update's build_cache unset.
    if (!cache.empty()) {
      utils::JsonDumpOptions dump;
      dump.ensure_ascii = false;
      update.build_cache = utils::json_dumps(cache, dump);
    }
    // Captures its own copy of the moves, so the callback does not depend on `page` staying alive.
    update.rewrite = [moves = page.moves](const std::string& chunk) { return rewrite_citations(chunk, moves); };
    update.moves = refresh_store_moves(page.moves);
    repository.wiki.update_wiki_page_citations(branch, row.page_id, update);
    // The digests' citations are changed only in their line numbers, so a page where nothing but
    // anchors changed does not need them.
    if (!page.moves.empty()) {
      digests.move(row.page_id, page.moves, result);
      digests_touched = true;
    }
  }
  if (digests_touched) digests.write(options, result);
  return result;
}

CitationRefresh refresh_citations_if_free(storage::Repository& repository, const std::string& branch,
                                          const fs::path& wiki_dir, const fs::path& repo_root) {
  WikiWriteLock lock(wiki_dir);  // released by its destructor, also on an error
  try {
    lock.acquire();
  } catch (const WikiBusyError&) {
    refresh_logger().info("wiki citation refresh: the wiki is being written; reporting only");
    // Runs without the lock and so must not write: `write` is false and no lock is passed on for
    // refreshing. Other errors of acquire() go to the caller.
    return refresh_citations(repository, branch, wiki_dir, repo_root, RefreshOptions{false, nullptr, atomic_write});
  }
  // The lock is passed along so that the page loop can refresh it; it is held until this call has
  // returned.
  return refresh_citations(repository, branch, wiki_dir, repo_root, RefreshOptions{true, &lock, atomic_write});
}

}  // namespace vantel_zorvane::wiki
