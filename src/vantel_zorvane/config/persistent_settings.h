// Adoption, at daemon start, of the decision model's settings (`VANTEL_ZORVANE_DECISION_*`, and
// the older `VANTEL_ZORVANE_QIV_*`) that the
// user's persistent environment holds and the process environment lacks, and where a value
// came from for the status check. The persistent environment exists on Windows only (the
// registry key HKCU\Environment); elsewhere `read_persistent_environment` reads nothing and returns an empty
// mapping, and the reader is a seam so the adoption rules are tested through an injected one.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vantel_zorvane::config {

// The name prefixes of the decision model's settings, the only variables adopted: the current
// one and its older spelling.
inline constexpr const char* PREFIX = "VANTEL_ZORVANE_DECISION_";
inline constexpr const char* FORMER_PREFIX = "VANTEL_ZORVANE_QIV_";
// A true word here turns adoption off; the older name counts while this one is unset.
inline constexpr const char* OPT_OUT = "VANTEL_ZORVANE_NO_PERSISTENT_SETTINGS";
inline constexpr const char* FORMER_OPT_OUT = "VANTEL_ZORVANE_NO_DRAVMEL";
inline constexpr const char* PROCESS = "the process environment";
inline constexpr const char* PERSISTENT = "the persistent user environment (HKCU\\Environment)";

// A store reader: name to value. Throws std::system_error when the store cannot be read.
using Reader = std::function<std::map<std::string, std::string>()>;

// An environment to read and complete. `assign` throws std::invalid_argument for an entry the
// environment refuses (an illegal name, an over-long value).
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> lookup(const std::string& name) const = 0;
  virtual void assign(const std::string& name, const std::string& value) = 0;
};

// The process environment (getenv / setenv). Assignments are not thread-safe against other
// readers of the environment, which is why the daemon adopts before it starts other threads.
Environment& process_environment();

// The persistent user environment; empty off Windows.
std::map<std::string, std::string> read_persistent_environment();

// Whether `environ` (default: the process's) sets OPT_OUT to a true word (FORMER_OPT_OUT when
// OPT_OUT is unset or empty).
bool opted_out(const Environment* environ = nullptr);

// Puts each PREFIX or FORMER_PREFIX value of the store that `environ` lacks (absent or empty) into it; returns
// the adopted names in ascending order. An unreadable store or a refused entry is a warning.
std::vector<std::string> adopt_user_settings(Environment* environ = nullptr, const Reader& read = {});

// PERSISTENT when this process adopted `name`, else PROCESS; nothing when unset or empty.
std::optional<std::string> source_of(const std::string& name, const Environment* environ = nullptr);

}  // namespace vantel_zorvane::config
