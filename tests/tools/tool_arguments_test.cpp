// Admission of a request's arguments and their binding to a handler, over a small tool of
// the test's own whose parameters cover every type and rule.
#include "vantel_zorvane/tools/tool_arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tools_support.h"
#include "vantel_zorvane/tools/tool_schemas.h"

namespace vantel_zorvane::tools {
namespace {

// Runs tables of requests through normalize_arguments and compares the admitted arguments, the
// notes and the synonym flag, or the exact text of the refusal. The tables mostly share the small
// spec built here, and check() runs each row against its expected outcome. Later tests take the
// step after admission on the served registry: bind_arguments fills in defaults, action_default
// and missing_arguments answer from the declarations, and handler_kwargs joins bound arguments
// with context entries. Row order inside a request matters, since notes and problems come out in
// the order the request gave them.
const ToolSpec& tool() {
  // Built once and shared by reference. It is never handed to a ToolRegistry, whose constructor
  // refuses a minimum above the maximum; that is how 'odd' can declare 10 to 5 here.
  static const ToolSpec spec{
      .name = "t",
      .actions = {{.name = "run", .synonyms = {"go"}}, {.name = "stop"}},
      .default_action = "run",
      .params = {
          {.name = "count", .type = ParamType::integer, .minimum = 1, .maximum = 100, .synonyms = {"n", "num"}},
          {.name = "ratio", .type = ParamType::number, .minimum = 0.0, .maximum = 1.0},
          {.name = "flag", .type = ParamType::boolean},
          {.name = "label", .type = ParamType::string, .blank_is_value = true},
          {.name = "text", .type = ParamType::string, .required_for = {"stop"}},
          {.name = "items", .type = ParamType::array, .items_type = ParamType::string, .synonyms = {"item"}},
          {.name = "raw", .type = ParamType::array, .items_type = ParamType::integer},
          {.name = "mode", .type = ParamType::string, .enum_values = {"Fast", "slow"}},
          {.name = "modes", .type = ParamType::array, .items_type = ParamType::string, .enum_values = {"a", "b"}},
          {.name = "odd", .type = ParamType::integer, .minimum = 10, .maximum = 5},
      }};
  return spec;
}

// NaN equals nothing, itself included, so it can stand in a request that must be refused but not
// in an expected argument.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The defaults are expectations too: a row that gives only arguments demands that there are no
// notes and that no synonym was read.
struct Admitted {
  Json arguments;  // without the default action, which every admitted call here gains
  std::vector<std::string> notes = {};
  bool alias_hit = false;
};

// The last element of a row picks the outcome: an Admitted expects admission, while plain text
// converts to std::string and expects a refusal with exactly that message.
struct Case {
  const char* what;
  Json request;
  std::variant<Admitted, std::string> outcome;  // the admitted call, or the refusal's text
};

// Uses checks that record a failure and go on, so one bad row does not hide the rest of the table.
// An exception other than ArgumentError is not caught and ends the whole test.
void check(const ToolSpec& spec, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The label is needed beside the dump, because JSON has no NaN or infinity and the dump shows
    // both as null.
    SCOPED_TRACE(std::string(c.what) + ": " + c.request.dump());
    if (const auto* expected = std::get_if<Admitted>(&c.outcome)) {
      NormalizedArguments got;
      try {
        got = normalize_arguments(spec, c.request);
      } catch (const ArgumentError& error) {
        ADD_FAILURE() << "refused: " << error.what();
        // Without this the still empty result would be compared too and add misleading mismatches
        // to the refusal.
        continue;
      }
      Json arguments = expected->arguments;
      // Rows leave out the default action and it is added here. A row that names its action keeps
      // it, and a spec without a default gains none, so such rows are compared as written.
      if (!arguments.contains("action") && spec.default_action) arguments["action"] = *spec.default_action;
      EXPECT_EQ(got.arguments, arguments);
      EXPECT_EQ(got.notes, expected->notes);
      EXPECT_EQ(got.alias_hit, expected->alias_hit);
    } else {
      try {
        normalize_arguments(spec, c.request);
        ADD_FAILURE() << "admitted";
      } catch (const ArgumentError& error) {
        // The whole message is compared, so its wording, the order of its problems and its
        // separators are all fixed by the tables.
        EXPECT_EQ(std::string(error.what()), std::get<std::string>(c.outcome));
      }
    }
  }
}

// Coercion is narrower for text than for numbers: the float 3.0 passes as the whole number 3, but
// the text "4.0" is refused, while " 42 " is read after its blanks are dropped. A flag takes 1 and
// 0 but neither 2 nor 1.0. Refusals show the value in Python's notation, hence True, [1] and {'a':
// 1}, and a text holding a single quote is put in double quotes.
TEST(Admission, CoercesEachTypeOrRefusesTheValueAsTheRequestGaveIt) {
  // In Json's braces a list whose elements are all pairs headed by text becomes an object and any
  // other becomes an array, so {1} is the list [1] and {{"a", 1}} a mapping. For 'items', "a,
  // b,,c" is split at the commas, trimmed and rid of its empty piece. 'raw' declares whole-number
  // items, yet [1, "2"] passes unchanged: only string items are converted.
  check(tool(),
        {
            {"whole number in text", {{"count", " 42 "}}, Admitted{{{"count", 42}}}},
            {"float without fraction", {{"count", 3.0}}, Admitted{{{"count", 3}}}},
            {"text with a fraction", {{"count", "4.0"}}, "Parameter 'count' of t must be a whole number, not '4.0'"},
            {"float with a fraction", {{"count", 3.5}}, "Parameter 'count' of t must be a whole number, not 3.5"},
            {"boolean for a number", {{"count", true}}, "Parameter 'count' of t must be a whole number, not True"},
            {"list for a number", {{"count", {1}}}, "Parameter 'count' of t must be a whole number, not [1]"},
            {"number from text", {{"ratio", " 1e-3 "}}, Admitted{{{"ratio", 0.001}}}},
            {"whole number as float", {{"ratio", 0}}, Admitted{{{"ratio", 0.0}}}},
            {"boolean for float", {{"ratio", false}}, "Parameter 'ratio' of t must be a number, not False"},
            {"flag from 1", {{"flag", 1}}, Admitted{{{"flag", true}}}},
            {"flag from 0", {{"flag", 0}}, Admitted{{{"flag", false}}}},
            {"flag from a word", {{"flag", " YES "}}, Admitted{{{"flag", true}}}},
            {"flag from 2", {{"flag", 2}}, "Parameter 'flag' of t must be true or false, not 2"},
            {"flag from 1.0", {{"flag", 1.0}}, "Parameter 'flag' of t must be true or false, not 1.0"},
            {"flag from another word", {{"flag", "perhaps"}}, "Parameter 'flag' of t must be true or false, not 'perhaps'"},
            {"text from a whole number", {{"label", 7}}, Admitted{{{"label", "7"}}}},
            {"text from a float", {{"label", 2.0}}, Admitted{{{"label", "2.0"}}}},
            {"text from a big float", {{"label", 1e16}}, Admitted{{{"label", "1e+16"}}}},
            {"text keeps its blanks", {{"label", " a "}}, Admitted{{{"label", " a "}}}},
            {"text from a boolean", {{"label", true}}, "Parameter 'label' of t must be text, not True"},
            {"list from comma-separated text", {{"items", "a, b,,c"}}, Admitted{{{"items", {"a", "b", "c"}}}}},
            {"string items in their text form", {{"items", {1, "x", true}}}, Admitted{{{"items", {"1", "x", "True"}}}}},
            {"other items unchanged", {{"raw", {1, "2"}}}, Admitted{{{"raw", {1, "2"}}}}},
            {"a mapping for a list", {{"raw", {{"a", 1}}}},
             "Parameter 'raw' of t must be a list (or comma-separated text), not {'a': 1}"},
            {"quoted text", {{"count", "it's"}}, "Parameter 'count' of t must be a whole number, not \"it's\""},
        });
}

// A number outside its bounds is replaced by the bound, not refused, and the note tells the
// caller. A value equal to the bound passes without a note. The note shows the number after
// coercion, so 2 for 'ratio' reads 2.0.
TEST(Admission, BringsNumbersWithinTheirBoundsWithANote) {
  // With 'odd' declared from 10 to 5, the value 3 becomes 10 with a single note; the result is not
  // held against the maximum of 5 afterwards.
  check(tool(), {
                    {"above", {{"count", 500}}, Admitted{{{"count", 100}}, {"'count' 500 is above the maximum: 100 was used"}}},
                    {"at the bound", {{"count", 100}}, Admitted{{{"count", 100}}}},
                    {"below", {{"count", 0}}, Admitted{{{"count", 1}}, {"'count' 0 is below the minimum: 1 was used"}}},
                    {"a float bound shows its fraction",
                     {{"ratio", 2}},
                     Admitted{{{"ratio", 1.0}}, {"'ratio' 2.0 is above the maximum: 1.0 was used"}}},
                    {"a minimum above the maximum", {{"odd", 3}},
                     Admitted{{{"odd", 10}}, {"'odd' 3 is below the minimum: 10 was used"}}},
                });
}

// Whole numbers at and past the ends of 64 bits, as a host writes them (parsed from the
// request's text, so each has the representation the JSON parser gives it).
TEST(Admission, WholeNumbersBeyondSixtyFourBitsAreBoundedOrRefusedNeverWrapped) {
  // Three ways to be bounded: on both sides, from below only, and not at all. They differ in which
  // numbers beyond 64 bits can still be brought back into range.
  const ToolSpec spec{.name = "p",
                      .params = {{.name = "offset", .type = ParamType::integer, .minimum = 0, .maximum = 1000},
                                 {.name = "floor", .type = ParamType::integer, .minimum = 0},
                                 {.name = "free", .type = ParamType::integer}}};
  // -9223372036854775809 fits no 64-bit integer, so the parser keeps it as a floating-point
  // number; that is why messages show it as -9.223372036854776e+18.
  const auto request = [](std::string_view text) { return Json::parse(text); };
  // The wording used when no declared bound brings the number within a signed 64-bit integer.
  const std::string range = " must be a whole number from -9223372036854775808 to 9223372036854775807, not ";
  // A bound rescues a number that would not fit: 2^64-1 for 'offset' becomes 1000. 'floor' has
  // only a minimum, so -2^63-1 is raised to 0 while 2^64-1 has nothing to lower it and is refused.
  // 'free' takes exactly -2^63 to 2^63-1. Numbers sent as text keep all their digits in a note,
  // and a refusal quotes them as text.
  check(spec,
        {
            {"2^64-1", request(R"({"offset": 18446744073709551615})"),
             Admitted{{{"offset", 1000}}, {"'offset' 18446744073709551615 is above the maximum: 1000 was used"}}},
            {"2^63-1", request(R"({"offset": 9223372036854775807})"),
             Admitted{{{"offset", 1000}}, {"'offset' 9223372036854775807 is above the maximum: 1000 was used"}}},
            {"2^63", request(R"({"offset": 9223372036854775808})"),
             Admitted{{{"offset", 1000}}, {"'offset' 9223372036854775808 is above the maximum: 1000 was used"}}},
            {"-2^63", request(R"({"offset": -9223372036854775808})"),
             Admitted{{{"offset", 0}}, {"'offset' -9223372036854775808 is below the minimum: 0 was used"}}},
            {"-2^63-1", request(R"({"offset": -9223372036854775809})"),
             Admitted{{{"offset", 0}}, {"'offset' -9.223372036854776e+18 is below the minimum: 0 was used"}}},
            {"1e300", request(R"({"offset": 1e300})"),
             Admitted{{{"offset", 1000}}, {"'offset' 1e+300 is above the maximum: 1000 was used"}}},
            {"2^64-1 as text", request(R"({"offset": " 18446744073709551615 "})"),
             Admitted{{{"offset", 1000}}, {"'offset' 18446744073709551615 is above the maximum: 1000 was used"}}},
            {"below -2^63 as text", request(R"({"offset": "-99999999999999999999"})"),
             Admitted{{{"offset", 0}}, {"'offset' -99999999999999999999 is below the minimum: 0 was used"}}},
            {"2^64-1 past a lone minimum", request(R"({"floor": 18446744073709551615})"),
             "Parameter 'floor' of p" + range + "18446744073709551615"},
            {"-2^63-1 under a lone minimum", request(R"({"floor": -9223372036854775809})"),
             Admitted{{{"floor", 0}}, {"'floor' -9.223372036854776e+18 is below the minimum: 0 was used"}}},
            {"2^63-1 unbounded", request(R"({"free": 9223372036854775807})"),
             Admitted{{{"free", std::numeric_limits<std::int64_t>::max()}}}},
            {"-2^63 unbounded", request(R"({"free": -9223372036854775808})"),
             Admitted{{{"free", std::numeric_limits<std::int64_t>::min()}}}},
            {"2^63 unbounded", request(R"({"free": 9223372036854775808})"),
             "Parameter 'free' of p" + range + "9223372036854775808"},
            {"-2^63-1 unbounded", request(R"({"free": -9223372036854775809})"),
             "Parameter 'free' of p" + range + "-9.223372036854776e+18"},
            {"1e300 unbounded", request(R"({"free": 1e300})"), "Parameter 'free' of p" + range + "1e+300"},
            {"long text unbounded", request(R"({"free": "99999999999999999999"})"),
             "Parameter 'free' of p" + range + "'99999999999999999999'"},
        });
  // What admission lets through is a signed whole number of 64 bits, never the parser's
  // unsigned one.
  for (const char* text : {R"({"free": 9223372036854775807})", R"({"offset": 18446744073709551615})", R"({"offset": 7})"}) {
    // The parser stores a whole number without a sign as unsigned, even 7. Json counts signed 7
    // and unsigned 7 as equal, so check() cannot tell them apart and the stored type is tested
    // here. The result is kept in a named object because items() in the loop only refers to it.
    const Json admitted = normalize_arguments(spec, request(text)).arguments;
    for (const auto& [name, value] : admitted.items()) EXPECT_FALSE(value.is_number_unsigned()) << text;
  }
}

// Text is recognised whatever its case and blanks, but the refusal quotes it as sent: ' NaN '. The
// rule is not limited to numeric parameters: infinity for 'label' is refused instead of becoming
// the text "inf", and a NaN in a list refuses the whole list and shows all of it.
TEST(Admission, RefusesNumbersThatAreNotFiniteWithTheArgumentsName) {
  check(tool(), {
                    {"NaN", {{"ratio", kNaN}}, "Parameter 'ratio' of t must be a finite number, not nan"},
                    {"infinity as text", {{"ratio", "inf"}}, "Parameter 'ratio' of t must be a finite number, not 'inf'"},
                    {"NaN as text", {{"ratio", " NaN "}}, "Parameter 'ratio' of t must be a finite number, not ' NaN '"},
                    {"infinity for a whole number", {{"count", -kInf}}, "Parameter 'count' of t must be a finite number, not -inf"},
                    {"infinity in text", {{"label", kInf}}, "Parameter 'label' of t must be a finite number, not inf"},
                    {"NaN inside a list", {{"raw", {1, kNaN}}}, "Parameter 'raw' of t must be a finite number, not [1, nan]"},
                });
}

// The declared spelling is what a handler gets: " FAST " becomes "Fast". For a list each item is
// matched by itself, so "A,c,d" finds a and reports c and d as two problems joined by "; ".
TEST(Admission, FindsEnumValuesWhateverTheirCase) {
  check(tool(), {
                    {"case and blanks", {{"mode", " FAST "}}, Admitted{{{"mode", "Fast"}}}},
                    {"no such value", {{"mode", "quick"}}, "Parameter 'mode' of t must be one of: Fast, slow; not 'quick'"},
                    {"each item of a list", {{"modes", "A, b"}}, Admitted{{{"modes", {"a", "b"}}}}},
                    {"every unmatched item",
                     {{"modes", "A,c,d"}},
                     "Parameter 'modes' of t must each be one of: a, b; not 'c'; Parameter 'modes' of t must each be "
                     "one of: a, b; not 'd'"},
                });
}

// Depends on Json keeping the request's order. With 'n' first, 5 is stored as 'count', then the
// real name overwrites it with 6, and the note still says that 'n' was read. With 'count' first,
// 'n' is left out with a different note. The value is 6 both times and the synonym flag is set
// both times. Between two synonyms the first one given wins.
TEST(Admission, ReadsSynonymsAndLeavesOutWhatSaysNothing) {
  // Blank text under a synonym disappears before it is read, so there is no note, no flag and no
  // complaint that it is no number. Null is dropped even under an unknown name. 'label' keeps its
  // empty text because it declares blank_is_value; 'text' does not. For {"num": 900} the synonym's
  // note comes before the note on the bound.
  check(tool(),
        {
            {"a synonym", {{"n", 5}}, Admitted{{{"count", 5}}, {"'n' was read as 'count'"}, true}},
            {"the name wins after a synonym", {{"n", 5}, {"count", 6}}, Admitted{{{"count", 6}}, {"'n' was read as 'count'"}, true}},
            {"the name wins before a synonym",
             {{"count", 6}, {"n", 5}},
             Admitted{{{"count", 6}}, {"'n' was left out: 'count' was given too"}, true}},
            {"the first of two synonyms",
             {{"n", 5}, {"num", 7}},
             Admitted{{{"count", 5}}, {"'n' was read as 'count'", "'num' was left out: 'count' was given too"}, true}},
            {"a synonym with blank text", {{"n", "  "}}, Admitted{Json::object()}},
            {"a synonym's bound note follows its synonym note",
             {{"num", 900}},
             Admitted{{{"count", 100}}, {"'num' was read as 'count'", "'count' 900 is above the maximum: 100 was used"}, true}},
            {"an action synonym", {{"action", "go"}}, Admitted{{{"action", "run"}}, {"the action 'go' was read as 'run'"}, true}},
            {"a blank action takes the default", {{"action", "  "}}, Admitted{Json::object()}},
            {"the routing arguments", {{"repo_root", "/x"}, {"repo", "y"}}, Admitted{Json::object()}},
            {"null is left out", {{"count", nullptr}, {"bogus", nullptr}}, Admitted{Json::object()}},
            {"blank text is left out", {{"text", "  "}}, Admitted{Json::object()}},
            {"blank text is a value where declared so", {{"label", ""}}, Admitted{{{"label", ""}}}},
        });
}

// Admission does not stop at the first problem: it goes through the request in order, then adds
// what the action still needs, and joins everything with "; ". A refused value is not stored, so a
// list given for 'text' is reported once for its type and again as missing.
TEST(Admission, GathersEveryProblemInOrderIntoOneRefusal) {
  // Needs hang on a known action, so the misspelled 'sotp' is refused without a word about 'text'.
  // An unknown name is refused even with blank text, unlike one with null. 'itme' resembles the
  // synonym 'item', but the suggestion gives the declared name 'items'. An action of 5 is quoted
  // as the text '5'.
  check(tool(),
        {
            {"an unknown name with a near one",
             {{"cuont", 1}},
             "Unknown parameter 'cuont' for t. Did you mean 'count'? It takes: count, ratio, flag, label, text, items, "
             "raw, mode, modes, odd."},
            {"a near synonym is offered by its parameter's name",
             {{"itme", "x"}},
             "Unknown parameter 'itme' for t. Did you mean 'items'? It takes: count, ratio, flag, label, text, items, "
             "raw, mode, modes, odd."},
            {"an unknown name with blank text",
             {{"zzz", ""}},
             "Unknown parameter 'zzz' for t. It takes: count, ratio, flag, label, text, items, raw, mode, modes, odd."},
            {"an unknown action tests no need", {{"action", "sotp"}}, "Unknown action 'sotp' for t; it takes: run, stop. Did you mean 'stop'?"},
            {"an action that is no text", {{"action", 5}}, "Unknown action '5' for t; it takes: run, stop"},
            {"a missing parameter of the action", {{"action", "stop"}}, "t 'stop' needs 'text'"},
            {"a refused value also counts as missing",
             {{"action", "stop"}, {"text", {"x"}}},
             "Parameter 'text' of t must be text, not ['x']; t 'stop' needs 'text'"},
            {"problems in the request's order, then what is missing",
             {{"bogus", 1}, {"count", "x"}, {"action", "stop"}},
             "Unknown parameter 'bogus' for t. It takes: count, ratio, flag, label, text, items, raw, mode, modes, odd.; "
             "Parameter 'count' of t must be a whole number, not 'x'; t 'stop' needs 'text'"},
        });
}

TEST(Admission, ToolsWithoutActionsOrWithoutADefaultAction) {
  // 'a' is as close to 'ab' as to 'ba', and the one later in text order, 'ba', is suggested. The
  // rows that test something else also give 'ab', which keeps its missing-argument problem out of
  // the expected text.
  const ToolSpec plain{.name = "u",
                       .params = {{.name = "ab", .type = ParamType::string, .required = true},
                                  {.name = "ba", .type = ParamType::string}}};
  check(plain, {
                   {"an action to a tool without actions",
                    {{"action", "x"}, {"ab", "v"}},
                    "u takes no 'action'"},
                   {"its needs are tested without an action", {{"ba", "v"}}, "u needs 'ab'"},
                   {"of equal ratios the greater name is offered",
                    {{"a", "v"}, {"ab", "v"}},
                    "Unknown parameter 'a' for u. Did you mean 'ba'? It takes: ab, ba."},
               });
  // With no parameters there is no list to show, so the message ends in "It takes none."
  const ToolSpec bare{.name = "w"};
  check(bare, {{"a tool that takes nothing", {{"x", 1}}, "Unknown parameter 'x' for w. It takes none."}});
  // With actions but no default, a call must name one. While none is known, the need of 'p' for
  // action 'a' cannot be judged, so the lack of an action is the only problem reported.
  const ToolSpec choose{.name = "v", .actions = {{.name = "a"}, {.name = "b"}},
                        .params = {{.name = "p", .type = ParamType::string, .required_for = {"a"}}}};
  check(choose, {{"no action and no default", Json::object(), "v needs an 'action': one of a, b"},
                 {"no action, and no need is tested either", {{"p", ""}}, "v needs an 'action': one of a, b"}});
}

TEST(Admission, ArgumentsThatAreNoObjectAreRefusedWithWhatTheToolThenLacks) {
  // A value that is no object counts as a call without arguments, so the need for 'ab' is reported
  // after it. The tool without parameters shows the first message alone. False is refused like any
  // other value; null is the one exception.
  const ToolSpec plain{.name = "u", .params = {{.name = "ab", .type = ParamType::string, .required = true}}};
  const ToolSpec bare{.name = "w"};
  check(plain, {{"text", "x", "The arguments of u must be an object of named arguments, not 'x'; u needs 'ab'"},
                {"a list", Json::array({1}), "The arguments of u must be an object of named arguments, not [1]; u needs 'ab'"}});
  check(bare, {{"a number", 5, "The arguments of w must be an object of named arguments, not 5"},
               {"false", false, "The arguments of w must be an object of named arguments, not False"}});
  // Null is no arguments at all.
  EXPECT_EQ(normalize_arguments(bare, nullptr).arguments, Json::object());
  // A long value is cut in the refusal.
  try {
    // 100000 characters must shrink to a message under 200, so the value is cut before it is
    // quoted.
    normalize_arguments(bare, std::string(100000, 'y'));
    ADD_FAILURE() << "admitted";
  } catch (const ArgumentError& error) {
    EXPECT_LT(std::string(error.what()).size(), 200u);
  }
}

TEST(Admission, AnUnknownToolNameFailsBeforeAnyArgumentIsRead) {
  // The NaN would bring its own refusal if the arguments were looked at; getting UnknownToolError
  // shows that the name is resolved first.
  EXPECT_THROW(normalize_arguments("nope", {{"x", kNaN}}, registries::all_served()), UnknownToolError);
  // An unknown action is refused naming those the tool serves.
  try {
    // No registry is passed, so the function's default one is used and has to hold 'wiki'.
    // 'publish' resembles none of the actions closely enough for a suggestion.
    normalize_arguments("wiki", {{"action", "publish"}});
    ADD_FAILURE() << "admitted";
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(),
                 "Unknown action 'publish' for wiki; it takes: ask, generate, status, list, read, export, lint, plan, "
                 "page_context, save_page");
  }
}

TEST(Binding, BindsTheActionFirstThenEveryParameterInRegistryOrder) {
  const ToolRegistry& served = registries::all_served();
  // Comparing the dumped text fixes the order of the keys along with the values. Parameters the
  // call left out appear with their declared defaults.
  EXPECT_EQ(bind_arguments("explore", {{"query", "x"}}, served).dump(),
            R"({"query":"x","scope":"module","depth":"standard","token_budget":2000})");
  // Binding expects arguments that were already admitted: it does not refuse 'unknown' but leaves
  // it out. A parameter without a default is bound as null, so the handler finds every name.
  EXPECT_EQ(bind_arguments("git", {{"action", "diff"}, {"unknown", 1}}, served).dump(),
            R"({"action":"diff","since":null,"branch":null,"include_symbols":false,"limit":50,"offset":0,)"
            R"("source_only":null,"group_by":"file","base_branch":null,"head_branch":null})");
  EXPECT_EQ(bind_arguments("git", Json::object(), served)["action"], "changes");
  // An explicit null stays null; only an absent 'scope' takes the default "module".
  EXPECT_EQ(bind_arguments("explore", {{"query", "x"}, {"scope", nullptr}}, served)["scope"], nullptr);
  EXPECT_THROW(bind_arguments("nope", Json::object(), served), UnknownToolError);
}

// A default may depend on the action: 'since' is 7d for changes, 30d for hotspots and null for
// diff.
TEST(Binding, DefaultsByActionComeFromTheRegistry) {
  const ToolRegistry& served = registries::all_served();
  EXPECT_EQ(action_default("git", "since", "changes", served), "7d");
  EXPECT_EQ(action_default("git", "since", "hotspots", served), "30d");
  EXPECT_EQ(action_default("git", "since", "diff", served), nullptr);
  EXPECT_EQ(action_default("git", "source_only", "hotspots", served), true);
  EXPECT_EQ(action_default("git", "limit", "diff", served), 50);
  for (const std::string action : {"recommended", "for_file", "code_for_test"}) {
    // Only the type is fixed, so these limits can change without touching the test.
    EXPECT_TRUE(action_default("tests", "limit", action, served).is_number_integer()) << action;
  }
  try {
    // Asking for an undeclared parameter is an error of the calling code, not of a request, and
    // has its own exception type naming the tool and the parameter.
    action_default("tests", "nope", "for_file", served);
    ADD_FAILURE() << "found a parameter";
  } catch (const RegistryLookupError& error) {
    EXPECT_STREQ(error.what(), "the registry's tests tool declares no 'nope'");
  }
}

TEST(Binding, MissingArgumentsSpeakAdmissionsWords) {
  const ToolRegistry& served = registries::all_served();
  // Returns the text admission would use, or nullopt when nothing is missing. Blank text counts as
  // missing, and several needs are joined with "; " in declared order.
  EXPECT_EQ(missing_arguments("tests", "for_file", Json::object(), served), "tests 'for_file' needs 'path'");
  EXPECT_EQ(missing_arguments("tests", "for_file", {{"path", "  "}}, served), "tests 'for_file' needs 'path'");
  EXPECT_EQ(missing_arguments("tests", "recommended", Json::object(), served), std::nullopt);
  EXPECT_EQ(missing_arguments("config", "get", Json::object(), served),
            "config 'get' needs 'section'; config 'get' needs 'key'");
  EXPECT_EQ(missing_arguments("explore", std::nullopt, Json::object(), served), "explore needs 'query'");
  // An empty action means the same as no action, so the message names none.
  EXPECT_EQ(missing_arguments("explore", "", Json::object(), served), "explore needs 'query'");
}

TEST(HandlerKwargs, OffersEachHandlerExactlyTheContextItDeclares) {
  const Json bound = {{"action", "detail"}, {"fqn", "a.b"}};
  // Builds new entries for each call, so nothing one call does to them can reach the other. 'fqn'
  // is there to collide with a bound argument of the same name.
  auto context = [] {
    return std::vector<ContextEntry>{{"repository", std::string("repo")},
                                     {"repo_root", std::string("/r")},
                                     {"should_stop", false},
                                     {"fqn", std::string("replaced")}};
  };
  // The signature names only 'repository', so the other entries are held back. That includes the
  // context's 'fqn', and the bound value "a.b" therefore survives. Bound arguments come first,
  // then the context.
  const HandlerArguments named = handler_kwargs(HandlerSignature::taking({"repository"}), bound, context());
  EXPECT_EQ(named.names(), (std::vector<std::string>{"action", "fqn", "repository"}));
  EXPECT_EQ(*named.context<std::string>("repository"), "repo");
  EXPECT_EQ(*named.argument("fqn"), "a.b");
  EXPECT_EQ(named.context<std::string>("repo_root"), nullptr);

  // A handler that takes anything gets all entries, and here the context wins over the bound
  // 'fqn'. The name keeps its second place instead of moving to the end.
  const HandlerArguments any = handler_kwargs(HandlerSignature::any(), bound, context());
  EXPECT_EQ(any.names(), (std::vector<std::string>{"action", "fqn", "repository", "repo_root", "should_stop"}));
  EXPECT_EQ(any.argument("fqn"), nullptr);  // the context entry replaced the bound value in place
  EXPECT_EQ(*any.context<std::string>("fqn"), "replaced");
  EXPECT_EQ(any.context<int>("repo_root"), nullptr);  // another type
  EXPECT_EQ(*any.context<bool>("should_stop"), false);
}

}  // namespace
}  // namespace vantel_zorvane::tools
