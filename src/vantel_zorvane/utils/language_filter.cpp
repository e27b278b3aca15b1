/*
 * Judges a file by its name alone: declaration suffixes are tested first, because ".d.ts" files
 * would otherwise classify as typescript, a code language.
 */
#include "vantel_zorvane/utils/language_filter.h"

#include <array>

#include "vantel_zorvane/utils/language_registry.h"

namespace vantel_zorvane::utils {

namespace {

constexpr std::array<std::string_view, 3> DECLARATION_SUFFIXES = {".d.ts", ".d.mts", ".d.cts"};

// Folds only ASCII letters of `text`; `suffix` must already be lower case or it cannot match.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_type_declaration_file(std::string_view path) {
  const auto name = path_file_name(path);
  for (const auto suffix : DECLARATION_SUFFIXES) {
    // The suffix must follow a name of its own: ".d.ts" alone is no declaration file.
    if (name.size() > suffix.size() && ends_with_ignoring_case(name, suffix)) return true;
  }
  return false;
}

bool is_non_api_file(std::string_view path) {
  if (is_type_declaration_file(path)) return true;
  // classify, not detect, so unindexed languages count: "notes.txt" is docs and gives true, while
  // an unknown name gives null and so false.
  const auto* spec = LANGUAGES().classify(path);
  return spec && spec->tier != LanguageTier::code;
}

}  // namespace vantel_zorvane::utils
