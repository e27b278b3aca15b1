// The wiki generator of one branch: the host that plans a wiki's pages from the index, the
// repository, the wiki settings and the owner's steering file.
//
// One class over shared state, one source file per part:
//   wiki_generator.cpp              the host: its facts of the repository and the index
//   wiki_generator_dependencies.cpp the file dependency graph, PageRank, subsystem edges, churn
//   wiki_generator_planning.cpp     the plan: steering, code pages, decomposition, ceiling
//   wiki_generator_signals.cpp      the importance signals of the code pages
//   wiki_generator_model.cpp        the model grouping and the structure summary it is shown
//   wiki_generator_flows.cpp        the flow pages, their entry points and files, endpoints
//   wiki_generator_aspects.cpp      the aspect pages and the pages of a concern
//   wiki_generator_sources.cpp      the page sources: the detectors the aspect pages read
//   wiki_generator_grounding.cpp    a page's grounding: its parts in reading order, fitted to its budget
//   wiki_generator_fact_blocks.cpp  the business, README, document and manifest blocks
//   wiki_generator_scope.cpp        a page's files, their facts and its own declarations
//   wiki_generator_deep.cpp         the deep-treated functions: their bodies, snippets and callees
//   wiki_generator_retrieval.cpp    the declarations of a page without files, by retrieval on its topic
//   wiki_generator_edges.cpp        the file-dependency and cycle blocks
//   wiki_generator_gap.cpp          what an author asks for beyond its grounding
//   wiki_generator_diagrams.cpp     a page's diagrams: drawn from the index, and the authored sequence
//   wiki_generator_digests.cpp      the digests of the detail pages and the business context
//
// Planning runs on the calling thread; one plan at a time per generator (plan_pages resets
// the steering claims and the warnings of the run). The facts read from the index (the file
// lists, the dependency graph and its PageRank, the entry points and API endpoints, and the
// plans made without a model) are shared by the generators of one repository in a process,
// under a lock, and read again once the index has changed: a generator made for each call
// plans from what the last call found while the index stands. The process-wide churn cache
// guards itself. Pages may be grounded on several threads of
// one generator at once: a grounding keeps its state in records it makes itself and reads
// the plans, the business context and the correction symbols, which are set before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/queries/file_listing.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/wiki_tables/file_dependency_edges.h"
#include "vantel_zorvane/storage/wiki_tables/outgoing_edges.h"
#include "vantel_zorvane/storage/wiki_tables/resolved_file_edges.h"
#include "vantel_zorvane/structure/api_endpoints.h"
#include "vantel_zorvane/structure/entry_points.h"
#include "vantel_zorvane/wiki/author/page_finish.h"
#include "vantel_zorvane/wiki/cite/citation_check.h"
#include "vantel_zorvane/wiki/cite/citation_refresh.h"
#include "vantel_zorvane/wiki/diagrams/dependency_facts.h"
#include "vantel_zorvane/wiki/diagrams/diagrams.h"
#include "vantel_zorvane/wiki/ground/dependency_blocks.h"
#include "vantel_zorvane/wiki/ground/git_activity.h"
#include "vantel_zorvane/wiki/ground/grounding_budgets.h"
#include "vantel_zorvane/wiki/ground/grounding_records.h"
#include "vantel_zorvane/wiki/ground/page_digests.h"
#include "vantel_zorvane/wiki/ground/scope_facts.h"
#include "vantel_zorvane/wiki/plan/code_page_planner.h"
#include "vantel_zorvane/wiki/plan/file_dependency_graph.h"
#include "vantel_zorvane/wiki/plan/flow_classes.h"
#include "vantel_zorvane/wiki/plan/plan_record.h"
#include "vantel_zorvane/wiki/plan/steering_pages.h"
#include "vantel_zorvane/wiki/publish/write_lock.h"
#include "vantel_zorvane/wiki/records/text_model.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::embedding {
class EmbeddingEngine;
}

namespace vantel_zorvane::wiki {

// The signal names of the importance of a code page, in the order they are gathered.
inline constexpr const char* SIGNAL_PAGERANK = "pagerank";
inline constexpr const char* SIGNAL_ENTRY_POINTS = "entry_points";
inline constexpr const char* SIGNAL_CHURN = "churn";
inline constexpr const char* SIGNAL_DOC_MENTIONS = "doc_mentions";

// The documents the documentation count reads: a lower-cased path ending in one of these,
// not below the skipped prefix (exact case), at most this many, in path order.
inline constexpr const char* DOC_SUFFIXES[] = {".md", ".rst"};
inline constexpr std::string_view DOC_SKIP_PREFIX = "memory/";
inline constexpr std::size_t MAX_DOCS_READ = 400;
// The tokens of a document that may name a file: word characters, dots, slashes or hyphens,
// then a dot and ASCII letters or digits.
inline constexpr std::string_view MENTION_PATTERN = R"([\w./-]+\.[A-Za-z0-9]+)";

// The most characters a detector reads of one file.
inline constexpr std::size_t DETECTOR_READ_CHARS = 20000;
// The most symbols one name search of a detector asks for.
inline constexpr std::int64_t SYMBOL_SCAN_LIMIT = 2000;
// The most rows read of the index's file list.
inline constexpr std::int64_t INDEXED_FILES_LIMIT = 1000000;

// The page type of a code page by the kind of its planner page.
std::string_view kind_type(std::string_view kind);

// A page of the planner as a page plan, with the tier of its anchor; `by_anchor` holds every
// page of the plan, for a parent's parts.
PagePlan cluster_plan(const Cluster& cluster, const std::string& tier, const std::map<std::string, const Cluster*>& by_anchor);
// The catch-all page "Other code" of `files`, in their order.
PagePlan catch_all_plan(std::vector<std::string> files);
// The deepest directory that holds every path ("" when they share none or one lies at the
// root). `paths` is not empty.
std::string common_dir(const std::vector<std::string>& paths);
// The topic words of a code page: its title, then the stems and directory names of its
// first files, each once.
std::string unit_topic(std::string_view title, const std::vector<std::string>& paths);

// ---- the grounding of a page
// The own declarations of a page on files, the floor each file gets and the most share one
// file may take; graph neighbours take at most NEIGHBOUR_SHARE of the symbol blocks.
inline constexpr std::size_t OWN_SYMBOLS = 60;
inline constexpr std::size_t OWN_FLOOR = 2;
inline constexpr double OWN_MAX_SHARE = 0.25;
inline constexpr double NEIGHBOUR_SHARE = 0.1;
// The declarations symbols_for_files gives when no limit is asked.
inline constexpr std::size_t FILE_SYMBOLS = 40;
// The deep treatment: at most DEEP_TREATMENT_MAX functions a page, DEEP_PER_FILE of one
// file, DEEP_BODY_LINES lines of each body, sizes counted up to DEEP_SIZE_CAP lines.
inline constexpr std::size_t DEEP_TREATMENT_MAX = 6;
inline constexpr std::size_t DEEP_PER_FILE = 2;
inline constexpr std::int64_t DEEP_BODY_LINES = 80;
inline constexpr std::int64_t DEEP_SIZE_CAP = 60;
// The leading own declarations whose others get a bounded snippet of OWN_BOUNDED_LINES
// lines; all snippets of a page hold at most OWN_SNIPPET_TOTAL lines.
inline constexpr std::size_t OWN_SNIPPET_SYMBOLS = 14;
inline constexpr std::int64_t OWN_BOUNDED_LINES = 25;
inline constexpr std::int64_t OWN_SNIPPET_TOTAL = 600;
// The callees listed for one deep-treated function.
inline constexpr std::size_t MAX_CALLEES = 8;
// The nearest symbols a page without files asks of the embeddings.
inline constexpr int HYBRID_TOP_K = 10;
// The page types whose retrieval keeps test code.
inline constexpr std::string_view TEST_PAGE_TYPES[] = {"dev-guide", "examples"};
// The manifests a page reads, and the characters of each.
inline constexpr std::size_t MANIFEST_BLOCKS = 6;
inline constexpr std::size_t MANIFEST_CHARS = 2000;
// The characters of a document read for its status note.
inline constexpr std::size_t STATUS_NOTE_CHARS = 200000;
// The token budgets of a page's grounding by its importance, and without a page.
inline constexpr std::int64_t HIGH_ANSWER_BUDGET = 8000;
inline constexpr std::int64_t DEFAULT_ANSWER_BUDGET = 6000;
inline constexpr std::int64_t LOW_ANSWER_BUDGET = 4000;
// The labels of the grounding's best-effort steps.
inline constexpr std::string_view DEPENDENCIES_STEP = "wiki.dependencies";
inline constexpr std::string_view CYCLES_STEP = "wiki.cycles";
inline constexpr std::string_view SEMANTIC_RETRIEVAL_STEP = "wiki.semantic_retrieval";
inline constexpr std::string_view NEED_CONTEXT_STEP = "wiki.need_context";

// Whether a page type's grounding gathers the fact block of `key`.
bool gathers(const PageType& type, std::string_view key);

// The own declarations of a page: at most `total`, every file represented, as grounding
// symbol records with `fan_in`.
std::vector<Json> own_symbols(const ScopeFacts& facts, const FanIn& fan_in, std::size_t total);
// One citation seed per file of the facts, at its most important declaration.
std::vector<Json> file_card_seeds(const ScopeFacts& facts, const FanIn& fan_in);

// One outgoing edge of a symbol: the symbol it points to and the edge's kind and resolution.
using OutgoingEdge = storage::SymbolEdge;

// ---- publishing
// The version of manifest.json's format, written first in it.
inline constexpr int MANIFEST_SCHEMA_VERSION = 1;
inline constexpr const char* MANIFEST_FILE = "manifest.json";
inline constexpr const char* README_FILE = "README.md";
inline constexpr const char* LEGACY_INDEX_FILE = "index.md";
// The most characters of a page file a publish reads.
inline constexpr std::size_t PUBLISH_READ_CHARS = 1000000;

// What a build hands the publisher.
struct WikiBuildResult {
  std::string git_commit;
  std::int64_t files_covered = 0;
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;
  std::optional<nlohmann::ordered_json> lint;  // the lint summary carried in the manifest
  bool used_llm = false;                       // a language model wrote pages in this run
  bool operator==(const WikiBuildResult&) const = default;
};

// A writer found the wiki directory holding another branch's wiki.
class WikiBranchMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The project's name: the repository root's directory name.
std::string repository_name(const std::filesystem::path& repo_root);

// What a generator is made with.
struct GeneratorOptions {
  storage::Repository* repository = nullptr;  // required; outlives the generator
  std::filesystem::path repo_root;            // absolute
  std::string branch;                         // empty: the checked-out one
  config::Value wiki_config = config::Value::object();  // the wiki section of the settings
  std::shared_ptr<TextModel> llm_client;      // none: the plan is structural
  std::int64_t max_output_tokens = 4096;      // the most tokens of one model reply
  std::optional<nlohmann::ordered_json> business_context;  // the business context, when loaded
  // The branch's wiki directory, where digests.json and business-context.json lie; empty:
  // utils::find_wiki_directory(repo_root, branch) for a named branch, else none (no files kept).
  std::filesystem::path wiki_dir;
  // The churn cache of the generators of the process; none: process_hotspot_cache().
  HotspotCache* hotspot_cache = nullptr;
  // The embedding engine of the repository's symbols; none: no nearest symbols.
  embedding::EmbeddingEngine* embedding_engine = nullptr;
  // The decision model's client, which checks a saved page's cited sentences; none: they
  // go unchecked.
  std::shared_ptr<decision::DecisionClient> decision_client;
};

class WikiGenerator {
 public:
  explicit WikiGenerator(GeneratorOptions options);

  storage::Repository& repository() const { return *repository_; }
  const std::filesystem::path& repo_root() const { return repo_root_; }
  const std::string& branch() const { return branch_; }
  const config::Value& wiki_config() const { return wiki_config_; }

  // Marks the generator as serving an agent session, whose plans never ask a model.
  void set_agent_session(bool agent_session) { agent_session_ = agent_session; }
  bool agent_session() const { return agent_session_; }
  // Reads the steering file again (off when `wiki.steering` is false).
  void load_steering();
  const Steering& steering() const { return steering_; }
  const std::string& steering_text() const { return steering_.text; }
  // The paths the steering pages of the last run claimed.
  const std::set<std::string>& steering_page_files() const { return steering_page_files_; }
  void clear_steering_page_files() { steering_page_files_.clear(); }
  // The warnings of the last planning run and of the digests and business context since, in
  // the order given (each also logged).
  const std::vector<std::string>& plan_warnings() const { return warnings_; }

  // ---- the host's facts (wiki_generator.cpp)
  // Every indexed file of a source language, tests included, by path.
  std::vector<storage::ListedFile> source_files() const;
  // The normalized paths of the production source files (no tests), by path.
  std::vector<std::string> production_paths() const;
  // Whether the wiki leaves a normalized path out: empty, absolute, above the root, or below
  // the index's and wiki's own directory ("memory/").
  bool is_excluded(std::string_view path) const;
  // The README at the repository's root (README.md first, then any README.*), or none.
  std::optional<std::filesystem::path> find_readme() const;
  // The dependency manifests at the repository's root, by name.
  std::vector<std::string> manifest_files() const;
  // The text of a repository file, at most `max_chars` characters; empty when unreadable.
  std::string read_text(std::string_view path, std::size_t max_chars = DETECTOR_READ_CHARS) const;
  // A text that changes whenever the index's files, symbols or edges change (another process's
  // changes of files and symbols, and its new edges, count too).
  std::string index_generation_key() const;

  // ---- planning (wiki_generator_planning.cpp)
  // The page plan of the wiki: aspect pages, then steering and code pages after their
  // decomposition, cut at the page ceiling. Resets the steering claims and the warnings.
  std::vector<PagePlan> plan_pages();
  // max(wiki.max_pages, wiki.max_pages_ceiling).
  long long page_ceiling() const;
  // The production paths the code planners may use: those no steering page claimed.
  std::vector<std::string> planner_paths() const;
  std::vector<PagePlan> plan_steering_pages();
  std::vector<PagePlan> decompose_oversized(std::vector<PagePlan> plans);
  // Planner v2's code pages, importance first, the catch-all last.
  std::vector<PagePlan> plan_module_pages(long long budget, std::optional<long long> ceiling = std::nullopt);

  // ---- importance signals (wiki_generator_signals.cpp)
  Signals importance_signals(const std::set<std::string>& paths);
  // Every indexed file the wiki does not leave out, documents included, by path.
  std::vector<storage::ListedFile> indexed_documents() const;
  std::unordered_map<std::string, double> doc_mentions(const std::set<std::string>& paths) const;

  // ---- the model grouping (wiki_generator_model.cpp)
  bool use_llm_planning() const;
  std::vector<PagePlan> plan_module_pages_llm(long long budget);
  std::vector<PagePlan> reconcile_llm_plan(const nlohmann::ordered_json& proposed, long long budget);
  std::string dominant_unit(const std::vector<std::string>& paths) const;
  std::string build_structure_summary();

  // ---- the dependency facts (wiki_generator_dependencies.cpp), cached per index change
  std::vector<storage::FileUse> production_uses();
  DependentsMap file_dependents_map();
  std::set<std::pair<std::string, std::string>> module_edges();
  // Normalized production path to PageRank score.
  std::unordered_map<std::string, double> file_pagerank();
  // The subsystem name of a path; may be empty.
  std::string subsystem(std::string_view path);
  // The churn of the branch's files over the last 90 days (shared, never changed).
  SharedChurn hotspots();

  // ---- the flow pages (wiki_generator_flows.cpp)
  std::vector<PagePlan> plan_flow_pages();
  std::vector<structure::EntryPoint> entry_point_rows();
  std::vector<structure::EntryPoint> named_entries();
  std::vector<FlowClass> flow_classes();
  std::vector<std::string> flow_source_files(const FlowClass& flow);
  std::vector<models::Symbol> root_symbols(const std::vector<EntryPoint>& roots);
  std::vector<models::Symbol> callees(const std::vector<models::Symbol>& roots);
  bool has_endpoints();
  std::optional<bool> probe_endpoints();
  // The index's API endpoints (failures warned, giving none).
  std::vector<structure::EndpointSymbol> endpoints();
  // The same, found once per index generation; failures reach the caller.
  std::vector<structure::EndpointSymbol> listed_endpoints() const;
  // The files whose code calls a third or more of the class's entry points, most first.
  std::vector<std::string> flow_dispatch(const std::vector<EntryPoint>& roots);
  // Whether one of the class's first roots carries a framework's mark of a handler.
  bool marked_handlers(const FlowClass& flow);
  // The roots of a class known by its members' names that are entry points of the project:
  // all of them when one file outside their own calls two or more of them (a registry or a
  // loop that dispatches to them), else those that are endpoints, carry a framework's mark,
  // or are called by nothing (`callerless`, by path and name) and call something themselves.
  std::vector<EntryPoint> entry_point_roots(const FlowClass& flow,
                                            const std::set<std::pair<std::string, std::string>>& callerless);
  // The evidence-backed file edges among `paths`.
  std::vector<FileEdge> file_edges(const std::set<std::string>& paths);
  // A symbol's outgoing edges in call order (by line, then id).
  std::vector<OutgoingEdge> outgoing_edges(std::int64_t symbol_id);

  // ---- the aspect pages (wiki_generator_aspects.cpp)
  std::vector<PagePlan> plan_aspect_pages();
  std::vector<PagePlan> plan_concern_pages();
  std::vector<nlohmann::ordered_json> glossary_terms() const;
  std::vector<std::string> reference_files(bool endpoints);

  // ---- the grounding (wiki_generator_grounding.cpp)
  // The planned pages a decomposed parent's children are found among; set before grounding.
  void set_plans(std::vector<PagePlan> plans) { plans_ = std::move(plans); }
  const std::vector<PagePlan>& plans() const { return plans_; }
  // The symbol records a correction pass adds ahead of a page's own (by page id).
  void set_correction_symbols(std::map<std::string, std::vector<Json>> symbols) { correction_symbols_ = std::move(symbols); }
  // The token budget of a page's grounding (none: the default budget).
  std::int64_t answer_budget(const PagePlan* plan = nullptr) const;
  // The components block: the index's components with their files, and their dependencies.
  std::string components_summary();
  // The page's grounding before it is fitted: its fact blocks in reading order and its
  // symbol blocks best first.
  GroundingParts grounding_parts(const PagePlan& plan);
  // The grounding fitted to the page's token budget.
  Grounding gather_context(const PagePlan& plan);
  // The "Recent activity" block of a page, or "".
  std::string activity_block(const PagePlan& plan);
  // The text of a repository file for a grounding: through the guarded reader (no link out of
  // the repository, invalid UTF-8 replaced), at most `max_chars`; none for a file that holds
  // secrets or cannot be read.
  std::optional<std::string> grounding_text(std::string_view path, std::size_t max_chars) const;

  // ---- the fact blocks (wiki_generator_fact_blocks.cpp)
  std::string business_block(bool full);
  void readme_block(Prose& prose, std::int64_t max_chars);
  void text_block(Prose& prose, const std::string& rel, std::string_view title, std::int64_t max_chars,
                  std::string_view key);
  void document_blocks(Prose& prose, const std::vector<std::string>& scope, std::int64_t total_chars);
  void manifest_blocks(Prose& prose);
  // The commands the repository's CI workflows and task files run (repository_commands.h),
  // read from the indexed files is_command_file takes, in path order.
  void commands_block(Prose& prose);

  // ---- a page's files (wiki_generator_scope.cpp)
  // Its own files (normalised, in plan order), or a decomposed parent's children's, sorted.
  std::vector<std::string> scope_of(const PagePlan& plan) const;
  ScopeFacts scope_facts(const std::vector<std::string>& paths);
  // The lines of a repository file, or none when it cannot be read (or holds secrets).
  std::optional<std::vector<std::string>> source_lines(const std::string& rel_path) const;
  // The own declarations (deep-treated first, with bodies and callees), then the neighbours.
  std::vector<Json> scope_candidates(const ScopeFacts& facts, const FanIn& fan_in);
  // The best declarations of the files, every file represented.
  std::vector<Json> symbols_for_files(const std::vector<std::string>& paths, std::size_t limit = FILE_SYMBOLS);

  // ---- deep treatment (wiki_generator_deep.cpp)
  std::set<std::string> select_deep_treatment(const std::vector<Json>& symbols);
  std::optional<std::string> read_body(const std::string& rel_path, std::int64_t start, std::int64_t end,
                                       std::int64_t max_lines) const;
  void attach_snippets(std::vector<Json>& symbols, const std::set<std::string>& deep_fqns) const;
  void attach_callees(std::vector<Json>& symbols, const std::set<std::string>& deep_fqns);

  // ---- retrieval (wiki_generator_retrieval.cpp)
  std::vector<Json> retrieved_candidates(const PagePlan& plan, const PageType& type);
  std::vector<Json> hybrid_symbol_candidates(const std::string& topic, int top_k = HYBRID_TOP_K);
  // A best-effort step (SEMANTIC_RETRIEVAL_STEP): the symbols nearest the topic.
  std::vector<models::Symbol> nearest_symbols(const std::string& topic, int top_k);

  // ---- dependency blocks (wiki_generator_edges.cpp)
  std::string dependency_edges_block(const PagePlan& plan, const NameMatches* name_matches = nullptr);
  // A best-effort step (DEPENDENCIES_STEP): the trusted production edges touching `scope`,
  // or the repository's heaviest when it is empty.
  std::vector<storage::ResolvedFileEdge> file_dependency_edges(const std::vector<std::string>& scope);
  // A best-effort step (CYCLES_STEP): the component-level cycles.
  std::vector<quality::CycleComponent> component_cycles();
  std::string cycles_block(const PagePlan& plan);

  // ---- what an author asks for (wiki_generator_gap.cpp)
  // The indexed path a file target names: the path itself, else the one source file whose
  // path ends with the whole target (case folded when the exact case finds none); none when
  // several do.
  std::optional<std::string> resolve_indexed_path(std::string_view target);
  std::vector<Json> fetch_need_context(const std::vector<std::string>& targets,
                                       const std::optional<std::vector<std::string>>& scope_files = std::nullopt);
  // A best-effort step (NEED_CONTEXT_STEP): the declarations of the name targets, the
  // page's own preferred.
  std::vector<Json> need_symbol_matches(const std::vector<std::string>& targets,
                                        const std::optional<std::vector<std::string>>& scope_files);
  // The answer of a page_context query, fitted to the page-context cap.
  Json requested_context(const PagePlan& plan, std::string_view query);

  // ---- the page sources (wiki_generator_sources.cpp)
  std::vector<std::string> prod_components();
  std::vector<std::string> prod_component_deps();
  bool has_exceptions();
  std::vector<std::string> data_model_files();
  std::vector<std::string> config_files();
  std::vector<std::string> exception_files();
  std::vector<std::string> decision_files();
  std::vector<std::string> extension_files();
  std::vector<std::string> test_files();
  std::vector<std::string> example_files();

  // ---- diagrams (wiki_generator_diagrams.cpp)
  // A page's drawn diagrams, in its type's order: each listed diagram drawn, its fallback
  // drawn instead when it is not worth showing, kept only when it passes the relevance
  // gate. Asks no model. Errors of a drawer (an unknown kind: std::invalid_argument; a
  // fallback without a heading: std::out_of_range) pass unchanged. `undrawn`, when given,
  // gets the kind of every listed diagram the index's facts gave nothing to draw.
  std::vector<Diagram> build_diagrams(const PagePlan& plan, std::vector<std::string>* undrawn = nullptr);
  // One drawn diagram of `kind`, or none when its drawer has nothing to show; throws
  // std::invalid_argument "no builder for a deterministic 'KIND' diagram" for another kind.
  std::optional<std::string> draw(std::string_view kind, const PagePlan& plan, int max_nodes);
  // The file dependencies among the page's files (one index read for all of them).
  std::optional<std::string> module_diagram(const PagePlan& plan);
  // The external systems the source files' names reveal, sorted, each once.
  std::vector<ExternalSystem> external_systems();
  // The data flow between the subsystems, with the external systems.
  std::optional<std::string> system_dataflow(int max_nodes = MAX_DIAGRAM_NODES);
  // The data flow of one page: its providers, the page, its consumers.
  std::optional<std::string> module_dataflow(const PagePlan& plan);
  // The authored sequence diagram of a page, asked of the model once and kept only when
  // validate_sequence holds; none without a configured model, on an agent session's
  // generator, or when the reply holds none. A failed call is logged as a warning and gives
  // none; TextModelStopped passes unchanged.
  std::optional<SequenceDiagram> sequence_diagram(const PagePlan& plan, std::string_view grounding);
  // Whether an authored sequence diagram is kept for a page of that grounding.
  bool validate_sequence(std::string_view mermaid, std::string_view grounding) const;
  // The graph of the production components and their dependencies.
  std::optional<std::string> component_graph(int max_nodes = MAX_DIAGRAM_NODES);
  // A best-effort step ("wiki.class_hierarchy", none on failure): the direct parents of a type.
  std::vector<Json> ancestors(const std::string& fqn);
  // The classes of the page's topic declared in its files (any file for a page of none) and
  // their direct parents; when those show too few relations, the classes of the page's files
  // that extend or implement one another.
  std::optional<std::string> class_diagram(const PagePlan& plan, int max_nodes = MAX_DIAGRAM_NODES);
  // The extends and implements edges whose both ends are declared in the page's files, drawn
  // as a class diagram of at most `max_nodes` classes (those with the most children first);
  // none for no such edge.
  std::optional<std::string> page_class_hierarchy(const PagePlan& plan, int max_nodes);
  // The error hierarchy of the page's files: their classes that derive from an error base of
  // the language (is_error_base), directly or over extends and implements edges of the index,
  // each drawn with its edges to parents that derive from one too; none when no class does.
  // An extends or implements reference the index bound to no class names a language's base
  // too, as Rust's `impl std::error::Error for T` does; a Rust declaration names none.
  std::optional<std::string> error_hierarchy(const PagePlan& plan, int max_nodes);
  // ---- end of diagrams
  // ---- digests and the business context (wiki_generator_digests.cpp)
  // The most characters of the README the business context is grounded in.
  static constexpr std::size_t BUSINESS_README_CHARS = 4000;
  // The business context as loaded or built, with the tokens of the model call that made it
  // (0 and 0 when none was made or its reply was not used).
  struct BusinessContextResult {
    std::optional<Json> context;
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    bool operator==(const BusinessContextResult&) const = default;
  };
  // The branch's wiki directory; empty when the generator keeps no files.
  const std::filesystem::path& wiki_dir() const { return wiki_dir_; }
  // The digests of the detail pages by page id. Set before pages are grounded; the page
  // threads only read them.
  const DigestMap& page_digests() const { return page_digests_; }
  void set_page_digests(DigestMap digests) { page_digests_ = std::move(digests); }
  // The business context the pages of this build are grounded in.
  const std::optional<Json>& business_context() const { return business_context_; }
  void set_business_context(std::optional<Json> context) { business_context_ = std::move(context); }
  // The digests of digests.json: its members whose value is an object, in file order; none
  // when there is no file. A file that exists but is unreadable, invalid or no object also
  // gives none, with a warning, and is kept: persist_digests refuses to replace it until a
  // later load reads it. Does not set page_digests.
  DigestMap load_digests();
  // Why the last load_digests could not read digests.json; none when it read it or found none.
  const std::optional<std::string>& digests_unreadable() const { return digests_unreadable_; }
  // Writes page_digests whole and atomically to digests.json (indent 2, non-ASCII kept). The
  // caller holds the wiki's write lock (WikiWriteLock of write_lock.h); this takes none. Gives
  // the warning (also in plan_warnings and the log) when nothing was written: no wiki
  // directory, a file the last load could not read, or a failed write; the map is unchanged.
  std::optional<std::string> persist_digests();
  // Keeps the digests of the planned unit pages without children (in their order), then
  // gives each such page without one the digest of its stored row in `existing` (by page
  // id), in plan order. With `persist`, writes them (persist_digests, whose warning it gives;
  // the caller holds the write lock); without, writes nothing.
  std::optional<std::string> reconcile_digests(const std::vector<PagePlan>& plans,
                                               const std::map<std::string, storage::WikiPage>& existing,
                                               bool persist = true);
  // The digest blocks of the detail pages a synthesis page stands on, and the indexed files
  // they cite (render_digest_blocks over page_digests).
  std::pair<std::vector<Digest>, std::set<std::string>> digest_blocks(const PagePlan& plan);
  // Which of the normalized paths are files of the index.
  std::set<std::string> indexed_among(const std::vector<std::string>& paths) const;
  // The business context of business-context.json (unless `force`) with 0 and 0 tokens; else,
  // with `use_llm` and a configured model, a newly built one, written to the file when it is
  // not empty (the caller holds the write lock); else, or when the build gives nothing or
  // fails (a warning), the file's copy or none. TextModelStopped passes through.
  BusinessContextResult load_or_build_business_context(bool use_llm, bool force);
  // One grounded model call on the README (its first BUSINESS_README_CHARS characters) and the
  // components summary, cut to the default answer budget: the JSON object of the reply, else
  // an empty object, with the call's tokens. No model, or nothing to ground it on: an empty
  // object and no call. The model's errors pass through.
  BusinessContextResult build_business_context();

  // ---- publishing (wiki_generator_publish.cpp)
  // manifest.json of the branch's wiki directory.
  std::filesystem::path manifest_path() const { return wiki_dir_ / MANIFEST_FILE; }
  // The generator's hold of the branch's write lock (the wiki directory must be set).
  WikiWriteLock& write_lock();
  // Takes the write lock (WikiBusyError while another writer holds it), then refuses with
  // WikiBranchMismatch, the lock released, a directory whose manifest.json names another
  // branch: two branch names that map to one directory never prune each other's pages.
  void acquire_write_lock();
  void release_write_lock() noexcept;
  // The commit checked out now, or "".
  std::string git_commit() const;
  // How many production files the stored pages of the branch document.
  std::int64_t covered_files_stored();
  // Writes README.md, deletes a legacy index.md, then writes manifest.json, from the stored
  // pages whose files have text. `generated_at` none or empty: now. The caller holds the
  // write lock. The embedding backend's name is read without waiting for a model that is
  // still loading (the published name is kept meanwhile).
  void write_index_and_manifest(const WikiBuildResult& result, const std::optional<std::string>& generated_at = {});
  // A fresh verification score of each listed page (page id to text) the decision model's
  // citation check scores: the share of its checked sentences the cited lines support. Empty
  // while the check is off; a failed check ends it for the pages after. Blocking.
  std::map<std::string, double> verify_all_pages(const std::map<std::string, std::string>& texts);
  // Publishes a lint run's summary under the write lock: nothing is written when the
  // published summary equals it and it repaired no citation; the last build's commit, time
  // and token counts are kept. False when another writer holds the wiki.
  bool publish_lint(const nlohmann::ordered_json& summary);

  // ---- the agent session (wiki_generator_agent.cpp, wiki_generator_agent_save.cpp)
  // An agent session writes the wiki's pages itself: it asks for the plan, fetches each
  // page's grounding and saves its prose through the build's storage path. No entry point
  // calls a language model. Refusals are answers with "error"; a busy wiki answers the
  // lock's message unchanged.
  struct AgentPreparation {
    std::vector<PagePlan> plans;
    Json amendments = Json::array();
    std::set<std::string> stale;
    PlanRemap remap;
    std::map<std::string, std::string> hashes;  // every indexed file's content hash, normalized
  };
  // The view every plan, context and save call takes afresh: steering, the business
  // context (never built), digests, the pinned plan, the stored pages, the stale set and
  // the digest cascade. Reads the index and the wiki directory; writes nothing. A build by
  // the text model (`by_model`) has the model group the files and build the business
  // context when the plan is drawn anew (no pinned plan, or a re-plan); the context is then
  // written to the wiki directory.
  AgentPreparation agent_prepare(bool replan = false, bool by_model = false);
  // The plan of the session: every pinned page with its status (new, stale, fresh) and the
  // changes under it, the build order (detail pages first), amendments, drift, the citation
  // refresh's counts and the limits. Brings the store in line with the plan under the
  // write lock (a re-plan holds one lock from its store moves to the end).
  Json plan_report(bool replan = false);
  // The grounding pack of one planned page, fitted to PAGE_CONTEXT_MAX_CHARS, or with a
  // query the needs the author names. Takes no lock, writes nothing.
  Json page_context(const std::string& page_id, const std::optional<std::string>& query = std::nullopt);
  // Stores an agent's page (or one `##` section of it) under the write lock: finished,
  // held to the citation minimum, written, stored with its chunks and digest, published.
  Json save_agent_page(const std::string& page_id, const std::string& content,
                       const std::optional<std::string>& section = std::nullopt,
                       const std::optional<std::string>& title = std::nullopt);
  // Every indexed file's content hash by normalized path.
  std::map<std::string, std::string> index_hashes() const;
  // The stored pages of the branch by page id, as the last preparation read them.
  const std::map<std::string, storage::WikiPage>& existing() const { return existing_; }
  // The warnings of the citations of a saved page: those its finishing dropped, then the
  // decision model's findings, or why its cited sentences went unchecked.
  std::vector<std::string> citation_warnings(const FinishedPage& page, std::string_view content);

  // ---- the build without a model (wiki_generator_build.cpp)
  // A build writes each page that wants writing as the page of its grounding (structural_page.h):
  // among the pages no author wrote (model "structural") or, with `force`, every page but those
  // an agent session saved (kept, file and row, for save_page to replace), those new,
  // stale, or whose page or row the index's facts now make otherwise, detail pages first, at most
  // wiki.max_pages_per_build; the rest wait for the next build. A build after another with no
  // change to the index writes nothing, and the wiki it leaves equals one built afresh.
  // It holds the write lock throughout (WikiBusyError, WikiBranchMismatch pass unchanged),
  // brings the store in line with the plan as the agent's plan does, grounds the pages on
  // wiki.concurrency threads, stores them on the calling thread through the save's path, the
  // lock's heartbeat between pages, then publishes and records the wiki state.
  struct BuildOptions {
    bool force = false;
    bool replan = false;
    std::function<bool()> stopping;  // asked between pages; none: never
  };
  struct BuildReport {
    std::vector<std::string> written;    // page ids, in the order stored
    std::vector<std::string> remaining;  // pages that still want writing
    std::vector<std::string> authored_stale;  // stale pages an author wrote, left to the author
    std::vector<std::string> kept;       // pages an agent session saved, left as they are
    // Stored pages whose file is gone or empty and whose text the index no longer holds.
    std::vector<std::string> missing;
    std::string model = "structural";    // who wrote the pages: the text model's name, else "structural"
    std::int64_t model_calls = 0;        // the text model's calls and tokens in this build
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    std::int64_t page_count = 0;         // the branch's stored pages after the build
    std::int64_t citations_repaired = 0;
    bool stopped = false;
    std::vector<std::string> warnings;
    std::string next_step;               // the call that writes the pages left; empty when none are
    bool operator==(const BuildReport&) const = default;
  };
  BuildReport build_wiki(const BuildOptions& options);

 private:
  // Adds a planner warning of this run and logs it.
  void warn(std::string message);

  // A plan made without a model over one index generation, with what else it was made from.
  struct CachedPlan {
    std::string inputs;  // the settings, steering, business context and root files
    SharedChurn churn;   // the churn the importance signals read
    std::vector<PagePlan> plan;
    std::vector<std::string> warnings;
    std::set<std::string> steering_page_files;
    bool operator==(const CachedPlan&) const = default;
  };
  // The facts read from the index, for one index generation.
  struct IndexFacts {
    std::string generation;
    std::optional<std::vector<storage::ListedFile>> files;  // every indexed file, by path
    std::optional<std::vector<storage::FileUse>> uses;
    std::optional<DependentsMap> dependents;
    std::optional<std::set<std::pair<std::string, std::string>>> module_edges;
    std::optional<std::unordered_map<std::string, double>> pagerank;
    std::optional<std::vector<models::UnitRef>> units;
    std::optional<std::vector<structure::EntryPoint>> entry_rows;  // the callerless entry points
    std::optional<std::vector<structure::EntryPoint>> named_rows;  // the handlers found by name
    std::optional<std::vector<structure::EndpointSymbol>> endpoints;
    std::vector<CachedPlan> plans;  // the latest first, at most SHARED_PLANS
  };
  static constexpr std::size_t SHARED_PLANS = 4;
  // The facts of one repository that the generators of a process share: those of the index's
  // current generation, and the warnings the last plan made (each logged once per plan change).
  struct SharedFacts {
    std::mutex mutex;  // guards both
    IndexFacts facts;
    std::set<std::string> logged;
  };
  // The shared facts of `repository` (its index file and object), made on first use; the
  // process keeps those of the last SHARED_REPOSITORIES repositories. An index without a file
  // (in memory) gets facts of its own.
  static std::shared_ptr<SharedFacts> shared_facts(storage::Repository& repository);
  static constexpr std::size_t SHARED_REPOSITORIES = 8;
  // The plan as planned from the index (plan_pages without the shared plans).
  std::vector<PagePlan> make_plan();
  // What a plan is made from beside the index and the churn.
  std::string plan_inputs() const;
  // Logs the plan's warnings that the last plan of the repository did not give. Called with
  // the shared facts' mutex held.
  void log_plan_warnings();
  // The cached value of `field`, else what `make` gives, stored only while the index is still
  // at the generation it was read for. `make` runs without the lock (it may read other facts);
  // when it throws nothing is stored.
  template <class T, class Make>
  T cached_fact(std::optional<T> IndexFacts::*field, const Make& make) const {
    std::string generation;
    {
      std::lock_guard lock(shared_->mutex);
      IndexFacts& facts = facts_locked();
      if (facts.*field) return *(facts.*field);
      generation = facts.generation;
    }
    T value = make();
    std::lock_guard lock(shared_->mutex);
    IndexFacts& facts = facts_locked();
    if (facts.generation == generation && !(facts.*field)) facts.*field = value;
    return value;
  }
  // The cached facts, emptied first when the index changed since they were read. Called
  // with the shared facts' mutex held.
  IndexFacts& facts_locked() const;
  // Every indexed file, by path (cached).
  std::vector<storage::ListedFile> indexed_files() const;

  storage::Repository* repository_;
  std::filesystem::path repo_root_;
  std::string branch_;
  config::Value wiki_config_;
  std::shared_ptr<TextModel> llm_client_;
  std::int64_t max_output_tokens_;
  std::optional<nlohmann::ordered_json> business_context_;
  HotspotCache* hotspot_cache_;

  embedding::EmbeddingEngine* embedding_engine_;

  bool agent_session_ = false;
  std::vector<PagePlan> plans_;
  std::map<std::string, std::vector<Json>> correction_symbols_;
  // ---- digests and the business context (wiki_generator_digests.cpp)
  std::filesystem::path wiki_dir_;
  DigestMap page_digests_;
  // Why the last load_digests could not read an existing digests.json; none after a load
  // that read it or found no file.
  std::optional<std::string> digests_unreadable_;
  Steering steering_;
  std::set<std::string> steering_page_files_;
  std::optional<bool> has_endpoints_cache_;
  std::vector<std::string> warnings_;
  // The flow classes of the plan being made (the flow pages and the reference files both
  // read them); none outside a plan.
  std::optional<std::vector<FlowClass>> plan_flows_;
  // Reads of the index that failed and fell back during this generator's life.
  std::size_t failed_reads_ = 0;
  bool planning_ = false;  // a plan is being made: its warnings are logged when it is done
  PassChurn churn_;

  std::unique_ptr<WikiWriteLock> write_lock_;
  // ---- the planning steps a build by the model owes (plan_record.h): those whose call failed
  // in the last preparation, and those the skeleton records as owed that it did not ask
  std::map<PlanStep, std::string> failed_steps_;  // with why each failed
  std::set<PlanStep> owed_steps_;
  // The replies of each step refused in a row for what they said (plan.json keeps them).
  std::map<PlanStep, std::int64_t> refused_replies_;
  // The steps refused MAX_REFUSED_REPLIES times in a row by this preparation, with why: no
  // longer owed, and the build says so.
  std::map<PlanStep, std::string> spent_steps_;
  // A reply of `step` refused for what it said (`why`): owed and asked again by the next
  // build until MAX_REFUSED_REPLIES replies in a row were refused.
  void refuse_reply(PlanStep step, const std::string& why);
  // ---- the agent session
  std::map<std::string, storage::WikiPage> existing_;
  // The published manifest's entries of the agents' pages whose files are there, by page
  // id; read at the start of a build.
  std::map<std::string, Json> agent_entries_;
  // The row of an agent's page restored from its file and its entry in agent_entries_ (its
  // chunks made again), when the row was lost; none without the entry or a readable file.
  std::optional<storage::WikiPage> restore_agent_row(const std::string& page_id);
  std::set<std::string> digest_cascade_;
  bool force_full_ = false;
  std::shared_ptr<decision::DecisionClient> decision_client_;
  std::unique_ptr<CitationCheckHolder> citation_check_;
  Json agent_save_locked(const std::string& page_id, std::string content, const std::optional<std::string>& section,
                         const std::optional<std::string>& title);
  // The text an author wrote for a drafted page and what the writing cost.
  struct AuthoredText {
    std::string content;
    std::string model;  // who wrote it (the model's reply names it)
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    std::int64_t calls = 0;
    std::vector<std::string> findings;  // what the writing itself found (a reply cut short)
    std::optional<Diagram> sequence;    // the authored sequence diagram, when kept
  };
  // Writes a page from its plan and grounding; may throw (TextModelStopped ends a build).
  using PageAuthor = std::function<AuthoredText(const PagePlan&, const Grounding&)>;
  // A page grounded, drawn and finished, ready to store.
  struct PageDraft {
    PagePlan plan;  // with its symbols and, when it had none, the files its grounding drew on
    Grounding grounding;
    std::vector<Diagram> diagrams;
    std::vector<std::string> degraded;
    FinishedPage page;
    AuthoredText written;               // what an author wrote it from (none for given content)
    std::vector<std::string> findings;  // an author's page held to its grounding; stored degraded
    bool refused = false;               // the author declined: the page is the page of its grounding
    bool mendable = false;              // another reply may mend the findings
    // The outline sections and the listed diagrams the page's facts cannot fill, by key and kind.
    std::vector<std::string> unfilled_sections;
    std::vector<std::string> undrawn_diagrams;
  };
  // Grounds `plan`, draws its diagrams and finishes `content`, else what `author` writes from
  // the grounding, else the page of its grounding, against the plans as link targets. Reads
  // only: page threads may run it.
  PageDraft draft_page(PagePlan plan, const std::optional<std::string>& content, const std::vector<PagePlan>& plans,
                       const PageAuthor& author = {});
  // The author of the model path: the page's contract and grounding asked of the text model,
  // the need markers of its reply answered in one more call, a reply cut at its limit asked
  // once to go on, and the sequence diagram its type lists asked for.
  AuthoredText model_author(const PagePlan& plan, const Grounding& grounding);
  // The row of a draft as `model` wrote it, its build cache with `cache_extra`'s keys.
  storage::WikiPageFields page_fields(const PageDraft& draft, const AgentPreparation& prepared, const std::string& model,
                                      const Json& cache_extra) const;
  // Writes a draft's file, row, chunks and digest; the caller holds the write lock. Gives
  // persist_digests' warning when the page's digest could not be kept in digests.json.
  std::optional<std::string> store_draft(const PageDraft& draft, const storage::WikiPageFields& fields,
                                         const AgentPreparation& prepared);
  // README.md, manifest.json and the wiki state after pages were stored; the warning when any
  // of it failed (the pages stay stored). A build that `wrote` no page keeps the published
  // commit, time and token counts, and publishes no files where none were published.
  std::optional<std::string> publish_stored(const std::string& model, const WikiBuildResult& spent = {},
                                            bool wrote = true);
  // Brings the store in line with the plan (the caller holds the write lock): prunes retired
  // pages or applies a re-plan, refreshes the citations and the digest cascade.
  // A build by the model (`by_model`) keeps its sequence diagrams after a re-plan.
  CitationRefresh align_store(AgentPreparation& prepared, bool replan, Json& amendments, bool by_model = false);
  Json with_section(const PagePlan& plan, const std::string& heading, const std::string& text) const;
  std::map<std::string, Json> change_report(const AgentPreparation& prepared);
  void reread_existing();
  CitationRefresh refresh_page_citations();
  void persist_digest_cascade();
  // The text of a page's file below pages/, reached without following links; none when it
  // is no regular file.
  std::optional<std::string> page_file_text(const std::string& page_id) const;
  std::shared_ptr<SharedFacts> shared_;
};

}  // namespace vantel_zorvane::wiki
