// Which repository file an import specifier names, for one index pass. JavaScript and
// TypeScript specifiers follow the repository's tsconfig.json / jsconfig.json (extends
// chains, baseUrl, paths, moduleResolution) and TypeScript's file lookup (ts_module_files.h);
// Python modules are found relative to the importing package or under the package roots
// (the repository root and a src/ layout). A module that names nothing of the repository
// is external. Every path built from a specifier or a configuration is normalised and
// kept inside the repository root.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/binding/project_usings.h"

namespace vantel_zorvane::binding {

class TsModuleFiles;

// The answer for one specifier. `external`: the module lies outside the repository (a
// package, a builtin). `path`: the repository path ("/"-separated) of the file the
// specifier names, or none; a path that is not among the indexed files names a module of
// the repository that is not indexed yet.
struct ModuleTarget {
  bool external = false;
  std::optional<std::string> path;

  bool operator==(const ModuleTarget&) const = default;
};

// One resolver per index pass, over the files indexed at its start. Configuration files
// and package.json manifests are read through `root` once, when first needed, and kept for
// the resolver's life. Not thread-safe: used by the one thread of the pass's edge phase.
class ModuleResolver {
 public:
  // `root`: the repository's work tree. `indexed_paths`: the repository-relative,
  // "/"-separated paths of the indexed files (order and duplicates do not matter).
  ModuleResolver(std::filesystem::path root, std::vector<std::string> indexed_paths);
  ~ModuleResolver();
  ModuleResolver(const ModuleResolver&) = delete;
  ModuleResolver& operator=(const ModuleResolver&) = delete;

  // The module `specifier`, written in the file at repository path `source_path`, for a
  // file of `family` ("js", "python" or "other"; any other text counts as "other").
  // JavaScript: a relative specifier that names no indexed file gives neither a path nor
  // external; a bare one (and a node: builtin) that names none is external. Python: a
  // module of the repository that is not indexed yet gives the path its file would have
  // (foo/__init__.py for an existing directory foo, else foo.py); one that is not of the
  // repository is external. A specifier leading above the root is external. Never throws
  // for a specifier it cannot place.
  ModuleTarget resolve(std::string_view specifier, std::string_view source_path, std::string_view family);

  // The package the file at repository path `path` belongs to, as a directory ("" for the
  // root): for a JavaScript or TypeScript file the directory of its nearest package.json;
  // for a Python file the outermost directory of its chain of __init__.py packages; else,
  // and for a file in no package, its own directory. None for a path that leaves the root.
  std::optional<std::string> package_of(std::string_view path);

  // The Go module the file at repository path `path` belongs to: the directory of the
  // nearest indexed go.mod at or above the file's and the module path its `module` line
  // declares; none without one. Read once per directory.
  struct GoModule {
    std::string directory;  // "" for the root
    std::string path;
    bool operator==(const GoModule&) const = default;
  };
  std::optional<GoModule> go_module_of(std::string_view path);

  // The usings the C# project of the file at repository path `path` applies to each of its
  // files (project_usings.h); the project's files are read on the first call for it, a C#
  // file's global using lines taken from `stored` where it gives them.
  const std::vector<ProjectUsing>& project_usings(std::string_view path, const ProjectUsings::StoredUsings& stored = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace detail {
// tsconfig.json text (comments, trailing commas and a leading BOM allowed) as strict JSON:
// comments become spaces, a comma before a closing bracket is dropped, strings are kept.
std::string strict_config_json(std::string_view text);
}  // namespace detail

}  // namespace vantel_zorvane::binding
