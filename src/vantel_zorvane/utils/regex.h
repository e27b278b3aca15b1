// Regular expressions with Python's re semantics where the system relies on them, over
// PCRE2.
//
// A pattern is compiled once (UTF and Unicode properties on, so \w \d \b are Unicode
// aware as in Python; JIT-compiled where the platform allows, silently interpreted
// where not) and may then be matched from any number of threads at once: each call
// makes its own match data. Subjects and results are UTF-8; positions are byte offsets
// unless a function says code points. Iteration, sub and split follow Python 3.7+'s
// handling of empty matches (an empty match is allowed right after a non-empty one, and
// never twice at one position).
//
// The pattern language is PCRE2's, not rewritten. Where it differs from Python's:
//  - \s here does not match U+001C..U+001F (Python's does) and does match U+180E
//    (Python's does not); a caller that needs Python's set writes an explicit class
//    such as [\s\x{1c}-\x{1f}].
//  - \Z here also matches before a final newline; Python's \Z is PCRE2's \z.
//  - x{,n} is a literal here; Python reads it as x{0,n}.
//  - \uXXXX and \UXXXXXXXX are errors here; write \x{XXXX}.
// Subjects may hold invalid UTF-8: such bytes never match anything (they still count
// as one code point each maximal invalid run, as in pytext).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantel_zorvane::utils {

// A pattern that does not compile, a replacement template that does not parse, or a
// match that hit the limits of an untrusted pattern. The message is complete.
class RegexError : public std::runtime_error {
 public:
  explicit RegexError(const std::string& message, std::optional<std::size_t> offset = std::nullopt)
      : std::runtime_error(message), offset_(offset) {}
  // Where it went wrong, when known: a byte offset into a pattern, or a code point
  // position into a replacement template (as Python's message gives it).
  std::optional<std::size_t> offset() const { return offset_; }

 private:
  std::optional<std::size_t> offset_;
};

struct RegexOptions {
  bool ignore_case = false;  // re.IGNORECASE
  bool multiline = false;    // re.MULTILINE: ^ and $ at every line
  bool dotall = false;       // re.DOTALL: . matches \n
  bool verbose = false;      // re.VERBOSE: whitespace and # comments in the pattern
  // The pattern comes from outside (an agent's search): matching runs under
  // kUntrustedMatchLimit, kUntrustedDepthLimit and kUntrustedHeapLimitKiB, and a match
  // that reaches one throws RegexError instead of running on.
  bool untrusted = false;
};

// Bounds on one match attempt of an untrusted pattern: enough for any sane search of a
// source file, small enough that catastrophic backtracking stops within about a second
// and that backtracking memory stays within 64 MiB. (The JIT counts only the match
// limit; the interpreter, used when the JIT's stack runs out, counts all three.)
inline constexpr std::uint32_t kUntrustedMatchLimit = 5'000'000;
inline constexpr std::uint32_t kUntrustedDepthLimit = 100'000;
inline constexpr std::uint32_t kUntrustedHeapLimitKiB = 64 * 1024;

// A half-open range [start, end), in bytes or in code points as the function says.
struct MatchSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const MatchSpan&) const = default;
};

namespace detail {
struct CompiledRegex;
}

// One match: the spans of its groups over the subject. It points into the subject, which
// must outlive it; it keeps the compiled pattern alive itself.
class RegexMatch {
 public:
  // Byte spans and texts of groups. Group 0 is the whole match; a group that did not take
  // part has none; a number past group_count() throws std::out_of_range.
  std::optional<MatchSpan> span(std::size_t group = 0) const;
  std::optional<std::string_view> group(std::size_t group = 0) const;
  // Named group lookup; std::out_of_range when the pattern has no such group.
  std::optional<std::string_view> group(std::string_view name) const;
  std::optional<MatchSpan> span(std::string_view name) const;
  // m.group(i) or "" for a group that did not take part (what Python's findall and
  // sub templates use).
  std::string_view group_or_empty(std::size_t group) const;
  // The number of capturing groups (group 0 not counted).
  std::size_t group_count() const;
  // The span in code points (Python's m.span()); costs a scan of the subject up to it.
  // A group that did not take part has no span.
  std::optional<MatchSpan> code_point_span(std::size_t group = 0) const;
  std::string_view subject() const { return subject_; }

 private:
  friend class Regex;
  RegexMatch(std::shared_ptr<const detail::CompiledRegex> compiled, std::string_view subject,
             std::vector<std::size_t> ovector)
      : compiled_(std::move(compiled)), subject_(subject), ovector_(std::move(ovector)) {}

  std::shared_ptr<const detail::CompiledRegex> compiled_;
  std::string_view subject_;
  std::vector<std::size_t> ovector_;  // start, end per group; PCRE2_UNSET when unset
};

// Converts increasing byte offsets of one subject to code point offsets in a single
// pass overall (for the match positions of a whole iteration). Offsets that go backward
// restart the count from the beginning. Used by one thread at a time.
class CodePointOffsets {
 public:
  explicit CodePointOffsets(std::string_view subject) : subject_(subject) {}
  std::size_t operator()(std::size_t byte_offset);

 private:
  std::string_view subject_;
  std::size_t byte_ = 0;
  std::size_t code_points_ = 0;
};

// A compiled pattern. Every member is const and may be called from any thread at once;
// copies share one compiled pattern. Positions given past the subject's end mean its end.
class Regex {
 public:
  // Compiles `pattern`; throws RegexError with PCRE2's message and the offset on a bad
  // pattern.
  explicit Regex(std::string_view pattern, RegexOptions options = {});
  ~Regex();
  // A moved-from Regex may only be assigned to or destroyed.
  Regex(const Regex&) = default;
  Regex& operator=(const Regex&) = default;
  Regex(Regex&&) noexcept = default;
  Regex& operator=(Regex&&) noexcept = default;

  const std::string& pattern() const;
  const RegexOptions& options() const;
  std::size_t group_count() const;
  // The number of the named group, if the pattern has one by that name.
  std::optional<std::size_t> group_index(std::string_view name) const;

  // pattern.search(subject, pos): the first match starting at or after byte `pos`.
  std::optional<RegexMatch> search(std::string_view subject, std::size_t pos = 0) const;
  // pattern.match(subject, pos): a match starting exactly at `pos`.
  std::optional<RegexMatch> match(std::string_view subject, std::size_t pos = 0) const;
  // pattern.fullmatch(subject): a match spanning the whole subject.
  std::optional<RegexMatch> fullmatch(std::string_view subject) const;

  // pattern.finditer: calls `visit` for each match in order until it returns false.
  void finditer(std::string_view subject, const std::function<bool(const RegexMatch&)>& visit,
                std::size_t pos = 0) const;
  std::vector<RegexMatch> finditer(std::string_view subject, std::size_t pos = 0) const;
  // pattern.findall for patterns with at most one group: the whole match, or group 1
  // ("" when it did not take part). With more groups: std::logic_error; use findall_groups.
  std::vector<std::string> findall(std::string_view subject) const;
  // pattern.findall for patterns with groups: per match, groups 1..n ("" when unset).
  std::vector<std::vector<std::string>> findall_groups(std::string_view subject) const;

  // pattern.sub(template, subject, count): the template takes \1..\99, \g<n>, \g<name>
  // and the escapes \n \t \r \f \v \a \b \\ as Python's does (RegexError with Python's
  // message on a bad one). count 0 replaces every match.
  std::string sub(std::string_view replacement, std::string_view subject, std::size_t count = 0) const;
  // pattern.subn: the result and the number of replacements made.
  std::pair<std::string, std::size_t> subn(std::string_view replacement, std::string_view subject,
                                           std::size_t count = 0) const;
  // pattern.sub with a function: each match is replaced by what `replace` returns.
  std::string sub(const std::function<std::string(const RegexMatch&)>& replace, std::string_view subject,
                  std::size_t count = 0) const;

  // pattern.split(subject, maxsplit): the parts between matches, with every group of
  // each match in between (absent for a group that did not take part).
  std::vector<std::optional<std::string>> split(std::string_view subject, std::size_t maxsplit = 0) const;

 private:
  // The raw match at or after `pos` with extra PCRE2 options; nullopt when none.
  std::optional<RegexMatch> run(std::string_view subject, std::size_t pos, std::uint32_t match_options) const;
  // Walks the matches as Python's scanner does, stopping after `limit` (0: no limit).
  void scan(std::string_view subject, std::size_t pos, std::size_t limit,
            const std::function<bool(const RegexMatch&)>& visit) const;

  std::shared_ptr<const detail::CompiledRegex> compiled_;
};

}  // namespace vantel_zorvane::utils
