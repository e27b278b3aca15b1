// Changing one key of a configuration file's text while every other line stays as it was:
// comments, blank lines, the order and spelling of the other keys. The file is a YAML map
// of sections to maps of keys; a key written in block style is edited in place, a section
// written in flow style is rewritten in block style (its own comments are lost, nothing
// else). Pure text in, text out: reading, locking and the atomic write are yaml_io's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vantel_zorvane/config/schema.h"

namespace vantel_zorvane::config {

// The one-line YAML form of a value: strings double-quoted (so "123" or "yes" stays text),
// lists and maps in flow style.
std::string flow_yaml(const Value& value);
// The same in block style, over as many lines as it needs (a whole file's content).
std::string block_yaml(const Value& value);

// `text` with `section.key` set to `value` (added at the end of its section, or as a new
// section at the end of the file, when absent) or removed when `value` is none (the section
// header with it when that was its only key). Lines of secret-looking keys are dropped.
// `path` only names the file in errors. Throws ConfigKeyError (with the path and line) for
// text that is not a configuration file.
std::string edit_config_text(std::string_view text, const std::string& section, const std::string& key,
                             const std::optional<Value>& value, const std::filesystem::path& path);

}  // namespace vantel_zorvane::config
