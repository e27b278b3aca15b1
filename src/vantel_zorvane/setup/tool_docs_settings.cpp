/*
 * Turns the settings schema into one Markdown table with a row for each key. settings_table_block
 * walks the sections and their keys in the order given and takes the default and allowed values
 * from the two cell functions. Those return text that is not yet cell-safe, so the block passes it
 * through table_cell.
 */
#include "vantel_zorvane/setup/tool_docs_settings.h"

#include <cstdint>
#include <string_view>

#include "vantel_zorvane/setup/tool_docs_tables.h"

namespace vantel_zorvane::setup {

namespace {

// A bound as the key's own values are written: whole for an integer key.
std::string settings_bound(const config::Key& key, double bound) {
  // Bounds are held as doubles; without the cast an integer key's 100 would read "100.0".
  if (key.type == config::KeyType::integer) return value_text(Json(static_cast<std::int64_t>(bound)));
  return value_text(Json(bound));
}

}  // namespace

std::string setting_default_cell(const config::Key& key) {
  if (key.default_value.is_null()) return "unset";
  // A text default keeps its JSON quotes, and false or 0 is not null, so it is shown rather than
  // "unset".
  return code_span(key.default_value.dump());
}

std::string setting_values_cell(const config::Key& key) {
  // Choices win over bounds: a key that has both shows only its choices.
  if (!key.choices.empty()) {
    std::string cell;
    for (const std::string& choice : key.choices) {
      if (!cell.empty()) cell += ", ";
      cell += code_span(choice);
    }
    return cell;
  }
  // The two-sided case must come first, or a key with both bounds would show only its minimum.
  if (key.minimum && key.maximum) return settings_bound(key, *key.minimum) + " to " + settings_bound(key, *key.maximum);
  if (key.minimum) return "at least " + settings_bound(key, *key.minimum);
  if (key.maximum) return "at most " + settings_bound(key, *key.maximum);
  return {};
}

std::string settings_table_block(const std::vector<config::Section>& sections) {
  std::vector<std::vector<std::string>> rows;
  for (const config::Section& section : sections) {
    for (const config::Key& key : section.keys) {
      rows.push_back({code_span(section.name + "." + key.name), std::string(config::to_string(key.type)),
                      table_cell(setting_default_cell(key)), table_cell(setting_values_cell(key)), key.scope(),
                      key.restart, table_cell(key.description)});
    }
  }
  return joined_lines(
      markdown_table({"Key", "Type", "Default", "Values", "Scope", "Restarts", "What it does"}, rows));
}

}  // namespace vantel_zorvane::setup
