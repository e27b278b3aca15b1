/*
 * Turns a page's text into the chunks that are stored for search, with their vectors where the
 * engine can give them at once. chunk_scope must read the store before a page's old chunks are
 * replaced, because it learns from those rows which shared texts the page already holds.
 * chunk_and_embed then takes the sizes from the settings, cuts and filters the windows in
 * make_chunks and hands them to embed_chunks. The backend name and the vectors travel as a pair: a
 * name comes back only when the chunks got their vectors, and store_chunks passes both on to the
 * store.
 */
#include "vantel_zorvane/wiki/publish/page_chunks.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/token_estimate.h"
#include "vantel_zorvane/wiki/publish/section_windows.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

namespace {

const logging::Logger& page_chunks_logger() {
  static const logging::Logger logger("vantel_zorvane.wiki.page_chunks");
  return logger;
}

// A whole-number chunk setting: `fallback` when absent or null, else cut to a whole
// number and held to [low, high].
std::int64_t page_chunks_setting(const config::Value& wiki_config, const char* key, std::int64_t fallback,
                                 std::int64_t low, std::int64_t high) {
  // The default is clamped too, as `high` can lie below it: with chunk_words at 20 the overlap may
  // be at most 19, so the default of 50 becomes 19.
  if (!wiki_config.is_object()) return std::clamp(fallback, low, high);
  const auto found = wiki_config.find(key);
  if (found == wiki_config.end() || found->is_null()) return std::clamp(fallback, low, high);
  if (!found->is_number()) {
    throw std::invalid_argument(fmt::format("wiki.{} must be a number, not {}", key, found->dump()));
  }
  // Clamping happens while the value is still a double, so a huge setting such as 1e30 becomes
  // `high` instead of overflowing the cast; 12.9 becomes 12.
  const double value = found->get<double>();
  if (!std::isfinite(value)) throw std::invalid_argument(fmt::format("wiki.{} must be a finite number", key));
  return static_cast<std::int64_t>(std::clamp(std::trunc(value), static_cast<double>(low), static_cast<double>(high)));
}

}  // namespace

ChunkScope chunk_scope(storage::WikiStore& store, const std::string& branch, const std::string& page_id) {
  ChunkScope scope;
  // Sets, because one page may repeat a text and several other pages may store the same one.
  std::set<std::string> own;
  for (storage::WikiChunkText& chunk : store.wiki_chunk_texts(branch)) {
    if (chunk.page_id == page_id) {
      own.insert(std::move(chunk.content));
    } else {
      scope.elsewhere.insert(std::move(chunk.content));
    }
  }
  // The texts found on both sides, worked out only after the loop, since the page's rows and the
  // others may come in any order.
  for (const std::string& text : own) {
    if (scope.elsewhere.contains(text)) scope.shared_before.insert(text);
  }
  return scope;
}

std::vector<storage::WikiChunk> make_chunks(std::string_view text, const nlohmann::ordered_json& citations,
                                            const std::set<std::string>& elsewhere,
                                            const std::set<std::string>& shared_before, std::int64_t chunk_words,
                                            std::int64_t chunk_overlap) {
  std::vector<nlohmann::ordered_json> records;
  if (citations.is_array()) records.assign(citations.begin(), citations.end());
  std::vector<storage::WikiChunk> chunks;
  std::set<std::string> taken;
  std::map<std::string, std::int64_t> anchors_used;
  for (const Section& section : split_sections(text)) {
    std::optional<std::string> heading;
    std::optional<std::string> anchor;
    if (!section.heading.empty()) {
      heading = section.heading;
      const std::string slug = page_slug(section.heading);
      if (!slug.empty()) {
        // Counted per section before its windows are filtered, so a section that yields no chunk
        // still uses up its number: three headings with the slug "setup" get setup, setup-1 and
        // setup-2.
        const std::int64_t seen = anchors_used[slug]++;
        anchor = seen == 0 ? slug : fmt::format("{}-{}", slug, seen);
      }
    }
    for (std::string& window : window_text(section.text, chunk_words, chunk_overlap)) {
      if (utils::strip(window).empty()) continue;
      if (elsewhere.contains(window) && !shared_before.contains(window)) continue;
      // Inserts a copy, as the window itself is still needed below.
      if (!taken.insert(window).second) continue;
      storage::WikiChunk chunk;
      chunk.anchor = anchor;
      chunk.heading = heading;
      chunk.citations = nlohmann::ordered_json::array();
      for (nlohmann::ordered_json& record : window_citations(window, records)) chunk.citations.push_back(std::move(record));
      chunk.token_count = utils::estimate_tokens(window);
      // Moved last: the citations and the token count above read the window.
      chunk.content = std::move(window);
      chunks.push_back(std::move(chunk));
    }
  }
  return chunks;
}

std::string embed_chunks(std::vector<storage::WikiChunk>& chunks, embedding::EmbeddingEngine* engine,
                         std::string_view title) {
  // Cleared first, so that every early return leaves the chunks without old vectors to match the
  // empty name.
  for (storage::WikiChunk& chunk : chunks) chunk.embedding.clear();
  if (engine == nullptr || chunks.empty()) return "";
  if (!engine->status().ready()) {
    // Never waits: the chunks are stored without vectors and the embedding pass gives
    // them theirs once the model is ready.
    engine->warm_up_async();
    return "";
  }
  std::vector<std::string> texts;
  texts.reserve(chunks.size());
  for (const storage::WikiChunk& chunk : chunks) {
    texts.push_back(storage::wiki_chunk_embedding_text(
        {0, "", "", std::string(title), chunk.heading.value_or(""), chunk.content}));
  }
  try {
    // Inside the try, so a failure to name the backend also ends in chunks without vectors.
    const std::string name = engine->backend_name();
    std::vector<embedding::EmbeddingVector> vectors = engine->embed(texts, /*wait=*/false);
    // Vectors are matched to chunks by position, so a differing count makes the whole answer
    // unusable.
    if (vectors.size() != chunks.size()) return "";
    for (std::size_t i = 0; i < chunks.size(); ++i) chunks[i].embedding = std::move(vectors[i]);
    return name;
  } catch (const std::exception& error) {
    page_chunks_logger().warning("wiki chunks stored without vectors for the embedding pass: {}", error.what());
    for (storage::WikiChunk& chunk : chunks) chunk.embedding.clear();
    return "";
  }
}

std::int64_t store_chunks(storage::WikiStore& store, std::int64_t page_fk, const std::string& branch,
                          const std::vector<storage::WikiChunk>& chunks, const std::string& model_name) {
  return store.replace_wiki_chunks(page_fk, branch, chunks, model_name);
}

std::pair<std::int64_t, std::int64_t> chunk_sizes(const config::Value& wiki_config) {
  const std::int64_t words = page_chunks_setting(wiki_config, "chunk_words", DEFAULT_CHUNK_WORDS, 1, MAX_CHUNK_WORDS);
  // Depends on the words read just above; they are at least 1, so the range is never empty, and
  // one-word chunks force an overlap of 0.
  const std::int64_t overlap =
      page_chunks_setting(wiki_config, "chunk_overlap", DEFAULT_CHUNK_OVERLAP, 0, words - 1);
  return {words, overlap};
}

std::vector<storage::WikiChunk> chunk_and_embed(std::string_view text, const nlohmann::ordered_json& citations,
                                                const ChunkScope& scope, const config::Value& wiki_config,
                                                embedding::EmbeddingEngine* engine, std::string* model_name,
                                                std::string_view title) {
  const auto [words, overlap] = chunk_sizes(wiki_config);
  std::vector<storage::WikiChunk> chunks =
      make_chunks(text, citations, scope.elsewhere, scope.shared_before, words, overlap);
  std::string name = embed_chunks(chunks, engine, title);
  if (model_name != nullptr) *model_name = std::move(name);
  return chunks;
}

}  // namespace vantel_zorvane::wiki
