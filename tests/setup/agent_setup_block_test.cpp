// Where the managed rules block lies, how it is swapped, and how a retired rules file is
// cleaned: only lines proven to be the block's are ever touched.
#include "vantel_zorvane/setup/agent_setup_block.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/file_text.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/setup/agent_config.h"
#include "vantel_zorvane/setup/agent_setup_files.h"

namespace vantel_zorvane::setup {
namespace {
namespace fs = std::filesystem;

// Expands the lines "M..." into the marker (and what follows it) and the lines whose first
// word is "E" into the end line, keeping every line end as written.
std::string expand_line(const std::string& line) {
  // "M" counts only in the first column and as a whole word, so a line such as "mine" or "## Mine"
  // passes through unchanged, while "M (older wording)" becomes the marker followed by " (older
  // wording)".
  if (line.rfind("M", 0) == 0 && (line.size() == 1 || line[1] == ' ')) return std::string(INSTRUCTION_MARKER) + line.substr(1);
  const std::size_t at = line.find_first_not_of(" \t");
  // "E" may be indented, and the blanks on both sides are kept: " \tE  " becomes the end line with
  // the same blanks around it. "E trailing" is expanded too, which gives one case an end line with
  // text after it.
  if (at != std::string::npos && line[at] == 'E' && (at + 1 == line.size() || line[at + 1] == ' ' || line[at + 1] == '\t')) {
    return line.substr(0, at) + std::string(INSTRUCTION_END_MARKER) + line.substr(at + 1);
  }
  return line;
}

std::string expand(std::string_view text) {
  // "BOM" at the start stands for byte order marks before the first line.
  std::string marks;
  // The marks must come off before the lines are split, or the "M" behind them would not stand
  // first in its line. Two "BOM" words in a row give two marks.
  while (text.substr(0, 3) == "BOM") {
    marks += "\xEF\xBB\xBF";
    text.remove_prefix(3);
  }
  std::string out = marks, line;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      // CR and LF each close a line here. In "M\r\n" the CR closes "M" and the LF closes an empty
      // line, which expands to nothing, so the pair comes out as written.
      out += expand_line(line) + c;
      line.clear();
    } else {
      line += c;
    }
  }
  // The rest after the last line end is expanded as well, so "text\nM" ends in a marker without a
  // line end.
  return out + expand_line(line);
}

struct BoundsCase {
  const char* what;
  std::string text;  // "M" and "E" lines expanded
  std::vector<std::pair<std::size_t, std::string>> digests;  // (length, text whose digest proves it)
  std::optional<BlockBounds> bounds;
  // Kept apart from the bounds because a marker can be present without a provable end, as in
  // "text\nM".
  bool has_marker;
};

std::vector<LegacyBlockDigest> digest_table(const std::vector<std::pair<std::size_t, std::string>>& rows) {
  std::vector<LegacyBlockDigest> table;
  // Rows use the same shorthand as the cases, so they are expanded before hashing; a digest of the
  // bare letters would match no block.
  for (const auto& [length, text] : rows) table.push_back({length, block_digest(expand(text))});
  return table;
}

// A block ends at its end line or, failing that, where a known digest covers the given number of
// lines. For "M\na\nE\n" with "M\na" known, the end line wins and gives {0, 3}, not {0, 2}. When a
// second marker comes before the end line, only a digest can close the first block.
TEST(ManagedBlock, BoundsAreProvenBySentinelOrDigestAndNeverGuessed) {
  const std::vector<BoundsCase> cases = {
      {"sentinel closes the block", "intro\nM\nold\nE\nafter\n", {}, BlockBounds{1, 4}, true},
      {"marker with text after it", "M (older wording)\nE\n", {}, BlockBounds{0, 2}, true},
      {"indented marker is no marker", " M\nold\nE\n", {}, std::nullopt, false},
      {"marker only in a fenced example", "```md\nM\nE\n```\n", {}, std::nullopt, false},
      {"fenced example above the real block", "```\nM\nE\n```\nM\nold\nE\n", {}, BlockBounds{4, 7}, true},
      {"tilde fence hides nothing", "~~~\nM\nE\n~~~\n", {}, BlockBounds{1, 3}, true},
      {"byte order mark before the marker", "BOM" "M\nold\nE\n", {}, BlockBounds{0, 3}, true},
      {"repeated byte order marks", "BOM" "BOM" "M\nE\n", {}, BlockBounds{0, 2}, true},
      {"sentinel with blanks and tabs around it", "M\nold\n \tE  \n", {}, BlockBounds{0, 3}, true},
      {"sentinel followed by text", "M\nold\nE trailing\n", {}, std::nullopt, true},
      {"second marker stops the sentinel proof", "M\na\nM\nb\nE\n", {}, std::nullopt, true},
      {"second marker, first block proven by its digest", "M\na\nM\nb\nE\n", {{2, "M\na"}}, BlockBounds{0, 2}, true},
      {"sentinel inside a fence opened in the block", "M\n```\nE\n```\n", {}, std::nullopt, true},
      {"older block with trailing blanks proven by digest", "M  \nold line\t\n\nuser\n", {{2, "M\nold line"}},
       BlockBounds{0, 2}, true},
      {"older block with a line inserted is not proven", "M\nextra\nold line\n", {{2, "M\nold line"}}, std::nullopt,
       true},
      {"marker on the last line", "text\nM", {}, std::nullopt, true},
      {"known block cut short by the end", "M\na\n", {{3, "M\na\nb"}}, std::nullopt, true},
      {"longer known block wins", "M\na\nb\nrest\n", {{3, "M\na\nb"}, {2, "M\na"}}, BlockBounds{0, 3}, true},
      {"sentinel wins over a digest one line short", "M\na\nE\n", {{2, "M\na"}}, BlockBounds{0, 3}, true},
      {"CR LF and lone CR end lines", "M\r\nold\rE\r\n", {}, BlockBounds{0, 3}, true},
  };
  for (const auto& c : cases) {
    const std::string text = expand(c.text);
    const auto table = digest_table(c.digests);
    EXPECT_EQ(managed_block_bounds(content_lines(text), table), c.bounds) << c.what;
    EXPECT_EQ(has_unfenced_marker(text), c.has_marker) << c.what;
  }
}

struct SwapCase {
  const char* what;
  std::string existing;
  std::optional<std::string> expected;  // none: nothing to swap
};

TEST(ManagedBlock, SwapKeepsEveryLineAroundTheBlock) {
  // The new block has no line end of its own. The swap adds one, and a blank line if text follows,
  // so a user's own blank line after the block makes two: "E\n\n## Mine" becomes "E\n\n\n## Mine".
  const std::string block = expand("M\nnew text\nE");
  const std::vector<SwapCase> cases = {
      {"block at the end of the file", "intro\n\nM\nold\nE\n", "intro\n\nM\nnew text\nE\n"},
      {"block, one empty line, a user section", "M\nold\nE\n\n## Mine\n", "M\nnew text\nE\n\n\n## Mine\n"},
      {"block directly followed by text gets one blank line", "M\nold\nE\n## Mine\n", "M\nnew text\nE\n\n## Mine\n"},
      {"byte order mark dropped", "BOM" "M\nold\nE\n", "M\nnew text\nE\n"},
      {"blank end of the file shrinks to one line feed", "M\nold\nE\nuser\n\n\n  \n", "M\nnew text\nE\n\nuser\n"},
      {"fenced example stays", "```\nM\nE\n```\nM\nold\nE\n", "```\nM\nE\n```\nM\nnew text\nE\n"},
      {"current block differing in white space only", "\nM\nnew text\nE   \n\n\n", std::nullopt},
      {"unproven block", "M\nold\n", std::nullopt},
      {"no block", "just text\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto expected = c.expected;
    // A case without an expected text stays none, which is what the swap must return when it has
    // nothing to do.
    if (expected) expected = expand(*expected);
    EXPECT_EQ(replace_managed_block(expand(c.existing), block), expected) << c.what;
  }
}

TEST(ManagedBlock, DigestIgnoresOnlyOuterAndTrailingWhiteSpace) {
  // The digest takes plain text, so "M" is just a letter here and is not expanded.
  const std::string base = block_digest("M\n\nx");
  EXPECT_EQ(base.size(), 64u);
  // The leading blank line, the blanks after "M", the tab after "x" and the empty lines at the end
  // all drop out; the empty line between "M" and "x" stays.
  EXPECT_EQ(block_digest("  \nM  \n\nx\t\n\n"), base);
  EXPECT_NE(block_digest("M\nx"), base);     // an interior blank line counts
  EXPECT_NE(block_digest("M\n\n  x"), base);  // so does indentation
}

struct RetireCase {
  const char* what;
  std::string content;
  bool dry_run;
  const char* message;                   // "" for none; PATH stands for the file's path
  std::optional<std::string> remaining;  // none: deleted
};

// The file is deleted only if nothing but front matter or blank lines is left once the block is
// cut. Two bare rule lines with nothing between them do not count as front matter, so that file
// stays.
TEST(ManagedBlock, RetiredRulesFileLosesOnlyItsProvenBlock) {
  const std::vector<RetireCase> cases = {
      {"front matter and block", "---\na: b\n---\nM\nold\nE\n", false, "Removed retired rules file PATH (superseded path)",
       std::nullopt},
      {"block alone", "M\nold\nE\n\n", false, "Removed retired rules file PATH (superseded path)", std::nullopt},
      {"front matter, block and user text", "---\na: b\n---\nM\nold\nE\n\nmine\n", false,
       "Removed the stale vantel block from retired rules path PATH", "---\na: b\n---\n\nmine\n"},
      {"user text ending in a rule line", "---\na: b\n---\nM\nE\nmine\n---\n", false,
       "Removed the stale vantel block from retired rules path PATH", "---\na: b\n---\nmine\n---\n"},
      {"two rule lines alone remain", "---\n---\nM\nE\n", false,
       "Removed the stale vantel block from retired rules path PATH", "---\n---\n"},
      {"CR LF line ends are kept", "---\r\na: b\r\n---\r\nM\r\nE\r\n\r\nmine\r\n", false,
       "Removed the stale vantel block from retired rules path PATH", "---\r\na: b\r\n---\r\n\r\nmine\r\n"},
      {"each line keeps its own end", "---\na: b\r\n---\nM\r\nE\r\n\r\nmine\r\nmore\n", false,
       "Removed the stale vantel block from retired rules path PATH", "---\na: b\r\n---\n\r\nmine\r\nmore\n"},
      {"hand-edited block", "M\nold\n", false,
       "NOTE: PATH is a retired rules path with a vantel block that matches no block vantel-zorvane wrote; delete it "
       "by hand \u2014 its content is stale.",
       "M\nold\n"},
      {"no block", "just text\n", false, "", "just text\n"},
      {"dry run", "---\na: b\n---\nM\nold\nE\n", true, "Removed retired rules file PATH (superseded path)",
       "---\na: b\n---\nM\nold\nE\n"},
  };
  // The cases share one directory and one path; each writes its content anew, whether or not the
  // case before it deleted the file.
  test_support::TempDir dir;
  for (const auto& c : cases) {
    const fs::path path = dir.path() / ".cursor" / "rules" / "old.md";
    const std::string content = expand(c.content);
    test_support::write_file(path, content);
    std::string message = c.message;
    if (const auto at = message.find("PATH"); at != std::string::npos) message.replace(at, 4, path.string());
    // No message is compared as "", the way the table writes it.
    EXPECT_EQ(retire_legacy_instruction_file(dir.path(), path, c.dry_run).value_or(""), message) << c.what;
    if (c.remaining) {
      EXPECT_EQ(test_support::read_text(path), expand(*c.remaining)) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(path)) << c.what;
    }
  }
  EXPECT_EQ(retire_legacy_instruction_file(dir.path(), dir.path() / "missing.md"), std::nullopt);
  // The last case is a dry run that leaves its file in place, so `.cursor` is sure to exist here
  // and the call does meet a directory.
  EXPECT_EQ(retire_legacy_instruction_file(dir.path(), dir.path() / ".cursor"), std::nullopt);  // a directory
  const fs::path bad = dir.path() / "bad.md";
  // The block has both its marker and its end line, so the bad byte between them is the only
  // reason to refuse. The error must come before a write, as the read below checks.
  test_support::write_file(bad, expand("M\n\xff\nE\n"));
  EXPECT_THROW(retire_legacy_instruction_file(dir.path(), bad), InvalidUtf8Error);
  EXPECT_EQ(test_support::read_text(bad), expand("M\n\xff\nE\n"));
}

TEST(ManagedBlock, CurrentBlockIsTheSourceWithoutItsMarkerLines) {
  const std::string block = get_vantel_instruction_content();
  EXPECT_EQ(block.rfind(INSTRUCTION_MARKER, 0), 0u);
  EXPECT_EQ(block.substr(block.size() - INSTRUCTION_END_MARKER.size()), INSTRUCTION_END_MARKER);
  EXPECT_EQ(block.find("registry:"), std::string::npos);
  // The source does hold registry lines, so their absence from the block above shows that they
  // were removed.
  EXPECT_NE(vantel_instruction_content().find("<!-- registry:rules-routes -->\n"), std::string::npos);
  // Its own text proves itself: a file holding it is current.
  EXPECT_EQ(managed_block_bounds(content_lines(block)), (BlockBounds{0, content_lines(block).size()}));
  // Opening and closing marker lines go together with their line ends; the indented one is kept,
  // as only a marker at the start of its line counts.
  EXPECT_EQ(without_markers("a\n<!-- registry:x:y-1 -->\nb\n<!-- /registry:x:y-1 -->\n <!-- registry:z -->\n"),
            "a\nb\n <!-- registry:z -->\n");
}

}  // namespace
}  // namespace vantel_zorvane::setup
