// What the citation check asks about: the sentences of a page's prose that cite source
// lines, one record per citation, and the cited lines read from the repository's files
// within a fixed size.
//
// Prose is cut into blocks (a paragraph, or one list item with its wrapped lines) and the
// blocks into sentences; fenced code, headings, table rows, block quotes, blank lines and
// the fact cards of generated pages (labelled lists of names and citations, use counts, a
// declaration's kind and lines, a line of citations alone) belong to no block: they are
// facts of the index, which the citation form checks, not claims for the decision model. White space means Python's Unicode white space; lengths count code
// points. The reader of cited files is public so that anything recording the lines the
// check shows the model reads them the same way.
//
// cited_claims and cited_lines are pure and may be called from any thread. A CitedSources
// is used by one thread at a time and owns what it read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::wiki {

// The most characters of a passage of cited lines: bounds every question's input.
inline constexpr std::size_t PASSAGE_CHARS = 2200;
// A claim text of fewer characters is no claim.
inline constexpr std::size_t CLAIM_MIN_CHARS = 12;
// The most bytes of a cited file that are read; lines past them count as missing.
inline constexpr std::size_t MAX_CITED_FILE_BYTES = 8 << 20;

// One sentence of a page and one citation of lines it carries.
struct CitedClaim {
  std::string claim;       // the sentence without its citations, at least CLAIM_MIN_CHARS characters
  std::string path;        // repository-relative, forward slashes
  std::int64_t start = 0;  // first cited line, 1 or more
  std::int64_t end = 0;    // last cited line, as written

  // The citation as a page writes it: "[path:L7]" or "[path:L7-L9]".
  std::string ref() const;

  bool operator==(const CitedClaim&) const = default;
  auto operator<=>(const CitedClaim&) const = default;
};

// The claims of a page's markdown in page order: one per citation of lines of each cited
// sentence whose claim text is long enough, a file-level citation ("L0") giving none, and
// a record equal to an earlier one listed once, at its first place. Never throws on any text.
std::vector<CitedClaim> cited_claims(std::string_view markdown);

// Lines `start` to `end` (1-based, both included) of `text` joined by "\n", cut to
// PASSAGE_CHARS characters. A line ends at "\n", "\r\n" or a lone "\r", as a cited file
// reads; an end past the last line stops there; an end before the start or a start past
// the last line gives "". A start below 1 reads as 1.
std::string cited_lines(std::string_view text, std::int64_t start, std::int64_t end);

// The reader of the files a page cites, each read at most once for the reader's life.
class CitedSources {
 public:
  // `repo_root` is made absolute with symbolic links resolved.
  explicit CitedSources(const std::filesystem::path& repo_root);

  const std::filesystem::path& root() const { return root_; }

  // The lines `claim` cites from its file; "" when they cannot be read. A file that cannot
  // be read, that resolves outside the root or that holds secrets (is_secret_file) is kept
  // as "" and not tried again.
  std::string passage(const CitedClaim& claim);

  // How many files this reader has tried to read.
  std::size_t files_read() const { return texts_.size(); }

 private:
  // The file's text (invalid UTF-8 as U+FFFD, "\r\n" and lone "\r" as "\n", a byte-order
  // mark kept), or "" when it resolves outside the root or cannot be read.
  std::string read(std::string_view path) const;

  std::filesystem::path root_;
  std::map<std::string, std::string, std::less<>> texts_;
};

}  // namespace vantel_zorvane::wiki
