// The owner's steering file of a repository's wiki (`memory/deep-wiki/steering.yaml`, one for
// every branch) and the steering pages planned from it.
//
// The loader reads the file by a safe YAML load, bounded in size and depth, and gives its page
// entries with every field filled, its text for a model's prompt and its hash, which a stored
// page keeps to tell whether the steering it was written with has changed. A file that is
// missing, too large, malformed or of the wrong shape is a warning and counts as no steering;
// loading never throws for what the file holds. The planner turns each entry into a page plan
// over the indexed source paths; the paths a page matches are claimed, so that no code page
// lists them. Pure but for the file read; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// The steering file's name in the directory of every branch's wiki (utils::wiki_root).
inline constexpr std::string_view STEERING_FILE_NAME = "steering.yaml";
// The largest steering file read, in bytes: an owner's page list is a few kilobytes, and a
// bigger file is refused before the YAML reader sees it.
inline constexpr std::size_t MAX_STEERING_BYTES = 256 << 10;
// The deepest nesting of lists and mappings a steering file may have; its entries need four.
inline constexpr std::size_t MAX_STEERING_DEPTH = 16;
// The importance of a steering page whose entry gives none.
inline constexpr std::string_view DEFAULT_STEERING_IMPORTANCE = "medium";
// The page ids of steering pages begin with this.
inline constexpr std::string_view STEERING_PAGE_PREFIX = "custom-";

// One page entry of the steering file, every field filled: `importance` ("high", "medium" or
// "low") and `description` take their defaults when the entry leaves them out.
struct SteeringPage {
  std::string id;
  std::string title;
  std::vector<std::string> paths;  // repository-relative files or directories, as written
  std::string importance = std::string(DEFAULT_STEERING_IMPORTANCE);
  std::string description;

  bool operator==(const SteeringPage&) const = default;
};

// The loaded steering: the valid page entries in file order, the file's text (empty when no
// steering was taken from it), its hash (empty with the text) and the warnings the load gave.
struct Steering {
  std::vector<SteeringPage> pages;
  std::string text;
  std::string hash;
  std::vector<std::string> warnings;

  bool operator==(const Steering&) const = default;
};

// `<repo_root>/memory/deep-wiki/steering.yaml`; touches no file.
std::filesystem::path steering_path(const std::filesystem::path& repo_root);

// The hash of the steering a text gives: empty for a text that is only white space (no
// steering), else its SHA-256 hex, so any edit of the file changes it.
std::string steering_hash(std::string_view text);

// The steering of a file's text. A text that is no YAML, nests deeper than
// MAX_STEERING_DEPTH or whose top level is not a mapping gives no steering (empty text and
// hash) and one warning. An entry of `pages` that is not a mapping, lacks a text `id` or
// `title`, or has no `paths` (a list of texts, or one text) is skipped with a warning naming
// it; an `importance` or `description` of the wrong kind is a warning and takes the default.
// Other keys are left for other readers. Every warning begins with "steering.yaml: ".
Steering parse_steering(std::string_view text);

// The repository's steering, from steering_path. Off (`enabled` false, the `wiki.steering`
// setting): no pages and an empty hash, without reading anything. A missing file is no
// steering without a warning; a file that is not a regular file, cannot be read or is larger
// than MAX_STEERING_BYTES is no steering with a warning. Every warning is also logged.
Steering load_steering(const std::filesystem::path& repo_root, bool enabled = true);

// Whether a path of a steering entry covers a normalized source path: it names the file
// itself, or a directory above it ("src/api" covers "src/api/app.py", not "src/apiary.py");
// a path written with a trailing "/" names a directory only and covers what lies below it.
bool steering_path_covers(std::string_view entry_path, std::string_view source_path);

// `base` when `used` lacks it, else the first of `base`-2, `base`-3, ... that it lacks; the
// id returned is added to `used`, which the caller owns.
std::string unique_page_id(const std::string& base, std::set<std::string>& used);

// The steering pages of one planning run and the warnings they gave.
struct SteeringPlan {
  std::vector<PagePlan> pages;
  std::vector<std::string> warnings;

  bool operator==(const SteeringPlan&) const = default;
};

// The page of each steering entry that covers at least one of `source_paths` (the
// normalized paths of the indexed source files), in entry order: id "custom-" and the slug
// of the entry's id, made unique among this call's pages; level "module"; title,
// importance and description the entry's; topic the title, one space, the description;
// source files the covered paths, sorted, each once. Every covered path is added to
// `steering_page_files`, which is only added to. An entry that covers nothing makes no page,
// claims nothing and gives (and logs) the warning "Steering page '<id>' matches no indexed
// files; skipped". Two entries may cover one file: both pages list it.
SteeringPlan plan_steering_pages(const std::vector<SteeringPage>& entries, const std::vector<std::string>& source_paths,
                                 std::set<std::string>& steering_page_files);

}  // namespace vantel_zorvane::wiki
