// The tests' HTTP server on 127.0.0.1 (tests/data/embedding_server.py), run as a child
// process for one test: it serves scripted replies and records every request.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/http/http.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::test_support {

class TestHttpServer {
 public:
  TestHttpServer() {
    utils::SpawnOptions options;
    options.stdin_pipe = true;
    child_ = utils::spawn_child({"python3", std::string(VZ_TEST_DATA_DIR) + "/embedding_server.py"}, options);
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos) {
      pollfd ready{child_.stdout_fd.get(), POLLIN, 0};
      if (::poll(&ready, 1, 10000) <= 0 || ::read(child_.stdout_fd.get(), &c, 1) != 1) {
        throw std::runtime_error("the test HTTP server did not start");
      }
      line += c;
    }
    port_ = std::stoi(line);
  }
  ~TestHttpServer() {
    child_.stdin_fd.reset();
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(child_.pid, &status, WNOHANG) == 0; ++i) ::usleep(20000);
    if (::waitpid(child_.pid, &status, WNOHANG) == 0) {
      ::kill(child_.pid, SIGKILL);
      ::waitpid(child_.pid, &status, 0);
    }
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Queues replies: each {"status", "body" or "raw", "delay_s"}.
  void plan(const http::Json& replies) const {
    http::RetryPolicy once;
    once.attempts = 1;
    http::post_json(url("/__plan"), {{"replies", replies}}, once, "plan");
  }
  // From now on every request gets `outage`'s status ({"status": 503}) or no answer at all
  // ({"hang": true}); an empty object ends the outage.
  void set_outage(const http::Json& outage) const {
    http::RetryPolicy once;
    once.attempts = 1;
    http::post_json(url("/__outage"), outage, once, "outage");
  }
  // From now on answers 400 to a request whose Authorization header is not
  // `checks["authorization"]` or whose body's members are not `checks["members"]` in that
  // order; an empty object ends the checks.
  void expect(const http::Json& checks) const {
    http::RetryPolicy once;
    once.attempts = 1;
    http::post_json(url("/__expect"), checks, once, "expect");
  }
  // From now on answers the decision requests on a path ending in "/decide" by rule: each
  // choice goes to the option whose id or description holds the earliest text of `prefer`
  // ("none" when offered and nothing matches); an empty list ends the rule mode.
  void decide_by(const std::vector<std::string>& prefer, double delay_s = 0.0) const {
    http::RetryPolicy once;
    once.attempts = 1;
    http::Json rules = prefer.empty() ? http::Json::object() : http::Json{{"prefer", prefer}};
    if (!prefer.empty() && delay_s > 0) rules["delay_s"] = delay_s;
    http::post_json(url("/__decide"), rules, once, "decide");
  }
  // With `on`, from now on answers the chat calls on a path ending in "/chat/completions",
  // when no plan step waits, as model "endpoint-model-1" with a page citing the declarations
  // ("— path:L12") the last message shows, at most three; off ends the mode.
  void chat_by_grounding(bool on) const {
    http::RetryPolicy once;
    once.attempts = 1;
    http::post_json(url("/__chat"), on ? http::Json{{"cite", true}} : http::Json::object(), once, "chat");
  }
  // From now on answers every chat call on a path ending in "/chat/completions", when no plan
  // step waits, as model "endpoint-model-1" with `content`, ended for `finish_reason`
  // ("length": cut at its limit); chat_by_grounding ends the mode.
  void chat_replying(const std::string& content, const std::string& finish_reason = "stop") const {
    http::RetryPolicy once;
    once.attempts = 1;
    http::post_json(url("/__chat"), {{"content", content}, {"finish_reason", finish_reason}}, once, "chat");
  }
  // Every request served so far: {"path", "headers", "body"}.
  http::Json requests() const {
    http::RetryPolicy once;
    once.attempts = 1;
    return http::post_json(url("/__requests"), http::Json::object(), once, "requests")["requests"];
  }

 private:
  utils::SpawnedChild child_;
  int port_ = 0;
};

}  // namespace vantel_zorvane::test_support
