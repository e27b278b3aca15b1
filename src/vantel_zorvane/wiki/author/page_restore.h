// A wiki page whose stored row was lost (the repair of a damaged index, say) while its file
// stands: its row made again from the file and its entry of the published manifest, and its
// chunks made again from the file. The build restores an agent's page this way before it
// plans, and the repair every page of every branch's wiki. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/storage/wiki_tables/wiki_store.h"

namespace vantel_zorvane::embedding {
class EmbeddingEngine;
}

namespace vantel_zorvane::wiki {

// Stores the row of the page of the manifest entry `entry` of `branch` from its file
// "pages/<id>.md" below `wiki_dir` (read without following a link): title, description,
// importance, level, section, sources, related pages, symbols, citations, model and status
// from the entry, the type from the file's front matter, the content hash from the file; no
// source hashes, so the page reads as stale. Its chunks are made from the file (sized by
// `wiki_config`, embedded by `engine` when ready). Gives the stored row; none when the entry
// names no safe page id or the file cannot be read or holds only white space.
std::optional<storage::WikiPage> restore_page_row(storage::WikiStore& store, const std::string& branch,
                                                  const std::filesystem::path& wiki_dir, const nlohmann::ordered_json& entry,
                                                  const config::Value& wiki_config, embedding::EmbeddingEngine* engine);

// The page file of the stored page `row` made again from its stored chunks: front matter
// (page id, title, type, level), then the chunks' texts, the repeated start of a long
// section's later windows dropped, sections a blank line apart. None when the page holds no
// chunk text. A window another page stored instead (make_chunks leaves it out) is missing
// from it.
std::optional<std::string> page_text_from_chunks(storage::WikiStore& store, const storage::WikiPage& row);

// Every stored page of `branch` whose file below `wiki_dir` is missing or holds only white
// space gets it written back from its chunks (page_text_from_chunks), atomically and below
// the directory without following a link; a page without chunk text is left as it is. Gives
// the pages written back. Throws std::system_error for a write that fails.
std::vector<std::string> write_back_page_files(storage::WikiStore& store, const std::string& branch,
                                               const std::filesystem::path& wiki_dir);

// What restore_wiki_pages did for one branch's wiki.
struct RestoredPages {
  std::string branch;
  std::vector<std::string> restored;      // page ids whose rows were made again
  std::vector<std::string> not_restored;  // page ids the manifest lists whose files cannot be read
  bool operator==(const RestoredPages&) const = default;
};

// A branch's wiki stored below the wiki root of a repository, whose manifest names its branch.
struct StoredWiki {
  std::string branch;
  std::filesystem::path dir;
  bool operator==(const StoredWiki&) const = default;
};

// The stored wikis below the wiki root of `repo_root`, in directory order. Reads the
// directory and each manifest.
std::vector<StoredWiki> stored_wikis(const std::filesystem::path& repo_root);

// For every branch's wiki below the wiki root of `repo_root` whose manifest names its
// branch: each page its manifest lists that `store` holds no row of is restored
// (restore_page_row); a file that is empty is not restored. Branches with nothing to restore
// are left out; in directory order.
std::vector<RestoredPages> restore_wiki_pages(storage::WikiStore& store, const std::filesystem::path& repo_root,
                                              const config::Value& wiki_config, embedding::EmbeddingEngine* engine);

// For every stored wiki: each stored page of its branch that holds no chunk gets its chunks
// made again from its file (a lost wiki_chunks table, a page restored before its chunks
// were written). `restored` names the pages given chunks, `not_restored` those whose file
// is gone or empty. A page all of whose windows other pages store stays without chunks.
std::vector<RestoredPages> remake_missing_chunks(storage::WikiStore& store, const std::filesystem::path& repo_root,
                                                 const config::Value& wiki_config, embedding::EmbeddingEngine* engine);

}  // namespace vantel_zorvane::wiki
