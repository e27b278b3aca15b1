/*
 * Runs tables of cases against extract_snippet, which cuts a range of lines out of a file, and
 * generate_recommendations, which turns a task and its result rows into advice. The snippet tests
 * write real files into a temporary directory, hand over a reader callable rather than a path, and
 * compare the text and the line count together. A reader that yields nothing must give an empty
 * Snippet. The advice test needs no files and compares whole lists, so order counts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vantel_zorvane/context/task_snippets.h"

namespace vantel_zorvane::context {
namespace {

// Reads a real file of the test's folder, none for anything but a regular file.
SnippetRead task_file_read(const std::filesystem::path& path, int* opened = nullptr) {
  // The path is captured by value, so the reader outlives the temporary path it was built from;
  // the counter is only borrowed.
  return [path, opened]() -> std::optional<std::string> {
    // Counted before any file check, so a count of 0 proves the reader was never called.
    if (opened) ++*opened;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    // Binary mode passes CR LF and invalid bytes on untouched, which the line-counting cases
    // depend on.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
}

void task_write(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes can be read back
  // straight away. An existing file is overwritten.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string task_numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + (i < to ? "\n" : "");
  return text;
}

TEST(ExtractSnippet, CutsTheSymbolsLinesToBothCaps) {
  test_support::TempDir dir;
  std::string file;
  for (int i = 1; i <= 100; ++i) file += "line " + std::to_string(i) + "\n";
  task_write(dir.path() / "long.py", file);
  task_write(dir.path() / "blank.py", "a\nb\n   \n\t\nc\n");
  std::filesystem::create_directory(dir.path() / "folder");
  struct Case {
    std::string what;
    std::string name;
    int start, end, so_far, max_lines, total_cap;
    Snippet snippet;
  };
  const std::vector<Case> cases = {
      {"per-symbol cap", "long.py", 10, 80, 0, 50, 500, {task_numbered(10, 59), 50}},
      {"pack cap left", "long.py", 10, 80, 480, 50, 500, {task_numbered(10, 29), 20}},
      {"deep symbol cap", "long.py", 10, 80, 0, 200, 500, {task_numbered(10, 80), 71}},
      {"start at or below 0", "long.py", -3, 2, 0, 50, 500, {task_numbered(1, 2), 2}},
      {"end past the file", "long.py", 99, 140, 0, 50, 500, {task_numbered(99, 100), 2}},
      {"start past the file", "long.py", 120, 140, 0, 50, 500, {}},
      {"end before start", "long.py", 20, 10, 0, 50, 500, {}},
      {"trailing blank lines counted, not shown", "blank.py", 2, 4, 0, 50, 500, {"b", 3}},
      {"blank lines alone", "blank.py", 3, 4, 0, 50, 500, {"", 2}},
      {"missing file", "absent.py", 1, 3, 0, 50, 500, {}},
      {"a directory", "folder", 1, 3, 0, 50, 500, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_snippet(task_file_read(dir.path() / c.name), c.start, c.end, c.so_far, c.max_lines,
                              c.total_cap),
              c.snippet)
        << c.what;
  }
  int opened = 0;
  // With 500 lines already spent the default total cap leaves nothing, so the result is empty
  // without the file being read.
  EXPECT_EQ(extract_snippet(task_file_read(dir.path() / "long.py", &opened), 1, 5, 500), Snippet{});
  EXPECT_EQ(opened, 0);
}

TEST(ExtractSnippet, CountsLinesAsTheIndexDoes) {
  test_support::TempDir dir;
  struct Case {
    std::string what;
    std::string bytes;
    int start, end;
    Snippet snippet;
  };
  // The U+2028 literal is split because a hex escape takes in every hex digit that follows, and
  // "b" is one.
  const std::vector<Case> cases = {
      {"CR LF read as LF", "def f():\r\n    return 1\r\n\r\ndef g():\r\n", 1, 2, {"def f():\n    return 1", 2}},
      {"a lone CR stays inside its line", "a = 1\rb = 2\ndef g():\n    pass\n", 2, 3, {"def g():\n    pass", 2}},
      {"a form feed stays inside its line", "x = 1\fy = 2\ndef g():\n", 2, 2, {"def g():", 1}},
      {"U+2028 stays inside its line", "s = 'a\xe2\x80\xa8" "b'\ndef g():\n", 2, 2, {"def g():", 1}},
      {"invalid UTF-8 replaced", "x = '\xff'\n", 1, 1, {"x = '\xef\xbf\xbd'", 1}},
      {"a byte-order mark kept", "\xef\xbb\xbfx = 1\n", 1, 1, {"\xef\xbb\xbfx = 1", 1}},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / "case.py";
    task_write(path, c.bytes);
    EXPECT_EQ(extract_snippet(task_file_read(path), c.start, c.end, 0), c.snippet) << c.what;
  }
}

TEST(Recommendations, FollowTheRowsAndTheTasksWords) {
  const auto rows = [](std::size_t n, const std::string& kind) {
    std::vector<Json> out(n, Json{{"kind", kind}});
    return out;
  };
  const std::string none = "No matching symbols found. Try broader search terms.";
  const std::string few = "Few symbols matched. Consider exploring related components.";
  const std::string functions = "Found functions - consider their test requirements.";
  const std::string api = "Check for related API handlers and middleware.";
  struct Case {
    std::string task;
    std::vector<Json> rows;
    std::vector<std::string> advice;
  };
  // Four rows still count as few and five do not. No rows gives the "none" advice in place of
  // "few", and "api" is also found inside getApiEndpoint.
  const std::vector<Case> cases = {
      {"rename the parser", {}, {none}},
      {"add a REST api", {}, {none, api}},
      {"add tests for the parser", rows(4, "function"), {few, functions}},
      {"add tests for the parser", rows(5, "function"), {functions}},
      {"add tests for the parser", rows(6, "method"), {}},
      {"document the API endpoints", rows(25, "class"), {api}},
      {"fix getApiEndpoint", {Json::object()}, {few, api}},
  };
  for (const auto& c : cases) EXPECT_EQ(generate_recommendations(c.task, c.rows), c.advice) << c.task;
}

}  // namespace
}  // namespace vantel_zorvane::context
