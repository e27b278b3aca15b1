// A parse worker with bad habits, chosen by its first argument, for the tests of the
// daemon's side of the parse workers. Where it answers, it answers with a small result that
// names the file, built without parsing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "vantel_zorvane/parsing/parse_worker.h"

namespace {

using namespace vantel_zorvane::parsing;
using nlohmann::json;

json greeting(int version = PROTOCOL_VERSION) { return json::array({"ready", version, static_cast<int>(::getpid())}); }

json echo(const json& request) {
  ParseResult result;
  result.path = request[3].get<std::string>();
  result.language = request[2].get<std::string>();
  result.content_hash = "echo";
  return json::array({"ok", parse_result_message(result)});
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

// Serves requests with `answer` until the input ends.
template <class Answer>
int serve(Answer answer) {
  write_frame(STDOUT_FILENO, greeting());
  int served = 0;
  while (auto request = read_frame(STDIN_FILENO)) answer(*request, served++);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "wrong-version") {
    write_frame(STDOUT_FILENO, greeting(2));
    while (read_frame(STDIN_FILENO)) {
    }
    return 0;
  }
  if (mode == "no-greeting") hang();
  if (mode == "exit") return 3;
  if (mode == "die-on-file") return serve([](const json&, int) { ::_exit(7); });
  if (mode == "die-once") {
    // Dies over its first file when the marker file does not exist yet.
    const int fd = ::open(argv[2], O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return serve([](const json&, int) { ::_exit(9); });
    }
    return serve([](const json& request, int) { write_frame(STDOUT_FILENO, echo(request)); });
  }
  if (mode == "exit-after-one") {
    return serve([](const json& request, int) {
      write_frame(STDOUT_FILENO, echo(request));
      ::_exit(0);
    });
  }
  if (mode == "hang") return serve([](const json&, int) { hang(); });
  if (mode == "fail") return serve([](const json&, int) { write_frame(STDOUT_FILENO, json::array({"error", "ValueError: boom"})); });
  if (mode == "odd-replies") {
    // By file path: "one" gets one item, "three" three items, "text" ("ok", text), else a result.
    return serve([](const json& request, int) {
      const std::string path = request[3].get<std::string>();
      if (path == "one") {
        write_frame(STDOUT_FILENO, json::array({"ok"}));
      } else if (path == "three") {
        write_frame(STDOUT_FILENO, json::array({"ok", 1, 2}));
      } else if (path == "text") {
        write_frame(STDOUT_FILENO, json::array({"ok", "not a result"}));
      } else {
        write_frame(STDOUT_FILENO, echo(request));
      }
    });
  }
  if (mode == "stderr") {
    // Writes awkward log output before answering each file: a 20000-byte line whose first
    // 8192-byte piece ends inside a two-byte character, blank lines, a CRLF line.
    return serve([](const json& request, int) {
      std::string out = std::string(8191, 'a') + "\xC3\xA9" + std::string(20000 - 8193, 'b') + "\n";
      out += "   \n\nplain line\r\n";
      [[maybe_unused]] auto written = ::write(STDERR_FILENO, out.data(), out.size());
      write_frame(STDOUT_FILENO, echo(request));
    });
  }
  return 2;
}
