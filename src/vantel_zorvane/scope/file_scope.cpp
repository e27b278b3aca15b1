// The indexer's file scope.
#include "vantel_zorvane/scope/file_scope.h"

#include "vantel_zorvane/utils/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/scope/global_excludes.h"
#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/language_registry.h"

namespace vantel_zorvane::scope {
namespace fs = std::filesystem;

// After construction `config_` always holds a value, which the other methods rely on when they
// dereference it unchecked. The language set is filled here and only read afterwards, so it needs
// no lock.
FileScope::FileScope(fs::path repo_root, std::optional<config::Config> config)
    : repo_root_(std::move(repo_root)), config_(std::move(config)) {
  // The settings in effect, as the `config` tool lists them: a broken file or value is a
  // warning and never stops indexing.
  if (!config_) config_ = config::load_effective_config(repo_root_, config::BadFile::warn);
  if (config_->values.contains("index")) {
    const auto& index = config_->values.at("index");
    // A missing key or a value that is no array leaves the set empty, and entries that are not
    // strings are passed over: ["a", 3, "b"] gives a and b.
    if (index.contains("no_parser_languages") && index.at("no_parser_languages").is_array()) {
      for (const auto& name : index.at("no_parser_languages")) {
        if (name.is_string()) no_parser_languages_.insert(name.get<std::string>());
      }
    }
  }
}

// The reference outlives the lock because `limits_` is not reset once built. If building throws,
// the pointer is still null and the next call tries again.
const IndexLimits& FileScope::limits() {
  std::lock_guard lock(limits_mutex_);
  if (!limits_) {
    nlohmann::ordered_json section =
        config_->values.contains("index") ? config_->values.at("index") : nlohmann::ordered_json::object();
    limits_ = std::make_unique<IndexLimits>(IndexLimits::from_section(section));
  }
  return *limits_;
}

IndexScope& FileScope::scope() {
  std::lock_guard lock(scope_mutex_);
  if (!scope_) {
    double timeout = git_timeout_s();
    // Both sources capture the time limit by value and not `this`, so they stay usable without
    // reference to this object.
    ExcludesFileSource source = [timeout](const fs::path& root) { return core_excludes_file(root, timeout); };
    TrackedFilesSource tracked = [timeout](const fs::path& root) { return tracked_files(root, timeout); };
    // limits() takes its own lock while the scope's is held. Code run under the limits lock must
    // therefore not call scope(), or two threads could block each other.
    scope_ = std::make_unique<IndexScope>(repo_root_, limits(), source, tracked);
  }
  return *scope_;
}

// Whole numbers count too, so 5 becomes 5.0; a missing key or a value of another type, such as
// "5", gives the default.
double FileScope::git_timeout_s() const {
  const auto& values = config_->values;
  if (values.contains("index") && values.at("index").contains("git_timeout_s") &&
      values.at("index").at("git_timeout_s").is_number()) {
    return values.at("index").at("git_timeout_s").get<double>();
  }
  return DEFAULT_GIT_TIMEOUT_S;
}

std::optional<std::string> FileScope::get_language(const fs::path& file_path) const {
  auto language = parsing::detect_language(file_path.string());
  if (!language) return std::nullopt;
  return std::string(*language);
}

bool FileScope::is_supported(const fs::path& file_path) const { return parsing::is_supported(file_path.string()); }

// An unregistered language, one without a grammar and one listed in the configuration each give
// false.
bool FileScope::reports_parse_errors(const std::string& language) const {
  const auto* entry = utils::LANGUAGES().get(language);
  if (entry == nullptr) return false;
  if (!entry->grammar) return false;
  return no_parser_languages_.count(language) == 0;
}

std::string FileScope::read_file_no_follow(const fs::path& file_path, models::FileStatus* read_status) {
  std::optional<long long> max_bytes = limits().max_file_bytes;
  struct stat status {};
  utils::FileReadOptions options{.no_follow = true, .status = read_status ? &status : nullptr};
  // The sign is tested before the cast, since -1 would turn into a huge unsigned size. An absent
  // or negative limit leaves the option unset.
  if (max_bytes && *max_bytes >= 0) options.limit = static_cast<std::size_t>(*max_bytes);
  utils::FileReadError failure;
  auto bytes = utils::read_regular_file(file_path, failure, options);
  if (bytes) {
    if (read_status) *read_status = file_status(status);
    return std::move(*bytes);
  }
  // A link and an oversized file get exception types of their own, so these tests must precede the
  // general error at the end.
  if (failure.code == ELOOP) throw SymlinkError(fmt::format("{} is a symbolic link", file_path.string()));
  if (failure.code == EFBIG) {
    throw std::length_error(fmt::format("{} is larger than {} bytes", file_path.string(), *max_bytes));
  }
  if (failure.not_regular) {
    // EINVAL does not confirm absence, so read_failure reports such a path as a read error and not
    // as gone.
    throw std::system_error(EINVAL, std::generic_category(), file_path.string() + " is not a regular file");
  }
  // The original error number is carried along, which lets read_failure recognise a file that
  // vanished.
  throw std::system_error(failure.code, std::generic_category(), file_path.string());
}

std::string FileScope::compute_hash(std::string_view content) { return utils::sha256_hex(content); }

// "src/.gitignore" and ".gitignore" refresh the scope; "src/a.gitignore" does not, as the whole
// last component is compared.
void FileScope::refresh_scope_on_ignore_file(const std::string& relative_path) {
  auto slash = relative_path.rfind('/');
  std::string last = slash == std::string::npos ? relative_path : relative_path.substr(slash + 1);
  if (last == IGNORE_FILE_NAME) scope().refresh();
}

Discovery FileScope::discover(const ErrorLog& error_log, const DirectoryLister& lister) {
  DiscoveryOptions options;
  options.git_timeout_s = git_timeout_s();
  options.lister = lister;
  // The qualifier is needed: inside the class, plain `discover` would name this member and not the
  // free function.
  return scope::discover(scope(), skips_, error_log, options);
}

std::vector<fs::path> FileScope::discover_files(const ErrorLog& error_log) {
  std::vector<fs::path> paths;
  // The loop's range is a member of the returned temporary, which therefore lives until the loop
  // ends. Unobserved files and unlisted directories are dropped here and reach the caller only
  // through `error_log`.
  for (const auto& found : discover(error_log).found) paths.push_back(found.path);
  return paths;
}

}  // namespace vantel_zorvane::scope
