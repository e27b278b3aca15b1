/*
 * Checks the wiki's path, text and file helpers, mostly against real files in a temporary
 * directory. Readers answer with nothing or an empty string when a path is unusable, while writers
 * throw. The last test builds a repository whose wiki contains links to an outside directory and
 * checks that no operation reaches through them. Its steps depend on order: the refusals come
 * first, then one link is removed, then a regular file is written under the same name.
 */
#include "vantel_zorvane/wiki/records/wiki_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/token_estimate.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;

// Makes fixtures with a plain stream instead of atomic_write, so the reading tests do not depend
// on the writer under test. Binary mode keeps bytes such as \xFF as given.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The work is purely textual: in "src/./pkg/../a.py" the ".." cancels "pkg". A leading ".." in a
// relative path has nothing to cancel and stays, while "/.." cannot climb above "/".
TEST(WikiText, NormalisesRepositoryPaths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {".", ""},
      {"src/a.py", "src/a.py"},
      {"src\\pkg\\a.py", "src/pkg/a.py"},
      {"./src//a.py/", "src/a.py"},
      {"src/./pkg/../a.py", "src/a.py"},
      {"../outside/a.py", "../outside/a.py"},
      {"/abs/../a", "/a"},
      {"/..", "/"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(norm(path), expected) << path;
  }
  EXPECT_EQ(norm("/repo/src/a.py", "/repo"), "src/a.py");
  EXPECT_EQ(norm("/repo", "/repo/"), "");
  // The root is removed only at a component boundary: "/repository" begins with the letters of
  // "/repo" but does not lie below it.
  EXPECT_EQ(norm("/repository/a.py", "/repo"), "/repository/a.py");
  EXPECT_EQ(norm("src/a.py", "/repo"), "src/a.py");
}

TEST(WikiText, CutsATextToATokenCount) {
  const std::string text = "first line\nsecond line\nthird line that is longer";  // 48 characters
  // 48 characters count as 12 tokens, four each; the cuts expected below rest on that ratio.
  ASSERT_EQ(utils::estimate_tokens(text), 12);
  EXPECT_EQ(truncate_to_tokens(text, 12), text);
  EXPECT_EQ(truncate_to_tokens(text, 100), text);
  // Six tokens allow 24 characters, which reach one letter into the third line. The last line end,
  // after 22 characters, lies in the second half, so the cut moves back to it.
  EXPECT_EQ(truncate_to_tokens(text, 6), "first line\nsecond line") << "cut at the line end within 24 characters";
  // The eight characters allowed contain no line end, so the cut falls inside a word.
  EXPECT_EQ(truncate_to_tokens(text, 2), "first li") << "no line end in the second half";
  EXPECT_EQ(truncate_to_tokens(text, 0), "");
  EXPECT_EQ(truncate_to_tokens(text, -3), "");
  EXPECT_EQ(truncate_to_tokens("", 0), "");
  const std::string wide = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
  // One token allows four characters, here eight bytes; a cut counted in bytes would keep only
  // two.
  EXPECT_EQ(truncate_to_tokens(wide, 1), "\u00e9\u00e9\u00e9\u00e9") << "characters, not bytes";
  // Whatever the limit, the result must fit it and be an unchanged prefix of the text.
  for (std::int64_t tokens = 1; tokens <= 12; ++tokens) {
    const std::string cut = truncate_to_tokens(text, tokens);
    EXPECT_LE(utils::estimate_tokens(cut), tokens);
    EXPECT_TRUE(text.starts_with(cut));
  }
}

TEST(WikiText, ReadsJsonOrNothing) {
  test_support::TempDir dir;
  write_bytes(dir.path() / "ok.json", R"({"z": 1, "a": [true]})");
  write_bytes(dir.path() / "list.json", "[1, 2]");
  write_bytes(dir.path() / "bad.json", "{\"a\": ");
  // This is well-formed JSON, so it must be refused for its nesting depth, not its syntax.
  write_bytes(dir.path() / "deep.json", std::string(300, '[') + std::string(300, ']'));
  // A lone \xE9 byte is not valid UTF-8, so the file is refused even though its structure is fine.
  write_bytes(dir.path() / "latin1.json", "{\"a\": \"caf\xE9\"}");
  fs::create_directories(dir.path() / "dir.json");
  // Opening a FIFO that has no writer normally blocks. The reader must turn it down without
  // waiting, or this test would hang.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);

  const std::optional<nlohmann::ordered_json> ok = read_json(dir.path() / "ok.json");
  ASSERT_TRUE(ok);
  // "z" stays before "a": keys keep the order of the file instead of being sorted.
  EXPECT_EQ(ok->dump(), R"({"z":1,"a":[true]})");
  EXPECT_EQ(read_json(dir.path() / "list.json"), nlohmann::ordered_json({1, 2}));
  // The same list parses with read_json, but read_json_object accepts only an object at the top
  // level.
  EXPECT_FALSE(read_json_object(dir.path() / "list.json"));
  EXPECT_TRUE(read_json_object(dir.path() / "ok.json"));
  for (const char* name : {"missing.json", "bad.json", "deep.json", "latin1.json", "dir.json", "fifo.json"}) {
    EXPECT_FALSE(read_json(dir.path() / name)) << name;
  }
}

TEST(WikiText, ReadsTheStartOfARegularFileBelowTheRoot) {
  test_support::TempDir dir;
  // The root is a subdirectory, so that secret.txt can lie beside it, within reach of "..", of a
  // file link and of a directory link.
  const fs::path root = dir.path() / "repo";
  write_bytes(root / "README.md", "caf\u00e9 \u00e9t\u00e9\n");
  // The literal is split because a hex escape takes every hex digit that follows; "b" would
  // otherwise become part of it.
  write_bytes(root / "docs" / "bad.txt", "a\xFF" "b");
  write_bytes(dir.path() / "secret.txt", "outside");
  fs::create_symlink(dir.path() / "secret.txt", root / "link.txt");
  fs::create_directory_symlink(dir.path(), root / "up");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(read_text(root, "README.md", 100), "caf\u00e9 \u00e9t\u00e9\n");
  // The limit counts characters: four of them here are five bytes.
  EXPECT_EQ(read_text(root, "README.md", 4), "caf\u00e9");
  EXPECT_EQ(read_text(root, "README.md", 6), "caf\u00e9 \u00e9");
  EXPECT_EQ(read_text(root, (root / "README.md").string(), 3), "caf") << "an absolute path inside the root";
  // The backslash is read as a separator, and the invalid byte comes back as U+FFFD instead of
  // failing the read.
  EXPECT_EQ(read_text(root, "docs\\bad.txt", 10), "a\uFFFD" "b");
  // Two characters read at most eight bytes: the second emoji is cut, and dropped.
  write_bytes(root / "wide.txt", "a\U0001F600\U0001F600");
  EXPECT_EQ(read_text(root, "wide.txt", 2), "a\U0001F600");
  EXPECT_EQ(read_text(root, "README.md", 0), "");
  // Each path is missing, empty, not a regular file, reached through a link, outside the root or
  // broken by a NUL byte. The explicit length 10 keeps the NUL inside the string, which would
  // otherwise end at "READ".
  for (const std::string& path : std::vector<std::string>{"missing.md", "docs", "fifo", "link.txt", "up/secret.txt", "../secret.txt",
                                 (dir.path() / "secret.txt").string(), std::string("READ\0ME.md", 10), ""}) {
    EXPECT_EQ(read_text(root, path, 100), "") << path;
  }
}

TEST(WikiText, WritesAFileWholeAndHashesText) {
  test_support::TempDir dir;
  const fs::path target = dir.path() / "wiki" / "pages" / "a.md";
  // Neither "wiki" nor "pages" exists yet; the write has to create both.
  atomic_write(target, "first");
  EXPECT_EQ(file_bytes(target), "first");
  atomic_write(target, "second \u00e9");
  EXPECT_EQ(file_bytes(target), "second \u00e9");
  // The mode must be 0644. A temporary made by mkstemp has 0600, so a rename alone would leave the
  // page unreadable to others.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target.parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"a.md"}) << "no temporary is left";
  // The parent is a regular file, so no directory can be made there, and the failure must reach
  // the caller as std::system_error.
  EXPECT_THROW(atomic_write(target / "under-a-file", "x"), std::system_error);

  // The expected hashes are spelled out, not computed, so a change of algorithm or of hex form
  // shows up here.
  EXPECT_EQ(text_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(text_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// In a repository's wiki nothing is written, read, renamed, made or removed through a link,
// from the repository's root down: a link is named relative to the root and refused.
TEST(WikiText, NoFileOfARepositorysWikiGoesThroughALink) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "repo";
  const fs::path outside = dir.path() / "outside";
  const fs::path wiki = root / "memory" / "deep-wiki" / "main";
  // These three files stand for the user's own data; their bytes and their number are compared
  // again after the attempts.
  write_bytes(outside / "page.md", "the user's page\n");
  write_bytes(outside / "readme.md", "the user's readme\n");
  write_bytes(outside / "manifest.json", "{\"branch\": \"main\"}");
  write_bytes(wiki / "pages" / "a.md", "a page\n");
  fs::create_symlink(outside / "page.md", wiki / "pages" / "linked.md");
  fs::create_symlink(outside / "readme.md", wiki / "README.md");
  fs::create_symlink(outside / "manifest.json", wiki / "manifest.json");
  fs::create_directory_symlink(outside, root / "memory" / "deep-wiki" / "other");

  // Returns the refusal's message, or "not refused" if the action went through. Other exceptions
  // are not caught and fail the test.
  const auto refused = [](const std::function<void()>& act) -> std::string {
    try {
      act();
    } catch (const utils::LinkRefused& link) {
      return link.what();
    }
    return "not refused";
  };
  EXPECT_EQ(refused([&] { atomic_write(wiki / "pages" / "linked.md", "x"); }),
            "memory/deep-wiki/main/pages/linked.md is a symbolic link; not written");
  EXPECT_EQ(refused([&] { atomic_write(wiki / "README.md", "x"); }),
            "memory/deep-wiki/main/README.md is a symbolic link; not written");
  // The message names the directory link on the way, not the final target, which does not exist.
  EXPECT_EQ(refused([&] { atomic_write(root / "memory" / "deep-wiki" / "other" / "pages" / "b.md", "x"); }),
            "memory/deep-wiki/other is a symbolic link; not written");
  EXPECT_EQ(refused([&] { make_wiki_directory(root / "memory" / "deep-wiki" / "other" / "notes"); }),
            "memory/deep-wiki/other is a symbolic link; not written");
  // The source is a regular file and only the destination is a link. A plain rename would replace
  // that link without complaint, so the refusal needs its own check.
  EXPECT_EQ(refused([&] { rename_wiki_file(wiki / "pages" / "a.md", wiki / "pages" / "linked.md"); }),
            "memory/deep-wiki/main/pages/linked.md is a symbolic link; not written");
  // The link leads to valid JSON, so the empty result comes from the link and not from the
  // content.
  EXPECT_FALSE(read_json(wiki / "manifest.json"));
  // Here the refusal is a returned message, not an exception; nullopt means the directory may be
  // used.
  EXPECT_EQ(wiki_directory_refusal(root, root / "memory" / "deep-wiki" / "other"),
            std::optional<std::string>("memory/deep-wiki/other is a symbolic link to a place outside the repository; not used"));
  EXPECT_EQ(wiki_directory_refusal(root, wiki), std::nullopt);
  // A link at the name is removed as the link.
  EXPECT_TRUE(remove_wiki_file(wiki / "README.md"));
  EXPECT_EQ(file_bytes(outside / "page.md"), "the user's page\n");
  EXPECT_EQ(file_bytes(outside / "readme.md"), "the user's readme\n");
  EXPECT_EQ(file_bytes(outside / "manifest.json"), "{\"branch\": \"main\"}");
  // Still three entries: no temporary, page or directory was created outside through a link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 3);
  // With the link gone, the name is free and the write creates a regular file inside the wiki.
  atomic_write(wiki / "README.md", "the wiki's own\n");
  EXPECT_EQ(file_bytes(wiki / "README.md"), "the wiki's own\n");

  // The root is the directory above "memory/deep-wiki". If that pair occurs twice in a path, the
  // deeper one counts; a relative path that starts with it gives ".", and a path without it gives
  // its parent directory.
  for (const auto& [path, expected] : std::vector<std::pair<fs::path, fs::path>>{
           {wiki / "pages" / "a.md", root},
           {wiki / "README.md", root},
           {fs::path("memory/deep-wiki/main/plan.json"), fs::path(".")},
           {root / "memory" / "deep-wiki" / "x" / "memory" / "deep-wiki" / "y" / "z.md", root / "memory" / "deep-wiki" / "x"},
           {outside / "page.md", outside}}) {
    EXPECT_EQ(wiki_file_root(path), expected) << path;
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
