// The ask's ranking by the code: the files code retrieval (the ranking explore answers
// with, which takes the names a question gives as well as its words and meaning) ranks
// first for the question, and the sections of the wiki's pages that hold them, which an
// ask puts before the sections its chunk search found, so that the page holding the
// answer's file is among the sections even when its words are not the question's.
//
// Reads the index and the branch's chunk index; writes nothing. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::tool_handlers {

// The most files of the code ranking whose pages an ask brings forward, and the hits asked.
inline constexpr std::size_t ASK_CODE_FILES = 5;
inline constexpr int ASK_CODE_HITS = 20;

// One file the code ranking gave, with the names of its symbols that answer, best first.
struct RankedCodeFile {
  std::string path;
  std::vector<std::string> names;
  bool operator==(const RankedCodeFile&) const = default;
};

// The first ASK_CODE_FILES files `retriever` ranks for `query` (production code unless the
// question asks about tests). A failed retrieval gives none and a warning in the log.
std::vector<RankedCodeFile> ask_code_files(retrieval::HybridRetriever& retriever, std::string_view query);

// The chunks of the pages of `branch` that hold `files`, one page per file in file order
// (of the pages listing the file among their sources, the one with the fewest files, then
// the first by id), each page once: its chunk that names most of the file's symbols and
// path, then most of the question's `terms`, earliest first on a tie. Each as the chunk
// search gives it ("page_id", "title", "heading", "content", "citations", "similarity":
// the chunk's cosine with `query_vector` when both have one of one length, else 0), and
// HOLDS_RANKED_DECLARATION true when the chunk names the file's path and, in its code
// spans, one of the file's ranked names (names_asked_symbol).
std::vector<nlohmann::ordered_json> code_page_chunks(storage::Repository& repository, const std::string& branch,
                                                     const std::vector<RankedCodeFile>& files,
                                                     const std::vector<std::string>& terms,
                                                     const std::vector<double>& query_vector);

// The ask's chunks with the code's pages first: for each page of `code` in order, its chunk
// of `code` when HOLDS_RANKED_DECLARATION marks it, then the `selected` chunks of that page
// (in their order, less one of the same content), or the page's own chunk of `code` when
// none was selected and it is unmarked; then the other selected chunks in their order. At most
// MAX_CHUNKS_PER_PAGE of a page and MAX_SECTIONS in all.
std::vector<nlohmann::ordered_json> code_pages_first(const std::vector<nlohmann::ordered_json>& code,
                                                     const std::vector<nlohmann::ordered_json>& selected);

}  // namespace vantel_zorvane::tool_handlers
