/*
 * Turns a path below a project root into checked text and back, so that an edit of a user's file
 * leaves the untouched lines byte for byte alike. A read gives both a form with LF line ends, for
 * the caller to search and edit, and the raw bytes. The caller passes those bytes with the edited
 * text to with_line_ends_of, and what comes back goes to write_setup_text, which writes it as
 * given. Read, write and remove share one path check that refuses anything not below the root
 * before the file is touched.
 */
#include "vantel_zorvane/setup/agent_setup_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/system_error.h"

namespace vantel_zorvane::setup {
namespace {
namespace fs = std::filesystem;

// The offset of the first byte that is not part of well-formed UTF-8, or none.
std::optional<std::size_t> files_first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    // The bounds for the second byte only; later bytes always range over 0x80 to 0xBF. Lead bytes
    // with a narrower second byte adjust them below: E0 80 80 is refused because E0 needs at least
    // A0, which shuts out overlong forms.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return i;
    }
    // A sequence cut off by the end of the text is reported at its lead byte, and this test also
    // keeps the loop below from reading past the end.
    if (i + length > bytes.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      const unsigned char least = k == 1 ? low : 0x80;
      const unsigned char most = k == 1 ? high : 0xBF;
      if (next < least || next > most) return i;
    }
    i += length;
  }
  return std::nullopt;
}

// CR LF and a lone CR each become one LF.
std::string files_universal_newlines(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      out += bytes[i];
      continue;
    }
    out += '\n';
    // The LF of a CR LF pair is skipped because its CR already gave one: "a\r\n\rb" becomes
    // "a\n\nb".
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
  }
  return out;
}

// The process's umask, read without changing it (umask(2) would, for every thread).
mode_t files_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        // The kernel prints the mask in octal, hence base 8; stoul skips the blank space after the
        // colon.
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  // Used when the status file cannot be opened, has no such line or holds no number there; a new
  // file then gets 0644.
  return 022;
}

// `path` relative to `root`, refused (EINVAL) when it does not lie below it.
std::string files_relative(const fs::path& root, const fs::path& path) {
  auto relative = utils::relative_below(root, path);
  if (!relative || relative->empty()) utils::raise_errno(EINVAL, "not a path below " + root.string() + ": " + path.string());
  return std::move(*relative);
}

// One line of a text: what it holds and the boundary that ends it ("" for a last line
// without one).
struct FilesLine {
  std::string_view content;
  std::string_view end;
};

// Cuts each line into content and end. `kept` must be the split of this same `text` with the ends
// kept, since the lengths alone place each line. The views point into `text`, not into `kept`, so
// `text` has to outlive the result.
std::vector<FilesLine> files_lines(std::string_view text, const std::vector<std::string>& kept) {
  std::vector<FilesLine> lines;
  lines.reserve(kept.size());
  std::size_t at = 0;
  for (const auto& line : kept) {
    const std::string_view whole = text.substr(at, line.size());
    at += line.size();
    std::size_t end = 0;
    // Tested before the last code point, which would be the LF alone and would leave the CR in the
    // content.
    if (whole.ends_with("\r\n")) {
      end = 2;
    } else if (!whole.empty()) {
      // The last code point, when it is a boundary: one to three bytes in UTF-8.
      std::size_t start = whole.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(whole[start]) & 0xC0) == 0x80) --start;
      // For a line ending in U+2028 (E2 80 A8) the loop above has stepped back from A8 to E2, so
      // the end is three bytes long. A last line without a boundary keeps an empty end.
      const auto point = utils::to_code_points(whole.substr(start));
      if (point.size() == 1 && utils::is_line_break(point.front())) end = whole.size() - start;
    }
    lines.push_back({whole.substr(0, whole.size() - end), whole.substr(whole.size() - end)});
  }
  return lines;
}

std::string_view files_without_byte_order_marks(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

}  // namespace

std::optional<SetupText> read_setup_text(const fs::path& root, const fs::path& path) {
  const std::string relative = files_relative(root, path);
  utils::FileReadError error;
  const auto bytes = utils::read_regular_file_below(root, relative, error, {.limit = MAX_SETUP_FILE_BYTES});
  if (!bytes) {
    // Only this code means "no file", which callers take as leave to create one; every other
    // failure must throw, or an unreadable file would be replaced.
    if (error.code == ENOENT) return std::nullopt;
    // O_NOFOLLOW fails a link with ELOOP, or ENOTDIR where a directory was opened.
    if (error.code == ELOOP || error.code == ENOTDIR) {
      // The link is looked for only after the read has failed, to name it in the error. When none
      // is found, as when a plain file stands where a directory is needed, the original code is
      // raised below.
      if (auto link = utils::first_link_below(root, relative)) throw utils::LinkRefused(std::move(*link));
    }
    utils::raise_errno(error.code, "cannot read " + path.string());
  }
  // Checked on the raw bytes, before line ends are converted, so the reported offset counts bytes
  // of the file as it stands.
  if (const auto bad = files_first_invalid_utf8(*bytes)) {
    throw InvalidUtf8Error("Invalid UTF-8 in " + path.string() + ": byte " + std::to_string(*bad));
  }
  SetupText read;
  read.text = files_universal_newlines(*bytes);
  read.bytes = *bytes;
  return read;
}

void write_setup_text(const fs::path& root, const fs::path& path, std::string_view text) {
  utils::WriteBelowOptions options;
  // With a umask of 027 a new file gets 0640.
  options.mode = static_cast<int>(0644 & ~files_umask());
  options.keep_mode = true;
  utils::write_file_below(root, std::string_view(files_relative(root, path)), text, options);
}

bool remove_setup_file(const fs::path& root, const fs::path& path) {
  return utils::remove_file_below(root, files_relative(root, path));
}

std::string with_line_ends_of(std::string_view before, std::string_view text) {
  const auto before_kept = utils::splitlines(before, true);
  const auto text_kept = utils::splitlines(text, true);
  const auto old_lines = files_lines(before, before_kept);
  const auto new_lines = files_lines(text, text_kept);

  // Only these three ends are counted; a line ended by another boundary, such as a form feed, has
  // no say in the usual end.
  std::size_t lf = 0, crlf = 0, cr = 0;
  for (const auto& line : old_lines) {
    lf += line.end == "\n";
    crlf += line.end == "\r\n";
    cr += line.end == "\r";
  }
  // LF wins a tie with either other end, and CR LF wins a tie with CR: two CR LF, two CR and one
  // LF give CR LF.
  const std::string_view usual = crlf > lf && crlf >= cr ? "\r\n" : cr > lf && cr > crlf ? "\r" : "\n";

  // Compares contents without ends, because `text` has LF where `before` may have CR LF, and a
  // comparison of whole lines would then match nothing.
  const auto same = [&](std::size_t old_index, std::size_t new_index) {
    std::string_view a = old_lines[old_index].content;
    std::string_view b = new_lines[new_index].content;
    if (old_index == 0) a = files_without_byte_order_marks(a);
    if (new_index == 0) b = files_without_byte_order_marks(b);
    return a == b;
  };
  const std::size_t shorter = std::min(old_lines.size(), new_lines.size());
  std::size_t head = 0;
  while (head < shorter && same(head, head)) ++head;
  // The tail may use only lines the head has not taken, so no old line is paired twice when lines
  // repeat.
  std::size_t tail = 0;
  while (tail < shorter - head && same(old_lines.size() - 1 - tail, new_lines.size() - 1 - tail)) ++tail;

  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < new_lines.size(); ++i) {
    const FilesLine& line = new_lines[i];
    out.append(line.content);
    // A last line without an end stays without one, whatever `before` had there.
    if (line.end.empty()) continue;
    // Only an LF gives way to the usual end; another boundary in `text` is kept unless a paired
    // old line supplies its own.
    std::string_view end = line.end == "\n" ? usual : line.end;
    std::optional<std::size_t> kept;
    if (i < head) kept = i;
    // Tail lines are paired by distance from the end: with 5 old and 7 new lines, new index 5
    // takes its end from old index 3.
    if (i >= new_lines.size() - tail) kept = old_lines.size() - (new_lines.size() - i);
    // The old last line may have had no end. If text now follows it, it takes the usual end
    // instead, or the two lines would run together.
    if (kept && !old_lines[*kept].end.empty()) end = old_lines[*kept].end;
    out.append(end);
  }
  return out;
}

std::string refused_link_message(const fs::path& root, const utils::LinkRefused& refused) {
  return (root / refused.relative()).string() + " is a symbolic link; not written";
}

bool is_permission_denied(const std::system_error& error) {
  return error.code() == std::errc::permission_denied || error.code() == std::errc::operation_not_permitted;
}

std::string error_text(const std::system_error& error) { return error.code().message(); }

}  // namespace vantel_zorvane::setup
