/*
 * Answers how the index stands by combining counts queried from the database with what the worker
 * passes in. The figures are gathered into an IndexStatus first, the base answer is built from
 * that record, and the remaining keys are appended to it. The reasons for poor health are queried
 * last, and only when the health is not "healthy".
 */
#include "vantel_zorvane/tool_handlers/status/index_status.h"

#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// The most index errors a degraded answer names as examples.
constexpr int HEALTH_REASON_FILES = 5;

// Why the index is not healthy, in words: the failed pass, and the count of index errors
// with the first few of them (file, kind and line of the error, message).
Json health_reasons(storage::Database& db, const IndexStatus& status) {
  // Both reasons can appear together. The caller asks only for an unhealthy or degraded index, so
  // at least one is pushed.
  Json reasons = Json::array();
  if (status.status == "error") reasons.push_back("The last index pass failed: the worker's log says why.");
  if (status.errors_count > 0) {
    std::string text = std::to_string(status.errors_count) +
                       (status.errors_count == 1 ? " index error" : " index errors") +
                       " (the files' symbols may be missing or partial): ";
    // The order by path and kind keeps the examples steady between calls.
    const auto rows = db.fetchall(
        "SELECT f.path, e.kind, e.line, e.message FROM index_errors e JOIN files f ON f.id = e.file_id "
        "ORDER BY f.path, e.kind LIMIT ?",
        {storage::Value(static_cast<std::int64_t>(HEALTH_REASON_FILES))});
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      text += (i == 0 ? "" : "; ") + row[0].as_text() + " (" + row[1].as_text();
      if (!row[2].is_null()) text += " at line " + std::to_string(row[2].as_int());
      text += ": " + row[3].as_text() + ")";
    }
    // With 7 errors and 5 rows read the text ends in "; and more"; with 5 errors and 5 rows it
    // does not.
    if (status.errors_count > static_cast<std::int64_t>(rows.size())) text += "; and more";
    reasons.push_back(std::move(text));
  }
  return reasons;
}

}  // namespace

std::tuple<int, std::string, std::optional<std::string>> pass_progress(const indexing::IndexStats& stats) {
  // The phase's own detail comes first. Without one, a pass with a known total that is not
  // finalizing shows its file count, such as "12/40"; otherwise the detail stays empty.
  std::optional<std::string> detail = stats.phase_progress_detail();
  if (!detail && stats.total_files > 0 && !stats.finalizing) {
    detail = std::to_string(stats.files_processed) + "/" + std::to_string(stats.total_files);
  }
  return {stats.progress(), stats.phase_description(), std::move(detail)};
}

Json handle_index_status(storage::Repository& repository, const IndexStatusInputs& inputs) {
  auto& db = repository.db();
  // A missing row, an empty row and a NULL all count as 0.
  const auto count = [&db](const char* sql) {
    const auto row = db.fetchone(sql);
    return row && !row->empty() && !(*row)[0].is_null() ? (*row)[0].as_int() : std::int64_t{0};
  };
  IndexStatus status;
  status.status = inputs.status;
  status.files_indexed = count("SELECT COUNT(*) FROM files");
  status.symbols_indexed = count("SELECT COUNT(*) FROM symbols");
  status.errors_count = count("SELECT COUNT(*) FROM index_errors");
  // MAX over an empty table still yields one row, holding NULL, so the text is read as optional.
  if (const auto row = db.fetchone("SELECT MAX(indexed_at) FROM files"); row && !row->empty()) {
    status.last_updated = (*row)[0].as_optional_text();
  }
  status.branch = inputs.branch;
  // A failed pass outranks the error count: it is unhealthy even with 0 index errors. While
  // indexing, health still follows the count.
  if (inputs.status == "error") {
    status.health = "unhealthy";
  } else {
    status.health = status.errors_count > 0 ? "degraded" : "healthy";
  }
  // The worker's progress, phase and detail are used only while indexing; for another status they
  // are ignored even when set.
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
  if (status.health != "healthy") answer["health_reasons"] = health_reasons(db, status);
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
