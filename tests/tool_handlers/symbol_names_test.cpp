// The symbol tool over a real indexed repository where names are not unique: a name several
// symbols answer picks none of them and lists them best first, TypeScript private members
// resolve by their "#" names, and references tell the guessed uses from the proven ones.
#include <gtest/gtest.h>

#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/symbols.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::IndexerFixture;

// A fresh repository built around clashing names: three dispatch_request in one file, render in
// two classes, timeout as both field and function, and #retry beside a plain retry. SetUp writes
// and indexes it, and ask queries the symbol tool over it.
class SymbolNames : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("app/__init__.py", "");
    write("app/views.py",
          "class View:\n"
          "    def dispatch_request(self):\n"
          "        raise NotImplementedError\n\n\n"
          "class MethodView(View):\n"
          "    def dispatch_request(self, *args):\n"
          "        return None\n\n\n"
          "def dispatch_request(view):\n"
          "    return view\n");
    // show calls render on a value it has just built, so the class behind the call can be read
    // from the code. print_pdf does the same for PdfView.
    write("app/html_view.py",
          "class HtmlView:\n"
          "    def render(self):\n"
          "        return '<p>'\n\n\n"
          "def show():\n"
          "    return HtmlView().render()\n");
    write("app/pdf_view.py",
          "class PdfView:\n"
          "    def render(self):\n"
          "        return b'%PDF'\n\n\n"
          "def print_pdf():\n"
          "    return PdfView().render()\n");
    // Nothing tells the type of view, so this call could reach the render of either class. It is
    // the one use that must come out as a guess.
    write("app/publish.py", "def publish(view):\n    return view.render()\n");
    write("web/options.ts",
          "export class Options {\n  timeout = 10;\n}\n\n"
          "export default function timeout(ms: number): number {\n  return ms;\n}\n");
    // The public retry differs from the private #retry by the hash alone, so a lookup that dropped
    // the hash would mix them up.
    write("web/ky.ts",
          "export class Ky {\n"
          "  #attempts = 0;\n\n"
          "  #retry(run: () => number): number {\n"
          "    this.#attempts += 1;\n"
          "    return run();\n"
          "  }\n\n"
          "  fetch(): number {\n"
          "    return this.#retry(() => 1);\n"
          "  }\n"
          "}\n\n"
          "export function retry(): number {\n  return 0;\n}\n");
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  // Normalizes and binds the arguments, then calls the handler directly. No finish_answer runs, so
  // the next steps the tests read are those the handler wrote. A key in more replaces action or
  // fqn if it has the same name.
  Json ask(const std::string& action, const std::string& fqn, const Json& more = Json::object()) {
    Json arguments = {{"action", action}, {"fqn", fqn}};
    for (const auto& [key, value] : more.items()) arguments[key] = value;
    const Json bound = tools::bind_arguments("symbol", tools::normalize_arguments("symbol", arguments).arguments);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    return handle_symbol_call(tools::handler_kwargs(symbol_handler_signature(), bound, std::move(context)));
  }
  // A row without the key yields an empty string, so the result keeps one entry for each row and a
  // missing value shows up as a mismatch.
  static std::vector<std::string> values_of(const Json& rows, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.value(key, ""));
    return out;
  }
};

TEST_F(SymbolNames, ANameSeveralSymbolsAnswerPicksNoneAndListsThemBestFirst) {
  const std::vector<std::string> dispatchers = {"app.views.dispatch_request", "app.views.View.dispatch_request",
                                                "app.views.MethodView.dispatch_request"};
  // A path in front of the name narrows the search to that file and no further: app/views.py still
  // holds three answers, so the first two cases stay ambiguous.
  const struct {
    std::string action;
    std::string name;
    std::vector<std::string> candidates;
  } cases[] = {
      {"detail", "app/views.py:dispatch_request", dispatchers},
      {"references", "app/views.py:dispatch_request", dispatchers},
      {"callers", "dispatch_request", dispatchers},
      {"detail", "render", {"app.html_view.HtmlView.render", "app.pdf_view.PdfView.render"}},
  };
  for (const auto& c : cases) {
    const Json answer = ask(c.action, c.name);
    SCOPED_TRACE(c.action + " " + c.name + ": " + answer.dump());
    EXPECT_EQ(answer.value("found", true), false);
    EXPECT_EQ(answer.value("ambiguous", false), true);
    // An ambiguous answer must not carry data of one candidate, or a caller could take it for the
    // symbol it asked about.
    EXPECT_FALSE(answer.contains("fqn"));
    EXPECT_FALSE(answer.contains("references"));
    EXPECT_FALSE(answer.contains("callers"));
    EXPECT_EQ(values_of(answer.value("candidates", Json::array()), "fqn"), c.candidates);
    EXPECT_EQ(answer.value("candidate_count", 0), static_cast<int>(c.candidates.size()));
    // The step repeats the action on the best candidate.
    const Json steps = answer.value(std::string(NEXT_STEPS_KEY), Json::array());
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0]["args"], (Json{{"action", c.action}, {"fqn", c.candidates.front()}}));
  }
  // The default-exported function comes before the field of the same name.
  const Json timeout = ask("detail", "web/options.ts:timeout");
  ASSERT_EQ(timeout.value("candidates", Json::array()).size(), 2u) << timeout;
  EXPECT_EQ(timeout["candidates"][0]["kind"], "function") << timeout;
  EXPECT_NE(timeout["candidates"][1]["kind"], "function") << timeout;
  // A name only one symbol answers still resolves, and a stored fqn is never ambiguous.
  EXPECT_EQ(ask("detail", "MethodView.dispatch_request")["fqn"], "app.views.MethodView.dispatch_request");
  EXPECT_EQ(ask("detail", "app/html_view.py:render")["fqn"], "app.html_view.HtmlView.render");
  EXPECT_EQ(ask("detail", "app/views.py:View.dispatch_request")["fqn"], "app.views.View.dispatch_request");
  // Its last part alone matches three symbols, yet the full stored name picks the function.
  EXPECT_EQ(ask("detail", "app.views.dispatch_request")["found"], true);
}

TEST_F(SymbolNames, TypeScriptPrivateMembersResolveByTheirNames) {
  const std::string retry = scalar("SELECT fqn FROM symbols WHERE name = '#retry'");
  ASSERT_TRUE(retry.ends_with("Ky.#retry")) << retry;
  // The tail, the bare name, path:name and the full fqn must all land on the private member. Plain
  // retry is also stored, so the fqn is checked and not just found.
  for (const std::string& name : std::vector<std::string>{"Ky.#retry", "#retry", "web/ky.ts:#retry", retry}) {
    const Json detail = ask("detail", name);
    EXPECT_EQ(detail["found"], true) << name << ": " << detail;
    EXPECT_EQ(detail["fqn"], retry) << name << ": " << detail;
    EXPECT_FALSE(detail.contains("did_you_mean")) << name;
  }
  const Json attempts = ask("detail", "Ky.#attempts");
  EXPECT_EQ(attempts["found"], true) << attempts;
  EXPECT_EQ(attempts["name"], "#attempts") << attempts;
  // Its uses and callers are those of any member.
  const Json references = ask("references", "Ky.#retry");
  ASSERT_EQ(references["references"].size(), 1u) << references;
  EXPECT_EQ(references["references"][0]["caller"], "web.ky.Ky.fetch") << references;
  EXPECT_EQ(values_of(ask("callers", "Ky.#retry")["callers"], "fqn"), std::vector<std::string>{"web.ky.Ky.fetch"});
  // "Type#method" still names a member.
  EXPECT_EQ(ask("detail", "Ky#fetch")["name"], "fetch");
}

TEST_F(SymbolNames, EveryReferenceRowCarriesItsResolutionAndTheGuessesAreCounted) {
  // Both totals run across the two classes, because the one guessed edge may be tied to either.
  // show and print_pdf give one proven row each, and the call in publish adds one guessed row to
  // one of the two lists, so both sums are 1.
  std::int64_t guessed_rows = 0;
  std::int64_t guessed_counted = 0;
  for (const std::string fqn : {"app.html_view.HtmlView.render", "app.pdf_view.PdfView.render"}) {
    const Json answer = ask("references", fqn);
    SCOPED_TRACE(answer.dump());
    // The count must be present even in the answer of the class that got no guess.
    ASSERT_TRUE(answer.contains("guessed_count"));
    guessed_counted += answer["guessed_count"].get<std::int64_t>();
    std::int64_t proven = 0;
    for (const auto& row : answer["references"]) {
      ASSERT_TRUE(row.contains("resolution")) << row;
      const std::string resolution = row["resolution"];
      // These two resolutions mark a guess. A proven row may leave out the guessed flag, since the
      // comparison below takes a missing flag as false.
      const bool guess = resolution == "ambiguous" || resolution == "model";
      EXPECT_EQ(row.value("guessed", false), guess) << row;
      if (guess) {
        ++guessed_rows;
        EXPECT_EQ(row.value("caller", ""), "app.publish.publish") << row;
      } else {
        ++proven;
      }
    }
    // Each class's own caller is a proven use.
    EXPECT_EQ(proven, 1);
  }
  // The call on a value bound by name only is a guess, and counted as one.
  EXPECT_EQ(guessed_rows, 1);
  EXPECT_EQ(guessed_counted, 1);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
