// Records, statistics and the adaptive batch size of an index pass.
#include "vantel_zorvane/indexing/index_pass_records.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::indexing {
namespace {

const logging::Logger& pass_records_logger() {
  static const logging::Logger instance("vantel_zorvane.indexing.index_pass_records");
  return instance;
}

// int() of a text as Python reads it: optional white space, sign, base-10 digits.
std::optional<long long> parse_int(const char* text) {
  // Works on a copy, so the trimming leaves the caller's string, here the environment's own,
  // untouched.
  std::string value(text);
  auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!value.empty() && is_space(value.back())) value.pop_back();
  std::size_t start = 0;
  while (start < value.size() && is_space(value[start])) ++start;
  value = value.substr(start);
  // Index of the first digit: 1 after a sign, else 0. Blank text and a lone "+" have nothing at
  // that index and give no value.
  std::size_t digits = (!value.empty() && (value[0] == '+' || value[0] == '-')) ? 1 : 0;
  if (digits >= value.size()) return std::nullopt;
  // strtoll stops quietly at the first character it can't read, so without this check "12x" would
  // come back as 12.
  for (std::size_t i = digits; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
  }
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  long long parsed = std::strtoll(value.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return parsed;
}

// The variable's text when it is set and not empty.
const char* env_text(const char* name) {
  // An empty variable counts as unset, which lets from_env still choose the initial size by file
  // count.
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

// Zero and negative sizes become 1. The upper bound fits a 32-bit int, so the cast loses nothing.
int clamp_to_int(long long value) {
  return static_cast<int>(std::clamp<long long>(value, 1, 1'000'000'000));
}

}  // namespace

std::set<std::string> EdgeCreationInfo::pending_names() const {
  std::set<std::string> names;
  for (const auto& [name, id] : inserted_symbols) names.insert(name);
  if (!path.empty()) names.insert(path);
  return names;
}

// A changed_names that is present but empty is returned as it is and means that no name changed;
// only an absent one falls back to pending_names().
std::set<std::string> EdgeCreationInfo::change_names() const { return changed_names ? *changed_names : pending_names(); }

// Unlike pending_names(), the fallback leaves the path out: it holds declared names only.
std::set<std::string> EdgeCreationInfo::new_names() const {
  if (gained_names) return *gained_names;
  std::set<std::string> names;
  for (const auto& [name, id] : inserted_symbols) names.insert(name);
  return names;
}

void BatchInsertResult::merge(const InsertResult& result) {
  add_store_counts(*this, result);
  if (result.edge_info) {
    edge_infos.push_back(*result.edge_info);
    // change_names() returns a temporary set, so its entries are moved over and names already
    // present are dropped with it.
    inserted_names.merge(result.edge_info->change_names());
  }
  if (result.error && !result.error->empty() && result.file_path && !result.file_path->empty()) {
    ++files_failed;
    failed_files.emplace_back(*result.file_path, *result.error);
  }
}

// For example, 50 of 200 files give 0.25 * 0.8, so 20. With all files done and half the edges
// bound, 0.8 + 0.5 * 0.15 is 0.875, which truncates to 87. The early return for zero files also
// keeps the division defined.
int IndexStats::progress() const {
  if (total_files == 0) return 0;
  double file_ratio = std::min(1.0, static_cast<double>(files_processed) / static_cast<double>(total_files));
  double file_progress = file_ratio * FILE_WEIGHT;
  if (!finalizing) {
    if (completed) return 100;
    // All files done would give 80; the cap holds it at 79 until finalizing starts.
    return static_cast<int>(std::min(79.0, std::trunc(file_progress * 100)));
  }
  // With no total the ratio stays 0, so the phase shows its starting value. A phase name other
  // than the two below adds nothing to the file share.
  double finalize_ratio = 0.0;
  if (finalize_total > 0) {
    finalize_ratio = std::min(1.0, static_cast<double>(finalize_processed) / static_cast<double>(finalize_total));
  }
  double finalize_progress = 0.0;
  if (finalize_phase == "edges") {
    finalize_progress = finalize_ratio * EDGE_WEIGHT;
  } else if (finalize_phase == "pending_refs") {
    finalize_progress = EDGE_WEIGHT + finalize_ratio * PENDING_WEIGHT;
  }
  return static_cast<int>(std::min(99.0, std::trunc((file_progress + finalize_progress) * 100)));
}

std::string IndexStats::phase_description() const {
  if (finalizing) {
    if (finalize_phase == "edges") return "creating edges";
    if (finalize_phase == "pending_refs") return "resolving references";
    return "finalizing";
  }
  return total_files == 0 ? "idle" : "indexing files";
}

std::optional<std::string> IndexStats::phase_progress_detail() const {
  if (finalizing && finalize_total > 0) return fmt::format("{}/{}", finalize_processed, finalize_total);
  return std::nullopt;
}

void IndexStats::reset() {
  total_files = 0;
  files_processed = 0;
  files_added = 0;
  files_updated = 0;
  files_deleted = 0;
  symbols_added = 0;
  edges_added = 0;
  errors = 0;
  finalizing = false;
  finalize_phase.clear();
  finalize_total = 0;
  finalize_processed = 0;
  completed = false;
}

// Finalizing must be cleared before this call, as run_pass does, because progress() looks at that
// flag before it looks at completed.
void IndexStats::record_completion(const std::string& index_type, double duration_seconds,
                                   long long files_processed_count, long long errors_count) {
  last_index_type = index_type;
  last_index_completed_at = local_iso_now();
  last_index_duration_seconds = round_decimals(duration_seconds, 2);
  last_index_files_processed = files_processed_count;
  last_index_errors = errors_count;
  // The rate uses the unrounded duration: 120 files in 8 s give 15.0. A pass without files or of a
  // millisecond or less has no rate, and the reset drops the one left by the pass before.
  if (duration_seconds > 0.001 && files_processed_count > 0) {
    last_index_files_per_second = round_decimals(static_cast<double>(files_processed_count) / duration_seconds, 1);
  } else {
    last_index_files_per_second.reset();
  }
  completed = true;
}

std::optional<LastIndexInfo> IndexStats::get_last_index_info() const {
  // record_completion sets the type together with the other fields, so its absence means that no
  // pass has completed.
  if (!last_index_type) return std::nullopt;
  // An absent field becomes the monostate alternative, so its key stays in the list;
  // files_per_second can be absent after a completed pass.
  auto text = [](const std::optional<std::string>& v) -> LastIndexValue { return v ? LastIndexValue(*v) : LastIndexValue(); };
  auto real = [](const std::optional<double>& v) -> LastIndexValue { return v ? LastIndexValue(*v) : LastIndexValue(); };
  auto integer = [](const std::optional<long long>& v) -> LastIndexValue { return v ? LastIndexValue(*v) : LastIndexValue(); };
  return LastIndexInfo{{"type", text(last_index_type)},
                       {"completed_at", text(last_index_completed_at)},
                       {"duration_seconds", real(last_index_duration_seconds)},
                       {"files_processed", integer(last_index_files_processed)},
                       {"files_per_second", real(last_index_files_per_second)},
                       {"errors", integer(last_index_errors)}};
}

std::string local_iso_now() {
  auto now = std::chrono::system_clock::now();
  // Seconds and fraction come from one clock reading, so they belong together: 1,500,000
  // microseconds split into second 1 and ".500000".
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  long fraction = static_cast<long>(micros % 1'000'000);
  std::tm local{};
  // The reentrant form fills our own struct; localtime's shared one could be overwritten by
  // another thread.
  localtime_r(&seconds, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  std::string text(buffer);
  if (fraction != 0) text += fmt::format(".{:06d}", fraction);
  return text;
}

double round_decimals(double value, int digits) {
  if (!std::isfinite(value)) return value;
  // glibc's printf rounds the exact binary value, ties to even, as Python's round does.
  char buffer[400];
  // The largest double has 309 digits before the point, so the buffer has ample room for the one
  // or two decimals asked for here. 2.675 at two digits gives 2.67, since the stored double lies
  // just below the tie.
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  return std::strtod(buffer, nullptr);
}

AdaptiveBatchConfig AdaptiveBatchConfig::from_env(long long repo_file_count) {
  AdaptiveBatchConfig config;
  if (const char* text = env_text("ZORVANE_BATCH_SIZE_MIN")) {
    if (auto value = parse_int(text)) config.min_batch_size = clamp_to_int(*value);
  }
  if (const char* text = env_text("ZORVANE_BATCH_SIZE_MAX")) {
    if (auto value = parse_int(text)) config.max_batch_size = clamp_to_int(*value);
  }
  // The maximum wins a conflict: 50 and 20 become 20 and 20. The clamp at the end relies on this
  // order.
  if (config.min_batch_size > config.max_batch_size) config.min_batch_size = config.max_batch_size;
  const char* initial = env_text("ZORVANE_BATCH_SIZE_INITIAL");
  // A set but unreadable initial size keeps the default of 10; the file count is not consulted
  // then.
  if (initial != nullptr) {
    if (auto value = parse_int(initial)) config.initial_batch_size = clamp_to_int(*value);
  } else if (repo_file_count > 0) {
    config.initial_batch_size = repo_file_count < 100 ? 5 : repo_file_count < 1000 ? 10 : repo_file_count < 10000 ? 25 : 50;
  }
  // The limits also bind the size chosen by file count: 20,000 files suggest 50, but a maximum of
  // 30 makes it 30.
  config.initial_batch_size =
      std::max(config.min_batch_size, std::min(config.initial_batch_size, config.max_batch_size));
  return config;
}

// Takes the initial size unchecked; from_env has already brought it within the limits.
BatchSizeController::BatchSizeController(AdaptiveBatchConfig config_value)
    : config(config_value), current_batch_size(config_value.initial_batch_size) {}

// Errors shrink the size at once. Otherwise the mean throughput decides, once there are enough
// samples and enough batches since the last change.
void BatchSizeController::record_batch(long long files_processed, double elapsed_seconds, bool had_errors) {
  if (elapsed_seconds <= 0 || files_processed <= 0) return;
  double throughput = static_cast<double>(files_processed) / elapsed_seconds;
  samples_.push_back(throughput);
  ++batches_since_adjustment_;
  last_batch_had_errors_ = had_errors;
  auto scaled = [this](double factor) { return static_cast<int>(std::trunc(current_batch_size * factor)); };
  // Halves by default, without waiting for samples or cooldown. The samples go too, since they
  // were measured at the old size.
  if (had_errors) {
    current_batch_size = std::max(config.min_batch_size, scaled(config.error_decrease_factor));
    samples_.clear();
    batches_since_adjustment_ = 0;
    pass_records_logger().logf(logging::LogLevel::debug, "Batch size decreased to %d due to errors", current_batch_size);
    return;
  }
  if (static_cast<int>(samples_.size()) < config.min_samples_for_adjustment) return;
  if (batches_since_adjustment_ < config.cooldown_batches) return;
  // A plain mean over batches, not weighted by their files: rates of 12, 6 and 3 files/s average
  // 7, below the default low target of 10, so a size of 10 drops to 7.
  double avg_throughput = std::accumulate(samples_.begin(), samples_.end(), 0.0) / static_cast<double>(samples_.size());
  if (avg_throughput > config.target_throughput_high) {
    current_batch_size = std::min(config.max_batch_size, scaled(config.increase_factor));
    pass_records_logger().logf(logging::LogLevel::debug, "Batch size increased to %d (throughput: %.1f files/s)", current_batch_size,
                               avg_throughput);
    samples_.clear();
    batches_since_adjustment_ = 0;
  } else if (avg_throughput < config.target_throughput_low) {
    current_batch_size = std::max(config.min_batch_size, scaled(config.decrease_factor));
    pass_records_logger().logf(logging::LogLevel::debug, "Batch size decreased to %d (throughput: %.1f files/s)", current_batch_size,
                               avg_throughput);
    samples_.clear();
    batches_since_adjustment_ = 0;
  }
  // Reached with samples left only while throughput stays between the targets. The 21st sample
  // cuts the list to the newest 10, so old batches stop weighing on the mean.
  if (samples_.size() > 20) samples_.erase(samples_.begin(), samples_.end() - 10);
}

}  // namespace vantel_zorvane::indexing
