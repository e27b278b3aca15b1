// The aspect pages of the wiki generator: the project pages (overview, architecture,
// getting started, concepts) and the pages of a concern (the public surface, data models,
// configuration, dependencies, errors, the flow pages, decisions, extending, the developer
// guide, examples), each planned only where its detector finds what it is about.
//
// Every call plans afresh from the host and the index; nothing is kept. Each detector is
// asked at most once per plan, in the order of the pages.
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

#include <exception>
#include <map>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/search/name_search.h"
#include "vantel_zorvane/wiki/plan/aspect_catalogue.h"
#include "vantel_zorvane/wiki/plan/plan_settings.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// The logger is built on the first call and lives until the program ends, so callers may keep the
// reference; the language guards that first construction against concurrent calls.
const logging::Logger& aspects_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.wiki_generator_aspects");
  return logger;
}

// The page ids and titles of the public surface, with and without API endpoints.
constexpr std::string_view ASPECTS_ENDPOINTS_ID = "api-endpoints";
constexpr std::string_view ASPECTS_ENDPOINTS_TITLE = "API & Endpoints";
constexpr std::string_view ASPECTS_REFERENCE_ID = "reference";
constexpr std::string_view ASPECTS_REFERENCE_TITLE = "Tool and command reference";

// The files that define a tool, command or route registry; none (and a warning) when the
// lookup fails, so the surface rests on the endpoints and the command line.
std::vector<std::string> aspects_registry_files(storage::Repository& repository) {
  // Both containers are declared outside the try block because the final registry_files call reads
  // them after it. That call is not covered by the handler: an exception thrown there reaches the
  // caller.
  std::vector<models::Symbol> constants;
  std::map<std::int64_t, std::string> paths_by_id;
  try {
    storage::SearchOptions options;
    options.kind = std::string(models::SymbolKind::constant);
    // The search is bounded, so a registry constant that falls beyond SYMBOL_SCAN_LIMIT results is
    // not seen and its file is not listed.
    options.limit = SYMBOL_SCAN_LIMIT;
    constants = repository.search.search_symbols(SURFACE_PATTERNS(), options).symbols;
    std::vector<std::int64_t> ids;
    for (const models::Symbol& symbol : constants) {
      // A symbol without an id cannot be asked for its path. It stays in constants all the same,
      // so registry_files may meet symbols that have no entry in paths_by_id.
      if (symbol.id) ids.push_back(*symbol.id);
    }
    for (auto& [id, path] : repository.navigation.get_file_paths_batch(ids)) paths_by_id.emplace(id, std::move(path));
  } catch (const std::exception& error) {
    // Either query can land here. A failure of the path lookup also discards the constants already
    // found, so the result is complete or empty, never half of it.
    aspects_logger().warning("wiki: the registry lookup failed: {}", error.what());
    return {};
  }
  return registry_files(constants, paths_by_id);
}

}  // namespace

// A missing context, one that is not an object, and a glossary that is absent or not an array all
// count as no terms. The entries themselves are copied unchecked, so a caller must not rely on
// their shape.
std::vector<nlohmann::ordered_json> WikiGenerator::glossary_terms() const {
  if (!business_context_ || !business_context_->is_object()) return {};
  const auto found = business_context_->find("glossary");
  if (found == business_context_->end() || !found->is_array()) return {};
  return {found->begin(), found->end()};
}

std::vector<std::string> WikiGenerator::reference_files(bool with_endpoints) {
  std::vector<std::string> endpoint_files;
  if (with_endpoints) {
    // An endpoint without a file path adds an empty string, so the list keeps one entry for each
    // endpoint.
    for (const auto& endpoint : endpoints()) endpoint_files.push_back(endpoint.file_path.value_or(""));
  }
  const std::vector<std::string> registries = aspects_registry_files(*repository_);
  // The namespace qualifier is needed: inside the class the plain name finds this member, which
  // takes a single bool, and hides the free function that merges the lists.
  return wiki::reference_files(with_endpoints, endpoint_files, registries, flow_classes(), planner_paths());
}

// The overview is added without a condition, so the result is never empty. The later pages follow
// in a fixed order, with the concern pages last.
std::vector<PagePlan> WikiGenerator::plan_aspect_pages() {
  std::vector<PagePlan> plans;
  // The last argument is one string made of adjacent literals: a sentence, then " | ", then a row
  // of keywords. The other pages planned here follow the same form.
  plans.push_back(aspect_page("overview", "overview", "Overview", "high",
                              "High-level overview of what this repository does and how it is organized."
                              " | project overview purpose architecture main entry points"));
  // The component dependencies are asked only when there are no components.
  if (!prod_components().empty() || !prod_component_deps().empty()) {
    plans.push_back(aspect_page("architecture", "architecture", "Architecture", "high",
                                "System architecture: components, layers, and dependencies."
                                " | architecture components modules dependencies layering"));
  }
  if (const auto readme = find_readme()) {
    PagePlan plan = aspect_page("getting-started", "getting-started", "Getting Started", "high",
                                "How to install, configure, and run this project."
                                " | installation setup usage getting started configuration");
    // with_files returns a vector even for a single plan. Taking front() relies on the list passed
    // in holding one path, the README's, and on a plan coming back for it.
    plans.push_back(std::move(with_files(std::move(plan), {norm(readme->string(), repo_root_)}).front()));
  }
  // A concise view ends here, before the glossary and the concern detectors are consulted. A
  // repository with components and a README then gets three pages: overview, architecture and
  // getting-started.
  if (wiki_setting_text(wiki_config_, "view", "full") == "concise") return plans;

  // The terms are only counted here and are not put into the plan; a count equal to the minimum is
  // enough.
  if (glossary_terms().size() >= MIN_GLOSSARY_TERMS) {
    plans.push_back(aspect_page("concepts", "concepts", "Concepts and glossary", "medium",
                                "The vocabulary of the codebase and the concepts the code is built on."
                                " | concepts glossary terms vocabulary domain entities"));
  }
  for (PagePlan& plan : plan_concern_pages()) plans.push_back(std::move(plan));
  return plans;
}

std::vector<PagePlan> WikiGenerator::plan_concern_pages() {
  std::vector<PagePlan> plans;
  // The vector is taken by value so that its plans can be moved out. An empty one adds nothing,
  // which lets the calls below go without a test of their own.
  const auto add = [&plans](std::vector<PagePlan> grounded) {
    for (PagePlan& plan : grounded) plans.push_back(std::move(plan));
  };

  // One answer decides the id, the title and the files together, so they cannot disagree. With
  // endpoints the page is api-endpoints, without them reference; a change of the answer therefore
  // gives a page with another id, not a new title on the same one.
  const bool endpoint_index = has_endpoints();
  add(with_files(aspect_page(endpoint_index ? ASPECTS_ENDPOINTS_ID : ASPECTS_REFERENCE_ID, "reference-api",
                             endpoint_index ? ASPECTS_ENDPOINTS_TITLE : ASPECTS_REFERENCE_TITLE, "medium",
                             "Every entry of the public surface: its parameters, results and errors."
                             " | api endpoints routes tools commands registry parameters public interface"),
                 reference_files(endpoint_index)));
  add(with_files(aspect_page("data-models", "data-model", "Data Models", "medium",
                             "Core data models, types, and their relationships."
                             " | data models classes structs entities schema types tables"),
                 data_model_files()));
  add(with_files(aspect_page("configuration", "configuration", "Configuration", "medium",
                             "Configuration files, environment variables, and settings."
                             " | configuration settings environment variables options flags defaults"),
                 config_files()));
  // The manifests are no source files of the page: the grounding's manifest block brings them.
  if (!manifest_files().empty()) {
    plans.push_back(aspect_page("dependencies", "dependencies", "Dependencies", "medium",
                                "Internal and external dependencies and how they relate."
                                " | dependencies packages imports requirements internal external libraries"));
  }
  // The files are looked up only after has_exceptions agrees; an empty file list is still left to
  // with_files.
  if (has_exceptions()) {
    add(with_files(aspect_page("errors", "operations", "Errors & Exceptions", "medium",
                               "Error and exception types, when they are raised, and how to handle them."
                               " | exceptions errors error handling raise except failure codes"),
                   exception_files()));
  }
  // These plans arrive finished, with no file list attached here, and keep their place between the
  // errors and the decisions.
  add(plan_flow_pages());
  // In the build, importance_rank turns low into 2, after high (0) and medium (1). When a model's
  // build is capped, this page is chosen after the more important ones that are equally new or
  // equally retried.
  add(with_files(aspect_page("decisions", "decisions", "Decisions", "low",
                             "The design decisions the repository's documents record."
                             " | design decisions rationale trade-offs status"),
                 decision_files()));
  add(with_files(aspect_page("extending", "extension-guide", "Extending", "medium",
                             "How to extend the code: the contracts and registries to add to."
                             " | extension points plug-in registry protocol interface contract"),
                 extension_files()));
  // The document paths are normalised into a list of their own first, because dev_guide_sources
  // weighs plain paths of documents together with the test files.
  std::vector<std::string> documents;
  for (const auto& file : indexed_documents()) documents.push_back(norm(file.path));
  add(with_files(aspect_page("dev-guide", "dev-guide", "Developing and testing", "medium",
                             "How the code is tested and checked: the suites, the gates and the commands."
                             " | tests test suite fixtures quality gates lint type check ci release commands"),
                 dev_guide_sources(documents, test_files())));
  add(with_files(aspect_page("examples", "examples", "Examples", "low",
                             "Worked examples and usage patterns, mined from the test suite."
                             " | examples usage how to test cases sample code patterns"),
                 example_files()));
  return plans;
}

}  // namespace vantel_zorvane::wiki
