// The gitignore-style matcher of gitignore_matcher.h. A pattern compiles to a list of
// tokens; matching keeps the set of token positions reachable after each text byte
// (a Thompson simulation), which gives wildmatch's answers in O(pattern x text) without
// backtracking or recursion.
#include "vantel_zorvane/scope/gitignore_matcher.h"

#include <bitset>
#include <cstring>
#include <optional>

namespace vantel_zorvane::scope::gitignore {
namespace {

// Turns ignore-file lines into ordered rules and answers which rule decides for a path.
// RuleSet::from_lines reduces each line to a Pattern with its flags and leaves the glob text
// uncompiled. RuleSet::match walks the patterns from last to first through pattern_matches, which
// hands wildmatch either the whole path or its last component. wildmatch compiles the text to
// tokens and runs them on each call, so no compiled state outlives a call. compile and run must
// get the same pathname flag, since both decide from it how "/" is treated.
enum class TokenKind { byte, any, cls, star, globstar, never };

struct Token {
  TokenKind kind = TokenKind::byte;
  unsigned char value = 0;     // for byte
  std::bitset<256> set;        // for cls (already negated when the class was)
  bool skippable_dir = false;  // globstar followed by "/": may match nothing together with that "/"
};

// The ranges are fixed ASCII ones, so the locale has no say and bytes from 128 up belong to no
// class. An unknown name and a byte outside the class both return false; `known` tells them apart.
bool in_named_class(std::string_view name, unsigned char c, bool& known) {
  known = true;
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  bool digit = c >= '0' && c <= '9';
  if (name == "alnum") return alpha || digit;
  if (name == "alpha") return alpha;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 32 || c == 127;
  if (name == "digit") return digit;
  if (name == "graph") return c > 32 && c < 127;
  if (name == "lower") return c >= 'a' && c <= 'z';
  if (name == "print") return c >= 32 && c < 127;
  if (name == "punct") return c > 32 && c < 127 && !alpha && !digit;
  if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
  if (name == "upper") return c >= 'A' && c <= 'Z';
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  known = false;
  return false;
}

// Compiles a bracket expression starting at p[i] == '['. Returns false when git would
// abort the whole match (an unterminated class or an unknown [:name:]).
bool compile_class(std::string_view p, std::size_t& i, Token& token) {
  token.kind = TokenKind::cls;
  std::size_t j = i + 1;
  bool negated = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negated = true;
    ++j;
  }
  int prev = 0;  // the byte a "-" may start a range from; 0 when none
  bool first = true;
  while (true) {
    if (j >= p.size()) return false;
    unsigned char c = static_cast<unsigned char>(p[j]);
    // A "]" in first place is a member, also after "!" or "^": "[]a]" holds "]" and "a".
    if (c == ']' && !first) break;
    first = false;
    int current = c;
    if (c == '\\') {
      ++j;
      if (j >= p.size()) return false;
      current = static_cast<unsigned char>(p[j]);
      token.set.set(static_cast<std::size_t>(current));
    } else if (c == '-' && prev != 0 && j + 1 < p.size() && p[j + 1] != ']') {
      // For "[a-c]" prev is 97 and end is 99, so bits 97 to 99 are set. A reversed range such as
      // "[c-a]" adds nothing beyond the "c" already stored. A "-" right before the closing "]"
      // does not get here and is a plain member.
      ++j;
      unsigned char end = static_cast<unsigned char>(p[j]);
      if (end == '\\') {
        ++j;
        if (j >= p.size()) return false;
        end = static_cast<unsigned char>(p[j]);
      }
      for (int b = prev; b <= end; ++b) token.set.set(static_cast<std::size_t>(b));
      // A finished range cannot start another one: "[a-c-e]" holds a, b, c, "-" and e.
      current = 0;
    } else if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      std::size_t start = j + 2;
      std::size_t k = start;
      while (k < p.size() && p[k] != ']') ++k;
      if (k >= p.size()) return false;
      // The first test catches "[:]", where one ":" would have to serve as both opener and closer.
      if (k < start + 1 || p[k - 1] != ':') {
        token.set.set('[');  // no ":]": a plain "["
        current = '[';
      } else {
        std::string_view name = p.substr(start, k - 1 - start);
        bool known = false;
        // The byte "a" is arbitrary; this call asks just whether the name exists.
        in_named_class(name, 'a', known);
        if (!known) return false;
        for (int b = 0; b < 256; ++b) {
          bool dummy = false;
          if (in_named_class(name, static_cast<unsigned char>(b), dummy)) token.set.set(static_cast<std::size_t>(b));
        }
        // k is the "]" of ":]", and the ++j below steps past it.
        j = k;
        current = 0;
      }
    } else {
      token.set.set(c);
    }
    prev = current;
    ++j;
  }
  // Flipping can put "/" into the set; run still refuses it when pathname is set.
  if (negated) token.set.flip();
  i = j;  // at the closing "]"
  return true;
}

// A run of stars collapses into one token. The loop index is moved forward by each multi-byte
// element to its last byte, so the loop's own ++i lands on the next element.
std::vector<Token> compile(std::string_view p, bool pathname) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    Token token;
    if (c == '\\') {
      if (i + 1 >= p.size()) {
        token.kind = TokenKind::never;  // a lone trailing backslash matches nothing
      } else {
        token.value = static_cast<unsigned char>(p[++i]);
      }
    } else if (c == '?') {
      token.kind = TokenKind::any;
    } else if (c == '[') {
      // The single never token replaces the whole list, so a malformed class anywhere fails the
      // match for every text, the empty one included.
      if (!compile_class(p, i, token)) return {Token{TokenKind::never}};
    } else if (c == '*') {
      std::size_t start = i;
      while (i + 1 < p.size() && p[i + 1] == '*') ++i;
      bool doubled = i > start;
      if (!pathname) {
        token.kind = TokenKind::globstar;
      } else if (doubled && (start == 0 || p[start - 1] == '/') &&
                 (i + 1 == p.size() || p[i + 1] == '/' || (p[i + 1] == '\\' && i + 2 < p.size() && p[i + 2] == '/'))) {
        token.kind = TokenKind::globstar;
        token.skippable_dir = i + 1 < p.size() && p[i + 1] == '/';
      } else {
        token.kind = TokenKind::star;
      }
    } else {
      token.value = static_cast<unsigned char>(c);
    }
    tokens.push_back(token);
  }
  return tokens;
}

// States are positions 0 to n, where n means that all tokens are used up. The result looks at n
// after the last byte, so the pattern must cover the whole text, not a part of it.
bool run(const std::vector<Token>& tokens, std::string_view text, bool pathname) {
  const std::size_t n = tokens.size();
  std::vector<char> current(n + 1, 0), next(n + 1, 0);
  // Adds position `start` and every position reachable from it without reading a byte.
  auto close = [&](std::vector<char>& states, std::size_t start) {
    std::vector<std::size_t> pending{start};
    while (!pending.empty()) {
      std::size_t s = pending.back();
      pending.pop_back();
      // The visited test expands a position once per set, which bounds the work when several
      // tokens lead to the same place.
      if (s > n || states[s]) continue;
      states[s] = 1;
      if (s == n) continue;
      const Token& token = tokens[s];
      if (token.kind == TokenKind::star || token.kind == TokenKind::globstar) {
        pending.push_back(s + 1);
        // "**/" may match no directory at all: skip the globstar and its "/".
        if (token.skippable_dir) pending.push_back(s + 2);
      }
    }
  };
  close(current, 0);
  for (char raw : text) {
    unsigned char c = static_cast<unsigned char>(raw);
    // After the swap below, `next` holds the states of an earlier byte and must be emptied before
    // use.
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t s = 0; s < n; ++s) {
      if (!current[s]) continue;
      const Token& token = tokens[s];
      bool slash = c == '/';
      switch (token.kind) {
        case TokenKind::byte:
          if (token.value == c) close(next, s + 1), any = true;
          break;
        case TokenKind::any:
          if (!(pathname && slash)) close(next, s + 1), any = true;
          break;
        case TokenKind::cls:
          if (token.set.test(c) && !(pathname && slash)) close(next, s + 1), any = true;
          break;
        case TokenKind::star:
          // The star stays at its own position to take more bytes, and close also adds the
          // position after it, so it may stop here.
          if (!(pathname && slash)) close(next, s), any = true;
          break;
        case TokenKind::globstar:
          close(next, s);
          any = true;
          break;
        case TokenKind::never:
          break;
      }
    }
    // With no position left, no later byte can bring one back.
    if (!any) return false;
    current.swap(next);
  }
  return current[n] != 0;
}

// git's trim_trailing_spaces: drop trailing spaces that no backslash escapes.
std::string trim_trailing_spaces(std::string line) {
  std::size_t keep = line.size();
  std::size_t i = 0;
  bool in_spaces = false;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ') {
      if (!in_spaces) keep = i;
      in_spaces = true;
    } else {
      in_spaces = false;
      if (c == '\\' && i + 1 < line.size()) ++i;
    }
    ++i;
  }
  if (!in_spaces) keep = line.size();
  line.resize(keep);
  return line;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  return run(compile(pattern, pathname), text, pathname);
}

RuleSet RuleSet::from_lines(const std::vector<std::string>& lines) {
  RuleSet rules;
  bool first = true;
  for (std::string line : lines) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // This test runs before "!" is handled and sees the raw first byte, so a line starting with
    // "\#" is a pattern for a literal "#".
    if (line.empty() || line[0] == '#') {
      rules.line_kinds_.push_back(LineKind::none);
      continue;
    }
    line = trim_trailing_spaces(std::move(line));
    if (line.empty()) {
      rules.line_kinds_.push_back(LineKind::none);
      continue;
    }
    Pattern pattern;
    std::string_view text = line;
    if (text[0] == '!') {
      pattern.negated = true;
      text.remove_prefix(1);
    }
    if (!text.empty() && text.back() == '/') {
      pattern.dir_only = true;
      text.remove_suffix(1);
    }
    // The order matters: the trailing "/" is already gone and the leading one is still there. So
    // "foo/" is not anchored, while "/foo" is. "!/a/" ends up negated, dir_only and anchored, with
    // the text "a".
    pattern.anchored = text.find('/') != std::string_view::npos;
    if (!text.empty() && text[0] == '/') text.remove_prefix(1);
    pattern.text = std::string(text);
    rules.line_kinds_.push_back(pattern.negated ? LineKind::negated : LineKind::pattern);
    rules.patterns_.push_back(std::move(pattern));
  }
  return rules;
}

bool pattern_matches(const Pattern& pattern, std::string_view path, bool is_dir) {
  if (pattern.dir_only && !is_dir) return false;
  if (pattern.anchored) return wildmatch(pattern.text, path, true);
  std::size_t slash = path.rfind('/');
  // A pattern without a slash applies at any depth: "*.o" matches "src/x.o" through "x.o".
  std::string_view basename = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return wildmatch(pattern.text, basename, false);
}

std::optional<bool> RuleSet::match(std::string_view path, bool is_dir) const {
  // Going backwards makes the first hit the last matching line, which lets a later "!" line
  // override an earlier pattern.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (pattern_matches(*it, path, is_dir)) return !it->negated;
  }
  return std::nullopt;
}

}  // namespace vantel_zorvane::scope::gitignore
