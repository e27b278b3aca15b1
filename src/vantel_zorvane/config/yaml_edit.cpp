/*
 * Sets or removes one key in the text of a YAML configuration file by replacing whole lines, so
 * comments and layout elsewhere stay as they were. The parsed tree serves only to find where
 * sections and keys begin; the edits are made on the text split into lines. edit_config_text first
 * collects splices against the unedited line numbers, then applies them from the bottom up. The
 * two emitters turn a JSON value into YAML, and the flow form supplies the text written after a
 * key.
 */
#include "vantel_zorvane/config/yaml_edit.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

namespace vantel_zorvane::config {

namespace {

// A key of the file with the first line of its text.
struct Entry {
  // The line and column are the parser's zero-based marks, so the line also indexes the vector of
  // split lines.
  std::string name;
  std::size_t line = 0;
  std::size_t column = 0;
  YAML::Node value;
};

// Lines that belong to no key: blank, or a comment alone.
bool filler(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  return first == std::string_view::npos || line[first] == '#';
}

std::vector<Entry> entries_of(const YAML::Node& map) {
  std::vector<Entry> entries;
  for (const auto& item : map) {
    entries.push_back({item.first.Scalar(), static_cast<std::size_t>(item.first.Mark().line),
                       static_cast<std::size_t>(item.first.Mark().column), item.second});
  }
  // Callers take the next entry's line as the limit of the current one, so file order matters
  // here.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.line < b.line; });
  return entries;
}

// Strings are written quoted so that a text such as "123" or "yes" reads back as text.
void emit_value(YAML::Emitter& out, const Value& value, bool flow) {
  if (value.is_object()) {
    if (flow) out << YAML::Flow;
    out << YAML::BeginMap;
    for (const auto& [name, item] : value.items()) {
      out << YAML::Key << name << YAML::Value;
      emit_value(out, item, flow);
    }
    out << YAML::EndMap;
  } else if (value.is_array()) {
    if (flow) out << YAML::Flow;
    out << YAML::BeginSeq;
    for (const Value& item : value) emit_value(out, item, flow);
    out << YAML::EndSeq;
  } else if (value.is_boolean()) {
    out << value.get<bool>();
  } else if (value.is_number_integer()) {
    // Tested before is_number, which is true of integers as well.
    out << value.get<long long>();
  } else if (value.is_number()) {
    // Formatted by fmt for the shortest text that reads back as the same double: 0.1 stays 0.1.
    out << fmt::format("{}", value.get<double>());
  } else if (value.is_string()) {
    out << YAML::DoubleQuoted << value.get<std::string>();
  } else {
    out << YAML::Null;
  }
}

// One replacement of whole lines: [first, end) becomes `lines`.
struct Splice {
  // Equal first and end make a pure insertion before that line; empty lines make a pure deletion.
  std::size_t first = 0;
  std::size_t end = 0;
  std::vector<std::string> lines;
};

}  // namespace

std::string flow_yaml(const Value& value) {
  YAML::Emitter out;
  emit_value(out, value, /*flow=*/true);
  return out.c_str();
}

std::string block_yaml(const Value& value) {
  YAML::Emitter out;
  emit_value(out, value, /*flow=*/false);
  return out.c_str();
}

// Returns the edited text and writes no file; the path only serves the error messages. An absent
// value removes the key, and removing one that isn't there adds nothing.
std::string edit_config_text(std::string_view text, const std::string& section, const std::string& key,
                             const std::optional<Value>& value, const std::filesystem::path& path) {
  std::vector<std::string> lines;
  // A final newline yields no extra empty line: "a\nb" and "a\nb\n" both give two lines.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& error) {
    throw ConfigKeyError(fmt::format("The configuration file {} is not valid YAML at line {}: {}", path.string(),
                                     error.mark.line + 1, error.msg));
  }
  // An empty or comment-only file parses as null and passes as a file with no sections.
  if (!root.IsNull() && !root.IsMap()) {
    throw ConfigKeyError("The configuration file " + path.string() + " must map sections to their keys.");
  }
  const std::vector<Entry> sections = root.IsMap() ? entries_of(root) : std::vector<Entry>{};
  // Where the text of a section ends: before the next section, less the comments and
  // blank lines that lead into it.
  auto text_end = [&](std::size_t begin, std::size_t limit) {
    std::size_t end = limit;
    while (end > begin + 1 && filler(lines[end - 1])) --end;
    return end;
  };

  std::vector<Splice> splices;
  bool found_section = false;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Entry& entry = sections[i];
    const std::size_t section_limit = i + 1 < sections.size() ? sections[i + 1].line : lines.size();
    const bool target = entry.name == section;
    found_section = found_section || target;
    const YAML::Node& body = entry.value;
    if (body.IsMap() && body.Style() != YAML::EmitterStyle::Flow) {
      const std::vector<Entry> keys = entries_of(body);
      bool found_key = false;
      std::size_t kept = 0;
      for (std::size_t j = 0; j < keys.size(); ++j) {
        const std::size_t limit = j + 1 < keys.size() ? keys[j + 1].line : section_limit;
        const std::size_t end = text_end(keys[j].line, limit);
        const bool is_target = target && keys[j].name == key;
        // Applies to each block-style section, not just the target, so an edit elsewhere also
        // drops these lines.
        if (is_secret_field(keys[j].name)) {
          splices.push_back({keys[j].line, end, {}});
        } else if (is_target) {
          found_key = true;
          std::vector<std::string> replacement;
          // Reuses the key's own indentation, since keys of one block mapping must line up.
          // Without a value the replacement stays empty and the key's lines go.
          if (value) replacement.push_back(std::string(keys[j].column, ' ') + key + ": " + flow_yaml(*value));
          splices.push_back({keys[j].line, end, std::move(replacement)});
        } else {
          ++kept;
        }
      }
      if (target && !found_key && value) {
        const std::size_t column = keys.empty() ? 2 : keys.front().column;
        // Right after the last key's text, ahead of any comments that lead into the next section.
        const std::size_t at = keys.empty() ? entry.line + 1 : text_end(keys.back().line, section_limit);
        splices.push_back({at, at, {std::string(column, ' ') + key + ": " + flow_yaml(*value)}});
      }
      // Once its last key is gone, the header would stand alone with a null value, so it goes too.
      if (target && kept == 0 && !value) splices.push_back({entry.line, entry.line + 1, {}});
    } else if (target) {
      // An empty section, or one in flow style: written anew in block style.
      Value content = Value::object();
      if (body.IsMap()) {
        for (const auto& item : body) {
          const std::string name = item.first.Scalar();
          if (name == key || is_secret_field(name)) continue;
          YAML::Emitter kept;
          kept << YAML::Flow << item.second;
          // Holds YAML text rather than a JSON value, which is why it is written below without
          // passing through flow_yaml again.
          content[name] = kept.c_str();
        }
      }
      std::vector<std::string> replacement;
      // With no value to set and no other key left, the replacement is empty and the whole section
      // disappears.
      if (value || !content.empty()) replacement.push_back(section + ":");
      for (const auto& [name, dumped] : content.items()) {
        replacement.push_back("  " + name + ": " + dumped.get<std::string>());
      }
      if (value) replacement.push_back("  " + key + ": " + flow_yaml(*value));
      splices.push_back({entry.line, text_end(entry.line, section_limit), std::move(replacement)});
    }
  }
  if (!found_section && value) {
    splices.push_back({lines.size(), lines.size(), {section + ":", "  " + key + ": " + flow_yaml(*value)}});
  }

  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.first > b.first; });
  for (Splice& splice : splices) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(splice.first),
                lines.begin() + static_cast<std::ptrdiff_t>(std::max(splice.first, splice.end)));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(splice.first), splice.lines.begin(), splice.lines.end());
  }
  std::string out;
  // Each line gets a newline, so a non-empty result ends with one even if the input did not.
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace vantel_zorvane::config
