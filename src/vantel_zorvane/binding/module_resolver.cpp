// Resolving import specifiers to repository files.
//
// JavaScript and TypeScript: the governing configuration of a file is the nearest
// tsconfig.json (else jsconfig.json) in its directory or above, with its `extends` chain
// merged. A relative specifier is looked up beside the importing file; a bare one through
// `paths`, then `baseUrl`, then the packages of the repository's own workspace (the root's
// package too: a package's tests import it by its name), each through its manifest's
// `exports` or entry fields, else as its directory; what still names nothing is external.
// Python: relative imports climb from the importing package, absolute ones are sought
// under the package roots. Configuration files live in the work tree and need not be
// indexed, so they are read from disk, always inside the root.
#include "vantel_zorvane/binding/module_resolver.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "vantel_zorvane/binding/package_exports.h"
#include "vantel_zorvane/binding/project_usings.h"
#include "vantel_zorvane/binding/ts_module_files.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/json_depth.h"
#include "vantel_zorvane/utils/path_separators.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::binding {
namespace {

using nlohmann::json;

// A configuration or manifest larger than this is not a real one; it is not read.
constexpr std::size_t MAX_CONFIG_BYTES = 4u * 1024 * 1024;
// The names read from one directory when looking for a C# project file.
constexpr std::size_t MAX_LISTED_NAMES = 10000;
// Disk checks, and package answers, remembered per resolver; past this many of a kind,
// answers are no longer kept.
constexpr std::size_t MAX_CACHED_DISK_CHECKS = 1u << 16;
// `extends` chains deeper than this are cut (TypeScript itself has no limit; real chains
// are two or three long).
constexpr int MAX_EXTENDS_DEPTH = 16;
// Configurations read for one chain at the most: diamonds are read once per way down.
constexpr int MAX_CHAIN_CONFIGS = 64;
// The segments a Rust module path is read to.
constexpr std::size_t MAX_RUST_PATH_SEGMENTS = 16;

const logging::Logger& resolver_logger() {
  static const logging::Logger logger("vantel_zorvane.binding.module_resolver");
  return logger;
}

std::string join(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (name.empty()) return std::string(directory);
  return std::string(directory) + "/" + std::string(name);
}

bool is_relative_specifier(std::string_view specifier) {
  return specifier == "." || specifier == ".." || specifier.starts_with("./") || specifier.starts_with("../");
}

std::string lowercase(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return result;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

constexpr std::array<std::string_view, 8> JS_EXTENSIONS = {".js", ".jsx", ".mjs", ".cjs",
                                                           ".ts", ".tsx", ".mts", ".cts"};

bool is_js_path(std::string_view path) {
  return std::any_of(JS_EXTENSIONS.begin(), JS_EXTENSIONS.end(), [&](std::string_view e) { return path.ends_with(e); });
}

bool is_python_path(std::string_view path) { return path.ends_with(".py") || path.ends_with(".pyi"); }

bool is_identifier_segment(std::string_view segment) {
  if (segment.empty()) return false;
  return std::all_of(segment.begin(), segment.end(), [](unsigned char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
  });
}

}  // namespace

namespace detail {

std::string strict_config_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  std::size_t pending_comma = std::string::npos;  // index in `out` of a comma not yet known to be kept
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      pending_comma = std::string::npos;
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, text.size());
      out.append(text.substr(start, i - start));
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      out += ' ';
    } else if (c == ',') {
      pending_comma = out.size();
      out += c;
      ++i;
    } else if (c == '}' || c == ']') {
      if (pending_comma != std::string::npos) out[pending_comma] = ' ';
      pending_comma = std::string::npos;
      out += c;
      ++i;
    } else {
      if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r')) pending_comma = std::string::npos;
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace detail

namespace {

// What a configuration chain says about module lookup, with every path made a
// repository path.
struct CompilerSettings {
  std::optional<std::string> base_url;           // repository path; "" for the root
  bool base_url_outside = false;                 // baseUrl leads above the root: it names nothing
  std::optional<json> paths;                     // the `paths` object as written
  std::string paths_base;                        // the directory `paths` targets are relative to without baseUrl
  std::optional<std::string> module_resolution;  // lowercased
  std::optional<std::string> module;             // lowercased
  std::optional<std::string> target;             // lowercased
};

struct Config {
  CompilerSettings settings;
  bool typescript_first = true;
};

// What a path is on disk; `none` also for a path that cannot be stat'ed or leaves the root.
enum class DiskKind { none, file, directory };

// A package of the repository's workspace, as its package.json declares it.
struct WorkspacePackage {
  std::string name;
  std::string directory;  // "" for the root
  // The manifest's `exports`, null when it has none.
  nlohmann::ordered_json exports;
  // Its entry fields (entry_targets), read where it has no `exports`.
  std::vector<std::string> entries;
};

// How much a file found for a package's entry is its source: a TypeScript source before
// JavaScript, and either before a declaration file, which a build writes.
int source_rank(std::string_view path) {
  const std::string extension = written_extension(path);
  if (extension.starts_with(".d.")) return 2;
  if (extension == ".ts" || extension == ".tsx" || extension == ".mts" || extension == ".cts") return 0;
  if (extension == ".js" || extension == ".jsx" || extension == ".mjs" || extension == ".cjs") return 1;
  return 3;
}

}  // namespace

struct ModuleResolver::State {
  std::filesystem::path root;
  std::filesystem::path canonical_root;
  std::unordered_set<std::string> directories;         // every directory holding an indexed file ("" included)
  std::unordered_set<std::string> python_directories;  // every directory holding an indexed Python file
  std::unique_ptr<TsModuleFiles> lookup;
  std::unique_ptr<ProjectUsings> csharp_usings;  // made on the first question
  // Directory -> the configuration governing files there (none: no configuration file).
  std::unordered_map<std::string, std::optional<Config>> configs_by_directory;
  std::unordered_map<std::string, std::optional<CompilerSettings>> parsed_configs;     // config path -> settings
  std::optional<std::vector<WorkspacePackage>> workspace_packages;
  std::unordered_map<std::string, DiskKind> disk_kinds;  // repository path -> what it is on disk
  // Directory -> the package of JavaScript files there (see package_of).
  std::unordered_map<std::string, std::string> js_packages;
  // Directory -> the outermost package holding it, or none (see outermost_package).
  std::unordered_map<std::string, std::optional<std::string>> python_packages;

  // The indexed paths, held by the lookup.
  const std::unordered_set<std::string>& paths() const { return lookup->paths(); }

  // Repository path -> inside-root absolute path, or none when it leaves the root (through
  // ".." or a symbolic link).
  std::optional<std::filesystem::path> inside(const std::string& path) const {
    const std::optional<std::string> normal = detail::repository_path(path);
    if (!normal) return std::nullopt;
    const std::filesystem::path full = normal->empty() ? root : root / *normal;
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(full, error);
    if (error) return std::nullopt;
    const auto mismatch = std::mismatch(canonical_root.begin(), canonical_root.end(), real.begin(), real.end());
    if (mismatch.first != canonical_root.end()) return std::nullopt;
    return real;
  }

  std::unordered_map<std::string, std::optional<ModuleResolver::GoModule>> go_modules;  // directory -> its module

  std::optional<std::string> read_text(const std::string& path) const {
    const std::optional<std::filesystem::path> full = inside(path);
    if (!full) return std::nullopt;
    utils::FileReadError error;
    utils::FileReadOptions options;
    options.limit = MAX_CONFIG_BYTES;
    return utils::read_regular_file(*full, error, options);
  }

  DiskKind disk_kind(const std::string& path) {
    if (auto cached = disk_kinds.find(path); cached != disk_kinds.end()) return cached->second;
    DiskKind kind = DiskKind::none;
    if (const std::optional<std::filesystem::path> full = inside(path)) {
      struct stat info {};
      if (::stat(full->c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) kind = DiskKind::file;
        if (S_ISDIR(info.st_mode)) kind = DiskKind::directory;
      }
    }
    if (disk_kinds.size() < MAX_CACHED_DISK_CHECKS) disk_kinds.emplace(path, kind);
    return kind;
  }

  // A regular file or directory on disk.
  bool exists_on_disk(const std::string& path) { return disk_kind(path) != DiskKind::none; }
  bool is_directory_on_disk(const std::string& path) { return disk_kind(path) == DiskKind::directory; }

  bool is_file(const std::string& path) { return paths().contains(path) || exists_on_disk(path); }
  bool is_directory(const std::string& path) { return directories.contains(path) || exists_on_disk(path); }

  // ---- configuration ----------------------------------------------------------------

  std::optional<json> read_config_json(const std::string& path) {
    const std::optional<std::string> text = read_text(path);
    if (!text) return std::nullopt;
    const std::string strict = detail::strict_config_json(*text);
    if (utils::json_too_deep(strict)) {
      resolver_logger().logf(logging::LogLevel::warning, "Cannot read %s: it nests deeper than %d levels; its settings are ignored",
                             path, utils::MAX_JSON_DEPTH);
      return std::nullopt;
    }
    json data = json::parse(strict, nullptr, /*allow_exceptions=*/false);
    if (data.is_discarded()) {
      resolver_logger().logf(logging::LogLevel::warning, "Cannot read %s: its settings are ignored", path);
      return std::nullopt;
    }
    if (!data.is_object()) return std::nullopt;
    return data;
  }

  // A package.json as JSON with its keys in the order written, which orders the
  // conditions of its `exports`; none for a file that is no JSON object.
  std::optional<nlohmann::ordered_json> read_manifest_json(const std::string& path) {
    const std::optional<std::string> text = read_text(path);
    if (!text) return std::nullopt;
    const std::string strict = detail::strict_config_json(*text);
    if (utils::json_too_deep(strict)) return std::nullopt;
    nlohmann::ordered_json data = nlohmann::ordered_json::parse(strict, nullptr, /*allow_exceptions=*/false);
    if (data.is_discarded() || !data.is_object()) return std::nullopt;
    return data;
  }

  // The configuration file an `extends` entry of the configuration at `from` names.
  std::optional<std::string> extended_path(const std::string& from, const std::string& entry) {
    const std::string directory = utils::parent_folder(from);
    auto regular = [this](const std::string& candidate) -> std::optional<std::string> {
      const std::optional<std::string> normal = detail::repository_path(candidate);
      if (!normal || normal->empty()) return std::nullopt;
      if (paths().contains(*normal) || disk_kind(*normal) == DiskKind::file) return normal;
      return std::nullopt;
    };
    if (is_relative_specifier(entry)) {
      const std::string joined = join(directory, entry);
      if (auto found = regular(joined)) return found;
      if (!entry.ends_with(".json")) return regular(joined + ".json");
      return std::nullopt;
    }
    if (entry.starts_with('/')) return std::nullopt;  // a machine path, outside the repository
    // A package form: node_modules of the configuration's directory and of every directory
    // above it, up to the root.
    std::optional<std::string> directory_walk = directory;
    while (directory_walk) {
      const std::string package = join(join(*directory_walk, "node_modules"), entry);
      if (auto found = regular(package)) return found;
      if (!entry.ends_with(".json")) {
        if (auto found = regular(package + ".json")) return found;
      }
      if (const std::optional<json> manifest = read_config_json(join(package, "package.json"))) {
        const auto field = manifest->find("tsconfig");
        if (field != manifest->end() && field->is_string()) {
          if (auto found = regular(join(package, field->get<std::string>()))) return found;
        }
      }
      if (auto found = regular(join(package, "tsconfig.json"))) return found;
      if (directory_walk->empty()) break;
      directory_walk = utils::parent_folder(*directory_walk);
    }
    return std::nullopt;
  }

  // The merged settings of the configuration at `path` and its `extends` chain. A chain
  // that comes back to a configuration already on it, or grows past MAX_EXTENDS_DEPTH,
  // ends there; a configuration that two entries extend applies once for each, as the
  // compiler merges it. Iterative: the chain is collected first, then merged from its far
  // end.
  std::optional<CompilerSettings> settings_of(const std::string& path) {
    if (auto cached = parsed_configs.find(path); cached != parsed_configs.end()) return cached->second;
    struct Pending {
      std::string path;
      json data;
    };
    // Depth-first order of the chain, each configuration after everything it extends.
    std::vector<Pending> order;
    std::unordered_set<std::string> on_chain;
    struct Frame {
      std::string path;
      int depth;
      std::optional<json> data;
      std::vector<std::string> extends;
      std::size_t next = 0;
    };
    std::vector<Frame> stack;
    int opened = 0;
    auto open = [&](const std::string& config, int depth) -> bool {
      if (on_chain.contains(config) || depth > MAX_EXTENDS_DEPTH || opened >= MAX_CHAIN_CONFIGS) return false;
      std::optional<json> data = read_config_json(config);
      if (!data) return false;
      ++opened;
      on_chain.insert(config);
      Frame frame{config, depth, std::move(data), {}, 0};
      const auto extends = frame.data->find("extends");
      if (extends != frame.data->end()) {
        std::vector<std::string> entries;
        if (extends->is_string()) entries.push_back(extends->get<std::string>());
        if (extends->is_array()) {
          for (const json& entry : *extends) {
            if (entry.is_string()) entries.push_back(entry.get<std::string>());
          }
        }
        for (const std::string& entry : entries) {
          if (auto target = extended_path(config, entry)) frame.extends.push_back(*target);
        }
      }
      stack.push_back(std::move(frame));
      return true;
    };
    if (!open(path, 0)) {
      parsed_configs.emplace(path, std::nullopt);
      return std::nullopt;
    }
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.extends.size()) {
        const std::string next = top.extends[top.next++];
        open(next, top.depth + 1);
        continue;
      }
      on_chain.erase(top.path);
      order.push_back(Pending{top.path, std::move(*top.data)});
      stack.pop_back();
    }
    CompilerSettings merged;
    for (const Pending& config : order) {
      const auto options = config.data.find("compilerOptions");
      if (options == config.data.end() || !options->is_object()) continue;
      const std::string directory = utils::parent_folder(config.path);
      if (auto base = options->find("baseUrl"); base != options->end() && base->is_string()) {
        merged.base_url = detail::repository_path(join(directory, base->get<std::string>()));
        merged.base_url_outside = !merged.base_url;
      }
      if (auto map = options->find("paths"); map != options->end() && map->is_object()) {
        merged.paths = *map;
        merged.paths_base = directory;
      }
      auto text_option = [&](const char* key, std::optional<std::string>& field) {
        if (auto value = options->find(key); value != options->end() && value->is_string()) {
          field = lowercase(value->get<std::string>());
        }
      };
      text_option("moduleResolution", merged.module_resolution);
      text_option("module", merged.module);
      text_option("target", merged.target);
    }
    parsed_configs.emplace(path, merged);
    return merged;
  }

  static bool typescript_first(const CompilerSettings& settings) {
    std::string mode;
    if (settings.module_resolution) {
      mode = *settings.module_resolution;
    } else {
      // TypeScript's default follows `module`, whose own default follows `target`.
      std::string module = settings.module.value_or("");
      if (module.empty()) {
        const std::string target = settings.target.value_or("es5");
        module = target == "es3" || target == "es5" ? "commonjs" : "es2015";
      }
      if (module == "commonjs")
        mode = "node10";
      else if (module == "preserve")
        mode = "bundler";
      else if (module.starts_with("node"))
        mode = module;
      else
        mode = "classic";
    }
    return mode == "node10" || mode == "node" || mode == "classic";
  }

  const std::optional<Config>& config_for(const std::string& directory) {
    // Walk up to the first directory with a cached answer or a configuration file, then
    // record the answer for every directory passed.
    std::vector<std::string> passed;
    std::optional<std::string> current = directory;
    std::optional<Config> found;
    bool known = false;
    while (current) {
      if (auto cached = configs_by_directory.find(*current); cached != configs_by_directory.end()) {
        found = cached->second;
        known = true;
        break;
      }
      passed.push_back(*current);
      for (const char* name : {"tsconfig.json", "jsconfig.json"}) {
        const std::string candidate = join(*current, name);
        if (!is_file(candidate)) continue;
        if (std::optional<CompilerSettings> settings = settings_of(candidate)) {
          found = Config{*settings, typescript_first(*settings)};
          known = true;
          break;
        }
      }
      if (known || current->empty()) break;
      current = utils::parent_folder(*current);
    }
    for (const std::string& seen : passed) configs_by_directory.emplace(seen, found);
    return configs_by_directory.at(directory);
  }

  // ---- JavaScript and TypeScript -----------------------------------------------------

  std::optional<std::string> first_found(const std::vector<std::string>& candidates, bool ts_first) {
    for (const Kinds& pass : passes(ts_first)) {
      for (const std::string& candidate : candidates) {
        if (auto found = lookup->lookup(candidate, pass)) return found;
      }
    }
    return std::nullopt;
  }

  // The module paths `paths` gives a bare specifier: the exact key when there is one, else
  // the `*` pattern with the longest prefix; targets leaving the root are dropped.
  std::vector<std::string> path_mapping_candidates(const CompilerSettings& settings, const std::string& specifier) {
    std::vector<std::string> candidates;
    if (!settings.paths || settings.base_url_outside) return candidates;
    const json* targets = nullptr;
    std::string star;
    std::size_t best_prefix = 0;
    for (auto item = settings.paths->begin(); item != settings.paths->end(); ++item) {
      const std::string& pattern = item.key();
      const std::size_t wildcard = pattern.find('*');
      if (wildcard == std::string::npos) {
        if (pattern == specifier) {
          targets = &item.value();
          star.clear();
          break;
        }
        continue;
      }
      if (pattern.find('*', wildcard + 1) != std::string::npos) continue;  // one "*" at most
      const std::string_view prefix = std::string_view(pattern).substr(0, wildcard);
      const std::string_view suffix = std::string_view(pattern).substr(wildcard + 1);
      if (specifier.size() < prefix.size() + suffix.size() || !specifier.starts_with(prefix) ||
          !specifier.ends_with(suffix)) {
        continue;
      }
      if (targets == nullptr || prefix.size() > best_prefix) {
        targets = &item.value();
        best_prefix = prefix.size();
        star = specifier.substr(prefix.size(), specifier.size() - prefix.size() - suffix.size());
      }
    }
    if (targets == nullptr || !targets->is_array()) return candidates;
    const std::string base = settings.base_url.value_or(settings.paths_base);
    for (const json& target : *targets) {
      if (!target.is_string()) continue;
      std::string substituted = target.get<std::string>();
      if (const std::size_t wildcard = substituted.find('*'); wildcard != std::string::npos) {
        substituted.replace(wildcard, 1, star);
      }
      if (substituted.starts_with('/')) continue;
      if (auto normal = detail::repository_path(join(base, substituted))) candidates.push_back(*normal);
    }
    return candidates;
  }

  // Packages of the repository's workspace (the root's own manifest too), read once from
  // the indexed manifests, in path order; a manifest that is no JSON object or has no
  // name is no package.
  const std::vector<WorkspacePackage>& workspace() {
    if (!workspace_packages) {
      std::vector<std::string> manifests;
      for (const std::string& path : paths()) {
        if ((path == "package.json" || path.ends_with("/package.json")) &&
            path.find("node_modules/") == std::string::npos) {
          manifests.push_back(path);
        }
      }
      std::sort(manifests.begin(), manifests.end());
      workspace_packages.emplace();
      for (const std::string& manifest : manifests) {
        std::optional<nlohmann::ordered_json> data = read_manifest_json(manifest);
        if (!data) continue;
        const auto name = data->find("name");
        if (name == data->end() || !name->is_string() || name->get<std::string>().empty()) continue;
        WorkspacePackage package{name->get<std::string>(), utils::parent_folder(manifest), nullptr, {}};
        if (const auto exports = data->find("exports"); exports != data->end()) {
          package.exports = std::move(*exports);
        } else {
          package.entries = entry_targets(*data);
        }
        workspace_packages->push_back(std::move(package));
      }
    }
    return *workspace_packages;
  }

  // The file a workspace package's manifest gives `rest` (its subpath, "" for the package
  // itself): of the targets its `exports` (else its entry fields) gives, one that names an
  // indexed file, a source before a built one, else the first; none when none does.
  std::optional<std::string> package_entry(const WorkspacePackage& package, const std::string& rest, bool ts_first) {
    std::vector<std::string> targets;
    if (!package.exports.is_null()) {
      targets = export_targets(package.exports, rest.empty() ? "." : "./" + rest);
    } else if (rest.empty()) {
      targets = package.entries;
    }
    std::optional<std::string> best;
    int best_rank = 0;
    for (const std::string& target : targets) {
      const std::optional<std::string> normal = detail::repository_path(join(package.directory, target.substr(2)));
      // A target stays inside its package.
      if (!normal || (!package.directory.empty() && *normal != package.directory &&
                      !normal->starts_with(package.directory + "/"))) {
        continue;
      }
      const std::optional<std::string> found = first_found({*normal}, ts_first);
      if (!found) continue;
      const int rank = source_rank(*found);
      if (!best || rank < best_rank) {
        best = found;
        best_rank = rank;
      }
    }
    return best;
  }

  ModuleTarget resolve_js(const std::string& specifier, const std::string& source_path) {
    if (specifier.empty()) return {};
    if (specifier.starts_with("node:")) return {true, std::nullopt};
    const std::string source_directory = utils::parent_folder(source_path);
    const std::optional<Config>& config = config_for(source_directory);
    const bool ts_first = config ? config->typescript_first : true;
    if (is_relative_specifier(specifier)) {
      const std::optional<std::string> module_path = detail::repository_path(join(source_directory, specifier));
      if (!module_path) return {true, std::nullopt};  // leaves the repository
      return {false, first_found({*module_path}, ts_first)};
    }
    if (specifier.starts_with('/')) return {true, std::nullopt};
    std::vector<std::string> candidates;
    if (config) {
      candidates = path_mapping_candidates(config->settings, specifier);
      if (auto found = first_found(candidates, ts_first)) return {false, found};
      if (config->settings.base_url && !config->settings.base_url_outside) {
        if (auto normal = detail::repository_path(join(*config->settings.base_url, specifier))) {
          if (auto found = first_found({*normal}, ts_first)) return {false, found};
        }
      }
    }
    // A package of the repository's own workspace, named as a dependency would be.
    for (const WorkspacePackage& package : workspace()) {
      const std::string& name = package.name;
      if (specifier != name && !specifier.starts_with(name + "/")) continue;
      const std::string rest = specifier.size() > name.size() ? specifier.substr(name.size() + 1) : "";
      if (auto entry = package_entry(package, rest, ts_first)) return {false, entry};
      if (auto normal = detail::repository_path(join(package.directory, rest))) {
        if (auto found = first_found({*normal}, ts_first)) return {false, found};
      }
    }
    return {true, std::nullopt};
  }

  // ---- Python ------------------------------------------------------------------------

  // The outermost directory of the chain of packages (directories with __init__.py) that
  // holds `directory`, or none when `directory` is no package.
  std::optional<std::string> outermost_package(const std::string& directory) {
    if (auto cached = python_packages.find(directory); cached != python_packages.end()) return cached->second;
    std::optional<std::string> outermost;
    std::string current = directory;
    while (true) {
      if (!is_file(join(current, "__init__.py")) && !is_file(join(current, "__init__.pyi"))) break;
      outermost = current;
      if (current.empty()) break;
      current = utils::parent_folder(current);
    }
    if (python_packages.size() < MAX_CACHED_DISK_CHECKS) python_packages.emplace(directory, outermost);
    return outermost;
  }

  // The directory of the nearest package.json at `directory` or above, else `directory`.
  std::string js_package(const std::string& directory) {
    if (auto cached = js_packages.find(directory); cached != js_packages.end()) return cached->second;
    std::string package = directory;
    std::string current = directory;
    while (true) {
      if (is_file(join(current, "package.json"))) {
        package = current;
        break;
      }
      if (current.empty()) break;
      current = utils::parent_folder(current);
    }
    if (js_packages.size() < MAX_CACHED_DISK_CHECKS) js_packages.emplace(directory, package);
    return package;
  }

  // The indexed file of module path `base` (segments joined with "/"): a package's
  // __init__ before a module file, as Python's path finder takes them.
  std::optional<std::string> python_file(const std::string& base) {
    for (const std::string& candidate :
         {join(base, "__init__.py"), base + ".py", join(base, "__init__.pyi"), base + ".pyi"}) {
      if (base.empty() && !candidate.starts_with("__init__")) continue;
      if (paths().contains(candidate)) return candidate;
    }
    return std::nullopt;
  }

  // The file a module of the repository that is not indexed would have.
  std::string expected_python_file(const std::string& base) {
    if (base.empty() || is_directory(base)) return join(base, "__init__.py");
    return base + ".py";
  }

  std::vector<std::string> python_roots(const std::string& source_path) {
    std::vector<std::string> roots{""};
    if (directories.contains("src") || is_directory_on_disk("src")) roots.push_back("src");
    const std::string source_directory = utils::parent_folder(source_path);
    const std::optional<std::string> package = outermost_package(source_directory);
    if (package && !package->empty()) roots.push_back(utils::parent_folder(*package));
    if (!package) roots.push_back(source_directory);
    std::vector<std::string> unique;
    for (const std::string& root_path : roots) {
      if (std::find(unique.begin(), unique.end(), root_path) == unique.end()) unique.push_back(root_path);
    }
    return unique;
  }

  ModuleTarget resolve_python(const std::string& specifier, const std::string& source_path) {
    if (specifier.empty()) return {};
    std::size_t dots = 0;
    while (dots < specifier.size() && specifier[dots] == '.') ++dots;
    const std::string rest = specifier.substr(dots);
    std::vector<std::string> segments;
    if (!rest.empty()) segments = split(rest, '.');
    if (!std::all_of(segments.begin(), segments.end(), is_identifier_segment)) return {dots == 0, std::nullopt};
    std::string module_path;
    for (const std::string& segment : segments) module_path = join(module_path, segment);
    if (dots > 0) {
      std::string base = utils::parent_folder(source_path);
      for (std::size_t level = 1; level < dots; ++level) {
        if (base.empty()) return {true, std::nullopt};  // climbs out of the repository
        base = utils::parent_folder(base);
      }
      const std::string target = join(base, module_path);
      if (auto found = python_file(target)) return {false, found};
      return {false, expected_python_file(target)};
    }
    const std::vector<std::string> roots = python_roots(source_path);
    for (const std::string& root_path : roots) {
      if (auto found = python_file(join(root_path, module_path))) return {false, found};
    }
    // Not indexed: still a module of the repository when its top-level name is a module or
    // package under one of the roots, on disk or among the indexed files. A directory
    // counts only with Python in it, so a data directory named like a library is not one.
    for (const std::string& root_path : roots) {
      const std::string top = join(root_path, segments.front());
      if (is_file(top + ".py") || is_file(top + ".pyi") || is_file(join(top, "__init__.py")) ||
          python_directories.contains(top)) {
        return {false, expected_python_file(join(root_path, module_path))};
      }
    }
    return {true, std::nullopt};
  }

  // ---- other languages ---------------------------------------------------------------

  // The file of a Rust module path ("crate::de", "super::x", "self::m", "de::value"): a
  // module is a file `a.rs` or `a/mod.rs` of its parent's folder; `crate` is the crate's
  // root (the nearest lib.rs or main.rs above the file); `super` the parent module; a first
  // segment of none of these names a module of the file's own. None where a segment names
  // no file (an inline module, another crate, a type).
  std::optional<std::string> resolve_rust(const std::string& specifier, const std::string& source_path) {
    const std::string name = source_path.substr(source_path.rfind('/') == std::string::npos ? 0 : source_path.rfind('/') + 1);
    const bool owns_folder = name == "mod.rs" || name == "lib.rs" || name == "main.rs";
    // The folder of the current module's children.
    std::string folder = owns_folder ? utils::parent_folder(source_path) : source_path.substr(0, source_path.size() - 3);
    std::string module_file = source_path;
    const auto segments = utils::split(specifier, "::");
    if (segments.empty() || segments.size() > MAX_RUST_PATH_SEGMENTS) return std::nullopt;
    std::size_t at = 0;
    if (segments[0] == "crate") {
      std::string directory = utils::parent_folder(source_path);
      for (std::size_t depth = 0;; ++depth) {
        if (paths().contains(join(directory, "lib.rs"))) {
          module_file = join(directory, "lib.rs");
          break;
        }
        if (paths().contains(join(directory, "main.rs"))) {
          module_file = join(directory, "main.rs");
          break;
        }
        if (directory.empty() || depth > MAX_RUST_PATH_SEGMENTS * 4) return std::nullopt;
        directory = utils::parent_folder(directory);
      }
      folder = utils::parent_folder(module_file);
      at = 1;
    } else if (segments[0] == "self") {
      at = 1;
    }
    for (; at < segments.size() && segments[at] == "super"; ++at) {
      // The parent module holds the folder the current module's children are in: its
      // file is `p/mod.rs` (or a crate root) in the folder above, or `p.rs` beside it.
      const std::string parent = utils::parent_folder(folder);
      if (folder.empty()) return std::nullopt;
      std::optional<std::string> found;
      for (const std::string& each : {join(parent, "mod.rs"), join(parent, "lib.rs"), join(parent, "main.rs"), parent + ".rs"}) {
        if (!parent.empty() && paths().contains(each)) {
          found = each;
          break;
        }
      }
      if (!found) return std::nullopt;
      module_file = std::move(*found);
      folder = parent;
    }
    for (; at < segments.size(); ++at) {
      const std::string& segment = segments[at];
      if (segment.empty() || segment == "self" || segment == "super" || segment == "crate") return std::nullopt;
      if (paths().contains(join(folder, segment + ".rs"))) {
        module_file = join(folder, segment + ".rs");
      } else if (paths().contains(join(join(folder, segment), "mod.rs"))) {
        module_file = join(join(folder, segment), "mod.rs");
      } else {
        return std::nullopt;
      }
      folder = join(folder, segment);
    }
    return module_file;
  }

  ModuleTarget resolve_other(const std::string& specifier, const std::string& source_path) {
    if (specifier.empty()) return {};
    if (source_path.ends_with(".rs")) {
      // A Rust path names a module of the crate or nothing the index holds: never external,
      // since another crate of the repository may declare it.
      if (auto file = resolve_rust(specifier, source_path)) return {false, std::move(*file)};
      return {};
    }
    const std::string source_directory = utils::parent_folder(source_path);
    const std::size_t dot = source_path.rfind('.');
    const std::string extension =
        dot != std::string::npos && source_path.find('/', dot) == std::string::npos ? source_path.substr(dot) : "";
    std::vector<std::string> candidates;
    if (is_relative_specifier(specifier)) {
      const std::optional<std::string> normal = detail::repository_path(join(source_directory, specifier));
      if (!normal) return {true, std::nullopt};
      candidates.push_back(*normal);
    } else if (!specifier.starts_with('/')) {
      if (auto normal = detail::repository_path(join(source_directory, specifier))) candidates.push_back(*normal);
      if (auto normal = detail::repository_path(specifier)) candidates.push_back(*normal);
      // Ruby's require reads the load path: the lib folder of the file's gem or of one above it.
      if (extension == ".rb") {
        for (std::string directory = source_directory;; directory = utils::parent_folder(directory)) {
          if (auto normal = detail::repository_path(join(join(directory, "lib"), specifier))) candidates.push_back(*normal);
          if (directory.empty()) break;
        }
      }
    }
    for (const std::string& candidate : candidates) {
      if (paths().contains(candidate)) return {false, candidate};
      if (!extension.empty() && paths().contains(candidate + extension)) return {false, candidate + extension};
    }
    if (is_relative_specifier(specifier)) return {};
    return {true, std::nullopt};
  }
};

ModuleResolver::ModuleResolver(std::filesystem::path root, std::vector<std::string> indexed_paths)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.root = std::move(root);
  std::error_code error;
  state.canonical_root = std::filesystem::weakly_canonical(state.root, error);
  if (error) state.canonical_root = state.root.lexically_normal();
  state.directories.insert("");
  std::unordered_set<std::string> paths;
  for (std::string& path : indexed_paths) {
    std::string directory = utils::parent_folder(path);
    if (is_python_path(path)) {
      std::string python = utils::parent_folder(path);
      while (!python.empty() && state.python_directories.insert(python).second) python = utils::parent_folder(python);
    }
    while (!directory.empty() && state.directories.insert(directory).second) directory = utils::parent_folder(directory);
    paths.insert(std::move(path));
  }
  state.lookup = std::make_unique<TsModuleFiles>(std::move(paths),
                                           [&state](const std::string& path) { return state.read_text(path); });
}

ModuleResolver::~ModuleResolver() = default;

const std::vector<ProjectUsing>& ModuleResolver::project_usings(std::string_view path,
                                                                const ProjectUsings::StoredUsings& stored) {
  State& state = *state_;
  if (!state.csharp_usings) {
    std::vector<std::string> cs_paths;
    for (const auto& each : state.paths()) {
      if (each.ends_with(".cs")) cs_paths.push_back(each);
    }
    const auto list = [&state](const std::string& directory) {
      std::vector<std::string> names;
      const std::optional<std::filesystem::path> full = state.inside(directory);
      if (!full) return names;
      std::error_code error;
      for (std::filesystem::directory_iterator it(*full, error), end; !error && it != end; it.increment(error)) {
        if (names.size() >= MAX_LISTED_NAMES) break;
        std::error_code kind_error;
        if (it->is_regular_file(kind_error)) names.push_back(it->path().filename().string());
      }
      return names;
    };
    state.csharp_usings = std::make_unique<ProjectUsings>(
        std::move(cs_paths), [&state](const std::string& file) { return state.read_text(file); }, list);
  }
  return state.csharp_usings->of(path, stored);
}

ModuleTarget ModuleResolver::resolve(std::string_view specifier, std::string_view source_path,
                                     std::string_view family) {
  const std::optional<std::string> source = detail::repository_path(source_path);
  if (!source) return {};
  const std::string written(specifier);
  if (family == "js") return state_->resolve_js(written, *source);
  if (family == "python") return state_->resolve_python(written, *source);
  return state_->resolve_other(written, *source);
}

namespace {

// The module path of a go.mod's `module` line, or none.
std::optional<std::string> go_module_line(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (!line.starts_with("module") || line.size() < 7 || !blank(line[6])) continue;
    line.remove_prefix(7);
    if (const auto comment = line.find("//"); comment != std::string_view::npos) line = line.substr(0, comment);
    while (!line.empty() && (blank(line.front()) || line.front() == '"')) line.remove_prefix(1);
    while (!line.empty() && (blank(line.back()) || line.back() == '"')) line.remove_suffix(1);
    if (line.empty()) return std::nullopt;
    return std::string(line);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ModuleResolver::GoModule> ModuleResolver::go_module_of(std::string_view path) {
  const std::optional<std::string> normal = detail::repository_path(path);
  if (!normal) return std::nullopt;
  State& state = *state_;
  const std::string start = utils::parent_folder(*normal);
  if (const auto it = state.go_modules.find(start); it != state.go_modules.end()) return it->second;
  std::optional<GoModule> module;
  // Each step drops one directory, so the walk ends at the root.
  for (std::string directory = start;; directory = utils::parent_folder(directory)) {
    const std::string manifest = join(directory, "go.mod");
    if (state.paths().contains(manifest)) {
      if (const auto text = state.read_text(manifest)) {
        if (auto declared = go_module_line(*text)) module = GoModule{directory, std::move(*declared)};
      }
      break;
    }
    if (directory.empty()) break;
  }
  state.go_modules.emplace(start, module);
  return module;
}

std::optional<std::string> ModuleResolver::package_of(std::string_view path) {
  const std::optional<std::string> normal = detail::repository_path(path);
  if (!normal) return std::nullopt;
  State& state = *state_;
  const std::string directory = utils::parent_folder(*normal);
  if (is_js_path(*normal)) return state.js_package(directory);
  if (is_python_path(*normal)) {
    if (auto package = state.outermost_package(directory)) return package;
    return directory;
  }
  return directory;
}

}  // namespace vantel_zorvane::binding
