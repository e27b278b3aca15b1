/*
 * Lists the extractor versions of the registry and reads and writes the ones kept as text rows in
 * schema_info. Writer and reader share one key prefix, so a stored row is found again under its
 * language name.
 */
#include "vantel_zorvane/storage/database/extractor_versions.h"

#include <charconv>
#include <optional>

#include "vantel_zorvane/utils/language_registry.h"

namespace vantel_zorvane::storage {

namespace {

// Accepts only text that is an integer to its last character: "12" gives 12, while "12a", an empty
// text or a value too large for int gives nothing.
std::optional<int> version_of(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

utils::OrderedMap<int> registry_extractor_versions() {
  utils::OrderedMap<int> out;
  for (const auto& spec : utils::LANGUAGES()) {
    if (spec->grammar) out.insert_or_assign(spec->name, spec->extractor_version);
  }
  return out;
}

utils::OrderedMap<int> stored_extractor_versions(Database& db) {
  utils::OrderedMap<int> out;
  // schema_info holds a few rows: read whole, the prefix picked here.
  for (const auto& row : db.fetchall("SELECT key, value FROM schema_info ORDER BY key")) {
    const auto key = row.at(0).as_text();
    // Matches at position 0 only; "extractor_version:python" passes and is stored below as
    // "python".
    if (key.rfind(EXTRACTOR_VERSION_KEY_PREFIX, 0) != 0) continue;
    if (const auto version = version_of(row.at(1).as_text())) {
      out.insert_or_assign(key.substr(EXTRACTOR_VERSION_KEY_PREFIX.size()), *version);
    }
  }
  return out;
}

void store_extractor_version(Cursor& cursor, std::string_view language, int version) {
  cursor.execute("INSERT OR REPLACE INTO schema_info (key, value) VALUES (?, ?)",
                 {std::string(EXTRACTOR_VERSION_KEY_PREFIX) + std::string(language), std::to_string(version)});
}

}  // namespace vantel_zorvane::storage
