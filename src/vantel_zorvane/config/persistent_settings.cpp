/*
 * Copies settings from a persistent store into an environment that lacks them and remembers which
 * names it copied. adopt_user_settings checks the opt-out, reads the store through the given
 * reader, filters the entries, assigns them one by one and records each name in a process-wide
 * set. source_of later looks in that set to say where a value came from, so it can name the store
 * only after adoption has run.
 */
#include "vantel_zorvane/config/persistent_settings.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/text_values.h"

namespace vantel_zorvane::config {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.config.persistent_settings");
  return instance;
}

std::mutex adopted_lock;          // guards `adopted` only
// One set serves every Environment object, and names are folded to upper case both on insertion
// and on lookup.
std::set<std::string> adopted;  // upper-cased names this process adopted

std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> lookup(const std::string& name) const override {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }
  void assign(const std::string& name, const std::string& value) override {
    // Checked here because c_str() ends at the first NUL: without the test a name or value holding
    // one would be stored cut short.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      throw std::invalid_argument("illegal environment variable name");
    }
    // The overwrite flag must be 1: a variable that is set but empty counts as lacking, and with 0
    // it would keep its empty value.
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) throw std::invalid_argument("environment refused the entry");
  }
};

}  // namespace

Environment& process_environment() {
  static ProcessEnvironment environment;
  return environment;
}

std::map<std::string, std::string> read_persistent_environment() { return {}; }

bool opted_out(const Environment* environ) {
  const Environment& target = environ ? *environ : process_environment();
  std::string value = target.lookup(OPT_OUT).value_or("");
  // A non-empty OPT_OUT settles the question by itself, so the former name is not consulted even
  // when OPT_OUT holds a word that is not true.
  if (value.empty()) value = target.lookup(FORMER_OPT_OUT).value_or("");
  return utils::is_true_word(value);
}

std::vector<std::string> adopt_user_settings(Environment* environ, const Reader& read) {
  Environment& target = environ ? *environ : process_environment();
  if (opted_out(&target)) {
    logger().logf(logging::LogLevel::info, "%s is set: no setting is taken from %s", OPT_OUT, PERSISTENT);
    return {};
  }
  std::map<std::string, std::string> store;
  try {
    store = read ? read() : read_persistent_environment();
  } catch (const std::system_error& error) {
    // Only the error type's name: its message could carry content of the store.
    logger().logf(logging::LogLevel::warning,
                  "The persistent user environment could not be read (%s): only the process environment's %s* "
                  "and %s* settings apply",
                  "system_error", PREFIX, FORMER_PREFIX);
    return {};
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : store) {  // std::map: ascending by code point
    const std::string upper_name = upper(name);
    // The prefix is matched on the upper-cased name, so a lower-case spelling in the store
    // qualifies too, but the entry is looked up and assigned as the store spells it.
    if ((upper_name.rfind(PREFIX, 0) != 0 && upper_name.rfind(FORMER_PREFIX, 0) != 0) || value.empty()) continue;
    const auto current = target.lookup(name);
    if (current && !current->empty()) continue;
    try {
      target.assign(name, value);
    } catch (const std::invalid_argument&) {
      logger().logf(logging::LogLevel::warning, "%s of %s was not taken (%s)", name, PERSISTENT, "invalid_argument");
      // One refused entry does not stop the rest; it is neither returned nor recorded as adopted.
      continue;
    }
    result.push_back(name);
    std::lock_guard lock(adopted_lock);
    adopted.insert(upper(name));
  }
  if (!result.empty()) {
    // The values stay out of the log because settings under these prefixes can include an API key.
    logger().logf(logging::LogLevel::info, "Settings taken from %s, which the process environment lacked (names only): %s",
                  PERSISTENT, fmt::format("{}", fmt::join(result, ", ")));
  }
  return result;
}

std::optional<std::string> source_of(const std::string& name, const Environment* environ) {
  const Environment& target = environ ? *environ : process_environment();
  const auto value = target.lookup(name);
  if (!value || value->empty()) return std::nullopt;
  std::lock_guard lock(adopted_lock);
  return std::string(adopted.count(upper(name)) ? PERSISTENT : PROCESS);
}

}  // namespace vantel_zorvane::config
