// The shared answer builders: the tool result text (against CPython's json.dumps), the text
// functions, the lines of code read from a real work tree, rows, pages and status, the empty
// answers and the wiki ask answer.
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "utils/text_kit_cases.h"
#include "vantel_zorvane/tool_handlers/answer/empty_answers.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_answer.h"

namespace vantel_zorvane::tool_handlers {
namespace {

// Parsing throws on malformed text, so a typo in an expected literal fails the test instead of
// comparing wrongly.
Json J(const char* text) { return Json::parse(text); }

// The fixture with each {"$bytes": hex} replaced by those raw bytes.
Json with_raw_bytes(const Json& value) {
  if (value.is_object()) {
    // The size check limits the replacement to objects holding nothing but the marker. The marker
    // is needed because the JSON parser rejects invalid UTF-8, so a fixture cannot carry such
    // bytes directly.
    if (value.size() == 1 && value.contains("$bytes")) return utils::case_tables::from_hex(value["$bytes"]);
    Json out = Json::object();
    // Items are rebuilt in their original sequence, because the key order shows in the text being
    // compared.
    for (const auto& [key, item] : value.items()) out[key] = with_raw_bytes(item);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(with_raw_bytes(item));
    return out;
  }
  return value;
}

TEST(ToolResultText, IsByteIdenticalToPythonsCompactDumpWithBadBytesReplaced) {
  const nlohmann::json table = utils::case_tables::load_case_table("answer_text_cases.json");
  // Without a minimum, an emptied table would let the loop pass with nothing checked.
  ASSERT_GE(table["cases"].size(), 8u);
  for (const nlohmann::json& c : table["cases"]) {
    SCOPED_TRACE(c["input"].get<std::string>().substr(0, 60));
    // The input is stored as JSON text inside a string because the table's own type,
    // nlohmann::json, sorts object keys. Parsing that text into Json here keeps the order the
    // expected output depends on.
    const Json answer = with_raw_bytes(Json::parse(c["input"].get<std::string>()));
    EXPECT_EQ(tool_result_text(answer), c["out"].get<std::string>());
  }
}

// JSON has no spelling for NaN or the infinities, so they become null at the top level and inside
// the nested array alike. The keys z, a, score stay as inserted.
TEST(ToolResultText, WritesNonFiniteNumbersAsNullAndKeepsKeyOrder) {
  const Json answer = {{"z", std::numeric_limits<double>::quiet_NaN()},
                       {"a", {1.5, std::numeric_limits<double>::infinity()}},
                       {"score", -std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(tool_result_text(answer), R"({"z":null,"a":[1.5,null],"score":null})");
  EXPECT_EQ(tool_result_text("abc"), "\"abc\"");
  EXPECT_EQ(tool_result_text(J(R"({"a": [1, 2], "b": null})")), R"({"a":[1,2],"b":null})");
}

// The limit includes the mark: six characters cut to 5 leave four and the mark. Length is in
// characters, so five two-byte letters cut to 4 leave three and the mark.
TEST(CutText, CountsCharactersAndDropsTheSpaceBeforeTheMark) {
  EXPECT_EQ(cut_text("abcde", 5), "abcde");
  EXPECT_EQ(cut_text("abcdef", 5), "abcd\u2026");
  // The text is 300 characters. A limit of 160 leaves room for 159, which are the 158 x and the
  // space; the space is then dropped, so the result is one character shorter than the limit.
  const std::string spaced = std::string(158, 'x') + " " + std::string(141, 'y');
  const std::string cut = cut_text(spaced, 160);
  EXPECT_EQ(cut, std::string(158, 'x') + "\u2026");
  EXPECT_EQ(cut_text("ééééé", 4), "ééé\u2026");
}

// A sentence ends at a mark followed by a space, so "1.2" does not end one but "e.g. " does. A
// blank line made of two LFs ends the paragraph, while the CRLF blank line is folded into a single
// space and the text runs on. Blank or missing text gives no value. The 500-letter word shows a
// limit of 160 characters, mark included.
TEST(FirstSentence, TakesTheFirstSentenceOfTheFirstParagraph) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"Return the total. Ignores tax.", "Return the total."},
      {"Version 1.2 is used", "Version 1.2 is used"},
      {"e.g. this", "e.g."},
      {"Really? Yes.", "Really?"},
      {"First line\ncontinues here.\n\nSecond paragraph.", "First line continues here."},
      {"No end here\r\n\r\nruns on. Yes", "No end here runs on."},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {std::string(500, 'w'), std::string(159, 'w') + "\u2026"},
  };
  for (const auto& [docstring, expected] : cases) {
    SCOPED_TRACE(docstring.value_or("(none)").substr(0, 40));
    EXPECT_EQ(first_sentence(docstring), expected);
  }
}

TEST(CodeLines, ReadsEachFileOnceAndOnlyInsideTheRoot) {
  test_support::TempDir dir;
  const auto root = dir.path() / "repo";
  std::filesystem::create_directories(root / "src");
  // Each line probes one rule: outer spaces are trimmed, an empty line still counts, a bad byte
  // becomes the replacement character, the CR before LF goes, and 300 letters are cut to 199 and
  // the mark.
  std::ofstream(root / "src/a.py") << "one\n  two  \n\nfour\xff\r\nfive\x0bsix\n" << std::string(300, 'z') << "\n";
  std::ofstream(dir.path() / "secret.txt") << "secret\n";
  // The link's own path is inside the root but its target is not, so a check on the path's text
  // alone would let it through.
  std::filesystem::create_symlink(dir.path() / "secret.txt", root / "src/link.txt");
  // Opening a pipe that has no writer blocks a plain read, so the file type must be checked before
  // opening or this test would hang.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  test_support::CapturedLog log("vantel_zorvane.tool_handlers.answer_builders");
  const auto lines = code_lines(root, {{"src/a.py", 2}, {"src/a.py", 2}, {"src/a.py", 3}, {"src/a.py", 4},
                                       {"src/a.py", 5}, {"src/a.py", 6}, {"src/a.py", 7}, {"src/a.py", 99},
                                       {"src/a.py", 0},
                                       {"../secret.txt", 1}, {"src/link.txt", 1}, {"/etc/hostname", 1},
                                       {"missing.py", 1}, {"pipe", 1}});
  const std::map<Place, std::string> expected = {
      {{"src/a.py", 2}, "two"},
      {{"src/a.py", 3}, ""},
      {{"src/a.py", 4}, "four\ufffd"},
      // Lines end at LF as the symbols' lines do: a vertical tab is text of its line.
      {{"src/a.py", 5}, "five\x0bsix"},
      {{"src/a.py", 6}, std::string(199, 'z') + "\u2026"},
  };
  // Equality on the whole map also proves that the places outside the root, the missing lines and
  // the unreadable files have no entry, not an empty one.
  EXPECT_EQ(lines, expected);
  const std::vector<std::string> messages = log.messages();
  ASSERT_EQ(messages.size(), 2u);  // the missing file and the pipe; nothing for the escapes
  // Only the start is compared, because the reason in the brackets is left open; rfind with
  // position 0 can match nowhere but at the beginning.
  EXPECT_EQ(messages[0].rfind("code_lines: missing.py is not read (", 0), 0u);
  EXPECT_EQ(messages[1], "code_lines: pipe is not read (not a regular file)");
  // With no root there is nothing to read from, and the result is an empty map.
  EXPECT_TRUE(code_lines(std::nullopt, {{"src/a.py", 1}}).empty());
}

// The name is the part after the last dot. For a name without a dot, rfind returns npos and adding
// 1 wraps to 0, so the whole string is used.
models::Symbol symbol(std::string fqn, int start, int end) {
  return models::Symbol{.name = fqn.substr(fqn.rfind('.') + 1), .kind = "method", .fqn = fqn, .start_line = start,
                        .end_line = end, .signature = "def f(self)", .docstring = "Does it. More."};
}

// The same symbol without a signature goes through each builder. Search and outline rows leave the
// missing signature out, while the details and endpoint rows write it as null, so their readers
// find the same keys each time.
TEST(Rows, SymbolRowsDropOrKeepTheirNullsAsTheyShould) {
  models::Symbol bare = symbol("app.models.Cart.total", 4, 9);
  bare.signature.reset();
  EXPECT_EQ(build_symbol_search_result(bare, "src/app/models.py").dump(),
            R"({"fqn":"app.models.Cart.total","name":"total","kind":"method","file":"src/app/models.py","line":4,"summary":"Does it."})");
  EXPECT_EQ(build_symbol_full_details(bare).dump(),
            R"({"found":true,"fqn":"app.models.Cart.total","name":"total","kind":"method","file":null,"start_line":4,)"
            R"("end_line":9,"signature":null,"is_export":false,"docstring":"Does it. More.","docstring_truncated":false})");
  // The module prefix is removed from the name, giving Cart.total. The end line appears here
  // because 9 differs from 4; in the next case start and end are both 3 and it is left out.
  EXPECT_EQ(build_outline_row(bare, "app.models").dump(),
            R"({"name":"Cart.total","kind":"method","line":4,"end_line":9,"summary":"Does it."})");
  // An empty module leaves the name whole. The raw string needs the delimiter j because its text
  // contains a closing bracket followed by a quote, which would otherwise end it.
  EXPECT_EQ(build_outline_row(symbol("app.f", 3, 3), "").dump(),
            R"j({"name":"app.f","kind":"method","line":3,"signature":"def f(self)","summary":"Does it."})j");
  EXPECT_EQ(build_api_endpoint(bare).dump(),
            R"({"fqn":"app.models.Cart.total","name":"total","kind":"method","file":"","line":4,"signature":null,"component":null})");
}

// The parents are compared, not the names: pkg.mod, pkg.mod.A and pkg.mod share pkg.mod. A single
// name therefore gives its parent and not itself, and one top-level name such as "Top" has an
// empty parent, which leaves nothing shared.
TEST(Rows, OutlineModuleIsTheSharedParentOfEveryFqn) {
  EXPECT_EQ(outline_module({"pkg.mod.A", "pkg.mod.A.run", "pkg.mod.B"}), "pkg.mod");
  EXPECT_EQ(outline_module({"pkg.mod.A"}), "pkg.mod");
  EXPECT_EQ(outline_module({"a.b.X", "c.Y"}), "");
  EXPECT_EQ(outline_module({"pkg.mod.A", "Top"}), "");
  EXPECT_EQ(outline_module({}), "");
}

TEST(Rows, ReferencesComponentsAndCoverage) {
  // An unknown line is written as null, whereas code and caller are left out when not given.
  EXPECT_EQ(build_reference({.file_path = "a.py", .line = std::nullopt, .usage_type = "call"}).dump(),
            R"({"file":"a.py","line":null,"usage_type":"call"})");
  // The caller's object is flattened into two keys, and an unset usage type disappears from the
  // row.
  EXPECT_EQ(build_reference({.file_path = "a.py", .line = 3, .caller_symbol = {{"fqn", "a.g"}, {"kind", "function"}}},
                            "g()")
                .dump(),
            R"j({"file":"a.py","line":3,"code":"g()","caller":"a.g","caller_kind":"function"})j");
  EXPECT_EQ(build_component({.name = "api", .file_count = 2, .symbol_count = 9}).dump(),
            R"({"name":"api","layer":null,"path_pattern":null,"file_count":2,"symbol_count":9})");
  EXPECT_EQ(build_test_coverage("t.py", "a.py").dump(), R"({"test_file":"t.py","source_file":"a.py"})");
  // The imported names appear only when there are some; the call above, without them, has no such
  // key.
  EXPECT_EQ(build_test_coverage("t.py", "a.py", {"f"}).dump(),
            R"({"test_file":"t.py","source_file":"a.py","symbols_imported":["f"]})");
  // Only null counts as absent: false, 0 and the empty string are real values and stay.
  EXPECT_EQ(without_nulls(J(R"({"a": null, "b": false, "c": 0, "d": ""})")).dump(), R"({"b":false,"c":0,"d":""})");
}

TEST(Pages, HasMoreAndTruncatedTellWhetherRowsFollow) {
  Json ten = Json::array();
  for (int i = 0; i < 10; ++i) ten.push_back(i);
  // Rows follow when offset plus page size is below the total: 20 + 10 reaches 30 here, but falls
  // one short of 31 in the next case.
  const Json last = build_paginated_response(ten, 30, 20, "references");
  EXPECT_EQ(last.begin().key(), "references");
  EXPECT_EQ(last["has_more"], false);
  EXPECT_EQ(last["truncated"], false);
  EXPECT_FALSE(last.contains("hint"));
  const Json more = build_paginated_response(ten, 31, 20, "references");
  EXPECT_EQ(more["has_more"], true);
  EXPECT_EQ(more["truncated"], true);
  // Row numbers in the hint count from 1 while the offset counts from 0, so offset 20 shows rows
  // 21-30 and the next call starts at 30.
  EXPECT_EQ(more["hint"], "Showing rows 21-30 of 31; call again with offset=30 for more");
  EXPECT_EQ(build_empty_paginated_response("callers").dump(),
            R"({"callers":[],"total_count":0,"truncated":false,"has_more":false,"offset":0})");
}

TEST(IndexStatus, PhaseKeysOnlyWhenSetAndNullsKept) {
  EXPECT_EQ(build_index_status_response({.status = "ready", .health = "healthy", .progress = 100}).dump(),
            R"({"status":"ready","health":"healthy","branch":null,"progress":100,"files_indexed":0,)"
            R"("symbols_indexed":0,"last_updated":null,"errors_count":0})");
  // An empty phase is treated as unset, and each phase key is decided separately, so the detail
  // can appear without the phase.
  const Json indexing = build_index_status_response(
      {.status = "indexing", .health = "healthy", .progress = 40, .phase = "", .phase_detail = "12/30"});
  EXPECT_FALSE(indexing.contains("phase"));
  EXPECT_EQ(indexing["phase_detail"], "12/30");
}

TEST(EmptyAnswers, EachToolsShapeWithTheReasonLast) {
  // The status answer carries no error key; its "not_initialized" status gives the reason instead.
  EXPECT_EQ(get_empty_response("status").dump(),
            R"({"status":"not_initialized","health":"unknown","branch":null,"progress":0,"files_indexed":0,)"
            R"("symbols_indexed":0,"errors_count":0})");
  EXPECT_EQ(get_empty_response("symbol").dump(), R"({"found":false,"error":"Repository not initialized"})");
  EXPECT_EQ(get_empty_response("search").dump(),
            R"({"symbols":[],"total_count":0,"truncated":false,"has_more":false,"offset":0,"error":"Repository not initialized"})");
  EXPECT_EQ(get_empty_response("config").dump(), R"({"error":"Repository not initialized"})");
  // Lookup is case-sensitive: "Status" does not get the shape of "status" but the bare error.
  EXPECT_EQ(get_empty_response("Status").dump(), R"({"error":"Repository not initialized"})");
  // Adding or removing a tool's empty answer means changing this count too.
  EXPECT_EQ(EMPTY_TOOL_RESPONSES().size(), 14u);
  Json tests = get_empty_response("tests");
  // Changing the returned object must not alter the shared table, or one caller's row would show
  // up in the next caller's empty answer.
  tests["tests"].push_back("x");
  EXPECT_EQ(get_empty_response("tests")["tests"], Json::array());
}

// An absent end leaves the key out instead of writing null, which a later test relies on to
// compare the two forms. The note is dereferenced, so it must not be a null pointer.
Json citation(const char* path, int start, std::optional<int> end = std::nullopt, const char* note = "") {
  Json c = {{"path", path}, {"line_start", start}};
  if (end) c["line_end"] = *end;
  if (*note) c["note"] = note;
  return c;
}

// Only the citations vary between sections; the repeated page id has no effect on how they are
// numbered.
Json section_citing(std::vector<Json> citations) {
  return {{"page_id", "p"}, {"title", "T"}, {"heading", "H"}, {"similarity", 0.5}, {"excerpt", "x"},
          {"citations", citations}};
}

TEST(WikiAskAnswer, ShapeAndOptionalFields) {
  const Json empty = build_wiki_ask_response({.mode = "rag", .query = "q"});
  EXPECT_EQ(empty.dump(), R"({"mode":"rag","query":"q","answer":null,"sections":[],"citations":[],"truncated":false})");
  // The sparse section is filled with nulls and defaults, and its unknown key is dropped. Of the
  // optional fields, a null model is left out but an empty note is still written, so null and not
  // emptiness marks a field as unset.
  const Json full = build_wiki_ask_response({.mode = "answer",
                                            .query = "q",
                                            .answer = "a",
                                            .sections = {J(R"({"page_id": "p", "extra": 1})")},
                                            .model = nullptr,
                                            .note = ""});
  EXPECT_EQ(full.dump(),
            R"({"mode":"answer","query":"q","answer":"a","sections":[{"page_id":"p","title":null,"heading":null,)"
            R"("similarity":null,"stale":false,"excerpt":"","cites":[]}],"citations":[],"truncated":false,"note":""})");
}

TEST(WikiAskAnswer, SectionsCiteWholeOrNotAtAll) {
  // Five citations: the first three count; a shared citation is listed once.
  const Json five = section_citing({citation("a", 1, 2), citation("b", 1), citation("c", 1), citation("d", 1),
                                    citation("e", 1)});
  const Json shared = section_citing({citation("a", 1, 2)});
  const Json answer = build_wiki_ask_response({.mode = "rag", .query = "q", .sections = {five, shared}});
  EXPECT_EQ(answer["citations"].size(), 3u);
  // Cites are positions in the shared list, not copies: the second section reuses position 0 for
  // the same path and lines.
  EXPECT_EQ(answer["sections"][0]["cites"], Json::array({0, 1, 2}));
  EXPECT_EQ(answer["sections"][1]["cites"], Json::array({0}));
  // A missing line_end and a null one are the same citation; the later record stands.
  const Json twice = section_citing({citation("x", 5, std::nullopt, "first"), J(R"({"path": "x", "line_start": 5,
                                     "line_end": null, "note": "second"})")});
  const Json once = build_wiki_ask_response({.mode = "rag", .query = "q", .sections = {twice}});
  EXPECT_EQ(once["citations"].size(), 1u);
  // The note is not part of what identifies a citation. The later record replaces the earlier one
  // in its place, so positions already handed out stay valid.
  EXPECT_EQ(once["citations"][0]["note"], "second");
  EXPECT_EQ(once["sections"][0]["cites"], Json::array({0}));

  // Eight sections of three new citations fill the list; a ninth with a new one names
  // nothing; a tenth of listed ones names them all; extras are then dropped.
  std::vector<Json> sections;
  // Section s takes positions 3s to 3s + 2, so the eighth ends at 23 and the list reaches its
  // limit of 24.
  for (int s = 0; s < 8; ++s) {
    const std::string path = "f" + std::to_string(s);
    sections.push_back(section_citing({citation(path.c_str(), 1), citation(path.c_str(), 2), citation(path.c_str(), 3)}));
  }
  sections.push_back(section_citing({citation("new", 1)}));
  sections.push_back(section_citing({citation("f0", 1), citation("f1", 2), citation("f7", 3)}));
  // The last section resolves to 0, 1 * 3 + 1 = 4 and 7 * 3 + 2 = 23; it adds nothing new, so the
  // full list does not stop it.
  const auto [list, places] = ask_citations(sections, {citation("extra", 1)});
  EXPECT_EQ(list.size(), 24u);
  EXPECT_EQ(places[7], (std::vector<std::size_t>{21, 22, 23}));
  EXPECT_TRUE(places[8].empty());
  EXPECT_EQ(places[9], (std::vector<std::size_t>{0, 4, 23}));

  // With 22 listed, three new ones do not fit but a later two do; extras fill the rest.
  std::vector<Json> partial(sections.begin(), sections.begin() + 7);
  // Seven sections give 21 entries and g makes 22. The three of h would need 25, so none is added,
  // not even the two that would fit; the pair of i then takes 22 and 23.
  partial.push_back(section_citing({citation("g", 1)}));
  partial.push_back(section_citing({citation("h", 1), citation("h", 2), citation("h", 3)}));
  partial.push_back(section_citing({citation("i", 1), citation("i", 2)}));
  // The extra f0 is already listed, and j finds the list full at 24.
  const auto [list2, places2] = ask_citations(partial, {citation("f0", 1), citation("j", 1)});
  EXPECT_TRUE(places2[8].empty());
  EXPECT_EQ(places2[9], (std::vector<std::size_t>{22, 23}));
  EXPECT_EQ(list2.size(), 24u);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
