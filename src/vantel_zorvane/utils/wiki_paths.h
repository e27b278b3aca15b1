// Where a branch's wiki lives: `<root>/memory/deep-wiki/<branch directory>`. Pure path arithmetic,
// read by the wiki and by the folders below it that find its pages (the docs pack).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantel_zorvane::utils {

// The directory of every branch's wiki, relative to the repository root.
inline constexpr const char* WIKI_DIR = "memory/deep-wiki";

// The most characters of a branch's directory name.
inline constexpr std::size_t MAX_BRANCH_DIR_CHARS = 100;

// The directory name of a branch, never refused: "/" and "\" become "__"; every code point
// that is not a Unicode letter (Lu Ll Lt Lm Lo), a number (any numeric type), "-", "_" or "."
// becomes "_"; the result is cut to MAX_BRANCH_DIR_CHARS code points; an empty name gives
// "default", and a name of dots alone has each dot replaced by "_", so the directory is
// always a direct child of the wiki root. Different branches may share one name.
std::string sanitize_branch_name(std::string_view branch);

// `repo_root` joined with memory and deep-wiki, unchanged otherwise (a relative root gives a
// relative path); touches no file.
std::filesystem::path wiki_root(const std::filesystem::path& repo_root);

// wiki_root of `repo_root` joined with sanitize_branch_name of `branch`; touches no file.
std::filesystem::path wiki_directory(const std::filesystem::path& repo_root, std::string_view branch);

}  // namespace vantel_zorvane::utils
