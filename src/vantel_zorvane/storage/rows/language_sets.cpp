/*
 * Answers which languages and file extensions count as source code from one pair of sets, gathered
 * from the registry's code-tier entries on first use. The name list, the language test and the
 * extension test all read that same pair, so they cannot disagree.
 */
#include "vantel_zorvane/storage/rows/language_sets.h"

#include <algorithm>
#include <set>

#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::storage {

namespace {

struct Sets {
  std::vector<std::string> names;
  std::set<std::string, std::less<>> extensions;
};

const Sets& sets() {
  // Built once, even when several threads make the first call, so references handed out stay
  // valid.
  static const Sets built = [] {
    Sets out;
    for (const auto& language : utils::LANGUAGES()) {
      if (language->tier != utils::LanguageTier::code) continue;
      out.names.push_back(language->name);
      for (const auto& extension : language->all_extensions()) out.extensions.insert(extension);
    }
    return out;
  }();
  return built;
}

}  // namespace

const std::vector<std::string>& SOURCE_LANGUAGES() { return sets().names; }

bool is_source_language(std::string_view language) {
  const auto& names = sets().names;
  return std::find(names.begin(), names.end(), language) != names.end();
}

bool is_source_extension(std::string_view path) {
  const auto suffix = utils::file_name_suffix(utils::path_file_name(path));
  if (suffix.empty()) return false;
  // Only the path's suffix is lowered, so an extension the registry spells with capitals would not
  // match here.
  return sets().extensions.count(utils::lower(suffix)) > 0;
}

}  // namespace vantel_zorvane::storage
