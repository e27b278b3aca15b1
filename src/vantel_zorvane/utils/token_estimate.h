// The system's one token measure: a length and a division, no tokenizer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vantel_zorvane::utils {

// The characters a token stands for in estimate_tokens.
inline constexpr double CHARS_PER_TOKEN = 4.0;

// The tokens of a text: 0 for none or an empty text, else its length in code points
// divided by chars_per_token (positive), truncated, at least 1.
std::int64_t estimate_tokens(const std::optional<std::string_view>& text, double chars_per_token = CHARS_PER_TOKEN);

// The tokens of a count of characters, by the same rule.
std::int64_t tokens_of_chars(std::int64_t chars, double chars_per_token = CHARS_PER_TOKEN);

// The tokens of a row of an answer: estimate_tokens of its JSON text as python3's json.dumps
// writes it with the default separators (", " and ": "), the value's own key order and
// non-ASCII characters kept as they are (ensure_ascii=False). Throws as json_dumps throws.
std::int64_t estimate_json_tokens(const nlohmann::ordered_json& value);

}  // namespace vantel_zorvane::utils
