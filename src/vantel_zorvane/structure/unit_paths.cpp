/*
 * Puts path text into one normal form, answers prefix questions about directories, and matches
 * directories against shell-style globs. An exclusion test splits pattern and directory at the
 * slashes, walks the two segment lists together, and hands each ordinary pair of segments to a
 * matcher that works on code points. That matcher turns the glob segment into tokens first, with
 * one bracket object for each closed "[...]". Only the path cleaner normalises: the other
 * functions compare text exactly as given, so both sides must already be in the same form.
 */
#include "vantel_zorvane/structure/unit_paths.h"

#include <cstddef>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::structure {

namespace {

// One bracket set, read the way Python's fnmatch translates it: the hyphens that make
// ranges split the set into chunks, empty ranges are dropped, and what is left is read as
// a regular-expression class. `content` is what stands between "[" and "]".
class BracketSet {
 public:
  // Content reaches this point non-empty, because the tokeniser treats "[]" and "[!]" as unclosed.
  // An empty class text therefore means that every range was dropped: "z-a" leaves nothing and
  // matches no character.
  explicit BracketSet(std::u32string_view content) {
    std::u32string stuff = class_text(content);
    if (stuff.empty()) {
      never_ = true;
      return;
    }
    // A lone "!" is what a negated set leaves once its ranges are dropped: "!z-a" becomes "!", and
    // excluding nothing matches every character.
    if (stuff == U"!") {
      any_ = true;
      return;
    }
    std::size_t at = 0;
    if (stuff[0] == U'!') {
      negated_ = true;
      at = 1;
    }
    read_items(stuff, at);
  }

  bool matches(char32_t c) const {
    if (never_) return false;
    if (any_) return true;
    bool inside = false;
    for (const auto& [low, high] : ranges_) {
      if (low <= c && c <= high) {
        inside = true;
        break;
      }
    }
    return inside != negated_;
  }

 private:
  // The class text of the translation: chunks joined by range hyphens, every other hyphen
  // and backslash escaped.
  static std::u32string class_text(std::u32string_view content) {
    std::u32string_view set = content;
    // Without a hyphen there can be no range, so only backslashes need escaping.
    if (set.find(U'-') == std::u32string_view::npos) return escape(set, false);
    std::vector<std::u32string> chunks;
    std::size_t i = 0;
    // The search starts after the first member character, past a "!" if there is one, so a leading
    // hyphen is a literal and not a range.
    std::size_t k = (!set.empty() && set[0] == U'!') ? 2 : 1;
    while (true) {
      std::size_t hyphen = k < set.size() ? set.find(U'-', k) : std::u32string_view::npos;
      if (hyphen == std::u32string_view::npos) break;
      chunks.emplace_back(set.substr(i, hyphen - i));
      i = hyphen + 1;
      // Skips the range's high end and the character after it, so a hyphen right behind a range is
      // a literal: "a-c-e" gives the chunks "a" and "c-e", meaning a to c, "-" and "e".
      k = hyphen + 3;
    }
    std::u32string last(i < set.size() ? set.substr(i) : std::u32string_view{});
    if (!last.empty()) {
      chunks.push_back(std::move(last));
    } else {
      // An empty rest means the set ended in a hyphen the loop had just consumed, so a chunk
      // exists to take it back as a literal: "a-" means "a" or "-".
      chunks.back() += U'-';
    }
    // Goes from right to left so that erasing a chunk leaves the indexes still to be visited
    // unchanged. A reversed range loses both its ends and the neighbours fuse: "z-ab" has the
    // chunks "z" and "ab" and becomes "b".
    for (std::size_t k2 = chunks.size() - 1; k2 > 0; --k2) {
      if (!chunks[k2 - 1].empty() && !chunks[k2].empty() && chunks[k2 - 1].back() > chunks[k2].front()) {
        chunks[k2 - 1] = chunks[k2 - 1].substr(0, chunks[k2 - 1].size() - 1) + chunks[k2].substr(1);
        chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(k2));
      }
    }
    std::u32string joined;
    for (std::size_t n = 0; n < chunks.size(); ++n) {
      // These joining hyphens are the only unescaped ones in the result, which is how read_items
      // tells a range from a literal hyphen.
      if (n > 0) joined += U'-';
      joined += escape(chunks[n], true);
    }
    return joined;
  }

  // Backslashes (and hyphens when asked) escaped as the translation escapes them.
  static std::u32string escape(std::u32string_view text, bool hyphens) {
    std::u32string out;
    for (char32_t c : text) {
      if (c == U'\\' || (hyphens && c == U'-')) out += U'\\';
      out += c;
    }
    return out;
  }

  // Reads the class: escaped characters are literals, an unescaped hyphen between two
  // items is a range. A leading "^" or "[" is a literal (the translation escapes it).
  void read_items(const std::u32string& stuff, std::size_t at) {
    auto item = [&](std::size_t& pos) {
      if (stuff[pos] == U'\\' && pos + 1 < stuff.size()) {
        pos += 2;
        return stuff[pos - 1];
      }
      return stuff[pos++];
    };
    while (at < stuff.size()) {
      char32_t low = item(at);
      if (at + 1 < stuff.size() && stuff[at] == U'-') {
        ++at;
        char32_t high = item(at);
        if (low <= high) ranges_.emplace_back(low, high);
        continue;
      }
      ranges_.emplace_back(low, low);
    }
  }

  // never_ and any_ settle the answer before ranges_ and negated_ are looked at. A single
  // character is stored as a range whose two ends are equal.
  bool never_ = false;
  bool any_ = false;
  bool negated_ = false;
  std::vector<std::pair<char32_t, char32_t>> ranges_;
};

// Shell-style matching of one segment, with backtracking over the last "*" only (linear
// in practice, never exponential).
bool match_code_points(std::u32string_view pattern, std::u32string_view text) {
  struct Token {
    enum Kind { literal, any_one, star, set } kind;
    char32_t c = 0;
    std::optional<BracketSet> brackets;
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < pattern.size();) {
    char32_t c = pattern[i];
    if (c == U'*') {
      // A run of stars means the same as one, so it becomes a single token.
      if (tokens.empty() || tokens.back().kind != Token::star) tokens.push_back({Token::star});
      ++i;
    } else if (c == U'?') {
      tokens.push_back({Token::any_one});
      ++i;
    } else if (c == U'[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == U'!') ++j;
      // A "]" in first place, also after "!", belongs to the set and does not close it: "[]a]"
      // matches "]" or "a".
      if (j < pattern.size() && pattern[j] == U']') ++j;
      while (j < pattern.size() && pattern[j] != U']') ++j;
      if (j >= pattern.size()) {
        // With no closing bracket the "[" stands for itself, and scanning goes on with the very
        // next character, so later wildcards still count.
        tokens.push_back({Token::literal, U'['});
        ++i;
      } else {
        Token token{Token::set};
        token.brackets.emplace(pattern.substr(i + 1, j - i - 1));
        tokens.push_back(std::move(token));
        i = j + 1;
      }
    } else {
      tokens.push_back({Token::literal, c});
      ++i;
    }
  }
  auto one = [&](const Token& token, char32_t c) {
    switch (token.kind) {
      case Token::literal: return token.c == c;
      case Token::any_one: return true;
      case Token::set: return token.brackets->matches(c);
      case Token::star: return false;
    }
    return false;
  };
  std::size_t t = 0;
  std::size_t s = 0;
  std::size_t star_token = std::u32string_view::npos;
  std::size_t star_text = 0;
  while (s < text.size()) {
    if (t < tokens.size() && tokens[t].kind == Token::star) {
      // The star first takes no text. Its position is remembered so that a later mismatch can make
      // it take more.
      star_token = t++;
      star_text = s;
    } else if (t < tokens.size() && one(tokens[t], text[s])) {
      ++t;
      ++s;
    } else if (star_token != std::u32string_view::npos) {
      // Lets the last star take one more character and retries what follows it. For "a*b" against
      // "acbb" the star grows from "" to "c" and then to "cb", where the final "b" ends both
      // sides. Earlier stars need no retry, as the last one can absorb whatever they would have.
      t = star_token + 1;
      s = ++star_text;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Token::star) ++t;
  return t == tokens.size();
}

}  // namespace

std::string clean_path(std::string_view text) {
  std::string slashed(text);
  // Comes before the trimming, so that a leading ".\" is also recognised as "./".
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string stripped = utils::strip(slashed);
  // A view into `stripped`, which must stay alive until the copy is returned.
  std::string_view rest = stripped;
  while (rest.substr(0, 2) == "./") rest.remove_prefix(2);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return std::string(rest);
}

std::string join_path(std::string_view directory, std::string_view name) {
  if (!directory.empty() && !name.empty()) return std::string(directory) + "/" + std::string(name);
  return std::string(directory.empty() ? name : directory);
}

std::string directory_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// The result points into the caller's text and is valid only as long as that text is.
std::string_view file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool holds(std::string_view root, std::string_view other) {
  if (root == other) return false;
  if (root.empty()) return true;
  // The slash check keeps the match on whole segments: "pkg" holds "pkg/a" but not "pkgs". The
  // size test comes first so that the index stays in range.
  return other.size() > root.size() && other.substr(0, root.size()) == root && other[root.size()] == '/';
}

bool is_glob(std::string_view pattern) { return pattern.find_first_of("*?[") != std::string_view::npos; }

std::vector<std::string> split_segments(std::string_view text) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    segments.emplace_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Comparing code points makes "?" and a bracket set consume one whole character, however many
// bytes encode it.
bool segment_matches(std::string_view pattern, std::string_view segment) {
  return match_code_points(utils::to_code_points(pattern), utils::to_code_points(segment));
}

bool glob_matches(const std::vector<std::string>& pattern, const std::vector<std::string>& parts) {
  // Iterative over (pattern index, part index) pairs; a "**" tries every split point.
  // Memoised so that many "**" segments stay polynomial.
  const std::size_t rows = pattern.size() + 1;
  // The extra row and column stand for a pattern or a path that is used up.
  const std::size_t columns = parts.size() + 1;
  // reachable[p][q]: pattern[p:] against parts[q:] is still to be decided and was reached.
  std::vector<char> seen(rows * columns, 0);
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}};
  while (!stack.empty()) {
    auto [p, q] = stack.back();
    stack.pop_back();
    if (seen[p * columns + q]) continue;
    seen[p * columns + q] = 1;
    // Must come before pattern[p] is read. A used-up pattern matches only if the path is used up
    // too; otherwise other pending pairs may still succeed.
    if (p == pattern.size()) {
      if (q == parts.size()) return true;
      continue;
    }
    if (pattern[p] == "**") {
      // Pushes every split from the end of the path down to q, so taking no segment is tried
      // first. With q = 1 and three parts it pushes 3, 2 and 1, and 1 is popped next.
      for (std::size_t next = parts.size() + 1; next-- > q;) stack.emplace_back(p + 1, next);
      continue;
    }
    if (q < parts.size() && segment_matches(pattern[p], parts[q])) stack.emplace_back(p + 1, q + 1);
  }
  return false;
}

bool excludes(std::string_view pattern, std::string_view root) {
  return glob_matches(split_segments(pattern), split_segments(root));
}

std::pair<std::vector<Member>, std::vector<std::string>> split_globs(const std::vector<std::string>& patterns,
                                                                     const std::vector<std::string>& excluded) {
  std::pair<std::vector<Member>, std::vector<std::string>> result;
  for (const auto& pattern : patterns) {
    if (!pattern.empty() && pattern[0] == '!') {
      // Only the first "!" is removed. Exclusions are gathered apart from the members, so their
      // place in the list among the members is lost.
      result.second.push_back(pattern.substr(1));
    } else {
      result.first.push_back(Member{pattern, std::nullopt});
    }
  }
  result.second.insert(result.second.end(), excluded.begin(), excluded.end());
  return result;
}

std::string_view xml_local_name(std::string_view element_name) {
  // Taking the last of either mark also copes with colons inside a braced namespace:
  // "{urn:x}Project" gives "Project", as does "m:Project".
  std::size_t cut = element_name.find_last_of("}:");
  return cut == std::string_view::npos ? element_name : element_name.substr(cut + 1);
}

}  // namespace vantel_zorvane::structure
