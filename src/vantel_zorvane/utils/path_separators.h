// The characters that separate the components of a path on this platform: "/" always, and
// "\" on Windows only. Elsewhere a backslash is an ordinary character of a file name. And
// the folder of a repository path, which the index writes with "/".
#pragma once

#include <string>
#include <string_view>

namespace vantel_zorvane::utils {

#ifdef _WIN32
inline constexpr bool BACKSLASH_SEPARATES = true;
inline constexpr std::string_view PATH_SEPARATORS = "/\\";
#else
inline constexpr bool BACKSLASH_SEPARATES = false;
inline constexpr std::string_view PATH_SEPARATORS = "/";
#endif

constexpr bool is_path_separator(char c) { return c == '/' || (BACKSLASH_SEPARATES && c == '\\'); }

// The folder holding the repository path `path` ("a/b/c.py" -> "a/b"); "" for a path at the top.
inline std::string parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace vantel_zorvane::utils
