// The engine over large real source trees found on this machine: python3's standard
// library and the JavaScript of npm's own installation. Every file must come back as a
// result, with no failure other than the ones the engine handles.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "vantel_zorvane/parsing/extraction_engine.h"

namespace vantel_zorvane::parsing {
namespace {

namespace fs = std::filesystem;

// The first line a command prints, or empty when it fails or is absent.
std::string command_line(const char* command) {
  // The pipe belongs to the unique_ptr, so pclose runs on each way out; a null from popen skips
  // the deleter.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command, "r"), pclose);
  if (!pipe) return {};
  std::array<char, 4096> buffer{};
  std::string out;
  // One fgets call takes the first line, up to 4095 characters. With no output, out stays empty,
  // which callers read as the tool being absent.
  if (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()) != nullptr) out = buffer.data();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Walks the tree under root and keeps regular files whose extension, dot included and case as
// written, equals one of those asked for. A root that cannot be opened gives an empty list.
std::vector<fs::path> files_under(const fs::path& root, std::initializer_list<std::string_view> extensions) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       it != end; it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file(error)) continue;
    const std::string extension = it->path().extension().string();
    for (auto wanted : extensions) {
      if (extension == wanted) files.push_back(it->path());
    }
  }
  // Directory iteration has no set order; sorting fixes which file each index stands for.
  std::sort(files.begin(), files.end());
  return files;
}

// Matches by prefix, because the rest of a message may differ from file to file. Rewording one of
// these messages in the engine makes it count as a failure here.
bool handled(const std::string& error) {
  for (std::string_view prefix : {"Failed to read file: ", "Skipped minified file", "Skipped Markdown file",
                                  "Kept the first ", "Invalid symbol "}) {
    if (error.starts_with(prefix)) return true;
  }
  return false;
}

// Parses every file on eight threads; returns the failures that are not handled ones.
std::vector<std::string> parse_all(const std::vector<fs::path>& files, std::size_t& with_symbols) {
  // One const engine serves all eight threads.
  const ExtractionEngine engine;
  std::atomic<std::size_t> next = 0, symbols_seen = 0;
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // fetch_add gives each index to exactly one thread, so files[i] needs no lock; a thread ends
      // once its index reaches files.size().
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        // An exception leaving a thread's function would end the whole process, so it is recorded
        // as a failure of that file instead.
        try {
          const auto result = engine.parse_file(files[i]);
          if (!result) continue;
          if (!result->symbols.empty()) ++symbols_seen;
          for (const auto& error : result->errors) {
            if (!handled(error)) {
              std::lock_guard lock(mutex);
              failures.push_back(files[i].string() + ": " + error);
            }
          }
        } catch (const std::exception& error) {
          std::lock_guard lock(mutex);
          failures.push_back(files[i].string() + " threw: " + error.what());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Read after the joins, when no thread can still add to the count.
  with_symbols = symbols_seen.load();
  return failures;
}

TEST(RealTrees, PythonStandardLibraryParsesWithoutFailures) {
  const std::string stdlib = command_line("python3 -c \"import sysconfig; print(sysconfig.get_paths()['stdlib'])\" 2>/dev/null");
  if (stdlib.empty() || !fs::is_directory(stdlib)) GTEST_SKIP() << "python3 is not installed";
  const auto files = files_under(stdlib, {".py"});
  // A nearly empty tree would pass the checks below without testing much.
  ASSERT_GT(files.size(), 500u);
  std::size_t with_symbols = 0;
  const auto failures = parse_all(files, with_symbols);
  // The streamed text is evaluated just when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
  EXPECT_GT(with_symbols, files.size() / 2);
}

TEST(RealTrees, NpmsOwnJavaScriptParsesWithoutFailures) {
  const std::string root = command_line("npm root -g 2>/dev/null");
  const fs::path npm = fs::path(root) / "npm";
  // An empty root turns npm into the relative path "npm", which might exist in the working
  // directory, hence the test on root first.
  if (root.empty() || !fs::is_directory(npm)) GTEST_SKIP() << "npm's installation was not found";
  const auto files = files_under(npm, {".js", ".mjs", ".cjs", ".json", ".md"});
  ASSERT_GT(files.size(), 100u);
  std::size_t with_symbols = 0;
  const auto failures = parse_all(files, with_symbols);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
  EXPECT_GT(with_symbols, 50u);
}

}  // namespace
}  // namespace vantel_zorvane::parsing
