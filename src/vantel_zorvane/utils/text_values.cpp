/*
 * Reads flags and comma-separated lists from text, trimming white space before anything is
 * compared or kept. The two flag readers share one word set but differ on unknown words:
 * is_true_word answers false, parse_bool throws.
 */
#include "vantel_zorvane/utils/text_values.h"

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {

const std::set<std::string, std::less<>> TRUE_WORDS = {"1", "true", "yes", "on", "y", "t"};
const std::set<std::string, std::less<>> FALSE_WORDS = {"0", "false", "no", "off", "n", "f"};

bool is_true_word(std::string_view text) { return TRUE_WORDS.count(lower(strip(text))) > 0; }

bool parse_bool(std::string_view text) {
  const std::string word = lower(strip(text));
  if (TRUE_WORDS.count(word) > 0) return true;
  if (FALSE_WORDS.count(word) > 0) return false;
  throw std::invalid_argument("not a truth value: " + repr(text));
}

std::vector<std::string> split_csv(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // After a final comma start equals the size ("a," gives 2), so one last empty item is read and
  // dropped.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    std::string item = strip(text.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

}  // namespace vantel_zorvane::utils
