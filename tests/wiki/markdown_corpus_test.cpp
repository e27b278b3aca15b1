// Properties of the section windows and prose citations over every Markdown file of the
// installed node packages: real documents with fences, tables, long lines and headings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/publish/section_windows.h"
#include "vantel_zorvane/wiki/records/code_point_text.h"
#include "vantel_zorvane/wiki/records/fenced_blocks.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;

// `name` is the path relative to the package root. It orders the corpus and labels a failed
// assertion; `text` holds the file's bytes as read.
struct CorpusFile {
  std::string name;
  std::string text;
};

// An error while opening or advancing the walk ends it, so a missing directory gives an empty list
// rather than a failure here. The size assertions at the top of both tests catch that case.
std::vector<CorpusFile> markdown_corpus() {
  std::vector<CorpusFile> files;
  const fs::path root = fs::path(VZ_SOURCE_DIR) / "node_modules";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The link check comes first because is_regular_file() follows links, so a linked document
    // would otherwise pass as a file of its own.
    if (it->is_symlink() || !it->is_regular_file() || it->path().extension() != ".md") continue;
    std::ifstream in(it->path(), std::ios::binary);
    files.push_back({it->path().lexically_relative(root).string(), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  // Directory order is unspecified; sorting makes the first failing file the same on each run.
  std::sort(files.begin(), files.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  return files;
}

// Read once, on the first call, and shared by both tests, which must not change it.
const std::vector<CorpusFile>& corpus() {
  static const std::vector<CorpusFile> files = markdown_corpus();
  return files;
}

// A half-open range of byte offsets: `end` is one past the last byte.
struct ByteSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Words are found by code point, so that white space outside ASCII separates them too, but are
// recorded as byte offsets to compare with std::string positions. "a bc" gives {0, 1} and {2, 4}.
// A word that ends the text asks byte_at() for the position size().
std::vector<ByteSpan> corpus_words(const std::string& text) {
  const CodePointText code_points(text);
  std::vector<ByteSpan> words;
  std::size_t pos = 0;
  while (pos < code_points.size()) {
    if (is_white_space(code_points[pos])) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    while (pos < code_points.size() && !is_white_space(code_points[pos])) ++pos;
    words.push_back({code_points.byte_at(start), code_points.byte_at(pos)});
  }
  return words;
}

// The ways a window reads as [fence opening "\n"] [line mark] slice, each slice a
// non-empty slice of the section text.
std::vector<std::string> window_slices(const std::string& window, const std::string& text,
                                       const std::vector<std::string>& openings) {
  static const utils::Regex line_mark("[ \\t]*(?:#{1,6}[ \\t]+)?");
  // The empty prefix stands for a window that carries no repeated fence opening.
  std::vector<std::string> prefixes = {""};
  for (const std::string& opening : openings) prefixes.push_back(opening + "\n");
  std::vector<std::string> slices;
  for (const std::string& prefix : prefixes) {
    if (!window.starts_with(prefix)) continue;
    const std::string rest = window.substr(prefix.size());
    // Only a leading run of blanks and # can be a line mark, which bounds the lengths tried below.
    // A rest made up wholly of these gives npos, cut to its size.
    const std::size_t mark_room = std::min(rest.find_first_not_of(" \t#"), rest.size());
    // Each possible mark length is tried, since the text alone does not tell a mark put before the
    // slice from one that belongs to it. For "## Text" the lengths 0 and 3 pass, giving "## Text"
    // and "Text"; "#" and "##" fail because a blank must follow.
    for (std::size_t mark = 0; mark <= mark_room; ++mark) {
      if (mark > 0 && !line_mark.fullmatch(std::string_view(rest).substr(0, mark))) continue;
      const std::string slice = rest.substr(mark);
      // An empty slice would be found in any text and so prove nothing.
      if (!slice.empty() && text.find(slice) != std::string::npos) slices.push_back(slice);
    }
  }
  return slices;
}

TEST(MarkdownCorpus, WindowsAreSlicesOfTheirSectionAndCoverEveryWord) {
  ASSERT_GT(corpus().size(), 10u) << "the installed node packages hold Markdown files";
  // Pairs of window size and overlap in words, giving steps of 32, 6 and 3; the last has no
  // overlap.
  const std::vector<std::pair<std::int64_t, std::int64_t>> settings = {{40, 8}, {9, 3}, {3, 0}};
  std::size_t windowed = 0;
  for (const CorpusFile& file : corpus()) {
    for (const Section& section : split_sections(file.text)) {
      ASSERT_TRUE(section.heading.empty() || section.text.starts_with("#")) << file.name;
      const std::vector<ByteSpan> words = corpus_words(section.text);
      std::vector<std::string> openings;
      for (const FencedBlock& block : FencedBlocks(section.text).blocks()) openings.push_back(block.opening);
      for (const auto& [size, overlap] : settings) {
        const std::vector<std::string> windows = window_text(section.text, size, overlap);
        const auto count = static_cast<std::int64_t>(words.size());
        // A section that fits, including one without words, must come back as a single unchanged
        // window.
        if (count <= size) {
          ASSERT_EQ(windows, std::vector<std::string>{section.text}) << file.name;
          continue;
        }
        ++windowed;
        const std::int64_t step = size - overlap;
        // The step count rounded up: 20 words at size 9 and overlap 3 have step 6, so (20 + 5) / 6
        // = 4 windows.
        ASSERT_EQ(static_cast<std::int64_t>(windows.size()), (count + step - 1) / step) << file.name;
        // Index of the first word not yet held whole by a window. It only moves forward, so the
        // windows must come in text order.
        std::size_t uncovered = 0;
        for (const std::string& window : windows) {
          const std::vector<std::string> slices = window_slices(window, section.text, openings);
          ASSERT_FALSE(slices.empty()) << file.name << ": a window that is no slice of its section:\n" << window;
          if (uncovered >= words.size()) continue;
          // The latest place of a slice that holds the first word no window holds yet.
          std::optional<std::size_t> covered_to;
          const ByteSpan next = words[uncovered];
          for (const std::string& slice : slices) {
            // The earliest start from which the slice still reaches the end of the word: for a
            // word at bytes 50 to 54 and a slice of 20 bytes, 34. The comparison keeps the
            // unsigned subtraction from wrapping.
            const std::size_t from = next.end > slice.size() ? next.end - slice.size() : 0;
            for (std::size_t at = section.text.find(slice, from); at != std::string::npos && at <= next.start;
                 at = section.text.find(slice, at + 1)) {
              if (at + slice.size() >= next.end) covered_to = std::max(covered_to.value_or(0), at + slice.size());
            }
          }
          // A window without the next word leaves the index where it is; if no later window holds
          // that word, the assertion after the loop fails.
          if (!covered_to) continue;
          while (uncovered < words.size() && words[uncovered].end <= *covered_to) ++uncovered;
        }
        ASSERT_EQ(uncovered, words.size()) << file.name << ": a word in no window, size " << size << ", overlap "
                                           << overlap;
      }
    }
  }
  // Guards against a pass in which hardly any section was long enough to be split.
  EXPECT_GT(windowed, 100u);
}

// Whether each line of `lines` lies in a fenced code block, by the fence rules read line
// by line.
std::vector<bool> lines_in_fences(const std::vector<std::string>& lines) {
  // One entry per line. Fence lines count as inside, and a block never closed runs to the last
  // line.
  std::vector<bool> inside;
  bool open = false;
  char mark = 0;
  std::size_t length = 0;
  for (const std::string& line : lines) {
    const std::size_t indent = line.find_first_not_of(' ');
    bool fence = false;
    char run_mark = 0;
    std::size_t run = 0;
    std::string after;
    if (indent != std::string::npos && indent <= 3 && (line[indent] == '`' || line[indent] == '~')) {
      run_mark = line[indent];
      // A line that ends with the run has no other character after it, so the run length is then
      // taken from the line's end.
      run = line.find_first_not_of(run_mark, indent) == std::string::npos ? line.size() - indent
                                                                            : line.find_first_not_of(run_mark, indent) - indent;
      after = line.substr(indent + run);
      fence = run >= 3;
    }
    if (open) {
      inside.push_back(true);
      // A closing fence needs the opening's mark, at least its length, and nothing but blanks
      // after. Inside a block opened with four backticks, a line of three is content.
      if (fence && run_mark == mark && run >= length && after.find_first_not_of(" \t") == std::string::npos) open = false;
    } else if (fence && (run_mark == '~' || after.find('`') == std::string::npos)) {
      // A backtick run followed by another backtick on its line, as in ```a```, opens no block; a
      // tilde run has no such limit.
      inside.push_back(true);
      open = true;
      mark = run_mark;
      length = run;
    } else {
      inside.push_back(false);
    }
  }
  return inside;
}

TEST(MarkdownCorpus, ProseCitationsSkipFencedCodeAndRewritesChangeOnlyCitations) {
  ASSERT_GT(corpus().size(), 10u);
  std::size_t fenced_files = 0;
  for (const CorpusFile& file : corpus()) {
    std::string text = file.text;
    // Makes a lone carriage return a line break too. "\r\n" becomes two breaks, which does no harm
    // because lines are numbered from the changed text.
    std::replace(text.begin(), text.end(), '\r', '\n');
    // Every line that is not a fence line gets a citation of its own number.
    std::vector<std::string> lines;
    // The bound includes text.size() so that a final newline, or an empty text, still yields its
    // last empty line: "a\n" gives "a" and "".
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t feed = text.find('\n', start);
      lines.push_back(text.substr(start, feed == std::string::npos ? std::string::npos : feed - start));
      start = feed == std::string::npos ? text.size() + 1 : feed + 1;
    }
    const std::vector<bool> inside = lines_in_fences(lines);
    std::string cited;
    std::vector<CitationKey> expected;
    std::size_t written = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) cited += '\n';
      cited += lines[i];
      const std::size_t first = lines[i].find_first_not_of(' ');
      // Text after a closing fence would stop it from closing, so these lines stay uncited. Any
      // indent counts here, wider than the three spaces a fence may have; such a line merely goes
      // without a citation.
      if (first != std::string::npos && (lines[i].compare(first, 3, "```") == 0 || lines[i].compare(first, 3, "~~~") == 0)) {
        continue;
      }
      // The path tells these citations from any the document already holds, and the line number
      // makes each key unique.
      const CitationKey key = CitationKey::make("cited/line.md", static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(i + 1));
      cited += " " + format_citation(key.path, key.line_start, key.line_end);
      ++written;
      if (!inside[i]) expected.push_back(key);
    }
    if (expected.size() < written) ++fenced_files;

    std::vector<CitationKey> cited_keys;
    for (const CitationMatch& match : find_citations(cited)) {
      if (match.key.path == "cited/line.md") cited_keys.push_back(match.key);
    }
    // find_citations() must see the citations in fenced code as well, so a shorter list from
    // prose_citations() comes from skipping fences and not from a failed parse.
    ASSERT_EQ(cited_keys.size(), written) << file.name;
    std::vector<CitationKey> prose;
    for (const CitationMatch& match : prose_citations(cited)) {
      if (match.key.path == "cited/line.md") prose.push_back(match.key);
    }
    ASSERT_EQ(prose, expected) << file.name;

    ASSERT_EQ(rewrite_citations(cited, {}), cited) << file.name;
    CitationMoves moves;
    std::vector<CitationKey> moved;
    for (const CitationKey& key : expected) {
      moves[key] = {key.line_start + 1000, key.line_end + 1001};
      moved.push_back(CitationKey::make(key.path, key.line_start + 1000, key.line_end + 1001));
    }
    const std::string rewritten = rewrite_citations(cited, moves);
    std::vector<CitationKey> after;
    for (const CitationMatch& match : prose_citations(rewritten)) {
      if (match.key.path == "cited/line.md") after.push_back(match.key);
    }
    ASSERT_EQ(after, moved) << file.name;
    // With the citations taken out, both texts must be equal, so the rewrite touched nothing
    // around them.
    ASSERT_EQ(remove_citations(rewritten), remove_citations(cited)) << file.name;
  }
  EXPECT_GT(fenced_files, 10u) << "the corpus has fenced code to skip";
}

}  // namespace
}  // namespace vantel_zorvane::wiki
