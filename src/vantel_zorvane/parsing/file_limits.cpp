/*
 * Applies the per-file limits at two moments: `minified` judges the text before any parsing and
 * answers with the reason to skip it, and `capped` trims the finished lists afterwards. Line
 * lengths count code points, while the minimum size counts bytes.
 */
#include "vantel_zorvane/parsing/file_limits.h"

#include <fmt/format.h>

#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {

std::optional<std::string> minified(std::string_view language, std::string_view text) {
  if (text.size() < MINIFIED_MIN_BYTES || utils::tier_of(language) != utils::LanguageTier::code) return std::nullopt;
  std::size_t lines = 0, longest = 0, start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++lines;
    longest = std::max(longest, utils::code_point_length(text.substr(start, end - start)));
    // Steps over the newline, so a final one opens no extra line: "a\nb\n" counts 2.
    start = end + 1;
  }
  // Newlines count towards the average: 12 lines with 6000 characters in all give 500. That alone
  // skips nothing, as the longest line must reach its own limit too.
  const std::size_t average = utils::code_point_length(text) / std::max<std::size_t>(lines, 1);
  if (longest < MINIFIED_LONGEST_LINE || average < MINIFIED_AVERAGE_LINE) return std::nullopt;
  return fmt::format("Skipped minified file: {} lines averaging {} characters, the longest {}", lines, average,
                     longest);
}

std::tuple<std::vector<models::Symbol>, std::vector<ReferenceInfo>, std::string> capped(
    std::vector<models::Symbol> symbols, std::vector<ReferenceInfo> references) {
  std::vector<std::string> cuts;
  if (symbols.size() > MAX_SYMBOLS_PER_FILE) {
    cuts.push_back(fmt::format("{} of {} symbols", MAX_SYMBOLS_PER_FILE, symbols.size()));
    symbols.resize(MAX_SYMBOLS_PER_FILE);
  }
  if (references.size() > MAX_REFERENCES_PER_FILE) {
    cuts.push_back(fmt::format("{} of {} references", MAX_REFERENCES_PER_FILE, references.size()));
    references.resize(MAX_REFERENCES_PER_FILE);
  }
  std::string message;
  // Two cuts read "Kept the first 10000 of 12000 symbols and the first 50000 of 60000 references".
  if (!cuts.empty()) message = "Kept the first " + fmt::format("{}", fmt::join(cuts, " and the first "));
  return {std::move(symbols), std::move(references), std::move(message)};
}

}  // namespace vantel_zorvane::parsing
