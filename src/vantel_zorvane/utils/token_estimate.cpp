/*
 * Estimates tokens by division; texts and JSON values are both reduced to a character count that
 * tokens_of_chars converts.
 */
#include "vantel_zorvane/utils/token_estimate.h"

#include <algorithm>

#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {

std::int64_t tokens_of_chars(std::int64_t chars, double chars_per_token) {
  if (chars <= 0) return 0;
  // At 4 characters per token, 10 characters give 2.5, cut to 2, and 3 give 0, raised to 1.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(chars) / chars_per_token));
}

std::int64_t estimate_tokens(const std::optional<std::string_view>& text, double chars_per_token) {
  if (!text) return 0;
  return tokens_of_chars(static_cast<std::int64_t>(code_point_length(*text)), chars_per_token);
}

std::int64_t estimate_json_tokens(const nlohmann::ordered_json& value) {
  JsonDumpOptions options;
  options.ensure_ascii = false;
  return estimate_tokens(json_dumps(value, options));
}

}  // namespace vantel_zorvane::utils
