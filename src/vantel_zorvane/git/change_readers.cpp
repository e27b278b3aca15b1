/*
 * Turns git's NUL-separated diff and log output into lists of changed files. The output is split
 * into views, each record tells how many path tokens follow it, and raw records (status) are
 * joined with numstat records (line counts) by the new path. The log parser first cuts the token
 * stream into commits and hands each commit's tokens to the same file_changes that serves a diff.
 * The views point into the output text, which must outlive the parsing; the results own their
 * strings.
 */
#include "vantel_zorvane/git/change_readers.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::git {
namespace {
namespace change_tokens {

// Expects the bare letter, as raw_status_letter gives it: "R100" in full would fall through to
// "modified".
std::string_view status_of_letter(std::string_view letter) {
  if (letter == "A") return "added";
  if (letter == "C") return "copied";
  if (letter == "D") return "deleted";
  if (letter == "R") return "renamed";
  return "modified";  // "M", "T" and any letter git may add
}

bool carries_two_paths(std::string_view letter) { return letter == "C" || letter == "R"; }

// Drops newlines that stand before a record, so that its first character can tell what it is. It
// is meant for record tokens only, since a path may itself begin with a newline. A token of
// newlines alone becomes empty.
std::string_view without_leading_newlines(std::string_view token) {
  const std::size_t start = token.find_first_not_of('\n');
  return start == std::string_view::npos ? std::string_view() : token.substr(start);
}

// The status letter of a raw record: the first character after its last space.
std::string_view raw_status_letter(std::string_view record) {
  // The status is the last field of the record, and a rename or copy adds a similarity score to
  // it: "... R100" gives "R". An empty status gives an empty view.
  const std::size_t space = record.rfind(' ');
  const std::string_view status = space == std::string_view::npos ? record : record.substr(space + 1);
  return status.substr(0, std::min<std::size_t>(1, status.size()));
}

// How many path tokens follow a record token (after its leading newlines): a raw record's
// one or two, a rename's or copy's numstat record's two (its own path field is empty).
std::size_t path_tokens_after(std::string_view record) {
  if (!record.empty() && record.front() == ':') return carries_two_paths(raw_status_letter(record)) ? 2 : 1;
  const std::size_t first_tab = record.find('\t');
  if (first_tab == std::string_view::npos) return 0;
  const std::size_t second_tab = record.find('\t', first_tab + 1);
  if (second_tab == std::string_view::npos) return 0;
  // The second tab ends the record only when the path field is empty. "3\t1\t" announces two path
  // tokens, old and new; "3\t1\ta.txt" carries its path itself and announces none.
  return second_tab + 1 == record.size() ? 2 : 0;
}

// Text after the last NUL is a token too, even when empty: "a\0b\0" gives "a", "b" and "". The
// parsers skip such an empty token.
std::vector<std::string_view> nul_tokens(std::string_view output) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = output.find('\0', start);
    if (end == std::string_view::npos) {
      tokens.push_back(output.substr(start));
      return tokens;
    }
    tokens.push_back(output.substr(start, end - start));
    start = end + 1;
  }
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A header's stamp: a whole number of seconds, its white space at both ends dropped.
long long header_stamp(std::string_view text) {
  std::string_view stamp = text;
  while (!stamp.empty() && is_white_space(stamp.front())) stamp.remove_prefix(1);
  while (!stamp.empty() && is_white_space(stamp.back())) stamp.remove_suffix(1);
  std::string_view digits = stamp;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  long long value = 0;
  bool whole = !digits.empty();
  for (char c : digits) {
    // The limit is tested before multiplying, since signed overflow is undefined. For
    // 9223372036854775807 the last step compares 922337203685477580 with (max - 7) / 10, which is
    // equal, so it passes; a final 8 lowers the bound by one and the stamp is refused.
    if (c < '0' || c > '9' || value > (std::numeric_limits<long long>::max() - (c - '0')) / 10) {
      whole = false;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (!whole) {
    // The quoted stamp is cut at 40 characters to keep the message short whatever git printed.
    std::string shown(stamp.substr(0, 40));
    throw GitError("git log gave a commit whose time is not a whole number of seconds: \"" + shown + "\"" +
                   (stamp.size() > 40 ? " (cut)" : ""));
  }
  return negative ? -value : value;
}

// An index past the end reads as an empty path, so output cut off in the middle of a record is
// skipped instead of read out of bounds.
std::string_view token_at(const std::vector<std::string_view>& tokens, std::size_t index) {
  return index < tokens.size() ? tokens[index] : std::string_view();
}

struct StatusEntry {
  std::string status;
  std::optional<std::string> old_path;
};

struct LineCounts {
  long long additions = 0;
  long long deletions = 0;
};

}  // namespace change_tokens
}  // namespace

// Unlike header_stamp, this never throws: "12" gives 12, while "-", which git prints for binary
// files, gives 0.
long long line_count(std::string_view field) {
  if (field.empty()) return 0;
  long long value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
    // Past what a file can hold: held at the largest count rather than wrapped.
    if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return std::numeric_limits<long long>::max();
    value = value * 10 + (c - '0');
  }
  return value;
}

// Collects statuses and counts in two maps keyed by the new path, then joins them. The raw records
// decide which files appear and in what order: a file without counts gets 0 and 0, and counts
// without a status are dropped. For example, a raw "R100" record with "old" and "new", then
// "3\t1\t" with "old" and "new", give one renamed file "new" with 3 added, 1 deleted and old_path
// "old".
std::vector<FileChange> file_changes(const std::vector<std::string_view>& tokens) {
  utils::OrderedMap<change_tokens::StatusEntry> statuses;
  utils::OrderedMap<change_tokens::LineCounts> counts;
  std::size_t i = 0;
  while (i < tokens.size()) {
    const std::string_view record = change_tokens::without_leading_newlines(tokens[i]);
    ++i;
    if (!record.empty() && record.front() == ':') {
      const std::string_view letter = change_tokens::raw_status_letter(record);
      std::optional<std::string> old_path;
      std::string_view path;
      if (change_tokens::carries_two_paths(letter)) {
        old_path = std::string(change_tokens::token_at(tokens, i));
        path = change_tokens::token_at(tokens, i + 1);
        // The path tokens are consumed together with their record, so a path that starts with ':'
        // or contains tabs is not mistaken for a record.
        i += 2;
      } else {
        path = change_tokens::token_at(tokens, i);
        i += 1;
      }
      if (path.empty()) continue;
      statuses.insert_or_assign(std::string(path), change_tokens::StatusEntry{
                                                       std::string(change_tokens::status_of_letter(letter)), old_path});
      continue;
    }
    const std::size_t first_tab = record.find('\t');
    if (first_tab == std::string_view::npos) continue;
    const std::size_t second_tab = record.find('\t', first_tab + 1);
    if (second_tab == std::string_view::npos) continue;
    std::string_view path = record.substr(second_tab + 1);
    if (path.empty()) {
      path = change_tokens::token_at(tokens, i + 1);  // the old path comes first and is not needed
      i += 2;
    }
    counts.insert_or_assign(
        std::string(path),
        change_tokens::LineCounts{line_count(record.substr(0, first_tab)),
                                  line_count(record.substr(first_tab + 1, second_tab - first_tab - 1))});
  }
  std::vector<FileChange> changes;
  changes.reserve(statuses.size());
  for (const auto& [path, entry] : statuses) {
    const change_tokens::LineCounts* found = counts.find(path);
    const change_tokens::LineCounts lines = found != nullptr ? *found : change_tokens::LineCounts{};
    changes.push_back(FileChange{path, entry.status, lines.additions, lines.deletions, entry.old_path});
  }
  return changes;
}

std::vector<FileChange> parse_file_changes(std::string_view output) {
  return file_changes(change_tokens::nul_tokens(output));
}

std::vector<CommitChanges> parse_commit_changes(std::string_view output) {
  const std::vector<std::string_view> tokens = change_tokens::nul_tokens(output);
  std::vector<CommitChanges> commits;
  std::optional<long long> pending_stamp;
  std::vector<std::string_view> body;
  // Closes the commit being collected. At the first header there is no stamp yet, so nothing is
  // added; a header directly followed by another yields a commit with no files.
  const auto finish = [&] {
    if (pending_stamp) commits.push_back(CommitChanges{*pending_stamp, file_changes(body)});
    body.clear();
  };
  std::size_t i = 0;
  while (i < tokens.size()) {
    // Here a record or a header may start; the path tokens a record announces are taken
    // with it, so a path that begins with the record separator is never a header.
    const std::string_view record = change_tokens::without_leading_newlines(tokens[i]);
    if (!record.empty() && record.front() == COMMIT_START) {
      finish();
      pending_stamp = change_tokens::header_stamp(record.substr(1));
      ++i;
      continue;
    }
    // Takes the record and its paths, but no more than there is. The 1 guarantees progress, so the
    // loop ends even on tokens it does not recognise.
    const std::size_t taken = std::min(tokens.size() - i, 1 + change_tokens::path_tokens_after(record));
    // Tokens ahead of the first header belong to no commit and are dropped.
    if (pending_stamp) body.insert(body.end(), tokens.begin() + i, tokens.begin() + i + taken);
    i += taken;
  }
  // No header follows the last commit, so it has to be closed here.
  finish();
  return commits;
}

namespace {
namespace change_tokens {

// An empty name passes: this guards only against text that git would take for an option.
void refuse_option_like(std::string_view what, std::string_view name) {
  if (!name.empty() && name.front() == '-') {
    throw GitError("a " + std::string(what) + " may not start with '-': " + std::string(name));
  }
}

}  // namespace change_tokens
}  // namespace

std::vector<FileChange> diff_file_changes(const std::filesystem::path& repo_root, std::string_view base,
                                          std::string_view head) {
  change_tokens::refuse_option_like("base", base);
  change_tokens::refuse_option_like("head", head);
  // Three dots make git compare the head with the merge base of the two, so what the base gained
  // since the branch left it does not show up as a change.
  const std::string range = std::string(base) + "..." + std::string(head);
  return parse_file_changes(
      git_output(repo_root, {"diff", "--raw", "--numstat", "-M", "-z", "--no-textconv", "--end-of-options", range}));
}

std::vector<CommitChanges> log_commit_changes(const std::filesystem::path& repo_root, Moment since,
                                              const std::optional<std::string>& ref, long long max_commits) {
  if (ref) change_tokens::refuse_option_like("revision", *ref);
  // git reads a negative count as no limit at all.
  const long long count = std::max<long long>(0, max_commits);
  // The format writes the separator and the committer time that parse_commit_changes looks for, so
  // the two must change together. Signature output is turned off because a user's git
  // configuration could otherwise mix it into the stream.
  return parse_commit_changes(git_output(
      repo_root,
      {"log", "--since=" + git_date_text(since), "--max-count=" + std::to_string(count), "--no-show-signature",
       "--format=%x1e%ct", "--raw", "--numstat", "-M", "-z", "--end-of-options", ref ? *ref : std::string("HEAD")}));
}

}  // namespace vantel_zorvane::git
