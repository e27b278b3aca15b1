// The one bound on the nesting of JSON read from outside the process: every reader of such
// text (host lines, socket frames, answers, manifests, state files, arguments) checks it
// before parsing, because copying, comparing and printing a parsed value recurse once per
// level and a deep enough value exhausts the stack.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantel_zorvane::utils {

// The deepest nesting of arrays and objects a JSON text from outside may have. Real
// messages and files nest a few levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// A JSON text nested deeper than its bound.
class JsonTooDeepError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The deepest nesting of brackets outside strings in `text`, counted without parsing and
// without recursion; counting stops once it passes `limit`, so the result is then
// `limit + 1`. Exact for valid JSON; for text that is not JSON it is only what a parser
// could reach before failing.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit = MAX_JSON_DEPTH);

// Whether `text` nests deeper than `limit`.
inline bool json_too_deep(std::string_view text, std::size_t limit = MAX_JSON_DEPTH) {
  return json_nesting_depth(text, limit) > limit;
}

// Throws JsonTooDeepError("<what> is nested deeper than <limit> levels") when `text` nests
// deeper than `limit`.
void check_json_depth(std::string_view text, std::string_view what, std::size_t limit = MAX_JSON_DEPTH);

}  // namespace vantel_zorvane::utils
