// Prose words: what counts toward a page's word budget, the prose that is left once the
// text code writes or that is no prose is gone, and the warning outside a budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/prose_words.h"

namespace vantel_zorvane::wiki {
namespace {

struct ProseWordsCase {
  const char* text;
  std::int64_t words;
};

void expect_prose_word_counts(const std::vector<ProseWordsCase>& cases) {
  for (const ProseWordsCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.text));
    EXPECT_EQ(count_prose_words(c.text), c.words);
  }
}

TEST(ProseWords, WordsAreAsciiRunsWithApostrophesHyphensAndUnderscoresInside) {
  expect_prose_word_counts({
      {"", 0},
      {"Plain words here.", 3},
      {"1. First step", 3},  // the number of a numbered item is a word
      {"- item one", 2},     // the bullet is none
      {"don't state-of-the-art snake_case v1.2 e.g. 10,000", 9},
      {"naïve café", 3},          // na, ve, caf
      {"it\u2019s", 2},           // a typographic apostrophe splits
      {"'quoted' -dash _under", 3},  // a word starts with a letter or digit only
      {"`inline code` *emphasis* **strong**", 4},
  });
}

TEST(ProseWords, FrontMatterAtTheStartIsNoProse) {
  expect_prose_word_counts({
      {"---\ntitle: X\nsummary: Y\n---\nBody text", 2},
      {"\xef\xbb\xbf\n\n  ---\ntitle: X\nsummary: Y\n---\nBody text", 2},  // byte-order mark, blank lines
      {"--- \t\ntitle: X\n---\t \nBody text", 2},                         // blanks after the delimiters
      {"---\ntitle: X\n---", 0},                                          // closed by the end of the text
      {"---\r\ntitle: X\r\n---\r\n", 2},  // a carriage return before the line feed: no front matter
      {"---\n---\nBody", 1},              // a block needs a line between its delimiters
      {"---\na: 1\n---\nb: 2\n---\nBody", 3},  // the shortest block: b, 2 and Body stay
      {"Intro\n---\ntitle: X\n---\n", 3},      // only at the very start
      {"---\ntitle: X\nno closing line", 5},
      // The white space before the first delimiter is Python's: U+001F is some, U+180E none.
      {"\x1f---\ntitle: X\n---\nBody", 1},
      {"\xe1\xa0\x8e---\ntitle: X\n---\nBody", 3},
  });
}

TEST(ProseWords, HeadingLinesAndTableRowsAreNoProse) {
  expect_prose_word_counts({
      {"## Heading words\nBody", 1},
      {"   ###### Six marks\nBody", 1},
      {"####### seven marks", 2},      // seven "#" make no heading
      {"    # four spaces", 2},        // neither do four spaces before the mark
      {"#tag word", 2},                // nor a mark without white space after it
      {"#\tTabbed heading", 0},
      {"\x1f# unit separator", 0},     // Python's \s takes U+001F
      {"\xe1\xa0\x8e# mongolian", 1},  // but not U+180E
      {"\xc2\xa0# after a no-break space", 0},
      {"| a | b |\n|---|---|\n| c | d |", 0},  // the separator row included
      {"  | indented row", 0},
      {"a | b", 2},  // no leading bar: prose
      {"## Title\u2028Body after a line separator", 5},
      {"## Title\x1c" "Body", 1},
  });
}

TEST(ProseWords, CitationsLinkTargetsAndTagsAreNoProse) {
  expect_prose_word_counts({
      {"See [src/app.py:L10-L20] here", 2},
      {"[app.py:12]", 0},
      {"[12:30 x]", 0},
      {"[note: 5]", 2},     // a space after the colon: no citation
      {"[a:L]", 2},         // "L" without a digit: none either
      {"[a:\xd9\xa3]", 0},  // an Arabic-Indic digit is a digit
      {"[a:1\nb]", 3},      // no citation across a line feed
      {"A [link text](other-page.md) end", 4},
      {"A [link](x\ny) end", 5},  // nor a link target
      {"A <br> b <details>c</details>", 3},
      {"a < b and c > d", 2},
  });
}

TEST(ProseWords, FencedBlocksAreNoProse) {
  expect_prose_word_counts({
      {"Before\n```python\nx = 1\n```\nafter", 2},
      {"```mermaid\ngraph TD\nA-->B\n```\nshown", 1},
      {"text\n```\nhidden to the end\nand more", 1},  // never closed
      {" \t```\nhidden\n  ```\nshown", 1},            // indented fence lines
      {"```js\ncode\n~~~\nstill?\n```\nafter", 1},     // any fence line flips
      {"````\nfour\n``\nhidden\n````\nshown", 1},
      {"\x1f```\nhidden words\n```\nshown", 1},  // Python's \s takes U+001F
  });
}

TEST(ProseWords, TextsThatAreNotUtf8CountAsTheirReplacementReading) {
  // The invalid byte inside the front matter still lets "." take it.
  EXPECT_EQ(count_prose_words("---\nx\xff\n---\nBody"), 1);
  EXPECT_EQ(count_prose_words("caf\xff\xfe words\x80"), 2);
  EXPECT_EQ(prose_text("a\xff"), "a\xef\xbf\xbd");
}

TEST(ProseWords, StripFencesDropsFenceLinesAndBlocksAndJoinsLinesWithLineFeeds) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"a\r\nb\rc\n", "a\nb\nc"},
      {"a\r\n```\nb\n```\r\nc", "a\nc"},
      {"a\n~~~\nb\n```\nc", "a\nc"},
      {"a\n```\nb", "a"},
      {"a\n\n```\n```\n\nb", "a\n\n\nb"},
      {"``not a fence\nx", "``not a fence\nx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::repr(c.text));
    EXPECT_EQ(strip_fences(c.text), c.expected);
  }
}

TEST(ProseWords, ProseTextMakesEachNoiseOneSpaceAndKeepsTheRest) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"A [link text](other-page.md) end", "A [link text  end"},
      {"See [src/app.py:L10-L20] here", "See   here"},
      {"a <b>bold</b> c", "a  bold  c"},
      {"---\ntitle: X\n---\n# Head\nBody\n| row |\n- item", "Body\n- item"},
      {"a < b and c > d", "a   d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::repr(c.text));
    EXPECT_EQ(prose_text(c.text), c.expected);
  }
}

TEST(ProseWords, LargeTextsAreCountedWhole) {
  std::string unclosed = "---\n";
  for (int i = 0; i < 50000; ++i) unclosed += "one two\n";
  EXPECT_EQ(count_prose_words(unclosed), 100000);
  std::string brackets;
  for (int i = 0; i < 50000; ++i) brackets += "[:";
  EXPECT_EQ(count_prose_words(brackets + " word"), 1);
}

TEST(WordBudget, WarningsNameTheCountTheTypeAndTheBoundPassed) {
  PageType type;
  type.id = "subsystem";
  type.words = {300, 800};
  const struct {
    std::int64_t words;
    std::optional<std::string> warning;
  } cases[] = {
      {800, std::nullopt},
      {300, std::nullopt},
      {550, std::nullopt},
      {801, "word-count: 801 prose words, above the subsystem maximum of 800"},
      {299, "word-count: 299 prose words, below the subsystem minimum of 300"},
      {0, "word-count: 0 prose words, below the subsystem minimum of 300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(word_budget_warning(type, c.words), c.warning);
  }
  // The maximum is tested first: a budget whose bounds cross warns of the maximum.
  type.words = {500, 100};
  EXPECT_EQ(word_budget_warning(type, 200), "word-count: 200 prose words, above the subsystem maximum of 100");
}

TEST(WordBudget, TheRuleSaysWhatCounts) {
  EXPECT_EQ(WORD_RULE,
            "Word budget: page_type.words counts prose words only (paragraphs and list items); front-matter, "
            "headings, code blocks, diagrams, tables, citations and link targets do not count. save_page reports "
            "the count and warns, as lint does, when it is more than half again the budget's upper end.");
}

// The count as Python's re gives it with the six patterns written as Python writes them,
// for files (read as UTF-8 with replacement) and for texts. One process for all.
constexpr const char* PROSE_PYTHON_COUNT = R"PY(
import json, re, sys

FENCE = re.compile(r"^\s*(```|~~~)")
FRONT_MATTER = re.compile(r"\A\ufeff?\s*---[ \t]*\n.*?\n---[ \t]*(?:\n|\Z)", re.DOTALL)
HEADING = re.compile(r"^\s{0,3}#{1,6}\s")
TABLE = re.compile(r"^\s*\|")
NOISE = re.compile(r"\[[^\]\n]*:L?\d[^\]\n]*\]|\]\([^)\n]*\)|<[^>\n]*>")
WORD = re.compile(r"[A-Za-z0-9][A-Za-z0-9'_-]*")

def strip_fences(text):
    kept, inside = [], False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            kept.append(line)
    return "\n".join(kept)

def prose_text(text):
    text = strip_fences(FRONT_MATTER.sub("", text, count=1))
    lines = [line for line in text.splitlines() if not HEADING.match(line) and not TABLE.match(line)]
    return NOISE.sub(" ", "\n".join(lines))

def count(text):
    return len(WORD.findall(prose_text(text)))

with open(sys.argv[1], encoding="utf-8") as handle:
    asked = json.load(handle)
files = {}
for path in asked["paths"]:
    with open(path, "rb") as handle:
        files[path] = count(handle.read().decode("utf-8", "replace"))
json.dump({"files": files, "texts": [count(text) for text in asked["texts"]]}, sys.stdout)
)PY";

// Bounds of the walk over the installed packages.
constexpr std::size_t PROSE_CORPUS_MAX_DEPTH = 40;
constexpr std::size_t PROSE_CORPUS_MAX_ENTRIES = 200000;
constexpr std::uintmax_t PROSE_CORPUS_MAX_FILE_BYTES = 1u << 20;

// The Markdown files below `root`, sorted: symbolic links are not followed, so no loop.
std::vector<std::filesystem::path> prose_corpus_files(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  std::vector<std::pair<fs::path, std::size_t>> pending = {{root, 0}};
  std::size_t entries = 0;
  while (!pending.empty() && entries < PROSE_CORPUS_MAX_ENTRIES) {
    const auto [dir, depth] = pending.back();
    pending.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end && entries < PROSE_CORPUS_MAX_ENTRIES;
         it.increment(ec)) {
      ++entries;
      const fs::file_status status = it->symlink_status(ec);
      if (ec) break;
      if (fs::is_directory(status)) {
        if (depth + 1 < PROSE_CORPUS_MAX_DEPTH) pending.emplace_back(it->path(), depth + 1);
        continue;
      }
      if (!fs::is_regular_file(status)) continue;
      const std::string extension = utils::lower(it->path().extension().string());
      if (extension != ".md" && extension != ".markdown") continue;
      const std::uintmax_t size = it->file_size(ec);
      if (ec || size > PROSE_CORPUS_MAX_FILE_BYTES || !utils::is_valid_utf8(it->path().string())) continue;
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Texts drawn from fragments around every rule: line boundaries, Python's white space and
// what is not, fences, front-matter delimiters, heading marks, bars, citations, links.
std::vector<std::string> prose_drawn_texts() {
  const std::vector<std::string> fragments = {
      "\n", "\n", "\n", " ", " ", "\t", "\r", "\r\n", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x1f",
      "\xc2\x85", "\xc2\xa0", "\xe1\xa0\x8e", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe3\x80\x80",
      "\xef\xbb\xbf", "---", "---", "---\n", "#", "##", "# ", "####### ", "|", "```", "~~~", "```js",
      "[", "]", "(", ")", "](", "<", ">", ":", ":L", "1", "\xd9\xa3", "a", "word", "don't", "x-y", "_z",
      "\xc3\xa9", ".", "[a.py:12]", "[t](u)", "<br>"};
  std::mt19937 random(3210);
  std::vector<std::string> texts;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    for (int k = 0, length = 1 + static_cast<int>(random() % 24); k < length; ++k) {
      text += fragments[random() % fragments.size()];
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(ProseWordsCorpus, CountsEqualPythonsOverInstalledMarkdownAndDrawnTexts) {
  namespace fs = std::filesystem;
  const std::vector<fs::path> files = prose_corpus_files(fs::path(VZ_SOURCE_DIR) / "node_modules");
  ASSERT_GT(files.size(), 10u) << "the installed node packages hold Markdown files";
  const std::vector<std::string> texts = prose_drawn_texts();

  nlohmann::json asked = {{"paths", nlohmann::json::array()}, {"texts", texts}};
  for (const fs::path& file : files) asked["paths"].push_back(file.string());
  const fs::path dir = fs::temp_directory_path() / ("vz_prose_words_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / "asked.json";
  std::ofstream(input, std::ios::binary) << asked.dump();
  utils::ProcessResult python;
  try {
    python = utils::run_process({"python3", "-c", PROSE_PYTHON_COUNT, input.string()},
                                utils::ProcessOptions{std::nullopt, 120.0, 64u << 20});
  } catch (const utils::ProcessError& error) {
    fs::remove_all(dir);
    FAIL() << error.what();
  }
  fs::remove_all(dir);
  ASSERT_EQ(python.exit_code, 0) << python.stderr_bytes;
  const nlohmann::json counted = nlohmann::json::parse(python.stdout_bytes);

  int mismatches = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text = utils::decode_utf8_replace(std::string(std::istreambuf_iterator<char>(in), {}));
    const std::int64_t expected = counted["files"].at(file.string()).get<std::int64_t>();
    const std::int64_t words = count_prose_words(text);
    if (words != expected) {
      ADD_FAILURE() << file.string() << ": " << words << " prose words, Python counts " << expected;
      if (++mismatches >= 5) return;
    }
  }
  ASSERT_EQ(counted["texts"].size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::int64_t expected = counted["texts"][i].get<std::int64_t>();
    const std::int64_t words = count_prose_words(texts[i]);
    if (words != expected) {
      ADD_FAILURE() << utils::repr(texts[i]) << ": " << words << " prose words, Python counts " << expected;
      if (++mismatches >= 5) return;
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
