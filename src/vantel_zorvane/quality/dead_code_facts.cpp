#include "vantel_zorvane/quality/dead_code_facts.h"

#include <algorithm>
#include <array>

#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/queries/inline_tests.h"

namespace vantel_zorvane::quality {

std::string fqn_without_repeat(std::string fqn) {
  if (const auto mark = fqn.rfind('#'); mark != std::string::npos && fqn.find('.', mark) == std::string::npos) {
    fqn.resize(mark);
  }
  return fqn;
}

const std::string MEMBER_GUESSED_REASON =
    "a member of it is used from outside it by a guess between same-named definitions: it may be in use";

std::string written_use_reason(const WrittenUse& use, std::string_view path, std::int64_t line) {
  const std::string place = " (first at " + std::string(path) + ":" + std::to_string(line) + ")";
  if (use.kind == WrittenUse::Kind::attribute) {
    return "its attribute name " + use.word + " is written outside it" + place + ": a use the index does not see may be there";
  }
  return "its extension method " + use.word + " is named outside it" + place +
         ": a call the index does not bind may be there";
}

std::string built_name_reason(std::string_view path, std::int64_t line) {
  return "its class calls methods by a name built at run time (at " + std::string(path) + ":" +
         std::to_string(line) + "): it may call this one";
}

bool has_entry_attribute(std::string_view signature) {
  for (const auto path : storage::attribute_paths(signature)) {
    const auto last = storage::last_path_segment(path);
    if (last == "test" || last == "bench" || last == "main") return true;
    // What the compiler calls: a panic handler and a procedural macro's functions.
    if (path == "panic_handler" || path == "proc_macro" || path == "proc_macro_derive" || path == "proc_macro_attribute") {
      return true;
    }
  }
  return false;
}

namespace {

// The kinds one name may choose between when a use is a guess.
constexpr std::array<std::string_view, 8> RIVAL_KINDS = {"function", "method", "class",  "struct",
                                                         "enum",     "interface", "type", "record"};
constexpr std::array<std::string_view, 5> TYPE_KINDS = {"class", "struct", "enum", "interface", "record"};

// Text that calls a method by a name built at run time, by language.
const std::map<std::string, std::vector<std::string>, std::less<>>& built_name_marks() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> marks = {
      {"php", {"$this->{", "$this->$", "static::{", "self::{", "call_user_func", "[$this, $"}},
      {"ruby", {"send(", ".send ", "public_send", "__send__", "method_missing"}},
      {"python", {"getattr(self", "getattr(cls", "getattr(type(self)"}},
      {"csharp", {".GetMethod(", ".InvokeMember(", ".GetMethods("}},
      {"java", {".getMethod(", ".getDeclaredMethod("}},
  };
  return marks;
}

template <std::size_t N>
bool fact_among(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool fact_word_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '_';
}

// Whether `word` stands in `text` as a whole word.
bool fact_has_word(std::string_view text, std::string_view word) {
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool start = at == 0 || !fact_word_byte(text[at - 1]);
    const bool end = at + word.size() == text.size() || !fact_word_byte(text[at + word.size()]);
    if (start && end) return true;
  }
  return false;
}

// "a/b/c.cs" -> "a.b.c": the prefix the fqns of a file's symbols start with.
std::string fact_module_prefix(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  std::string out(path.substr(0, dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)
                                      ? dot
                                      : path.size()));
  std::replace(out.begin(), out.end(), '/', '.');
  return out;
}

std::size_t fact_indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// Whether a Rust `impl` header names a trait: `for` outside its generic brackets.
bool trait_impl_header(std::string_view header) {
  std::string flat;
  int depth = 0;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const char c = header[i];
    if (c == '<') ++depth;
    if (c == '>' && (i == 0 || header[i - 1] != '-') && depth > 0) {
      --depth;
      continue;
    }
    if (depth == 0) flat.push_back(c);
  }
  return fact_has_word(flat, "for");
}


// One piece of a PHP name expression: literal text, or a part known only at run time.
struct NamePiece {
  bool literal = true;
  std::string text;
};

bool php_name_byte(char c) { return fact_word_byte(c) || static_cast<unsigned char>(c) >= 0x80; }

// The pieces of a PHP string literal at the start of `text` (its quotes included), and the
// length read; no pieces when `text` starts no closed literal.
std::pair<std::vector<NamePiece>, std::size_t> php_string_pieces(std::string_view text) {
  std::vector<NamePiece> pieces;
  if (text.empty() || (text[0] != '\'' && text[0] != '"')) return {};
  const char quote = text[0];
  const auto add_literal = [&](char c) {
    if (pieces.empty() || !pieces.back().literal) pieces.push_back({});
    pieces.back().text.push_back(c);
  };
  const auto add_hole = [&] {
    if (pieces.empty() || pieces.back().literal) pieces.push_back({false, {}});
  };
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == quote) return {pieces, i + 1};
    if (c == '\\' && i + 1 < text.size()) {
      // An escape stands for some character: keep it unknown in a double-quoted string.
      if (quote == '\'' && (text[i + 1] == '\'' || text[i + 1] == '\\')) {
        add_literal(text[++i]);
      } else if (quote == '\'') {
        add_literal(c);
      } else {
        add_hole();
        ++i;
      }
      continue;
    }
    if (quote == '"' && c == '{' && i + 1 < text.size() && text[i + 1] == '$') {
      int depth = 0;
      for (; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) break;
      }
      add_hole();
      continue;
    }
    if (quote == '"' && c == '$' && i + 1 < text.size() && php_name_byte(text[i + 1])) {
      ++i;
      while (i + 1 < text.size() && php_name_byte(text[i + 1])) ++i;
      if (i + 1 < text.size() && text[i + 1] == '[') {
        while (i + 1 < text.size() && text[i + 1] != ']') ++i;
        ++i;
      } else if (i + 3 < text.size() && text[i + 1] == '-' && text[i + 2] == '>' && php_name_byte(text[i + 3])) {
        i += 2;
        while (i + 1 < text.size() && php_name_byte(text[i + 1])) ++i;
      }
      add_hole();
      continue;
    }
    add_literal(c);
  }
  return {};
}

// The pattern of a PHP expression giving a method name: string literals joined by `.` with
// other operands, each of those a part known only at run time. None when the expression
// has no literal start or end, or is not read.
std::optional<std::pair<std::string, std::string>> php_name_pattern(std::string_view expression, bool& exact) {
  std::vector<NamePiece> pieces;
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < expression.size() && (expression[i] == ' ' || expression[i] == '\t')) ++i;
  };
  while (true) {
    skip_space();
    if (i >= expression.size()) return std::nullopt;
    if (expression[i] == '\'' || expression[i] == '"') {
      auto [string_pieces, length] = php_string_pieces(expression.substr(i));
      if (length == 0) return std::nullopt;
      pieces.insert(pieces.end(), string_pieces.begin(), string_pieces.end());
      i += length;
    } else {
      // Any other operand up to the next `.` outside brackets and quotes.
      int depth = 0;
      const auto start = i;
      for (; i < expression.size(); ++i) {
        const char c = expression[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (c == '\'' || c == '"') return std::nullopt;
        if (c == '?' || c == ',' || c == '=' || c == ';' || depth < 0) return std::nullopt;
        if (depth == 0 && c == '.') break;
      }
      if (i == start) return std::nullopt;
      pieces.push_back({false, {}});
    }
    skip_space();
    if (i >= expression.size()) break;
    if (expression[i] != '.' || (i + 1 < expression.size() && expression[i + 1] == '=')) return std::nullopt;
    ++i;
  }
  exact = std::all_of(pieces.begin(), pieces.end(), [](const NamePiece& p) { return p.literal; });
  std::string prefix;
  std::string suffix;
  if (exact) {
    for (const auto& piece : pieces) prefix += piece.text;
    return std::make_pair(prefix, suffix);
  }
  for (const auto& piece : pieces) {
    if (!piece.literal) break;
    prefix += piece.text;
  }
  for (auto at = pieces.rbegin(); at != pieces.rend() && at->literal; ++at) suffix = at->text + suffix;
  if (prefix.empty() && suffix.empty()) return std::nullopt;
  return std::make_pair(prefix, suffix);
}

// The PHP variable named at the start of `text` ("$method}" -> "method"), or "".
std::string php_variable(std::string_view text) {
  if (text.empty() || text[0] != '$') return {};
  std::size_t end = 1;
  while (end < text.size() && php_name_byte(text[end])) ++end;
  return std::string(text.substr(1, end - 1));
}

// The expression inside the braces opening `text` ("{$m}(...)" -> "$m"), or "".
std::string_view php_braced(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return text.substr(1, i - 1);
  }
  return {};
}

std::string fact_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
}  // namespace

DeadCodeFacts::DeadCodeFacts(storage::Database& db, const std::unordered_set<std::int64_t>& inline_tests) : db_(db) {
  for (const auto& row : db_.fetchall("SELECT id, path, language, is_test FROM files")) {
    files_[row.at(0).as_int()] = File{row.at(1).as_text(), row.at(2).as_text(), row.at(3).as_int() == 0};
  }
  const auto rows = db_.fetchall(
      "SELECT id, file_id, name, kind, fqn, coalesce(signature, ''), start_line, end_line FROM symbols ORDER BY id");
  symbols_.reserve(rows.size());
  for (const auto& row : rows) {
    Symbol symbol;
    symbol.id = row.at(0).as_int();
    symbol.file_id = row.at(1).as_int();
    symbol.name = row.at(2).as_text();
    symbol.kind = row.at(3).as_text();
    symbol.fqn = row.at(4).as_text();
    symbol.signature = row.at(5).as_text();
    symbol.start_line = row.at(6).as_int();
    symbol.end_line = row.at(7).as_int();
    by_id_[symbol.id] = symbols_.size();
    by_fqn_[symbol.fqn] = symbols_.size();
    symbols_.push_back(std::move(symbol));
  }
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    const auto& symbol = symbols_[i];
    const auto file = files_.find(symbol.file_id);
    const std::string language = file == files_.end() ? std::string() : file->second.language;
    by_name_[language + "\n" + symbol.name].push_back(i);
    const auto name_start = fqn_without_repeat(symbol.fqn).size();
    if (name_start > symbol.name.size()) {
      children_[fqn_without_repeat(symbol.fqn).substr(0, name_start - symbol.name.size() - 1)].push_back(i);
    }
  }
  for (const auto& symbol : symbols_) {
    const auto file = files_.find(symbol.file_id);
    if (symbol.kind == "module" && file != files_.end() && file->second.language == "csharp" &&
        fact_has_word(symbol.signature, "namespace") &&
        symbol.signature.find("System.Runtime.CompilerServices") != std::string::npos) {
      compiler_files_.insert(symbol.file_id);
    }
  }
  // Families after every symbol is read: a constructor takes its class's.
  for (auto& symbol : symbols_) symbol.family = family_key(symbol);
  for (std::size_t i = 0; i < symbols_.size(); ++i) by_family_[symbols_[i].family].push_back(i);
  for (const auto& row : db_.fetchall("SELECT source_id, target_id, resolution, coalesce(line, 0), kind FROM edges")) {
    const auto source = by_id_.find(row.at(0).as_int());
    const auto target = by_id_.find(row.at(1).as_int());
    if (source == by_id_.end() || target == by_id_.end()) continue;
    if (row.at(4).as_text() == "extends") bases_[source->second].push_back(target->second);
    const auto& from = symbols_[source->second];
    const auto file = files_.find(from.file_id);
    if (file == files_.end() || !file->second.production || inline_tests.contains(from.id)) continue;
    const auto resolution = row.at(2).as_text();
    uses_[target->second].push_back(
        {source->second, resolution == "ambiguous" || resolution == "model", row.at(3).as_int()});
  }
}

const DeadCodeFacts::Symbol* DeadCodeFacts::parent(const Symbol& symbol) const {
  const auto fqn = fqn_without_repeat(symbol.fqn);
  if (fqn.size() <= symbol.name.size()) return nullptr;
  const auto found = by_fqn_.find(fqn.substr(0, fqn.size() - symbol.name.size() - 1));
  return found == by_fqn_.end() ? nullptr : &symbols_[found->second];
}

std::string DeadCodeFacts::family_key(const Symbol& symbol) const {
  const auto* owner = parent(symbol);
  // A constructor named as its class is one definition with it.
  if (symbol.kind == "method" && owner && fact_among(TYPE_KINDS, owner->kind) && owner->name == symbol.name) {
    return family_key(*owner);
  }
  const auto file = files_.find(symbol.file_id);
  if (file == files_.end()) return "\n" + symbol.fqn;
  const auto& [path, language, production] = file->second;
  auto scoped = fqn_without_repeat(symbol.fqn);
  const auto prefix = fact_module_prefix(path);
  if (scoped.starts_with(prefix + ".")) scoped.erase(0, prefix.size() + 1);
  // A C# partial class is one class over its files; a generic type and a plain one of its
  // name in one folder (`Bridge` and `Bridge<T>`), whose uses the binder cannot tell apart,
  // are one definition there.
  if (language == "csharp" && fact_among(TYPE_KINDS, symbol.kind)) {
    if (fact_has_word(symbol.signature, "partial")) return "csharp\n" + scoped;
    const auto slash = path.rfind('/');
    return "csharp\n" + (slash == std::string::npos ? std::string() : path.substr(0, slash)) + "\n" + scoped;
  }
  // A Go package is its folder: one name twice in it is a pair of build-constraint twins.
  if (language == "go") {
    const auto slash = path.rfind('/');
    return "go\n" + (slash == std::string::npos ? std::string() : path.substr(0, slash)) + "\n" + scoped;
  }
  return language + "\n" + path + "\n" + scoped;
}

bool DeadCodeFacts::settled(const Symbol& target) const {
  const auto* owner = parent(target);
  const auto file = files_.find(target.file_id);
  if (file == files_.end()) return false;
  const auto rivals = by_name_.find(file->second.language + "\n" + target.name);
  if (rivals == by_name_.end()) return false;
  // A member of a class of several parts (C#'s partial class): the guess chose between the
  // parts when every rival is a member of one of them.
  if (target.kind == "method" && owner && by_family_.at(owner->family).size() >= 2) {
    return std::all_of(rivals->second.begin(), rivals->second.end(), [&](std::size_t i) {
      if (!fact_among(RIVAL_KINDS, symbols_[i].kind)) return true;
      const auto* other = parent(symbols_[i]);
      return other && other->family == owner->family;
    });
  }
  const bool constructor = target.kind == "method" && owner && owner->name == target.name;
  if (!constructor && target.kind != "function" && !fact_among(TYPE_KINDS, target.kind)) return false;
  // A guess with one definition in sight chose between it and something outside the index.
  std::size_t parts = 0;
  for (const auto i : rivals->second) {
    if (!fact_among(RIVAL_KINDS, symbols_[i].kind)) continue;
    if (symbols_[i].family != target.family) return false;
    ++parts;
  }
  return parts >= 2;
}

std::vector<DeadCodeFacts::Use> DeadCodeFacts::outside_uses(const Symbol& target,
                                                            const std::vector<std::size_t>& family) const {
  std::vector<Use> out;
  const auto found = uses_.find(by_id_.at(target.id));
  if (found == uses_.end()) return out;
  for (const auto& use : found->second) {
    const auto& source = symbols_[use.source];
    const bool inside = std::any_of(family.begin(), family.end(), [&](std::size_t i) {
      const auto& own = symbols_[i].fqn;
      return use.source == i || (source.fqn.size() > own.size() && source.fqn.starts_with(own) &&
                                 (source.fqn[own.size()] == '.' || source.fqn[own.size()] == '#'));
    });
    if (!inside) out.push_back(use);
  }
  return out;
}

bool DeadCodeFacts::entry_point(const Symbol& symbol) const {
  const auto file = files_.find(symbol.file_id);
  const std::string language = file == files_.end() ? std::string() : file->second.language;
  const auto& name = symbol.name;
  if (language == "go" && symbol.kind == "function" && name == "init") return true;
  if (language == "csharp" && symbol.kind == "method" && name == "Main") return true;
  if (name.starts_with("~")) return true;  // a finalizer or destructor
  if (name.starts_with("operator") && (name.size() == 8 || !fact_word_byte(name[8]))) return true;
  if (name.find(" operator ") != std::string::npos || name.starts_with("implicit operator") ||
      name.starts_with("explicit operator")) {
    return true;
  }
  if (language == "php" && name.starts_with("__")) return true;  // magic methods
  if (language == "python" && name.size() > 7 && name.starts_with("_repr_") && name.ends_with("_")) return true;
  if (language == "rust" && has_entry_attribute(symbol.signature)) return true;
  // A macro exported to other crates is their API, however its own crate uses it.
  if (language == "rust" && symbol.signature.find("#[macro_export") != std::string::npos) return true;
  return false;
}

bool DeadCodeFacts::implementation(const Symbol& symbol) {
  const auto paren = symbol.signature.find('(');
  const auto head = std::string_view(symbol.signature).substr(0, paren);
  if (fact_has_word(head, "override") || symbol.signature.find("@Override") != std::string::npos) return true;
  const auto file = files_.find(symbol.file_id);
  if (file == files_.end() || file->second.language != "rust") return false;
  // A blanket `impl<T> Trait for T` has no owner in the index: the text tells.
  if (symbol.kind != "method" && symbol.kind != "function" && symbol.kind != "type" && symbol.kind != "constant") {
    return false;
  }
  // The block the item is written in: the nearest line above it, less indented, that opens an impl.
  const auto& text = lines(symbol.file_id);
  const auto first = static_cast<std::size_t>(std::max<std::int64_t>(symbol.start_line - 1, 0));
  if (first >= text.size()) return false;
  const auto own = fact_indentation(text[first]);
  if (own == 0) return false;  // a top-level item is in no block
  for (std::size_t at = first; at-- > 0;) {
    const std::string_view line = text[at];
    const auto trimmed = line.substr(fact_indentation(line));
    if (trimmed.empty() || fact_indentation(line) >= own || trimmed == "{" || trimmed.starts_with("where") ||
        trimmed.starts_with("//") || trimmed.starts_with("#[")) {
      continue;
    }
    if (!trimmed.starts_with("impl") && !trimmed.starts_with("unsafe impl")) return false;
    std::string header(trimmed);
    for (std::size_t next = at + 1; header.find('{') == std::string::npos && next < first; ++next) {
      header += " " + text[next];
    }
    return trait_impl_header(header.substr(0, header.find('{')));
  }
  return false;
}

const std::vector<std::string>& DeadCodeFacts::lines(std::int64_t file_id) {
  const auto known = lines_.find(file_id);
  if (known != lines_.end()) return known->second;
  auto& out = lines_[file_id];
  const auto [first, after] = storage::file_rowids(file_id);
  for (const auto& row : db_.fetchall(
           "SELECT start_line, coalesce(exact, text) FROM code_chunks WHERE rowid >= ? AND rowid < ? ORDER BY rowid",
           {first, after})) {
    auto line = static_cast<std::size_t>(std::max<std::int64_t>(row.at(0).as_int() - 1, 0));
    const std::string text = row.at(1).as_text();
    std::size_t start = 0;
    while (start <= text.size()) {
      const auto end = std::min(text.find('\n', start), text.size());
      if (out.size() <= line) out.resize(line + 1);
      if (out[line].empty()) out[line] = text.substr(start, end - start);
      ++line;
      start = end + 1;
    }
  }
  return out;
}

const DeadCodeFacts::BuiltCalls& DeadCodeFacts::built_calls(const Symbol& owner) {
  const auto known = built_names_.find(owner.id);
  if (known != built_names_.end()) return known->second;
  auto& found = built_names_[owner.id];
  const auto file = files_.find(owner.file_id);
  if (file == files_.end()) return found;
  const auto marks = built_name_marks().find(file->second.language);
  if (marks == built_name_marks().end()) return found;
  const bool php = file->second.language == "php";
  const auto& text = lines(owner.file_id);
  const auto last = std::min<std::int64_t>(owner.end_line, static_cast<std::int64_t>(text.size()));
  // The patterns of every assignment of `$variable` in the method holding line `at`, none
  // when one is not read or the variable is that method's parameter.
  const auto assigned = [&](const std::string& variable, std::int64_t at_line) {
    std::vector<NamePattern> patterns;
    const std::string target = "$" + variable;
    const Symbol* method = nullptr;
    if (const auto members = children_.find(owner.fqn); members != children_.end()) {
      for (const auto m : members->second) {
        const auto& member = symbols_[m];
        if (member.kind == "method" && member.start_line <= at_line && at_line <= member.end_line) method = &member;
      }
    }
    if (!method) return patterns;
    if (const auto open = method->signature.find('('); open != std::string::npos) {
      const std::string_view parameters = std::string_view(method->signature).substr(open);
      for (auto at = parameters.find(target); at != std::string_view::npos; at = parameters.find(target, at + 1)) {
        if (at + target.size() == parameters.size() || !php_name_byte(parameters[at + target.size()])) return patterns;
      }
    }
    for (auto line = std::max<std::int64_t>(method->start_line, 1);
         line <= std::min<std::int64_t>(method->end_line, last); ++line) {
      const std::string_view written = text[static_cast<std::size_t>(line - 1)];
      for (auto at = written.find(target); at != std::string_view::npos; at = written.find(target, at + 1)) {
        auto rest = written.substr(at + target.size());
        if (!rest.empty() && php_name_byte(rest[0])) continue;
        while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
        // Set some other way (`.=`, `foreach (... as $m)`, a parameter): not read.
        if (rest.starts_with(".=") || rest.starts_with("??=")) return std::vector<NamePattern>{};
        if (written.substr(0, at).find(" as ") != std::string_view::npos &&
            written.substr(0, at).find("foreach") != std::string_view::npos) {
          return std::vector<NamePattern>{};
        }
        if (!rest.starts_with("=") || rest.starts_with("==") || rest.starts_with("=>")) continue;
        rest.remove_prefix(1);
        const auto semicolon = rest.rfind(';');
        bool exact = false;
        const auto pattern = php_name_pattern(rest.substr(0, semicolon), exact);
        if (!pattern) return std::vector<NamePattern>{};
        patterns.push_back({pattern->first, pattern->second, exact});
      }
    }
    return patterns;
  };
  for (auto line = std::max<std::int64_t>(owner.start_line, 1); line <= last; ++line) {
    const std::string_view written = text[static_cast<std::size_t>(line - 1)];
    for (const auto& mark : marks->second) {
      for (auto at = written.find(mark); at != std::string_view::npos; at = written.find(mark, at + 1)) {
        std::vector<NamePattern> patterns;
        if (php && mark.ends_with("{")) {
          // `$this->{$m}(...)` or `$this->{'add_' . $k}(...)`.
          const auto inside = php_braced(written.substr(at + mark.size() - 1));
          const auto variable = php_variable(inside);
          if (!variable.empty() && variable.size() + 1 == inside.size()) {
            patterns = assigned(variable, line);
          } else {
            bool exact = false;
            if (const auto pattern = php_name_pattern(inside, exact)) {
              patterns.push_back({pattern->first, pattern->second, exact});
            }
          }
        } else if (php && mark.ends_with("$")) {
          // `$this->$m(...)`, `[$this, $m]`.
          const auto variable = php_variable(written.substr(at + mark.size() - 1));
          if (!variable.empty()) patterns = assigned(variable, line);
        }
        if (patterns.empty()) {
          if (!found.open_line) found.open_line = line;
        } else {
          found.patterns.insert(found.patterns.end(), patterns.begin(), patterns.end());
        }
      }
    }
  }
  return found;
}

std::vector<std::size_t> DeadCodeFacts::lineage(std::size_t owner) const {
  std::vector<std::size_t> out;
  std::vector<std::size_t> pending = {owner};
  std::unordered_set<std::size_t> seen;
  // Hierarchies are shallow, and a cycle of bases in a broken index must end.
  while (!pending.empty() && out.size() < 64) {
    const auto at = pending.back();
    pending.pop_back();
    if (!seen.insert(at).second) continue;
    out.push_back(at);
    if (const auto bases = bases_.find(at); bases != bases_.end()) {
      for (auto base = bases->second.rbegin(); base != bases->second.rend(); ++base) pending.push_back(*base);
    }
  }
  return out;
}

std::vector<WrittenUse> DeadCodeFacts::written_uses(std::int64_t symbol_id) const {
  std::vector<WrittenUse> uses;
  const auto at = by_id_.find(symbol_id);
  if (at == by_id_.end()) return uses;
  const auto& symbol = symbols_[at->second];
  const auto file = files_.find(symbol.file_id);
  if (file == files_.end()) return uses;
  const auto& language = file->second.language;
  if (language == "rust" && symbol.signature.find("macro_rules!") != std::string::npos) {
    uses.push_back({symbol.name + "!", WrittenUse::Kind::invocation});
    // Its name written in Rust code is taken for a use: handed to another macro, it is
    // invoked by that macro's expansion.
    uses.push_back({symbol.name, WrittenUse::Kind::invocation, ".rs"});
  }
  if (language != "csharp" || !fact_among(TYPE_KINDS, symbol.kind)) return uses;
  if (symbol.name.size() > 9 && symbol.name.ends_with("Attribute")) {
    uses.push_back({symbol.name.substr(0, symbol.name.size() - 9), WrittenUse::Kind::attribute});
  }
  if (const auto members = children_.find(symbol.fqn); members != children_.end()) {
    for (const auto m : members->second) {
      const auto& member = symbols_[m];
      const auto open = member.signature.find('(');
      if (member.kind != "method" || open == std::string::npos) continue;
      auto rest = std::string_view(member.signature).substr(open + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (rest.starts_with("this ")) uses.push_back({member.name, WrittenUse::Kind::extension_method});
    }
  }
  std::sort(uses.begin(), uses.end(), [](const WrittenUse& a, const WrittenUse& b) { return a.word < b.word; });
  uses.erase(std::unique(uses.begin(), uses.end()), uses.end());
  return uses;
}

bool DeadCodeFacts::names_its_type(const Symbol& type, const Symbol& member, const Use& use) {
  const auto& source = symbols_[use.source];
  const auto& text = lines(source.file_id);
  if (use.line < 1 || use.line > static_cast<std::int64_t>(text.size())) return false;
  if (!fact_has_word(text[static_cast<std::size_t>(use.line - 1)], type.name + "." + member.name)) return false;
  const auto file = files_.find(type.file_id);
  if (file == files_.end()) return false;
  const auto rivals = by_name_.find(file->second.language + "\n" + type.name);
  if (rivals == by_name_.end()) return false;
  return std::none_of(rivals->second.begin(), rivals->second.end(), [&](std::size_t i) {
    const auto& other = symbols_[i];
    if (!fact_among(TYPE_KINDS, other.kind) || other.family == type.family) return false;
    const auto members = children_.find(other.fqn);
    return members != children_.end() && std::any_of(members->second.begin(), members->second.end(), [&](std::size_t m) {
             return symbols_[m].name == member.name;
           });
  });
}

DeadVerdict DeadCodeFacts::judge(std::int64_t symbol_id) {
  DeadVerdict verdict;
  const auto at = by_id_.find(symbol_id);
  if (at == by_id_.end()) return verdict;
  const auto& symbol = symbols_[at->second];
  const bool compiler_type = fact_among(TYPE_KINDS, symbol.kind) && compiler_files_.contains(symbol.file_id);
  if (compiler_type || entry_point(symbol) || implementation(symbol)) {
    verdict.kept_out = true;
    return verdict;
  }
  const auto& family = by_family_.at(symbol.family);
  bool guessed = false;
  // A use of any part of the definition, on evidence or by a guess among its parts alone.
  for (const auto i : family) {
    const auto* owner = symbols_[i].kind == "method" ? parent(symbols_[i]) : nullptr;
    for (const auto& use : outside_uses(symbols_[i], family)) {
      if (!use.guessed || settled(symbols_[i]) || (owner && fact_among(TYPE_KINDS, owner->kind) &&
                                                   names_its_type(*owner, symbols_[i], use))) {
        verdict.kept_out = true;
        return verdict;
      }
      if (i != at->second) guessed = true;
    }
  }
  if (guessed) verdict.reasons.emplace_back("its only uses are guesses between same-named definitions");
  // A type is used when a member is used from outside it, or holds a program's Main.
  if (fact_among(TYPE_KINDS, symbol.kind)) {
    bool member_guessed = false;
    for (const auto i : family) {
      const auto members = children_.find(symbols_[i].fqn);
      if (members == children_.end()) continue;
      for (const auto m : members->second) {
        // The class of a program's Main (a finalizer or an operator uses no class).
        const auto& member = symbols_[m];
        if (member.kind == "method" && member.name == "Main" && entry_point(member)) {
          verdict.kept_out = true;
          return verdict;
        }
        for (const auto& use : outside_uses(symbols_[m], family)) {
          if (!use.guessed || settled(member) || names_its_type(symbol, member, use)) {
            verdict.kept_out = true;
            return verdict;
          }
          member_guessed = true;
        }
      }
    }
    if (member_guessed) verdict.reasons.push_back(MEMBER_GUESSED_REASON);
  }
  if (symbol.kind == "method") {
    if (const auto* owner = parent(symbol)) {
      // The calls by built name of its class and of the classes it derives from.
      std::optional<std::pair<std::int64_t, std::int64_t>> open;  // file id, line
      const auto name = fact_lower(symbol.name);
      for (const auto i : lineage(static_cast<std::size_t>(owner - symbols_.data()))) {
        const auto& calls = built_calls(symbols_[i]);
        for (const auto& pattern : calls.patterns) {
          const auto prefix = fact_lower(pattern.prefix);
          const auto suffix = fact_lower(pattern.suffix);
          const bool fits = pattern.exact ? name == prefix
                                          : name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
                                                name.ends_with(suffix);
          if (fits) {
            verdict.kept_out = true;
            verdict.reasons.clear();
            return verdict;
          }
        }
        if (calls.open_line && !open) open = std::make_pair(symbols_[i].file_id, *calls.open_line);
      }
      if (open) verdict.reasons.push_back(built_name_reason(files_.at(open->first).path, open->second));
    }
  }
  return verdict;
}

}  // namespace vantel_zorvane::quality
