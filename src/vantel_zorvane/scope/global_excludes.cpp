// Asking git for the global excludes file.
#include "vantel_zorvane/scope/global_excludes.h"

#include <cstdlib>
#include <string>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::scope {
namespace {

// Runs git config in the repository and turns its answer into the path of the global excludes
// file. core_excludes_file decides by exit code and output: a configured path, the default under
// the configuration home when the key is unset, or nothing after a warning through the shared
// logger.
const logging::Logger& excludes_logger() {
  static const logging::Logger logger("vantel_zorvane.scope.global_excludes");
  return logger;
}

std::string strip(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::filesystem::path home_directory() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::filesystem::path(home) : std::filesystem::path("~");
}

}  // namespace

std::optional<std::filesystem::path> core_excludes_file(const std::filesystem::path& root, double timeout_s) {
  utils::ProcessResult result;
  try {
    // With --path git expands a leading "~/" itself, so the value needs no home lookup here.
    result = utils::run_process({"git", "config", "--path", "--get", "core.excludesFile"},
                                utils::ProcessOptions{root, timeout_s});
  } catch (const utils::ProcessError& error) {
    excludes_logger().logf(logging::LogLevel::warning, "Cannot ask git for core.excludesFile in %s: %s", root.string(),
                           std::string(error.what()));
    return std::nullopt;
  }
  std::string value = strip(utils::decode_utf8_replace(result.stdout_bytes));
  if (result.exit_code == 0 && !value.empty()) {
    std::filesystem::path named = value;
    // A relative value is taken from the repository root, not from this process's working
    // directory.
    return named.is_absolute() ? named : root / named;
  }
  // git config exits with 1 when the key is not set, which is a normal answer and brings in git's
  // default location without a warning.
  if (result.exit_code == 1) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset and falls back to ".config" under the home
    // directory.
    std::filesystem::path config_home =
        (xdg != nullptr && *xdg != '\0') ? std::filesystem::path(xdg) : home_directory() / ".config";
    return config_home / "git" / "ignore";
  }
  excludes_logger().logf(logging::LogLevel::warning, "git config core.excludesFile failed in %s (%d): %s", root.string(),
                         result.exit_code, strip(utils::decode_utf8_replace(result.stderr_bytes)));
  return std::nullopt;
}

}  // namespace vantel_zorvane::scope
