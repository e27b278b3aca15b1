/*
 * Stems words with an FTS5 tokenizer borrowed from an in-memory SQLite, numbers the stems as terms
 * and ranks documents with BM25F over postings held in memory. No FTS5 table is involved; SQLite
 * only supplies the tokenizer. Vocabulary turns words into term numbers, FieldIndex::add turns a
 * document's terms into postings, and finish derives the norms that score multiplies the counts
 * by. Scoring before finish would read norms that do not exist yet.
 */
#include "vantel_zorvane/retrieval/text_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/sqlite_setup.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::retrieval {

namespace {

const logging::Logger& text_index_logger() {
  static const logging::Logger instance("vantel_zorvane.retrieval.text_index");
  return instance;
}

std::atomic<bool> text_index_refused{false};

// BM25's saturation of a term's weighted count.
constexpr double TERM_SATURATION = 1.2;

// The SQL function fts5() writes the API's address through the pointer bound here under the type
// name "fts5_api_ptr". Without FTS5 the statement does not prepare, api stays null, and finalizing
// the null statement does nothing.
fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  return api;
}

// The tokenizer calls this once per token. If a word splits into several tokens, the first becomes
// its stem and the rest are ignored; SQLITE_OK lets the run go on to its end.
int keep_first_token(void* context, int, const char* token, int length, int, int) {
  auto* out = static_cast<std::string*>(context);
  if (out->empty()) out->assign(token, static_cast<std::size_t>(length));
  return SQLITE_OK;
}

}  // namespace

void refuse_fts5_for_testing(bool refuse) { text_index_refused.store(refuse); }

struct WordStemmer::Handle {
  sqlite3* db = nullptr;
  fts5_tokenizer api{};
  Fts5Tokenizer* tokenizer = nullptr;
  ~Handle() {
    // The tokenizer goes before the connection it was obtained from.
    if (tokenizer != nullptr) api.xDelete(tokenizer);
    if (db != nullptr) sqlite3_close(db);
  }
};

WordStemmer::WordStemmer(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
WordStemmer::~WordStemmer() = default;

std::unique_ptr<WordStemmer> WordStemmer::open(const std::string& tokenizer) {
  auto handle = std::make_unique<Handle>();
  storage::prepare_sqlite();
  // SQLite may hand out a connection even when opening fails; the handle owns it by then, so its
  // destructor closes it on this return too.
  if (sqlite3_open_v2(":memory:", &handle->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    text_index_logger().warning("Could not open SQLite in memory: retrieval ranks without text");
    return nullptr;
  }
  fts5_api* api = text_index_refused.load() ? nullptr : fts5_of(handle->db);
  if (api == nullptr) {
    text_index_logger().warning("This SQLite has no FTS5: retrieval ranks without text");
    return nullptr;
  }
  const auto words = utils::split(tokenizer);
  if (words.empty()) return nullptr;
  std::vector<const char*> arguments;
  // The first word names the tokenizer and the rest are its arguments: "porter unicode61" creates
  // porter with the argument unicode61. The pointers refer into words, which must outlive the
  // xCreate call.
  for (std::size_t i = 1; i < words.size(); ++i) arguments.push_back(words[i].c_str());
  void* context = nullptr;
  if (api->xFindTokenizer(api, words[0].c_str(), &context, &handle->api) != SQLITE_OK ||
      handle->api.xCreate(context, arguments.data(), static_cast<int>(arguments.size()), &handle->tokenizer) !=
          SQLITE_OK) {
    // Null tells the destructor that there is no tokenizer to delete.
    handle->tokenizer = nullptr;
    text_index_logger().warning("This SQLite lacks the FTS5 tokenizer {}: retrieval ranks without text",
                                utils::repr(tokenizer));
    return nullptr;
  }
  return std::unique_ptr<WordStemmer>(new WordStemmer(std::move(handle)));
}

std::string WordStemmer::stem(std::string_view word) {
  std::string stemmed;
  handle_->api.xTokenize(handle_->tokenizer, &stemmed, FTS5_TOKENIZE_DOCUMENT, word.data(),
                         static_cast<int>(word.size()), keep_first_token);
  return stemmed.empty() ? std::string(word) : stemmed;
}

std::uint32_t Vocabulary::add(std::string_view word) {
  if (const auto found = words_.find(word); found != words_.end()) return found->second;
  std::string stemmed = stemmer_->stem(word);
  // An existing stem keeps its number and a new one takes the next, so terms run from 0 without
  // gaps. If "run" got 0 and "running" has the same stem, it gets 0 as well.
  const auto [at, fresh] = stems_.emplace(std::move(stemmed), static_cast<std::uint32_t>(stems_.size()));
  words_.emplace(std::string(word), at->second);
  return at->second;
}

// The maps are only read here, so the lock covers just the shared stemmer. A new word is not
// remembered and is stemmed again at the next question.
std::optional<std::uint32_t> Vocabulary::find(std::string_view word, std::mutex& lock) const {
  if (const auto found = words_.find(word); found != words_.end()) return found->second;
  std::string stemmed;
  {
    std::lock_guard held(lock);
    stemmed = stemmer_->stem(word);
  }
  if (const auto found = stems_.find(stemmed); found != stems_.end()) return found->second;
  return std::nullopt;
}

FieldIndex::FieldIndex(std::vector<FieldSpec> fields) : fields_(std::move(fields)) {
  if (fields_.size() > MAX_FIELDS) throw std::invalid_argument("a text index has at most 5 fields");
}

std::uint32_t FieldIndex::add(const FieldTerms& fields) {
  const auto doc = static_cast<std::uint32_t>(lengths_.size());
  std::array<std::uint32_t, MAX_FIELDS> lengths{};
  std::vector<std::pair<std::uint32_t, std::uint8_t>> occurrences;
  for (std::size_t field = 0; field < fields_.size(); ++field) {
    lengths[field] = static_cast<std::uint32_t>(fields[field].size());
    for (const auto term : fields[field]) occurrences.emplace_back(term, static_cast<std::uint8_t>(field));
  }
  // Sorting by term, then field, brings a term's occurrences together, so each document adds one
  // posting per term. Term 7 twice in field 0 and once in field 2 gives the counts 2, 0, 1, 0, 0.
  std::sort(occurrences.begin(), occurrences.end());
  for (std::size_t i = 0; i < occurrences.size();) {
    const std::uint32_t term = occurrences[i].first;
    Posting posting{doc, {}};
    for (; i < occurrences.size() && occurrences[i].first == term; ++i) {
      auto& count = posting.counts[occurrences[i].second];
      // The count stops at 65535 instead of wrapping to 0.
      if (count < std::numeric_limits<std::uint16_t>::max()) ++count;
    }
    if (term >= postings_.size()) postings_.resize(static_cast<std::size_t>(term) + 1);
    postings_[term].push_back(posting);
  }
  lengths_.push_back(lengths);
  return doc;
}

void FieldIndex::finish() {
  std::array<double, MAX_FIELDS> average{};
  for (const auto& lengths : lengths_) {
    for (std::size_t field = 0; field < fields_.size(); ++field) average[field] += lengths[field];
  }
  // The floor of 1 avoids a division by zero for a field that is empty in all documents.
  for (auto& total : average) total = lengths_.empty() ? 1.0 : std::max(1.0, total / static_cast<double>(lengths_.size()));
  norms_.assign(lengths_.size(), {});
  for (std::size_t doc = 0; doc < lengths_.size(); ++doc) {
    for (std::size_t field = 0; field < fields_.size(); ++field) {
      const double b = fields_[field].length_norm;
      // A field of average length gets a normaliser of 1. With weight 2, b 0.75, length 20 and
      // average 10 it is 0.25 + 1.5 = 1.75, so the norm is about 1.14.
      const double normaliser = 1.0 - b + b * lengths_[doc][field] / average[field];
      norms_[doc][field] = static_cast<float>(fields_[field].weight / normaliser);
    }
  }
}

std::size_t FieldIndex::document_frequency(std::uint32_t term) const {
  return term < postings_.size() ? postings_[term].size() : 0;
}

void FieldIndex::score(const std::vector<QueryTerm>& terms, std::vector<float>& scores,
                       std::vector<std::uint32_t>& touched) const {
  const double documents = static_cast<double>(lengths_.size());
  const std::size_t fields = fields_.size();
  for (const auto& [term, weight] : terms) {
    // Indexes that share a vocabulary need not hold the same terms, so a term may lie past the end
    // of this one's postings or have none.
    if (term >= postings_.size() || postings_[term].empty() || weight <= 0.0) continue;
    const auto& postings = postings_[term];
    const double frequency = static_cast<double>(postings.size());
    // The 1 inside the logarithm keeps the value positive even for a term that all documents hold:
    // of 10 documents, a term in 1 gets about 1.99 and a term in all 10 about 0.05.
    const double idf = std::log(1.0 + (documents - frequency + 0.5) / (frequency + 0.5));
    const double factor = weight * idf * (TERM_SATURATION + 1.0);
    for (const auto& posting : postings) {
      double count = 0.0;
      const auto& norm = norms_[posting.doc];
      for (std::size_t field = 0; field < fields; ++field) count += posting.counts[field] * norm[field];
      if (count <= 0.0) continue;
      float& slot = scores[posting.doc];
      // A zero slot marks a document not met yet, so one that matches several terms is listed
      // once.
      if (slot == 0.0F) touched.push_back(posting.doc);
      // A weighted count of 1 adds exactly weight * idf; larger counts approach 2.2 times that, so
      // repeating one word cannot dominate the score.
      slot += static_cast<float>(factor * count / (TERM_SATURATION + count));
    }
  }
}

}  // namespace vantel_zorvane::retrieval
