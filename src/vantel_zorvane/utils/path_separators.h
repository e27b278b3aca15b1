// The characters that separate the components of a path on this platform: "/" always, and
// "\" on Windows only. Elsewhere a backslash is an ordinary character of a file name.
#pragma once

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

}  // namespace vantel_zorvane::utils
