// TypeScript module-file lookup over the set of indexed paths.
#include "vantel_zorvane/binding/ts_module_files.h"

#include <array>
#include <nlohmann/json.hpp>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/utils/json_depth.h"

namespace vantel_zorvane::binding {
namespace {

const logging::Logger& ts_module_files_logger() {
  static const logging::Logger logger("vantel_zorvane.binding.ts_module_files");
  return logger;
}

// Both members are views, so the text they point at must outlive the Try. The tables below point
// at literals, while _added builds one extension at run time and has to keep it alive itself.
struct Try {
  std::string_view extension;
  std::string_view kind;
};

// Declaration forms stand before their plain forms; the order is the test order.
constexpr std::array<std::string_view, 12> _WRITTEN_EXTENSIONS = {".d.ts", ".d.mts", ".d.cts", ".mjs", ".mts", ".cjs",
                                                                  ".cts",  ".ts",    ".js",    ".tsx", ".jsx", ".json"};

// Order is preference, since _added stops at the first candidate that is indexed: with a.ts and
// a.d.ts both indexed, a.ts wins.
constexpr std::array<Try, 5> _DEFAULT_TRIES = {
    {{".ts", TYPESCRIPT}, {".tsx", TYPESCRIPT}, {".d.ts", DECLARATION}, {".js", JAVASCRIPT}, {".jsx", JAVASCRIPT}}};
constexpr std::array<Try, 5> _JSX_TRIES = {
    {{".tsx", TYPESCRIPT}, {".ts", TYPESCRIPT}, {".d.ts", DECLARATION}, {".jsx", JAVASCRIPT}, {".js", JAVASCRIPT}}};
constexpr std::array<Try, 3> _ESM_TRIES = {{{".mts", TYPESCRIPT}, {".d.mts", DECLARATION}, {".mjs", JAVASCRIPT}}};
constexpr std::array<Try, 3> _CJS_TRIES = {{{".cts", TYPESCRIPT}, {".d.cts", DECLARATION}, {".cjs", JAVASCRIPT}}};

// The tries an extension stands for; empty for an extension of no table.
std::vector<Try> _tries(std::string_view extension) {
  if (extension.empty() || extension == ".ts" || extension == ".d.ts" || extension == ".js") {
    return {_DEFAULT_TRIES.begin(), _DEFAULT_TRIES.end()};
  }
  if (extension == ".tsx" || extension == ".jsx") return {_JSX_TRIES.begin(), _JSX_TRIES.end()};
  if (extension == ".mjs" || extension == ".mts" || extension == ".d.mts")
    return {_ESM_TRIES.begin(), _ESM_TRIES.end()};
  if (extension == ".cjs" || extension == ".cts" || extension == ".d.cts")
    return {_CJS_TRIES.begin(), _CJS_TRIES.end()};
  return {};
}

// The rows differ in length, so `count` tells how many entries are real. It must leave out the
// padding "": every path ends with an empty suffix, so testing it would accept any indexed path.
struct FieldFileRow {
  std::array<std::string_view, 4> extensions;
  std::size_t count;
  std::string_view kind;
};

// Extensions with which a package.json field names a file taken as written.
constexpr std::array<FieldFileRow, 2> _FIELD_FILE_KINDS = {{
    {{".ts", ".tsx", ".mts", ".cts"}, 4, TYPESCRIPT},
    {{".d.ts", ".d.mts", ".d.cts", ""}, 3, DECLARATION},
}};

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// Joins a name below a path: one "/" between, the name alone below "" or when absolute.
std::string join(std::string_view path, std::string_view name) {
  if (path.empty() || name.starts_with('/')) return std::string(name);
  if (path.ends_with('/')) return std::string(path) + std::string(name);
  return std::string(path) + "/" + std::string(name);
}

}  // namespace

namespace detail {

std::optional<std::string> repository_path(std::string_view path) {
  std::string result = storage::normalize_posix_path(path);
  if (result == ".." || result.starts_with("../") || result.starts_with('/')) return std::nullopt;
  if (result == ".") return std::string();
  return result;
}

}  // namespace detail

// The sets are static, so the returned reference stays valid. With two passes tried in order, a
// declaration found anywhere, even as a directory's index, comes before a JavaScript file of the
// written name.
const std::vector<Kinds>& passes(bool typescript_first) {
  static const std::vector<Kinds> typescript_then_javascript = {
      Kinds{std::string(TYPESCRIPT), std::string(DECLARATION)}, Kinds{std::string(JAVASCRIPT)}};
  static const std::vector<Kinds> all_at_once = {
      Kinds{std::string(TYPESCRIPT), std::string(DECLARATION), std::string(JAVASCRIPT)}};
  return typescript_first ? typescript_then_javascript : all_at_once;
}

std::string written_extension(std::string_view path) {
  // Compound forms must be met first: "a.d.ts" also ends with ".ts", and cutting only that would
  // leave the stem "a.d".
  for (const std::string_view extension : _WRITTEN_EXTENSIONS) {
    if (ends_with(path, extension)) return std::string(extension);
  }
  return {};
}

TsModuleFiles::TsModuleFiles(std::unordered_set<std::string> paths, ReadText read_text)
    : _paths(std::move(paths)), _read_text(std::move(read_text)) {}

std::optional<std::string> TsModuleFiles::lookup(std::string_view path, const Kinds& kinds) {
  const std::optional<std::string> stem = detail::repository_path(path);
  if (!stem) return std::nullopt;
  // Files come before directories: with util.ts and util/index.ts both indexed, "util" names
  // util.ts.
  if (auto found = _file(*stem, kinds)) return found;
  return _directory(*stem, kinds, /*package_json=*/true);
}

std::optional<std::string> TsModuleFiles::exact(std::string_view path) const {
  std::optional<std::string> normal = detail::repository_path(path);
  if (normal && _paths.contains(*normal)) return normal;
  return std::nullopt;
}

std::optional<std::string> TsModuleFiles::_file(const std::string& path, const Kinds& kinds) const {
  const std::size_t slash = path.rfind('/');
  const std::string_view last =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  // The dot counts only in the last segment, so "v1.2/util" has no extension. A dotted name that
  // replacement does not find is tried again whole: "user.service" first asks for
  // user.d.service.ts, then for user.service.ts.
  if (last.find('.') != std::string_view::npos) {
    if (auto found = _replaced(path, kinds)) return found;
  }
  return _added(path, "", kinds);
}

std::optional<std::string> TsModuleFiles::_replaced(const std::string& path, const Kinds& kinds) const {
  std::string extension = written_extension(path);
  // The path must have a dot in it, which _file has checked: without one rfind gives npos and
  // substr throws.
  if (extension.empty()) extension = path.substr(path.rfind('.'));
  return _added(path.substr(0, path.size() - extension.size()), extension, kinds);
}

std::optional<std::string> TsModuleFiles::_added(const std::string& stem, std::string_view extension,
                                           const Kinds& kinds) const {
  std::vector<Try> tries = _tries(extension);
  // An extension of no table can only be matched by a declaration: "theme.css" asks for
  // theme.d.css.ts. The string is declared at this level because the Try holds a view of it that
  // the loop below still reads.
  std::string own_declaration;
  if (tries.empty()) {
    own_declaration = ".d" + std::string(extension) + ".ts";
    tries.push_back(Try{own_declaration, DECLARATION});
  }
  for (const Try& attempt : tries) {
    if (!kinds.contains(attempt.kind)) continue;
    std::string candidate = stem + std::string(attempt.extension);
    if (_paths.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

// `package_json` is false when a field has already led here, which ends the recursion: a "main"
// that names a directory gets that directory's index, and no second manifest is read.
std::optional<std::string> TsModuleFiles::_directory(const std::string& path, const Kinds& kinds, bool package_json) {
  if (package_json) {
    const auto [types, main] = _package_fields(join(path, "package.json"));
    // Only one field is followed. If "types" is chosen and leads nowhere, "main" is not tried and
    // the search goes on to the index. A pass of JavaScript alone skips "types" and uses "main".
    const bool use_types = kinds.contains(DECLARATION) && types && !types->empty();
    const std::optional<std::string>& field = use_types ? types : main;
    if (field) {
      // No root test here: a field leading above the root stays "../..." and matches nothing.
      std::string target = storage::normalize_posix_path(join(path, *field));
      // The root is written "" here, so that join gives "index" below it and not "./index".
      if (target == ".") target.clear();
      if (auto found = _field_file(target, kinds)) return found;
    }
  }
  return _file(join(path, "index"), kinds);
}

std::optional<std::string> TsModuleFiles::_field_file(const std::string& path, const Kinds& kinds) {
  // A field that names a TypeScript or declaration file is taken as written; going straight to
  // _file would let lib/a.d.ts lose to lib/a.ts. Other names, "lib/a.js" among them, go through
  // _file and may give lib/a.ts.
  for (const FieldFileRow& row : _FIELD_FILE_KINDS) {
    if (!kinds.contains(row.kind)) continue;
    for (std::size_t i = 0; i < row.count; ++i) {
      if (ends_with(path, row.extensions[i]) && _paths.contains(path)) return path;
    }
  }
  if (auto found = _file(path, kinds)) return found;
  return _directory(path, kinds, /*package_json=*/false);
}

TsModuleFiles::Fields TsModuleFiles::_package_fields(const std::string& manifest) {
  if (auto cached = _fields.find(manifest); cached != _fields.end()) return cached->second;
  Fields fields;
  std::optional<std::string> text;
  if (_paths.contains(manifest)) text = _read_text(manifest);
  if (text && utils::json_too_deep(*text)) {
    ts_module_files_logger().logf(logging::LogLevel::warning, "Cannot read %s: it nests deeper than %d levels; its entry fields are ignored",
                                  manifest, utils::MAX_JSON_DEPTH);
    text.reset();
  }
  if (text) {
    // With exceptions off, malformed text comes back as a discarded value, so a bad manifest costs
    // its fields and not the whole lookup.
    const nlohmann::json data = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (data.is_discarded()) {
      ts_module_files_logger().logf(logging::LogLevel::warning, "Cannot read %s: its entry fields are ignored", manifest);
    } else if (data.is_object()) {
      auto member = [&data](const char* key) -> const nlohmann::json* {
        auto found = data.find(key);
        return found == data.end() ? nullptr : &*found;
      };
      const nlohmann::json* typings = member("typings");
      // "typings" wins over "types" when it is a string; a "typings" of another type counts as
      // absent.
      const nlohmann::json* declared = typings != nullptr && typings->is_string() ? typings : member("types");
      const nlohmann::json* main = member("main");
      if (declared != nullptr && declared->is_string()) fields.first = declared->get<std::string>();
      if (main != nullptr && main->is_string()) fields.second = main->get<std::string>();
    }
  }
  // Empty results are stored too, so a missing or unreadable manifest is looked at, and warned
  // about, once. An exception from _read_text leaves before this line, and then nothing is cached.
  _fields.emplace(manifest, fields);
  return fields;
}

}  // namespace vantel_zorvane::binding
