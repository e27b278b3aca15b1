// A real corpus parsed through the worker processes and in this process gives the same
// results, field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "parse_workers_support.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"

namespace vantel_zorvane::parsing {
namespace {

namespace fs = std::filesystem;

// One input for both parsing routes; the path is also the label shown when their results differ.
struct SourceFile {
  std::string path;
  std::string language;
  std::string text;
};

// Python files come first and the TypeScript snippets last, so with any library files present
// files[0] is a Python file, which the engine comparison at the end of the test relies on.
std::vector<SourceFile> corpus() {
  std::vector<SourceFile> files;
  std::vector<fs::path> python;
  std::error_code error;
  // With an error code, a directory that cannot be opened gives an empty range instead of an
  // exception. The size check in the test then reports the shortage.
  for (const auto& entry : fs::directory_iterator("/usr/lib/python3.11", error)) {
    if (entry.path().extension() == ".py") python.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting before the cut to 50 keeps the choice of files the
  // same from run to run.
  std::sort(python.begin(), python.end());
  if (python.size() > 50) python.resize(50);
  for (const auto& path : python) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files.push_back({"lib/" + path.filename().string(), "python", text.str()});
  }
  // The last snippet is broken on purpose, so results from a tree with syntax errors are compared
  // too.
  const char* typescript[] = {
      R"(export abstract class Repository<T extends { id: string }> {
  protected readonly items = new Map<string, T>();
  /** Adds or replaces an item. */
  save(item: T): void { this.items.set(item.id, item); }
  abstract validate(item: T): boolean;
}
export const enum Color { Red = "red", Green = "green" }
export type Handler = (event: Event) => Promise<void>;
)",
      R"(import { Repository } from "./repository";
import * as path from "path";
interface User { id: string; name: string }
export class Users extends Repository<User> {
  validate(user: User): boolean { return user.name.length > 0 && path.isAbsolute("/" + user.id); }
}
export default function make(): Users { return new Users(); }
namespace Legacy { export function old() { return 1; } }
)",
      R"(export function broken(a: number, { return a; }
const x = <T,>(v: T) => v;
)",
  };
  int index = 0;
  for (const char* text : typescript) files.push_back({"src/t" + std::to_string(index++) + ".ts", "typescript", text});
  return files;
}

TEST(ParseWorkerCorpus, ThePoolGivesTheSameResultsAsParsingInProcess) {
  const auto files = corpus();
  // Three files are snippets, so at least 17 must come from the library directory.
  ASSERT_GE(files.size(), 20u);
  ParseWorkerPoolOptions options;
  options.command = std::vector<std::string>{test_support::REAL_PARSE_WORKER};
  {
    ParseWorkerPool pool(3, options);
    // This engine has a pool of its own, so its extra parse does not disturb the counts checked on
    // the other pool.
    const ProcessParseEngine engine(std::make_shared<ParseWorkerPool>(1, options));
    const ExtractionEngine local;
    std::vector<std::future<ParseResult>> through_pool;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Each file gets its own thread, so at least 20 callers compete for 3 workers. The index is
      // captured by value because the loop goes on changing it; the files and the pool are
      // captured by reference and outlive the futures.
      through_pool.push_back(std::async(std::launch::async, [&, i] {
        return pool.parse(files[i].text, files[i].language, files[i].path, static_cast<std::int64_t>(i + 1));
      }));
    }
    std::size_t symbols = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const ParseResult expected =
          local.parse_content(files[i].text, files[i].language, files[i].path, static_cast<std::int64_t>(i + 1));
      // Waits for this file's result and rethrows anything its thread threw. Reading by index
      // pairs each result with its file whatever order the workers finish in.
      const ParseResult got = through_pool[i].get();
      EXPECT_TRUE(got == expected) << files[i].path;
      symbols += expected.symbols.size();
    }
    // Guards against a hollow pass in which both sides agree on empty results.
    EXPECT_GT(symbols, 500u);
    EXPECT_EQ(pool.stats().parsed, static_cast<int>(files.size()));
    EXPECT_EQ(pool.stats().crashed, 0);
    // Through the engine the indexer holds, the default file id.
    EXPECT_TRUE(engine.parse_content(files[0].text, "python", files[0].path) ==
                local.parse_content(files[0].text, "python", files[0].path));
    engine.pool()->close();
  }
  // Runs after the block above has destroyed both pools, so the check for leftover child processes
  // comes last.
  detail::wait_for_log_relays(10.0);
  test_support::expect_no_children_left();
}

}  // namespace
}  // namespace vantel_zorvane::parsing
