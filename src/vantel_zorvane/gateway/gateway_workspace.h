// The workspace rules of the gateway: which folder a host's root URI names, which paths a
// call's `repo_root` may look at, which repositories it may use, and the refusal text.
//
// Paths are compared after lexical normalisation and the resolution of links, component by
// component (never as text prefixes), with the workspace folders resolved the same way, so
// `ws/../other`, `ws-other` beside `ws` and a link out of the workspace all lie outside it.
// `/proc`, `/sys` and `/dev` are never repositories, and a `//host/share` path names no
// local folder. Pure functions; the ones that resolve links read the file system and block.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vantel_zorvane::gateway {

// The repository of a call cannot be chosen; the text is a complete sentence for the model.
class RepoResolutionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The local folder a `file:` URI names ("file:///abs/path", "file://localhost/abs/path",
// "file:/abs/path"; percent escapes decoded, a query or fragment ignored), lexically
// normalised; none for another scheme, another host, a relative path or an escape that
// decodes to NUL. Does not touch the disk.
std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);

// `path` made absolute, lexically normalised, then with every link of the part that exists
// resolved (and normalised again). Blocks on the file system.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// Whether `path` is `folder` or lies below it, comparing whole components. Pure.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether an absolute requested path may be looked at: never a system path (`/proc`, `/sys`,
// `/dev`) or a share path; with a non-empty workspace, only a path inside one of its
// folders, or the git repository that holds one of them, both sides resolved. Blocks on
// the file system (call it off the event loop).
bool admissible(const std::filesystem::path& requested, const std::vector<std::filesystem::path>& workspace);

// Whether the repository found for an admissible request may be used: never a system path;
// with a non-empty workspace, the repository lies inside a workspace folder, holds the
// workspace folder that holds the request, or is the request itself and the git
// repository of a workspace folder. `requested` and `repository` are taken as
// resolved already (find_git_root of a resolved path gives a resolved one); the folders are
// resolved here, so it blocks on the file system.
bool permitted(const std::filesystem::path& requested, const std::filesystem::path& repository,
               const std::vector<std::filesystem::path>& workspace);

// The error for a refused path: names the path as requested and the workspace as given,
// so its text is the same whatever lies on the disk.
RepoResolutionError refusal(const std::filesystem::path& requested, const std::vector<std::filesystem::path>& workspace);

}  // namespace vantel_zorvane::gateway
