/*
 * Resolves the daemon's control socket path by handing its fixed file name to runtime_socket_path.
 */
#include "vantel_zorvane/transport/daemon_control.h"

#include "vantel_zorvane/transport/local_socket.h"

namespace vantel_zorvane::transport {

std::filesystem::path control_socket_path() { return transport::runtime_socket_path(CONTROL_SOCKET_NAME); }

}  // namespace vantel_zorvane::transport
