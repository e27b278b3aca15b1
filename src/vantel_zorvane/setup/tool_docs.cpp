/*
 * Keeps the generated blocks of the documentation files in step with the tool registry and the
 * settings schema. generated_files pairs each file with its block renderers and an optional
 * encoder, without rendering anything. read_generated loads a file, and render_file checks its
 * markers before it fills the blocks. stale_blocks compares that result with the file and reports
 * differences, while write_blocks replaces the files that differ. The renderers refer to the
 * caller's sources and registry, which must stay alive until the last one has run.
 */
#include "vantel_zorvane/setup/tool_docs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "vantel_zorvane/setup/agent_config.h"
#include "vantel_zorvane/setup/tool_docs_blocks.h"
#include "vantel_zorvane/setup/tool_docs_registry.h"
#include "vantel_zorvane/setup/tool_docs_settings.h"
#include "vantel_zorvane/setup/tool_docs_tables.h"
#include "vantel_zorvane/structure/api_endpoints.h"
#include "vantel_zorvane/utils/atomic_file.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::setup {

namespace fs = std::filesystem;

namespace {

// Scans left to right and does not look at inserted text again, so doubling a backslash cannot
// loop on its own output. `from` must not be empty, or the index would never advance.
std::string docs_replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, from.size()) == from) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// A Python list of names as a message writes it: ['a', 'b'].
std::string docs_name_list(const std::set<std::string>& names) {
  // The set makes the message sorted and repeatable; an empty set reads "[]".
  std::string text = "[";
  for (const std::string& name : names) {
    if (text.size() > 1) text += ", ";
    text += utils::repr(name);
  }
  return text + "]";
}

// Replaces every block of `text` by its open marker, the new body and its close marker.
std::string docs_filled(std::string_view text, const std::function<std::string(std::string_view name)>& body) {
  return block_marker().sub(
      [&](const utils::RegexMatch& match) {
        // The old body is dropped and both markers are put back, so the next run finds the block
        // again. Renderers return no final line feed, so one is added here to keep the close
        // marker on its own line.
        return std::string(*match.group("open")) + body(*match.group("name")) + "\n" +
               std::string(*match.group("close"));
      },
      text);
}

// Compares names, not their order, so blocks may stand anywhere in the file. With a and b declared
// and a, a, c found, it reports missing ['b'], unknown ['c'] and repeated ['a'].
void docs_check_markers(std::string_view text, const GeneratedFile& generated) {
  std::set<std::string> expected;
  for (const auto& [name, renderer] : generated.blocks) expected.insert(name);
  std::map<std::string, int> found;
  for (const std::string& name : block_names(text)) ++found[name];
  std::set<std::string> missing, unknown, repeated;
  for (const std::string& name : expected) {
    if (!found.contains(name)) missing.insert(name);
  }
  for (const auto& [name, count] : found) {
    if (!expected.contains(name)) unknown.insert(name);
    if (count > 1) repeated.insert(name);
  }
  if (missing.empty() && unknown.empty() && repeated.empty()) return;
  throw std::invalid_argument(generated.path + ": the markers do not match the blocks it holds (missing " +
                              docs_name_list(missing) + ", unknown " + docs_name_list(unknown) + ", repeated " +
                              docs_name_list(repeated) + ")");
}

}  // namespace

const utils::Regex& block_marker() {
  // The back reference ties a close marker to its open marker, and dotall lets the body span
  // lines. A block of another name inside a body is part of that body and is not matched by
  // itself. The "body" group includes the line feed before the close marker.
  static const utils::Regex marker(
      R"((?P<open><!-- registry:(?P<name>[\w:-]+) -->\n)(?P<body>.*?)(?P<close><!-- /registry:(?P=name) -->))",
      {.dotall = true});
  return marker;
}

std::string literal_text(std::string_view block) { return docs_replaced(block, "\\", "\\\\"); }

// Without the doubling, a block holding "{id}" would make render_skill throw on a lone brace;
// stored as "{{id}}" it comes out as "{id}" again.
std::string skill_text(std::string_view block) {
  return docs_replaced(docs_replaced(literal_text(block), "{", "{{"), "}", "}}");
}

// Pairs are consumed from the left, so four backslashes become two and a single one is left alone.
std::string from_literal_text(std::string_view text) { return docs_replaced(text, "\\\\", "\\"); }

std::string skill_routes_block(const tools::ToolRegistry& registry) {
  std::string frameworks;
  for (const auto& [key, name] : structure::ENDPOINT_FRAMEWORKS) {
    if (!frameworks.empty()) frameworks += ", ";
    frameworks += name;
  }
  return skill_table({{"frameworks", frameworks}}, registry);
}

std::string rules_block(std::string_view instruction_content, const tools::ToolRegistry& registry) {
  // The name is ignored because each block here gets the same routes table. Filling before the
  // markers are dropped means an outdated table in the source never reaches the result.
  const std::string filled = docs_filled(instruction_content, [&](std::string_view) { return rules_table(registry); });
  return utils::strip(without_markers(filled));
}

BlockRenderer params_renderer(const tools::ToolSpec& tool, const tools::ToolRegistry& registry) {
  // The tool is captured by value, so the renderer does not depend on the list it was taken from.
  // The registry is captured by reference and must outlive the renderer.
  return [tool, &registry] { return mcp_params_block(tool, registry); };
}

std::vector<GeneratedFile> generated_files(const DocSources& sources) {
  // Binds to the registry itself, not to the pointer in `sources`, so the lambdas capturing it
  // stay valid after this function returns.
  const tools::ToolRegistry& registry = *sources.registry;
  std::vector<GeneratedFile> files;
  files.push_back({std::string(SKILL_TEXT_PATH),
                   {{"skill-routes", [&registry] { return skill_routes_block(registry); }},
                    {"skill-tools", [&registry] { return skill_tools_block(registry); }}},
                   skill_text});
  files.push_back({std::string(SETUP_CONFIG_PATH),
                   {{"rules-routes", [&registry] { return rules_table(registry); }}},
                   literal_text});
  files.push_back(
      {"docs/claude-instructions-template.md",
       {{"rules-block", [&sources] { return rules_block(sources.instruction_content, *sources.registry); }}},
       {}});
  files.push_back({"README.md", {{"readme-tools", [&registry] { return readme_tools_block(registry); }}}, {}});
  GeneratedFile reference = {"docs/mcp-tools.md",
                             {{"mcp-intro", [&registry] { return mcp_intro_block(registry); }},
                              {"mcp-overview", [&registry] { return mcp_overview_block(registry); }},
                              {"mcp-cli", [&registry] { return mcp_cli_block(registry); }}},
                             {}};
  for (const tools::ToolSpec& tool : ordered_tools(registry)) {
    // Block names follow the registry, so a tool added there needs its own "params:<tool>" marker
    // pair in docs/mcp-tools.md; until then render_file throws and names it as missing.
    reference.blocks.emplace_back("params:" + tool.name, params_renderer(tool, registry));
  }
  files.push_back(std::move(reference));
  files.push_back({"docs/settings.md",
                   {{"settings-table", [&sources] { return settings_table_block(*sources.settings); }}},
                   {}});
  return files;
}

std::vector<std::string> block_names(std::string_view text) {
  std::vector<std::string> names;
  block_marker().finditer(text, [&](const utils::RegexMatch& match) {
    names.emplace_back(*match.group("name"));
    return true;
  });
  return names;
}

std::string render_file(std::string_view text, const GeneratedFile& generated) {
  docs_check_markers(text, generated);
  return docs_filled(text, [&](std::string_view name) {
    // The search cannot come up empty: docs_check_markers has already thrown if the text holds an
    // undeclared name, which is why the result is used without a test.
    const auto block = std::find_if(generated.blocks.begin(), generated.blocks.end(),
                                    [&](const auto& declared) { return declared.first == name; });
    const std::string rendered = block->second();
    return generated.encode ? generated.encode(rendered) : rendered;
  });
}

std::string read_generated(const fs::path& root, const GeneratedFile& generated) {
  const fs::path path = root / generated.path;
  utils::FileReadError error;
  const std::optional<std::string> bytes = utils::read_regular_file(path, error, {.limit = GENERATED_FILE_MOST_BYTES});
  if (!bytes) {
    // The file kind is tested before the code, and EFBIG gets its own wording so that the message
    // states the limit.
    const std::string why = error.not_regular ? std::string("not a regular file")
                            : error.code == EFBIG
                                ? "larger than " + std::to_string(GENERATED_FILE_MOST_BYTES) + " bytes"
                                : std::string(std::strerror(error.code));
    throw std::runtime_error("cannot read " + path.string() + ": " + why);
  }
  if (!utils::is_valid_utf8(*bytes)) throw std::runtime_error("cannot read " + path.string() + ": not valid UTF-8");
  // CRLF pairs go first; the other way round each would turn into two line feeds. As both sides of
  // later comparisons use this text, a file that differs only in its line ends counts as current.
  return docs_replaced(docs_replaced(*bytes, "\r\n", "\n"), "\r", "\n");
}

std::vector<std::pair<std::string, std::string>> block_bodies(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> bodies;
  block_marker().finditer(text, [&](const utils::RegexMatch& match) {
    const std::string name(*match.group("name"));
    const std::string body(*match.group("body"));
    // A linear search in a vector keeps the names in file order, which a map would sort.
    const auto known =
        std::find_if(bodies.begin(), bodies.end(), [&](const auto& entry) { return entry.first == name; });
    if (known == bodies.end()) {
      bodies.emplace_back(name, body);
    } else {
      known->second = body;
    }
    return true;
  });
  return bodies;
}

std::vector<std::string> stale_blocks(const fs::path& root, const DocSources& sources) {
  std::vector<std::string> problems;
  for (const GeneratedFile& generated : generated_files(sources)) {
    // Reading stands outside the try block, so an unreadable file ends the whole check, while a
    // marker mismatch becomes one problem line and the next file is still checked.
    const std::string text = read_generated(root, generated);
    std::string rendered;
    try {
      rendered = render_file(text, generated);
    } catch (const std::invalid_argument& error) {
      problems.emplace_back(error.what());
      continue;
    }
    if (rendered == text) continue;
    // Both sides hold bodies in their encoded form, since render_file has applied the encoder, so
    // they can be compared directly.
    const auto fresh = block_bodies(rendered);
    std::string names;
    for (const auto& [name, body] : block_bodies(text)) {
      const auto now = std::find_if(fresh.begin(), fresh.end(), [&](const auto& entry) { return entry.first == name; });
      if (now != fresh.end() && now->second == body) continue;
      if (!names.empty()) names += ", ";
      names += name;
    }
    problems.push_back(generated.path + ": blocks out of date: " + names);
  }
  return problems;
}

// The rules block is rendered from `sources` with its table filled anew, not from the
// configuration file on disk, so the order of the writes does not affect the contents.
std::vector<std::string> write_blocks(const fs::path& root, const DocSources& sources) {
  const std::vector<GeneratedFile> files = generated_files(sources);
  std::vector<std::string> rendered;
  for (const GeneratedFile& generated : files)
    rendered.push_back(render_file(read_generated(root, generated), generated));
  std::vector<std::string> written;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // rendered[i] belongs to files[i]. A file that already matches is left untouched and is not
    // listed in the result.
    if (read_generated(root, files[i]) == rendered[i]) continue;
    // Through a link to the file it names, so the link stays; the file keeps its mode.
    fs::path path = root / files[i].path;
    if (fs::is_symlink(path)) path = fs::canonical(path);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
      throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type
    // bits that st_mode also carries.
    utils::atomic_write_text(path, rendered[i], false, static_cast<int>(status.st_mode & 07777));
    written.push_back(files[i].path);
  }
  return written;
}

}  // namespace vantel_zorvane::setup
