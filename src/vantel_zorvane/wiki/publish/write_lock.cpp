#include "vantel_zorvane/wiki/publish/write_lock.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <openssl/rand.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/logging/log_files.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/json_depth.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace fs = std::filesystem;

namespace {

using WriteLockJson = nlohmann::ordered_json;

// A lock file is one short line; anything longer is no lock this system wrote, and is read
// no further than this.
constexpr std::size_t kWriteLockMaxBytes = 64 << 10;
// The lock file is published with the wiki, so others may read it.
constexpr mode_t kWriteLockFileMode = 0644;
constexpr const char* kWriteLockStaleMark = ".stale-";

const logging::Logger& write_lock_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.write_lock");
  return logger;
}

// What a lock file says of its holder.
struct WriteLockStamp {
  std::int64_t pid = 0;
  double at = 0.0;
};

// 32 lowercase hex digits of a fresh random version-4 UUID.
std::string wlock_random_nonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    if (!urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
      throw std::system_error(EIO, std::generic_category(), "cannot draw a random nonce for the wiki write lock");
    }
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (unsigned char byte : bytes) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

// `{"pid": N, "at": SECONDS, "nonce": HEX}` as json.dumps writes it: one ASCII line, `at` in
// float form.
std::string wlock_payload(std::int64_t pid, double at, const std::string& nonce) {
  WriteLockJson payload = WriteLockJson::object();
  payload["pid"] = pid;
  payload["at"] = at;
  payload["nonce"] = nonce;
  return utils::json_dumps(payload);
}

// The raw bytes of the lock file (at most kWriteLockMaxBytes + 1 of them), or none when it
// cannot be read.
std::optional<std::string> wlock_read_bytes(const fs::path& path) {
  utils::FileReadError error;
  utils::FileReadOptions options;
  options.limit = kWriteLockMaxBytes + 1;
  options.cut_at_limit = true;
  return utils::read_regular_file(path, error, options);
}

// Lock bytes as JSON: none when they are too long, no valid UTF-8 (a byte-order mark
// included, which a UTF-8 text reader keeps) or no valid JSON.
std::optional<WriteLockJson> wlock_parse(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->size() > kWriteLockMaxBytes) return std::nullopt;
  if (!utils::is_valid_utf8(*bytes) || bytes->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (utils::json_too_deep(*bytes)) return std::nullopt;
  WriteLockJson value = WriteLockJson::parse(*bytes, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A text as the number parsers read it: white space stripped at both ends and every decimal
// digit of any script as its ASCII digit; none when another character outside ASCII is in it.
std::optional<std::string> wlock_ascii_number_text(const std::string& text) {
  std::string ascii;
  for (char32_t c : utils::to_code_points(text)) {
    if (utils::is_space(c)) {
      ascii += ' ';
    } else if (c < 0x80) {
      ascii += static_cast<char>(c);
    } else if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
      ascii += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c)));
    } else {
      return std::nullopt;
    }
  }
  const std::size_t first = ascii.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return ascii.substr(first, ascii.find_last_not_of(' ') - first + 1);
}

// Removes a run of digits with single underscores between them from the front of `text`,
// appending the digits to `digits`; false when no such run starts there.
bool wlock_take_digits(std::string_view& text, std::string& digits) {
  std::size_t i = 0;
  bool any = false;
  while (i < text.size()) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits += text[i++];
      any = true;
    } else if (text[i] == '_' && any && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      ++i;
    } else {
      break;
    }
  }
  text.remove_prefix(i);
  return any;
}

// int(text) for a decimal integer literal; none for anything else or past 64 bits.
std::optional<std::int64_t> wlock_int_of_text(const std::string& text) {
  const std::optional<std::string> ascii = wlock_ascii_number_text(text);
  if (!ascii) return std::nullopt;
  std::string_view rest = *ascii;
  std::string digits;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    if (rest.front() == '-') digits += '-';
    rest.remove_prefix(1);
  }
  if (!wlock_take_digits(rest, digits) || !rest.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// float(text) for a finite decimal literal; none for anything else, the words for an
// infinity or NaN included (such a stamp would make a lock never or always old).
std::optional<double> wlock_float_of_text(const std::string& text) {
  const std::optional<std::string> ascii = wlock_ascii_number_text(text);
  if (!ascii) return std::nullopt;
  std::string_view rest = *ascii;
  std::string literal;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    if (rest.front() == '-') literal += '-';
    rest.remove_prefix(1);
  }
  const bool whole = wlock_take_digits(rest, literal);
  bool fraction = false;
  if (!rest.empty() && rest.front() == '.') {
    literal += '.';
    rest.remove_prefix(1);
    fraction = wlock_take_digits(rest, literal);
  }
  if (!whole && !fraction) return std::nullopt;
  if (!rest.empty() && (rest.front() == 'e' || rest.front() == 'E')) {
    literal += 'e';
    rest.remove_prefix(1);
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
      literal += rest.front();
      rest.remove_prefix(1);
    }
    if (!wlock_take_digits(rest, literal)) return std::nullopt;
  }
  if (!rest.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (error != std::errc() || end != literal.data() + literal.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The pid of a lock: a number (a fraction cut toward zero), a boolean or a string holding an
// integer literal. None for another kind of value or a number past 64 bits.
std::optional<std::int64_t> wlock_pid_of(const WriteLockJson& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // 2^63 is exact as a double; every finite double below it converts.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) return wlock_int_of_text(value.get<std::string>());
  return std::nullopt;
}

// The stamp of a lock: a number, a boolean or a string holding a float literal; finite.
std::optional<double> wlock_at_of(const WriteLockJson& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) {
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
  }
  if (value.is_string()) return wlock_float_of_text(value.get<std::string>());
  return std::nullopt;
}

// The holder that lock bytes name; none when the lock is unreadable: the bytes do not
// parse, are no JSON object, or their pid or at is of another kind than a number, a boolean
// or a numeric string. A missing pid or at counts as 0.
std::optional<WriteLockStamp> wlock_read_stamp(const std::string& bytes) {
  const std::optional<WriteLockJson> lock = wlock_parse(bytes);
  if (!lock || !lock->is_object()) return std::nullopt;
  WriteLockStamp stamp;
  if (const auto pid = lock->find("pid"); pid != lock->end()) {
    const std::optional<std::int64_t> value = wlock_pid_of(*pid);
    if (!value) return std::nullopt;
    stamp.pid = *value;
  }
  if (const auto at = lock->find("at"); at != lock->end()) {
    const std::optional<double> value = wlock_at_of(*at);
    if (!value) return std::nullopt;
    stamp.at = *value;
  }
  return stamp;
}

// A JSON value as Python's truth test sees it.
bool wlock_truthy(const WriteLockJson& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// The nonce a lock file holds, in text form; none when the file cannot be read, is no JSON
// object, or its nonce is missing, null, false, zero or empty.
std::optional<std::string> wlock_read_nonce(const fs::path& path) {
  const std::optional<WriteLockJson> lock = wlock_parse(wlock_read_bytes(path));
  if (!lock || !lock->is_object()) return std::nullopt;
  const auto nonce = lock->find("nonce");
  if (nonce == lock->end() || !wlock_truthy(*nonce)) return std::nullopt;
  if (nonce->is_string()) return nonce->get<std::string>();
  return utils::py_literal(*nonce);
}

// Whether the lock of these bytes may be taken from its holder. Liveness decides; the age
// only catches a holder that hangs or whose pid now names an unrelated process.
bool wlock_is_stale(const std::string& bytes, double now) {
  const std::optional<WriteLockStamp> stamp = wlock_read_stamp(bytes);
  if (!stamp || stamp->pid <= 0) return true;
  if (stamp->pid > std::numeric_limits<pid_t>::max() || !logging::is_process_alive(stamp->pid)) return true;
  return now - stamp->at > WRITE_LOCK_STALE_SECONDS;
}

// ", held by pid N for Ms", or empty text for an unreadable lock or a pid of 0 or less.
std::string wlock_holder_text(const std::string& bytes, double now) {
  const std::optional<WriteLockStamp> stamp = wlock_read_stamp(bytes);
  if (!stamp || stamp->pid <= 0) return {};
  const double held = std::max(std::trunc(now - stamp->at), 0.0);
  return fmt::format(", held by pid {} for {:.0f}s", stamp->pid, held);
}

std::string wlock_busy_message(const std::string& holder) {
  return "another process is writing this wiki (build or agent save in progress" + holder +
         "); retry when it completes";
}

// Moves `from` to `to` unless `to` exists. 0 on success, else the errno; EEXIST when `to`
// is taken. A file system that has no such rename gets a link and an unlink, which refuse a
// taken name in the same way.
int wlock_move_no_replace(const fs::path& from, const fs::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int refused = errno;
  if (refused != EINVAL && refused != ENOSYS && refused != EOPNOTSUPP) return refused;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Writes all of `text` to `fd`; false with errno set when a write fails.
bool wlock_write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

[[noreturn]] void wlock_fail(int code, const std::string& what, const fs::path& path) {
  throw std::system_error(code, std::generic_category(), fmt::format("cannot {} the wiki write lock {}", what, path.string()));
}

enum class WriteLockCreate { created, exists, unsupported };

// Creates the lock file with its payload whole: an unnamed file in the directory, written,
// then linked to the lock's name, which fails when the name is taken. No reader ever sees
// a lock file without its payload, and a crash leaves nothing behind. `unsupported` when
// the file system or /proc offers no such file.
WriteLockCreate wlock_create_whole(const fs::path& path, const std::string& payload) {
  const int fd = ::open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kWriteLockFileMode);
  if (fd < 0) return WriteLockCreate::unsupported;
  if (!wlock_write_all(fd, payload)) {
    const int code = errno;
    ::close(fd);
    wlock_fail(code, "write", path);
  }
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  const int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  const int code = errno;
  ::close(fd);
  if (linked == 0) return WriteLockCreate::created;
  return code == EEXIST ? WriteLockCreate::exists : WriteLockCreate::unsupported;
}

// Creates the lock file exclusively and writes its payload through the new descriptor.
WriteLockCreate wlock_create_exclusive(const fs::path& path, const std::string& payload) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, kWriteLockFileMode);
  if (fd < 0) {
    if (errno == EEXIST) return WriteLockCreate::exists;
    wlock_fail(errno, "create", path);
  }
  if (!wlock_write_all(fd, payload)) {
    const int code = errno;
    ::close(fd);
    wlock_fail(code, "write", path);
  }
  if (::close(fd) != 0 && errno != EINTR) wlock_fail(errno, "write", path);
  return WriteLockCreate::created;
}

}  // namespace

namespace detail {

// Removes the lock file only if it still holds the bytes judged stale; true when it did.
// The file is moved aside first, so the removal is tied to the file that was judged. A
// fresh lock moved by mistake goes back to its place, but never over a lock that a third
// writer took meanwhile: then that newer lock is the one the wiki has, and the moved one,
// which no writer can find at the lock's path any more, is deleted. No ".stale-" file stays.
bool steal_write_lock(const fs::path& path, const std::string& judged, const std::function<void()>& after_move) {
  fs::path sibling = path;
  sibling += kWriteLockStaleMark + wlock_random_nonce();
  if (::rename(path.c_str(), sibling.c_str()) != 0) return false;
  if (after_move) after_move();
  const std::optional<std::string> moved = wlock_read_bytes(sibling);
  if (moved && *moved == judged) {
    ::unlink(sibling.c_str());
    return true;
  }
  const int back = wlock_move_no_replace(sibling, path);
  if (back == EEXIST) ::unlink(sibling.c_str());
  return false;
}

}  // namespace detail

double system_wall_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

WikiWriteLock::WikiWriteLock(fs::path wiki_dir, WallClock clock)
    : wiki_dir_(std::move(wiki_dir)), clock_(clock ? std::move(clock) : WallClock(system_wall_clock)) {}

WikiWriteLock::~WikiWriteLock() { release(); }

fs::path WikiWriteLock::lock_path() const { return wiki_dir_ / WRITE_LOCK_FILE; }

void WikiWriteLock::acquire() {
  const fs::path path = lock_path();
  // Made, and checked, from the repository's root without following a link: the lock's own
  // operations below work on the lock's name and never follow one there.
  make_wiki_directory(wiki_dir_);
  const std::string nonce = wlock_random_nonce();
  // One payload for every attempt: its stamp is the time the acquire began.
  const std::string payload = wlock_payload(::getpid(), clock_(), nonce);
  for (int attempt = 0; attempt < WRITE_LOCK_ATTEMPTS; ++attempt) {
    WriteLockCreate outcome = wlock_create_whole(path, payload);
    if (outcome == WriteLockCreate::unsupported) outcome = wlock_create_exclusive(path, payload);
    if (outcome == WriteLockCreate::created) {
      // A third writer may have replaced the file in the gap; only a read-back proves it ours.
      if (wlock_read_nonce(path) != nonce) continue;
      nonce_ = nonce;
      refreshed_at_ = clock_();
      return;
    }
    const std::optional<std::string> judged = wlock_read_bytes(path);
    if (!judged) continue;  // gone meanwhile: the next attempt creates it
    if (*judged == payload) {
      // This acquire's own file, which another writer's lost steal had moved aside during
      // the read-back and then put back: it is this holding's, and nobody else's.
      nonce_ = nonce;
      refreshed_at_ = clock_();
      return;
    }
    // The snapshot is judged, not a second read: a file that vanished or was replaced since
    // is no reason to steal, and the message names the holder that was judged.
    if (!wlock_is_stale(*judged, clock_())) throw WikiBusyError(wlock_busy_message(wlock_holder_text(*judged, clock_())));
    detail::steal_write_lock(path, *judged);
  }
  throw WikiBusyError("could not acquire the wiki write lock");
}

void WikiWriteLock::refresh() {
  if (!nonce_) return;
  try {
    const double now = clock_();
    if (now - refreshed_at_ < WRITE_LOCK_REFRESH_SECONDS) return;
    // Re-stamping another writer's lock would clobber it: a stolen lock is left alone.
    if (wlock_read_nonce(lock_path()) != nonce_) return;
    atomic_write(lock_path(), wlock_payload(::getpid(), now, *nonce_));
    refreshed_at_ = now;
  } catch (const std::exception& error) {
    // The stamp stays as it was, so the next call writes again.
    const logging::Logger& logger = write_lock_logger();
    if (logger.enabled(logging::LogLevel::debug)) {
      logger.log(logging::LogLevel::debug, "wiki write-lock heartbeat failed", std::string(error.what()));
    }
  }
}

void WikiWriteLock::release() noexcept {
  const std::optional<std::string> taken = std::exchange(nonce_, std::nullopt);
  if (!taken) return;
  try {
    // A lock another writer took after judging this one dead stays: deleting it would let a
    // third writer in on top of it.
    if (wlock_read_nonce(lock_path()) != taken) return;
    ::unlink(lock_path().c_str());
  } catch (const std::exception&) {
    // Release runs however the writing ended; a failure here leaves a lock that turns stale.
  }
}

}  // namespace vantel_zorvane::wiki
