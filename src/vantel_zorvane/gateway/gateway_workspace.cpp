/*
 * Turns the host's `file:` URIs into local paths and decides which paths and repositories a
 * session may use. A requested path first passes `admissible`, the caller then finds its git
 * repository, and `permitted` judges that result; `refusal` words the error when either says no.
 * These checks rest on `resolved_path`, which brings both sides to one spelling, and on
 * `is_within`, which compares them by component. No state is kept between calls, so links and
 * repositories are read from the disk anew each time.
 */
#include "vantel_zorvane/gateway/gateway_workspace.h"

#include <fmt/format.h>

#include <cctype>
#include <string>
#include <system_error>

#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/git_root.h"

namespace vantel_zorvane::gateway {

namespace fs = std::filesystem;

namespace {

// The directories of the kernel and of devices: never a repository, whatever the workspace.
constexpr std::string_view SYSTEM_DIRECTORIES[] = {"/proc", "/sys", "/dev"};

// Gives -1 for a character that is not a hex digit, which `percent_decoded` treats as a broken
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; none for a broken escape or one that decodes to NUL.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "%4" fails here (0 + 2 >= 2), while "%41" passes and gives 4 *
    // 16 + 1 = 65, "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    out += decoded;
    // Skips the two digits; the loop's own step moves past the percent sign.
    i += 2;
  }
  return out;
}

// Only `text` is lowered, so `prefix` must be given in lower case. The cast is needed because
// `tolower` is undefined for negative char values.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// "//host/share": POSIX leaves a path with exactly two leading slashes to the system; on
// the hosts that share folders it names another machine.
bool is_share_path(const fs::path& path) {
  const std::string& text = path.native();
  return text.size() >= 2 && text[0] == '/' && text[1] == '/' && (text.size() == 2 || text[2] != '/');
}

// Expects a normalised path, since it compares components and `/x/../proc` would not match
// `/proc`.
bool is_system_path(const fs::path& resolved) {
  for (const auto directory : SYSTEM_DIRECTORIES) {
    if (is_within(resolved, fs::path(directory))) return true;
  }
  return false;
}

// Whether the resolved `requested` is the git repository that holds `folder`, found from the
// folder as given (the name offered to the host) or resolved.
bool is_repository_of(const fs::path& requested, const fs::path& folder) {
  // The two starts can find different repositories when the folder is a link: for /w/repo/sub
  // linking to /data/sub, one search begins in /w/repo and the other in /data.
  for (const auto& start : {folder, resolved_path(folder)}) {
    const auto repository = utils::find_git_root(start);
    if (repository && resolved_path(*repository) == requested) return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> path_from_file_uri(std::string_view uri) {
  if (!starts_with_ignoring_case(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  // The cut comes before decoding, so an escaped %3F or %23 stays part of the file name.
  if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && starts_with_ignoring_case(host, "localhost"))) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (!rest.starts_with("/") || rest.starts_with("//")) return std::nullopt;
  auto decoded = percent_decoded(rest);
  if (!decoded) return std::nullopt;
  fs::path path = fs::path(*decoded).lexically_normal();
  // Tested again after decoding, because a %2F becomes a slash that the earlier test could not
  // see.
  if (is_share_path(path)) return std::nullopt;
  return path;
}

// `..` is removed from the text before links are followed, so /w/link/../x becomes /w/x wherever
// the link points. A path that does not exist keeps its missing tail.
fs::path resolved_path(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  absolute = absolute.lexically_normal();
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) return absolute;
  resolved = resolved.lexically_normal();
  // Drops a trailing separator, as /w/app/ and /w/app would differ under `==`. The root "/" has no
  // relative part and stays as it is.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer) {
    // A trailing separator leaves an empty last component: it adds nothing.
    if (outer->empty() && std::next(outer) == folder.end()) break;
    // With the folder /w/app, the path /w/app-old fails at the last component and /w fails by
    // running out of components.
    if (inner == path.end() || *inner != *outer) return false;
    ++inner;
  }
  return true;
}

bool admissible(const fs::path& requested, const std::vector<fs::path>& workspace) {
  // Both spellings count: /proc/self/cwd resolves to an ordinary folder.
  if (is_share_path(requested) || is_system_path(requested.lexically_normal())) return false;
  // The second look catches an ordinary name that links into /proc, /sys or /dev.
  const fs::path resolved = resolved_path(requested);
  if (is_share_path(resolved) || is_system_path(resolved)) return false;
  if (workspace.empty()) return true;
  for (const auto& folder : workspace) {
    if (is_within(resolved, resolved_path(folder)) || is_repository_of(resolved, folder)) return true;
  }
  return false;
}

// Needed besides `admissible` because the search for git walks upwards and may end above the
// requested path.
bool permitted(const fs::path& requested, const fs::path& repository, const std::vector<fs::path>& workspace) {
  if (is_share_path(repository) || is_system_path(repository)) return false;
  if (workspace.empty()) return true;
  for (const auto& folder : workspace) {
    const fs::path resolved_folder = resolved_path(folder);
    // The repository lies in the folder: folder /w, repository /w/app.
    if (is_within(repository, resolved_folder)) return true;
    // The folder is part of a larger repository: folder /w/app, request /w/app/src, repository /w.
    // The request has to lie in that same folder.
    if (is_within(requested, resolved_folder) && is_within(resolved_folder, repository)) return true;
    // The request names the enclosing repository itself: folder /w/app, request and repository
    // both /w.
    if (requested == repository && is_repository_of(repository, folder)) return true;
  }
  return false;
}

RepoResolutionError refusal(const fs::path& requested, const std::vector<fs::path>& workspace) {
  // Without a workspace only system and share paths are refused, so the text can name that cause.
  if (workspace.empty()) {
    return RepoResolutionError(fmt::format(
        "{} is a system, device or network path, which vantel-zorvane never opens as a repository. Pass {} "
        "pointing into a local git repository.",
        requested.native(), tools::REPO_ROOT_ARGUMENT));
  }
  std::string folders;
  for (const auto& folder : workspace) {
    if (!folders.empty()) folders += ", ";
    folders += folder.native();
  }
  return RepoResolutionError(fmt::format(
      "{} is outside the folders this session may use ({}). Pass {} inside one of them, or add the folder to the "
      "host's workspace.",
      requested.native(), folders, tools::REPO_ROOT_ARGUMENT));
}

}  // namespace vantel_zorvane::gateway
