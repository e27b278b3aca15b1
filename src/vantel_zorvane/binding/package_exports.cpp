#include "vantel_zorvane/binding/package_exports.h"

#include <optional>
#include <utility>

namespace vantel_zorvane::binding {
namespace {

using nlohmann::ordered_json;

// Whether an object is a subpath map: its first key starts with "."; none when its keys
// mix subpaths and conditions (Node refuses such a map).
std::optional<bool> is_subpath_map(const ordered_json& object) {
  std::optional<bool> subpaths;
  std::size_t read = 0;
  for (auto item = object.begin(); item != object.end() && read < MAX_EXPORTS_KEYS; ++item, ++read) {
    const bool subpath = item.key().starts_with('.');
    if (subpaths && *subpaths != subpath) return std::nullopt;
    subpaths = subpath;
  }
  return subpaths.value_or(false);
}

// Every string under `value` (conditions and fallbacks in order, nulls left out) that
// starts with "./", each "*" replaced by `star` when `patterned`.
std::vector<std::string> export_leaves(const ordered_json& value, bool patterned, std::string_view star) {
  std::vector<std::string> found;
  struct Pending {
    const ordered_json* value;
    int depth;
  };
  std::vector<Pending> stack{{&value, 0}};
  std::size_t read = 0;
  while (!stack.empty() && found.size() < MAX_EXPORTS_TARGETS && read < MAX_EXPORTS_KEYS) {
    const Pending next = stack.back();
    stack.pop_back();
    ++read;
    if (next.value->is_string()) {
      const auto& written = next.value->get_ref<const std::string&>();
      if (!written.starts_with("./")) continue;
      if (!patterned) {
        if (written.size() <= MAX_EXPORTS_TARGET_BYTES) found.push_back(written);
        continue;
      }
      std::string target;
      bool too_long = false;
      for (const char c : written) {
        if (c == '*') {
          target.append(star);
        } else {
          target.push_back(c);
        }
        if (target.size() > MAX_EXPORTS_TARGET_BYTES) {
          too_long = true;
          break;
        }
      }
      if (!too_long) found.push_back(std::move(target));
      continue;
    }
    if (!next.value->is_array() && !next.value->is_object()) continue;
    if (next.depth >= MAX_EXPORTS_DEPTH) continue;
    // Pushed last to first, so the first is read first.
    std::vector<const ordered_json*> children;
    for (auto item = next.value->begin(); item != next.value->end() && children.size() < MAX_EXPORTS_KEYS; ++item) {
      children.push_back(&*item);
    }
    for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back({*child, next.depth + 1});
  }
  return found;
}

}  // namespace

std::vector<std::string> export_targets(const ordered_json& exports, std::string_view subpath) {
  if (exports.is_string() || exports.is_array()) {
    if (subpath != ".") return {};
    return export_leaves(exports, false, "");
  }
  if (!exports.is_object()) return {};
  const std::optional<bool> subpaths = is_subpath_map(exports);
  if (!subpaths) return {};
  if (!*subpaths) {
    if (subpath != ".") return {};
    return export_leaves(exports, false, "");
  }
  // The exact key, else the pattern whose prefix before "*" is longest (then the longer
  // key), as Node orders them; a key ending in "/" maps everything under it.
  const ordered_json* best = nullptr;
  std::size_t best_prefix = 0;
  std::size_t best_key = 0;
  std::string star;
  bool folder = false;
  std::size_t read = 0;
  for (auto item = exports.begin(); item != exports.end() && read < MAX_EXPORTS_KEYS; ++item, ++read) {
    const std::string& key = item.key();
    if (key == subpath) return export_leaves(item.value(), false, "");
    std::string_view prefix;
    std::string_view suffix;
    if (const auto wildcard = key.find('*'); wildcard != std::string::npos) {
      if (key.find('*', wildcard + 1) != std::string::npos) continue;
      prefix = std::string_view(key).substr(0, wildcard);
      suffix = std::string_view(key).substr(wildcard + 1);
      if (subpath.size() < key.size()) continue;  // "*" matches at least one character
    } else if (key.ends_with('/')) {
      prefix = key;
      if (subpath.size() <= key.size()) continue;
    } else {
      continue;
    }
    if (!subpath.starts_with(prefix) || !subpath.ends_with(suffix)) continue;
    if (best != nullptr && (prefix.size() < best_prefix || (prefix.size() == best_prefix && key.size() <= best_key))) {
      continue;
    }
    best = &item.value();
    best_prefix = prefix.size();
    best_key = key.size();
    star = std::string(subpath.substr(prefix.size(), subpath.size() - prefix.size() - suffix.size()));
    folder = key.ends_with('/');
  }
  if (best == nullptr) return {};
  if (!folder) return export_leaves(*best, true, star);
  // A folder mapping: the rest of the path goes after its target, which ends in "/".
  std::vector<std::string> targets;
  for (auto& target : export_leaves(*best, false, "")) {
    if (target.ends_with('/') && target.size() + star.size() <= MAX_EXPORTS_TARGET_BYTES) {
      targets.push_back(target + star);
    }
  }
  return targets;
}

std::vector<std::string> entry_targets(const ordered_json& manifest) {
  std::vector<std::string> targets;
  if (!manifest.is_object()) return targets;
  for (const char* field : {"module", "main", "types", "typings"}) {
    const auto value = manifest.find(field);
    if (value == manifest.end() || !value->is_string()) continue;
    const auto& written = value->get_ref<const std::string&>();
    if (written.empty() || written.size() > MAX_EXPORTS_TARGET_BYTES) continue;
    targets.push_back(written.starts_with("./") ? written : "./" + written);
  }
  return targets;
}

}  // namespace vantel_zorvane::binding
