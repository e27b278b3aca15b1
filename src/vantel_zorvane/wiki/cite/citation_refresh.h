// The citation refresh of a branch's wiki: every citation of every page moves to the lines
// its declaration has now in the index, in the page file, the page row, its search chunks
// and the page digest; citations whose declaration is gone are reported, never dropped.
//
// A citation anchored to a declaration (stored with "symbol", "name", "symbol_kind",
// "symbol_start" and "symbol_end") is found again by its fqn, else by its name among the
// declarations of its kind, nearest its old place; one stored
// before anchoring is anchored by the identifiers its sentence names. A page is written only
// when something changed, so a second refresh over the same index writes nothing.
//
// Runs on its caller's thread and takes no in-process lock. A writing run requires the wiki
// directory's cross-process write lock (WikiWriteLock): refresh_citations expects its caller
// to hold it, refresh_citations_if_free takes it itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/anchors/citation_ranges.h"
#include "vantel_zorvane/wiki/ground/page_digests.h"
#include "vantel_zorvane/wiki/publish/write_lock.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

// How many characters before a citation claim_identifiers reads.
inline constexpr std::size_t CLAIM_WINDOW = 260;
// The largest page file a refresh reads, in bytes.
inline constexpr std::uintmax_t MAX_PAGE_FILE_BYTES = 16 << 20;
// The largest line number a stored citation may carry; a larger one reads as no number, so
// the shifts of a refresh never overflow.
inline constexpr std::int64_t MAX_STORED_LINE = 999'999'999;

// One citation whose declaration is gone: the page, the cited path, the lines as the prose
// writes them ("L12-L20") and the name it is reported under.
struct LostCitation {
  std::string page_id;
  std::string path;
  std::string lines;
  std::string name;

  bool operator==(const LostCitation&) const = default;
  // {"page_id", "path", "lines", "name"}, in this order.
  nlohmann::ordered_json to_json() const;
};

// What one refresh found and, when it could write, did.
struct CitationRefresh {
  std::int64_t repaired = 0;       // moved citations rewritten (writing run)
  std::int64_t unrepairable = 0;   // citations whose declaration is gone (every run)
  std::int64_t pages_written = 0;  // page files rewritten (writing run)
  std::vector<LostCitation> lost;  // in page order, then prose order
  // Citations of files the index does not hold (a cited file deleted, say), each under its
  // page, its lines as the prose writes them ("" for the whole file, "L0") and "" for the
  // name; left as written.
  std::vector<LostCitation> unindexed;
  // Reporting run: page id to the number of its citations that would move, pages with at
  // least one, in page order.
  std::vector<std::pair<std::string, std::int64_t>> moved;
  // What the caller should show: pages passed over for a path outside the wiki directory, a
  // digests file left as it was because it could not be read, a digests file not written.
  std::vector<std::string> warnings;

  bool operator==(const CitationRefresh&) const = default;
};

// What one page's citations need: the citations whose lines change with their new lines,
// the stored citations as they are to be stored (anchored to their declarations), and the
// citations whose declaration is gone with the name each is reported under.
struct PageRefresh {
  CitationMoves moves;
  std::map<CitationKey, nlohmann::ordered_json> anchors;
  std::vector<std::pair<CitationKey, std::string>> lost;
  std::vector<CitationKey> unindexed;  // citations of files the index does not hold

  bool operator==(const PageRefresh&) const = default;
};

// The current index's declarations and line counts of the cited files, each read once for
// the life of the object (one refresh). One thread.
class CitedFiles {
 public:
  CitedFiles(const storage::SymbolQueries& index, std::filesystem::path repo_root);

  // The declarations of the file at the repository-relative `path`, in ascending start line
  // (private ones included); empty when the index holds no such file. The reference lives
  // as long as this object.
  const std::vector<models::Symbol>& symbols(const std::string& path);
  // Whether the index holds a file at `path`; asked again at every call.
  bool indexed(const std::string& path) const;
  // The file's line count as fit_range takes it: 0 when the file cannot be read.
  std::int64_t line_count(const std::string& path);

 private:
  const storage::SymbolQueries& index_;
  std::map<std::string, std::vector<models::Symbol>, std::less<>> symbols_;
  LineCounts line_counts_;
};

// A field of a citation map read as a whole number: an integer, a whole float or the text
// of one (sign and surrounding white space allowed), at most MAX_STORED_LINE either way;
// none when missing, null, empty or anything else.
std::optional<std::int64_t> citation_number(const nlohmann::ordered_json& citation, std::string_view field);

// Whether a citation map is anchored: its "symbol" is a non-empty text.
bool is_anchored(const nlohmann::ordered_json& citation);

// The declaration among `symbols` (one file's, in ascending start line) that the anchored
// `citation` cites: of the symbols of the same kind as its "symbol_kind"
// (same_kind_of_declaration; any kind for a citation without one) whose fqn is its "symbol",
// else of those whose name is its "name" and whose fqn has the same container (the class,
// module or namespace prefix, a repeated name's "#N" set aside), the one starting nearest its
// "symbol_start" (0 when that is unreadable), the earlier on a tie; nullptr when none
// matches, and the citation is lost. Points into `symbols`.
const models::Symbol* find_again(const std::vector<models::Symbol>& symbols, const nlohmann::ordered_json& citation);

// The lines of the anchored `citation` now that its declaration is `symbol`: a citation of
// the whole old declaration follows it whole; other lines shift with its start and, when
// they lay inside it, stay inside it. Not yet fitted into the file. None when "line_start",
// "line_end", "symbol_start" or "symbol_end" is not a whole number (citation_number).
std::optional<LineRange> relocated_range(const nlohmann::ordered_json& citation, const models::Symbol& symbol);

// The identifiers the claim of the citation that begins at code point `position` of the
// page `text` names in backticks, in text order: the claim is its last sentence within
// CLAIM_WINDOW characters, after the previous citation; paths and file names are dropped,
// a call or an assignment counts by its name and a dotted name by its last part.
std::vector<std::string> claim_identifiers(std::string_view text, std::size_t position);

// The anchor of a citation stored before anchoring, and its lines.
struct LegacyAnchor {
  const models::Symbol* anchor = nullptr;  // into the symbols given; none when nothing fits
  LineRange lines;
  bool operator==(const LegacyAnchor&) const = default;
};

// Anchors lines [start, end] of a citation stored before anchoring by the declarations its
// claim names (`names`, from claim_identifiers): the latest named declaration that overlaps
// the lines, else the latest named one (the citation moves to its head, its span kept), else
// what anchor_symbol gives for the lines.
LegacyAnchor legacy_anchor(const std::vector<models::Symbol>& symbols, std::int64_t start, std::int64_t end,
                           const std::vector<std::string>& names);

// What the page of `text`, storing `citations` (a JSON array of citation maps), needs. A
// prose citation seen before on the page, of the whole file (line 0) or of a file the index
// does not hold is left alone; a stored citation whose lines are no numbers is never
// matched; an anchored one whose declaration lines are no numbers is lost.
PageRefresh refresh_page(std::string_view text, const nlohmann::ordered_json& citations, CitedFiles& files);

// The citation list to store: `citations` with each one replaced by its anchor in `page`;
// same length and order.
nlohmann::ordered_json apply_anchors(const nlohmann::ordered_json& citations, const PageRefresh& page);

struct RefreshOptions {
  // False: a reporting run that writes nothing and fills `moved`.
  bool write = true;
  // The write lock the caller holds, whose heartbeat the run beats between pages; none
  // when the caller keeps it alive itself.
  WikiWriteLock* lock = nullptr;
  // Replaces a file whole (page files and digests.json); throws on failure. A seam for
  // tests of failed writes.
  std::function<void(const std::filesystem::path&, std::string_view)> write_file = atomic_write;
};

// Refreshes the citations of every page of `branch` in the wiki directory `wiki_dir`
// against the index of `repository` and the files below `repo_root`. A page whose rel_path
// is absolute, climbs with "..", passes a symbolic link or otherwise leaves `wiki_dir` is
// passed over (neither file, row nor digest is touched) with a warning. A page file that
// cannot be read, is larger than MAX_PAGE_FILE_BYTES or is not UTF-8, a failure of the index
// or the store and a failed page write throw; what was written before stays. digests.json is
// read at the first page whose citations moved and written once at the end; a digests file
// that exists but is no readable JSON object is left as it was, with a warning, and a failed
// write of it is a warning too.
CitationRefresh refresh_citations(storage::Repository& repository, const std::string& branch,
                                  const std::filesystem::path& wiki_dir, const std::filesystem::path& repo_root,
                                  const RefreshOptions& options = {});

// A writing run under the wiki's write lock, taken here and released before the return (or
// the error); while another live writer holds it, a reporting run without the lock, logged
// at info level. The lock's heartbeat is beaten between pages.
CitationRefresh refresh_citations_if_free(storage::Repository& repository, const std::string& branch,
                                          const std::filesystem::path& wiki_dir,
                                          const std::filesystem::path& repo_root);

}  // namespace vantel_zorvane::wiki
