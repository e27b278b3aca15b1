// Autolinks: the first mention of another page's title or of a backticked name of its
// source files becomes a link; code, headings, links, citations and the page itself never.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/cite/autolinks.h"
#include "vantel_zorvane/wiki/cite/wiki_links.h"

namespace vantel_zorvane::wiki {
namespace {

// Since an empty expected text stands for the body, no case in this form can say that a non-empty
// body should become empty.
struct AutolinkCase {
  std::string body;
  std::string expected;  // empty: the body unchanged
};

// The pages of a small wiki; the page being linked is "overview".
std::vector<LinkTarget> autolink_wiki() {
  // The paths overlap: README.md is a root file of the overview and also the file name of
  // docs/README.md, and the overview's src/app/store/index/extra.py lies below app.store.index, a
  // name of index-store. The titles "C++ (core)" and "a.b*c" hold characters that a regular
  // expression would read as operators. Changing a title or path here can alter the expected links
  // of several tests.
  return {
      LinkTarget{"overview", "Overview", {"src/app/main.py", "README.md", "src/app/store/index/extra.py"}},
      LinkTarget{"index-store", "Index store", {"src/app/store/index.py"}},
      LinkTarget{"cache", "Cache layer", {"src/app/store/cache.py"}},
      LinkTarget{"core", "C++ (core)", {"src/app/__init__.py"}},
      LinkTarget{"regex", "a.b*c", {}},
      LinkTarget{"cli", "CLI", {"src/app/cli.py"}},
      LinkTarget{"docs", "Documentation", {"docs/README.md", "tools/Dockerfile", "Makefile"}},
  };
}

// The default id is that of the first page in autolink_wiki(), whose own title and files therefore
// get no link. A caller with other targets passes an id that none of them has, so that all of its
// pages stay open to linking.
void expect_autolinks(const std::vector<AutolinkCase>& cases, const std::vector<LinkTarget>& targets,
                      const std::string& self_id = "overview") {
  for (const AutolinkCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.body));
    const std::string& expected = c.expected.empty() ? c.body : c.expected;
    EXPECT_EQ(autolink(c.body, targets, self_id), expected);
    // A linked body holds a link to every page it mentions: a second pass does nothing.
    EXPECT_EQ(autolink(expected, targets, self_id), expected);
  }
}

// `app/store/index.py` stays plain because the title before it has already linked index-store. The
// last name is no module itself; it is shortened from the right until app.store.cache is left,
// which leads to cache.md, while the link text keeps the whole name.
TEST(Autolinks, TheTitleStartingFirstWinsThenTheNextPassTakesABacktickedName) {
  expect_autolinks({{"The Index store keeps `app/store/index.py` and calls `app.store.cache.Cache.get`.",
                     "The [Index store](index-store.md) keeps `app/store/index.py` and calls "
                     "[`app.store.cache.Cache.get`](cache.md)."}},
                   autolink_wiki());
}

// Case counts, and a letter, "_" or "-" touching either end spoils a match, even after the closing
// bracket in "C++ (core)x". The title "a.b*c" must not match "aXbbc", so titles are literal text
// and not patterns. The word with two-byte \xc3\x9f ahead of a title checks that the link still
// lands on the right position; its literal is split because "\x9fe" would be read as one longer
// hex escape.
TEST(Autolinks, TitlesAreMatchedExactlyAndStandingApart) {
  expect_autolinks(
      {
          {"Index store.", "[Index store](index-store.md)."},
          {"(Index store)", "([Index store](index-store.md))"},
          {"index store, Index stores, Index store-based, Index store_x, xIndex store, -Index store", ""},
          {"C++ (core) is fast", "[C++ (core)](core.md) is fast"},
          {"C++ (core)x, xC++ (core), C+ (core), C++ core, C++ (core", ""},
          {"aXbbc, a.bbc or a.b*c", "aXbbc, a.bbc or [a.b*c](regex.md)"},
          {"Index store, Cache layer and C++ (core).",
           "[Index store](index-store.md), [Cache layer](cache.md) and [C++ (core)](core.md)."},
          {"Stra\xc3\x9f" "e Index store", "Stra\xc3\x9f" "e [Index store](index-store.md)"},
      },
      autolink_wiki());
}

// Title and backticked names share one allowance per page: whichever comes first takes the link,
// and later mentions of either kind stay plain, also on another line.
TEST(Autolinks, OnlyTheFirstMentionOfAPageIsLinked) {
  expect_autolinks(
      {
          {"Index store and Index store", "[Index store](index-store.md) and Index store"},
          {"Index store\nIndex store", "[Index store](index-store.md)\nIndex store"},
          {"`app/store/index.py` then Index store", "[`app/store/index.py`](index-store.md) then Index store"},
          {"Index store then `app.store.index`", "[Index store](index-store.md) then `app.store.index`"},
          {"Overview, `app/main.py` and [me](overview.md)", "Overview, `app/main.py` and [me](overview.md)"},
      },
      autolink_wiki());
}

// Either fence mark ends an open block, so the ~~~ line closes the one begun with ```, and a block
// left open runs to the end of the body. A heading is one to six "#" at the very start of the line
// followed by a blank: seven marks, a missing blank or a leading space make it ordinary text. Four
// spaces of indent do not make code here. A bare URL is skipped up to the next blank, so the title
// after it can still be linked.
TEST(Autolinks, CodeHeadingsLinksAndCitationsStayAsWritten) {
  expect_autolinks(
      {
          {"```\nIndex store\n```\nIndex store", "```\nIndex store\n```\n[Index store](index-store.md)"},
          {"```\nIndex store\n~~~\nIndex store", "```\nIndex store\n~~~\n[Index store](index-store.md)"},
          {"  ~~~\nIndex store", "  ~~~\nIndex store"},
          {"# Index store\nIndex store", "# Index store\n[Index store](index-store.md)"},
          {"####### Index store", "####### [Index store](index-store.md)"},
          {"#Index store", "#[Index store](index-store.md)"},
          {" # Index store", " # [Index store](index-store.md)"},
          {"    Index store", "    [Index store](index-store.md)"},
          {"`Index store` [Index store] <b title=\"Index store\"> http://x/Index Index store",
           "`Index store` [Index store] <b title=\"Index store\"> http://x/Index [Index store](index-store.md)"},
          {"[Index store](other.md) ![Index store](i.png) [src/a.py:L3] Index store",
           "[Index store](other.md) ![Index store](i.png) [src/a.py:L3] [Index store](index-store.md)"},
          {"  \t\n\n", "  \t\n\n"},
      },
      autolink_wiki());
}

// An existing link counts whatever its anchor or leading directories, and even inside a heading,
// where no new link would be made. One inside a fenced block is only code and does not use up the
// page's link.
TEST(Autolinks, APageTheBodyLinksAlreadyGetsNoLink) {
  expect_autolinks(
      {
          {"See [it](index-store.md#api).\nIndex store", "See [it](index-store.md#api).\nIndex store"},
          {"# [x](../pages/index-store.md)\nIndex store", "# [x](../pages/index-store.md)\nIndex store"},
          {"```\n[x](index-store.md)\n```\nIndex store",
           "```\n[x](index-store.md)\n```\n[Index store](index-store.md)"},
      },
      autolink_wiki());
}

// A bare file name such as `cache.py` works if a single page has it. Dotted names may be
// shortened, but not down to one part: `app.store` gets no link although `app` alone leads to
// core.md. Shortening stops at the longest known name, so `app.store.index.extra.f` does not fall
// back to app.store.index and its page. `Makefile` is linked alone because it is a whole path at
// the root; after `tools/Dockerfile` it stays plain.
TEST(Autolinks, BacktickedNamesLinkWhenOnePageAloneGivesThem) {
  expect_autolinks(
      {
          {"`src/app/store/index.py`", "[`src/app/store/index.py`](index-store.md)"},
          {"`app.store.index.IndexStore.open`", "[`app.store.index.IndexStore.open`](index-store.md)"},
          {"``app.store.index``", ""},  // two empty code spans around plain text
          {"`cache.py` and `app`", "[`cache.py`](cache.md) and [`app`](core.md)"},  // app/__init__.py is app
          {"CLI runs `app/cli.py`", "CLI runs [`app/cli.py`](cli.md)"},             // a short title is no mention
          {"`app.store` `app.store.cache x` `Index store`", ""},  // two parts unknown; blanks
          {"`app/main.py` `main.py` `README.md`", ""},            // the page's own files; README.md twice
          {"`app.store.index.extra.f`", ""},  // its longest known prefix is the page's own
          // A file name without "." in a subdirectory is no name; docs is linked once.
          {"`Dockerfile` `tools/Dockerfile` `Makefile`", "`Dockerfile` [`tools/Dockerfile`](docs.md) `Makefile`"},
          {"`Makefile`", "[`Makefile`](docs.md)"},
      },
      autolink_wiki());
}

// "Index" stands before "Index store" in the targets, so length and not list order must decide
// between them. List order decides only between equal titles: "Twin" goes to the first page. The
// second pass in expect_autolinks also shows that "Index" and "Store" are not linked inside the
// text of a finished link.
TEST(Autolinks, TheLongerTitleWinsWhereTwoStartTogether) {
  const std::vector<LinkTarget> targets = {
      LinkTarget{"index", "Index"}, LinkTarget{"index-store", "Index store"}, LinkTarget{"store", "Store"},
      LinkTarget{"first", "Twin"}, LinkTarget{"second", "Twin"},
  };
  expect_autolinks(
      {
          {"Index store and Index", "[Index store](index-store.md) and [Index](index.md)"},
          {"Twin", "[Twin](first.md)"},
      },
      targets, "self");
}

TEST(Autolinks, NothingToLinkGivesTheBodyBack) {
  const std::vector<LinkTarget> alone = {LinkTarget{"overview", "Overview", {"a.py"}}};
  EXPECT_EQ(autolink("", autolink_wiki(), "overview"), "");
  EXPECT_EQ(autolink("Overview `a.py`", alone, "overview"), "Overview `a.py`");
  EXPECT_EQ(autolink("Index store", {}, "overview"), "Index store");
}

TEST(Autolinks, LongLinesAndTitlesAreLeftAlone) {
  // "Index store " takes 12 characters, so the whole line comes out at exactly the limit, which is
  // still allowed.
  const std::string filler(AUTOLINK_MAX_LINE_LENGTH - 12, 'x');
  const std::string fits = "Index store " + filler;
  ASSERT_EQ(utils::code_point_length(fits), AUTOLINK_MAX_LINE_LENGTH);
  EXPECT_EQ(autolink(fits, autolink_wiki(), "overview"), "[Index store](index-store.md) " + filler);
  // The added \xc3\xa9 is two bytes but one character, which puts the line one character over the
  // limit; the whole line is then left alone, title included.
  const std::string too_long = "Index store \xc3\xa9" + filler;
  EXPECT_EQ(autolink(too_long, autolink_wiki(), "overview"), too_long);

  // A title of exactly the limit is linked, and one character more is ignored. The shorter title
  // is not found inside the longer word either, because the extra "T" touches its end.
  const std::string title(AUTOLINK_MAX_TITLE_LENGTH, 'T');
  const std::string longer = title + "T";
  const std::vector<LinkTarget> targets = {LinkTarget{"a", title}, LinkTarget{"b", longer}};
  EXPECT_EQ(autolink(title + " " + longer, targets, "self"), "[" + title + "](a.md) " + longer);
}

// The order is part of the result: the path, the path without a leading src/, then the dotted
// forms of both. Only src/ is dropped, so app/store/__init__.py keeps app. A package file takes
// its directory's name, but a root __init__.py has none and stays __init__. Duplicates remain, as
// for Makefile, and dots within directory names are kept.
TEST(Autolinks, ModuleNamesOfAPath) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"src/app/store/index.py", {"src/app/store/index.py", "app/store/index.py", "src.app.store.index", "app.store.index"}},
      {"app/store/__init__.py", {"app/store/__init__.py", "app.store"}},
      {"Makefile", {"Makefile", "Makefile"}},
      {"src/a.b/c", {"src/a.b/c", "a.b/c", "src.a.b.c", "a.b.c"}},
      {"__init__.py", {"__init__.py", "__init__"}},
  };
  for (const auto& [path, names] : cases) EXPECT_EQ(module_names(path), names) << path;
}

}  // namespace
}  // namespace vantel_zorvane::wiki
