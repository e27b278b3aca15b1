/*
 * Checks the fixed tables that describe wiki pages: the page types, the diagram kinds with their
 * headings and limits, and the rules each flow is given. The first test walks PAGE_TYPES() and
 * tests every entry against the other tables, so a new type or diagram kind has to be entered
 * consistently in all of them. The second asks diagrams_for what a type gets at an importance from
 * a source, by examples and then as an ordering over the whole registry. The third covers the
 * headings, the node and edge caps and the rule lists, whose shared part must come first.
 */
#include "vantel_zorvane/wiki/records/page_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::wiki {
namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The first entry of that kind decides, and an entry with an empty heading counts as having none,
// just like a kind that is not listed.
bool has_heading(const std::string& kind) {
  for (const auto& [known, heading] : DIAGRAM_HEADINGS()) {
    if (known == kind) return !heading.empty();
  }
  return false;
}

// Whether every plan of `fewer` stands in `more`, in the same order.
bool in_order_within(const std::vector<DiagramPlan>& fewer, const std::vector<DiagramPlan>& more) {
  // `at` is the next plan of `fewer` still to be found. With {A, C} in {A, B, C} it goes 1, 1, 2
  // and reaches the size, so the answer is true; with {C, A} it stops at 1. An empty `fewer` is
  // within anything.
  std::size_t at = 0;
  for (const DiagramPlan& plan : more) {
    // The bound has to be tested first: once all plans are found, `at` equals the size and
    // fewer[at] would read past the end.
    if (at < fewer.size() && plan == fewer[at]) ++at;
  }
  return at == fewer.size();
}

std::vector<std::string> kinds_of(const std::vector<DiagramPlan>& plans) {
  std::vector<std::string> kinds;
  for (const DiagramPlan& plan : plans) kinds.push_back(plan.kind);
  return kinds;
}

TEST(PageTypes, TheRegistryHoldsEveryTypeThePlannersMintInTheirOrder) {
  const std::vector<std::string> ids = {"overview",       "getting-started", "architecture", "concepts",
                                        "subsystem",      "deep-dive",       "unit-map",     "other-code",
                                        "flow",           "data-model",      "reference-api", "configuration",
                                        "operations",     "extension-guide", "decisions",    "dev-guide",
                                        "dependencies",   "examples"};
  std::vector<std::string> registered;
  for (const PageType& type : PAGE_TYPES()) registered.push_back(type.id);
  EXPECT_EQ(registered, ids);
  EXPECT_EQ(std::string(UNIT_MAP_TYPE), "unit-map");

  std::set<std::string> units, syntheses;
  for (const PageType& type : PAGE_TYPES()) {
    SCOPED_TRACE(type.id);
    // Addresses are compared, so both lookups must return the registry's own entry and not a copy.
    // Two entries with one id would fail here too, because a lookup by id can give only one of
    // them.
    EXPECT_EQ(find_page_type(type.id), &type);
    EXPECT_EQ(&page_type(type.id), &type);
    EXPECT_FALSE(type.level.empty());
    EXPECT_NE(type.level, NOTE_LEVEL);
    EXPECT_TRUE(listed(NAV_SECTIONS(), type.nav)) << type.nav;
    EXPECT_FALSE(type.grounding.empty());
    // A set drops repeats, so equal sizes mean that no grounding key is listed twice.
    EXPECT_EQ(std::set<std::string>(type.grounding.begin(), type.grounding.end()).size(), type.grounding.size());
    for (const std::string& key : type.grounding) EXPECT_TRUE(listed(GROUNDING_KEYS(), key)) << key;
    EXPECT_FALSE(type.prefer_kinds.empty());
    for (const std::string& kind : type.prefer_kinds) EXPECT_TRUE(models::retrievable_kinds().contains(kind)) << kind;
    EXPECT_GT(type.words.minimum, 0);
    EXPECT_LT(type.words.minimum, type.words.maximum);
    EXPECT_FALSE(type.sections.empty());
    std::set<std::string> keys;
    for (const OutlineSection& section : type.sections) {
      EXPECT_FALSE(section.heading.empty()) << section.key;
      // insert reports false in `second` when the key is already there. The keys gathered are also
      // what the unit check below looks through.
      EXPECT_TRUE(keys.insert(section.key).second) << "a section key twice: " << section.key;
    }
    // A page of one unit of code stands on its files, leaves a digest and explains how its
    // code works, where each responsibility gets a subsection.
    if (type.unit) {
      units.insert(type.id);
      EXPECT_TRUE(type.anchored);
      EXPECT_TRUE(keys.contains("how-it-works") || keys.contains("critical-paths"));
    }
    if (type.synthesis) syntheses.insert(type.id);
    // A type may be neither of the two, as "flow" is, but not both.
    EXPECT_FALSE(type.unit && type.synthesis);
    for (const TypeDiagram& diagram : type.diagrams) {
      SCOPED_TRACE(diagram.plan.kind);
      EXPECT_FALSE(diagram.plan.heading.empty());
      EXPECT_GT(diagram.plan.max_nodes, 0);
      EXPECT_LE(diagram.plan.max_nodes, MAX_DIAGRAM_NODES);
      EXPECT_TRUE(listed({"low", "medium", "high"}, diagram.from_importance)) << diagram.from_importance;
      // An authored diagram has to be a sequence diagram without a fallback; one from the other
      // source has to be of a listed deterministic kind.
      if (diagram.source == AUTHORED) {
        EXPECT_EQ(diagram.plan.kind, SEQUENCE_DIAGRAM);
        EXPECT_TRUE(diagram.plan.fallback.empty());
      } else {
        EXPECT_TRUE(listed(DETERMINISTIC_DIAGRAM_KINDS(), diagram.plan.kind));
      }
      // A fallback is drawn from the same deterministic kinds and needs a heading of its own,
      // since it is another kind than the one planned for.
      if (!diagram.plan.fallback.empty()) {
        EXPECT_TRUE(listed(DETERMINISTIC_DIAGRAM_KINDS(), diagram.plan.fallback));
        EXPECT_TRUE(has_heading(diagram.plan.fallback));
      }
    }
  }
  // The flags gathered in the loop are compared with exact sets, so giving a type either flag, or
  // taking one away, also means changing these lines.
  EXPECT_EQ(units, (std::set<std::string>{"subsystem", "deep-dive", "other-code"}));
  EXPECT_EQ(syntheses, (std::set<std::string>{"overview", "architecture", "getting-started"}));
  // The two lookups differ on an unknown id: find_page_type returns null, page_type throws.
  EXPECT_EQ(find_page_type("topic"), nullptr);
  EXPECT_EQ(find_page_type(""), nullptr);
  EXPECT_THROW(page_type("topic"), std::out_of_range);
}

TEST(PageTypes, DiagramsComeByImportanceAndBySource) {
  struct Case {
    std::string type, importance;
    DiagramSource source;
    std::vector<std::string> kinds;
  };
  // Importance works as a threshold for each diagram. "subsystem" gains module-dataflow and the
  // authored sequence only at "high", while "deep-dive" has its sequence from "medium" and "flow"
  // already from "low".
  const Case cases[] = {
      {"subsystem", "low", DETERMINISTIC, {"module-deps"}},
      {"subsystem", "medium", DETERMINISTIC, {"module-deps"}},
      {"subsystem", "high", DETERMINISTIC, {"module-deps", "module-dataflow"}},
      {"subsystem", "medium", AUTHORED, {}},
      {"subsystem", "high", AUTHORED, {"sequence"}},
      {"deep-dive", "medium", AUTHORED, {"sequence"}},
      {"flow", "low", AUTHORED, {"sequence"}},
      {"flow", "low", DETERMINISTIC, {}},
      {"architecture", "high", DETERMINISTIC, {"component", "dataflow"}},
      {"architecture", "urgent", DETERMINISTIC, {"component"}},  // an unknown importance counts as low
      {"operations", "low", DETERMINISTIC, {"error-hierarchy"}},
      {"reference-api", "high", DETERMINISTIC, {}},
      {"reference-api", "high", AUTHORED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.importance);
    EXPECT_EQ(kinds_of(diagrams_for(page_type(c.type), c.importance, c.source)), c.kinds);
  }
  // The rows above compare kinds only. This compares one whole plan, with its heading, node cap
  // and the fallback "class".
  const DiagramPlan module_deps = diagrams_for(page_type("subsystem"), "low", DETERMINISTIC).at(0);
  EXPECT_EQ(module_deps, (DiagramPlan{"module-deps", "Module dependencies", MAX_DIAGRAM_NODES, "class"}));

  // A more important page gets every diagram a less important one gets, in the same order.
  for (const PageType& type : PAGE_TYPES()) {
    for (const DiagramSource source : {DETERMINISTIC, AUTHORED}) {
      SCOPED_TRACE(type.id);
      const auto low = diagrams_for(type, "low", source);
      const auto medium = diagrams_for(type, "medium", source);
      const auto high = diagrams_for(type, "high", source);
      // Two neighbouring checks are enough: if low is within medium and medium within high, low is
      // within high as well.
      EXPECT_TRUE(in_order_within(low, medium));
      EXPECT_TRUE(in_order_within(medium, high));
    }
  }
}

TEST(PageTypes, HeadingsCapsAndRules) {
  EXPECT_EQ(MAX_DIAGRAM_NODES, 15);
  EXPECT_GE(MAX_DIAGRAM_EDGES, MAX_DIAGRAM_NODES);
  std::set<std::string> kinds;
  for (const auto& [kind, heading] : DIAGRAM_HEADINGS()) {
    // Each kind may have one heading entry, and diagram_heading has to agree with the table.
    EXPECT_TRUE(kinds.insert(kind).second) << kind;
    EXPECT_EQ(diagram_heading(kind), heading);
  }
  for (const std::string& kind : DETERMINISTIC_DIAGRAM_KINDS()) EXPECT_TRUE(kinds.contains(kind)) << kind;
  EXPECT_TRUE(kinds.contains(std::string(SEQUENCE_DIAGRAM)));
  EXPECT_THROW(diagram_heading("pie"), std::out_of_range);

  for (const std::string flow : {"session", "api"}) {
    SCOPED_TRACE(flow);
    const std::vector<std::string>& rules = rules_for(flow);
    // This is an ASSERT because the std::equal below reads as many rules as the shared list holds
    // and would run past the end of a shorter list. The strict comparison also demands at least
    // one rule of the flow's own.
    ASSERT_GT(rules.size(), SHARED_PAGE_RULES().size());
    EXPECT_TRUE(std::equal(SHARED_PAGE_RULES().begin(), SHARED_PAGE_RULES().end(), rules.begin()));
    for (const std::string& rule : rules) EXPECT_FALSE(rule.empty());
  }
  EXPECT_NE(rules_for("session"), rules_for("api"));
  EXPECT_THROW(rules_for("batch"), std::invalid_argument);

  for (const std::string_view heading : {FILE_CARDS_HEADING, CONSUMERS_HEADING, REQUESTED_CONTEXT_HEADING}) {
    // The trailing space belongs to the check: it makes these Markdown headings of level two and
    // rules out "###".
    EXPECT_TRUE(heading.starts_with("## ")) << heading;
  }
  EXPECT_NE(FILE_CARDS_HEADING, REQUESTED_CONTEXT_HEADING);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
