/*
 * Layers settings into one configuration: defaults first, then the global file, the repository's
 * file where one is asked for, and the environment. A file is read as text with a size bound,
 * parsed into JSON-like values together with the line of its sections and keys, and laid over the
 * configuration key by key, so one bad key costs only itself. Linked keys are checked after a
 * whole layer is in and fall back to the snapshot taken before it. Writing goes two ways: the
 * whole record at once, or one key edited in the file's text under a lock held from the read to
 * the write.
 */
#include "vantel_zorvane/config/yaml_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "vantel_zorvane/config/yaml_edit.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/atomic_file.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/files_below.h"

namespace vantel_zorvane::config {

namespace fs = std::filesystem;

namespace {

// Another change of the same file holds the lock for one read and one write.
constexpr auto FILE_LOCK_WAIT = std::chrono::seconds(10);

// Built on first use, so it does not depend on the order in which static objects of different
// source files are initialised.
const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.config.yaml_io");
  return instance;
}

// Aliases share nodes in yaml-cpp but are copied out here, so a few lines of anchors
// referring to anchors could expand without end: the values read from one file are
// bounded, and so is their nesting (a configuration is sections of keys of short lists).
constexpr std::size_t MAX_FILE_VALUES = 100000;
// 1 << 20 is 1048576 bytes, checked by the read itself and so before the YAML parser sees
// anything.
constexpr std::size_t MAX_FILE_BYTES = 1 << 20;
constexpr int MAX_VALUE_DEPTH = 32;

std::string at_line(const fs::path& path, const YAML::Mark& mark) {
  return mark.is_null() ? path.string() : fmt::format("{} at line {}", path.string(), mark.line + 1);
}

// The file's content with the line of every section and key.
struct FileContent {
  // Starts as an empty object rather than null, so an absent or empty file can be iterated and
  // searched like a filled one.
  Value content = Value::object();
  struct Place {
    std::string section;
    std::string key;  // empty for the section itself
    int line = 0;     // 1-based
  };
  std::vector<Place> places;
};

// Copies a YAML tree into a Value while counting what it visits. The count lives in the reader, so
// one reader serves one file. A node reached through an alias is counted again at each use: a list
// of 10 scalars is 11 values, and ten references to it are 110, which is what stops a small text
// from growing without end.
class BoundedReader {
 public:
  explicit BoundedReader(const fs::path& path) : path_(path) {}

  Value read(const YAML::Node& node, int depth) {
    // Counted before going deeper, so the limit also ends the recursion. The root map is depth 0,
    // a section 1 and a key's value 2; depth 32 is still read and 33 throws.
    if (++values_ > MAX_FILE_VALUES || depth > MAX_VALUE_DEPTH) {
      throw ConfigKeyError(fmt::format("The configuration file {} holds more than {} values or nests deeper than {} "
                                       "(aliases that expand without end?); it is not read.",
                                       at_line(path_, node.Mark()), MAX_FILE_VALUES, MAX_VALUE_DEPTH));
    }
    switch (node.Type()) {
      case YAML::NodeType::Map: {
        Value object = Value::object();
        for (const auto& item : node) {
          const std::string name = key_text(item.first);
          // Without this check the assignment below would silently let the later of two equal keys
          // win.
          if (object.contains(name)) {
            throw ConfigKeyError(fmt::format("The configuration file {} has the key {} twice.",
                                             at_line(path_, item.first.Mark()), name));
          }
          object[name] = read(item.second, depth + 1);
        }
        return object;
      }
      case YAML::NodeType::Sequence: {
        Value array = Value::array();
        for (const auto& item : node) array.push_back(read(item, depth + 1));
        return array;
      }
      case YAML::NodeType::Scalar: {
        const std::string text = node.Scalar();
        if (node.Tag() == "!") return text;  // quoted in the file: a string
        bool flag = false;
        long long whole = 0;
        double number = 0;
        // The order decides the type. "10" would also decode as a double, so whole numbers are
        // tried first and it stays an integer; "1.5" fails as a whole number and becomes a double;
        // an unquoted yes is a boolean; text that fits none of them stays a string.
        if (YAML::convert<bool>::decode(node, flag)) return flag;
        if (YAML::convert<long long>::decode(node, whole)) return whole;
        if (YAML::convert<double>::decode(node, number)) return number;
        return text;
      }
      // A key with nothing after its colon, or with ~, arrives here and becomes null; it is still
      // present in the object.
      default:
        return nullptr;
    }
  }

  // Scalar() is only meaningful for a scalar node, so a list or map used as a key is refused here,
  // with its line.
  std::string key_text(const YAML::Node& key) const {
    if (!key.IsScalar()) {
      throw ConfigKeyError(fmt::format("The configuration file {} has a key that is not a plain name.",
                                       at_line(path_, key.Mark())));
    }
    return key.Scalar();
  }

 private:
  // Held by reference: the path must outlive the reader, which is a local of parse_config_text.
  const fs::path& path_;
  std::size_t values_ = 0;
};

// The file's own text, or none when it does not exist. Opened close-on-exec, and only a
// regular file is read.
std::optional<std::string> read_file_text(const fs::path& path) {
  utils::FileReadError failure;
  auto bytes = utils::read_regular_file(path, failure, {.limit = MAX_FILE_BYTES});
  if (bytes) return bytes;
  // Absence is an ordinary state and gives none. ENOTDIR belongs to it: a component of the path is
  // a plain file, so nothing can exist beneath it. Other failures throw, so that an unreadable
  // file is not mistaken for an empty one.
  if (failure.code == ENOENT || failure.code == ENOTDIR) return std::nullopt;
  if (failure.code == EFBIG) {
    throw ConfigKeyError(fmt::format("The configuration file {} is larger than {} bytes; it is not read.",
                                     path.string(), MAX_FILE_BYTES));
  }
  throw ConfigKeyError("The configuration file " + path.string() + " cannot be read: " +
                       (failure.not_regular ? std::string("not a regular file") : std::strerror(failure.code)));
}

// The file `relative` below `root` (shown as `path`), read without following a symbolic link
// on the way or at its name: a repository's linked data directory (or file) is none of its
// own files, and is refused by name.
std::optional<std::string> read_below_text(const fs::path& root, const std::string& relative, const fs::path& path) {
  utils::FileReadError failure;
  auto bytes = utils::read_regular_file_below(root, relative, failure, {.limit = MAX_FILE_BYTES});
  if (bytes) return bytes;
  // This must come before the test for absence. ENOTDIR can mean either a link standing where a
  // directory was expected or a plain file there; taken as absence at once, a linked directory
  // would be skipped without a word. Only when no link is found does ENOTDIR fall through and
  // count as an absent file.
  if (failure.code == ENOTDIR || failure.code == ELOOP) {
    if (const auto link = utils::first_link_below(root, relative)) {
      throw ConfigKeyError("The configuration file " + path.string() + " is not read: " + *link +
                           " is a symbolic link, and a repository's settings come only from its own files.");
    }
  }
  if (failure.code == ENOENT || failure.code == ENOTDIR) return std::nullopt;
  if (failure.code == EFBIG) {
    throw ConfigKeyError(fmt::format("The configuration file {} is larger than {} bytes; it is not read.",
                                     path.string(), MAX_FILE_BYTES));
  }
  throw ConfigKeyError("The configuration file " + path.string() + " cannot be read: " +
                       (failure.not_regular ? std::string("not a regular file") : std::strerror(failure.code)));
}

// Turns text into content and places, or throws ConfigKeyError; `path` serves the messages only.
// update_config_file calls it just for the throwing, as a check before it edits.
FileContent parse_config_text(const std::string& text, const fs::path& path) {
  YAML::Node node;
  try {
    node = YAML::Load(text);
  } catch (const YAML::Exception& error) {
    throw ConfigKeyError(fmt::format("The configuration file {} is not valid YAML: {}", at_line(path, error.mark),
                                     error.msg));
  }
  FileContent file;
  // Empty text, or text of comments alone, loads as a null node and counts as a file without
  // settings.
  if (node.IsNull()) return file;
  if (!node.IsMap()) {
    throw ConfigKeyError("The configuration file " + at_line(path, node.Mark()) + " must map sections to their keys.");
  }
  BoundedReader reader(path);
  // Has to run before the loop below: it has refused keys that are not scalars, in the root and in
  // the sections, so the loop can take Scalar() without asking again.
  file.content = reader.read(node, 0);
  for (const auto& section : node) {
    const std::string name = section.first.Scalar();
    file.places.push_back({name, "", section.first.Mark().line + 1});
    // A section that is not a map gets a place for its header only; overlay_file later uses that
    // line to warn about it.
    if (!section.second.IsMap()) continue;
    for (const auto& key : section.second) {
      file.places.push_back({name, key.first.Scalar(), key.first.Mark().line + 1});
    }
  }
  return file;
}

// Follows symbolic links as an ordinary open does, unlike the repository variant below.
FileContent read_config_content(const fs::path& path) {
  const auto text = read_file_text(path);
  if (!text) return {};
  return parse_config_text(*text, path);
}

// The file is opened by its relative name below the root, while the joined path is used for
// messages.
FileContent read_repository_content(const fs::path& repo_root) {
  const auto text = read_below_text(repo_root, REPOSITORY_CONFIG_FILE, get_default_config_path(repo_root));
  if (!text) return {};
  return parse_config_text(*text, get_default_config_path(repo_root));
}

std::string emit(const Value& content) { return block_yaml(content) + "\n"; }

// The content less every secret-looking name, so that none is ever written back.
Value without_secrets(const Value& content) {
  // Works on the two levels of a configuration. A value that is not a map of keys is copied whole,
  // and a section whose keys were all secret stays as an empty map.
  Value kept = Value::object();
  for (const auto& [section, keys] : content.items()) {
    if (!keys.is_object()) {
      kept[section] = keys;
      continue;
    }
    kept[section] = Value::object();
    for (const auto& [name, value] : keys.items()) {
      if (!is_secret_field(name)) kept[section][name] = value;
    }
  }
  return kept;
}

// Each older spelling is named once per process and place (a file, or the environment), however
// often the configuration is loaded; once a log keeps it, since a process reads its settings
// before it sets up its log.
bool first_mention(const std::string& place, const std::string& spelling) {
  // Nothing is recorded while no log is kept, so the mention made after the log is set up still
  // counts as the first.
  if (!logging::log_records_kept()) return true;
  static std::mutex lock;
  static std::set<std::string> mentioned;
  std::lock_guard held(lock);
  // insert() reports whether the pair was new. The newline keeps place and spelling apart, so "a"
  // with "bc" and "ab" with "c" are different entries.
  return mentioned.insert(place + '\n' + spelling).second;
}

// Tells whether this one file sets the key, whatever the layers beneath hold.
bool file_sets(const Value& content, const KeyName& key) {
  const auto section = content.find(key.section);
  return section != content.end() && section->is_object() && section->contains(key.name);
}

// Values of the linked keys (schema.h) that disagree once a file or the environment is laid
// over: both keys keep the values beneath, with one warning.
void keep_linked_keys(Config& config, const Config& before, const std::string& place) {
  // `before` has to be a copy taken before the layer was laid over; otherwise there is nothing to
  // go back to.
  const auto fault = linked_keys_fault(config);
  if (!fault) return;
  std::string names, kept;
  // The linked keys go back together, including one that the layer did not touch. Restoring just
  // one could leave a pair that still disagrees.
  for (const KeyName& key : LINKED_KEYS()) {
    names += (names.empty() ? "" : " and ") + key.dotted();
    kept += (kept.empty() ? "" : " and ") + before.get(key.section, key.name).dump();
    config.set(key.section, key.name, before.get(key.section, key.name));
  }
  logger().warning("Ignoring {} of {}, keeping {}: {}", names, place, kept, *fault);
}

// Lays one file over `config`. `read` replaces the plain way of reading, which is how the
// repository's file gets its link-refusing reader while the loop stays the same. If reading fails
// under BadFile::warn, `config` is left exactly as it came.
void overlay_file(Config& config, const fs::path& path, BadFile bad_file,
                  const std::function<FileContent()>& read = {}) {
  const Config before = config;
  FileContent file;
  try {
    file = read ? read() : read_config_content(path);
  } catch (const ConfigKeyError& error) {
    if (bad_file == BadFile::raise) throw;
    logger().warning("Ignoring the configuration file {}: {}", path.string(), error.what());
    return;
  }
  const Value& content = file.content;
  // A linear search through the places, with an empty key standing for the section header; 0 means
  // that no line is known.
  auto line_of = [&](const std::string& section, const std::string& key) {
    for (const auto& place : file.places) {
      if (place.section == section && place.key == key) return place.line;
    }
    return 0;
  };
  for (const auto& [section_name, given] : content.items()) {
    const Section* section = find_section(section_name);
    // A section that the schema no longer has may still hold keys that were moved elsewhere, so it
    // is let through and its keys are looked up by their old names.
    const bool former_section = section == nullptr && is_former_section(section_name);
    if (section == nullptr && !former_section) {
      logger().warning("Ignoring unknown section {} at {}:{}: no such configuration section", section_name,
                       path.string(), line_of(section_name, ""));
      continue;
    }
    if (!given.is_object()) {
      logger().warning("Ignoring section {} at {}:{}: it must map keys to values", section_name, path.string(),
                       line_of(section_name, ""));
      continue;
    }
    for (const auto& [name, raw] : given.items()) {
      const int line = line_of(section_name, name);
      // Tested before renaming and before the check for unknown keys, so a secret-looking name
      // gets this warning under whatever section it stands. The message names the field and not
      // its value.
      if (is_secret_field(name)) {
        logger().warning("Ignoring secret field {}.{} at {}:{}: secrets are read from environment variables only",
                         section_name, name, path.string(), line);
        continue;
      }
      KeyName target{section_name, name};
      const Key* key = find_key(section_name, name);
      if (key == nullptr) {
        if (const auto renamed = renamed_key(section_name, name)) {
          target = *renamed;
          key = find_key(renamed->section, renamed->name);
          // Asked of the whole file instead of relying on the order of its lines: the current
          // spelling wins even when the old one is written after it.
          const bool both = file_sets(content, target);
          if (first_mention(path.string(), section_name + "." + name)) {
            logger().warning("{}.{} at {}:{} is the old name of {}{}; rename it", section_name, name, path.string(),
                             line, target.dotted(),
                             both ? ", which the file also sets and which is used" : ", and is read as that key");
          }
          if (both) continue;
        }
      }
      if (key == nullptr && section_name == "index" && name == "max_file_size_kb") {
        // The older spelling of the size limit, in KiB: read as the MiB key it became.
        if (!given.contains("max_file_size_mb") && raw.is_number() && !raw.is_boolean()) {
          logger().warning("Reading index.max_file_size_kb at {}:{} as index.max_file_size_mb = {}; rename it",
                           path.string(), line, raw.get<double>() / 1024.0);
          config.set("index", "max_file_size_mb", raw.get<double>() / 1024.0);
          continue;
        }
      }
      if (key == nullptr) {
        logger().warning("Ignoring unknown key {}.{} at {}:{}: no such configuration key", section_name, name,
                         path.string(), line);
        continue;
      }
      try {
        // coerce runs before set is entered, so a refused value throws while the configuration
        // still holds the old one, which the warning then prints.
        config.set(target.section, target.name, key->coerce(raw));
      } catch (const ConfigKeyError& error) {
        logger().warning("Ignoring {}.{} at {}:{}, keeping {}: {}", section_name, name, path.string(), line,
                         config.get(target.section, target.name).dump(), error.what());
      }
    }
  }
  // Checked once at the end, since a file that changes two linked keys passes through a state
  // where only the first has its new value.
  keep_linked_keys(config, before, path.string());
}

// A key's variable, else the variable of an older spelling (the current one wins when both are set).
void overlay_environment(Config& config) {
  const Config before = config;
  for (const Section& section : SECTIONS()) {
    for (const Key& key : section.keys) {
      std::string name = environment_name({section.name, key.name});
      const char* text = std::getenv(name.c_str());
      // An empty variable counts as unset, here and for the older names.
      if (!text || !*text) {
        for (const KeyName& former : former_names(section.name, key.name)) {
          const std::string former_name = environment_name(former);
          const char* former_text = std::getenv(former_name.c_str());
          if (!former_text || !*former_text) continue;
          if (first_mention("the environment", former_name)) {
            logger().warning("{} is the old name of {}, and is read as that variable; rename it", former_name, name);
          }
          // From here on `name` is the variable that was really read, so a warning about its value
          // names what the user has set. The first older name with text wins.
          name = former_name;
          text = former_text;
          break;
        }
      }
      if (!text || !*text) continue;
      try {
        // The environment yields text only, so numbers and booleans reach coerce as strings,
        // unlike file values, which parsing has already typed.
        config.set(section.name, key.name, key.coerce(Value(std::string(text))));
      } catch (const ConfigKeyError& error) {
        logger().warning("Ignoring {}: {}", name, error.what());
      }
    }
  }
  keep_linked_keys(config, before, "the environment");
}

}  // namespace

fs::path get_global_config_path() {
  const char* home = std::getenv("HOME");
  // Without HOME the path becomes relative to the current directory.
  return fs::path(home ? home : ".") / ".config" / "vantel-zorvane" / "config.yaml";
}

fs::path get_default_config_path(const fs::path& repo_root) { return repo_root / REPOSITORY_CONFIG_FILE; }

Value read_config_file(const fs::path& path) { return read_config_content(path).content; }

Value read_repository_config_file(const fs::path& repo_root) { return read_repository_content(repo_root).content; }

Config load_global_config(BadFile bad_file) {
  Config config = default_config();
  overlay_file(config, get_global_config_path(), bad_file);
  overlay_environment(config);
  return config;
}

// The order of the calls is the precedence, as a later layer overwrites an earlier one. Each layer
// also takes its own snapshot, so linked keys refused in the repository's file fall back to the
// global file's values and not to the defaults.
Config load_effective_config(const fs::path& repo_root, BadFile bad_file) {
  Config config = default_config();
  overlay_file(config, get_global_config_path(), bad_file);
  overlay_file(config, get_default_config_path(repo_root), bad_file,
               [&repo_root] { return read_repository_content(repo_root); });
  overlay_environment(config);
  return config;
}

// Writes the values afresh instead of editing text, so comments and layout of an existing file do
// not survive; update_config_file keeps them.
void save_config_atomic(const Config& config, const fs::path& path) { utils::atomic_write_text(path, emit(without_secrets(config.values))); }

void update_config_file(const fs::path& path, const std::string& section, const std::string& key,
                        const std::optional<Value>& value, const fs::path& below) {
  // For config.yaml this is .config.yaml.lock. The lock needs a file of its own because an atomic
  // write renames a new file into place: a lock on the old one would mean nothing to whoever opens
  // the new one. It stays on disk afterwards for the same reason.
  const std::string lock_name = "." + path.filename().string() + ".lock";
  // Below a root, the directories, the lock and the file are reached without following a
  // link: a repository's own link never carries the change elsewhere.
  std::optional<std::string> relative;
  int lock_fd = -1;
  if (!below.empty()) {
    relative = utils::relative_below(below, path);
    if (!relative || relative->empty()) {
      throw ConfigKeyError("The configuration file " + path.string() + " does not lie in " + below.string() + ".");
    }
    const std::string parent = fs::path(*relative).parent_path().generic_string();
    utils::DirectoryHandle dir;
    try {
      dir = utils::open_directory_below(below, parent, true);
    } catch (const utils::LinkRefused& refused) {
      throw ConfigKeyError("The configuration file " + path.string() + " is not changed: " + refused.relative() +
                           " is a symbolic link.");
    }
    // Opened relative to the directory handle just obtained, so the path is not walked a second
    // time. O_NOFOLLOW makes the open fail if the lock's own name is a link.
    lock_fd = ::openat(dir.fd(), lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } else {
    fs::create_directories(path.parent_path());
    lock_fd = ::open((path.parent_path() / lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  if (lock_fd < 0) throw std::system_error(errno, std::generic_category(), "cannot lock " + path.string());
  // The zeroed fields matter: start and length 0 cover the whole file, and an open file
  // description lock requires l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const auto deadline = std::chrono::steady_clock::now() + FILE_LOCK_WAIT;
  // This kind of lock belongs to the open description and not to the process, so two threads that
  // each opened the file exclude each other too. The call does not block; trying every 5 ms is
  // what makes the deadline possible, with at most about 2000 tries in 10 seconds.
  while (::fcntl(lock_fd, F_OFD_SETLK, &lock) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(lock_fd);
      throw ConfigKeyError("The configuration file " + path.string() +
                           " is being changed by another process; try again.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  try {
    // Read only once the lock is held, so the edit starts from what the previous holder wrote. An
    // absent file is edited as empty text.
    const std::string text = (relative ? read_below_text(below, *relative, path) : read_file_text(path)).value_or("");
    parse_config_text(text, path);  // refuses a file it would not read back
    // The key's older spellings go with the change: left behind, one would come back into
    // force when a reset removes the key.
    std::string edited = text;
    for (const KeyName& former : former_names(section, key)) {
      edited = edit_config_text(edited, former.section, former.name, std::nullopt, path);
    }
    // The edits are made in memory and written once, so a throw from one of them leaves the file
    // untouched.
    const std::string changed = edit_config_text(edited, section, key, value, path);
    if (relative) {
      utils::WriteBelowOptions options;
      options.mode = 0600;
      try {
        utils::write_file_below(below, std::string_view(*relative), changed, options);
      } catch (const utils::LinkRefused& refused) {
        throw ConfigKeyError("The configuration file " + path.string() + " is not changed: " + refused.relative() +
                             " is a symbolic link.");
      }
    } else {
      utils::atomic_write_text(path, changed);
    }
  } catch (...) {
    ::close(lock_fd);  // closing the description releases its lock
    throw;
  }
  ::close(lock_fd);
}

}  // namespace vantel_zorvane::config
