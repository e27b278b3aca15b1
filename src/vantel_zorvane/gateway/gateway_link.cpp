/*
 * Names the link states and supplies the link used where no worker can be reached. Its factory
 * ignores the repository, and connects and requests fail alike, while closing succeeds.
 */
#include "vantel_zorvane/gateway/gateway_link.h"

namespace vantel_zorvane::gateway {

std::string_view to_string(LinkState state) {
  switch (state) {
    case LinkState::idle:
      return "idle";
    case LinkState::connecting:
      return "connecting";
    case LinkState::up:
      return "up";
    case LinkState::down:
      return "down";
    case LinkState::closed:
      return "closed";
  }
  return "idle";
}

asio::awaitable<void> UnavailableLink::ensure_connected(std::optional<double>) {
  // The co_return after the throw makes this a coroutine, so the failure appears when awaited, not
  // when called.
  throw LinkUnavailableError(reason_);
  co_return;
}

asio::awaitable<Json> UnavailableLink::request(const Json&, double) {
  throw LinkUnavailableError(reason_);
  co_return Json();
}

asio::awaitable<void> UnavailableLink::aclose() { co_return; }

LinkFactory unavailable_links() {
  return [](const std::filesystem::path&) { return std::make_unique<UnavailableLink>(NO_WORKER_LINK); };
}

}  // namespace vantel_zorvane::gateway
