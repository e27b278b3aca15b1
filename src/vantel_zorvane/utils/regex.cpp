/*
 * Compiles patterns with PCRE2 and offers Python-like searching, iterating, replacing and
 * splitting on top. The Regex constructor fills one CompiledRegex, which is only read afterwards.
 * Every match attempt goes through run, which creates its own match data and copies the resulting
 * offsets into a RegexMatch. The methods that walk over several matches share scan, which holds
 * the rule for empty matches, and differ only in the callback they pass. Replacement templates are
 * parsed into parts by TemplateParser before the first match is sought. Offsets are bytes unless a
 * method converts them to code points.
 */
#include "vantel_zorvane/utils/regex.h"

// PCRE2's 8-bit library works on UTF-8 code units.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <limits>
#include <new>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {

namespace detail {

// The compiled pattern and what is read off it once. Immutable after construction, so
// any number of threads may match with it at once.
struct CompiledRegex {
  // Kept for messages and for pattern(); the constructor also compiles from this copy, not from
  // the caller's view.
  std::string pattern;
  RegexOptions options;
  pcre2_code* code = nullptr;
  pcre2_match_context* match_context = nullptr;  // only for untrusted patterns
  // Capture groups only: the whole match, group 0, is not counted, so offset arrays hold
  // group_count + 1 pairs.
  std::size_t group_count = 0;
  // Name and group number, in the order of PCRE2's name table; most patterns have few, so index_of
  // searches linearly.
  std::vector<std::pair<std::string, std::size_t>> names;

  CompiledRegex() = default;
  // Both raw pointers are owned, so a copy would free them twice.
  CompiledRegex(const CompiledRegex&) = delete;
  CompiledRegex& operator=(const CompiledRegex&) = delete;
  // PCRE2's free functions accept null, so this also cleans up when the Regex constructor throws
  // before either pointer is set.
  ~CompiledRegex() {
    pcre2_match_context_free(match_context);
    pcre2_code_free(code);
  }

  // The first entry wins when a name is listed more than once; nullopt means that the pattern has
  // no such name.
  std::optional<std::size_t> index_of(std::string_view name) const {
    for (const auto& [group_name, number] : names) {
      if (group_name == name) return number;
    }
    return std::nullopt;
  }
};

}  // namespace detail

namespace {

using detail::CompiledRegex;

// A pattern comes from outside and may be long: a message quotes its first characters.
constexpr std::size_t QUOTED_PATTERN_CHARS = 80;

// Cutting comes before repr, so the limit counts characters of the pattern, not of its escaped
// form, and a cut cannot split an escape. The dots land inside the quotes: 100 letters "a" show as
// 80 of them followed by "...".
std::string quoted_pattern(std::string_view pattern) {
  std::string shown = cut_code_points(pattern, QUOTED_PATTERN_CHARS);
  if (shown.size() < pattern.size()) shown += "...";
  return repr(shown);
}

// Python's re module caps group numbers here.
constexpr std::size_t kMaxGroups = std::numeric_limits<std::int32_t>::max() / 2;

// A negative result means that PCRE2 gave no complete text, so the bare number is reported
// instead. On success n is the length without the terminating zero.
std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

struct CompileContextDeleter {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

// Null means that the code is not a resource limit; run uses this to choose between its "gave up"
// message and the general failure message.
const char* limit_name(int rc) {
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
      return "match";
    case PCRE2_ERROR_DEPTHLIMIT:
      return "depth";
    case PCRE2_ERROR_HEAPLIMIT:
      return "memory";
    default:
      return nullptr;
  }
}

// --- replacement templates ---------------------------------------------------------

// One part of a parsed template: literal text, or a group to copy.
struct TemplatePart {
  // Used only when group is empty; a part is one or the other, never both.
  std::string literal;
  // Already checked against the pattern's group count by add_group, so copying it during a
  // replacement cannot be out of range.
  std::optional<std::size_t> group;
};

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_octal_digit(char32_t c) { return c >= U'0' && c <= U'7'; }

// Python's int() of a group name: optional surrounding whitespace and sign, decimal
// digits of any script, single underscores between digits.
std::optional<long long> python_int(std::u32string_view text) {
  // Works on indexes into the caller's view; nothing is copied while the ends are trimmed.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == U'+' || text[begin] == U'-')) {
    negative = text[begin] == U'-';
    ++begin;
  }
  // Empty text, only white space, or a sign alone is not a number.
  if (begin == end) return std::nullopt;
  long long value = 0;
  // Starting as true lets one flag reject a leading, a doubled and, after the loop, a trailing
  // underscore: "1_0" is 10, while "_1", "1__0" and "1_" give nullopt.
  bool previous_underscore = true;  // no leading underscore
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] == U'_') {
      if (previous_underscore) return std::nullopt;
      previous_underscore = true;
      continue;
    }
    const int32_t digit = u_charDigitValue(static_cast<UChar32>(text[i]));
    // The category test holds this to decimal digits, whatever other characters ICU may give a
    // digit value.
    if (digit < 0 || u_charType(static_cast<UChar32>(text[i])) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
    previous_underscore = false;
    // Too large a number sticks at the maximum instead of overflowing. The caller then still sees
    // a number, and reports an invalid reference rather than a bad character.
    if (value > (std::numeric_limits<long long>::max() - digit) / 10) {
      value = std::numeric_limits<long long>::max();
    } else {
      value = value * 10 + digit;
    }
  }
  if (previous_underscore) return std::nullopt;
  return negative ? -value : value;
}

std::string utf8_of(std::u32string_view cps) { return from_code_points(cps); }

// Reads a re.sub template token by token as Python's sre_parse tokenizer does: a token
// is one character, or a backslash with the character after it. Error positions are
// code point offsets into the template, computed as Python computes them.
class TemplateParser {
 public:
  // Loads the first token at once, so a template that is a single backslash already throws here.
  // The parser keeps a view and a reference: the source and the compiled pattern must outlive it.
  TemplateParser(std::u32string_view source, const CompiledRegex& compiled) : source_(source), compiled_(compiled) {
    advance();
  }

  // Collects characters in literal_ until a group reference or the end flushes them, so
  // neighbouring literals and escapes become one part. It moves the parts out at the end, so a
  // parser is good for one call.
  std::vector<TemplatePart> parse() {
    while (true) {
      const std::optional<std::u32string> token = take();
      if (!token) break;
      if ((*token)[0] != U'\\') {
        literal_ += *token;
        continue;
      }
      // The second character exists, because advance refuses a backslash with nothing after it.
      const char32_t c = (*token)[1];
      if (c == U'g') {
        parse_named_group();
      } else if (c == U'0') {
        // A leading zero is always octal and takes at most two more octal digits: \012 is
        // character 10, while \08 is character 0 followed by a literal 8.
        std::u32string digits(1, c);
        if (next_is(is_octal_digit)) digits += take()->front();
        if (next_is(is_octal_digit)) digits += take()->front();
        literal_.push_back(static_cast<char32_t>(std::stoi(utf8_of(digits), nullptr, 8) & 0xFF));
      } else if (is_ascii_digit(c)) {
        std::u32string number = *token;
        bool octal = false;
        if (next_is(is_ascii_digit)) {
          number += take()->front();
          // Three octal digits make a character, anything shorter is a group: \101 is "A" (65),
          // \12 is group 12, and \128 is group 12 followed by a literal 8. The index 2 is the
          // second digit, since number starts with the backslash.
          if (is_octal_digit(c) && is_octal_digit(number[2]) && next_is(is_octal_digit)) {
            number += take()->front();
            octal = true;
            const int value = std::stoi(utf8_of(number.substr(1)), nullptr, 8);
            // The largest accepted value is \377, or 255; \400 would be 256. The position reported
            // is that of the backslash, as number includes it.
            if (value > 0377) {
              throw error(fmt::format("octal escape value {} outside of range 0-0o377", utf8_of(number)),
                          number.size());
            }
            literal_.push_back(static_cast<char32_t>(value));
          }
        }
        // At most two digits get here, so the conversion cannot overflow. Leaving the backslash
        // out of the distance makes an error point at the first digit.
        if (!octal) add_group(std::stoull(utf8_of(number.substr(1))), number.size() - 1);
      } else {
        switch (c) {
          case U'a':
            literal_.push_back(U'\a');
            break;
          case U'b':
            literal_.push_back(U'\b');
            break;
          case U'f':
            literal_.push_back(U'\f');
            break;
          case U'n':
            literal_.push_back(U'\n');
            break;
          case U'r':
            literal_.push_back(U'\r');
            break;
          case U't':
            literal_.push_back(U'\t');
            break;
          case U'v':
            literal_.push_back(U'\v');
            break;
          case U'\\':
            literal_.push_back(U'\\');
            break;
          default:
            if (is_ascii_letter(c)) throw error("bad escape " + utf8_of(*token), token->size());
            literal_ += *token;  // other escapes stay as written, backslash included
        }
      }
    }
    // Text after the last group reference is still pending and would be lost without this.
    flush_literal();
    return std::move(parts_);
  }

 private:
  // Loads the lookahead token, as sre_parse's Tokenizer.__next does.
  void advance() {
    // An empty lookahead marks the end; take then returns nullopt, and goes on doing so if called
    // again.
    if (index_ >= source_.size()) {
      next_.reset();
      return;
    }
    std::u32string token(1, source_[index_]);
    if (token[0] == U'\\') {
      if (index_ + 1 >= source_.size()) {
        throw RegexError(fmt::format("bad escape (end of pattern) at position {}", source_.size() - 1),
                         source_.size() - 1);
      }
      token.push_back(source_[index_ + 1]);
    }
    // index_ now stands behind the lookahead, not at it, which is why tell subtracts the token's
    // size.
    index_ += token.size();
    next_ = std::move(token);
  }

  // Hands out the lookahead and loads the one after it. A lone backslash at the end of the
  // template is therefore reported as soon as the token before it is taken.
  std::optional<std::u32string> take() {
    std::optional<std::u32string> current = next_;
    advance();
    return current;
  }

  template <class Pred>
  bool next_is(Pred&& pred) const {
    // The size test keeps an escape from counting as its first character; at the end of the
    // template the answer is false.
    return next_ && next_->size() == 1 && pred((*next_)[0]);
  }

  // Start of the lookahead token (Tokenizer.tell).
  std::size_t tell() const { return index_ - (next_ ? next_->size() : 0); }

  // back is the distance in code points from the next unread token to the place to blame. For
  // \g<9> in a pattern with fewer groups, the reader stands at 5 and back is 2, so the message
  // says position 3, the 9.
  RegexError error(const std::string& message, std::size_t back = 0) const {
    const std::size_t position = tell() - back;
    return RegexError(fmt::format("{} at position {}", message, position), position);
  }

  // Called once \g has been taken; reads <name> or <number> and adds the group it stands for.
  void parse_named_group() {
    if (!(next_ && *next_ == U"<")) throw error("missing <");
    take();
    std::u32string name;
    while (true) {
      const std::optional<std::u32string> c = take();
      if (!c) {
        if (name.empty()) throw error("missing group name");
        throw error("missing >, unterminated name", name.size());
      }
      if (*c == U">") {
        if (name.empty()) throw error("missing group name", 1);
        break;
      }
      // A token may be an escape, in which case both of its characters join the name, so
      // name.size() stays equal to the distance read.
      name += *c;
    }
    const std::string name_utf8 = utf8_of(name);
    std::size_t index = 0;
    // An identifier is looked up as a name and never tried as a number; the rest must parse as a
    // non-negative number. Zero is allowed and stands for the whole match.
    if (isidentifier(name_utf8)) {
      const std::optional<std::size_t> found = compiled_.index_of(name_utf8);
      if (!found) throw RegexError(fmt::format("unknown group name '{}'", name_utf8));
      index = *found;
    } else {
      const std::optional<long long> number = python_int(name);
      if (!number || *number < 0) {
        // The extra 1 covers the closing bracket already taken, so the position is where the name
        // starts.
        throw error(fmt::format("bad character in group name '{}'", name_utf8), name.size() + 1);
      }
      // Testing the cap before the cast also catches the value at which python_int stops growing.
      if (static_cast<unsigned long long>(*number) >= kMaxGroups) {
        throw error(fmt::format("invalid group reference {}", *number), name.size() + 1);
      }
      index = static_cast<std::size_t>(*number);
    }
    add_group(index, name.size() + 1);
  }

  // Refusing an unknown group here makes a bad template fail before any text is replaced.
  void add_group(std::size_t index, std::size_t back) {
    if (index > compiled_.group_count) throw error(fmt::format("invalid group reference {}", index), back);
    // Pending text comes before the group in the output, so it has to become a part first.
    flush_literal();
    parts_.push_back(TemplatePart{{}, index});
  }

  void flush_literal() {
    if (literal_.empty()) return;
    parts_.push_back(TemplatePart{utf8_of(literal_), std::nullopt});
    literal_.clear();
  }

  std::u32string_view source_;
  const CompiledRegex& compiled_;
  std::size_t index_ = 0;
  std::optional<std::u32string> next_;
  std::u32string literal_;
  std::vector<TemplatePart> parts_;
};

}  // namespace

// --- RegexMatch --------------------------------------------------------------------

std::optional<MatchSpan> RegexMatch::span(std::size_t group) const {
  // Groups run from 0, the whole match, to group_count() inclusive; a larger index is a caller's
  // mistake and throws, unlike a group that merely took no part in the match.
  if (group > group_count()) throw std::out_of_range(fmt::format("no such group: {}", group));
  const std::size_t start = ovector_[2 * group];
  const std::size_t end = ovector_[2 * group + 1];
  // PCRE2 marks a group that did not take part with this value. It differs from a group that
  // matched the empty string, which has equal start and end.
  if (start == PCRE2_UNSET || end == PCRE2_UNSET) return std::nullopt;
  return MatchSpan{start, end};
}

std::optional<std::string_view> RegexMatch::group(std::size_t group) const {
  const std::optional<MatchSpan> s = span(group);
  if (!s) return std::nullopt;
  // The result is a view, so the bytes it points at must stay alive while it is in use.
  return subject_.substr(s->start, s->end - s->start);
}

// An unknown name throws; a known one may still give nullopt when its group did not take part.
std::optional<MatchSpan> RegexMatch::span(std::string_view name) const {
  const std::optional<std::size_t> index = compiled_->index_of(name);
  if (!index) throw std::out_of_range(fmt::format("no such group: {}", name));
  return span(*index);
}

std::optional<std::string_view> RegexMatch::group(std::string_view name) const {
  const std::optional<std::size_t> index = compiled_->index_of(name);
  if (!index) throw std::out_of_range(fmt::format("no such group: {}", name));
  return group(*index);
}

// Folds "took no part" and "matched nothing" into one empty view; callers that must tell them
// apart use group. An index out of range still throws.
std::string_view RegexMatch::group_or_empty(std::size_t index) const {
  return group(index).value_or(std::string_view());
}

std::size_t RegexMatch::group_count() const { return compiled_->group_count; }

std::optional<MatchSpan> RegexMatch::code_point_span(std::size_t group) const {
  const std::optional<MatchSpan> s = span(group);
  if (!s) return std::nullopt;
  // Counts from the start of the subject, then only over the match itself to get the end. With a
  // two-byte "é" before "a", the byte span 2 to 3 becomes 1 to 2. The cost grows with the match's
  // position, so a series of ascending offsets is cheaper through CodePointOffsets.
  const std::size_t start = code_point_index(subject_, s->start);
  return MatchSpan{start, start + code_point_index(subject_.substr(s->start), s->end - s->start)};
}

// Remembers the last position, so ascending offsets read the subject about once in total. A
// smaller offset is answered correctly too, but starts counting again from 0. Because a call
// changes this state, threads must not share one object without locking.
std::size_t CodePointOffsets::operator()(std::size_t byte_offset) {
  if (byte_offset < byte_) {
    byte_ = 0;
    code_points_ = 0;
  }
  // Count whole code points from the last position; stopping at a code point start
  // keeps the next call on a boundary.
  const std::string_view rest = subject_.substr(byte_);
  // For "aéb", offset 3 counts 2 and leaves byte_ at 3; offset 4 then only has to count "b" and
  // returns 3.
  const std::size_t counted = code_point_index(rest, byte_offset - byte_);
  byte_ += byte_offset_of(rest, counted);
  code_points_ += counted;
  return code_points_;
}

// --- Regex -------------------------------------------------------------------------

Regex::Regex(std::string_view pattern, RegexOptions options) {
  // Owned from the start, so each throw below releases whatever PCRE2 has allocated so far.
  auto compiled = std::make_shared<CompiledRegex>();
  compiled->pattern = std::string(pattern);
  compiled->options = options;

  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
  if (!context) throw std::bad_alloc();
  // Python's ., ^ and $ know only \n as a line end, whatever PCRE2 was built with.
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  // Lets \R match any Unicode line ending, again independent of how PCRE2 was built.
  pcre2_set_bsr(context.get(), PCRE2_BSR_UNICODE);

  // \C could split a UTF-8 character, which Python cannot do. ALT_CIRCUMFLEX: Python's
  // multiline ^ also matches after a newline that ends the subject.
  std::uint32_t flags =
      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C | PCRE2_ALT_CIRCUMFLEX;
  // Of the flags set above, PCRE2_MATCH_INVALID_UTF lets a subject with malformed bytes be matched
  // in its valid stretches instead of failing. PCRE2_UCP makes \w, \d and \b follow Unicode
  // properties rather than ASCII.
  if (options.ignore_case) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dotall) flags |= PCRE2_DOTALL;
  if (options.verbose) flags |= PCRE2_EXTENDED;

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // The length is passed along, so a zero byte inside the pattern does not end it.
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled->pattern.c_str()), compiled->pattern.size(),
                                 flags, &error_code, &error_offset, context.get());
  if (compiled->code == nullptr) {
    throw RegexError(fmt::format("invalid regular expression {}: {} at offset {}", quoted_pattern(pattern),
                                 pcre2_message(error_code), error_offset),
                     error_offset);
  }
  // JIT is an optimisation only: a platform without it, or a pattern it refuses, runs
  // in the interpreter with the same results.
  pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);

  std::uint32_t capture_count = 0;
  pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  compiled->group_count = capture_count;

  std::uint32_t name_count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t i = 0; i < name_count; ++i) {
    const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
    // Each table entry starts with the group number in two bytes, high byte first, followed by the
    // zero-terminated name: bytes 1 and 2 mean group 1 * 256 + 2 = 258.
    const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    compiled->names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
  }

  // For other patterns the context stays null and PCRE2's default limits apply.
  if (options.untrusted) {
    compiled->match_context = pcre2_match_context_create(nullptr);
    if (compiled->match_context == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(compiled->match_context, kUntrustedMatchLimit);
    pcre2_set_depth_limit(compiled->match_context, kUntrustedDepthLimit);
    pcre2_set_heap_limit(compiled->match_context, kUntrustedHeapLimitKiB);
  }
  // Published last: a Regex exists only with a fully set up pattern, and nothing changes it
  // afterwards.
  compiled_ = std::move(compiled);
}

Regex::~Regex() = default;

const std::string& Regex::pattern() const { return compiled_->pattern; }
const RegexOptions& Regex::options() const { return compiled_->options; }
std::size_t Regex::group_count() const { return compiled_->group_count; }
std::optional<std::size_t> Regex::group_index(std::string_view name) const { return compiled_->index_of(name); }

// The single place where PCRE2 matches. Returns nullopt for no match and throws RegexError for
// every other negative result, so callers cannot mistake a search that was given up for one that
// found nothing.
std::optional<RegexMatch> Regex::run(std::string_view subject, std::size_t pos, std::uint32_t match_options) const {
  const CompiledRegex& compiled = *compiled_;
  // Made for this call alone, which lets threads share the compiled pattern. It is sized from the
  // pattern, so there is room for every group.
  MatchData data(pcre2_match_data_create_from_pattern(compiled.code, nullptr));
  if (!data) throw std::bad_alloc();
  // PCRE2 refuses a null subject pointer even for an empty subject.
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data() != nullptr ? subject.data() : "");
  // PCRE2 reports an offset past the end as an error; clamping turns it into a search at the end,
  // where an empty match is still possible.
  pos = std::min(pos, subject.size());
  // The whole subject is passed with a start offset rather than cut at pos, so lookbehind, \b and
  // ^ still see the text before it.
  int rc = pcre2_match(compiled.code, text, subject.size(), pos, match_options, data.get(), compiled.match_context);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // The JIT's machine stack is small; the interpreter keeps its backtracking on the
    // heap (bounded by the heap limit for untrusted patterns).
    rc = pcre2_match(compiled.code, text, subject.size(), pos, match_options | PCRE2_NO_JIT, data.get(),
                     compiled.match_context);
  }
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) {
    if (const char* limit = limit_name(rc)) {
      throw RegexError(
          fmt::format("regular expression {} gave up: it reached its {} limit on a subject of {} bytes "
                      "(the pattern backtracks too much: narrow it)",
                      quoted_pattern(compiled.pattern), limit, subject.size()));
    }
    throw RegexError(
        fmt::format("matching regular expression {} failed: {}", quoted_pattern(compiled.pattern), pcre2_message(rc)));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  // All pairs are copied, not just the number rc reports, since rc stops at the highest group that
  // matched; PCRE2 marks those after it as unset. The copy is needed because the array is freed
  // together with data.
  const std::size_t count = 2 * (compiled.group_count + 1);
  return RegexMatch(compiled_, subject, std::vector<std::size_t>(ovector, ovector + count));
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t pos) const {
  return run(subject, pos, 0);
}

// Anchors at pos, not at the start of the subject, and does not ask the match to reach the end.
std::optional<RegexMatch> Regex::match(std::string_view subject, std::size_t pos) const {
  return run(subject, pos, PCRE2_ANCHORED);
}

// The end condition is part of matching, so PCRE2 backtracks to meet it: a|ab matches all of "ab",
// whereas checking the end of an ordinary match would only see "a".
std::optional<RegexMatch> Regex::fullmatch(std::string_view subject) const {
  return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// Visits matches from left to right until none is left, visit returns false, or limit matches have
// been seen; a limit of 0 means no limit. For a* on "baac" the spans are (0,0), (1,3), (3,3) and
// (4,4).
void Regex::scan(std::string_view subject, std::size_t pos, std::size_t limit,
                 const std::function<bool(const RegexMatch&)>& visit) const {
  std::size_t found = 0;
  bool must_advance = false;
  pos = std::min(pos, subject.size());
  while (limit == 0 || found < limit) {
    // After an empty match the next one may start at the same place only if it is not
    // empty (Python's must_advance); PCRE2 backtracks for that as sre does.
    const std::optional<RegexMatch> m = run(subject, pos, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0);
    if (!m) break;
    ++found;
    if (!visit(*m)) break;
    // Group 0 is set in every successful match, so the optional can be read unchecked.
    const MatchSpan whole = *m->span(0);
    // Without this an empty match would be found at the same place again and the loop would not
    // end.
    must_advance = whole.start == whole.end;
    pos = whole.end;
  }
}

void Regex::finditer(std::string_view subject, const std::function<bool(const RegexMatch&)>& visit,
                     std::size_t pos) const {
  scan(subject, pos, 0, visit);
}

std::vector<RegexMatch> Regex::finditer(std::string_view subject, std::size_t pos) const {
  std::vector<RegexMatch> matches;
  scan(subject, pos, 0, [&matches](const RegexMatch& m) {
    // The match lives only for this visit, so it is copied.
    matches.push_back(m);
    return true;
  });
  return matches;
}

std::vector<std::string> Regex::findall(std::string_view subject) const {
  // One string per match cannot hold several groups, so this is refused before any matching.
  if (group_count() > 1) {
    throw std::logic_error(
        fmt::format("findall of {} gives tuples of {} groups: use findall_groups", repr(pattern()), group_count()));
  }
  // At this point 0 or 1, which serves directly as the index: the whole match when the pattern has
  // no group, otherwise its only group.
  const std::size_t group = group_count();
  std::vector<std::string> found;
  scan(subject, 0, 0, [&found, group](const RegexMatch& m) {
    found.emplace_back(m.group_or_empty(group));
    return true;
  });
  return found;
}

// Groups that took no part become empty strings. A pattern without groups yields one empty inner
// vector per match.
std::vector<std::vector<std::string>> Regex::findall_groups(std::string_view subject) const {
  std::vector<std::vector<std::string>> found;
  scan(subject, 0, 0, [&found](const RegexMatch& m) {
    std::vector<std::string> groups;
    for (std::size_t i = 1; i <= m.group_count(); ++i) groups.emplace_back(m.group_or_empty(i));
    found.push_back(std::move(groups));
    return true;
  });
  return found;
}

std::pair<std::string, std::size_t> Regex::subn(std::string_view replacement, std::string_view subject,
                                                std::size_t count) const {
  const std::u32string source = to_code_points(replacement);
  // Parsed once and before scanning, so a bad template throws even when the subject has no match.
  const std::vector<TemplatePart> parts = TemplateParser(source, *compiled_).parse();
  std::string out;
  std::size_t last = 0;
  std::size_t replaced = 0;
  // Between visits, out holds the result for everything before last. Pattern (a) with template
  // [\1] on "bab" appends "b", then "[a]", and the final append adds the last "b", with a count of
  // 1.
  scan(subject, 0, count, [&](const RegexMatch& m) {
    const MatchSpan whole = *m.span(0);
    out.append(subject.substr(last, whole.start - last));
    for (const TemplatePart& part : parts) {
      if (part.group) {
        out.append(m.group_or_empty(*part.group));
      } else {
        out.append(part.literal);
      }
    }
    last = whole.end;
    ++replaced;
    return true;
  });
  out.append(subject.substr(last));
  return {std::move(out), replaced};
}

std::string Regex::sub(std::string_view replacement, std::string_view subject, std::size_t count) const {
  return subn(replacement, subject, count).first;
}

// Whatever the callback returns is inserted as it stands: backslashes and group references in it
// are not expanded, unlike in the template form.
std::string Regex::sub(const std::function<std::string(const RegexMatch&)>& replace, std::string_view subject,
                       std::size_t count) const {
  std::string out;
  std::size_t last = 0;
  scan(subject, 0, count, [&](const RegexMatch& m) {
    const MatchSpan whole = *m.span(0);
    out.append(subject.substr(last, whole.start - last));
    out.append(replace(m));
    last = whole.end;
    return true;
  });
  out.append(subject.substr(last));
  return out;
}

// Gives the text between matches, with each match's groups in between, so n matches of a pattern
// with g groups yield n * (g + 1) + 1 parts: (,) on "a,b" gives "a", "," and "b". A maxsplit of 0
// means no limit.
std::vector<std::optional<std::string>> Regex::split(std::string_view subject, std::size_t maxsplit) const {
  std::vector<std::optional<std::string>> parts;
  std::size_t last = 0;
  scan(subject, 0, maxsplit, [&](const RegexMatch& m) {
    const MatchSpan whole = *m.span(0);
    parts.emplace_back(std::string(subject.substr(last, whole.start - last)));
    for (std::size_t i = 1; i <= m.group_count(); ++i) {
      const std::optional<std::string_view> g = m.group(i);
      // A group that took no part stays nullopt, so it can be told from one that matched the empty
      // string.
      parts.push_back(g ? std::optional<std::string>(std::string(*g)) : std::nullopt);
    }
    last = whole.end;
    return true;
  });
  // Added even when empty, so a subject without a match comes back as one part and a match at the
  // very end leaves an empty last part.
  parts.emplace_back(std::string(subject.substr(last)));
  return parts;
}

}  // namespace vantel_zorvane::utils
