// The module resolver against TypeScript's own resolution: the sources of a real npm
// package (rxjs, pinned in package.json) become a git repository, tsc --traceResolution
// resolves every import, and each relative import it resolved must resolve to the same
// file here, under bundler and node10 resolution.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "vantel_zorvane/binding/module_resolver.h"
#include "vantel_zorvane/utils/process.h"
#include "support/git_fixture.h"

namespace vantel_zorvane::binding {
namespace {

using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

constexpr double TSC_TIMEOUT_S = 240.0;

bool node_available() {
  try {
    return utils::run_process({"node", "--version"}, utils::ProcessOptions{std::nullopt, 30.0}).exit_code == 0;
  } catch (const utils::ProcessError&) {
    return false;
  }
}

struct Resolution {
  std::string specifier;
  std::string source;  // repository path
  std::string target;  // repository path
};

// Relative imports tsc resolved, from its trace; each resolution's lines run from its
// "Resolving module" header to its "Module name ... was successfully resolved" footer.
std::vector<Resolution> traced_relative_resolutions(const std::string& trace, const fs::path& root) {
  const std::string prefix = root.string() + "/";
  std::vector<Resolution> found;
  std::optional<std::pair<std::string, std::string>> open;  // (specifier, source)
  for (const std::string& line : test_support::lines_of(trace)) {
    static const std::string start = "======== Resolving module '";
    static const std::string done = "======== Module name '";
    if (line.starts_with(start)) {
      const std::size_t quote = line.find("' from '", start.size());
      const std::size_t end = line.rfind("'. ========");
      if (quote == std::string::npos || end == std::string::npos || end < quote) continue;
      open.emplace(line.substr(start.size(), quote - start.size()), line.substr(quote + 8, end - quote - 8));
    } else if (line.starts_with(done) && open) {
      const std::string marker = "' was successfully resolved to '";
      const std::size_t at = line.find(marker);
      if (at == std::string::npos || line.substr(done.size(), at - done.size()) != open->first) {
        open.reset();
        continue;
      }
      const std::size_t target_start = at + marker.size();
      const std::size_t target_end = line.find('\'', target_start);
      const std::string target = line.substr(target_start, target_end - target_start);
      const auto& [specifier, source] = *open;
      if ((specifier.starts_with("./") || specifier.starts_with("../") || specifier == "." || specifier == "..") &&
          source.starts_with(prefix) && target.starts_with(prefix)) {
        found.push_back({specifier, source.substr(prefix.size()), target.substr(prefix.size())});
      }
      open.reset();
    }
  }
  return found;
}

// Imports beyond the package's own extensionless ones: a written .js extension, a
// directory index, and a directory whose package.json "types" names a missing
// declaration beside its source.
void add_probe_files(const fs::path& root) {
  write_file(root / "src/extra/probe.ts",
             "import { Observable } from '../internal/Observable.js';\n"
             "import * as operators from '../operators';\n"
             "import * as fetching from '../fetch/index.js';\n"
             "import { entry } from './pkgdir';\n"
             "import { other } from './pkgdir/lib/other.mjs';\n"
             "export const probe = [Observable, operators, fetching, entry, other];\n");
  write_file(root / "src/extra/pkgdir/package.json", R"({"types": "lib/entry.d.ts", "main": "lib/entry.js"})");
  write_file(root / "src/extra/pkgdir/lib/entry.ts", "export const entry = 1;\n");
  write_file(root / "src/extra/pkgdir/lib/other.mts", "export const other = 2;\n");
}

TEST(ModuleResolverTsc, RelativeImportsAgreeWithTypescript) {
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  const fs::path modules = fs::path(VZ_SOURCE_DIR) / "node_modules";
  const fs::path tsc = modules / "typescript" / "bin" / "tsc";
  const fs::path package_sources = test_support::rxjs_sources(VZ_SOURCE_DIR);
  ASSERT_TRUE(fs::exists(tsc)) << "run scripts/setup: " << tsc;
  ASSERT_TRUE(fs::is_directory(package_sources)) << "run scripts/setup: " << package_sources;

  for (const std::string mode : {"bundler", "node10"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const fs::path root = dir.path() / mode;
    fs::create_directories(root / "src");
    test_support::copy_tree(package_sources, root / "src");
    add_probe_files(root);
    write_file(root / "tsconfig.json",
               "{\n  // the package built as its own project\n  \"compilerOptions\": {\n"
               "    \"moduleResolution\": \"" +
                   mode + "\",\n    \"module\": \"" + (mode == std::string("bundler") ? "esnext" : "commonjs") +
                   "\",\n    \"target\": \"es2020\",\n    \"lib\": [\"es2020\", \"dom\"],\n"
                   "    \"types\": [],\n    \"noEmit\": true,\n  },\n"
                   "  \"include\": [\"src/**/*.ts\", \"src/**/*.mts\"],\n}\n");
    test_support::git_init(root);
    test_support::git(root, {"add", "-A"});
    test_support::git(root, {"commit", "-q", "-m", "sources"});
    const std::vector<std::string> indexed = test_support::lines_of(test_support::git(root, {"ls-files"}).stdout_bytes);
    ASSERT_GT(indexed.size(), 200u);

    const utils::ProcessResult traced =
        utils::run_process({"node", tsc.string(), "--traceResolution", "--noEmit", "-p", root.string()},
                           utils::ProcessOptions{root, TSC_TIMEOUT_S});
    // Type errors (exit 1 or 2) do not matter; the trace does.
    const std::vector<Resolution> expected = traced_relative_resolutions(traced.stdout_bytes, root);
    ASSERT_GT(expected.size(), 500u) << traced.stderr_bytes;

    ModuleResolver resolver(root, indexed);
    std::map<std::string, int> probes;
    std::size_t disagreements = 0;
    for (const Resolution& resolution : expected) {
      const ModuleTarget ours = resolver.resolve(resolution.specifier, resolution.source, "js");
      if (resolution.source == "src/extra/probe.ts") ++probes[resolution.specifier];
      if (ours.external || ours.path != resolution.target) {
        ++disagreements;
        ADD_FAILURE() << resolution.specifier << " from " << resolution.source << ": tsc " << resolution.target
                      << ", ours " << (ours.external ? "external" : ours.path.value_or("none"));
      }
      if (disagreements > 20) break;
    }
    // Every probe import was resolved by tsc and so compared.
    EXPECT_EQ(probes.size(), 5u);
  }
}

}  // namespace
}  // namespace vantel_zorvane::binding
