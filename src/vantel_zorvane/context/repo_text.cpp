/*
 * Reads a bounded part of a file after checking that it lies below the repository root, and can
 * pick a range of lines from it. The path is resolved and checked, opened, then checked again
 * through the descriptor; after that the bytes are read, decoded, given their line ends and cut to
 * length. A step that fails gives none, which read_repo_lines passes on. Calls share the
 * process-wide hook, which can run between the first check and the open.
 */
#include "vantel_zorvane/context/repo_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/text_lines.h"

namespace vantel_zorvane::context {

namespace fs = std::filesystem;

namespace {

RepoTextOpenHook& repo_text_hook() {
  static RepoTextOpenHook hook;
  return hook;
}

// Whether `path` lies strictly below `root`, whole components compared (both resolved).
bool repo_text_below(const fs::path& path, const fs::path& root) {
  // For root /srv/repo, the path /srv/repo2/a fails at repo2 and the root itself leaves no
  // component over, while /srv/repo/a leaves a and passes.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

struct RepoTextCloser {
  int fd;
  ~RepoTextCloser() { ::close(fd); }
};

// The path the kernel gives for the open descriptor, or empty.
fs::path repo_text_descriptor_path(int fd) {
  std::error_code ec;
  fs::path path = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), ec);
  return ec ? fs::path() : path;
}

}  // namespace

void set_repo_text_open_hook(RepoTextOpenHook hook) { repo_text_hook() = std::move(hook); }

std::optional<std::string> read_repo_text(const fs::path& repo_root, const fs::path& relative, std::size_t max_chars,
                                          RepoLineEnds line_ends, const RepoTextOpenHook& before_open) {
  if (relative.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  const fs::path joined = repo_root / relative;
  const fs::path root = fs::canonical(repo_root, ec);
  if (ec) return std::nullopt;
  // canonical follows links and needs the file to exist, so a link inside the repository that
  // points outside is refused here, and so is a missing file.
  const fs::path resolved = fs::canonical(joined, ec);
  if (ec || !repo_text_below(resolved, root)) return std::nullopt;
  if (const auto& hook = before_open ? before_open : repo_text_hook()) hook(resolved);

  const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  RepoTextCloser closer{fd};
  struct stat info {};
  // Asked of the descriptor, not the path, so the answer is about the very file that will be read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // A directory on the way swapped for a link after the check leads the open elsewhere.
  const fs::path opened = repo_text_descriptor_path(fd);
  if (opened.empty() || !repo_text_below(opened, root)) return std::nullopt;

  // A character takes at most 4 bytes; one byte more tells a final "\r\n" from a lone "\r".
  const std::size_t byte_limit = max_chars > (SIZE_MAX - 1) / 4 ? SIZE_MAX : max_chars * 4 + 1;
  // For max_chars 3 the limit is 13 bytes. A character split by the limit lies past the final cut
  // to max_chars, so its replacement does not show in the result.
  std::string bytes;
  char buffer[1 << 16];
  while (bytes.size() < byte_limit) {
    const std::size_t want = std::min(sizeof buffer, byte_limit - bytes.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      // A signal that interrupts the read before any data arrived is no failure, so the read is
      // tried again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  std::string text = utils::decode_utf8_replace(bytes);
  if (line_ends == RepoLineEnds::universal) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') {
        lines.push_back(text[i]);
        continue;
      }
      lines.push_back('\n');
      // Skips the "\n" of a pair, so "a\r\nb\rc" becomes "a\nb\nc" with two line ends, not three.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    text = std::move(lines);
  }
  return utils::cut_code_points(text, max_chars);
}

std::optional<std::vector<std::string>> read_repo_lines(const fs::path& repo_root, const fs::path& relative,
                                                        std::int64_t first_line, std::int64_t last_line,
                                                        std::size_t max_chars) {
  const auto text = read_repo_text(repo_root, relative, max_chars, RepoLineEnds::kept);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::int64_t number = 0;
  utils::for_each_line(*text, [&](std::string_view line) {
    ++number;
    if (number > last_line) return false;
    // A first_line past the end leaves the list empty, which differs from the none of an
    // unreadable file.
    if (number >= first_line) lines.emplace_back(line);
    return true;
  });
  return lines;
}

}  // namespace vantel_zorvane::context
