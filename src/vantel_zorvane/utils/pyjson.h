// JSON text exactly as Python's json.dumps writes it.
//
// Sizes that are budgeted and files that others compare (the hint budget, daemon.json,
// answers) were fixed by Python's encoder, so this dumper reproduces it byte for byte:
// the same separators, indentation, escapes and float text. Key order is the value's own
// (nlohmann::ordered_json keeps insertion order) unless sort_keys asks otherwise.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace vantel_zorvane::utils {

struct JsonDumpOptions {
  // None: everything on one line. A number: one item per line, indented by that many
  // spaces per level (0 or less: newlines without indentation).
  std::optional<int> indent;
  // (item separator, key separator). None: (", ", ": ") without indent, (",", ": ")
  // with it.
  std::optional<std::pair<std::string, std::string>> separators;
  // True: every non-ASCII character as \uXXXX (lowercase hex, surrogate pairs beyond
  // U+FFFF). False: written as UTF-8.
  bool ensure_ascii = true;
  // Object keys in code point order instead of the value's own order.
  bool sort_keys = false;
  // A NaN or an infinity written as null instead of refused (the answers a strict client
  // reads, where one such token would make it reject the whole line).
  bool non_finite_as_null = false;
  // A NaN or an infinity written as the tokens NaN, Infinity and -Infinity, as Python's
  // default allow_nan does (a hash of a value, never a text another program reads).
  bool allow_nan = false;
};

// json.dumps(value, ...). Floats are written as repr(float); a NaN or an infinity throws
// std::invalid_argument("Out of range float values are not JSON compliant") unless
// non_finite_as_null or allow_nan is set, and a binary value throws std::invalid_argument, so neither
// is ever written. Strings that are not
// valid UTF-8 are written as their decode_utf8_replace reading. Nesting depth is bounded
// only by memory (no recursion). Any thread.
std::string json_dumps(const nlohmann::ordered_json& value, const JsonDumpOptions& options = {});

// repr() of the Python value a JSON value reads as: text as repr(str), true and false as
// True and False, null as None, whole numbers in decimal, floats as repr(float) (inf,
// -inf and nan included), a list as "[" items joined by ", " "]", a mapping as "{" key
// ": " value pairs joined by ", " "}". Refusals show values in this form. No recursion.
std::string py_literal(const nlohmann::ordered_json& value);

// bool() of the Python value a JSON value reads as: null, false, zero and empty texts, lists
// and mappings are false, everything else true.
bool py_truthy(const nlohmann::ordered_json& value);

// str() of the Python value a JSON value reads as: a text as itself, anything else as
// py_literal writes it.
std::string py_str(const nlohmann::ordered_json& value);

// The member `key` of a JSON object; nullptr when it lacks one or `value` is no object.
const nlohmann::ordered_json* json_member(const nlohmann::ordered_json& value, std::string_view key);
// The member `key` as py_str gives it when it is there and py_truthy, else "".
std::string json_given_text(const nlohmann::ordered_json& value, std::string_view key);
// The list at member `key`; an empty list when it is missing or no list.
const nlohmann::ordered_json& json_list_member(const nlohmann::ordered_json& value, std::string_view key);

}  // namespace vantel_zorvane::utils
