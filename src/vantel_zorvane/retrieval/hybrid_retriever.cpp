#include <algorithm>
#include <stdexcept>

#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/retrieval/retrieval_channels.h"
#include "vantel_zorvane/retrieval/retrieval_corpus.h"
#include "vantel_zorvane/retrieval/retrieval_rerank.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::retrieval {

namespace {

std::string_view basis_of(Channel channel) {
  switch (channel) {
    case Channel::exact: return "name";
    case Channel::lexical:
    case Channel::file: return "text";
    case Channel::semantic: return "meaning";
  }
  return "name";
}

// The upper-case start of a problem written for the middle of a sentence.
std::string capitalised(const std::string& problem) {
  if (problem.empty()) return problem;
  std::u32string points = utils::to_code_points(problem);
  return utils::upper(utils::from_code_points(points.substr(0, 1))) +
         utils::from_code_points(std::u32string_view(points).substr(1));
}

// What the ranking had to do without, and what it did in part; none when nothing.
std::optional<std::string> channel_note(const std::vector<std::pair<Channel, ChannelResult>>& channels) {
  std::vector<std::string> missing;
  for (const auto& [channel, result] : channels) {
    if (!result.problem || result.status == ChannelState::partial) continue;
    if (std::find(missing.begin(), missing.end(), *result.problem) == missing.end()) missing.push_back(*result.problem);
  }
  std::vector<std::string> sentences;
  if (!missing.empty()) {
    std::vector<std::string_view> bases;
    for (const auto& [channel, result] : channels) {
      if (result.status != ChannelState::ok && result.status != ChannelState::partial) continue;
      const auto basis = basis_of(channel);
      if (std::find(bases.begin(), bases.end(), basis) == bases.end()) bases.push_back(basis);
    }
    std::string sentence = "Ranked by ";
    for (std::size_t i = 0; i < bases.size(); ++i) sentence += (i ? " and " : "") + std::string(bases[i]);
    sentence += " only: ";
    for (std::size_t i = 0; i < missing.size(); ++i) sentence += (i ? "; " : "") + missing[i];
    sentences.push_back(sentence + ".");
  }
  for (const auto& [channel, result] : channels) {
    if (result.status == ChannelState::partial && result.problem) sentences.push_back(capitalised(*result.problem) + ".");
  }
  if (sentences.empty()) return std::nullopt;
  std::string note;
  for (const auto& sentence : sentences) note += (note.empty() ? "" : " ") + sentence;
  return note;
}

}  // namespace

HybridRetriever::HybridRetriever(storage::Repository& repository, QueryEmbedder embedder, RetrievalSettings settings,
                                 std::shared_ptr<RerankClient> decisions)
    : repository_(repository),
      embedder_(std::move(embedder)),
      settings_(RetrievalSettings::make(std::move(settings))),
      decisions_(std::move(decisions)) {}

HybridRetriever::~HybridRetriever() = default;

std::shared_ptr<const Corpus> HybridRetriever::corpus() {
  const auto fingerprint = repository_.retrieval.retrieval_fingerprint();
  std::lock_guard held(lock_);
  if (!corpus_cache_ || !(corpus_cache_->fingerprint == fingerprint)) {
    corpus_cache_ = build_corpus(repository_, fingerprint, settings_);
    corpus_builds_.fetch_add(1);
  }
  return corpus_cache_;
}

bool HybridRetriever::reranking() const { return decisions_ && decisions_->feature_enabled(RERANK_FEATURE); }

RetrievalResult HybridRetriever::retrieve(const std::string& query, const RetrieveOptions& options) {
  if (options.limit < 1) throw std::invalid_argument("limit must be at least 1, not " + std::to_string(options.limit));
  const auto terms = query_terms(query);
  const bool tests_allowed = options.include_tests ? *options.include_tests : is_test_query(query);
  const auto corpus = this->corpus();
  const auto scope = normalize_scope(options.scope);
  const Admit admit = [&corpus, tests_allowed, &scope](std::int64_t id) {
    const auto found = corpus->symbols.find(id);
    if (found == corpus->symbols.end()) return false;
    if (!tests_allowed && corpus->tests.count(id) != 0) return false;
    return in_scope(found->second.path, scope);
  };
  const int depth = std::max(settings_.depth, options.limit);
  auto [exact, pinned] = exact_channel(*corpus, query, admit, depth);

  std::vector<std::pair<Channel, ChannelResult>> channels;
  channels.emplace_back(Channel::exact, ChannelResult{utils::ranks_in_order(exact)});
  channels.emplace_back(Channel::lexical, lexical_channel(*corpus, terms, admit, depth));
  channels.emplace_back(Channel::file, file_channel(*corpus, terms, admit, settings_.best_files));
  const Admit not_local = [&admit, &corpus](std::int64_t id) { return admit(id) && corpus->local.count(id) == 0; };
  channels.emplace_back(Channel::semantic,
                        semantic_channel(embedder_, repository_, settings_, query, not_local, depth));

  std::vector<const utils::RankList*> lists;
  for (const auto& [channel, result] : channels) lists.push_back(&result.ranks);
  const auto fused = utils::reciprocal_rank_fusion(lists, settings_.rrf_k);
  std::vector<const utils::FusedItem*> ordered;
  for (const auto& item : fused) {
    if (pinned.count(item.id) != 0) ordered.push_back(&item);
  }
  for (const auto& item : fused) {
    if (pinned.count(item.id) == 0) ordered.push_back(&item);
  }
  const bool rerank = options.rerank && reranking();
  const std::size_t built = static_cast<std::size_t>(options.limit) + (rerank ? RERANK_DEPTH : 0);
  std::vector<Hit> hits;
  for (std::size_t i = 0; i < ordered.size() && i < built; ++i) {
    Hit hit{corpus->symbols.at(ordered[i]->id), ordered[i]->score, {}};
    for (const auto& [list, rank] : ordered[i]->ranks) hit.ranks.emplace_back(channels[list].first, rank);
    hits.push_back(std::move(hit));
  }
  std::vector<std::string> notes;
  if (auto note = channel_note(channels)) notes.push_back(std::move(*note));
  if (rerank) {
    auto [moved, note] = reranked(*decisions_, repository_, query, std::move(hits), pinned);
    hits = std::move(moved);
    if (note) notes.push_back(std::move(*note));
  }
  RetrievalResult result;
  if (hits.size() > static_cast<std::size_t>(options.limit)) hits.resize(static_cast<std::size_t>(options.limit));
  result.hits = std::move(hits);
  for (const auto& [channel, outcome] : channels) result.channels.emplace_back(channel, outcome.status);
  std::string note;
  for (const auto& text : notes) {
    if (text.empty()) continue;
    note += (note.empty() ? "" : " ") + text;
  }
  if (!note.empty()) result.note = std::move(note);
  return result;
}

}  // namespace vantel_zorvane::retrieval
