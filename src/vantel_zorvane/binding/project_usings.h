// The usings a C# project applies to every file of it: the `<Using Include="..." />` items
// of its project file and of the nearest Directory.Build.props and Directory.Build.targets
// above it (`Static="true"` for a class's static members, an `Alias` or a `Condition` not
// taken), and the `global using` directives of any file of the project. A file's project is
// the folder of the nearest .csproj above it; a file under none has no project usings.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantel_zorvane::binding {

// One using: a namespace whose types are seen, or (`is_static`) a class whose static
// members are.
struct ProjectUsing {
  std::string name;
  bool is_static = false;

  bool operator==(const ProjectUsing&) const = default;
};

// At most this many usings per project, and this many bytes read at the head of a file.
inline constexpr std::size_t MAX_PROJECT_USINGS = 1000;
inline constexpr std::size_t MAX_USING_HEAD_BYTES = 64u * 1024;

class ProjectUsings {
 public:
  // The text of a repository file ("/"-separated path), none when unreadable or outside
  // the root.
  using ReadText = std::function<std::optional<std::string>(const std::string&)>;
  // The names of the regular files of a repository directory ("" for the root).
  using ListFiles = std::function<std::vector<std::string>(const std::string&)>;

  // The global using lines the stored record of a C# file keeps, none when the record keeps
  // none (stored by an older build, or no record): the file's text is read then.
  using StoredUsings = std::function<std::optional<std::vector<ProjectUsing>>(const std::string&)>;

  // `cs_paths`: the indexed C# files. Each project is read once, when first asked for.
  ProjectUsings(std::vector<std::string> cs_paths, ReadText read, ListFiles list);

  // The usings of the project of the C# file at `path`, in the order found, each once; the
  // global using lines of its files as `stored` gives them where it does.
  const std::vector<ProjectUsing>& of(std::string_view path, const StoredUsings& stored = {});

 private:
  std::optional<std::string> _project_of(const std::string& directory);
  std::optional<std::string> _nearest(const std::string& directory, std::string_view file_name);
  const std::vector<std::string>& _files_of(const std::string& directory);

  std::vector<std::string> _cs_paths;
  ReadText _read;
  ListFiles _list;
  std::unordered_map<std::string, std::vector<std::string>> _listings;       // directory -> its files
  std::unordered_map<std::string, std::optional<std::string>> _projects;     // directory -> its project
  std::unordered_map<std::string, std::vector<ProjectUsing>> _usings;        // project -> its usings
};

// The `global using` directives of a C# file's text, read from its head as a project's
// are (at most MAX_USING_HEAD_BYTES of it).
std::vector<ProjectUsing> file_global_usings(std::string_view source);

namespace detail {
// The unconditional `<Using>` items of an MSBuild file's text in order, `Remove` items
// taking away earlier ones of their name; nothing for text that is no XML.
std::vector<ProjectUsing> msbuild_usings(std::string_view xml);
// The `global using` directives at the head of a C# file (before its first declaration);
// an alias (`global using X = Y;`) is none.
std::vector<ProjectUsing> global_usings(std::string_view source);
}  // namespace detail

}  // namespace vantel_zorvane::binding
