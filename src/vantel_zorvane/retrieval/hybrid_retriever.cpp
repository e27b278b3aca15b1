/*
 * Answers a question with ranked symbols and files. The retrieve method reads the question, takes
 * the shared corpus, runs the exact, lexical, file and semantic channels under one admission rule,
 * fuses their results by file and puts the hits in order, with a rerank when it is asked for and
 * enabled. The corpus is cached under lock_ and rebuilt when the repository's fingerprint differs
 * from the cached one. A running retrieve holds its own shared pointer, so the cache can be
 * released meanwhile. A channel's problem travels in its result and ends up as a sentence of the
 * answer's note.
 */
#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "vantel_zorvane/retrieval/file_fusion.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/retrieval/retrieval_channels.h"
#include "vantel_zorvane/retrieval/retrieval_corpus.h"
#include "vantel_zorvane/retrieval/retrieval_rerank.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::retrieval {

namespace {

// Lexical and file share the basis "text", so a note that lists the bases without repeats names it
// once.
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
  // The cut is made by code point, so a first letter of several bytes is not split.
  std::u32string points = utils::to_code_points(problem);
  return utils::upper(utils::from_code_points(points.substr(0, 1))) +
         utils::from_code_points(std::u32string_view(points).substr(1));
}

// What the ranking had to do without, and what it did in part; none when nothing.
std::optional<std::string> channel_note(const std::vector<std::pair<Channel, ChannelResult>>& channels) {
  // A partial channel still ranked something, so its problem is left for the second loop. Two
  // channels that report the same problem add it once.
  std::vector<std::string> missing;
  for (const auto& [channel, result] : channels) {
    if (!result.problem || result.status == ChannelState::partial) continue;
    if (std::find(missing.begin(), missing.end(), *result.problem) == missing.end()) missing.push_back(*result.problem);
  }
  std::vector<std::string> sentences;
  if (!missing.empty()) {
    std::vector<std::string_view> bases;
    for (const auto& [channel, result] : channels) {
      // With exact, lexical and file ok and semantic failing with problem "p", the sentence reads
      // "Ranked by name and text only: p."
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

// The files whose text, names or path hold a term of the question that tells files apart:
// one found in at most WORDED_SHARE of them, else the terms found in the fewest.
std::unordered_set<std::uint32_t> worded_files(const Corpus& corpus, const std::vector<QueryTerm>& terms) {
  std::unordered_set<std::uint32_t> worded;
  const std::size_t count = corpus.file_text.size();
  if (count == 0 || terms.empty()) return worded;
  std::vector<std::pair<std::size_t, std::uint32_t>> found;  // document frequency, term
  for (const auto& term : terms) {
    const std::size_t frequency = corpus.file_text.document_frequency(term.term);
    if (frequency != 0) found.emplace_back(frequency, term.term);
  }
  if (found.empty()) return worded;
  // Pairs compare by frequency first, so the smallest pair carries the lowest document frequency.
  const auto rarest = std::min_element(found.begin(), found.end())->first;
  // The limit never falls below the rarest term's frequency, so at least one term passes. If the
  // share allows 10 files and two terms are found in 40 and 70, the limit is 40 and only the first
  // term counts.
  const auto limit = std::max(rarest, static_cast<std::size_t>(static_cast<double>(count) * WORDED_SHARE));
  // The scores are scratch space that score() needs; the answer comes from the touched files
  // alone.
  std::vector<float> scores(count, 0.0F);
  for (const auto& [frequency, term] : found) {
    if (frequency > limit) continue;
    std::vector<std::uint32_t> touched;
    corpus.file_text.score({QueryTerm{term, 1.0}}, scores, touched);
    worded.insert(touched.begin(), touched.end());
  }
  return worded;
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
  // The build runs while the lock is held, so callers that arrive with the same fingerprint wait
  // for one build and share it.
  std::lock_guard held(lock_);
  if (!corpus_cache_ || !(corpus_cache_->fingerprint == fingerprint)) {
    corpus_cache_ = build_corpus(repository_, fingerprint, settings_);
    corpus_builds_.fetch_add(1);
  }
  return corpus_cache_;
}

bool HybridRetriever::release_corpus() {
  // Declared outside the locked block: if the cache was the last owner, the corpus is destroyed
  // after the lock is given back, and other callers do not wait for that.
  std::shared_ptr<const Corpus> released;
  {
    std::lock_guard held(lock_);
    released = std::move(corpus_cache_);
    corpus_cache_.reset();
  }
  return released != nullptr;
}

bool HybridRetriever::holds_corpus() {
  std::lock_guard held(lock_);
  return corpus_cache_ != nullptr;
}

// Without a client reranking is off; with one the feature switch is asked on each call.
bool HybridRetriever::reranking() const { return decisions_ && decisions_->feature_enabled(RERANK_FEATURE); }

RetrievalResult HybridRetriever::retrieve(const std::string& query, const RetrieveOptions& options) {
  // The limit is later cast to an unsigned size, where a negative value would turn into a huge
  // one.
  if (options.limit < 1) throw std::invalid_argument("limit must be at least 1, not " + std::to_string(options.limit));
  const auto reading = read_question(query);
  const bool about_tests = is_test_query(query);
  // An explicit include_tests wins either way; only when it is unset does the wording of the
  // question decide.
  const bool tests_allowed = options.include_tests ? *options.include_tests : about_tests;
  const auto corpus = this->corpus();
  const auto scope = normalize_scope(options.scope);
  // Refuses an id the corpus does not hold, so every admitted id has an entry in corpus->symbols.
  // The lambda refers to locals of this call and must not outlive it.
  const Admit admit = [&corpus, tests_allowed, &scope](std::int64_t id) {
    const auto found = corpus->symbols.find(id);
    if (found == corpus->symbols.end()) return false;
    if (!tests_allowed && corpus->tests.count(id) != 0) return false;
    return in_scope(found->second.path, scope);
  };
  const std::function<bool(std::uint32_t)> admit_file = [&corpus, tests_allowed, &scope](std::uint32_t place) {
    const CorpusFile& file = corpus->files[place];
    return (tests_allowed || !file.in_tests) && in_scope(file.path, scope);
  };
  // A limit above the configured depth raises the depth, so the channels can supply enough
  // candidates to fill the answer.
  const int depth = std::max(settings_.depth, options.limit);
  // The symbols of the names the question looks up, written as code or spelled out in its
  // words; a report pins none of them.
  auto looked_up = looked_up_names(query, reading);
  if (!reading.report) {
    for (auto& name : spelled_names(*corpus, query)) {
      // Only the name already listed is lowered, so a listed "LRUCache" keeps out a spelled
      // "lrucache".
      const bool listed = std::any_of(looked_up.begin(), looked_up.end(),
                                      [&name](const std::string& each) { return utils::lower(each) == name; });
      if (!listed) looked_up.push_back(std::move(name));
    }
  }
  auto [exact, pinned] = exact_channel(*corpus, looked_up, admit, depth);
  // All three must hold: no report, at least one exact match, and a question of few words. A short
  // question whose name matches nothing is searched in the ordinary way.
  const bool lookup = !reading.report && !exact.empty() && reading.words.size() <= LOOKUP_WORDS;
  const auto terms = corpus->query_terms(reading.words);
  // A question that only looks names up keeps the exact channel's order of them.
  const auto scored = symbol_scores(*corpus, terms, lookup ? std::vector<QuestionWord>{} : reading.words);
  auto files = file_channel(*corpus, terms, admit_file, settings_.file_depth);

  // The order of these entries is the order the fusion reads, and also the order of the bases in
  // the note and of the channel states in the result.
  std::vector<std::pair<Channel, ChannelResult>> channels;
  channels.emplace_back(Channel::exact, ChannelResult{utils::ranks_in_order(exact)});
  channels.emplace_back(Channel::lexical, lexical_channel(*corpus, scored, admit, depth));
  channels.emplace_back(Channel::file, ChannelResult{{}, files.status, files.problem});
  // Symbols in corpus->local are kept out of the semantic channel only; the exact and lexical
  // channels still admit them.
  const Admit not_local = [&admit, &corpus](std::int64_t id) { return admit(id) && corpus->local.count(id) == 0; };
  channels.emplace_back(Channel::semantic,
                        semantic_channel(embedder_, repository_, settings_, query, not_local, depth));

  // Copied before pinned is cleared: the names in a report still reach the fusion as named
  // symbols, but none of them is forced to the front.
  const std::unordered_set<std::int64_t> named = pinned;
  if (reading.report) pinned.clear();
  // The input holds pointers to locals of this call, so it is valid only while they live.
  FusionInput input;
  input.reading = &reading;
  input.channels = &channels;
  input.files = &files;
  input.named = &named;
  input.pinned = &pinned;
  input.scored = &scored;
  input.admit = &admit;
  input.admit_file = &admit_file;
  input.about_tests = about_tests;
  input.lookup = lookup;
  input.rrf_k = settings_.rrf_k;
  const FusedFiles fused = fuse_files(*corpus, repository_, input, settings_.fusion);
  const bool rerank = options.rerank && reranking();
  // The reranker gets RERANK_DEPTH hits beyond the limit, so one from below the cut can move up
  // into the answer; the surplus is cut off afterwards.
  const std::size_t built = static_cast<std::size_t>(options.limit) + (rerank ? RERANK_DEPTH : 0);
  std::vector<Hit> hits = ordered_hits(*corpus, fused, built, settings_.fusion.turn);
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
  // A file count of zero or less means as many files as the symbol limit.
  const std::size_t listed = static_cast<std::size_t>(options.files > 0 ? options.files : options.limit);
  const auto worded = worded_files(*corpus, terms);
  for (const auto& file : fused.files) {
    if (result.files.size() >= listed) break;
    // The evidence is the front of the file's best-first symbols: a file with 3 gives 3, one with
    // 9 gives FILE_EVIDENCE, and one without symbols gives an empty list.
    result.files.push_back(FileHit{corpus->files[file.place].path, file.score, file.ranks,
                                   std::vector<std::int64_t>(file.symbols.begin(),
                                                             file.symbols.begin() +
                                                                 std::min<std::size_t>(file.symbols.size(),
                                                                                       FILE_EVIDENCE)),
                                   worded.count(file.place) != 0});
  }
  for (const auto& [channel, outcome] : channels) result.channels.emplace_back(channel, outcome.status);
  std::string note;
  for (const auto& text : notes) {
    if (text.empty()) continue;
    note += (note.empty() ? "" : " ") + text;
  }
  // The note stays unset when there is nothing to tell, so it is never an empty string.
  if (!note.empty()) result.note = std::move(note);
  return result;
}

}  // namespace vantel_zorvane::retrieval
