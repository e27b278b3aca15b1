// The Python reference walk over python3's own standard library: no file makes it fail,
// and on a fixed sample (tests/data/python_walk/gen_stdlib_golden.py) its import
// references agree with `ast`, and no bare call names a parameter of the innermost
// function or a local that function bound before the call, as `symtable` reports them.
// Skipped where the machine has no python3 or a sampled file differs from the sample.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/utils/hashing.h"

namespace vantel_zorvane::parsing {
namespace {

namespace fs = std::filesystem;

// Asks python3, through the shell, where its library lies. A failure at any step gives nullopt,
// which both tests turn into a skip, and the shell's messages go to /dev/null to keep them out of
// the test log.
std::optional<fs::path> stdlib_directory() {
  FILE* pipe = popen("python3 -c \"import sysconfig; print(sysconfig.get_paths()['stdlib'])\" 2>/dev/null", "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // pclose waits for the command and returns its status; without python3 the shell exits non-zero
  // and the search ends here.
  if (pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty() || !fs::is_directory(out)) return std::nullopt;
  return fs::path(out);
}

// Binary mode keeps the bytes as they are on disk, which the SHA-256 comparison below depends on.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// line, name, module as written, alias ("" for none)
using ImportRef = std::tuple<int, std::string, std::string, std::string>;

TEST(PythonWalkStdlib, ImportsAgreeWithAstAndBareCallsNeverNameParametersOrEarlierLocals) {
  const auto stdlib = stdlib_directory();
  if (!stdlib) GTEST_SKIP() << "no python3 standard library on this machine";
  const auto golden_text = read_file(fs::path(VZ_TEST_DATA_DIR) / "python_walk" / "stdlib_golden.json");
  // A missing golden file is a failure, not a skip, and stopping here keeps the next line from
  // dereferencing an empty optional.
  ASSERT_TRUE(golden_text);
  const auto golden = nlohmann::json::parse(*golden_text);
  const ExtractionEngine engine;
  int checked = 0;
  std::vector<std::string> faults;
  for (const auto& module : golden["modules"]) {
    const std::string rel = module["path"];
    const auto text = read_file(*stdlib / rel);
    // The golden lines and names hold for one exact content, so a module that is absent or hashes
    // differently is passed over and not counted in checked.
    if (!text || utils::sha256_hex(*text) != module["sha256"].get<std::string>()) continue;
    const ParseResult result = engine.parse_content(*text, "python", "stdlib/" + rel);
    if (result.syntax_error) continue;
    ++checked;

    std::vector<ImportRef> expected;
    for (const auto& ref : module["imports"]) {
      expected.emplace_back(ref[0].get<int>(), ref[1].get<std::string>(), ref[2].get<std::string>(),
                            ref[3].is_null() ? "" : ref[3].get<std::string>());
    }
    std::vector<ImportRef> ours;
    for (const auto& ref : result.references) {
      if (ref.kind != REF_IMPORT) continue;
      ours.emplace_back(ref.line, ref.name, ref.module.value_or(""), ref.alias.value_or(""));
    }
    // The order of the two lists is of no interest, but repeats are: after sorting, a reference
    // given twice by one side still makes the vectors differ.
    std::sort(expected.begin(), expected.end());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, expected) << rel;

    for (const auto& ref : result.references) {
      if (ref.kind != REF_CALL || ref.qualifier) continue;
      const nlohmann::json* innermost = nullptr;
      for (const auto& function : module["functions"]) {
        const int first = function["body"][0];
        const int last = function["body"][1];
        if (ref.line < first || ref.line > last) continue;
        if (innermost == nullptr || first > (*innermost)["body"][0].get<int>() ||
            (first == (*innermost)["body"][0].get<int>() && last < (*innermost)["body"][1].get<int>())) {
          innermost = &function;
        }
      }
      if (innermost == nullptr) continue;
      const auto& parameters = (*innermost)["parameters"];
      const bool is_parameter = std::find(parameters.begin(), parameters.end(), ref.name) != parameters.end();
      const auto& locals = (*innermost)["locals"];
      const bool is_earlier_local = locals.contains(ref.name) && locals[ref.name].get<int>() < ref.line;
      if (is_parameter || is_earlier_local) {
        faults.push_back(rel + ":" + std::to_string(ref.line) + " calls " + ref.name + " of " +
                         (*innermost)["name"].get<std::string>());
      }
    }
  }
  RecordProperty("modules_checked", checked);
  if (checked == 0) GTEST_SKIP() << "no sampled module matches this machine's standard library";
  std::string listed;
  for (std::size_t i = 0; i < faults.size() && i < 20; ++i) listed += faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " bare calls name a local:\n" << listed;
}

TEST(PythonWalkStdlib, EveryStandardLibraryFileIsWalkedOnEightThreads) {
  const auto stdlib = stdlib_directory();
  if (!stdlib) GTEST_SKIP() << "no python3 standard library on this machine";
  std::vector<fs::path> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(*stdlib, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().extension() == ".py" && it->is_regular_file(error)) files.push_back(it->path());
  }
  ASSERT_FALSE(files.empty());
  constexpr int kThreads = 8;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> parsed{0};
  std::atomic<std::size_t> references{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i) {
    // Each worker owns its engine and shares the atomics and the file list, which stays unchanged
    // while the threads run. next++ gives out an index once, so no file is parsed twice.
    workers.emplace_back([&] {
      const ExtractionEngine engine;
      for (std::size_t index = next++; index < files.size(); index = next++) {
        const auto result = engine.parse_file(files[index]);
        // Not counted, so a file without a result shows up below as parsed falling short of
        // files.size().
        if (!result) continue;
        ++parsed;
        references += result->references.size();
      }
    });
  }
  // The workers hold references to this function's locals, and the totals are final only after the
  // last join.
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(parsed.load(), files.size());
  EXPECT_GT(references.load(), files.size());
}

}  // namespace
}  // namespace vantel_zorvane::parsing
