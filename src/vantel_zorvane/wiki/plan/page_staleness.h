// Which stored wiki pages no longer match the code they were written from, and what changed
// under them: a page row records the index hash of each source file it was written from and
// the steering hash it was written under; a page whose recorded hashes no longer hold is
// stale. A row's build cache keeps, per section, the paths that section cites, so that a stale
// page tells which of its sections the change touched.
//
// Paths are compared in their norm form (wiki_text.h). Pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/wiki_tables/wiki_rows.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// The key under which a row's source_hashes keeps the steering hash it was written under.
inline constexpr std::string_view STEERING_HASH_KEY = "@steering";
// The status of a row marked for rewriting.
inline constexpr std::string_view STALE_STATUS = "stale";

// The hashes a row written now records: each normalised file's index hash (files the index
// lacks left out), and STEERING_HASH_KEY with `steering_hash` when that is not empty.
std::map<std::string, std::string> hashes_with_steering(const std::map<std::string, std::string>& index_hashes,
                                                        const std::vector<std::string>& files,
                                                        const std::string& steering_hash);

// The ids of the stored pages whose recorded hashes no longer hold: a recorded file whose
// index hash differs or that the index no longer holds, a recorded steering hash other than
// `steering_hash`, or status STALE_STATUS. A row that records no hashes is not stale by them;
// one that records no steering hash is not stale by steering. `index_hashes` is keyed by
// normalised path; recorded paths are normalised the same way.
std::set<std::string> stale_page_ids(const std::map<std::string, std::string>& index_hashes,
                                     const std::vector<storage::WikiPage>& rows, const std::string& steering_hash);

// The files a stored page's staleness follows: the plan's (plan.stored_source_files()), or for a
// plan without files those its row took from its grounding, normalised, each once.
std::vector<std::string> tracked_files(const PagePlan& plan, const storage::WikiPage& row);

// The planned page ids to write: every one with `force`; else those with no row, a row with no
// or an empty content hash, status STALE_STATUS, stored source files other (as a set) than
// tracked_files, or that stale_page_ids finds.
std::set<std::string> select_stale(const std::vector<PagePlan>& plans,
                                   const std::map<std::string, storage::WikiPage>& existing,
                                   const std::map<std::string, std::string>& index_hashes,
                                   const std::string& steering_hash, bool force);

// {"added", "removed", "modified"}, each a sorted list of paths, STEERING_HASH_KEY never
// among them: added are `files` (normalised) that `before` lacks and `now` holds; removed the
// paths of `before` that `now` lacks; modified the paths of both with different hashes.
nlohmann::ordered_json changed_files(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& now,
                                     const std::vector<std::string>& files);

// What a page row's build cache keeps to tell which sections went stale:
// {"sections": {"<heading>": [sorted normalised paths cited in that section]}}, one entry per
// "## " heading outside fenced code, in body order (a repeated heading gathers the paths of
// every section of that heading). Citations are those find_citations finds in the section's
// lines outside fenced code; when `citations` (the row's citation records) names any path,
// only the paths it names count (a citation the check dropped is not the page's).
nlohmann::ordered_json section_cache(std::string_view body, const nlohmann::ordered_json& citations);

// What changed under a stored page: an empty object without a row or when nothing changed;
// else {"changed_files": changed_files(row hashes, hashes_with_steering(...), plan files),
// "stale_sections": the headings of the row's cached sections that cite a removed or
// modified file, in cached order, "steering_changed": true} with the last only when the row
// recorded another steering hash than `steering_hash`.
nlohmann::ordered_json page_changes(const PagePlan& plan, const std::optional<storage::WikiPage>& row,
                                    const std::map<std::string, std::string>& index_hashes,
                                    const std::string& steering_hash);

// The navigation section a page is filed under: its parent_section when set and not empty,
// else the nav section of its page type.
std::string section_of(const PagePlan& plan);

}  // namespace vantel_zorvane::wiki
