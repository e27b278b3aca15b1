// The chunks a wiki page is searched by: its section windows with their headings, anchors
// and citations, their vectors, and their write beside the page's row.
//
// A chunk whose text another page of the branch already stores is left out, so a search
// does not answer one boilerplate section once per page that repeats it. Making chunks is
// pure and deterministic; embedding them never waits for a model that is still loading
// (the embedding pass gives such chunks their vectors later). Any thread; the store calls
// take the store's own transactions.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/storage/wiki_tables/wiki_store.h"

namespace vantel_zorvane::embedding {
class EmbeddingEngine;
}

namespace vantel_zorvane::wiki {

// The most words of one chunk and the overlap of two windows a setting may ask for; the
// defaults are those of the settings schema.
inline constexpr std::int64_t MAX_CHUNK_WORDS = 10000;
inline constexpr std::int64_t DEFAULT_CHUNK_WORDS = 300;
inline constexpr std::int64_t DEFAULT_CHUNK_OVERLAP = 50;

// What the branch already stores, asked before a page's chunks are made.
struct ChunkScope {
  // The chunk texts other pages of the branch store: a window of the same text is left out.
  std::set<std::string> elsewhere;
  // Those of `elsewhere` the page itself also stores now: kept although stored elsewhere,
  // so a page never loses a chunk it already shared (and two pages that share one do not
  // drop it in turn on each rebuild).
  std::set<std::string> shared_before;
  bool operator==(const ChunkScope&) const = default;
};

// The scope of `page_id`'s chunks in `branch`, from the stored chunks of every page.
ChunkScope chunk_scope(storage::WikiStore& store, const std::string& branch, const std::string& page_id);

// One chunk per window (window_text of `chunk_words` words overlapping by `chunk_overlap`)
// of each section of `text` (split_sections), in page order: its text, the section's
// heading (none before the first heading) and anchor (page_slug of the heading, "-1",
// "-2", ... for later sections of the same slug), the citations of `citations` (a page's
// citation records, a JSON array) the window answers with (window_citations), and its
// token estimate; no vector. A window of white space alone, one whose text is in
// `elsewhere` but not in `shared_before`, and a repeat of an earlier window of the page are
// left out. Throws std::invalid_argument as window_text and window_citations do.
std::vector<storage::WikiChunk> make_chunks(std::string_view text, const nlohmann::ordered_json& citations,
                                            const std::set<std::string>& elsewhere,
                                            const std::set<std::string>& shared_before, std::int64_t chunk_words,
                                            std::int64_t chunk_overlap);

// Gives every chunk its vector in one call of `engine`, made from `title` (the page's),
// the heading and the text as the embedding pass makes it (wiki_chunk_embedding_text), and
// answers the backend's name. With no engine, or one not ready (status() is read without
// waiting; an idle engine is asked to start loading), or when the call fails, every
// embedding is left empty and the answer is "": store_chunks then stores the chunks without
// a vector or backend, and the embedding pass (embed_wiki_chunks_of_other_backend) embeds
// them once the model is ready.
std::string embed_chunks(std::vector<storage::WikiChunk>& chunks, embedding::EmbeddingEngine* engine,
                         std::string_view title = {});

// Replaces the chunks of page row `page_fk` in `branch` with `chunks`, their vectors made
// by `model_name` ("" for chunks without one). Gives the count stored.
std::int64_t store_chunks(storage::WikiStore& store, std::int64_t page_fk, const std::string& branch,
                          const std::vector<storage::WikiChunk>& chunks, const std::string& model_name);

// The chunk sizes of the wiki settings: wiki.chunk_words (1..MAX_CHUNK_WORDS, default 300)
// and wiki.chunk_overlap (0 up to one below the words, default 50); a fraction is cut.
// Throws std::invalid_argument naming a setting that is not a finite number.
std::pair<std::int64_t, std::int64_t> chunk_sizes(const config::Value& wiki_config);

// make_chunks with the sizes of `wiki_config` (the wiki section of the settings), then
// embed_chunks; the backend's name goes to `model_name` when given.
std::vector<storage::WikiChunk> chunk_and_embed(std::string_view text, const nlohmann::ordered_json& citations,
                                                const ChunkScope& scope, const config::Value& wiki_config,
                                                embedding::EmbeddingEngine* engine, std::string* model_name,
                                                std::string_view title = {});

}  // namespace vantel_zorvane::wiki
