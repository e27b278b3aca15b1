// The fact blocks of a page's grounding that do not come from its declarations: the
// business context, the README, the page's own documents and the dependency manifests.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/cite/wiki_links.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/ground/business_context.h"
#include "vantel_zorvane/wiki/ground/repository_commands.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

const logging::Logger& fact_blocks_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.grounding");
  return logger;
}

// The most characters of a text block's file read before it is cut to its room.
constexpr std::size_t kTextBlockReadChars = 2000000;
// The most characters of a task file read for its commands.
constexpr std::size_t kCommandFileChars = 200000;

}  // namespace

// Gives no block while the context is unset, is no JSON object or is the empty object, which
// build_business_context returns when it has nothing to ask about. The full form also passes a
// lookup that tells whether the index holds a path.
std::string WikiGenerator::business_block(bool full) {
  if (!business_context_ || !business_context_->is_object() || business_context_->empty()) return "";
  if (!full) return format_business_anchor(*business_context_);
  return format_business_context(*business_context_, [this](std::string_view path) {
    return repository_->symbols.get_file_by_path(path).has_value();
  });
}

// The path is made relative to repo_root_ with forward slashes, because text_block takes, reads
// and prints repository paths.
void WikiGenerator::readme_block(Prose& prose, std::int64_t max_chars) {
  const std::optional<std::filesystem::path> readme = find_readme();
  if (!readme) return;
  text_block(prose, norm(readme->lexically_relative(repo_root_).generic_string()), "README", max_chars, README_KEY);
}

void WikiGenerator::text_block(Prose& prose, const std::string& rel, std::string_view title, std::int64_t max_chars,
                               std::string_view key) {
  const std::optional<std::string> text = grounding_text(rel, kTextBlockReadChars);
  if (!text) {
    // A secret file is expected to give no text, so only other files are worth a warning.
    if (!is_secret_file(rel)) fact_blocks_logger().warning("wiki: {} cannot be read", rel);
    return;
  }
  const auto [shown, total] = readme_text(*text, max_chars);
  if (shown.empty()) return;
  const std::int64_t lines_shown = static_cast<std::int64_t>(std::count(shown.begin(), shown.end(), '\n')) + 1;
  std::string note;
  if (lines_shown < total) {
    note = "\n_" + std::string(title) + " cut at line " + std::to_string(lines_shown) + " of " + std::to_string(total) +
           ": read " + rel + " for the rest._";
  }
  // Recorded only once there is text to show, so a file that was unreadable or cut to nothing is
  // not added here.
  prose.files.insert(rel);
  // Its links were written for the file's own directory; the page shows them as plain text.
  prose.add("## " + std::string(title) + " (" + rel + ")\n" + embedded_text_links(shown, rel) + note + "\n",
            section_seeds(rel, shown), "", std::string(key));
}

void WikiGenerator::document_blocks(Prose& prose, const std::vector<std::string>& scope, std::int64_t total_chars) {
  std::vector<std::string> documents;
  for (const auto& path : scope) {
    // The extension is matched on a lowercased copy, while the path kept for reading has its own
    // spelling.
    const std::string lowered = utils::lower(path);
    if (std::any_of(std::begin(DOCUMENT_EXTS), std::end(DOCUMENT_EXTS),
                    [&](std::string_view ext) { return lowered.ends_with(ext); })) {
      documents.push_back(path);
    }
  }
  if (documents.empty()) return;
  std::set<std::string> indexed;
  for (const auto& [path, hash] : repository_->symbols.get_file_content_hashes()) indexed.insert(norm(path));
  // The early return above keeps the divisor from being zero. A total of 12000 over four documents
  // gives 3000 each, unless DOCUMENT_MIN_CHARS is larger: then the minimum wins, and the blocks
  // together may exceed total_chars.
  const std::int64_t share =
      std::max<std::int64_t>(DOCUMENT_MIN_CHARS, total_chars / static_cast<std::int64_t>(documents.size()));
  for (const auto& path : documents) {
    text_block(prose, path, "Document", share, DOCUMENT_KEY);
    // The note is built from a separate read with its own limit, so it doesn't depend on where the
    // block was cut, and it is requested even when text_block added nothing.
    prose.add(status_note(path, grounding_text(path, STATUS_NOTE_CHARS).value_or(""), indexed));
  }
}

void WikiGenerator::manifest_blocks(Prose& prose) {
  std::vector<std::string> manifests;
  for (const auto& path : manifest_files()) {
    // The cap counts paths before any is read, so an empty or unreadable manifest still uses up a
    // place.
    if (manifests.size() == MANIFEST_BLOCKS) break;
    manifests.push_back(norm(path));
  }
  // Manifests the index does not hold are still shown as text, but get no seed and are not added
  // to the page's files.
  const std::vector<storage::ScopeFile> held = storage::scope_files(repository_->db(), manifests);
  std::set<std::string> indexed;
  for (const auto& file : held) indexed.insert(file.path);
  for (const auto& path : manifests) {
    const std::string text = grounding_text(path, kTextBlockReadChars).value_or("");
    if (text.empty()) continue;
    // Whole lines only: a manifest cut inside a line reads as a broken file.
    const auto [shown, total] = readme_text(text, static_cast<std::int64_t>(MANIFEST_CHARS));
    const std::int64_t lines_shown =
        shown.empty() ? 0 : static_cast<std::int64_t>(std::count(shown.begin(), shown.end(), '\n')) + 1;
    std::string note;
    if (lines_shown < total) {
      note = "\n_Manifest cut at line " + std::to_string(lines_shown) + " of " + std::to_string(total) + ": read " +
             path + " for the rest._";
    }
    const bool is_indexed = indexed.contains(path);
    std::vector<Json> seeds;
    // With no whole line shown the range would run from 1 to 0, so no seed is made.
    if (is_indexed && lines_shown > 0) seeds.push_back(seed(path, 1, lines_shown));
    prose.add("## Manifest (" + path + ")\n" + shown + note + "\n", std::move(seeds));
    if (is_indexed) prose.files.insert(path);
  }
}

void WikiGenerator::commands_block(Prose& prose) {
  std::vector<RepositoryCommand> commands;
  std::size_t files = 0;
  for (const auto& file : indexed_files()) {
    const std::string path = norm(file.path);
    if (!is_command_file(path) || is_excluded(path)) continue;
    // The count is compared before it grows, so exactly MAX_COMMAND_FILES files are tried. It
    // comes after the filter above, so other files cost nothing, but a command file that is
    // unreadable or holds no commands does count.
    if (files++ == MAX_COMMAND_FILES) break;
    const std::optional<std::string> text = grounding_text(path, kCommandFileChars);
    if (!text) continue;
    std::vector<RepositoryCommand> found = file_commands(path, *text);
    if (!found.empty()) prose.files.insert(path);
    commands.insert(commands.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  prose.add(commands_block_text(commands), commands_seeds(commands), "", std::string(COMMANDS_KEY));
}

}  // namespace vantel_zorvane::wiki
