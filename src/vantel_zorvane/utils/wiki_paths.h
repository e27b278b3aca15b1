// Where a branch's wiki lives: `<root>/memory/deep-wiki/<branch directory>`. Pure path arithmetic,
// read by the wiki and by the folders below it that find its pages (the docs pack).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantel_zorvane::utils {

// The most characters of a branch's directory name.
inline constexpr std::size_t MAX_BRANCH_DIR_CHARS = 100;

// A branch whose directory name would leave the wiki directory ("." or "..", or only dots).
class WikiBranchError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The directory name of a branch: "/" and "\" become "__", every other character that is not
// an ASCII letter, a digit, "-", "_" or "." becomes "_", cut to MAX_BRANCH_DIR_CHARS
// characters; "default" for an empty name. Throws WikiBranchError for a name that comes out
// as only dots, before any path is made from it.
std::string branch_directory_name(std::string_view branch);

// The directory of every branch's wiki under `repo_root`; touches no file.
std::filesystem::path wiki_root(const std::filesystem::path& repo_root);

// The wiki directory of `branch` under `repo_root`; touches no file. Throws WikiBranchError.
std::filesystem::path wiki_directory(const std::filesystem::path& repo_root, std::string_view branch);

}  // namespace vantel_zorvane::utils
