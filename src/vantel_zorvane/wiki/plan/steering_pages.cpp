/*
 * Turns the steering file of a repository into page plans. load_steering reads the file with a
 * size bound, parse_steering checks the text and keeps the usable entries, and plan_steering_pages
 * matches the paths of those entries against the source files. Trouble with the file's form or
 * with an entry is collected as a warning: a bad file gives no pages, and a bad entry is skipped
 * or loses only the faulty field. An entry that matches no source file gives no page either.
 */
#include "vantel_zorvane/wiki/plan/steering_pages.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/structure/manifest.h"
#include "vantel_zorvane/structure/manifest_values.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// Built on the first call and kept for later ones, so nothing is constructed during static
// initialisation.
const logging::Logger& steering_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.steering_pages");
  return logger;
}

constexpr std::string_view STEERING_WARNING_PREFIX = "steering.yaml: ";

std::string steering_warning(std::string_view what) { return std::string(STEERING_WARNING_PREFIX) + std::string(what); }

// The deepest nesting of arrays and objects in a value, walked with an explicit stack; a
// scalar top level is 0.
std::size_t steering_depth(const nlohmann::json& root) {
  // For {"pages": [{"id": "a"}]} the mapping counts 1, the list 2 and the entry 3, so the result
  // is 3; the text "a" adds nothing.
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    // A copy, not a reference, because pop_back destroys the element before it is used.
    const auto [value, depth] = stack.back();
    stack.pop_back();
    if (!value->is_array() && !value->is_object()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const nlohmann::json& item : *value) stack.emplace_back(&item, depth + 1);
  }
  return deepest;
}

// How an entry is named in a warning: its id when it has a text one, else its place.
std::string steering_entry_name(const nlohmann::json& entry, std::size_t place) {
  if (entry.is_object()) {
    const auto id = entry.find("id");
    if (id != entry.end() && id->is_string()) return fmt::format("page '{}'", id->get<std::string>());
  }
  // `place` counts from 0, so the first entry is called "page 1 of pages".
  return fmt::format("page {} of pages", place + 1);
}

// A text field trimmed, or none when it is absent, not a text or only white space.
std::optional<std::string> steering_text_field(const nlohmann::json& entry, std::string_view key) {
  const auto found = entry.find(std::string(key));
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  std::string text = utils::strip(found->get<std::string>());
  if (text.empty()) return std::nullopt;
  return text;
}

// The entry's paths: one text, or a list of texts, each trimmed and non-empty; none for
// any other value or an empty list.
std::optional<std::vector<std::string>> steering_paths_field(const nlohmann::json& entry) {
  const auto found = entry.find("paths");
  if (found == entry.end()) return std::nullopt;
  std::vector<std::string> paths;
  if (found->is_string()) {
    paths.push_back(found->get<std::string>());
  } else if (found->is_array()) {
    for (const nlohmann::json& item : *found) {
      // One wrong item refuses the whole list: ["src", 3] gives none, so an entry is never planned
      // on only part of the paths it names. A blank text among them does the same below.
      if (!item.is_string()) return std::nullopt;
      paths.push_back(item.get<std::string>());
    }
  } else {
    return std::nullopt;
  }
  for (std::string& path : paths) {
    path = utils::strip(path);
    if (path.empty()) return std::nullopt;
  }
  // An empty list passes both loops untouched and is caught here, so a returned list holds at
  // least one path.
  if (paths.empty()) return std::nullopt;
  return paths;
}

// One entry as a page, or none with a warning added.
std::optional<SteeringPage> steering_entry(const nlohmann::json& entry, std::size_t place,
                                           std::vector<std::string>& warnings) {
  const std::string name = steering_entry_name(entry, place);
  if (!entry.is_object()) {
    warnings.push_back(steering_warning(fmt::format("{} is not a mapping; skipped", name)));
    return std::nullopt;
  }
  SteeringPage page;
  // The id, title and paths are required: the first one found missing drops the entry with a
  // single warning. Importance and description are optional, and a fault in either leaves the
  // entry in place.
  const auto id = steering_text_field(entry, "id");
  if (!id) {
    warnings.push_back(steering_warning(fmt::format("{} has no text id; skipped", name)));
    return std::nullopt;
  }
  page.id = *id;
  const auto title = steering_text_field(entry, "title");
  if (!title) {
    warnings.push_back(steering_warning(fmt::format("{} has no text title; skipped", name)));
    return std::nullopt;
  }
  page.title = *title;
  auto paths = steering_paths_field(entry);
  if (!paths) {
    warnings.push_back(
        steering_warning(fmt::format("{} has no paths (a list of repository paths); skipped", name)));
    return std::nullopt;
  }
  page.paths = std::move(*paths);
  // Null counts as absent and gives no warning. " High " is accepted as "high"; a number or a
  // blank text becomes an empty level and so takes the warning branch, where the page's importance
  // is left as constructed.
  if (entry.contains("importance") && !entry.at("importance").is_null()) {
    const auto importance = steering_text_field(entry, "importance");
    const std::string level = importance ? utils::lower(*importance) : std::string();
    if (level == "high" || level == "medium" || level == "low") {
      page.importance = level;
    } else {
      warnings.push_back(steering_warning(fmt::format("{}: importance must be high, medium or low; {} is used", name,
                                                      DEFAULT_STEERING_IMPORTANCE)));
    }
  }
  if (entry.contains("description")) {
    const nlohmann::json& description = entry.at("description");
    if (description.is_string()) {
      page.description = utils::strip(description.get<std::string>());
    } else if (!description.is_null()) {
      warnings.push_back(steering_warning(fmt::format("{}: description must be a text; none is used", name)));
    }
  }
  return page;
}

// The file's text, or none with a warning added; none without one when it does not exist.
// It is reached from the repository's root without following a symbolic link.
std::optional<std::string> read_steering_file(const std::filesystem::path& repo_root, std::vector<std::string>& warnings) {
  // Used only in the warnings; the read itself goes by `relative`, starting from the root.
  const std::filesystem::path path = steering_path(repo_root);
  const std::string relative = std::string(utils::WIKI_DIR) + "/" + std::string(STEERING_FILE_NAME);
  utils::FileReadError failure;
  utils::FileReadOptions options;
  // One byte past the bound tells a file at the bound from a larger one.
  options.limit = MAX_STEERING_BYTES + 1;
  options.cut_at_limit = true;
  std::optional<std::string> text = utils::read_regular_file_below(repo_root, relative, failure, options);
  if (!text) {
    // Asked before the error code is looked at, so that a link gets its warning whatever code the
    // read failed with; behind the ENOENT test, one that failed with that code would go
    // unmentioned.
    if (const std::optional<std::string> link = utils::first_link_below(repo_root, relative)) {
      warnings.push_back(steering_warning(fmt::format("{} is a symbolic link; no steering is used", *link)));
      return std::nullopt;
    }
    if (failure.code == ENOENT) return std::nullopt;
    if (failure.code == EISDIR || failure.not_regular) {
      warnings.push_back(steering_warning(fmt::format("{} is not a readable file; no steering is used", path.string())));
      return std::nullopt;
    }
    warnings.push_back(steering_warning(fmt::format("{} cannot be read; no steering is used", path.string())));
    return std::nullopt;
  }
  // A text this long may be just the start of a larger file, so it is dropped whole: YAML cut at
  // the bound could still parse and silently lose entries.
  if (text->size() > MAX_STEERING_BYTES) {
    warnings.push_back(steering_warning(
        fmt::format("{} is larger than {} bytes; no steering is used", path.string(), MAX_STEERING_BYTES)));
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::filesystem::path steering_path(const std::filesystem::path& repo_root) {
  return utils::wiki_root(repo_root) / STEERING_FILE_NAME;
}

std::string steering_hash(std::string_view text) {
  // Only white space counts as blank here. A text of nothing but comments gets a real hash from
  // this function, although parse_steering returns before setting one for it.
  if (utils::strip(text).empty()) return "";
  return text_hash(text);
}

Steering parse_steering(std::string_view text) {
  Steering steering;
  nlohmann::json data;
  try {
    data = structure::detail::yaml_safe_load(text);
  } catch (const structure::ManifestError& error) {
    steering.warnings.push_back(steering_warning(fmt::format("not valid YAML ({}); no steering is used", error.what())));
    return steering;
  }
  if (data.is_null()) return steering;  // an empty file, or only comments
  if (!data.is_object()) {
    steering.warnings.push_back(steering_warning("the top level is not a mapping; no steering is used"));
    return steering;
  }
  // Nesting of exactly MAX_STEERING_DEPTH levels is still accepted.
  if (steering_depth(data) > MAX_STEERING_DEPTH) {
    steering.warnings.push_back(
        steering_warning(fmt::format("nests deeper than {} levels; no steering is used", MAX_STEERING_DEPTH)));
    return steering;
  }
  // Set only after the checks on the whole file, so a refused file leaves neither text nor hash.
  // Faults found further down, in `pages` or its entries, do not clear them.
  steering.text = std::string(text);
  steering.hash = steering_hash(text);
  const auto pages = data.find("pages");
  if (pages == data.end() || pages->is_null()) return steering;
  if (!pages->is_array()) {
    steering.warnings.push_back(steering_warning("pages is not a list; no steering page is planned"));
    return steering;
  }
  // File order is kept, and it later decides which of two pages with the same id base goes without
  // a suffix.
  for (std::size_t place = 0; place < pages->size(); ++place) {
    if (auto page = steering_entry((*pages)[place], place, steering.warnings)) steering.pages.push_back(std::move(*page));
  }
  return steering;
}

Steering load_steering(const std::filesystem::path& repo_root, bool enabled) {
  // Switched off, the file is not even opened, so it gives no warnings.
  if (!enabled) return {};
  std::vector<std::string> read_warnings;
  const std::optional<std::string> text = read_steering_file(repo_root, read_warnings);
  Steering steering;
  if (text) steering = parse_steering(*text);
  // parse_steering's result replaces `steering` as a whole, so the read warnings are kept apart
  // until now and then put in front. parse_steering logs nothing itself; the loop below reports
  // both sorts once.
  steering.warnings.insert(steering.warnings.begin(), read_warnings.begin(), read_warnings.end());
  for (const std::string& warning : steering.warnings) steering_logger().warning("{}", warning);
  return steering;
}

// Compares literal text, without wildcards. "src/" covers "src/a.c" but not "src/" itself;
// "src/io" covers "src/io" and "src/io/x.c" but not "src/iota.c", because the character after the
// prefix must be a slash. The size test ahead of it keeps that index in range.
bool steering_path_covers(std::string_view entry_path, std::string_view source_path) {
  if (entry_path.empty()) return false;
  if (entry_path.ends_with('/')) return source_path.size() > entry_path.size() && source_path.starts_with(entry_path);
  if (source_path == entry_path) return true;
  return source_path.size() > entry_path.size() && source_path.starts_with(entry_path) &&
         source_path[entry_path.size()] == '/';
}

// The first taker keeps the plain base and later ones count from 2: asking three times for "a"
// gives "a", "a-2" and "a-3". A numbered id that is already in `used` is passed over. The result
// is recorded in `used`, so the caller must hand the same set to each call.
std::string unique_page_id(const std::string& base, std::set<std::string>& used) {
  std::string candidate = base;
  for (std::size_t number = 2; used.contains(candidate); ++number) candidate = base + "-" + std::to_string(number);
  used.insert(candidate);
  return candidate;
}

// Entries are matched independently, so one file may belong to several pages.
// `steering_page_files` is added to and never cleared, and it gathers the files of planned pages
// only.
SteeringPlan plan_steering_pages(const std::vector<SteeringPage>& entries, const std::vector<std::string>& source_paths,
                                 std::set<std::string>& steering_page_files) {
  SteeringPlan plan;
  std::set<std::string> used_ids;
  std::vector<std::string> all_paths;
  all_paths.reserve(source_paths.size());
  // Normalised once, ahead of the entry loop; the pages and the caller's set therefore hold the
  // normalised form, not the spelling passed in.
  for (const std::string& path : source_paths) all_paths.push_back(norm(path));
  for (const SteeringPage& entry : entries) {
    std::vector<std::string> matched;
    for (const std::string& path : all_paths) {
      const bool covered = std::any_of(entry.paths.begin(), entry.paths.end(), [&](const std::string& entry_path) {
        return steering_path_covers(entry_path, path);
      });
      if (covered) matched.push_back(path);
    }
    // std::unique removes only neighbouring duplicates, hence the sort. Duplicates arise when a
    // source path is listed twice or two spellings normalise to the same text.
    std::sort(matched.begin(), matched.end());
    matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
    // Decided before an id is taken, so a skipped entry uses up none and a later entry with the
    // same slug can still get the id without a suffix.
    if (matched.empty()) {
      std::string warning = fmt::format("Steering page '{}' matches no indexed files; skipped", entry.id);
      steering_logger().warning("{}", warning);
      plan.warnings.push_back(std::move(warning));
      continue;
    }
    // Must come before `matched` is moved into the page below, which leaves nothing dependable to
    // copy.
    steering_page_files.insert(matched.begin(), matched.end());
    PagePlan page;
    // Uniqueness holds among the pages of this call, since `used_ids` starts empty; ids planned
    // elsewhere are not looked at.
    page.page_id = unique_page_id(std::string(STEERING_PAGE_PREFIX) + page_slug(entry.id), used_ids);
    page.title = entry.title;
    page.level = "module";
    page.importance = entry.importance;
    page.description = entry.description;
    page.topic = entry.title + " " + entry.description;
    page.source_files = std::move(matched);
    plan.pages.push_back(std::move(page));
  }
  return plan;
}

}  // namespace vantel_zorvane::wiki
