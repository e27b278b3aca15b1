/*
 * Reports the state of the index and the progress of an indexing pass. One function reduces the
 * running pass's statistics to a percentage, a description and a detail; the other combines such
 * inputs with counts read from the database into the status answer.
 */
#include "vantel_zorvane/tool_handlers/index_status.h"

#include "vantel_zorvane/tool_handlers/answer_builders.h"

namespace vantel_zorvane::tool_handlers {

std::tuple<int, std::string, std::optional<std::string>> pass_progress(const indexing::IndexStats& stats) {
  std::optional<std::string> detail = stats.phase_progress_detail();
  // The phase's own detail wins. Without one, a file count such as "3/10" stands in, but not while
  // finalizing or before the total is known.
  if (!detail && stats.total_files > 0 && !stats.finalizing) {
    detail = std::to_string(stats.files_processed) + "/" + std::to_string(stats.total_files);
  }
  return {stats.progress(), stats.phase_description(), std::move(detail)};
}

Json handle_index_status(storage::Repository& repository, const IndexStatusInputs& inputs) {
  auto& db = repository.db();
  const auto count = [&db](const char* sql) {
    const auto row = db.fetchone(sql);
    // A missing row, an empty row and a null value are all read as zero.
    return row && !row->empty() && !(*row)[0].is_null() ? (*row)[0].as_int() : std::int64_t{0};
  };
  IndexStatus status;
  status.status = inputs.status;
  status.files_indexed = count("SELECT COUNT(*) FROM files");
  status.symbols_indexed = count("SELECT COUNT(*) FROM symbols");
  status.errors_count = count("SELECT COUNT(*) FROM index_errors");
  if (const auto row = db.fetchone("SELECT MAX(indexed_at) FROM files"); row && !row->empty()) {
    // MAX over an empty table still yields one row, holding null, hence the optional text.
    status.last_updated = (*row)[0].as_optional_text();
  }
  status.branch = inputs.branch;
  // A failed run is unhealthy whatever the error count; otherwise a single recorded error is
  // enough for degraded.
  if (inputs.status == "error") {
    status.health = "unhealthy";
  } else {
    status.health = status.errors_count > 0 ? "degraded" : "healthy";
  }
  // Progress and phase from the caller are used only while indexing; any other status reports 100
  // and leaves the phase fields unset.
  if (inputs.status == "indexing") {
    status.progress = inputs.progress.value_or(0);
    status.phase = inputs.phase;
    status.phase_detail = inputs.phase_detail;
  } else {
    status.progress = 100;
  }
  Json answer = build_index_status_response(status);
  Json languages = Json::object();
  for (const auto& row : db.fetchall("SELECT language, COUNT(*) FROM files GROUP BY language ORDER BY language")) {
    languages[row[0].as_text()] = row[1].as_int();
  }
  answer["languages"] = std::move(languages);
  answer["resolver_enabled"] = inputs.resolver_enabled;
  answer["thread_budget"] = inputs.thread_budget;
  answer["project_root"] = inputs.project_root.string();
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
