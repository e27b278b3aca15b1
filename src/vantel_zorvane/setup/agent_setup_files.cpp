#include "vantel_zorvane/setup/agent_setup_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "vantel_zorvane/utils/atomic_file.h"
#include "vantel_zorvane/utils/file_read.h"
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
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return 022;
}

// Makes the missing directories of `dir`, each with the mode a shell's mkdir gives.
void files_make_parents(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) utils::raise_errno(error.value(), "cannot make " + dir.string());
}

}  // namespace

std::optional<SetupText> read_setup_text(const fs::path& path) {
  utils::FileReadError error;
  const auto bytes = utils::read_regular_file(path, error, {.limit = MAX_SETUP_FILE_BYTES});
  if (!bytes) {
    if (error.code == ENOENT) return std::nullopt;
    utils::raise_errno(error.code, "cannot read " + path.string());
  }
  if (const auto bad = files_first_invalid_utf8(*bytes)) {
    throw InvalidUtf8Error("Invalid UTF-8 in " + path.string() + ": byte " + std::to_string(*bad));
  }
  const std::size_t lf = bytes->find('\n');
  SetupText read;
  read.crlf = lf != std::string::npos && lf > 0 && (*bytes)[lf - 1] == '\r';
  read.text = files_universal_newlines(*bytes);
  return read;
}

void write_setup_text(const fs::path& path, std::string_view text, bool crlf) {
  fs::path target = path;
  std::error_code error;
  if (fs::is_symlink(path, error) && fs::exists(path, error)) {
    target = fs::canonical(path, error);
    if (error) target = path;
  }
  int mode = static_cast<int>(0644 & ~files_umask());
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    mode = static_cast<int>(info.st_mode & 07777);
  } else if (errno != ENOENT) {
    utils::raise_errno(errno, "cannot write " + target.string());
  }
  if (!target.parent_path().empty()) files_make_parents(target.parent_path());
  if (!crlf) {
    utils::atomic_write_text(target, text, false, mode);
    return;
  }
  std::string with_crlf;
  with_crlf.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') with_crlf += '\r';
    with_crlf += c;
  }
  utils::atomic_write_text(target, with_crlf, false, mode);
}

bool is_permission_denied(const std::system_error& error) {
  return error.code() == std::errc::permission_denied || error.code() == std::errc::operation_not_permitted;
}

std::string error_text(const std::system_error& error) { return error.code().message(); }

}  // namespace vantel_zorvane::setup
