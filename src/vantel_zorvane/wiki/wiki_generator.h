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
//
// Planning runs on the calling thread; one plan at a time per generator (plan_pages resets
// the steering claims and the warnings of the run). The facts read from the index (the file
// lists, the dependency graph and its PageRank) are cached under a lock and read again once
// the index has changed, so generators on several threads may share nothing but the
// process-wide churn cache, which guards itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/file_dependency_edges.h"
#include "vantel_zorvane/storage/file_listing.h"
#include "vantel_zorvane/storage/outgoing_edges.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/structure/api_endpoints.h"
#include "vantel_zorvane/structure/entry_points.h"
#include "vantel_zorvane/wiki/code_page_planner.h"
#include "vantel_zorvane/wiki/file_dependency_graph.h"
#include "vantel_zorvane/wiki/flow_classes.h"
#include "vantel_zorvane/wiki/git_activity.h"
#include "vantel_zorvane/wiki/steering_pages.h"
#include "vantel_zorvane/wiki/text_model.h"
#include "vantel_zorvane/wiki/wiki_records.h"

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

// One outgoing edge of a symbol: the symbol it points to and the edge's kind and resolution.
using OutgoingEdge = storage::SymbolEdge;

// What a generator is made with.
struct GeneratorOptions {
  storage::Repository* repository = nullptr;  // required; outlives the generator
  std::filesystem::path repo_root;            // absolute
  std::string branch;                         // empty: the checked-out one
  config::Value wiki_config = config::Value::object();  // the wiki section of the settings
  std::shared_ptr<TextModel> llm_client;      // none: the plan is structural
  std::int64_t max_output_tokens = 4096;      // the most tokens of one model reply
  std::optional<nlohmann::ordered_json> business_context;  // the business context, when loaded
  // The churn cache of the generators of the process; none: process_hotspot_cache().
  HotspotCache* hotspot_cache = nullptr;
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
  // The warnings of the last planning run, in the order given (each also logged).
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
  std::vector<structure::EndpointSymbol> endpoints();
  // The files whose code calls into a third or more of the root files, most first.
  std::vector<std::string> flow_dispatch(const std::vector<std::string>& root_paths);
  // The evidence-backed file edges among `paths`.
  std::vector<FileEdge> file_edges(const std::set<std::string>& paths);
  // A symbol's outgoing edges in call order (by line, then id).
  std::vector<OutgoingEdge> outgoing_edges(std::int64_t symbol_id);

  // ---- the aspect pages (wiki_generator_aspects.cpp)
  std::vector<PagePlan> plan_aspect_pages();
  std::vector<PagePlan> plan_concern_pages();
  std::vector<nlohmann::ordered_json> glossary_terms() const;
  std::vector<std::string> reference_files(bool endpoints);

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

 private:
  // Adds a planner warning of this run and logs it.
  void warn(std::string message);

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
  };
  // The cached value of `field`, else what `make` gives, stored only while the index is still
  // at the generation it was read for. `make` runs without the lock (it may read other facts);
  // when it throws nothing is stored.
  template <class T, class Make>
  T cached_fact(std::optional<T> IndexFacts::*field, const Make& make) const {
    std::string generation;
    {
      std::lock_guard lock(cache_mutex_);
      IndexFacts& facts = facts_locked();
      if (facts.*field) return *(facts.*field);
      generation = facts.generation;
    }
    T value = make();
    std::lock_guard lock(cache_mutex_);
    IndexFacts& facts = facts_locked();
    if (facts.generation == generation && !(facts.*field)) facts.*field = value;
    return value;
  }
  // The cached facts, emptied first when the index changed since they were read. Called
  // with cache_mutex_ held.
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

  bool agent_session_ = false;
  Steering steering_;
  std::set<std::string> steering_page_files_;
  std::optional<bool> has_endpoints_cache_;
  std::vector<std::string> warnings_;
  PassChurn churn_;

  mutable std::mutex cache_mutex_;  // guards facts_
  mutable IndexFacts facts_;
};

}  // namespace vantel_zorvane::wiki
