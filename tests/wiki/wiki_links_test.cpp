// Links between wiki pages: title keys, the former titles a page row keeps, link texts set
// back in step with the titles, the ".md" targets of a text, and the line scanners, which
// are held against the patterns they stand for on random lines.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/cite/wiki_links.h"

namespace vantel_zorvane::wiki {
namespace {

// Python's \s: PCRE2's lacks U+001C..U+001F and adds U+180E.
const std::string kLinksTestSpace = R"((?:(?!\x{180e})[\s\x{1c}-\x{1f}]))";

// The initialiser order is page id, title, files, former titles. The former title's key, "storage
// layer", differs from the current title's key, "storage", so a link text can match the one
// without matching the other.
LinkTarget links_storage_target() { return LinkTarget{"module-storage", "Storage", {}, {"Storage Layer"}}; }

TEST(WikiLinks, ALinkTargetLinksToItsPageFileAndKeysASet) {
  const LinkTarget target{"module-storage", "Storage"};
  EXPECT_EQ(target.href(), "module-storage.md");
  EXPECT_TRUE(target.files.empty());
  EXPECT_TRUE(target.former.empty());
  // The two targets share id and title and differ in the former titles alone, so a size of 2 shows
  // that the ordering compares that list too, while the repeated target collapses into one
  // element.
  const std::set<LinkTarget> targets{target, target, links_storage_target()};
  EXPECT_EQ(targets.size(), 2u);
}

TEST(WikiLinks, TitleKeysFoldCaseInFullAndCollapseWhiteSpace) {
  // The literals are split after \x9f because a hex escape takes in all hex digits that follow,
  // and an unsplit "e" would become part of it.
  const std::vector<std::pair<std::string, std::string>> same = {
      {"  Storage\tLayer ", "storage layer"},
      {"Storage  Layer ", "STORAGE LAYER"},
      {"Stra\xc3\x9f" "e", "STRASSE"},                       // ß folds to ss
      {"Stra\xc3\x9f" "e Ma\xc3\x9f", "strasse mass"},
      {"Index\xe3\x80\x80store", "index store"},            // an ideographic space
      {"Index\xc2\xa0\x1cstore", "index store"},            // no-break space, U+001C
  };
  for (const auto& [a, b] : same) {
    SCOPED_TRACE(utils::repr(a));
    EXPECT_EQ(title_key(a), title_key(b));
  }
  EXPECT_EQ(title_key("  Storage\tLayer "), "storage layer");
  // White space is collapsed to one space, not removed, so a title written as one word keeps a key
  // of its own.
  EXPECT_NE(title_key("Storage Layer"), title_key("StorageLayer"));
}

// A cache of another shape, or a list of another type, yields no titles rather than an error.
// Inside the list, entries that are not strings or are blank are passed over one by one.
TEST(WikiLinks, FormerTitlesAreTheBlankFreeStringsOfTheCacheEntryAsStored) {
  struct Case {
    std::optional<std::string> cache;  // JSON text
    std::vector<std::string> titles;
  };
  // In the mixed list, eight entries leave three: "A", " B " and the second "A". Reading neither
  // trims nor removes duplicates; folding titles together is left to renamed().
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {R"("former_titles")", {}},
      {R"(["A"])", {}},
      {R"({})", {}},
      {R"({"former_titles": "A"})", {}},
      {R"({"former_titles": {"A": 1}})", {}},
      {R"({"former_titles": ["A", "", "  ", 3, " B ", "A", null, ["C"]]})", {"A", " B ", "A"}},
      {R"({"prose": "x", "former_titles": ["Stra\u00dfe"]})", {"Stra\xc3\x9f" "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cache.value_or("(none)"));
    const std::optional<Json> cache = c.cache ? std::optional<Json>(Json::parse(*c.cache)) : std::nullopt;
    EXPECT_EQ(former_titles_in_cache(cache), c.titles);
  }
  EXPECT_TRUE(former_titles(std::nullopt).empty());
  EXPECT_TRUE(former_titles(storage::WikiPage{}).empty());
}

TEST(WikiLinks, FormerTitlesStoredInAPageRowReadBackFromTheStore) {
  const test_support::TempDir dir;
  // Declared after the temporary directory, the repository is destroyed before it, so the
  // directory outlives its user.
  storage::Repository repository(dir.path() / "index.db");
  const std::vector<std::string> titles = renamed({"Storage Layer"}, {std::string("Stra\xc3\x9f" "e"), std::nullopt},
                                                  "Storage");
  // A fatal check, since the list is what gets stored and compared below. The empty old title adds
  // nothing, and the new one goes after the titles already held.
  ASSERT_EQ(titles, (std::vector<std::string>{"Storage Layer", "Stra\xc3\x9f" "e"}));
  storage::WikiPageFields fields;
  // The cache is stored as JSON text. The "prose" entry beside the titles shows that other
  // contents of the object do not disturb the reading.
  fields.build_cache = Json{{"prose", "body"}, {std::string(FORMER_TITLES_KEY), titles}}.dump();
  repository.wiki.upsert_wiki_page("main", "module-storage", "Storage", fields);
  repository.wiki.upsert_wiki_page("main", "module-plain", "Plain");

  EXPECT_EQ(former_titles(repository.wiki.get_wiki_page("main", "module-storage")), titles);
  EXPECT_TRUE(former_titles(repository.wiki.get_wiki_page("main", "module-plain")).empty());
  EXPECT_TRUE(former_titles(repository.wiki.get_wiki_page("main", "missing")).empty());
}

TEST(WikiLinks, RenamedKeepsTheNewestEightDistinctEarlierTitles) {
  struct Case {
    // Oldest first, in the same order as the result; the old titles are then taken as newer than
    // these.
    std::vector<std::string> former;
    std::vector<std::optional<std::string>> old_titles;
    std::string title;
    std::vector<std::string> expected;
  };
  // Ten old titles against a limit of eight: "Title 0" and "Title 1" are dropped from the front,
  // and "Title 2" to "Title 9" remain in order.
  std::vector<std::optional<std::string>> ten;
  for (int i = 0; i < 10; ++i) ten.emplace_back("Title " + std::to_string(i));
  std::vector<std::string> last_eight;
  for (int i = 2; i < 10; ++i) last_eight.push_back("Title " + std::to_string(i));
  // Titles are matched by key but kept as written. With "A", "B" held and "a" coming in, the
  // earlier "A" goes and "a" is put at the end, giving "B", "a". A title whose key equals the new
  // title's is left out, so "X" renamed to "X" keeps nothing.
  const std::vector<Case> cases = {
      {{}, {std::string("Old"), std::nullopt}, "New", {"Old"}},
      {{"A", "B"}, {std::string("a")}, "C", {"B", "a"}},  // met again: newest place, last form
      {{"X"}, {std::string("x")}, "X", {}},
      {{"", "  ", "\t"}, {std::string(""), std::nullopt}, "New", {}},
      {{"Stra\xc3\x9f" "e"}, {std::string("Old")}, "STRASSE", {"Old"}},  // the current title's key
      {{"STRASSE"}, {std::string("Stra\xc3\x9f" "e")}, "New", {"Stra\xc3\x9f" "e"}},
      {{" Old  Name"}, {std::string("old name")}, "New", {"old name"}},
      {{}, ten, "New", last_eight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(renamed(c.former, c.old_titles, c.title), c.expected);
  }
}

struct LinkTextCase {
  std::string text;
  std::string refreshed;  // equal to text when nothing is stale
  // One entry per stale link in text order, holding the link text as written and the page id; two
  // links to one page give two entries.
  std::vector<StaleLink> stale;
};

// The refreshed text serves twice, as the expected result and as fresh input, so a case also fails
// if the new title would itself count as stale.
void expect_link_texts(const std::vector<LinkTextCase>& cases, const std::vector<LinkTarget>& targets) {
  for (const LinkTextCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.text));
    EXPECT_EQ(refresh_link_texts(c.text, targets), c.refreshed);
    EXPECT_EQ(stale_link_texts(c.text, targets), c.stale);
    // Once refreshed, nothing is stale and a second refresh changes nothing.
    EXPECT_TRUE(stale_link_texts(c.refreshed, targets).empty());
    EXPECT_EQ(refresh_link_texts(c.refreshed, targets), c.refreshed);
  }
}

TEST(WikiLinks, LinkTextsThatNameTheirPageByAFormerTitleTakeTheTitle) {
  // Two things must match: the key of the link text and the last path segment before ".md". The
  // text "storage  layer" has the key "storage layer" and matches, and "../pages/" does not
  // matter. The page id is compared exactly, so "Module-storage" is another page. Path, fragment
  // and a trailing carriage return come through unchanged.
  expect_link_texts(
      {
          {"See [storage  layer](module-storage.md#api).", "See [Storage](module-storage.md#api).",
           {{"storage  layer", "module-storage"}}},
          {"[Storage Layer](../pages/module-storage.md)", "[Storage](../pages/module-storage.md)",
           {{"Storage Layer", "module-storage"}}},
          {"[Storage Layer](module-storage.md) and [STORAGE LAYER](module-storage.md#x)\r",
           "[Storage](module-storage.md) and [Storage](module-storage.md#x)\r",
           {{"Storage Layer", "module-storage"}, {"STORAGE LAYER", "module-storage"}}},
          {"a\n[Storage Layer](module-storage.md)\n\nb", "a\n[Storage](module-storage.md)\n\nb",
           {{"Storage Layer", "module-storage"}}},
          // Inline code on a prose line is scanned like any other text.
          {"`[Storage Layer](module-storage.md)`", "`[Storage](module-storage.md)`",
           {{"Storage Layer", "module-storage"}}},
          // The author's own wording, the current title, images, markup, other pages.
          {"[the storage layer](module-storage.md)", "[the storage layer](module-storage.md)", {}},
          {"[STORAGE](module-storage.md)", "[STORAGE](module-storage.md)", {}},
          {"![Storage Layer](module-storage.md)", "![Storage Layer](module-storage.md)", {}},
          {"[**Storage Layer**](module-storage.md)", "[**Storage Layer**](module-storage.md)", {}},
          {"[Storage Layer](Module-storage.md)", "[Storage Layer](Module-storage.md)", {}},
          {"[Storage Layer](module-cache.md)", "[Storage Layer](module-cache.md)", {}},
          {"[Storage Layer](module-storage.md \"t\")", "[Storage Layer](module-storage.md \"t\")", {}},
          {"[Storage Layer](module-storage.txt)", "[Storage Layer](module-storage.txt)", {}},
      },
      {links_storage_target()});
}

TEST(WikiLinks, FencedLinksStayAsWritten) {
  // Either marker ends a fence: the backtick line opens it, the tilde line closes it, and the link
  // after that is refreshed. An unclosed fence runs to the end of the text, and a link on the
  // fence line itself is left alone.
  expect_link_texts(
      {
          {"```\n[Storage Layer](module-storage.md)\n~~~\n[Storage Layer](module-storage.md)",
           "```\n[Storage Layer](module-storage.md)\n~~~\n[Storage](module-storage.md)",
           {{"Storage Layer", "module-storage"}}},
          {"  ~~~ text\n[Storage Layer](module-storage.md)", "  ~~~ text\n[Storage Layer](module-storage.md)", {}},
          {"```[Storage Layer](module-storage.md)", "```[Storage Layer](module-storage.md)", {}},
      },
      {links_storage_target()});
}

TEST(WikiLinks, StraßeAndSTRASSEAreOneTitle) {
  // One stored former title covers both spellings, since all three have the key "strasse".
  const LinkTarget street{"street", "Main road", {}, {"Stra\xc3\x9f" "e"}};
  expect_link_texts({{"[STRASSE](street.md) [strasse](street.md)", "[Main road](street.md) [Main road](street.md)",
                      {{"STRASSE", "street"}, {"strasse", "street"}}}},
                    {street});
  // A former title with the current title's key makes nothing stale.
  const LinkTarget same{"street", "STRASSE", {}, {"Stra\xc3\x9f" "e", "strasse"}};
  // Both former titles share the key of the current title "STRASSE", so they are disregarded.
  // Otherwise this link would be rewritten merely to change its spelling.
  expect_link_texts({{"[Stra\xc3\x9f" "e](street.md)", "[Stra\xc3\x9f" "e](street.md)", {}}}, {same});
}

TEST(WikiLinks, WithoutFormerTitlesTheTextComesBackAsItIs) {
  // The CRLF and the unclosed fence would reveal a rewrite that normalised line ends or closed the
  // block.
  const std::string text = "[Storage Layer](module-storage.md)\r\n```\n";
  EXPECT_EQ(refresh_link_texts(text, {}), text);
  EXPECT_EQ(refresh_link_texts(text, {LinkTarget{"module-storage", "Storage"}}), text);
  // A later target of one page id replaces an earlier one.
  const std::vector<LinkTarget> targets = {links_storage_target(), LinkTarget{"module-storage", "Store", {}, {"Old"}}};
  // "Storage Layer" belongs to the replaced target and so stays, while "old" matches the later
  // one. The former titles of the two targets are not merged.
  EXPECT_EQ(refresh_link_texts("[Storage Layer](module-storage.md) [old](module-storage.md)", targets),
            "[Storage Layer](module-storage.md) [Store](module-storage.md)");
}

// Text shown on a page from a repository file keeps no link the page cannot follow.
TEST(WikiLinks, EmbeddedTextLinksBecomeWhatAPageCanShow) {
  struct EmbeddedCase {
    std::string label;
    std::string text;
    // Path of the file the text comes from; relative targets are resolved against its directory.
    // From docs/guide/x.md, "../api.md" becomes docs/api.md and "/LICENSE" counts from the
    // repository root. From README.md, "../y.md" leaves the repository, so the link text alone
    // remains.
    std::string source;
    std::string expected;
  };
  // A converted link loses its fragment and title. The path is added in backticks after the text,
  // but stands alone when the text is empty or already equals it.
  const std::vector<EmbeddedCase> cases = {
      {"a document beside the README", "Read [the guide](docs/x.md#setup).", "README.md",
       "Read the guide (`docs/x.md`)."},
      {"a heading of the file", "Jump to [usage](#usage).", "README.md", "Jump to usage."},
      {"a file above the repository", "See [the parent](../y.md).", "README.md", "See the parent."},
      {"from a document's own directory", "See [api](../api.md) and [the root](/LICENSE).", "docs/guide/x.md",
       "See api (`docs/api.md`) and the root (`LICENSE`)."},
      {"a link whose text is its path", "[docs/x.md](docs/x.md) and [](CHANGES.md)", "README.md",
       "`docs/x.md` and `CHANGES.md`"},
      {"addresses, images and badges stay",
       "[site](https://example.org) [![ci](https://ci/b.svg)](https://ci) ![logo](img/logo.png) [m](mailto:a@b)",
       "README.md",
       "[site](https://example.org) [![ci](https://ci/b.svg)](https://ci) ![logo](img/logo.png) [m](mailto:a@b)"},
      {"code stays", "`[x](y.md)`\n```\n[x](y.md)\n```\n", "README.md", "`[x](y.md)`\n```\n[x](y.md)\n```\n"},
      {"a title after the target", "[guide](docs/x.md \"The guide\")", "README.md", "guide (`docs/x.md`)"},
  };
  for (const EmbeddedCase& c : cases) {
    const std::string shown = embedded_text_links(c.text, c.source);
    EXPECT_EQ(shown, c.expected) << c.label;
    // Whatever the expected text says, no page link may be left in the result. This holds for the
    // code case as well, where the backticks still enclose "[x](y.md)".
    for (const PageLink& link : page_link_targets(shown)) ADD_FAILURE() << c.label << ": " << link.target;
  }
}

TEST(WikiLinks, PageLinksAreTheMdTargetsOutsideFences) {
  // Targets come back in order, with repeats and without fragments; images count. A target needs
  // at least one character before ".md" and a closing parenthesis. In "](](a.md)" it starts right
  // after the first "](", which is why a bracket is part of the result.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"[a](x.md#s) and [b](dir/y.md) ![i](p.md)", {"x.md", "dir/y.md", "p.md"}},
      {"[a](x.md \"title\") [b](x.md#a b)", {"x.md"}},
      {"[a](x.md) [a](x.md)", {"x.md", "x.md"}},
      {"```\n[a](x.md)\n```\n[b](y.md)", {"y.md"}},
      {"[a](.md) [b](a.md.txt) [c](a.md#x", {}},
      {"](](a.md)", {"](a.md"}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(utils::repr(text));
    EXPECT_EQ(page_links(text), expected);
  }
}

TEST(WikiLinks, FenceAndHeadingLines) {
  // A fence line is optional white space, the ideographic space included, followed by at least
  // three backticks or tildes; what comes after them is free.
  const std::vector<std::pair<std::string, bool>> fences = {
      {"```", true}, {"~~~", true}, {"  ```python", true}, {"\t~~~~", true}, {"\xe3\x80\x80```", true},
      {"``", false}, {"a```", false}, {"~~", false},       {"", false},
  };
  for (const auto& [line, expected] : fences) EXPECT_EQ(is_fence_line(line), expected) << utils::repr(line);
  // A heading needs one to six "#" at the very start, white space, and then something that is not
  // white space; an ideographic space does not count as a title.
  const std::vector<std::pair<std::string, bool>> headings = {
      {"# A", true},  {"###### A", true}, {"#\t\tA", true}, {"####### A", false}, {"#A", false},
      {" # A", false}, {"# ", false},     {"#  \xe3\x80\x80", false}, {"", false},
  };
  for (const auto& [line, expected] : headings) EXPECT_EQ(is_heading_line(line), expected) << utils::repr(line);
}

// --- The scanners against the patterns they stand for ------------------------------

// A random line over the characters the patterns care about.
std::string links_random_line(std::mt19937& random) {
  // Pieces such as "](", ".md" and "id" are whole fragments because single random characters would
  // seldom add up to a complete link. Multibyte characters are whole as well, which keeps every
  // line valid UTF-8.
  static const std::vector<std::string> fragments = {
      "[", "]", "(", ")", "](", "#", "/", ".md", "!", " ", "a", "id", "`", "<", ">", "http://", "https://",
      "\xe3\x80\x80", "\x1c", "\t", "\xc3\xa9", ".", "Old", "old", "x.md",
  };
  // The length counts fragments, not bytes, and zero gives the empty line.
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> fragment(0, fragments.size() - 1);
  std::string line;
  for (std::size_t n = length(random); n > 0; --n) line += fragments[fragment(random)];
  return line;
}

TEST(WikiLinks, ScannersAgreeWithTheirPatternsOnRandomLines) {
  // The patterns with Python's \s in place of PCRE2's (the lines hold U+001C and U+3000).
  const std::string not_space = "(?!" + kLinksTestSpace + ")";
  // For "[Old](a/id.md#x)" group 1 is "Old", group 2 "a/id.md", group 3 "id" and group 4 "#x". The
  // lookbehind excludes images, and neither target nor fragment may hold white space.
  const utils::Regex page_link("(?<!!)\\[([^\\]\\n]+)\\]\\(((?:(?:" + not_space + "[^)#])*/)?((?:" + not_space +
                               "[^)/#])+)\\.md)(#(?:" + not_space + "[^)])*)?\\)");
  // The single group is the target, which findall returns. Unlike in the pattern above, the
  // fragment may hold spaces, so "[b](x.md#a b)" is a page link whose text is not refreshed.
  const utils::Regex md_link("\\]\\(((?:" + not_space + "[^)#])+?\\.md)(?:#[^)]*)?\\)");
  // The order of the alternatives matters: "[a](b)" has to be tried before the bare "[a]", or the
  // span would end at the bracket and leave the target unprotected.
  const utils::Regex protected_re("`[^`\\n]*`|!?\\[[^\\]\\n]*\\]\\([^)\\n]*\\)|\\[[^\\]\\n]*\\]|<[^>\\n]*>|https?://(?:" +
                                  not_space + ".)+");
  const LinkTarget target{"id", "New", {}, {"Old"}};
  // The fixed seed repeats the same lines on every run of one build, so a failing line can be
  // reproduced.
  std::mt19937 random(20261230);
  for (int round = 0; round < 20000; ++round) {
    const std::string line = links_random_line(random);
    SCOPED_TRACE(utils::repr(line));
    std::vector<ProtectedSpan> spans;
    for (const utils::RegexMatch& m : protected_re.finditer(line)) spans.push_back({m.span()->start, m.span()->end});
    EXPECT_EQ(protected_spans(line), spans);
    // The patterns know nothing of fences, so links are not compared here. The protected spans
    // above are, because they are found without regard to fences.
    if (is_fence_line(line)) continue;  // a fence line yields no links
    EXPECT_EQ(page_links(line), md_link.findall(line));
    const std::string expected = page_link.sub(
        [](const utils::RegexMatch& m) {
          // A link to another page, or with another text, is returned whole. Otherwise just the
          // text changes: "[old](a/id.md#)" becomes "[New](a/id.md#)".
          if (m.group_or_empty(3) != "id" || title_key(m.group_or_empty(1)) != "old") return std::string(m.group_or_empty(0));
          return "[New](" + std::string(m.group_or_empty(2)) + std::string(m.group_or_empty(4)) + ")";
        },
        line);
    EXPECT_EQ(refresh_link_texts(line, {target}), expected);
    // The checks do not stop the test themselves, so without this one faulty rule could report
    // thousands of lines.
    if (HasFailure()) break;
  }
}

// The assertions cover results, while cost shows in the running time: rescanning to the end from
// each of 200000 brackets would take about 20 billion steps.
TEST(WikiLinks, PathologicalLinesAreReadInOnePass) {
  // Lines that make a backtracking matcher retry at every bracket.
  const std::vector<std::string> lines = {
      std::string(200000, '['), "[" + std::string(200000, '(') + "]", std::string(100000, ']') + "(",
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "](";
        return s;
      }(),
      [] {
        std::string s;
        // Link openings in plenty, but no closing parenthesis, so the ".md#" at the end completes
        // no target.
        for (int i = 0; i < 50000; ++i) s += "[a](";
        return s + ".md#";
      }(),
  };
  const LinkTarget target{"a", "New", {}, {"Old"}};
  for (const std::string& line : lines) {
    EXPECT_TRUE(page_links(line).empty());
    EXPECT_TRUE(stale_link_texts(line, {target}).empty());
    EXPECT_EQ(refresh_link_texts(line, {target}), line);
    // The added backtick has no partner and a scanner must search to the end for one. The number
    // of spans still may not exceed the line's length in bytes.
    EXPECT_FALSE(protected_spans(line + "`").size() > line.size());
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
