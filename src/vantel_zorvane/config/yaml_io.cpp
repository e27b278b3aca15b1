#include "vantel_zorvane/config/yaml_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "vantel_zorvane/log.h"

namespace vantel_zorvane::config {

namespace fs = std::filesystem;

namespace {

// Another change of the same file holds the lock for one read and one write.
constexpr auto FILE_LOCK_WAIT = std::chrono::seconds(10);

const Logger& logger() {
  static const Logger instance("vantel_zorvane.config.yaml_io");
  return instance;
}

Value from_yaml(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      Value object = Value::object();
      for (const auto& item : node) object[item.first.as<std::string>()] = from_yaml(item.second);
      return object;
    }
    case YAML::NodeType::Sequence: {
      Value array = Value::array();
      for (const auto& item : node) array.push_back(from_yaml(item));
      return array;
    }
    case YAML::NodeType::Scalar: {
      const std::string text = node.Scalar();
      if (node.Tag() == "!") return text;  // quoted in the file: a string
      bool flag = false;
      long long whole = 0;
      double number = 0;
      if (YAML::convert<bool>::decode(node, flag)) return flag;
      if (YAML::convert<long long>::decode(node, whole)) return whole;
      if (YAML::convert<double>::decode(node, number)) return number;
      return text;
    }
    default:
      return nullptr;
  }
}

// Strings are written quoted so that a text such as "123" or "yes" reads back as text.
void emit_value(YAML::Emitter& out, const Value& value) {
  if (value.is_object()) {
    out << YAML::BeginMap;
    for (const auto& [name, item] : value.items()) {
      out << YAML::Key << name << YAML::Value;
      emit_value(out, item);
    }
    out << YAML::EndMap;
  } else if (value.is_array()) {
    out << YAML::BeginSeq;
    for (const Value& item : value) emit_value(out, item);
    out << YAML::EndSeq;
  } else if (value.is_boolean()) {
    out << value.get<bool>();
  } else if (value.is_number_integer()) {
    out << value.get<long long>();
  } else if (value.is_number()) {
    out << fmt::format("{}", value.get<double>());
  } else if (value.is_string()) {
    out << YAML::DoubleQuoted << value.get<std::string>();
  } else {
    out << YAML::Null;
  }
}

std::string emit(const Value& content) {
  YAML::Emitter out;
  emit_value(out, content);
  return std::string(out.c_str()) + "\n";
}

void write_atomic(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  std::size_t written = 0;
  bool ok = true;
  while (ok && written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n >= 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  ok = ok && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = ok ? errno : saved;
    ::unlink(temp.c_str());
    throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
  }
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The content less every secret-looking name, so that none is ever written back.
Value without_secrets(const Value& content) {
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

void overlay_file(Config& config, const fs::path& path) {
  const Value content = read_config_file(path);
  for (const Section& section : SECTIONS()) {
    if (!content.contains(section.name) || !content[section.name].is_object()) continue;
    const Value& given = content[section.name];
    for (const Key& key : section.keys) {
      if (!given.contains(key.name)) continue;
      try {
        config.set(section.name, key.name, key.coerce(given[key.name]));
      } catch (const ConfigKeyError& error) {
        logger().warning("Ignoring {}.{} in {}: {}", section.name, key.name, path.string(), error.what());
      }
    }
    for (const auto& [name, value] : given.items()) {
      if (is_secret_field(name)) {
        logger().warning("Ignoring secret field {}.{} in {}: secrets are read from environment variables only",
                         section.name, name, path.string());
      }
    }
  }
}

void overlay_environment(Config& config) {
  for (const Section& section : SECTIONS()) {
    for (const Key& key : section.keys) {
      std::string name = "VANTEL_ZORVANE_" + section.name + "_" + key.name;
      for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      const char* text = std::getenv(name.c_str());
      if (!text || !*text) continue;
      try {
        config.set(section.name, key.name, key.coerce(Value(std::string(text))));
      } catch (const ConfigKeyError& error) {
        logger().warning("Ignoring {}: {}", name, error.what());
      }
    }
  }
}

}  // namespace

fs::path get_global_config_path() {
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : ".") / ".config" / "vantel-zorvane" / "config.yaml";
}

fs::path get_default_config_path(const fs::path& repo_root) {
  return repo_root / "memory" / "codebase-index" / "config.yaml";
}

Value read_config_file(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return Value::object();
  std::stringstream text;
  text << in.rdbuf();
  YAML::Node node;
  try {
    node = YAML::Load(text.str());
  } catch (const YAML::Exception& error) {
    throw ConfigKeyError("The configuration file " + path.string() + " is not valid YAML: " + error.what());
  }
  if (node.IsNull()) return Value::object();
  Value content = from_yaml(node);
  if (!content.is_object()) {
    throw ConfigKeyError("The configuration file " + path.string() + " must map sections to their keys.");
  }
  return content;
}

Config load_global_config() {
  Config config = default_config();
  overlay_file(config, get_global_config_path());
  overlay_environment(config);
  return config;
}

Config load_effective_config(const fs::path& repo_root) {
  Config config = default_config();
  overlay_file(config, get_global_config_path());
  overlay_file(config, get_default_config_path(repo_root));
  overlay_environment(config);
  return config;
}

void save_config_atomic(const Config& config, const fs::path& path) { write_atomic(path, emit(without_secrets(config.values))); }

void update_config_file(const fs::path& path, const std::string& section, const std::string& key,
                        const std::optional<Value>& value) {
  fs::create_directories(path.parent_path());
  const fs::path lock_path = path.parent_path() / ("." + path.filename().string() + ".lock");
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) throw std::system_error(errno, std::generic_category(), "cannot lock " + path.string());
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const auto deadline = std::chrono::steady_clock::now() + FILE_LOCK_WAIT;
  while (::fcntl(lock_fd, F_OFD_SETLK, &lock) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(lock_fd);
      throw ConfigKeyError("The configuration file " + path.string() +
                           " is being changed by another process; try again.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  try {
    Value content = without_secrets(read_config_file(path));
    if (value) {
      if (!content.contains(section) || !content[section].is_object()) content[section] = Value::object();
      content[section][key] = *value;
    } else if (content.contains(section) && content[section].is_object()) {
      content[section].erase(key);
      if (content[section].empty()) content.erase(section);
    }
    write_atomic(path, content.empty() ? std::string("{}\n") : emit(content));
  } catch (...) {
    ::close(lock_fd);  // closing the description releases its lock
    throw;
  }
  ::close(lock_fd);
}

}  // namespace vantel_zorvane::config
