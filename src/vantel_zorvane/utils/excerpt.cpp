/*
 * Strips secrets from a text in repeated passes, then cuts what is left to length.
 */
#include "vantel_zorvane/utils/excerpt.h"

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {

std::string excerpt(std::string_view text, const std::vector<std::string>& secrets, std::size_t limit) {
  std::string cleaned(text);
  // Each pass that removes something shortens the text, so the loop ends.
  for (bool removed = true; removed;) {
    // With secret "abc", "aabcbc" becomes "abc" in the first pass and empty in the second.
    removed = false;
    for (const std::string& secret : secrets) {
      // An empty secret matches without moving `from` forward, so the search below would never
      // end.
      if (secret.empty()) continue;
      std::string kept;
      std::size_t from = 0;
      for (std::size_t at = cleaned.find(secret); at != std::string::npos; at = cleaned.find(secret, from)) {
        kept.append(cleaned, from, at - from);
        from = at + secret.size();
        removed = true;
      }
      if (from == 0) continue;
      kept.append(cleaned, from, std::string::npos);
      cleaned = std::move(kept);
    }
  }
  return cut_code_points(cleaned, limit);
}

}  // namespace vantel_zorvane::utils
