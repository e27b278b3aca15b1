// The chunk settings the configuration takes are exactly those whose windows keep every word
// of a long section: what linked_keys_fault refuses is what would make window_text drop text.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/wiki/publish/section_windows.h"

namespace vantel_zorvane::wiki {
namespace {

// Whether every word of `text` lies in some window of (size, overlap); a refused pair keeps none.
bool windows_keep_every_word(const std::string& text, std::int64_t size, std::int64_t overlap) {
  std::vector<std::string> windows;
  try {
    windows = window_text(text, size, overlap);
  } catch (const std::invalid_argument&) {
    return false;
  }
  std::set<std::string> kept;
  for (const std::string& window : windows) {
    std::istringstream words(window);
    for (std::string word; words >> word;) kept.insert(word);
  }
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (!kept.contains(word)) return false;
  }
  return true;
}

TEST(ChunkSettings, TheConfigurationTakesExactlyThePairsWhoseWindowsKeepEveryWord) {
  // 80 distinct words on lines of seven, longer than every window of the table.
  std::string text;
  for (int i = 0; i < 80; ++i) text += "w" + std::to_string(i) + (i % 7 == 6 ? "\n" : " ");
  const struct {
    std::int64_t words, overlap;
  } cases[] = {{10, 0}, {10, 9}, {10, 10}, {10, 11}, {10, -1}, {10, -5}, {1, 0},
               {37, 36}, {36, 35}, {36, 36}, {40, 50}, {300, 50}, {2, 1}, {5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.words) + "/" + std::to_string(c.overlap));
    config::Config settings = config::default_config();
    settings.set("wiki", "chunk_words", c.words);
    settings.set("wiki", "chunk_overlap", c.overlap);
    const bool taken = !config::linked_keys_fault(settings).has_value();
    EXPECT_EQ(taken, windows_keep_every_word(text, c.words, c.overlap));
  }
  const config::Config defaults = config::default_config();
  EXPECT_FALSE(config::linked_keys_fault(defaults).has_value());
}

}  // namespace
}  // namespace vantel_zorvane::wiki
