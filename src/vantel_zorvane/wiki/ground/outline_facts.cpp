/*
 * Lays a page's grounding out over its type's outline. Each fact block gets a kind from its budget
 * key or opening heading, the kind gives a list of section keys by preference, and the first key
 * the outline has decides the section. place_facts does this for the whole page, and
 * unfilled_sections reads the same placement to name the sections left empty. Since placement goes
 * by headings, a change to a block's heading must agree with fact_kind, or the block counts as
 * `other`.
 */
#include "vantel_zorvane/wiki/ground/outline_facts.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/ground/business_context.h"
#include "vantel_zorvane/wiki/ground/dependency_blocks.h"
#include "vantel_zorvane/wiki/ground/git_activity.h"
#include "vantel_zorvane/wiki/ground/page_digests.h"
#include "vantel_zorvane/wiki/ground/repository_commands.h"
#include "vantel_zorvane/wiki/ground/scope_facts.h"

namespace vantel_zorvane::wiki {

namespace {

// The sections a kind of fact may stand in, most fitting first; the first the outline has
// takes it. The keys are shared by the types, so one list serves them all: the file cards
// fill "Structure" of a deep-dive page and "How it works" of a subsystem page, which has no
// "Structure".
const std::vector<std::string>& placement_of(FactKind kind) {
  // Static because callers get a reference into the table. The order within a list is the
  // preference, so moving a key can move blocks on any page type whose outline has both sections.
  static const std::vector<std::pair<FactKind, std::vector<std::string>>> places = {
      {FactKind::business, {"purpose", "design-choices", "glossary", "concepts"}},
      {FactKind::unit_purpose, {"purpose", "overview", "how-it-works", "key-parts"}},
      {FactKind::readme, {"purpose", "install", "environment"}},
      {FactKind::components, {"layout", "components", "internal", "next-steps"}},
      {FactKind::digest, {"layout", "components", "concepts"}},
      {FactKind::manifest, {"install", "external", "gates", "manifests", "configure", "layout"}},
      {FactKind::commands, {"running", "run", "gates"}},
      {FactKind::file_cards,
       {"structure", "parts", "files", "surface", "extension-points", "test-layout", "examples", "trigger", "models",
        "error-types", "decisions", "how-it-works", "key-parts"}},
      {FactKind::document, {"decisions", "purpose"}},
      {FactKind::consumers, {"connections", "critical-paths", "relationships", "handling", "how-to"}},
      {FactKind::dependencies, {"connections", "layers", "internal", "critical-paths", "relationships", "how-it-works"}},
      {FactKind::tests, {"testing", "test-layout", "examples", "critical-paths"}},
      // Recent changes tell what a page's code is as much as anything: where no section is
      // about its history, they stand with its purpose.
      {FactKind::activity, {"pitfalls", "status", "release", "critical-paths", "purpose"}},
      {FactKind::cycles, {"layers", "connections", "pitfalls", "internal", "critical-paths"}},
  };
  // Returned for a kind without a list; section_for then finds no key and falls back to the last
  // section.
  static const std::vector<std::string> none;
  for (const auto& [known, keys] : places) {
    if (known == kind) return keys;
  }
  return none;
}

// The sections the declarations may stand in, most fitting first.
const std::vector<std::string>& declaration_places() {
  static const std::vector<std::string> keys = {"key-parts", "how-it-works", "entry-points", "entries",  "settings",
                                                "contracts", "patterns",     "models",       "concepts", "error-types"};
  return keys;
}

// Whether the block says more than its heading.
bool has_body(std::string_view text) {
  const std::string stripped = utils::strip(text);
  // Text that does not open with "#" counts as soon as it is not blank. "## Tests\n\n" strips to a
  // lone heading without a line feed, so it has no body and must not make a section look filled.
  if (!stripped.starts_with("#")) return !stripped.empty();
  const std::size_t feed = stripped.find('\n');
  return feed != std::string::npos && !utils::strip(std::string_view(stripped).substr(feed + 1)).empty();
}

// The outer loop runs over the keys, so the kind's preference wins over the outline's order: with
// keys "layout", "components" and an outline listing "components" first, "layout" is still chosen.
// `sections` must not be empty, or the fallback index wraps round.
std::size_t section_for(const std::vector<PlacedSection>& sections, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].section.key == key) return i;
    }
  }
  return sections.size() - 1;
}

bool opens_with(std::string_view text, std::string_view heading) {
  return utils::strip(text).starts_with(heading);
}

}  // namespace

// The budget keys are tested before the headings, so a README or document whose own text opens
// with a known heading keeps its kind. Page digests need the key as well: render_digest_blocks
// puts DIGESTS_HEADING on the first block only, and later ones open with their page's title.
FactKind fact_kind(const FactBlock& block) {
  if (block.key == README_KEY) return FactKind::readme;
  if (block.key == DIGEST_KEY) return FactKind::digest;
  if (block.key == DOCUMENT_KEY) return FactKind::document;
  if (block.key == COMMANDS_KEY) return FactKind::commands;
  const std::string_view text = block.text;
  if (opens_with(text, BUSINESS_CONTEXT_HEADING) || opens_with(text, BUSINESS_ANCHOR_HEADING)) return FactKind::business;
  if (opens_with(text, UNIT_PURPOSE_HEADING)) return FactKind::unit_purpose;
  if (opens_with(text, "## Components")) return FactKind::components;
  if (opens_with(text, "## Manifest (")) return FactKind::manifest;
  if (opens_with(text, FILE_CARDS_HEADING)) return FactKind::file_cards;
  if (opens_with(text, CONSUMERS_HEADING)) return FactKind::consumers;
  // Only the first element of the header is compared, as the block's opening text.
  if (opens_with(text, EDGE_BLOCK_HEADER.front())) return FactKind::dependencies;
  if (opens_with(text, TESTS_HEADING)) return FactKind::tests;
  if (opens_with(text, ACTIVITY_HEADING)) return FactKind::activity;
  if (opens_with(text, CYCLES_HEADING)) return FactKind::cycles;
  if (opens_with(text, DIGESTS_HEADING)) return FactKind::digest;
  return FactKind::other;
}

std::vector<PlacedSection> place_facts(const PageType& type, const GroundingParts& parts) {
  std::vector<PlacedSection> sections;
  for (const OutlineSection& section : type.sections) sections.push_back(PlacedSection{section, {}, false});
  // section_for needs at least one section, so a type without an outline ends here.
  if (sections.empty()) return sections;
  std::size_t previous = 0;
  for (std::size_t i = 0; i < parts.prose.size(); ++i) {
    const FactBlock& block = parts.prose[i];
    // A skipped block leaves `previous` alone, so an `other` block after it joins the last block
    // that was really placed.
    if (!has_body(block.text)) continue;
    const FactKind kind = fact_kind(block);
    // With sections "purpose", "key-parts", "testing", a business block goes to 0, an `other`
    // block after it also to 0, and a consumers block, none of whose keys is there, to 2. An
    // `other` block that comes first lands in section 0.
    const std::size_t at = kind == FactKind::other ? previous : section_for(sections, placement_of(kind));
    sections[at].blocks.push_back(i);
    previous = at;
  }
  // One record with an "fqn" is enough; the declarations are placed as a whole, in a single
  // section, and not block by block.
  const bool declared = std::any_of(parts.blocks.begin(), parts.blocks.end(), [](const SymbolBlock& block) {
    return block.symbol.is_object() && block.symbol.contains("fqn");
  });
  if (declared) sections[section_for(sections, declaration_places())].declarations = true;
  return sections;
}

std::vector<std::string> unfilled_sections(const PageType& type, const GroundingParts& parts) {
  std::vector<std::string> keys;
  for (const PlacedSection& placed : place_facts(type, parts)) {
    if (!placed.filled()) keys.push_back(placed.section.key);
  }
  return keys;
}

std::string unfilled_statement(std::string_view section_key) {
  static const std::vector<std::pair<std::string_view, std::string_view>> statements = {
      {"testing", "The index finds no tests that cover the files of this page."},
      {"connections", "The index finds no code elsewhere that uses this page's code, and none it depends on."},
      {"relationships", "The index finds no code elsewhere that uses these declarations."},
      {"layers", "The index finds no dependencies between the components."},
      {"running", "The repository's workflows and task files name no commands the index could read."},
      {"purpose", "The index holds no statement of what this code is for; its files and declarations follow."},
      {"key-parts", "The index holds no declarations in the files of this page."},
  };
  // Compares the section key exactly; a key without a statement of its own gets the general
  // sentence below.
  for (const auto& [key, statement] : statements) {
    if (key == section_key) return std::string(statement);
  }
  return "The index holds no facts for this section; a language model or an agent session writes it from the code.";
}

}  // namespace vantel_zorvane::wiki
