/*
 * Turns the path of one manifest into a `Manifest`, or into none when the file is no manifest, is
 * gone or cannot be read. .NET projects and build.gradle files are answered from the file name
 * alone; for the others the text is fetched, checked as UTF-8 and handed to the format reader. A
 * failure of either step goes to `report`, which warns once for each path and content and
 * afterwards logs only at debug level.
 */
#include "vantel_zorvane/structure/manifest_reader.h"

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/structure/manifest_formats.h"
#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::structure {

namespace {

const logging::Logger& manifest_reader_logger() {
  static const logging::Logger logger("vantel_zorvane.structure.manifest_reader");
  return logger;
}

constexpr std::array<std::string_view, 3> DOTNET_PROJECT_EXTENSIONS = {".csproj", ".fsproj", ".vbproj"};
constexpr std::string_view SOLUTION_EXTENSION = ".sln";

// The error's dynamic type, demangled, so that the log shows which reader refused it.
std::string error_kind(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // `__cxa_demangle` returns a buffer from `malloc`, so the pointer has to release it with
  // `std::free` and not with `delete`.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

}  // namespace

std::optional<Manifest> ManifestReader::read(const std::string& path, bool probe) const {
  const std::size_t slash = path.rfind('/');
  const std::string file_name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file_name.rfind('.');
  // The split is at the last dot: "Shop.Api.csproj" gives the stem "Shop.Api" and the extension
  // ".csproj". Only the extension is lower-cased, as the stem may become the unit's name.
  const std::string stem = dot == std::string::npos ? std::string() : file_name.substr(0, dot);
  const std::string extension = utils::lower(dot == std::string::npos ? file_name : file_name.substr(dot));

  for (std::string_view project : DOTNET_PROJECT_EXTENSIONS) {
    if (extension == project) {
      Manifest manifest;
      manifest.package = true;
      manifest.name = stem;
      // The empty container is the project's own directory, so its direct subdirectories are the
      // modules, joined to the name with a dot.
      manifest.containers = {""};
      manifest.separator = ".";
      return manifest;
    }
  }
  if (file_name == "build.gradle" || file_name == "build.gradle.kts") {
    Manifest manifest;
    manifest.package = true;
    manifest.containers = {detail::SOURCE_CONTAINER};
    return manifest;
  }
  detail::FormatReader reader = detail::format_reader(file_name);
  // Solutions have no fixed file name, so `format_reader` cannot know them and the extension
  // decides.
  const bool solution = reader == nullptr && extension == SOLUTION_EXTENSION;
  if (solution) reader = detail::read_solution;
  if (reader == nullptr) return std::nullopt;

  // Every failure of this one manifest stays here, so that the detection goes on with the
  // rest; only running out of memory passes.
  std::optional<std::string> text;
  try {
    text = read_text_(path);
    // Thrown inside the `try`, so bad text takes the same way out as a failed read.
    if (text && !utils::is_valid_utf8(*text)) throw ManifestError("its text is not valid UTF-8");
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    // No text is passed, even when it was read and is not UTF-8, so all failures of this step
    // share one key for the path.
    report(path, std::nullopt, error);
    return std::nullopt;
  }
  if (!text) {
    if (!probe) manifest_reader_logger().logf(logging::LogLevel::debug, "Project units: %s is gone since it was indexed", path);
    return std::nullopt;
  }
  Manifest manifest;
  try {
    manifest = reader(*text);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    report(path, text, error);
    return std::nullopt;
  }
  // The text of a solution does not give its name; the file name does.
  if (solution) manifest.name = stem;
  return manifest;
}

void ManifestReader::report(const std::string& path, const std::optional<std::string>& text,
                            const std::exception& error) const {
  // The key joins the path and the hash of the text, so an edited manifest that is still broken
  // warns again. The NUL keeps the two parts apart, since a path cannot hold one.
  std::string key = path;
  key += '\0';
  key += utils::sha256_hex(text ? *text : std::string());
  if (noted_.contains(key)) {
    manifest_reader_logger().logf(logging::LogLevel::debug, "Project units: %s is still left out: %s", path, error.what());
    return;
  }
  // Noted before the level is checked, so the problem counts as reported even when warnings are
  // switched off.
  noted_.add(key);
  const logging::Logger& logger = manifest_reader_logger();
  if (!logger.enabled(logging::LogLevel::warning)) return;
  logger.log(logging::LogLevel::warning,
             fmt::sprintf("Project units: %s is left out (%s); what it declares falls back to the rules below it", path,
                          error.what()),
             fmt::format("{}: {}", error_kind(error), error.what()));
}

}  // namespace vantel_zorvane::structure
