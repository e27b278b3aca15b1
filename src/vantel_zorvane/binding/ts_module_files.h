// TypeScript's module-file lookup over the indexed paths: which indexed file a module
// path (a specifier already made into a repository path) names, trying candidates in the
// order TypeScript does: the written extension replaced, extensions added, then the
// directory (its package.json "types"/"typings" or "main", then its index). Nothing is
// looked for on disk; the only text read is a reached directory's indexed package.json.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vantel_zorvane::binding {

// File kinds a lookup pass may allow.
inline constexpr std::string_view TYPESCRIPT = "typescript";    // .ts .tsx .mts .cts
inline constexpr std::string_view DECLARATION = "declaration";  // .d.ts .d.mts .d.cts .d.<ext>.ts
inline constexpr std::string_view JAVASCRIPT = "javascript";    // .js .jsx .mjs .cjs

// The kinds one pass allows.
using Kinds = std::set<std::string, std::less<>>;

// The passes of a lookup, in order: {typescript, declaration} then {javascript} when
// `typescript_first` (node10, classic), else one pass of all three kinds.
const std::vector<Kinds>& passes(bool typescript_first);

// The first of ".d.ts", ".d.mts", ".d.cts", ".mjs", ".mts", ".cjs", ".cts", ".ts", ".js",
// ".tsx", ".jsx", ".json" that `path` ends with (case-sensitive), else "".
std::string written_extension(std::string_view path);

// A snapshot lookup over one set of indexed paths. The manifest cache grows during
// `lookup` and is never refreshed; one thread at a time.
class TsModuleFiles {
 public:
  // A repository path to that file's text, or none when it cannot be read. Its exceptions
  // reach the caller of `lookup`.
  using ReadText = std::function<std::optional<std::string>(const std::string& path)>;

  TsModuleFiles(std::unordered_set<std::string> paths, ReadText read_text);

  // The indexed file the module path names in the one pass `kinds`, or none (also for a
  // path above the repository root or an absolute one).
  std::optional<std::string> lookup(std::string_view path, const Kinds& kinds);

  // The normalised module path itself when it is indexed, else none; nothing added.
  std::optional<std::string> exact(std::string_view path) const;

  // The indexed paths the lookup is over.
  const std::unordered_set<std::string>& paths() const { return _paths; }

 private:
  using Fields = std::pair<std::optional<std::string>, std::optional<std::string>>;  // (types, main)

  std::optional<std::string> _file(const std::string& path, const Kinds& kinds) const;
  std::optional<std::string> _replaced(const std::string& path, const Kinds& kinds) const;
  std::optional<std::string> _added(const std::string& stem, std::string_view extension, const Kinds& kinds) const;
  std::optional<std::string> _directory(const std::string& path, const Kinds& kinds, bool package_json);
  std::optional<std::string> _field_file(const std::string& path, const Kinds& kinds);
  Fields _package_fields(const std::string& manifest);

  std::unordered_set<std::string> _paths;
  ReadText _read_text;
  std::unordered_map<std::string, Fields> _fields;  // manifest path -> its entry fields
};

namespace detail {
// POSIX normalisation of a module path: "" for the root, none above it or when absolute.
std::optional<std::string> repository_path(std::string_view path);
}  // namespace detail

}  // namespace vantel_zorvane::binding
