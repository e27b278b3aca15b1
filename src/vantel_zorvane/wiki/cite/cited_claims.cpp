#include "vantel_zorvane/wiki/cite/cited_claims.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

namespace fs = std::filesystem;

// Python's white space: PCRE2's \s also takes U+180E and lacks U+001C to U+001F.
#define CITED_PY_SPACE R"((?:(?!\x{180e})[\s\x{1c}-\x{1f}]))"

// A line that opens or closes fenced code: optional white space, then ``` or ~~~.
const utils::Regex& cited_fence_pattern() {
  static const utils::Regex pattern("^" CITED_PY_SPACE "*(?:```|~~~)");
  return pattern;
}

// The mark that opens a list item.
const utils::Regex& cited_list_mark_pattern() {
  static const utils::Regex pattern(R"(^(?:[-*+]|\d+[.)]))" CITED_PY_SPACE "+");
  return pattern;
}

// Where a block is cut into sentences: white space after ".", "!", "?" or "]" that comes
// before an ASCII capital, a backtick, an asterisk or an underscore.
const utils::Regex& cited_sentence_end_pattern() {
  static const utils::Regex pattern(R"((?<=[.!?\]]))" CITED_PY_SPACE "+(?=[A-Z`*_])");
  return pattern;
}

const utils::Regex& cited_space_before_mark_pattern() {
  static const utils::Regex pattern(CITED_PY_SPACE "+([.,;:!?])");
  return pattern;
}

const utils::Regex& cited_space_run_pattern() {
  static const utils::Regex pattern(CITED_PY_SPACE "{2,}");
  return pattern;
}

// A line of the fact cards a generated page shows: a labelled list ("API: ...", "Key
// symbols: ...", "Sources: ...", "Summary: ..."), a use count ("Referred to by 3 declarations in ...") or its hedge ("Its use is not known: ..."), a
// file's card ("typescript · 20 lines · ..."), or a declaration's kind, file and lines ("A
// function in `src/a.ts` [src/a.ts:L3-L9]. ...", the file linked to its page or not).
const utils::Regex& cited_card_line_pattern() {
  static const utils::Regex pattern(
      R"(^(?:(?:API|Key symbols|Sources|Summary|Not in the index[^:\n]*):)" CITED_PY_SPACE
      R"(|Referred to by (?:at least )?[0-9]+ declarations? in |Its use (?:from outside the page )?is not known: |[^ \n]+ \x{b7} |An? [a-z_]{1,40} in (?:`[^`\n]+`|\[`[^`\n]+`\]\([^)\s]+\)) \[))");
  return pattern;
}

#undef CITED_PY_SPACE

// Whether a prose line is a fact of the index rather than a sentence: a card line, or a list
// of citations with nothing else but marks and punctuation.
bool cited_card_line(std::string_view stripped) {
  if (cited_card_line_pattern().match(stripped)) return true;
  const std::string rest = remove_citations(stripped);
  return rest.size() < stripped.size() &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
}

// The blocks of a page's prose, in page order, each its lines joined by single spaces.
std::vector<std::string> cited_prose_blocks(std::string_view markdown) {
  std::vector<std::string> blocks;
  std::string block;
  bool in_block = false;
  bool fenced = false;
  const auto give_out = [&] {
    if (!in_block) return;
    blocks.push_back(std::move(block));
    block.clear();
    in_block = false;
  };
  std::size_t start = 0;
  while (start <= markdown.size()) {
    const std::size_t lf = markdown.find('\n', start);
    const std::size_t stop = lf == std::string_view::npos ? markdown.size() : lf;
    const std::string_view line = markdown.substr(start, stop - start);
    const std::string stripped = utils::strip(line);
    const bool fence = cited_fence_pattern().match(line).has_value();
    if (fence) fenced = !fenced;
    const bool prose = !fence && !fenced && !stripped.empty() && !stripped.starts_with('#') &&
                       !stripped.starts_with('|') && !stripped.starts_with('>') && !cited_card_line(stripped);
    const std::optional<utils::RegexMatch> mark = prose ? cited_list_mark_pattern().match(stripped) : std::nullopt;
    if (!prose || mark) give_out();
    if (prose) {
      const std::string_view text =
          mark ? std::string_view(stripped).substr(mark->span()->end) : std::string_view(stripped);
      if (in_block) block += ' ';
      block += text;
      in_block = true;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  give_out();
  return blocks;
}

// A sentence without its citations, its white space tidied.
std::string cited_claim_text(std::string_view sentence) {
  std::string text = remove_citations(sentence);
  text = cited_space_before_mark_pattern().sub(R"(\1)", text);
  text = cited_space_run_pattern().sub(" ", text);
  return utils::strip(text);
}

// `text` with "\r\n" and lone "\r" as "\n".
std::string cited_unix_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

std::string CitedClaim::ref() const { return format_citation(path, start, end); }

std::vector<CitedClaim> cited_claims(std::string_view markdown) {
  std::vector<CitedClaim> claims;
  std::set<CitedClaim> seen;
  for (const std::string& block : cited_prose_blocks(markdown)) {
    for (const std::optional<std::string>& sentence : cited_sentence_end_pattern().split(block)) {
      if (!sentence) continue;
      const std::vector<CitationMatch> citations = find_citations(*sentence);
      if (citations.empty()) continue;
      std::string text = cited_claim_text(*sentence);
      if (utils::code_point_length(text) < CLAIM_MIN_CHARS) continue;
      for (const CitationMatch& citation : citations) {
        if (citation.key.line_start < 1) continue;
        CitedClaim claim{text, norm(citation.key.path), citation.key.line_start, citation.key.line_end};
        if (!seen.insert(claim).second) continue;
        claims.push_back(std::move(claim));
      }
    }
  }
  return claims;
}

std::string cited_lines(std::string_view text, std::int64_t start, std::int64_t end) {
  start = std::max<std::int64_t>(start, 1);
  if (end < start) return {};
  // Enough bytes for PASSAGE_CHARS characters of any UTF-8 text: nothing past them is kept.
  constexpr std::size_t enough_bytes = PASSAGE_CHARS * 4;
  std::string passage;
  bool taken = false;
  std::int64_t number = 1;
  std::size_t at = 0;
  while (at < text.size() && number <= end && passage.size() <= enough_bytes) {
    std::size_t stop = at;
    while (stop < text.size() && text[stop] != '\n' && text[stop] != '\r') ++stop;
    if (number >= start) {
      if (taken) passage += '\n';
      passage.append(text.substr(at, std::min(stop - at, enough_bytes + 1)));
      taken = true;
    }
    if (stop < text.size() && text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n') ++stop;
    at = stop + 1;
    ++number;
  }
  return utils::cut_code_points(passage, PASSAGE_CHARS);
}

CitedSources::CitedSources(const std::filesystem::path& repo_root) {
  std::error_code error;
  fs::path absolute = fs::absolute(repo_root, error);
  if (error) absolute = repo_root;
  root_ = fs::weakly_canonical(absolute, error);
  if (error) root_ = absolute.lexically_normal();
}

std::string CitedSources::passage(const CitedClaim& claim) {
  auto found = texts_.find(claim.path);
  if (found == texts_.end()) found = texts_.emplace(claim.path, read(claim.path)).first;
  return cited_lines(found->second, claim.start, claim.end);
}

std::string CitedSources::read(std::string_view path) const {
  if (path.empty() || path.find('\0') != std::string_view::npos) return {};
  std::error_code error;
  const fs::path target = fs::weakly_canonical(root_ / fs::path(path), error);
  if (error) return {};
  const fs::path relative = target.lexically_relative(root_);
  // Outside the root (a climb, an absolute path elsewhere, a link leading out) or the root
  // itself: nothing is opened.
  if (relative.empty() || relative.is_absolute() || relative == "." || *relative.begin() == "..") return {};
  // A file of secrets is never sent to the decision model, under its name or a link's.
  if (is_secret_file(path) || is_secret_file(relative.generic_string())) return {};
  utils::FileReadError read_error;
  utils::FileReadOptions options;
  options.limit = MAX_CITED_FILE_BYTES;
  options.cut_at_limit = true;
  // The links were resolved above: the resolved path is opened without following any.
  const std::optional<std::string> bytes =
      utils::read_regular_file_below(root_, relative.generic_string(), read_error, options);
  if (!bytes) return {};
  return cited_unix_lines(utils::decode_utf8_replace(*bytes));
}

}  // namespace vantel_zorvane::wiki
