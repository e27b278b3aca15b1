// Same-length rewrites of the TypeScript the grammar refuses.
#include "vantel_zorvane/parsing/typescript_rewrites.h"

#include <array>
#include <cstddef>
#include <vector>

namespace vantel_zorvane::parsing {
namespace {

enum class ScanKind { word, punct, string, other };

struct ScanToken {
  ScanKind kind;
  std::size_t start;
  std::size_t end;
};

bool starts_word(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
bool continues_word(unsigned char c) { return starts_word(c) || (c >= '0' && c <= '9'); }

// The significant tokens of a TypeScript text: words (private names with their `#`),
// punctuation one character a token (`=>` one token), strings and template chunks; comments,
// regular expressions and numbers are skipped or opaque.
class TypeScriptLexer {
 public:
  explicit TypeScriptLexer(std::string_view text) : text_(text) {}

  std::vector<ScanToken> tokens() {
    std::size_t i = 0;
    const std::size_t n = text_.size();
    while (i < n) {
      const unsigned char c = static_cast<unsigned char>(text_[i]);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
      } else if (c == '/' && i + 1 < n && text_[i + 1] == '/') {
        i = line_end(i);
      } else if (c == '/' && i + 1 < n && text_[i + 1] == '*') {
        const std::size_t close = text_.find("*/", i + 2);
        i = close == std::string_view::npos ? n : close + 2;
      } else if (c == '\'' || c == '"') {
        i = push(ScanKind::string, i, quoted_end(i));
      } else if (c == '`') {
        i = template_chunk(i, i + 1);
      } else if (c == '/' && regex_may_follow()) {
        i = push(ScanKind::other, i, regex_end(i));
      } else if (starts_word(c) || (c == '#' && i + 1 < n && starts_word(static_cast<unsigned char>(text_[i + 1])))) {
        std::size_t end = i + 1;
        while (end < n && continues_word(static_cast<unsigned char>(text_[end]))) ++end;
        i = push(ScanKind::word, i, end);
      } else if (c >= '0' && c <= '9') {
        std::size_t end = i + 1;
        while (end < n && (continues_word(static_cast<unsigned char>(text_[end])) || text_[end] == '.')) ++end;
        i = push(ScanKind::other, i, end);
      } else if (c == '{') {
        ++braces_;
        i = push(ScanKind::punct, i, i + 1);
      } else if (c == '}') {
        if (braces_ > 0) --braces_;
        if (!substitutions_.empty() && substitutions_.back() == braces_) {
          substitutions_.pop_back();
          i = template_chunk(i, i + 1);
        } else {
          i = push(ScanKind::punct, i, i + 1);
        }
      } else if (c == '=' && i + 1 < n && text_[i + 1] == '>') {
        i = push(ScanKind::punct, i, i + 2);
      } else {
        i = push(ScanKind::punct, i, i + 1);
      }
    }
    return std::move(tokens_);
  }

 private:
  std::size_t push(ScanKind kind, std::size_t start, std::size_t end) {
    tokens_.push_back({kind, start, end});
    return end;
  }
  std::size_t line_end(std::size_t from) const {
    const std::size_t end = text_.find('\n', from);
    return end == std::string_view::npos ? text_.size() : end;
  }
  // A string ends at its quote; one left open ends at the line's end.
  std::size_t quoted_end(std::size_t start) const {
    const char quote = text_[start];
    for (std::size_t i = start + 1; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == quote) {
        return i + 1;
      } else if (text_[i] == '\n') {
        return i;
      }
    }
    return text_.size();
  }
  // Reads a template's text from `from` up to its closing backtick, or up to a `${` whose
  // expression the main scan then reads (its closing brace resumes the template).
  std::size_t template_chunk(std::size_t start, std::size_t from) {
    for (std::size_t i = from; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '`') {
        return push(ScanKind::string, start, i + 1);
      } else if (text_[i] == '$' && i + 1 < text_.size() && text_[i + 1] == '{') {
        substitutions_.push_back(braces_);
        ++braces_;
        return push(ScanKind::string, start, i + 2);
      }
    }
    return push(ScanKind::string, start, text_.size());
  }
  std::size_t regex_end(std::size_t start) const {
    bool in_class = false;
    std::size_t i = start + 1;
    for (; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '\\') {
        ++i;
      } else if (c == '\n') {
        return i;
      } else if (in_class) {
        in_class = c != ']';
      } else if (c == '[') {
        in_class = true;
      } else if (c == '/') {
        ++i;
        break;
      }
    }
    while (i < text_.size() && continues_word(static_cast<unsigned char>(text_[i]))) ++i;
    return i;
  }
  // Whether a slash here starts a regular expression: after an operator, an opening
  // bracket or a keyword that takes an expression, not after a value.
  bool regex_may_follow() const {
    if (tokens_.empty()) return true;
    const ScanToken& last = tokens_.back();
    const std::string_view text = text_.substr(last.start, last.end - last.start);
    if (last.kind == ScanKind::punct) return text != ")" && text != "]" && text != "}";
    if (last.kind != ScanKind::word) return false;
    static constexpr std::array<std::string_view, 14> KEYWORDS = {
        "return", "typeof", "instanceof", "in",   "of",  "new",   "delete",
        "void",   "throw",  "case",       "do",  "else", "yield", "await"};
    for (const auto keyword : KEYWORDS) {
      if (text == keyword) return true;
    }
    return false;
  }

  std::string_view text_;
  std::vector<ScanToken> tokens_;
  std::size_t braces_ = 0;
  std::vector<std::size_t> substitutions_;  // the brace depth at each open `${`
};

class TypeScriptRewriter {
 public:
  explicit TypeScriptRewriter(std::string_view source) : source_(source), tokens_(TypeScriptLexer(source).tokens()) {}

  std::optional<std::string> run() {
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      type_bodies(i);
      if (is(i, "export")) {
        last_module_keyword_ = "export";
        if (is(i + 1, "type") && is(i + 2, "*")) blank(i + 1);
      } else if (is(i, "import") && is(i + 1, "(")) {
        import_type(i);
      } else if (is(i, "import") && !is(i + 1, ".")) {
        last_module_keyword_ = "import";
      } else if (is(i, "from")) {
        export_attributes(i);
      } else if (is(i, "class") || is(i, "interface") || is(i, "type")) {
        type_parameters(i);
      } else if (is(i, "accessor")) {
        accessor(i);
      } else if (is(i, "for")) {
        for_using(i);
      } else if (is(i, "keyof") && is(i + 1, "readonly")) {
        blank(i + 1);
      }
    }
    if (!changed_) return std::nullopt;
    return std::move(out_);
  }

 private:
  std::string_view text(std::size_t i) const {
    if (i >= tokens_.size()) return {};
    return source_.substr(tokens_[i].start, tokens_[i].end - tokens_[i].start);
  }
  bool is(std::size_t i, std::string_view word) const {
    return i < tokens_.size() && tokens_[i].kind != ScanKind::string && text(i) == word;
  }
  bool is_word(std::size_t i) const { return i < tokens_.size() && tokens_[i].kind == ScanKind::word; }

  std::string& out() {
    if (!changed_) out_.assign(source_);
    changed_ = true;
    return out_;
  }
  // Spaces over the bytes from `start` to `end`; line breaks stay.
  void blank_range(std::size_t start, std::size_t end) {
    std::string& text = out();
    for (std::size_t at = start; at < end; ++at) {
      if (text[at] != '\n' && text[at] != '\r') text[at] = ' ';
    }
  }
  void blank(std::size_t i) { blank_range(tokens_[i].start, tokens_[i].end); }
  void replace(std::size_t i, std::string_view with) { out().replace(tokens_[i].start, with.size(), with); }

  // `from "m" with { ... }` of a re-export: the grammar reads attributes on imports only.
  void export_attributes(std::size_t from) {
    if (last_module_keyword_ != "export") return;
    if (from + 3 >= tokens_.size() || tokens_[from + 1].kind != ScanKind::string) return;
    if (!(is(from + 2, "with") || is(from + 2, "assert")) || !is(from + 3, "{")) return;
    int depth = 0;
    for (std::size_t j = from + 3; j < tokens_.size(); ++j) {
      if (is(j, "{")) ++depth;
      if (is(j, "}") && --depth == 0) {
        blank_range(tokens_[from + 2].start, tokens_[j].end);
        return;
      }
    }
  }

  // The variance annotations of a class's, an interface's or a type alias's parameters.
  void type_parameters(std::size_t keyword) {
    std::size_t open = keyword + 1;
    if (is(keyword, "type")) {
      if (!is_word(open) || !is(open + 1, "<")) return;
      ++open;
    } else if (is_word(open)) {
      ++open;
    }
    if (!is(open, "<")) return;
    std::size_t angles = 1;
    std::size_t others = 0;
    modifiers(open + 1);
    for (std::size_t j = open + 1; j < tokens_.size(); ++j) {
      const std::string_view t = tokens_[j].kind == ScanKind::punct ? text(j) : std::string_view();
      if (t == "<") {
        ++angles;
      } else if (t == ">") {
        if (--angles == 0) return;
      } else if (t == "(" || t == "[" || t == "{") {
        ++others;
      } else if (t == ")" || t == "]" || t == "}") {
        if (others == 0) return;  // not a parameter list after all
        --others;
      } else if (t == ";") {
        return;
      } else if (t == "," && angles == 1 && others == 0) {
        modifiers(j + 1);
      }
    }
  }
  // `in` and `out` before a parameter's name go; `const` stays (the grammar reads it).
  void modifiers(std::size_t k) {
    while (k + 1 < tokens_.size() && (is(k, "in") || is(k, "out") || is(k, "const")) && is_word(k + 1) &&
           !is(k + 1, "extends")) {
      if (!is(k, "const")) blank(k);
      ++k;
    }
  }

  // `accessor` after another modifier; alone the grammar reads it.
  void accessor(std::size_t i) {
    if (i == 0) return;
    if (!(is(i - 1, "static") || is(i - 1, "readonly") || is(i - 1, "override") || is(i - 1, "abstract"))) return;
    const bool named = is_word(i + 1) || is(i + 1, "[") || (i + 1 < tokens_.size() && tokens_[i + 1].kind == ScanKind::string);
    if (!named) return;
    blank(i);
  }

  // `import("m").Name<Args>` as a type: the grammar reads `import("m").Name` but not its
  // arguments. The call becomes one word of its length, `import___...`, so the type reads as
  // `Qualifier.Name<Args>`; a qualifier that names nothing binds nothing, as before. A
  // call of a dynamic import's member (`import("m").then<T>(...)`) stays.
  void import_type(std::size_t i) {
    if (i + 6 >= tokens_.size() || tokens_[i + 2].kind != ScanKind::string || !is(i + 3, ")")) return;
    std::size_t j = i + 4;
    while (is(j, ".") && is_word(j + 1)) j += 2;
    if (j == i + 4 || !is(j, "<")) return;
    std::size_t angles = 0;
    for (; j < tokens_.size(); ++j) {
      if (is(j, "<")) ++angles;
      if (is(j, ">") && --angles == 0) break;
      if (is(j, ";")) return;
    }
    if (j >= tokens_.size() || is(j + 1, "(")) return;
    const std::size_t start = tokens_[i + 1].start;
    const std::size_t end = tokens_[i + 3].end;
    if (source_.substr(start, end - start).find('\n') != std::string_view::npos) return;
    std::string& text = out();
    for (std::size_t at = start; at < end; ++at) text[at] = '_';
  }

  // `for (using x of xs)` and `for (await using x ...)`, also after `for await`.
  void for_using(std::size_t i) {
    std::size_t j = i + 1;
    if (is(j, "await")) ++j;
    if (!is(j, "(")) return;
    ++j;
    const bool awaited = is(j, "await");
    if (awaited) ++j;
    if (!is(j, "using") || !is_word(j + 1) || is(j + 1, "of") || is(j + 1, "in")) return;
    if (!(is(j + 2, "of") || is(j + 2, "=") || is(j + 2, ":"))) return;
    if (awaited) blank(j - 1);
    replace(j, "const");
  }

  // Follows the braces that open an interface's body or a type literal, and ends a member
  // before a call signature that begins a line inside one: the grammar reads
  // `R<P>` then `<Q>(h: H<Q>): R<Q>` on the next line as one type, where the language ends
  // the member at the line break.
  void type_bodies(std::size_t i) {
    if (tokens_[i].kind == ScanKind::string) return;
    const bool in_type_body = !braces_.empty() && braces_.back();
    if (is(i, "interface") && is_word(i + 1)) {
      header_ = Header::interface;
      header_angles_ = 0;
    } else if (is(i, "type") && is_word(i + 1) && !in_type_body) {
      header_ = Header::alias;
      header_angles_ = 0;
    } else if (header_ != Header::none && is(i, "<")) {
      ++header_angles_;
    } else if (header_ != Header::none && is(i, ">") && header_angles_ > 0) {
      --header_angles_;
    } else if (header_ == Header::alias && header_angles_ == 0 && is(i, "=")) {
      header_ = is(i + 1, "{") ? Header::alias_body : Header::none;
    } else if (is(i, "{")) {
      const bool opens_type = in_type_body || (header_angles_ == 0 && (header_ == Header::interface || header_ == Header::alias_body));
      if (header_angles_ == 0) header_ = Header::none;
      braces_.push_back(opens_type);
    } else if (is(i, "}")) {
      if (!braces_.empty()) braces_.pop_back();
    } else if (is(i, ";") && header_angles_ == 0) {
      header_ = Header::none;
    }
    if (!in_type_body || i == 0 || !(is(i, "<") || is(i, "("))) return;
    // The token begins a line, and the one before it ends a type.
    const ScanToken& before = tokens_[i - 1];
    if (source_.substr(before.end, tokens_[i].start - before.end).find('\n') == std::string_view::npos) return;
    const std::string_view last = text(i - 1);
    if (before.kind == ScanKind::punct && last != ">" && last != ")" && last != "]" && last != "}") return;
    if (before.kind == ScanKind::word && (last == "extends" || last == "keyof" || last == "typeof" || last == "is" ||
                                          last == "infer" || last == "readonly" || last == "new")) {
      return;
    }
    if (is(i, "<") && !call_signature_follows(i)) return;
    // The separator takes a blank's place: the one before the token, else the one after
    // the member's end.
    std::size_t at = tokens_[i].start;
    if (at > 0 && (source_[at - 1] == ' ' || source_[at - 1] == '\t')) {
      out()[at - 1] = ';';
    } else if (before.end < source_.size() && (source_[before.end] == ' ' || source_[before.end] == '\t')) {
      out()[before.end] = ';';
    }
  }
  // Whether the `<` at `open` begins the type parameters of a call signature: `<...>(`.
  bool call_signature_follows(std::size_t open) const {
    std::size_t angles = 0;
    std::size_t others = 0;  // the brackets open inside, as a default's `{}`
    for (std::size_t j = open; j < tokens_.size(); ++j) {
      if (is(j, "<")) ++angles;
      if (is(j, ">") && --angles == 0) return others == 0 && is(j + 1, "(");
      if (is(j, "{") || is(j, "(") || is(j, "[")) ++others;
      if (is(j, "}") || is(j, ")") || is(j, "]")) {
        if (others == 0) return false;
        --others;
      }
      if (is(j, ";")) return false;
    }
    return false;
  }

  enum class Header { none, interface, alias, alias_body };
  Header header_ = Header::none;
  std::size_t header_angles_ = 0;
  // Whether each open brace is an interface's body or a type literal.
  std::vector<bool> braces_;

  std::string_view source_;
  std::vector<ScanToken> tokens_;
  std::string out_;
  bool changed_ = false;
  std::string_view last_module_keyword_;
};

}  // namespace

std::optional<std::string> rewrite_for_typescript_grammar(std::string_view source) {
  return TypeScriptRewriter(source).run();
}

}  // namespace vantel_zorvane::parsing
