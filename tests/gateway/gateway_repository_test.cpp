// The choice of repository per call: the call's repo_root, the command line's repository,
// the host's roots, the working directory's repository; refusals outside the workspace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gateway_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantel_zorvane::gateway {
namespace {

namespace fs = std::filesystem;
using testing::GatewaySession;
using testing::result_text;

// Declares the roots capability, which is what lets the gateway ask this host for roots/list. The
// answer has the id "init" and must be read before later messages.
Json initialize_with_roots() {
  return {{"jsonrpc", "2.0"},
          {"id", "init"},
          {"method", "initialize"},
          {"params", {{"capabilities", {{"roots", {{"listChanged", true}}}}}}}};
}

std::string file_uri(const fs::path& path) { return "file://" + path.string(); }

// Two repositories, a plain folder, and a link from inside the first out to the second.
class RepositoryChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::git_init_plain(at("one"));
    fs::create_directories(at("one/src/deep"));
    testing::git_init_plain(at("two"));
    fs::create_directories(at("plain"));
    // As text, one/link-out lies inside the first repository, but it leads to the second. Only a
    // check that resolves links can tell them apart.
    fs::create_directory_symlink(at("two"), at("one/link-out"));
  }
  fs::path at(const std::string& relative) const { return temp_.path() / relative; }

  // Initializes with roots, starts a call, answers the roots request and gives the call's
  // answer.
  Json call_with_roots(GatewaySession& session, const Json& roots, const Json& arguments) {
    session.send(initialize_with_roots());
    EXPECT_EQ(session.next()["id"], "init");
    session.send({{"jsonrpc", "2.0"},
                  {"id", "call"},
                  {"method", "tools/call"},
                  {"params", {{"name", "search"}, {"arguments", arguments}}}});
    // The gateway asks for the roots before it answers the call. The id ends in 1 because this is
    // the session's first roots request, so this helper works once per session and only before any
    // other such request.
    const Json asked = session.next();
    EXPECT_EQ(asked, (Json{{"jsonrpc", "2.0"}, {"id", "vantel-roots-1"}, {"method", "roots/list"}}));
    session.send({{"jsonrpc", "2.0"}, {"id", "vantel-roots-1"}, {"result", {{"roots", roots}}}});
    return session.next();
  }

 private:
  test_support::TempDir temp_;
};

TEST_F(RepositoryChoice, TwoRootsInOneRepositoryAndANonFileRootChooseThatRepository) {
  GatewayOptions options;
  // The plain folder holds no repository, so the answer can only come from the roots.
  options.cwd = at("plain");
  GatewaySession session(options);
  // Five entries go in and one repository comes out: the folder and its subfolder lead to the same
  // root, while the other scheme, the bare string and the numeric uri are passed over without
  // failing the call.
  const Json answer = call_with_roots(
      session,
      Json::array({{{"uri", file_uri(at("one"))}}, {{"uri", "vscode-vfs://github/owner/repo"}},
                   {{"uri", file_uri(at("one/src/deep"))}}, "not an object", {{"uri", 5}}}),
      {{"query", "echo"}});
  // The echoed text is the repository's path, a space and the params. Comparing up to the space
  // keeps a longer path with the same beginning from matching.
  EXPECT_EQ(result_text(answer).substr(0, at("one").string().size() + 1), at("one").string() + " ");
  // A subfolder of a root is inside the workspace; the answer is its repository root.
  const Json sub = session.call("sub", "search", {{"query", "echo"}, {"repo_root", at("one/src/deep").string()}});
  EXPECT_TRUE(result_text(sub).starts_with(at("one").string() + " {")) << result_text(sub);
  // The worker never sees repo_root.
  EXPECT_EQ(result_text(sub).find("repo_root"), std::string::npos);
}

TEST_F(RepositoryChoice, RootsInTwoRepositoriesAreRefusedListingBoth) {
  GatewayOptions options;
  options.cwd = at("plain");
  GatewaySession session(options);
  const Json answer = call_with_roots(
      session, Json::array({{{"uri", file_uri(at("two"))}}, {{"uri", file_uri(at("one"))}}}), {{"query", "echo"}});
  EXPECT_EQ(answer["result"]["isError"], true);
  // The repositories are listed in the order the host sent them, not sorted.
  EXPECT_EQ(result_text(answer), "The host shares several repositories (" + at("two").string() + ", " +
                                     at("one").string() + "). Pass repo_root to choose one.");
  // Naming one of them works.
  const Json chosen = session.call("chosen", "search", {{"query", "echo"}, {"repo_root", at("two").string()}});
  EXPECT_TRUE(result_text(chosen).starts_with(at("two").string() + " ")) << result_text(chosen);
}

// The host can share roots and even announces a change, yet repo_root from the options settles the
// choice.
TEST_F(RepositoryChoice, ACommandLineRepositorySendsNoRootsRequest) {
  GatewayOptions options;
  options.repo_root = at("two");
  options.cwd = at("plain");
  GatewaySession session(options);
  session.send(initialize_with_roots());
  session.next();
  session.send({{"jsonrpc", "2.0"}, {"method", "notifications/roots/list_changed"}});
  // call() returns whatever the gateway writes next, so a roots/list request sent before the
  // answer would be taken for the answer and fail the test.
  const Json answer = session.call(1, "search", {{"query", "echo"}});
  EXPECT_TRUE(result_text(answer).starts_with(at("two").string() + " ")) << result_text(answer);
  session.finish();
}

TEST_F(RepositoryChoice, RootsThatNeverAnswerFallBackToTheWorkingDirectoryAfterTheLimit) {
  GatewayOptions options;
  // A subfolder of the repository; the expected answer is its root.
  options.cwd = at("one/src");
  options.roots_timeout_s = 0.3;
  GatewaySession session(options);
  session.send(initialize_with_roots());
  session.next();
  session.send({{"jsonrpc", "2.0"}, {"id", "c"}, {"method", "tools/call"}, {"params", {{"name", "search"}, {"arguments", {{"query", "e"}}}}}});
  EXPECT_EQ(session.next()["method"], "roots/list");
  const auto started = std::chrono::steady_clock::now();
  const Json answer = session.next();
  // The clock starts only after the request has been read here, a little later than the gateway's
  // own wait of 300 ms, so the bound is set lower, at 250 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  EXPECT_TRUE(result_text(answer).starts_with(at("one").string() + " ")) << result_text(answer);
  // The late answer finds nobody waiting and is dropped; the next change asks again.
  session.send({{"jsonrpc", "2.0"}, {"id", "vantel-roots-1"}, {"result", {{"roots", Json::array()}}}});
  session.send({{"jsonrpc", "2.0"}, {"method", "notifications/roots/list_changed"}});
  // The change alone triggers this request, with no call waiting. The new number tells its answer
  // from a late one to the first.
  EXPECT_EQ(session.next(), (Json{{"jsonrpc", "2.0"}, {"id", "vantel-roots-2"}, {"method", "roots/list"}}));
}

TEST_F(RepositoryChoice, ALateAnswerToAnOlderRootsRequestNeverReplacesANewerOne) {
  GatewayOptions options;
  options.cwd = at("plain");
  GatewaySession session(options);
  session.send(initialize_with_roots());
  session.next();
  // Here the roots are asked for as soon as the host says it is initialized, without a call.
  session.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  EXPECT_EQ(session.next(), (Json{{"jsonrpc", "2.0"}, {"id", "vantel-roots-1"}, {"method", "roots/list"}}));
  session.send({{"jsonrpc", "2.0"}, {"method", "notifications/roots/list_changed"}});
  EXPECT_EQ(session.next(), (Json{{"jsonrpc", "2.0"}, {"id", "vantel-roots-2"}, {"method", "roots/list"}}));
  session.send({{"jsonrpc", "2.0"}, {"id", "vantel-roots-2"}, {"result", {{"roots", {{{"uri", file_uri(at("one"))}}}}}}});
  // The stale list names two repositories on purpose: had it replaced the newer one, the calls
  // below would be refused for sharing several repositories instead of answered from the first.
  const Json stale = {{"roots", {{{"uri", file_uri(at("one"))}}, {{"uri", file_uri(at("two"))}}}}};
  session.send({{"jsonrpc", "2.0"}, {"id", "vantel-roots-1"}, {"result", stale}});
  // Each call comes after the stale answer was read; the lists hold the newer roots throughout.
  for (int id = 1; id <= 10; ++id) {
    const Json answer = session.call(id, "search", {{"query", "echo"}});
    EXPECT_TRUE(result_text(answer).starts_with(at("one").string() + " ")) << result_text(answer);
  }
  session.finish();
}

TEST_F(RepositoryChoice, ARequestedRepoRootIsCheckedAgainstTheWorkspaceHoweverItIsSpelled) {
  // Makes "~/src" mean one/src. It is set before the session starts its thread.
  test_support::ScopedEnv home("HOME", at("one").string());
  GatewayOptions options;
  options.cwd = at("one/src");  // the workspace: repository one
  GatewaySession session(options);
  struct Case {
    Json repo_root;
    std::string answer;  // the refusal, or the repository that answers
  };
  // A refusal quotes the path as the caller spelled it, then the folders allowed, here just
  // repository one.
  const std::string outside = " is outside the folders this session may use (" + at("one").string() +
                              "). Pass repo_root inside one of them, or add the folder to the host's workspace.";
  // The NUL case passes its length, 8, since a plain literal would end at the NUL. The long path
  // is 10001 characters, one over the limit. The quoted path is cut to 79 characters plus an
  // ellipsis. Null counts as not given, and surrounding blanks are trimmed. The "one/../two" and
  // link-out cases begin with an allowed folder's text but lead outside it.
  const Case cases[] = {
      {7, "repo_root must be a non-empty path string."},
      {"", "repo_root must be a non-empty path string."},
      {"  \t ", "repo_root must be a non-empty path string."},
      {"relative/path", "repo_root must be an absolute path: relative/path"},
      {std::string("/a\0/evil", 8), "repo_root must not hold a NUL character."},
      {"/" + std::string(10000, 'a'), "repo_root must be at most 10000 characters."},
      {std::string(79, 'r') + "/tail", "repo_root must be an absolute path: " + std::string(79, 'r') + "\u2026"},
      {nullptr, at("one").string()},
      {"  " + at("one/src/deep").string() + " ", at("one").string()},
      {"~/src", at("one").string()},
      {at("one/../two").string(), at("one/../two").string() + outside},
      {at("two").string(), at("two").string() + outside},
      {at("one/link-out").string(), at("one/link-out").string() + outside},
      {at("plain").string(), at("plain").string() + outside},
      {"/proc/self", "/proc/self" + outside},
  };
  int id = 0;
  for (const auto& c : cases) {
    const Json answer = session.call(++id, "search", {{"query", "echo"}, {"repo_root", c.repo_root}});
    const std::string text = result_text(answer);
    // Tells the two kinds of expectation apart: a repository is an absolute path without spaces,
    // while a refusal that starts with a path has spaces after it. The temporary folder's own path
    // must therefore hold no space.
    if (c.answer.starts_with("/") && c.answer.find(' ') == std::string::npos) {
      EXPECT_TRUE(text.starts_with(c.answer + " ")) << c.repo_root << ": " << text;
      EXPECT_FALSE(answer["result"].contains("isError"));
    } else {
      EXPECT_EQ(text, c.answer) << c.repo_root;
      EXPECT_EQ(answer["result"]["isError"], true);
    }
  }
  session.finish();
  // Refused calls never reached the worker.
  std::size_t forwarded = 0;
  // Connects and closes are recorded too, so only events that begin with "request " count.
  for (const auto& event : session.record.events()) forwarded += event.starts_with("request ");
  // The three are null, the padded path to one/src/deep and "~/src".
  EXPECT_EQ(forwarded, 3u);
}

// With no repository, no roots and a plain working directory there is no workspace to be outside
// of, so an explicit repo_root decides.
TEST_F(RepositoryChoice, AServerPointedNowhereAcceptsAnyRepositoryButNoSystemPath) {
  GatewayOptions options;
  options.cwd = at("plain");
  GatewaySession session(options);
  const Json nowhere = session.call(1, "search", {{"query", "echo"}});
  EXPECT_TRUE(result_text(nowhere).starts_with("vantel-zorvane does not know which repository to use")) << result_text(nowhere);
  const Json any = session.call(2, "search", {{"query", "echo"}, {"repo_root", at("two").string()}});
  EXPECT_TRUE(result_text(any).starts_with(at("two").string() + " ")) << result_text(any);
  const Json none = session.call(3, "search", {{"query", "echo"}, {"repo_root", at("plain").string()}});
  // The plain folder is allowed here, so the refusal is about the missing repository, not about
  // the workspace.
  EXPECT_EQ(result_text(none), at("plain").string() +
                                   " is not inside a git repository (no .git in it or any parent). vantel-zorvane "
                                   "indexes git repositories: pass repo_root pointing into one.");
  // System paths are refused even when no workspace limits the choice, and with a reason of their
  // own.
  const Json device = session.call(4, "search", {{"query", "echo"}, {"repo_root", "/dev/shm"}});
  EXPECT_TRUE(result_text(device).starts_with("/dev/shm is a system, device or network path")) << result_text(device);
}

}  // namespace
}  // namespace vantel_zorvane::gateway
