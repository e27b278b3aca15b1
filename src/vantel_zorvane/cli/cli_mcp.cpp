// `vantel-zorvane mcp`: one MCP session over the process's standard streams.
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "vantel_zorvane/cli/cli.h"
#include "vantel_zorvane/config/logging_setup.h"
#include "vantel_zorvane/gateway/gateway.h"
#include "vantel_zorvane/gateway/stdio_channel.h"
#include "vantel_zorvane/gateway/worker_link.h"
#include "vantel_zorvane/logging/log_files.h"
#include "vantel_zorvane/utils/git_root.h"

namespace vantel_zorvane::cli {

namespace fs = std::filesystem;

int run_mcp(const std::string& repo) {
  // Nothing but protocol lines may reach standard output: the log goes to the gateway's own
  // file, warnings and above also to standard error.
  start_process_log("mcp");
  gateway::GatewayOptions options;
  // A folder inside a repository names that repository, as for `query --repo`; a folder in
  // none is kept as given.
  if (!repo.empty()) {
    const fs::path folder = fs::absolute(repo).lexically_normal();
    options.repo_root = utils::find_git_root(folder).value_or(folder);
  }
  options.log_dir = logging::get_log_dir().string();
  options.link_factory = gateway::worker_links();
  int code = 0;
  {
    runtime::EventLoop loop;
    gateway::StdioChannel channel;
    gateway::Gateway gateway(channel, std::move(options));
    // Handled on the loop thread, so stopping never runs inside a signal handler.
    asio::signal_set signals(loop.io(), SIGINT, SIGTERM, SIGHUP);
    std::function<void(const std::error_code&, int)> on_signal = [&](const std::error_code& error, int) {
      if (error) return;
      gateway.request_stop();
      signals.async_wait(on_signal);
    };
    signals.async_wait(on_signal);
    code = runtime::run_until_complete(loop, gateway.run(), "gateway");
    signals.cancel();
  }
  gateway::exit_past_blocked_streams(code, [] { logging::flush_logging(); });
  return code;
}

}  // namespace vantel_zorvane::cli
