// The docs pack: its shares, cuts and summary as tables, and whole packs over real files,
// links and git repositories in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "vantel_zorvane/context/docs_pack.h"
#include "vantel_zorvane/context/repo_text.h"
#include "vantel_zorvane/utils/wiki_paths.h"

namespace vantel_zorvane::context {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// A text longer than the size is cut at a line feed when one lies at or past half the size,
// otherwise at the size itself. With size 200, a line feed at 100 gives 100 characters and the
// line feed is dropped, while one at 99 comes too early and 200 characters stay, that line feed
// among them.
TEST(DocsCutTest, CutsAtALateLineFeedElseAtTheSize) {
  const auto with_lf_at = [](std::size_t at) {
    std::string text(300, 'a');
    text[at] = '\n';
    return text;
  };
  std::string spaced(300, 'b');
  // Ten characters are replaced by ten spaces, so the length stays 300 and the line feed at 150
  // directly follows the spaces. The cut falls at 150 and trimming takes it back to 140. In the
  // row of size 6 the line feed at 3 is just late enough, and trimming the three spaces before it
  // leaves an empty text.
  spaced.replace(140, 10, std::string(10, ' '));
  spaced[150] = '\n';
  struct Case {
    std::string text;
    std::int64_t size;
    std::string cut;
  };
  const Case cases[] = {
      {with_lf_at(150), 200, std::string(150, 'a')},
      {with_lf_at(99), 200, with_lf_at(99).substr(0, 200)},
      {with_lf_at(100), 200, std::string(100, 'a')},
      {with_lf_at(200), 200, std::string(200, 'a')},
      {spaced, 200, std::string(140, 'b')},  // trailing white space goes too
      {"short  \n\n", 200, "short  \n\n"},    // a text that fits is unchanged
      {"   \nxxxxx", 6, ""},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(cut_doc_text(c.text, c.size), c.cut) << c.text.substr(0, 20) << " " << c.size;
}

// A document is kept only if the budget has a share of 200 characters for it, however short it is:
// a budget of 199 drops three documents of 10 characters, and 1000 holds five of six. What a short
// document leaves of its share goes to the others, so after 100 of 1000 the remaining 900 split
// into 450 and 450.
TEST(DocsFairSharesTest, SharesTheBudgetMaxMinFairly) {
  const auto docs = [](std::vector<std::size_t> lengths) {
    std::vector<FoundDoc> out;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      // The contents hold no line feed or white space, so a cut document is exactly as long as its
      // share and the table can state plain lengths. With 1001 for two long documents the first
      // gets 500 and the odd character goes to the last.
      out.push_back({"readme", "d" + std::to_string(i), std::string(lengths[i], 'x')});
    }
    return out;
  };
  struct Case {
    std::vector<std::size_t> lengths;
    std::int64_t budget;
    std::vector<std::size_t> kept;  // content lengths
    std::vector<bool> truncated;
    std::int64_t omitted;
  };
  const Case cases[] = {
      {{}, 1000, {}, {}, 0},
      {{10, 10, 10}, 199, {}, {}, 3},
      {{10, 10, 10}, 0, {}, {}, 3},
      {{300, 300, 300, 300, 300, 300}, 1000, {200, 200, 200, 200, 200}, {true, true, true, true, true}, 1},
      {{100, 1000, 2000}, 1000, {100, 450, 450}, {false, true, true}, 0},
      {{5000, 5000}, 1001, {500, 501}, {true, true}, 0},
      {{400, 600}, 1000, {400, 600}, {false, false}, 0},  // exactly its share: whole
  };
  for (const auto& c : cases) {
    const auto [kept, omitted] = fair_shares(docs(c.lengths), c.budget);
    std::vector<std::size_t> lengths;
    std::vector<bool> truncated;
    for (const auto& doc : kept) {
      lengths.push_back(doc.content.size());
      truncated.push_back(doc.truncated);
    }
    EXPECT_EQ(lengths, c.kept) << c.budget;
    EXPECT_EQ(truncated, c.truncated) << c.budget;
    EXPECT_EQ(omitted, c.omitted) << c.budget;
  }
}

// At most three lines after the first heading are joined by single spaces, and the result is
// capped at 500 characters. Blank lines before the text are skipped, and a later heading is left
// out without ending the paragraph, so A and B around a second heading give "A B". Text before the
// heading never counts, a badge line opens the text as a heading does, and an indented # is no
// heading.
TEST(DocsSummaryTest, TakesTheFirstParagraphAfterTheFirstHeading) {
  const std::string long_line(600, 'L');
  struct Case {
    std::string text;
    std::optional<std::string> paragraph;
  };
  const Case cases[] = {
      {"# H\n\nA\nB\n\nC\n", "A B"},
      {"# H\nA\nB\nC\nD\n", "A B C"},
      {"# H\n" + long_line + "\n", long_line.substr(0, 500)},
      {"A\nB\n", std::nullopt},
      {"[![badge](x)](y)\nA\n", "A"},
      {"# H\nA\n## H2\nB\n", "A B"},
      {"# H\n\n\n## H2\n  \n", std::nullopt},
      {"A\n# H\nB\n", "B"},
      {"# H\n  A  \r\n", "A"},
      {"  # not a heading\nA\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_paragraph(c.text), c.paragraph) << c.text;

  // A readme without a heading yields no paragraph, so the summary moves on to the wiki page. A
  // changelog gives none even though its text has a heading and a line below it.
  const std::vector<FoundDoc> readme_without = {{"readme", "README.md", "prose only\n"},
                                                {"wiki", "w/overview.md", "# O\nFrom the wiki.\n"}};
  EXPECT_EQ(docs_summary(readme_without), "From the wiki.");
  EXPECT_EQ(docs_summary({{"changelog", "CHANGELOG.md", "# C\nx\n"}}), std::nullopt);
}

// Each test gets a new fixture and so its own temporary folder, with the repository and a sibling
// folder outside it. The outside files carry marker text that must not turn up in an answer.
class DocsPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path() / "repo";
    outside_ = temp_.path() / "elsewhere";
    fs::create_directories(root_);
    // Only the repository folder has been created at this point, so write_file has to make missing
    // parent folders itself. The tests rely on the same when they put files into nested paths.
    write_file(outside_ / "README.md", "# Outside\nOutside text.\n");
    write_file(outside_ / "notes.md", "outside notes\n");
  }
  void put(const std::string& relative, const std::string& text) { write_file(root_ / relative, text); }
  // Type and path are joined as "type:path" in the order of the answer, so one comparison checks
  // the choice, the typing and the order of the documents.
  static std::vector<std::string> paths_of(const DocsJson& answer) {
    std::vector<std::string> paths;
    for (const auto& row : answer["docs"]) paths.push_back(row["type"].get<std::string>() + ":" + row["path"].get<std::string>());
    return paths;
  }

  test_support::TempDir temp_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(DocsPackTest, PacksTheDocumentsOfEachTypeInOrder) {
  put("README.md", "   \n");  // blank: the next candidate counts
  put("README.rst", "# Project\n\nThe project in one line.\n");
  put("CONTRIBUTING.md", "# Contributing\nSend patches.\n");
  put("CHANGELOG.md", "# Changes\n1.0\n");
  put("AGENTS.md", "Agents read this.\n");
  put("CLAUDE.md", "Claude reads this.\n");
  put("memory/codebase-index/REPORT.md", "# Report\nIndexed.\n");
  put("ARCHITECTURE.md", "# Arch\n");
  // The architecture type is already filled by the file in the root, so this one is free to come
  // back among the additional documents.
  put("docs/architecture.md", "# Docs arch\n");
  // API.md and api.md must be two files, which needs a file system that tells case apart. Names
  // are taken in byte order, capitals first. api.md already serves as the api document and uses up
  // none of the five places, so c.md still fits and d.md does not. NOTES.MD would sort second if
  // its ending counted as Markdown.
  for (const char* name : {"b.md", "API.md", "a.md", "api.md", "c.md", "d.md", "e.md", "f.md", "z.txt", "NOTES.MD"}) {
    put(std::string("docs/") + name, std::string("# ") + name + "\n");
  }
  put("docs/empty.md", "");

  const DocsJson answer = handle_build_doc_pack(root_, std::nullopt, 2000);
  // The project's own documents first, the index's generated report last.
  const std::vector<std::string> expected = {
      "agents:CLAUDE.md",          "agents:AGENTS.md",         "readme:README.rst",
      "architecture:ARCHITECTURE.md", "contributing:CONTRIBUTING.md", "changelog:CHANGELOG.md",
      "api:docs/api.md",           "additional:docs/API.md",   "additional:docs/a.md",
      "additional:docs/architecture.md", "additional:docs/b.md", "additional:docs/c.md",
      "report:memory/codebase-index/REPORT.md"};
  EXPECT_EQ(paths_of(answer), expected);
  std::vector<std::string> keys;
  for (const auto& item : answer.items()) keys.push_back(item.key());
  // The comparison includes the order of the keys, so DocsJson has to keep them as they were
  // inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"docs", "summary", "tokens_used", "types_found", "total_files",
                                            "docs_omitted"}));
  EXPECT_EQ(answer["summary"], "The project in one line.");
  EXPECT_EQ(answer["types_found"], DocsJson::parse(R"(["agents","readme","architecture","contributing",
                                                       "changelog","api","additional","report"])"));
  // Eight documents of the named types, two of them agents, and five additional ones.
  EXPECT_EQ(answer["total_files"], 13);
  EXPECT_EQ(answer["docs_omitted"], 0);
  EXPECT_EQ(answer["docs"][0]["content"], "Claude reads this.\n");
  // The text has 19 characters, and at four characters to a token the division rounds down to 4.
  EXPECT_EQ(answer["docs"][0]["tokens"], 4);
  EXPECT_EQ(answer["docs"][0]["truncated"], false);
  std::int64_t sum = 0;
  for (const auto& row : answer["docs"]) sum += row["tokens"].get<std::int64_t>();
  EXPECT_EQ(answer["tokens_used"], sum);

  // 400 characters: two shares for the eight documents, and what they leave makes one more
  // share for the five additional ones.
  const DocsJson small = handle_build_doc_pack(root_, std::nullopt, 100);
  EXPECT_EQ(paths_of(small),
            (std::vector<std::string>{"agents:CLAUDE.md", "agents:AGENTS.md", "additional:docs/API.md"}));
  // The two agents files use 19 and 18 of the 400 characters. The 363 left hold one more share of
  // 200, so six of the eight and four of the five are omitted.
  EXPECT_EQ(small["docs_omitted"], 6 + 4);
  // The readme itself did not fit, yet its paragraph is still the summary: it is drawn from the
  // documents found, not from those kept.
  EXPECT_EQ(small["summary"], "The project in one line.");
  // A negative budget acts like zero: no document is kept and all 13 count as omitted.
  const DocsJson none = handle_build_doc_pack(root_, std::nullopt, -5);
  EXPECT_TRUE(none["docs"].empty());
  EXPECT_EQ(none["docs_omitted"], 13);
}

TEST_F(DocsPackTest, AnswersTheIncludedTypesAndNamesTheUnknownOnes) {
  put("README.md", "# P\nReadme line.\n");
  put("docs/api.md", "# API\nCalls.\n");
  put("docs/guide.md", "# Guide\n");
  // This file is left out of the additional documents, since a path that is not UTF-8 would make
  // dump throw.
  put("docs/\xff.md", "# A name that is no UTF-8\n");
  struct Case {
    std::optional<std::vector<std::string>> include;
    std::vector<std::string> paths;
    std::optional<std::vector<std::string>> unknown;
  };
  // The answer follows the order of the include list, so api can precede readme, and a repeated
  // type is answered once. Type names are case-sensitive, which makes README unknown. When api is
  // not asked for, docs/api.md is free to be additional. An empty list asks for nothing, unlike an
  // absent one, which asks for every type.
  const Case cases[] = {
      {std::vector<std::string>{"api", "readme"}, {"api:docs/api.md", "readme:README.md"}, std::nullopt},
      {std::vector<std::string>{"readme", "readme", "README", "nonsense"}, {"readme:README.md"},
       std::vector<std::string>{"README", "nonsense"}},
      {std::vector<std::string>{"additional"}, {"additional:docs/api.md", "additional:docs/guide.md"}, std::nullopt},
      {std::vector<std::string>{}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const DocsJson answer = handle_build_doc_pack(root_, c.include);
    EXPECT_EQ(paths_of(answer), c.paths);
    EXPECT_NO_THROW(answer.dump());
    if (c.unknown) {
      EXPECT_EQ(answer["unknown_types"], DocsJson(*c.unknown));
      EXPECT_EQ(answer["hint"],
                "include takes: agents, readme, architecture, config, contributing, changelog, api, wiki, report, "
                "additional");
    } else {
      EXPECT_FALSE(answer.contains("unknown_types"));
      EXPECT_FALSE(answer.contains("hint"));
    }
  }
  // The README has a usable paragraph, but the summary looks only at included types, and
  // additional documents do not supply one.
  EXPECT_TRUE(handle_build_doc_pack(root_, std::vector<std::string>{"additional"})["summary"].is_null());
}

// Five names are tried per directory, the blank ones and the taken ones' places counted as
// tried and left out respectively; directories come in their fixed order.
TEST_F(DocsPackTest, TriesFiveMarkdownNamesPerDirectory) {
  put("wiki/b.md", "b\n");
  put("wiki/a.md", "a\n");
  put("documentation/1.md", "");
  put("documentation/2.md", "  \n\n");
  // 0.md is passed in below as already taken, so it uses no place. The five tried are 1.md to
  // 5.md; the first two are blank and give nothing, and 6.md is not reached.
  for (const char* name : {"3.md", "4.md", "5.md", "6.md", "0.md"}) put(std::string("documentation/") + name, name);
  fs::create_directories(root_ / "documentation" / "dir.md");
  // A plain file where a directory is expected contributes nothing and raises no error.
  put("docs", "a file, not a directory\n");
  std::vector<std::string> paths;
  for (const auto& doc : additional_documents(root_, {"documentation/0.md"})) {
    EXPECT_EQ(doc.type, "additional");
    paths.push_back(doc.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"wiki/a.md", "wiki/b.md", "documentation/3.md", "documentation/4.md",
                                             "documentation/5.md"}));
}

// Links that lead out of the repository are never read; the next candidate counts.
TEST_F(DocsPackTest, ReadsNoLinkLeadingOutside) {
  fs::create_symlink(outside_ / "README.md", root_ / "README.md");
  put("README.txt", "# Inside\nInside text.\n");
  // Here the directory itself is the link, so the files below it are ordinary ones and only their
  // resolved location shows that they lie outside.
  fs::create_directory_symlink(outside_, root_ / "docs");
  fs::create_symlink(outside_ / "notes.md", root_ / "AGENTS.md");
  const DocsJson answer = handle_build_doc_pack(root_, std::nullopt);
  EXPECT_EQ(paths_of(answer), (std::vector<std::string>{"readme:README.txt"}));
  EXPECT_EQ(answer["summary"], "Inside text.");
  EXPECT_EQ(answer["docs"].dump().find("Outside"), std::string::npos);
}

// A README swapped for a link to a file outside after its check gives no document.
TEST_F(DocsPackTest, ReadsNoFileSwappedForALinkBeforeItsOpen) {
  put("README.md", "# Inside\nInside text.\n");
  // The hook runs with the resolved path after the check and before the open, which is the moment
  // the swap has to happen. The old file is removed first because a symlink cannot be created over
  // an existing path.
  set_repo_text_open_hook([&](const fs::path& resolved) {
    if (resolved.filename() != "README.md") return;
    fs::remove(resolved);
    fs::create_symlink(outside_ / "README.md", resolved);
  });
  const DocsJson answer = handle_build_doc_pack(root_, std::vector<std::string>{"readme"});
  // The hook is shared state that outlives the test and holds references to the fixture, so it
  // must be emptied before the fixture is destroyed.
  set_repo_text_open_hook({});
  EXPECT_TRUE(answer["docs"].empty());
  EXPECT_TRUE(answer["summary"].is_null());
  EXPECT_EQ(answer.dump().find("Outside"), std::string::npos);
}

TEST_F(DocsPackTest, TakesTheWikiPagesOfTheCheckedOutBranchElseOfTheDefault) {
  using test_support::git;
  test_support::git_init(root_);
  put("x.txt", "x\n");
  git(root_, {"add", "x.txt"});
  // The commit makes main a real branch. Without it the switch to feature/x would leave no main to
  // fall back on or to check out again below.
  git(root_, {"commit", "-q", "-m", "first"});
  git(root_, {"checkout", "-q", "-b", "feature/x"});
  const std::string main_pages = "memory/deep-wiki/main/pages/";
  const std::string feature_dir = "memory/deep-wiki/" + utils::branch_directory_name("feature/x");
  const std::string feature_pages = feature_dir + "/pages/";
  put(main_pages + "overview.md", "# Overview\nMain overview.\n");
  put(main_pages + "architecture.md", "# Architecture\nMain architecture.\n");
  // The checked-out branch has no pages yet, so those of main are used, with the overview ahead of
  // architecture despite the alphabet.
  EXPECT_EQ(wiki_page_paths(root_),
            (std::vector<std::string>{main_pages + "overview.md", main_pages + "architecture.md"}));
  put(feature_pages + "architecture.md", "# Architecture\nFeature architecture.\n");
  // One page of its own is enough for the branch to replace the default's pages altogether; the
  // two sets are not merged.
  EXPECT_EQ(wiki_page_paths(root_), (std::vector<std::string>{feature_pages + "architecture.md"}));
  const DocsJson answer = handle_build_doc_pack(root_, std::vector<std::string>{"wiki"});
  EXPECT_EQ(paths_of(answer), (std::vector<std::string>{"wiki:" + feature_pages + "architecture.md"}));
  EXPECT_EQ(answer["summary"], "Feature architecture.");
  // A wiki of the branch stored under its sanitized name is found there until it moves: its
  // manifest names the branch, or it has none and no other branch sanitizes to that name. A
  // manifest naming another branch keeps it out.
  const std::string stored_pages = "memory/deep-wiki/feature__x/pages/";
  fs::rename(root_ / feature_dir, root_ / "memory/deep-wiki/feature__x");
  EXPECT_EQ(wiki_page_paths(root_), (std::vector<std::string>{stored_pages + "architecture.md"}));
  put("memory/deep-wiki/feature__x/manifest.json", "{\"schema_version\": 1, \"branch\": \"feature/y\"}");
  EXPECT_EQ(wiki_page_paths(root_), (std::vector<std::string>{main_pages + "overview.md", main_pages + "architecture.md"}));
  put("memory/deep-wiki/feature__x/manifest.json", "{\"schema_version\": 1, \"branch\": \"feature/x\"}");
  EXPECT_EQ(wiki_page_paths(root_), (std::vector<std::string>{stored_pages + "architecture.md"}));

  // The wiki files were never added to git, so they survive the checkout. Once main's pages are
  // gone the result is empty, because the default branch does not fall back on the wiki of another
  // branch.
  git(root_, {"checkout", "-q", "main"});
  fs::remove_all(root_ / main_pages);
  EXPECT_TRUE(wiki_page_paths(root_).empty());
  fs::remove_all(root_ / "memory");
  EXPECT_TRUE(wiki_page_paths(root_).empty());
}

}  // namespace
}  // namespace vantel_zorvane::context
