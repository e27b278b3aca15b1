#include "vantel_zorvane/binding/signature_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "vantel_zorvane/parsing/tree_reading.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/text_values.h"

namespace vantel_zorvane::binding {

namespace {

// The most wrappers (quotes, parentheses, Optional, Promise, ...) unwrapped around one
// type; past that the type is read as none.
constexpr int MAX_UNWRAPS = 16;

// How a stored signature marks cut decorators before a whole header.
const std::string DECORATORS_CUT = std::string(parsing::TRUNCATION_SUFFIX) + " ";

// TypeScript's keyword types and the like: no declaration of the repository owns them.
constexpr std::array<std::string_view, 13> TS_KEYWORD_TYPES = {
    "void", "any", "unknown", "never", "this", "undefined", "null", "string", "number", "boolean", "symbol", "bigint",
    "object"};

// Angle brackets count only in TypeScript types; Python writes "<" and ">" only as
// operators.
bool is_opening(char c, bool angles) { return c == '(' || c == '[' || c == '{' || (angles && c == '<'); }
bool is_closing(char c, bool angles) { return c == ')' || c == ']' || c == '}' || (angles && c == '>'); }

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// The position of the quote that closes the string opened at `start`, or none when the
// string runs to the end (a cut signature).
std::optional<std::size_t> string_end(std::string_view text, std::size_t start) {
  std::size_t end = start + 1;
  while (end < text.size() && text[end] != text[start]) end += text[end] == '\\' ? 2 : 1;
  if (end >= text.size()) return std::nullopt;
  return end;
}

// Walks `text` tracking the bracket depth and calls `visit(position, depth)` for every
// character outside string literals, a string's opening quote standing for the whole
// string; a bracket is visited with the depth after it. Stops when visit returns false.
// A ">" of "=>" or "->" is no bracket. Gives false when the brackets do not balance (a
// cut or odd text).
template <typename Visit>
bool scan_top_level(std::string_view text, bool angles, Visit visit) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::size_t next = i;
    if (is_quote(c)) {
      const auto end = string_end(text, i);
      if (!end) return false;
      next = *end;
    }
    const bool arrow = c == '>' && i > 0 && (text[i - 1] == '=' || text[i - 1] == '-');
    if (!arrow && is_opening(c, angles)) ++depth;
    if (!arrow && is_closing(c, angles) && --depth < 0) return false;
    if (!visit(i, depth)) return true;
    i = next;
  }
  return depth == 0;
}

// Where the first "=" of `text` outside brackets that is no part of "=>" stands.
std::optional<std::size_t> top_level_equals(std::string_view text) {
  std::optional<std::size_t> at;
  scan_top_level(text, true, [&](std::size_t i, int depth) {
    if (depth != 0 || text[i] != '=' || (i + 1 < text.size() && text[i + 1] == '>')) return true;
    at = i;
    return false;
  });
  return at;
}

// The parts of `text` between its top-level `separator`s, each stripped; none when its
// brackets or strings do not balance.
std::optional<std::vector<std::string>> split_top_level(std::string_view text, char separator, bool angles) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  const bool balanced = scan_top_level(text, angles, [&](std::size_t i, int depth) {
    if (depth == 0 && text[i] == separator) {
      parts.push_back(utils::strip(text.substr(start, i - start)));
      start = i + 1;
    }
    return true;
  });
  if (!balanced) return std::nullopt;
  parts.push_back(utils::strip(text.substr(start)));
  return parts;
}

// An identifier as TypeScript or Python writes one ("$" allowed for TypeScript's sake).
bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  std::string probe(text);
  for (char& c : probe) {
    if (c == '$') c = '_';
  }
  return utils::isidentifier(probe);
}

bool is_dotted_identifier(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_identifier(part)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string_view last_segment(std::string_view dotted) {
  const std::size_t dot = dotted.rfind('.');
  return dot == std::string_view::npos ? dotted : dotted.substr(dot + 1);
}

// The position of the bracket that closes the one at `opening`, or none when it stays
// open (every kind of bracket counted, strings skipped): the first character back at
// depth 0.
std::optional<std::size_t> closing_of(std::string_view text, std::size_t opening, bool angles) {
  std::optional<std::size_t> closing;
  scan_top_level(text.substr(opening), angles, [&](std::size_t i, int depth) {
    if (depth > 0) return true;
    closing = opening + i;
    return false;
  });
  return closing;
}

// A generic instantiation `Name<args>` (or `Name[args]`): the name and the arguments.
struct Instantiation {
  std::string name;
  std::vector<std::string> arguments;
};

std::optional<Instantiation> instantiation(std::string_view type, char open) {
  const bool angles = open == '<';
  const std::size_t opening = type.find_first_of("(<[{");
  if (opening == std::string_view::npos || type[opening] != open) return std::nullopt;
  if (closing_of(type, opening, angles) != type.size() - 1) return std::nullopt;
  std::string name = utils::strip(type.substr(0, opening));
  if (!is_dotted_identifier(name)) return std::nullopt;
  auto arguments = split_top_level(type.substr(opening + 1, type.size() - opening - 2), ',', angles);
  if (!arguments) return std::nullopt;
  return Instantiation{std::move(name), std::move(*arguments)};
}

// `(type)` without its parentheses, when they enclose the whole type.
std::optional<std::string> unparenthesized(std::string_view type, bool angles) {
  if (type.empty() || type.front() != '(' || closing_of(type, 0, angles) != type.size() - 1) return std::nullopt;
  return utils::strip(type.substr(1, type.size() - 2));
}

// The members of a union other than the ones that only say "or nothing".
std::optional<std::vector<std::string>> real_members(std::string_view type, bool angles,
                                                     std::initializer_list<std::string_view> nothing) {
  auto members = split_top_level(type, '|', angles);
  if (!members) return std::nullopt;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < members->size(); ++i) {
    const std::string& member = (*members)[i];
    // A union written over several lines may start with "|".
    if (member.empty() && i == 0 && members->size() > 1) continue;
    bool empty_member = false;
    for (const std::string_view word : nothing) empty_member = empty_member || member == word;
    if (!empty_member) kept.push_back(member);
  }
  return kept;
}

std::optional<std::string> python_annotation(std::string annotation) {
  for (int round = 0; round < MAX_UNWRAPS; ++round) {
    annotation = utils::strip(annotation);
    if (annotation.size() >= 2 && (annotation.front() == '"' || annotation.front() == '\'') &&
        annotation.back() == annotation.front()) {
      annotation = annotation.substr(1, annotation.size() - 2);
      continue;
    }
    if (auto inner = unparenthesized(annotation, false)) {
      annotation = std::move(*inner);
      continue;
    }
    const auto members = real_members(annotation, false, {"None"});
    if (!members || members->size() != 1) return std::nullopt;
    if ((*members)[0] != annotation) {
      annotation = (*members)[0];
      continue;
    }
    if (auto generic = instantiation(annotation, '[')) {
      const std::string_view base = last_segment(generic->name);
      if (base == "Optional") {
        if (generic->arguments.size() != 1) return std::nullopt;
        annotation = generic->arguments[0];
        continue;
      }
      if (base == "Union") {
        std::vector<std::string> kept;
        for (const std::string& argument : generic->arguments) {
          if (argument != "None") kept.push_back(argument);
        }
        if (kept.size() != 1) return std::nullopt;
        annotation = kept[0];
        continue;
      }
      return generic->name;
    }
    if (annotation == "None" || !is_dotted_identifier(annotation)) return std::nullopt;
    return annotation;
  }
  return std::nullopt;
}

bool is_ts_keyword_type(std::string_view type) {
  for (const std::string_view keyword : TS_KEYWORD_TYPES) {
    if (type == keyword) return true;
  }
  return false;
}

std::optional<std::string> typescript_annotation(std::string annotation) {
  for (int round = 0; round < MAX_UNWRAPS; ++round) {
    annotation = utils::strip(annotation);
    if (auto inner = unparenthesized(annotation, true)) {
      annotation = std::move(*inner);
      continue;
    }
    const auto members = real_members(annotation, true, {"null", "undefined"});
    if (!members || members->size() != 1) return std::nullopt;
    if ((*members)[0] != annotation) {
      annotation = (*members)[0];
      continue;
    }
    if (auto generic = instantiation(annotation, '<')) {
      const std::string_view base = generic->name;
      if (base == "Promise" || base == "PromiseLike") {
        if (generic->arguments.size() != 1) return std::nullopt;
        annotation = generic->arguments[0];
        continue;
      }
      return generic->name;
    }
    if (is_ts_keyword_type(annotation) || !is_dotted_identifier(annotation)) return std::nullopt;
    return annotation;
  }
  return std::nullopt;
}

// Where a Python return annotation starts: after the last top-level "->".
std::optional<std::size_t> python_arrow(std::string_view signature) {
  std::optional<std::size_t> arrow;
  const bool balanced = scan_top_level(signature, false, [&](std::size_t i, int depth) {
    if (depth == 0 && signature[i] == '>' && i > 0 && signature[i - 1] == '-') arrow = i + 1;
    return true;
  });
  if (!balanced) return std::nullopt;
  return arrow;
}

// Where a TypeScript return annotation starts: after the ":" that follows the first
// top-level ")" (the end of the parameter list; a decorator's call is followed by the
// declaration instead).
std::optional<std::size_t> typescript_colon(std::string_view signature) {
  std::optional<std::size_t> colon;
  bool after_parameters = false;
  scan_top_level(signature, false, [&](std::size_t i, int depth) {
    const char c = signature[i];
    if (depth == 0 && after_parameters && c == ':') {
      colon = i + 1;
      return false;
    }
    if (c != ' ') after_parameters = depth == 0 && c == ')';
    return true;
  });
  return colon;
}

}  // namespace

namespace {

std::optional<std::string> declared_type(std::string_view signature) {
  if (const auto arrow = python_arrow(signature)) {
    std::string annotation = utils::strip(signature.substr(*arrow));
    if (annotation.ends_with(':')) annotation.pop_back();
    return python_annotation(std::move(annotation));
  }
  const auto colon = typescript_colon(signature);
  if (!colon) return std::nullopt;
  std::string annotation = utils::strip(signature.substr(*colon));
  if (annotation.ends_with("=>")) annotation = utils::strip(annotation.substr(0, annotation.size() - 2));
  if (annotation.ends_with('{')) annotation = utils::strip(annotation.substr(0, annotation.size() - 1));
  return typescript_annotation(std::move(annotation));
}

}  // namespace

std::optional<std::string> return_type(std::string_view signature) {
  // A signature cut at its end has lost its return type, or part of it.
  if (signature.ends_with(parsing::TRUNCATION_SUFFIX)) return std::nullopt;
  if (auto type = declared_type(signature)) return type;
  // Decorators cut before the header leave unbalanced brackets ahead of a whole header.
  const std::size_t cut = signature.rfind(DECORATORS_CUT);
  if (cut == std::string_view::npos) return std::nullopt;
  return declared_type(signature.substr(cut + DECORATORS_CUT.size()));
}

namespace {

// The TypeScript return annotation of `signature` as written (its final "=>" or "{"
// dropped), or none.
std::optional<std::string> typescript_return_annotation(std::string_view signature) {
  if (signature.ends_with(parsing::TRUNCATION_SUFFIX) || python_arrow(signature).value_or(0) > 0) return std::nullopt;
  const auto colon = typescript_colon(signature);
  if (!colon) return std::nullopt;
  std::string annotation = utils::strip(signature.substr(*colon));
  if (annotation.ends_with("=>")) annotation = utils::strip(annotation.substr(0, annotation.size() - 2));
  if (annotation.ends_with('{')) annotation = utils::strip(annotation.substr(0, annotation.size() - 1));
  return annotation;
}

// The position of the first "(" outside angle brackets, or none.
std::optional<std::size_t> first_parenthesis(std::string_view text) {
  std::optional<std::size_t> found;
  scan_top_level(text, true, [&](std::size_t i, int depth) {
    if (text[i] == '(' && depth == 1) {
      found = i;
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace

bool returns_this(std::string_view signature) { return typescript_return_annotation(signature) == "this"; }

std::optional<std::string> type_parameter_constraint(std::string_view signature, std::string_view name) {
  const auto parenthesis = first_parenthesis(signature);
  if (!parenthesis) return std::nullopt;
  const std::size_t opening = signature.substr(0, *parenthesis).find('<');
  if (opening == std::string_view::npos) return std::nullopt;
  const auto closing = closing_of(signature, opening, true);
  if (!closing || *closing > *parenthesis) return std::nullopt;
  const auto parameters = split_top_level(signature.substr(opening + 1, *closing - opening - 1), ',', true);
  if (!parameters) return std::nullopt;
  for (const std::string& parameter : *parameters) {
    std::string_view rest(parameter);
    if (rest.starts_with("const ")) rest.remove_prefix(6);
    if (!rest.starts_with(name)) continue;
    rest.remove_prefix(name.size());
    if (rest.empty() || rest.starts_with(" =") || rest.starts_with('=')) return std::string();
    if (!rest.starts_with(" extends ")) continue;
    rest.remove_prefix(9);
    // A default ("= T") ends the constraint.
    const auto end = top_level_equals(rest).value_or(rest.size());
    return typescript_annotation(std::string(rest.substr(0, end))).value_or("");
  }
  return std::nullopt;
}

std::optional<std::string> aliased_type(std::string_view signature) {
  if (signature.ends_with(parsing::TRUNCATION_SUFFIX)) return std::nullopt;
  const auto equals = top_level_equals(signature);
  if (!equals) return std::nullopt;
  const std::string_view head = signature.substr(0, *equals);
  const bool alias = head.starts_with("type ") || head.find(" type ") != std::string_view::npos;
  if (!alias) return std::nullopt;
  return typescript_annotation(std::string(signature.substr(*equals + 1)));
}

namespace {

bool is_name_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The parameters of the first parameter list of `text` (its first "(" outside type
// parameters), split at commas outside brackets; none when the list does not close.
std::optional<std::vector<std::string_view>> parameter_list(std::string_view text) {
  int angle = 0;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < text.size() && open == std::string_view::npos; ++i) {
    if (text[i] == '<') ++angle;
    if (text[i] == '>' && angle > 0) --angle;
    if (text[i] == '(' && angle == 0) open = i;
  }
  if (open == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parameters;
  int depth = 0;
  std::size_t start = open + 1;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      const auto end = text.find(c, i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
    } else if (c == '(' || c == '[' || c == '{' || c == '<') {
      ++depth;
    } else if (c == '>' && text[i - 1] == '=') {
      // the arrow of a function type
    } else if (c == ')' || c == ']' || c == '}' || c == '>') {
      if (depth == 0) {
        if (c != ')') return std::nullopt;
        if (const auto last = utils::trim_ascii(text.substr(start, i - start), " \t"); !last.empty()) parameters.push_back(last);
        return parameters;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      parameters.push_back(utils::trim_ascii(text.substr(start, i - start), " \t"));
      start = i + 1;
    }
  }
  return std::nullopt;
}

// The declared type of one parameter ("name?: Type = value" gives "Type"), or none.
std::optional<std::string_view> parameter_type(std::string_view parameter) {
  std::size_t name_end = 0;
  while (name_end < parameter.size() && is_name_character(parameter[name_end])) ++name_end;
  auto rest = utils::trim_ascii(parameter.substr(name_end), " \t");
  if (rest.starts_with('?')) rest = utils::trim_ascii(rest.substr(1), " \t");
  if (!rest.starts_with(':')) return std::nullopt;
  rest = utils::trim_ascii(rest.substr(1), " \t");
  // A default value ends the type ("=" outside brackets that is no arrow).
  int depth = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
    if ((c == ')' || c == ']' || c == '}' || (c == '>' && i > 0 && rest[i - 1] != '=')) && depth > 0) --depth;
    if (c == '=' && depth == 0 && (i + 1 == rest.size() || rest[i + 1] != '>')) {
      rest = utils::trim_ascii(rest.substr(0, i), " \t");
      break;
    }
  }
  // Parentheses around a whole function type.
  while (rest.size() > 2 && rest.front() == '(' && rest.back() == ')') {
    // Only when the first "(" closes at the end: "(a: A) => B" keeps its parentheses.
    int depth = 0;
    std::size_t close = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '(') ++depth;
      if (rest[i] == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close != rest.size() - 1) break;
    rest = utils::trim_ascii(rest.substr(1, rest.size() - 2), " \t");
  }
  return rest;
}

std::string_view parameter_name(std::string_view parameter) {
  std::size_t end = 0;
  while (end < parameter.size() && is_name_character(parameter[end])) ++end;
  return parameter.substr(0, end);
}

}  // namespace

namespace {

// `text` without `word` and the blanks after it when it starts with them.
bool drop_word(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word) || text.size() == word.size() || text[word.size()] != ' ') return false;
  text = utils::trim_ascii(text.substr(word.size()), " \t");
  return true;
}

// The dotted name `text` starts with, or empty.
std::string_view leading_path(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && (is_name_character(text[end]) || (text[end] == '.' && end > 0))) ++end;
  return text.substr(0, end);
}

// A value's signature cut outside brackets and strings at the ":" of its annotation and
// the "=" of its initializer (no part of "=>"): "export const x: T = v" gives
// "export const x", "T" and "v", each without its blanks, the annotation also without the
// ";" or "," that ends a statement or member.
struct ValueParts {
  std::string_view head;
  std::optional<std::string_view> annotation;
  std::optional<std::string_view> initializer;
};

// None when the brackets or strings before the initializer do not balance (a cut or odd
// signature).
std::optional<ValueParts> value_parts(std::string_view signature) {
  std::optional<std::size_t> colon;
  std::optional<std::size_t> equals;
  const bool balanced = scan_top_level(signature, true, [&](std::size_t i, int depth) {
    if (depth != 0) return true;
    const char c = signature[i];
    if (c == ':' && !colon) colon = i;
    if (c != '=' || (i + 1 < signature.size() && signature[i + 1] == '>')) return true;
    equals = i;
    return false;
  });
  if (!balanced) return std::nullopt;
  const std::size_t end = equals.value_or(signature.size());
  ValueParts parts{utils::trim_ascii(signature.substr(0, colon.value_or(end)), " \t"), std::nullopt, std::nullopt};
  if (colon) {
    auto annotation = utils::trim_ascii(signature.substr(*colon + 1, end - *colon - 1), " \t");
    while (annotation.ends_with(';') || annotation.ends_with(',')) {
      annotation = utils::trim_ascii(annotation.substr(0, annotation.size() - 1), " \t");
    }
    parts.annotation = annotation;
  }
  if (equals) parts.initializer = utils::trim_ascii(signature.substr(*equals + 1), " \t");
  return parts;
}

// What an initializer makes: the class its `new` names, the function it calls (possibly
// dotted, type arguments dropped) or an object literal; none for anything else.
std::optional<ValueOrigin> initializer_origin(std::string_view initializer) {
  std::string_view rest = initializer;
  if (rest.starts_with('=')) return std::nullopt;  // "==": a comparison, no initializer
  drop_word(rest, "await");
  if (rest.starts_with('{')) return ValueOrigin{ValueOrigin::Kind::object, {}};
  const bool constructed = drop_word(rest, "new");
  const std::string_view path = leading_path(rest);
  if (path.empty() || path.ends_with('.') || !is_dotted_identifier(path)) return std::nullopt;
  rest = utils::trim_ascii(rest.substr(path.size()), " \t");
  if (rest.starts_with('<')) {
    const auto closing = closing_of(rest, 0, true);
    if (!closing) return std::nullopt;
    rest = utils::trim_ascii(rest.substr(*closing + 1), " \t");
  }
  if (!rest.starts_with('(')) return std::nullopt;
  return ValueOrigin{constructed ? ValueOrigin::Kind::constructed : ValueOrigin::Kind::called, std::string(path)};
}

// The type an annotation names as the value's own: its one member besides null and
// undefined, "Array" for an array type, type arguments dropped; keyword types and
// wrappers such as Promise are kept, since the value's members are theirs.
std::optional<std::string> value_type_name(std::string_view annotation) {
  if (annotation.starts_with("readonly ")) annotation.remove_prefix(9);
  const auto members = real_members(annotation, true, {"null", "undefined"});
  if (!members || members->size() != 1) return std::nullopt;
  const std::string& only = members->front();
  if (only.ends_with("[]")) return std::string("Array");
  if (auto generic = instantiation(only, '<')) return std::move(generic->name);
  if (!is_dotted_identifier(only)) return std::nullopt;
  return only;
}

}  // namespace

std::optional<ValueOrigin> value_origin(std::string_view signature) {
  const auto parts = value_parts(signature);
  if (!parts) return std::nullopt;
  // "[export ][declare ]const|let|var name[!]" before the ":" or the "=".
  std::string_view head = parts->head;
  while (drop_word(head, "export") || drop_word(head, "declare")) {
  }
  if (!drop_word(head, "const") && !drop_word(head, "let") && !drop_word(head, "var")) return std::nullopt;
  std::size_t name_end = 0;
  while (name_end < head.size() && is_name_character(head[name_end])) ++name_end;
  if (name_end == 0) return std::nullopt;
  head = utils::trim_ascii(head.substr(name_end), " \t");
  if (head.starts_with('!')) head = utils::trim_ascii(head.substr(1), " \t");
  if (!head.empty()) return std::nullopt;
  if (parts->annotation) {
    auto type = typescript_annotation(std::string(*parts->annotation));
    if (!type) return std::nullopt;
    return ValueOrigin{ValueOrigin::Kind::declared, std::move(*type)};
  }
  if (!parts->initializer) return std::nullopt;
  return initializer_origin(*parts->initializer);
}

std::optional<std::string> declared_value_type(std::string_view signature) {
  auto origin = value_origin(signature);
  if (!origin || origin->kind != ValueOrigin::Kind::declared) return std::nullopt;
  return std::move(origin->name);
}

std::optional<std::string> property_type(std::string_view signature) {
  const auto parts = value_parts(signature);
  // A "(" before the annotation or initializer makes a method or a call.
  if (!parts || first_parenthesis(parts->head)) return std::nullopt;
  if (parts->annotation) return value_type_name(*parts->annotation);
  if (!parts->initializer) return std::nullopt;
  if (parts->initializer->starts_with('[')) return std::string("Array");
  auto origin = initializer_origin(*parts->initializer);
  if (!origin || origin->kind != ValueOrigin::Kind::constructed) return std::nullopt;
  return std::move(origin->name);
}

std::optional<std::string> callback_parameter_type(std::string_view signature, std::size_t argument,
                                                   std::size_t parameter) {
  const auto parameters = parameter_list(signature);
  if (!parameters || argument >= parameters->size()) return std::nullopt;
  const auto callback = parameter_type((*parameters)[argument]);
  if (!callback || !callback->starts_with('(')) return std::nullopt;
  const auto received = parameter_list(*callback);
  if (!received) return std::nullopt;
  std::vector<std::string_view> values;
  for (const auto each : *received) {
    if (parameter_name(each) != "this") values.push_back(each);
  }
  if (parameter >= values.size()) return std::nullopt;
  const auto type = parameter_type(values[parameter]);
  if (!type) return std::nullopt;
  std::size_t end = 0;
  while (end < type->size() && (is_name_character((*type)[end]) || (*type)[end] == '.')) ++end;
  if (end == 0) return std::nullopt;
  const auto rest = utils::trim_ascii(type->substr(end), " \t");
  if (!rest.empty() && !rest.starts_with('<')) return std::nullopt;
  return std::string(type->substr(0, end));
}

}  // namespace vantel_zorvane::binding

namespace vantel_zorvane::binding {

namespace {

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

// The smart pointers whose methods are those of the value they hold.
constexpr std::array<std::string_view, 4> RUST_HOLDERS = {"Box", "Arc", "Rc", "Cow"};
constexpr std::array<std::string_view, 4> NO_TYPE_WORDS = {"impl", "dyn", "void", "fn"};

// The type named at the start of `text` (a path's last part, type arguments dropped,
// Rust's Box, Arc and Rc read through); none for anything else.
std::optional<std::string> leading_type(std::string_view text, std::string_view language) {
  // Each pass drops one wrapper, and a written type is never deep.
  for (int depth = 0; depth < 8; ++depth) {
    text = utils::trim_ascii(text);
    while (!text.empty() && (text.front() == '&' || text.front() == '*')) text = utils::trim_ascii(text.substr(1));
    if (text.starts_with("mut ")) text = utils::trim_ascii(text.substr(4));
    if (text.starts_with('\'')) {
      const auto space = text.find(' ');
      if (space == std::string_view::npos) return std::nullopt;
      text = utils::trim_ascii(text.substr(space));
    }
    std::size_t end = 0;
    std::string_view last;
    bool dotted = false;
    // A path: parts joined by "::" or ".".
    while (true) {
      std::size_t start = end;
      while (end < text.size() && name_char(text[end])) ++end;
      if (end == start) return std::nullopt;
      last = text.substr(start, end - start);
      if (text.substr(end).starts_with("::") && end + 2 < text.size() && name_char(text[end + 2])) {
        end += 2;
      } else if (text.substr(end).starts_with(".") && end + 1 < text.size() && name_char(text[end + 1])) {
        end += 1;
        dotted = true;
      } else {
        break;
      }
    }
    const std::string_view rest = utils::trim_ascii(text.substr(end));
    if (std::find(NO_TYPE_WORDS.begin(), NO_TYPE_WORDS.end(), last) != NO_TYPE_WORDS.end()) return std::nullopt;
    if (language == "rust" && (last == "Option" || last == "Result")) return std::nullopt;
    if (language == "rust" && rest.starts_with('<') &&
        std::find(RUST_HOLDERS.begin(), RUST_HOLDERS.end(), last) != RUST_HOLDERS.end()) {
      text = rest.substr(1);
      continue;
    }
    // An array of the type is no value of it.
    if (rest.starts_with('[') && language != "go") return std::nullopt;
    if (std::isdigit(static_cast<unsigned char>(last.front()))) return std::nullopt;
    // Go's `http.Handler` keeps the name of its package: a type of that package alone.
    if (language == "go" && dotted) return std::string(text.substr(0, end));
    return std::string(last);
  }
  return std::nullopt;
}

// The text before the declared `name` as a whole word, trimmed; none when absent.
std::optional<std::string_view> before_name(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const bool starts = at == 0 || !name_char(text[at - 1]);
    const bool ends = at + name.size() >= text.size() || !name_char(text[at + name.size()]);
    if (starts && ends) return utils::trim_ascii(text.substr(0, at));
  }
  return std::nullopt;
}

// Java and C#: the type that ends `text` (the words before a declared name):
// `public static Router` gives Router, `Map<K, V>` gives Map, `Pool?` Pool.
std::optional<std::string> trailing_type(std::string_view text) {
  text = utils::trim_ascii(text);
  if (!text.empty() && text.back() == '?') text.remove_suffix(1);
  if (!text.empty() && text.back() == '>') {
    int depth = 0;
    std::size_t at = text.size();
    while (at > 0) {
      --at;
      if (text[at] == '>') ++depth;
      if (text[at] == '<' && --depth == 0) break;
    }
    if (depth != 0) return std::nullopt;
    text = utils::trim_ascii(text.substr(0, at));
  }
  std::size_t start = text.size();
  while (start > 0 && name_char(text[start - 1])) --start;
  const std::string_view last = text.substr(start);
  if (last.empty() || last == "void" || std::isdigit(static_cast<unsigned char>(last.front()))) return std::nullopt;
  return std::string(last);
}

// The index just past the bracket group that opens at `open`, or npos.
std::size_t past_group(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t at = open; at < text.size(); ++at) {
    if (text[at] == '(') ++depth;
    if (text[at] == ')' && --depth == 0) return at + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> table_return_type(std::string_view signature, std::string_view language,
                                             std::string_view name) {
  if (signature.ends_with("...")) return std::nullopt;
  if (language == "rust") {
    const auto open = signature.find('(');
    const auto close = open == std::string_view::npos ? open : past_group(signature, open);
    if (close == std::string_view::npos) return std::nullopt;
    const auto rest = utils::trim_ascii(signature.substr(close));
    if (!rest.starts_with("->")) return std::nullopt;
    return leading_type(rest.substr(2), language);
  }
  if (language == "go") {
    auto rest = utils::trim_ascii(signature);
    if (!rest.starts_with("func")) return std::nullopt;
    rest = utils::trim_ascii(rest.substr(4));
    // The receiver, then the name, then the parameters.
    if (rest.starts_with('(')) {
      const auto end = past_group(rest, 0);
      if (end == std::string_view::npos) return std::nullopt;
      rest = utils::trim_ascii(rest.substr(end));
    }
    const auto open = rest.find('(');
    const auto close = open == std::string_view::npos ? open : past_group(rest, open);
    if (close == std::string_view::npos) return std::nullopt;
    rest = utils::trim_ascii(rest.substr(close));
    if (rest.starts_with('(')) {
      // Several results: the first, written alone or after its name.
      rest = rest.substr(1);
      const auto cut = rest.find_first_of(",)");
      if (cut == std::string_view::npos) return std::nullopt;
      rest = utils::trim_ascii(rest.substr(0, cut));
      if (const auto space = rest.rfind(' '); space != std::string_view::npos) rest = rest.substr(space + 1);
    }
    if (rest.starts_with("[]") || rest.starts_with("map[") || rest.starts_with("func") || rest.starts_with("chan")) {
      return std::nullopt;
    }
    return rest.empty() ? std::nullopt : leading_type(rest, language);
  }
  if (language == "java" || language == "csharp") {
    const auto open = signature.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    const auto head = before_name(signature.substr(0, open), name);
    if (!head || head->empty()) return std::nullopt;
    return trailing_type(*head);
  }
  return std::nullopt;
}

std::optional<std::string> table_field_type(std::string_view signature, std::string_view language,
                                            std::string_view name) {
  if (signature.ends_with("...")) return std::nullopt;
  if (language == "rust") {
    const auto colon = signature.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return leading_type(signature.substr(colon + 1), language);
  }
  if (language == "go") {
    const auto head = before_name(signature, name);
    if (!head) return std::nullopt;
    auto rest = utils::trim_ascii(signature.substr(signature.find(name, head->size()) + name.size()));
    if (rest.starts_with("[]") || rest.starts_with("map[") || rest.starts_with("func") || rest.starts_with("chan")) {
      return std::nullopt;
    }
    return rest.empty() ? std::nullopt : leading_type(rest, language);
  }
  if (language == "java" || language == "csharp") {
    auto text = signature.substr(0, signature.find('='));
    const auto head = before_name(text, name);
    if (!head || head->empty()) return std::nullopt;
    return trailing_type(*head);
  }
  return std::nullopt;
}

namespace {

// The parts of a bracket group's inside at its top level, split at commas, each stripped;
// none for an unclosed group. `open` indexes the opening bracket.
std::optional<std::vector<std::string_view>> group_parts(std::string_view text, std::size_t open, std::size_t* end) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = open + 1;
  for (std::size_t at = open; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '(' || c == '<' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '>' || c == ']' || c == '}') {
      if (--depth == 0) {
        const auto last = utils::trim_ascii(text.substr(start, at - start));
        if (!last.empty() || !parts.empty()) parts.push_back(last);
        *end = at + 1;
        return parts;
      }
    } else if (c == ',' && depth == 1) {
      parts.push_back(utils::trim_ascii(text.substr(start, at - start)));
      start = at + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ParameterCounts> table_parameter_counts(std::string_view signature, std::string_view name) {
  if (signature.ends_with("...")) return std::nullopt;
  // The name as a whole word, then its type parameters, then its parameters.
  std::size_t at = std::string_view::npos;
  for (auto found = signature.find(name); found != std::string_view::npos; found = signature.find(name, found + 1)) {
    const bool starts = found == 0 || !name_char(signature[found - 1]);
    const auto after = found + name.size();
    if (starts && after < signature.size() && (signature[after] == '(' || signature[after] == '<')) {
      at = after;
      break;
    }
  }
  if (at == std::string_view::npos) return std::nullopt;
  ParameterCounts counts;
  std::size_t end = at;
  if (signature[at] == '<') {
    const auto types = group_parts(signature, at, &end);
    if (!types) return std::nullopt;
    counts.type_parameters = static_cast<int>(types->size());
    at = end;
    while (at < signature.size() && signature[at] == ' ') ++at;
  }
  if (at >= signature.size() || signature[at] != '(') return std::nullopt;
  const auto parameters = group_parts(signature, at, &end);
  if (!parameters) return std::nullopt;
  for (const auto parameter : *parameters) {
    if (parameter.starts_with("params ") || parameter.find("...") != std::string_view::npos) {
      counts.most = -1;
      continue;
    }
    if (parameter.find('=') == std::string_view::npos) ++counts.required;
    if (counts.most >= 0) ++counts.most;
  }
  return counts;
}

bool fits(const ParameterCounts& counts, int arguments, int type_arguments) {
  if (type_arguments > 0 && type_arguments != counts.type_parameters) return false;
  if (arguments < counts.required) return false;
  return counts.most < 0 || arguments <= counts.most;
}

}  // namespace vantel_zorvane::binding

