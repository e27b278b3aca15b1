// The readers of go.mod, go.work, pom.xml, the Gradle settings and solutions. The text
// scanners match under the bounds of untrusted patterns, so that a hostile text fails as
// that one manifest instead of running long.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "vantel_zorvane/structure/manifest_formats.h"
#include "vantel_zorvane/structure/manifest_values.h"
#include "vantel_zorvane/structure/unit_paths.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::structure::detail {

namespace {

constexpr std::array<std::string_view, 3> BUILD_DOTNET_PROJECTS = {".csproj", ".fsproj", ".vbproj"};
// `strip` gets these as a set of characters, so a path in double quotes and one in backquotes both
// come out bare.
constexpr std::string_view GO_QUOTES = "\"`";

// With `multiline` on, "^" matches at the start of each line, which the patterns that begin with
// "^" rely on; the others match anywhere in the text and pass false. The callers keep the result
// in a function-local static, so a pattern is compiled once, on first use.
utils::Regex bounded_pattern(std::string_view pattern, bool multiline) {
  utils::RegexOptions options;
  options.multiline = multiline;
  options.untrusted = true;
  return utils::Regex(pattern, options);
}

// The patterns as the formats are read. A pattern that begins "^\s*" at a line start reads
// "^\s*" here: the same groups at the same places, without trying every line start
// of a long run of blank lines again (which takes time quadratic in the run).
const utils::Regex& go_comment() {
  static const utils::Regex pattern = bounded_pattern(R"(//[^\n]*)", false);
  return pattern;
}
const utils::Regex& go_module() {
  static const utils::Regex pattern = bounded_pattern(R"(^\s*module\s+(\S+))", true);
  return pattern;
}
const utils::Regex& go_use_block() {
  static const utils::Regex pattern = bounded_pattern(R"(^\s*use\s*\(([^)]*)\))", true);
  return pattern;
}
const utils::Regex& go_use_line() {
  // The first character of the path may not be "(", so "use (" is left to `go_use_block` and does
  // not yield a member named "(".
  static const utils::Regex pattern = bounded_pattern(R"(^\s*use\s+([^\s(]\S*))", true);
  return pattern;
}
const utils::Regex& gradle_root_name() {
  static const utils::Regex pattern = bounded_pattern(R"(rootProject\.name\s*=\s*['"]([^'"]+)['"])", false);
  return pattern;
}
const utils::Regex& gradle_include() {
  // The `\b` keeps "includeBuild" out. The arguments are either a parenthesised list, which may
  // run over several lines, or the rest of the line.
  static const utils::Regex pattern = bounded_pattern(R"(^\s*include\b\s*(\([^)]*\)|[^\n]*))", true);
  return pattern;
}
const utils::Regex& quoted_text() {
  static const utils::Regex pattern = bounded_pattern(R"(['"]([^'"]+)['"])", false);
  return pattern;
}
const utils::Regex& solution_project() {
  // The pattern itself holds `)"`, which would end a plain raw string early, hence the `re`
  // delimiter. Group 1 is the project's name and group 2 its path.
  static const utils::Regex pattern =
      bounded_pattern(R"re(^Project\("\{[^}]*\}"\)\s*=\s*"([^"]*)"\s*,\s*"([^"]*)")re", true);
  return pattern;
}

std::vector<std::string> go_containers() { return {"cmd", "internal", "pkg"}; }

// The children's character data before the first child element, CDATA included, as the
// element's own text.
std::string element_text(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    // Text after the first child element is not taken: "ab<x/>cd" gives "ab". Pieces before it are
    // joined, because a CDATA section splits the text into several nodes: "ab<![CDATA[c]]>d" gives
    // "abcd".
    if (child.type() == pugi::node_element) break;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

// Refuses what a conforming XML reader refuses but pugixml lets through and what this
// reader does not expand: a DOCTYPE (so no entity of a document's own expands) and a
// reference to an entity other than the five predefined ones and character references.
void check_xml_references(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t next = text.find_first_of("<&", at);
    if (next == std::string_view::npos) return;
    const std::string_view rest = text.substr(next);
    // Stays empty for an ordinary tag or a reference. For a comment, a CDATA section or a
    // processing instruction it is the closing mark to jump to, so an "&" inside one of these is
    // not taken for a reference.
    std::string_view close;
    if (rest.starts_with("<!--")) close = "-->";
    if (rest.starts_with("<![CDATA[")) close = "]]>";
    if (rest.starts_with("<?")) close = "?>";
    if (rest.starts_with("<!DOCTYPE")) throw ManifestError("a DOCTYPE is not read in a POM");
    if (!close.empty()) {
      const std::size_t end = text.find(close, next + 2);
      if (end == std::string_view::npos) return;  // the parser reports the unclosed part
      at = end + close.size();
      continue;
    }
    if (rest[0] == '&') {
      // For "&#x41;" the name is "#x41" and the digits are "41", so it is known; "&#x;" has no
      // digits and is refused. A bare "&" with a semicolon far behind it gives a long name that
      // matches nothing, and is refused as well.
      const std::size_t semicolon = rest.find(';');
      const std::string_view name = semicolon == std::string_view::npos ? rest.substr(1) : rest.substr(1, semicolon - 1);
      bool known = name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
      if (!known && name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        known = !digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                                       std::string_view::npos;
      }
      if (semicolon == std::string_view::npos || !known) {
        throw ManifestError(fmt::format("undefined entity at byte {}", next));
      }
    }
    // Moves on by one character only, not past the tag, so that references inside attribute values
    // are checked too.
    at = next + 1;
  }
}

// The characters an XML 1.0 document may hold.
void check_xml_characters(std::string_view text) {
  if (!utils::is_valid_utf8(text)) throw ManifestError("the XML text is not valid UTF-8");
  for (char32_t c : utils::to_code_points(text)) {
    // Of the control characters below U+0020 only tab, line feed and carriage return pass; U+FFFE
    // and U+FFFF are refused. There is no test of the upper end because valid UTF-8 stops at
    // U+10FFFF.
    const bool allowed = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (!allowed) throw ManifestError(fmt::format("not well-formed: the character U+{:04X}", static_cast<std::uint32_t>(c)));
  }
}

// "m:name" gives "m". A name without a colon gives an empty prefix, which `check_xml_tree` accepts
// without a declaration.
std::string_view name_prefix(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// What a namespace-aware reader refuses of the element tree, walked without recursion: an
// element deeper than MAX_MANIFEST_DEPTH, an attribute given twice, a prefix no enclosing
// element declares.
void check_xml_tree(const pugi::xml_node& root) {
  struct Step {
    pugi::xml_node node;
    std::size_t depth;
    bool leaving;
  };
  // A count and not a flag, since a nested element may declare the same prefix again: with "m"
  // declared on an element and on its child the count is 2, and leaving the child brings it to 1,
  // so "m" still holds in the outer element.
  std::unordered_map<std::string, std::size_t> declared;  // prefix -> declarations in scope
  const auto bound = [&](std::string_view prefix) {
    // "xml" and "xmlns" need no declaration in XML. Without "xmlns" here, each "xmlns:m" attribute
    // would itself fail as an attribute with an unbound prefix.
    if (prefix.empty() || prefix == "xml" || prefix == "xmlns") return true;
    const auto found = declared.find(std::string(prefix));
    return found != declared.end() && found->second > 0;
  };
  std::vector<Step> stack = {{root, 1, false}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.leaving) {
      for (const pugi::xml_attribute& attribute : step.node.attributes()) {
        const std::string_view name = attribute.name();
        if (name.starts_with("xmlns:")) --declared[std::string(name.substr(6))];
      }
      continue;
    }
    if (step.depth > MAX_MANIFEST_DEPTH) {
      throw ManifestError(fmt::format("the XML text nests deeper than {} levels", MAX_MANIFEST_DEPTH));
    }
    std::unordered_set<std::string_view> names;
    // All declarations of the element are counted before any prefix is checked, because a
    // declaration also covers the element that carries it and its other attributes, as in `<m:a
    // xmlns:m="u">`.
    for (const pugi::xml_attribute& attribute : step.node.attributes()) {
      const std::string_view name = attribute.name();
      if (!names.insert(name).second) throw ManifestError(fmt::format("not well-formed: duplicate attribute {}", name));
      if (name.starts_with("xmlns:")) ++declared[std::string(name.substr(6))];
    }
    if (!bound(name_prefix(step.node.name()))) {
      throw ManifestError(fmt::format("unbound prefix of the element {}", step.node.name()));
    }
    for (const pugi::xml_attribute& attribute : step.node.attributes()) {
      if (!bound(name_prefix(attribute.name()))) {
        throw ManifestError(fmt::format("unbound prefix of the attribute {}", attribute.name()));
      }
    }
    // The leaving step goes below the children on the stack, so it is popped after the whole
    // subtree and only then takes this element's declarations out of scope. Siblings are visited
    // last to first, which affects only which of several errors is reported.
    stack.push_back({step.node, step.depth, true});
    for (pugi::xml_node child = step.node.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element) stack.push_back({child, step.depth + 1, false});
    }
  }
}

}  // namespace

Manifest read_go_mod(std::string_view text) {
  // Comments go first, so that a commented-out path or a note behind a path cannot be read as part
  // of a directive. The line breaks stay, and the line-anchored patterns need them.
  const std::string code = go_comment().sub("", text);
  Manifest manifest;
  manifest.package = true;
  // The pattern takes the quotes along with the path: `module "shop/api"` matches `"shop/api"`,
  // and the strip leaves shop/api. Without a module line the directory is still a package, but has
  // no name from here.
  if (const auto match = go_module().search(code)) manifest.name = utils::strip(*match->group(1), GO_QUOTES);
  manifest.containers = go_containers();
  return manifest;
}

Manifest read_go_work(std::string_view text) {
  const std::string code = go_comment().sub("", text);
  // `package` stays false and no name is set: a go.work only lists members.
  Manifest manifest;
  for (const std::string& block : go_use_block().findall(code)) {
    // One block can hold many paths: "use (./a ./b)" yields the members "./a" and "./b".
    for (const std::string& piece : utils::split(block)) manifest.members.push_back({utils::strip(piece, GO_QUOTES), {}});
  }
  for (const std::string& path : go_use_line().findall(code)) {
    manifest.members.push_back({utils::strip(path, GO_QUOTES), {}});
  }
  return manifest;
}

Manifest read_pom(std::string_view text) {
  // Both checks work on the raw text and run before the parse, since the parsed tree no longer
  // shows how a character or a reference was written.
  check_xml_characters(text);
  check_xml_references(text);
  pugi::xml_document document;
  // `parse_ws_pcdata` keeps text made only of white space, which the search for the name below
  // tells apart from no text. `parse_doctype` turns a DOCTYPE into a node, so that the loop over
  // the top level can refuse it.
  const unsigned int options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    throw ManifestError(fmt::format("{} at byte {}", parsed.description(), parsed.offset));
  }
  pugi::xml_node root;
  for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_doctype) throw ManifestError("a DOCTYPE is not read in a POM");
    if (node.type() == pugi::node_pcdata && !utils::isspace(node.value())) {
      throw ManifestError("text outside the document element");
    }
    if (node.type() != pugi::node_element) continue;
    if (root) throw ManifestError("junk after the document element");
    root = node;
  }
  if (!root) throw ManifestError("no element found");
  // pugixml knows nothing of namespaces and accepts repeated attributes, so the tree is checked
  // here, before anything is read from it.
  check_xml_tree(root);

  Manifest manifest;
  manifest.package = true;
  // Only direct children of the root count. The artifactId inside a `parent` or a dependency lies
  // deeper and must not name this directory: with "base" in `parent` and "shop" beside it, the
  // name is "shop".
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || xml_local_name(child.name()) != "artifactId") continue;
    const std::string own = element_text(child);
    // An element without text is passed over and the next artifactId is tried, while one holding
    // only white space ends the search without a name.
    if (own.empty()) continue;
    std::string name = utils::strip(own);
    if (!name.empty()) manifest.name = std::move(name);
    break;
  }
  // Every `modules` element directly below the root is read; one inside a profile lies deeper and
  // adds no members.
  for (pugi::xml_node modules = root.first_child(); modules; modules = modules.next_sibling()) {
    if (modules.type() != pugi::node_element || xml_local_name(modules.name()) != "modules") continue;
    for (pugi::xml_node module = modules.first_child(); module; module = module.next_sibling()) {
      if (module.type() != pugi::node_element || xml_local_name(module.name()) != "module") continue;
      std::string path = utils::strip(element_text(module));
      if (!path.empty()) manifest.members.push_back({std::move(path), {}});
    }
  }
  manifest.containers = {SOURCE_CONTAINER};
  return manifest;
}

Manifest read_gradle_settings(std::string_view text) {
  Manifest manifest;
  if (const auto match = gradle_root_name().search(text)) manifest.name = std::string(*match->group(1));
  for (const std::string& arguments : gradle_include().findall(text)) {
    for (const std::string& project : quoted_text().findall(arguments)) {
      // Gradle separates project levels with colons: ":libs:core" is stripped to "libs:core" and
      // becomes "libs/core". A lone ":" ends up empty and is dropped.
      std::string path = utils::strip(project, ":");
      for (char& c : path) {
        if (c == ':') c = '/';
      }
      if (!path.empty()) manifest.members.push_back({std::move(path), {}});
    }
  }
  return manifest;
}

Manifest read_solution(std::string_view text) {
  Manifest manifest;
  // Here `entry[0]` is the project's name and `entry[1]` its path as written, with backslashes as
  // a rule. Entries whose path has no project extension, such as solution folders, are skipped
  // below.
  for (const std::vector<std::string>& entry : solution_project().findall_groups(text)) {
    std::string path = entry[1];
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    const std::string lowered = utils::lower(path);
    bool project = false;
    for (std::string_view extension : BUILD_DOTNET_PROJECTS) project = project || lowered.ends_with(extension);
    if (!project) continue;
    const std::size_t slash = path.rfind('/');
    // The member is the directory that holds the project file: "src\Core\Core.csproj" gives
    // "src/Core". A project file beside the solution has no slash and gives "", the solution's own
    // directory. The solution's own name is set later, by `ManifestReader::read`.
    manifest.members.push_back({slash == std::string::npos ? std::string() : path.substr(0, slash), entry[0]});
  }
  return manifest;
}

}  // namespace vantel_zorvane::structure::detail
