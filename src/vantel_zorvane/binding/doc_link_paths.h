// What the paths, page names and anchors of a document's links name: the repository
// path and the indexed file a link's written path reads as, the documents a wiki link's
// page name names, and the section a link's anchor names by its heading.
//
// Pure functions over the file-id map and a file's symbols; nothing here reads the index
// or the disk, and nothing throws on odd input. Any thread may call them; a `PageNameIndex`
// is immutable once made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::binding {

// The id of every indexed file by its repository path ("/" separators, as stored).
using FileIdMap = std::unordered_map<std::string, std::int64_t>;

// The file names, in the order tried, under which a directory's link names a document
// of it: README before index, each in the case spellings of common use, each with the
// Markdown extensions in the order the language registry lists them.
const std::vector<std::string>& directory_documents();

// The repository path a link's written path names from the document at `source_path`:
// percent escapes decoded (kept as written when the decoded text would not be valid
// UTF-8 or would hold a control character), read relative to the document's directory,
// or to the repository's root when it starts with "/", backslashes as "/", and "." and
// ".." segments resolved lexically. The result is in the stored form of index paths
// (no "./", no trailing "/"; "." for the root itself); a path that climbs above the root
// starts with "..". An empty written path names the document itself.
std::string linked_path(std::string_view written, std::string_view source_path);

// Whether a repository path from `linked_path` lies outside the repository.
bool leaves_repository(std::string_view path);

// The id of the indexed file a link's written path names from `source_path`: the file
// at `linked_path` when `file_ids` holds it, else, read as a directory, the first of
// `directory_documents` there that it holds; none for a path outside the repository or
// naming nothing indexed.
std::optional<std::int64_t> linked_file_id(const FileIdMap& file_ids, std::string_view written,
                                           std::string_view source_path);

// The key under which a page name or a document's name is compared: case-folded, every
// run of spaces, hyphens and underscores as one "-", with none at either end.
std::string page_key(std::string_view name);

// The documents among the indexed files (the files of a docs-tier language, such as
// Markdown) by page name. A document's name is its file name without its last extension,
// compared by `page_key`, so [[Getting Started]], [[getting-started]] and
// [[GETTING_STARTED]] all name docs/getting_started.md. A page name with "/" names the
// documents whose path ends with those directories and that name ([[guide/Setup]] names
// docs/guide/setup.md, not docs/setup.md); a trailing Markdown extension on the page
// name is ignored.
class PageNameIndex {
 public:
  explicit PageNameIndex(const FileIdMap& file_ids);

  // The repository paths of the documents whose name is the page's: shallowest first
  // (fewest "/"), then by path, bytewise. Empty for an empty page or one no document
  // bears.
  std::vector<std::string> paths(std::string_view page) const;

 private:
  // page_key of a document's name -> its paths, in the order `paths` gives.
  std::unordered_map<std::string, std::vector<std::string>> _by_key;
};

// The GitHub-flavoured slug of a heading's text: inline links read as their text and
// HTML tags dropped, lower-cased, every code point that is no letter, mark, number,
// connector punctuation ("_"), hyphen or space removed, then each space as "-".
std::string heading_slug(std::string_view heading);

// The section symbol (kind "section") of `symbols` (a file's symbols, anchors included,
// in any order) that `anchor` names, or none when the anchor is none or empty or no
// section bears it. The anchor is percent-decoded, then matched, first rule winning:
//  1. the slug of a heading in document order, repeats numbered as GitHub numbers them
//     ("setup", "setup-1", "setup-2", ...), compared with the anchor lower-cased;
//  2. a heading's text exactly, then case-folded (the first such heading);
//  3. the anchor's own slug against a heading's plain slug (the first such heading), so
//     a wiki link's [[Page#Getting Started!]] finds "## Getting started".
std::optional<models::Symbol> anchored_section(const std::vector<models::Symbol>& symbols,
                                               const std::optional<std::string>& anchor);

}  // namespace vantel_zorvane::binding
