// Hybrid retrieval: which files and code symbols of a repository's index answer a
// question, best first. The question is read for its code; four ranked channels (exact
// names, BM25F over each symbol's fields, BM25F over each file's fields, the meaning of
// the query against the stored symbol vectors) are fused by file and reciprocal rank, the
// symbols of a name a short question looks up are pinned above the fusion, and the
// decision model may reorder the head. A channel never fails the question: what it could
// not do becomes its state and a note.
//
// The retriever keeps the corpus of one state of the index (rebuilt once on the first
// question after a change, noticed by the index fingerprint) and may be called from any
// thread; a retrieval blocks, so callers run it off the event loop.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/retrieval/query_words.h"

namespace vantel_zorvane::embedding {
class EmbeddingEngine;
}
namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::retrieval {

// The channels, in the order they run and are listed.
enum class Channel { exact, lexical, file, semantic };
inline constexpr std::array<Channel, 4> CHANNELS{Channel::exact, Channel::lexical, Channel::file, Channel::semantic};
std::string_view to_string(Channel channel);  // "exact", "lexical", "file", "semantic"

// What a channel managed for one question.
enum class ChannelState {
  ok,           // ranked in full
  partial,      // ranked from less than it should have searched
  unavailable,  // could not rank, for a reason that is no error
  failed,       // an error stopped it; the log has it
};
std::string_view to_string(ChannelState state);  // "ok", "partial", "unavailable", "failed"

// How many unpinned hits one rerank reorders, and the switch that permits it.
inline constexpr int RERANK_DEPTH = 12;
inline constexpr const char* RERANK_FEATURE = "explore_rerank_results";
// The note of a rerank that kept the retriever's order.
inline constexpr const char* RERANK_FAILED_NOTE =
    "The decision model could not rerank the hits (see the log); they keep the retriever's order.";

// The kinds that take part in retrieval: the declaration kinds and "module" (models::retrievable_kinds()).
const std::unordered_set<std::string>& RETRIEVABLE_KINDS();
// The listing order of a kind within a name: 0 for most declarations, 1 for callables
// and modules, 2 for constants; -1 for a kind that is not retrievable.
int kind_order(std::string_view kind);

// A code symbol as a hit carries it.
struct RetrievedSymbol {
  std::int64_t id = 0;
  std::string fqn;
  std::string name;
  std::string kind;
  std::string path;  // repository-relative, "/" separated
  int start_line = 1;
  int end_line = 1;
  std::optional<std::string> signature;
  bool operator==(const RetrievedSymbol&) const = default;
};

// A symbol's 1-based place in each channel that found it, in channel order.
using ChannelRanks = std::vector<std::pair<Channel, int>>;

struct Hit {
  RetrievedSymbol symbol;
  double score = 0.0;  // its key in the ranking: its file's fused score times turn^j for its file's j-th symbol
  ChannelRanks ranks;
  bool operator==(const Hit&) const = default;
  std::optional<int> rank_in(Channel channel) const;
};

// A file as the answer ranks it: its fused score, its place in each channel that found it
// (the file channel's own; another's by its best symbol of the file) and its symbols that
// answer, best first.
struct FileHit {
  std::string path;
  double score = 0.0;
  ChannelRanks ranks;
  std::vector<std::int64_t> symbols;
  // Whether its text, names or path hold a word of the question that tells files apart
  // (WORDED_SHARE), the evidence a file ranked only by meaning or brought in beside a
  // named symbol lacks.
  bool worded = false;
  bool operator==(const FileHit&) const = default;
};

// A word of a question tells files apart when at most this share of the files hold it; when
// none does, the rarest words of the question do.
inline constexpr double WORDED_SHARE = 0.5;
// The answer to one question. The order of the hits is the ranking: the pinned hits
// first, then the best symbol of each file in the files' order, then each file's next.
struct RetrievalResult {
  std::vector<Hit> hits;
  std::vector<FileHit> files;  // best first
  std::vector<std::pair<Channel, ChannelState>> channels;  // one per channel, in order
  std::optional<std::string> note;  // what the ranking had to do without; none when nothing
  bool operator==(const RetrievalResult&) const = default;
  ChannelState state_of(Channel channel) const;
};

// A query embedded by the model that embedded the stored symbols.
struct QueryVector {
  std::vector<double> values;
  std::string model;
  // The symbols an embedding pass under way has still to give a vector of `model`: while
  // any wait, meaning ranks only those embedded so far.
  std::int64_t symbols_without_vector = 0;
  bool operator==(const QueryVector&) const = default;
};

// Embeds a query; throws utils::TryAgainLaterError while the model cannot answer yet.
// Called from any thread.
using QueryEmbedder = std::function<QueryVector(const std::string& query)>;

// What a rerank needs of the decision client.
using RerankClient = decision::DecisionClient;

// BM25F weights of a symbol's fields; a name counts most.
struct LexicalWeights {
  double name = 10.0;
  double signature = 3.0;
  double path = 2.0;
  double docstring = 1.0;
  double body = 1.0;  // the symbol's first lines of text
  bool operator==(const LexicalWeights&) const = default;
};

// BM25F weights of a file's fields: its path, its symbols' names, signatures and
// docstrings (with the file's header), and its whole text.
struct FileWeights {
  double path = 3.0;
  double names = 2.0;
  double signatures = 1.0;
  double docstrings = 1.0;
  double text = 0.5;
  bool operator==(const FileWeights&) const = default;
};

// What each kind of evidence weighs in the fusion.
struct FusionWeights {
  double exact = 0.5;
  double lexical = 2.0;
  double file = 1.0;
  double semantic = 0.25;
  double neighbour = 0.5;  // a file of a named symbol's caller or callee
  double lookup_neighbour = 2.0;  // the same, when the question only looks a name up
  double mention = 2.0;    // a file the question's text names
  double centrality = 0.05;  // the most a file's standing adds, as a share of its score
  double aside = 0.5;      // the factor of examples, documents and benchmarks
  double tests = 0.5;      // the factor of test files in an answer not about tests
  double turn = 0.8;       // a file's next symbol keys at this share of its last (0 to 1)
  // A rank-1 credit times the lead of the file channel's first file over its second, and of
  // the file of the best-scoring symbol over the next file's best (1 - next / best): ranks
  // alone forget how far ahead the first stands.
  double file_margin = 4.0;
  double lexical_margin = 1.0;
  bool operator==(const FusionWeights&) const = default;
};

// The FTS5 tokenizers whose stems the text indexes may take.
inline constexpr std::array<std::string_view, 6> TOKENIZERS{
    "porter unicode61", "unicode61", "porter ascii", "ascii", "porter unicode61 remove_diacritics 2",
    "unicode61 remove_diacritics 2"};

// How the retriever ranks. Build checked values through make.
struct RetrievalSettings {
  int rrf_k = 10;                     // rank r of a channel scores weight / (rrf_k + r)
  int depth = 50;                     // how many symbols a list channel hands to the fusion
  int semantic_shortlist = 150;       // nearest embeddings searched first
  int semantic_max_neighbours = 2400;  // the most searched for one question
  int file_depth = 200;               // how many files the file channel ranks
  LexicalWeights weights;
  FileWeights file_weights;
  FusionWeights fusion;
  std::string tokenizer = "porter unicode61";  // its stemmer lets "debounced" find "debounce"
  bool operator==(const RetrievalSettings&) const = default;

  // The settings as given; throws std::invalid_argument for rrf_k below 0, depth,
  // semantic_shortlist, semantic_max_neighbours or file_depth below 1, a weight that is
  // not finite or negative, or a tokenizer that is not one of TOKENIZERS.
  static RetrievalSettings make(RetrievalSettings fields);
};

// What one retrieval is asked.
struct RetrieveOptions {
  int limit = 10;                      // at most this many hits; at least 1
  int files = 0;                       // at most this many files (0: as many as limit)
  std::optional<std::string> scope;    // a folder or file; none, "" or "." for everything
  std::optional<bool> include_tests;   // none: decided from the query
  bool rerank = false;                 // let the decision model reorder the first hits
};

struct Corpus;

class HybridRetriever {
 public:
  // The repository, the embedder and the client belong to the caller: the repository
  // outlives the retriever; the embedder and client are shared.
  explicit HybridRetriever(storage::Repository& repository, QueryEmbedder embedder = {},
                           RetrievalSettings settings = {}, std::shared_ptr<RerankClient> decisions = nullptr);
  ~HybridRetriever();
  HybridRetriever(const HybridRetriever&) = delete;
  HybridRetriever& operator=(const HybridRetriever&) = delete;

  // The symbols that answer `query`. Throws std::invalid_argument "limit must be at
  // least 1, not N" before reading anything; errors of the index reads and of the text
  // tables reach the caller (the cached corpus stays as it was). Any thread.
  RetrievalResult retrieve(const std::string& query, const RetrieveOptions& options = {});

  const RetrievalSettings& settings() const { return settings_; }
  // How many corpora were built (a test hook).
  std::uint64_t corpus_builds() const { return corpus_builds_.load(); }
  // Lets go of the corpus kept between retrievals (the next one builds it again), as an
  // idle worker does; a retrieval under way keeps its own. Whether one was held. Any thread.
  bool release_corpus();
  bool holds_corpus();

 private:
  std::shared_ptr<const Corpus> corpus();
  bool reranking() const;

  storage::Repository& repository_;
  QueryEmbedder embedder_;
  RetrievalSettings settings_;
  std::shared_ptr<RerankClient> decisions_;
  std::mutex lock_;                               // guards corpus_cache_ and its one build
  std::shared_ptr<const Corpus> corpus_cache_;    // guarded by lock_
  std::atomic<std::uint64_t> corpus_builds_{0};
};

// The longest one question's embedding may take at the backend.
inline constexpr double QUERY_EMBED_BOUND_S = 10.0;

// The embedder of an engine: the ready backend at once (never waiting for a model that
// is loading: the engine's not-ready error goes on), one vector of the query, the
// backend's name as the model. A backend that honours deadlines gets `bound_s` from the
// call. Holds the engine for as long as the embedder lives.
QueryEmbedder engine_query_embedder(std::shared_ptr<embedding::EmbeddingEngine> engine,
                                    double bound_s = QUERY_EMBED_BOUND_S);

}  // namespace vantel_zorvane::retrieval
