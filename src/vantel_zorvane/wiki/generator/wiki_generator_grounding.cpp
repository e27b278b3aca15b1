// The grounding of a page: every fact block its type asks for, in one fixed reading order,
// and the symbol blocks it may cite, before any budget cuts them; and that grounding fitted
// to the page's token budget.
#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/context/repo_text.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// The most components and component dependencies the components block lists.
constexpr std::size_t kSummaryComponents = 40;
constexpr std::size_t kSummaryDependencies = 20;

}  // namespace

// Gate for the optional blocks: grounding_parts adds such a block only if the page type lists its
// key.
bool gathers(const PageType& type, std::string_view key) {
  return std::find(type.grounding.begin(), type.grounding.end(), key) != type.grounding.end();
}

// Gives no text for an empty path or a secret file, and decides so before anything is read.
std::optional<std::string> WikiGenerator::grounding_text(std::string_view path, std::size_t max_chars) const {
  if (path.empty() || is_secret_file(path)) return std::nullopt;
  return context::read_repo_text(repo_root_, std::filesystem::path(std::string(path)), max_chars,
                                 context::RepoLineEnds::kept);
}

// A missing plan, and any importance other than high or low, gets the default budget.
std::int64_t WikiGenerator::answer_budget(const PagePlan* plan) const {
  if (plan == nullptr) return DEFAULT_ANSWER_BUDGET;
  if (plan->importance == "high") return HIGH_ANSWER_BUDGET;
  if (plan->importance == "low") return LOW_ANSWER_BUDGET;
  return DEFAULT_ANSWER_BUDGET;
}

std::string WikiGenerator::components_summary() {
  const storage::ComponentListing listing = repository_->navigation.component_listing();
  if (listing.components.empty()) return "";
  std::string text = "## Components\n";
  std::size_t shown = 0;
  for (const auto& component : listing.components) {
    // The count is compared before it is raised, so with 43 components the 41st pass writes "and 3
    // more" and stops, while exactly 40 are listed without that line.
    if (shown++ == kSummaryComponents) {
      text += fmt::format("- _...and {} more_\n", listing.components.size() - kSummaryComponents);
      break;
    }
    text += fmt::format("- {} ({}, `{}`): {} files, {} symbols\n", component.name, component.layer,
                        component.path_pattern, component.file_count, component.symbol_count);
  }
  const auto dependencies = repository_->navigation.component_dependencies(true);
  if (!dependencies.empty()) {
    text += "\nComponent dependencies (references between their files):\n";
    // Stops after 20 pairs with no line for the remainder.
    for (std::size_t i = 0; i < dependencies.size() && i < kSummaryDependencies; ++i) {
      text += fmt::format("- {} -> {} ({})\n", dependencies[i].source, dependencies[i].target, dependencies[i].count);
    }
  }
  return text;
}

// The qualified name is needed because the member would otherwise hide the free function. Hotspots
// are passed as a callback, so they are computed only if that function calls it.
std::string WikiGenerator::activity_block(const PagePlan& plan) {
  return wiki::activity_block(plan, [this] { return hotspots(); });
}

// The order of the add calls is the reading order of the page, so moving one moves its block.
// Nothing is cut to the answer budget here; gather_context does that afterwards.
GroundingParts WikiGenerator::grounding_parts(const PagePlan& plan) {
  const PageType& type = plan_type(plan);
  const SectionBudget& budget = section_budget(type.id);

  // A type that is not anchored gets an empty scope. `facts` then stays unset, which skips the
  // file cards, consumers and tests and makes the candidates come from retrieval.
  const std::vector<std::string> scope = type.anchored ? scope_of(plan) : std::vector<std::string>{};
  std::optional<ScopeFacts> facts;
  if (!scope.empty()) facts = scope_facts(scope);
  // Computed once and shared by the cards, their seeds, the consumers, the candidates and the unit
  // summary, so they all work from the same counts.
  const FanIn fan_in = facts ? production_fan_in(*facts) : FanIn();

  Prose prose;
  prose.add(business_block(gathers(type, "business")));
  if (gathers(type, "readme")) readme_block(prose, budget.readme_chars);
  if (gathers(type, "components")) prose.add(components_summary());

  bool digested = false;
  // Digests are used only if page_digests_ is already filled when a synthesis page is gathered;
  // otherwise the page goes without them and keeps its code floor.
  if (is_synthesis_page(plan) && !page_digests_.empty()) {
    auto [digests, digest_files] = digest_blocks(plan);
    for (Digest& digest : digests) {
      prose.add(std::move(digest.text), std::move(digest.seeds), "the digest of " + digest.page_id,
                std::string(DIGEST_KEY));
      digested = true;
    }
    prose.files.insert(digest_files.begin(), digest_files.end());
  }
  if (gathers(type, "commands")) commands_block(prose);
  if (gathers(type, "manifests")) manifest_blocks(prose);

  if (facts) {
    prose.files.insert(scope.begin(), scope.end());
    std::vector<std::string> missing;
    for (const auto& path : scope) {
      // Scope files without facts are named on the cards as missing, except secret ones, whose
      // paths are left out.
      if (!facts->paths.contains(path) && !is_secret_file(path)) missing.push_back(path);
    }
    // Sorting must come first, since unique drops only neighbouring repeats.
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    std::string cards;
    if (gathers(type, "file-cards")) cards = render_file_cards(*facts, fan_in, FILE_CARDS_HEADING, missing);
    prose.add(render_unit_purpose(*facts));
    prose.add(std::move(cards), file_card_seeds(*facts, fan_in));
    if (budget.document_chars != 0) document_blocks(prose, scope, budget.document_chars);
    if (gathers(type, "consumers")) prose.add(render_consumers(*facts, fan_in, CONSUMERS_HEADING));
  }
  if (gathers(type, "dependencies")) {
    // Declared outside the inner test so that it outlives the pointer passed below; that pointer
    // is null when the page has no scope.
    std::optional<NameMatches> matches;
    if (facts) matches = name_match_counts(*facts);
    prose.add(dependency_edges_block(plan, matches ? &*matches : nullptr));
  }
  if (facts && gathers(type, "tests")) prose.add(render_tests(*facts, TESTS_HEADING));
  // Activity and cycles are requested for every page type, with no key checked here.
  prose.add(activity_block(plan));
  prose.add(cycles_block(plan));

  std::vector<Json> candidates = facts ? scope_candidates(*facts, fan_in) : retrieved_candidates(plan, type);
  if (const auto corrections = correction_symbols_.find(plan.page_id);
      corrections != correction_symbols_.end() && !corrections->second.empty()) {
    // Copied, not moved, because correction_symbols_ keeps its list for later calls. The
    // corrections go ahead of the page's own candidates, and symbols present in both are then
    // merged.
    std::vector<Json> joined = corrections->second;
    joined.insert(joined.end(), std::make_move_iterator(candidates.begin()), std::make_move_iterator(candidates.end()));
    candidates = dedupe_symbols(std::move(joined));
  }

  GroundingParts parts;
  parts.prose = std::move(prose.blocks);
  for (Json& candidate : candidates) {
    std::string text = render_symbol(candidate);
    parts.blocks.push_back(SymbolBlock{std::move(text), std::move(candidate)});
  }
  parts.files = std::move(prose.files);
  // A page that received at least one digest reserves no minimum share for code; any other page
  // keeps SYM_BUDGET_FLOOR.
  parts.code_floor = digested ? 0.0 : SYM_BUDGET_FLOOR;
  parts.budget = budget;
  if (facts) parts.unit = unit_summary(*facts, fan_in);
  return parts;
}

// Two budgets meet here: the section budget by page type, already stored in the parts, and the
// overall one by the plan's importance.
Grounding WikiGenerator::gather_context(const PagePlan& plan) {
  const GroundingParts parts = grounding_parts(plan);
  return assemble_grounding(parts, answer_budget(&plan));
}

}  // namespace vantel_zorvane::wiki
