// The deep wiki of a repository's index: each branch's pages (wiki_pages), the embedded
// chunks of those pages (wiki_chunks) with a search over them, and each branch's build
// state (wiki_state).
//
// Any thread may call. Every write runs in one transaction of the Database. The one state
// in memory is the chunk index of each branch, built by the branch's first search and
// dropped after every commit that writes or deletes its chunks; a build that overlaps
// such a commit is not kept (the branch's drop count is read before the rows and compared
// under the map's lock when the entry is stored).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/wiki_tables/wiki_chunk_words.h"
#include "vantel_zorvane/storage/wiki_tables/wiki_rows.h"

namespace vantel_zorvane::storage {

// The columns of a page write beyond its branch, id and title, each with the value stored
// when the writer gives none.
struct WikiPageFields {
  std::string description;
  std::string importance = "medium";
  std::string level = "module";
  std::optional<std::string> parent_section;
  std::string rel_path;
  std::vector<std::string> source_files;
  std::map<std::string, std::string> source_hashes;
  std::vector<std::string> symbols;
  std::vector<std::string> related_pages;
  nlohmann::ordered_json citations = nlohmann::ordered_json::array();
  std::optional<std::string> content_hash;
  std::optional<std::string> model;
  std::string status = "built";
  std::string summary;
  std::optional<std::string> build_cache;  // JSON text, stored as given
  std::string page_type;
};

// The refreshed citations of a page, and how its chunks follow them.
struct WikiCitationUpdate {
  nlohmann::ordered_json citations = nlohmann::ordered_json::array();
  std::optional<std::string> content_hash;
  std::optional<std::string> build_cache;
  std::function<std::string(const std::string&)> rewrite;  // applied to each chunk's text
  WikiCitationMoves moves;
};

// A branch's build state.
struct WikiState {
  std::string branch;
  std::optional<std::string> last_built_at;
  std::optional<std::string> last_commit;
  std::int64_t changed_since_build = 0;
  std::optional<std::string> model;
  std::int64_t page_count = 0;
  std::optional<std::string> manifest_hash;
  bool operator==(const WikiState&) const = default;
};

// One chunk as a page writer hands it over.
struct WikiChunk {
  std::string content;
  std::vector<double> embedding;
  std::optional<std::string> anchor;
  std::optional<std::string> heading;
  nlohmann::ordered_json citations = nlohmann::ordered_json::array();
  std::int64_t token_count = 0;
  bool operator==(const WikiChunk&) const = default;
};

// A chunk's text as its embedding is made from it, with its page.
struct WikiChunkText {
  std::int64_t id = 0;
  std::string branch;
  std::string page_id;
  std::string title;
  std::string heading;
  std::string content;
  bool operator==(const WikiChunkText&) const = default;
};

// One search hit.
struct WikiChunkHit {
  std::string page_id;
  std::string title;
  std::string rel_path;
  std::optional<std::string> heading;
  std::string content;
  nlohmann::ordered_json citations = nlohmann::ordered_json::array();
  double similarity = 0.0;      // rounded to 4 places
  std::optional<double> score;  // the fused score, when meaning and words were fused
  bool operator==(const WikiChunkHit&) const = default;
};

// The text a chunk's vector is made from: its page title, heading and text, those not
// empty, joined by "\n".
std::string wiki_chunk_embedding_text(const WikiChunkText& chunk);

class WikiStore {
 public:
  explicit WikiStore(Database& db) : db_(db) {}

  // Inserts the page or updates the one of the same branch and id (its row id and chunks
  // stay; every other column takes the new value). Gives the row id.
  std::int64_t upsert_wiki_page(const std::string& branch, const std::string& page_id, const std::string& title,
                                const WikiPageFields& fields = {});
  // The branch's pages: importance high, medium, low, then any other; then by title.
  std::vector<WikiPage> list_wiki_pages(const std::string& branch);
  // The branch's pages that no chunk of the branch belongs to, in list_wiki_pages's order.
  std::vector<WikiPage> wiki_pages_without_chunks(const std::string& branch);
  // The branch's pages whose sources name any of `paths` (backslashes read as "/" on both
  // sides, empty paths dropped), each once, in list_wiki_pages order. No path: none, and
  // no statement runs.
  std::vector<WikiPage> wiki_pages_citing(const std::string& branch, const std::vector<std::string>& paths);
  std::optional<WikiPage> get_wiki_page(const std::string& branch, const std::string& page_id);
  // Stores the page's citations, content hash and build cache and rewrites its chunks'
  // texts and citations, in one transaction; nothing when the page does not exist. A
  // failure leaves the page and its chunks as they were.
  void update_wiki_page_citations(const std::string& branch, const std::string& page_id,
                                  const WikiCitationUpdate& update);
  // Sets the page's status, every other column and its chunks kept; true when the page
  // exists.
  bool set_wiki_page_status(const std::string& branch, const std::string& page_id, const std::string& status);
  // Sets the page's status and build cache (JSON text), every other column (its time
  // included) and its chunks kept; true when the page exists.
  bool set_wiki_page_state(const std::string& branch, const std::string& page_id, const std::string& status,
                           const std::string& build_cache);
  // Deletes the page and its chunks; true when a page was deleted.
  bool delete_wiki_page(const std::string& branch, const std::string& page_id);

  std::optional<WikiState> get_wiki_state(const std::string& branch);
  // Writes all of the branch's build state.
  void upsert_wiki_state(const WikiState& state);
  // Adds `count` to the branch's changed-since-build counter of an existing state row and
  // gives the new value; a branch without a state row stays without one and gives 0, so
  // a wiki never built never reads as built.
  std::int64_t bump_wiki_changed(const std::string& branch, std::int64_t count);

  // Replaces the chunks of page row `page_fk` with `chunks`, in order, their vectors made
  // by `model_name`. A chunk without a vector is stored with neither vector nor backend
  // (as is the backend of an empty `model_name`), for the embedding pass to embed; until
  // then only words find it. Gives the count given.
  std::int64_t replace_wiki_chunks(std::int64_t page_fk, const std::string& branch, const std::vector<WikiChunk>& chunks,
                                   const std::string& model_name);
  // Every (page id, heading) the branch's chunks carry, once each; empty headings left out.
  std::vector<std::pair<std::string, std::string>> wiki_chunk_headings(const std::string& branch);
  // The branch's chunk texts, in page row order, then chunk order.
  std::vector<WikiChunkText> wiki_chunk_texts(const std::string& branch);
  // The chunk texts of the page row `page_fk` on the branch, in chunk order.
  std::vector<WikiChunkText> wiki_chunk_texts_of_page(const std::string& branch, std::int64_t page_fk);
  // Up to `limit` chunks whose vector is of another backend than `model_name` (or none),
  // in chunk order: what the embedding pass embeds again.
  std::vector<WikiChunkText> wiki_chunks_of_other_backend(const std::string& model_name, std::int64_t limit);
  // Stores new vectors of the branch's chunks (an id of another branch changes nothing).
  // Gives the count given.
  std::int64_t update_wiki_chunk_embeddings(const std::string& branch,
                                            const std::vector<std::pair<std::int64_t, std::vector<double>>>& embeddings,
                                            const std::string& model_name);
  // The length of the branch's first stored vector; none without an embedded chunk.
  std::optional<int> wiki_chunk_dimension(const std::string& branch);
  // The branch's chunks nearest `query_embedding`, made by backend `backend_name`, fused
  // with the best by `terms` when given. Chunks of another dimension or backend than the
  // query's give the empty list and a warning; chunks none of which has a vector yet are
  // found by `terms` alone. Hits whose page is gone are left out.
  std::vector<WikiChunkHit> search_wiki_chunks(const std::vector<double>& query_embedding, const std::string& branch,
                                               const std::string& backend_name, int top_k = 20,
                                               const std::vector<std::string>& terms = {});
  // Drops every branch's chunk index.
  void invalidate_wiki_chunk_index();
  // The branch's chunk index, built when absent or of an older generation; none when the
  // branch has no chunk of a stored page.
  std::shared_ptr<const WikiChunkIndex> wiki_chunk_index(const std::string& branch);
  // True when the branch's chunk index is held.
  bool holds_wiki_chunk_index(const std::string& branch);

 private:
  void drop_wiki_chunk_index(const std::string& branch);

  Database& db_;
  std::mutex indexes_mutex_;
  std::unordered_map<std::string, std::shared_ptr<const WikiChunkIndex>> indexes_;
  std::unordered_map<std::string, std::uint64_t> epochs_;  // drops of each branch's index
};

}  // namespace vantel_zorvane::storage
