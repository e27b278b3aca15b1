/*
 * Tracks the requests in flight and ties each to the context value that code working for it reads.
 * A scope made by `track` sets `current_request` and appends an entry; threads then put their ids
 * on the shared request object, and `snapshot`, `take_overdue` and `stack_text` read them back.
 * The list has no lock and relies on the loop thread, while each request's thread ids sit behind
 * its own mutex.
 */
#include "vantel_zorvane/runtime/inflight.h"
#include <cmath>

#include <sstream>

namespace vantel_zorvane::runtime {

ContextVar<std::shared_ptr<InflightRequest>> current_request("zorvane_current_request", nullptr);

void InflightRequest::add_thread(std::thread::id id) {
  std::lock_guard lock(threads_mutex_);
  threads_.insert(id);
}

void InflightRequest::discard_thread(std::thread::id id) {
  std::lock_guard lock(threads_mutex_);
  // Erases through the iterator to remove one occurrence: erasing by value would drop every equal
  // id of the multiset, so a thread added twice and discarded once would vanish.
  auto it = threads_.find(id);
  if (it != threads_.end()) threads_.erase(it);
}

std::vector<std::thread::id> InflightRequest::threads() const {
  std::lock_guard lock(threads_mutex_);
  return {threads_.begin(), threads_.end()};
}

namespace {

nlohmann::ordered_json id_json(const RequestId& id) {
  if (const auto* number = std::get_if<std::int64_t>(&id)) return *number;
  if (const auto* text = std::get_if<std::string>(&id)) return *text;
  return nullptr;
}

std::string thread_text(std::thread::id id) {
  std::ostringstream out;
  out << id;
  return out.str();
}

}  // namespace

InflightRegistry::Tracked::Tracked(InflightRegistry& registry, std::shared_ptr<InflightRequest> request)
    : registry_(registry), request_(std::move(request)), token_(current_request.set(request_)) {
  registry_.requests_.push_back({request_, false});
}

InflightRegistry::Tracked::~Tracked() {
  // Matches by pointer, so two requests with the same client and id stay separate entries.
  registry_.requests_.remove_if([this](const Entry& entry) { return entry.request == request_; });
  current_request.reset(token_);
}

InflightRegistry::Tracked InflightRegistry::track(std::int64_t client, RequestId request_id, std::string tool,
                                                  nlohmann::json action) {
  return Tracked(*this, std::make_shared<InflightRequest>(client, std::move(request_id), std::move(tool),
                                                          std::move(action), now_()));
}

nlohmann::ordered_json InflightRegistry::snapshot(std::optional<double> older_than_s,
                                                  const std::shared_ptr<InflightRequest>& exclude) const {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  const auto now = now_();
  for (const auto& entry : requests_) {
    const auto& request = entry.request;
    if (request == exclude) continue;
    // One reading of the clock serves the whole list. The filter below compares this exact age,
    // while the output rounds it to a tenth: 12.34 s gives 123.4, then 123, then 12.3.
    const double age = Seconds(now - request->started).count();
    if (older_than_s && age < *older_than_s) continue;
    nlohmann::ordered_json threads = nlohmann::ordered_json::array();
    for (auto id : request->threads()) threads.push_back(thread_text(id));
    out.push_back({{"client", request->client},
                   {"request_id", id_json(request->request_id)},
                   {"tool", request->tool},
                   {"action", request->action},
                   {"age_s", std::round(age * 10.0) / 10.0},
                   {"threads", threads}});
  }
  return out;
}

std::vector<std::shared_ptr<InflightRequest>> InflightRegistry::take_overdue(double age_s) {
  std::vector<std::shared_ptr<InflightRequest>> overdue;
  const auto now = now_();
  for (auto& entry : requests_) {
    if (entry.reported || Seconds(now - entry.request->started).count() < age_s) continue;
    // The mark stays with the entry, so a request skipped at 29.9 s with a limit of 30 is given by
    // a later call, and then not again.
    entry.reported = true;
    overdue.push_back(entry.request);
  }
  return overdue;
}

std::string stack_text(const InflightRequest& request) {
  const auto threads = request.threads();
  if (threads.empty()) return "no lane thread";
  std::string text;
  for (auto id : threads) {
    if (!text.empty()) text += "\n";
    text += "thread " + thread_text(id);
  }
  return text;
}

}  // namespace vantel_zorvane::runtime
