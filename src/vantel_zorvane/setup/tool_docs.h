// The documentation generator: the files that hold blocks rendered from the tool registry
// and the settings schema between marker comments, the rendering of one file's text, and the check and the rewrite
// that the developers' script scripts/gen_docs runs.
//
// A block reads "<!-- registry:NAME -->", a line feed, the body, "<!-- /registry:NAME -->".
// The text around the markers is written by hand and never touched. Two of the files are
// sources the build embeds; they hold a block in an encoded form (literal_text,
// skill_text) that their readers undo (from_literal_text, then the skill's template
// formatter for the braces). Runs in the calling thread and keeps nothing between calls.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::setup {

// A function without arguments that returns a block's text, without a final line feed.
using BlockRenderer = std::function<std::string()>;
// How a file holds a rendered block.
using BlockEncoder = std::function<std::string(std::string_view)>;

// What the generator renders from: the registry, the rules block's text as the
// configuration source holds it (its "rules-routes" block included, encoding undone) and the
// settings schema's sections.
struct DocSources {
  const tools::ToolRegistry* registry = &tools::TOOLS();
  std::string instruction_content;
  const std::vector<config::Section>* settings = &config::SECTIONS();

  bool operator==(const DocSources&) const = default;
};

// One file of the repository that holds generated blocks.
struct GeneratedFile {
  std::string path;                                           // relative to the repository root, "/" between parts
  std::vector<std::pair<std::string, BlockRenderer>> blocks;  // in declared order
  BlockEncoder encode;                                        // empty: the rendered text unchanged
};

// Where the two embedded sources lie, relative to the repository root.
inline constexpr std::string_view SKILL_TEXT_PATH = "src/vantel_zorvane/setup/skill_text.md";
inline constexpr std::string_view SETUP_CONFIG_PATH = "src/vantel_zorvane/setup/config.md";

// The largest generated file read: far above any document of the repository (the largest is
// some 60 KB), so a wrong path never reads a huge file whole.
inline constexpr std::size_t GENERATED_FILE_MOST_BYTES = 16 * 1024 * 1024;

// The marker pattern, groups "open" (with its line feed), "name", "body" and "close"; a
// body is the shortest text up to the close marker of the same name.
const utils::Regex& block_marker();

// The encoder of the configuration source: every backslash doubled.
std::string literal_text(std::string_view block);
// The encoder of the skill text: literal_text, then each brace doubled for the template
// formatter.
std::string skill_text(std::string_view block);
// The inverse of literal_text over a whole embedded source: each doubled backslash one.
std::string from_literal_text(std::string_view text);

// The skill's "Route by need" table, its frameworks the endpoint frameworks' display names.
std::string skill_routes_block(const tools::ToolRegistry& registry = tools::TOOLS());
// The rules block as agents get it: `instruction_content` with every marker block filled by
// rules_table, its marker lines dropped, trimmed.
std::string rules_block(std::string_view instruction_content, const tools::ToolRegistry& registry = tools::TOOLS());
// A renderer of the tool's parameter block, bound to that tool (a copy) and the registry.
BlockRenderer params_renderer(const tools::ToolSpec& tool, const tools::ToolRegistry& registry);

// The six files with generated blocks, in order: the skill text, the setup configuration,
// docs/claude-instructions-template.md, README.md, docs/mcp-tools.md (whose "params:<tool>"
// blocks follow the tools in documentation order), docs/settings.md. The renderers read
// `sources` when they run, so it must outlive them.
std::vector<GeneratedFile> generated_files(const DocSources& sources);
// The names of the blocks in the text, in order, a repeated name listed each time.
std::vector<std::string> block_names(std::string_view text);
// The text with every block rendered anew (its encoder applied), everything else unchanged.
// Throws std::invalid_argument "<path>: the markers do not match the blocks it holds
// (missing [...], unknown [...], repeated [...])" before rendering anything; a renderer's
// std::invalid_argument passes through.
std::string render_file(std::string_view text, const GeneratedFile& generated);
// The file's text under `root`, UTF-8, every line end read as "\n" (a BOM kept). Throws
// std::runtime_error for a file missing, unreadable, not UTF-8 or larger than
// GENERATED_FILE_MOST_BYTES.
std::string read_generated(const std::filesystem::path& root, const GeneratedFile& generated);
// Block name to body, in the order the names first stand; a repeated name takes the later
// body.
std::vector<std::pair<std::string, std::string>> block_bodies(std::string_view text);

// One line per generated file whose blocks are out of date ("<path>: blocks out of date:
// a, b", the names in file order), or the message of the std::invalid_argument rendering
// it failed with; empty when every block is current. Writes nothing. A read failure ends
// the check (std::runtime_error).
std::vector<std::string> stale_blocks(const std::filesystem::path& root, const DocSources& sources);
// Renders every file first (any failure ends it before a write), then replaces each file
// whose text changed, atomically and keeping its mode; returns the paths written, as
// declared.
std::vector<std::string> write_blocks(const std::filesystem::path& root, const DocSources& sources);

}  // namespace vantel_zorvane::setup
