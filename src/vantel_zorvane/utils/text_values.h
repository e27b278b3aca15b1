// Flags and lists read from text: the words a setting, an environment variable or a tool
// argument may use for true and false, comma-separated lists, and the trimming of ASCII
// bytes off a text's ends.
//
// One set of words everywhere, so that the configuration's opt-out, the tool arguments and
// any later switch read "yes" the same way. Pure functions; any thread.
#pragma once

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::utils {

// The words read as true and as false, lower case.
extern const std::set<std::string, std::less<>> TRUE_WORDS;   // "1", "true", "yes", "on", "y", "t"
extern const std::set<std::string, std::less<>> FALSE_WORDS;  // "0", "false", "no", "off", "n", "f"

// Whether the text, stripped of white space at both ends and lower-cased, is a true word.
bool is_true_word(std::string_view text);

// The flag a text names (stripped and lower-cased, then looked up in TRUE_WORDS and
// FALSE_WORDS). Throws std::invalid_argument naming the text when it names neither.
bool parse_bool(std::string_view text);

// The items of a comma-separated text: each stripped of white space at both ends, empty
// items dropped ("a, b,,c " gives a, b, c; blank text gives no item).
std::vector<std::string> split_csv(std::string_view text);

// The bytes std::isspace takes in the C locale.
inline constexpr std::string_view ASCII_SPACE = " \t\n\v\f\r";

// `text` without the bytes of `chars` at its two ends (empty when it holds nothing else): a
// view into it. The bytes are ASCII ones, so a UTF-8 sequence is never cut.
constexpr std::string_view trim_ascii(std::string_view text, std::string_view chars = ASCII_SPACE) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

}  // namespace vantel_zorvane::utils
