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

// One file the code ranking gave, with the names of its symbols that answer, best first,
// and of those the ones the question spells (asked_name_spellings).
struct RankedCodeFile {
  std::string path;
  std::vector<std::string> names;
  std::vector<std::string> asked = {};
  bool operator==(const RankedCodeFile&) const = default;
};

// The first ASK_CODE_FILES files `retriever` ranks for `query` (production code unless the
// question asks about tests). A failed retrieval gives none and a warning in the log.
std::vector<RankedCodeFile> ask_code_files(retrieval::HybridRetriever& retriever, std::string_view query);

// The chunks of the pages of `branch` that hold `files`, one page per file in file order
// (of the pages listing the file among their sources, the one with the fewest files, then
// the first by id), each page once: its chunk HOLDS_RANKED_DECLARATION marks, else the one
// that names most of the file's symbols and path, then most of the question's `terms`,
// earliest first on a tie. Each as the chunk search gives it ("page_id", "title", "heading", "content", "citations", "similarity":
// the chunk's cosine with `query_vector` when both have one of one length, else 0), and
// HOLDS_RANKED_DECLARATION true when the chunk names the file's path and declares
// (declares_asked_symbol: its heading, or a card's heading in it) one of the file's ranked
// names, or holds the file's own entry (its card, a heading naming its path, or its line of
// the page's list of files, "- `path`...") while the file has such names. When the question
// names a declaration (`names_a_declaration`), it asks about that one, not the others the
// ranking found nor the files they are in: the ranked names are only those it spells (the
// file's `asked`), and a file's entry marks nothing.
std::vector<nlohmann::ordered_json> code_page_chunks(storage::Repository& repository, const std::string& branch,
                                                     const std::vector<RankedCodeFile>& files,
                                                     const std::vector<std::string>& terms,
                                                     const std::vector<double>& query_vector,
                                                     bool names_a_declaration = false);

// Whether `query` names a declaration the index holds, as the code spells it: a word of it
// that reads as code (retrieval::reads_as_code), or its one word that is no stop word ("what
// does post do?"), of three characters or more. A question that names a symbol asks about
// that symbol; one in prose whose words happen to be names ("the days between two dates")
// does not.
bool names_a_declaration(storage::Repository& repository, std::string_view query);

// The ask's chunks with the code's pages first: for each page of `code` in order, its chunk
// of `code` when HOLDS_RANKED_DECLARATION marks it, then the `selected` chunks of that page
// (in their order, less one of the same content), or the page's own chunk of `code` when
// none was selected and it is unmarked; then the other selected chunks in their order. At most
// MAX_CHUNKS_PER_PAGE of a page and MAX_SECTIONS in all.
std::vector<nlohmann::ordered_json> code_pages_first(const std::vector<nlohmann::ordered_json>& code,
                                                     const std::vector<nlohmann::ordered_json>& selected);

}  // namespace vantel_zorvane::tool_handlers
