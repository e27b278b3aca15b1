// The text kit against tables CPython 3.11 computed (tests/data/gen_pytext_cases.py).
#include "vantel_zorvane/utils/pytext.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "text_kit_cases.h"

namespace vantel_zorvane::utils {
namespace {

using case_tables::double_from_bits;
using case_tables::from_hex;
using case_tables::load_case_table;
using nlohmann::json;

// A readable, always-valid rendering of a test input for failure messages.
std::string show(const std::string& text) { return json(text).dump(-1, ' ', true, json::error_handler_t::replace); }

// The table is loaded on first use and kept for the rest of the run, so references into it stay
// valid across tests.
const json& pytext_table() {
  static const json table = load_case_table("pytext_cases.json");
  return table;
}

// A JSON string must be valid UTF-8, so a sample with other bytes has to come as hex; the hex form
// wins when it is present.
std::string input_of(const json& c) {
  return c.contains("in_hex") ? from_hex(c["in_hex"].get<std::string>()) : c["in"].get<std::string>();
}

std::vector<std::string> strings_of(const json& list) { return list.get<std::vector<std::string>>(); }

// Runs `check` over every sample text, naming the sample on failure.
void for_each_text(const std::function<void(const std::string&, const json&)>& check) {
  const json& cases = pytext_table()["text"];
  // A failed ASSERT returns from this helper only, not from the test that called it, and it
  // compiles only because the helper returns void.
  ASSERT_GT(cases.size(), 100u);
  for (const json& c : cases) {
    const std::string text = input_of(c);
    // The trace lasts for one pass of the loop, so a failure inside the check names just its own
    // sample.
    SCOPED_TRACE("input " + show(text));
    check(text, c);
  }
}

TEST(PyTextTable, StripSplitAndSplitlinesAgreeWithPython) {
  for_each_text([](const std::string& text, const json& c) {
    EXPECT_EQ(strip(text), c["strip"]);
    EXPECT_EQ(lstrip(text), c["lstrip"]);
    EXPECT_EQ(rstrip(text), c["rstrip"]);
    EXPECT_EQ(split(text), strings_of(c["split"]));
    EXPECT_EQ(rsplit(text), strings_of(c["rsplit"]));
    EXPECT_EQ(splitlines(text), strings_of(c["splitlines"]));
    EXPECT_EQ(splitlines(text, true), strings_of(c["splitlines_keepends"]));
  });
}

// Whole texts are needed here: Python lowers a capital sigma to its final form at the end of a
// word and to the ordinary form elsewhere, which a character on its own cannot show.
TEST(PyTextTable, CaseMappingsAgreeWithPythonIncludingMultiCharacterMappingsAndFinalSigma) {
  for_each_text([](const std::string& text, const json& c) {
    EXPECT_EQ(lower(text), c["lower"]);
    EXPECT_EQ(upper(text), c["upper"]);
    EXPECT_EQ(casefold(text), c["casefold"]);
    EXPECT_EQ(capitalize(text), c["capitalize"]);
  });
}

TEST(PyTextTable, PredicatesAgreeWithPython) {
  // Each name serves both as the key of the expected value in the table and as the label of a
  // failure.
  const std::vector<std::pair<std::string, std::function<bool(std::string_view)>>> predicates = {
      {"isspace", isspace},           {"isalpha", isalpha},         {"isdigit", isdigit}, {"isdecimal", isdecimal},
      {"isnumeric", isnumeric},       {"isalnum", isalnum},         {"isupper", isupper}, {"islower", islower},
      {"isidentifier", isidentifier}, {"isprintable", isprintable},
  };
  for_each_text([&predicates](const std::string& text, const json& c) {
    for (const auto& [name, predicate] : predicates) EXPECT_EQ(predicate(text), c[name].get<bool>()) << name;
  });
}

TEST(PyTextTable, ReprAgreesWithPython) {
  for_each_text([](const std::string& text, const json& c) { EXPECT_EQ(repr(text), c["repr"]); });
}

// The offsets list holds the byte position of each code point and then the text's size, so it has
// one entry more than the text has code points. For a two-byte letter followed by an exclamation
// mark it is 0, 2, 3. Positions past the end are clamped: index 6 gives byte 3, and byte 6 gives
// index 2.
TEST(PyTextTable, LengthsAndOffsetsCountCodePoints) {
  for_each_text([](const std::string& text, const json& c) {
    EXPECT_EQ(code_point_length(text), c["len"].get<std::size_t>());
    // A case without offsets is checked for its length alone.
    if (!c.contains("offsets")) return;
    const auto offsets = c["offsets"].get<std::vector<std::size_t>>();
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      EXPECT_EQ(byte_offset_of(text, i), offsets[i]) << "code point " << i;
      EXPECT_EQ(code_point_index(text, offsets[i]), i) << "byte " << offsets[i];
    }
    EXPECT_EQ(byte_offset_of(text, offsets.size() + 3), text.size());
    EXPECT_EQ(code_point_index(text, text.size() + 3), offsets.size() - 1);
  });
}

TEST(PyTextTable, SeparatorStripSetAndCutArgumentsAgreeWithPython) {
  const json& cases = pytext_table()["with_args"];
  ASSERT_GT(cases.size(), 1000u);
  for (const json& c : cases) {
    const std::string fn = c["fn"];
    const std::string text = c["in"];
    SCOPED_TRACE(fn + " of " + show(text) + " with " + c.dump());
    if (fn == "split" || fn == "rsplit") {
      const int maxsplit = c["maxsplit"];
      const bool right = fn == "rsplit";
      // No separator means splitting at whitespace, which is a different overload and not the same
      // as passing a space.
      if (c["sep"].is_null()) {
        EXPECT_EQ(right ? rsplit(text, maxsplit) : split(text, maxsplit), strings_of(c["out"]));
        continue;
      }
      const std::string sep = c["sep"];
      if (c.contains("error")) {
        try {
          // Called only for its exception; reaching the next line means the bad separator was
          // accepted.
          right ? rsplit(text, sep, maxsplit) : split(text, sep, maxsplit);
          ADD_FAILURE() << "expected an error";
        } catch (const std::invalid_argument& error) {
          EXPECT_EQ(error.what(), c["error"].get<std::string>());
        }
        continue;
      }
      EXPECT_EQ(right ? rsplit(text, sep, maxsplit) : split(text, sep, maxsplit), strings_of(c["out"]));
    } else if (fn == "strip") {
      EXPECT_EQ(strip(text, c["chars"].get<std::string>()), c["out"]);
    } else if (fn == "lstrip") {
      EXPECT_EQ(lstrip(text, c["chars"].get<std::string>()), c["out"]);
    } else if (fn == "rstrip") {
      EXPECT_EQ(rstrip(text, c["chars"].get<std::string>()), c["out"]);
    } else if (fn == "cut") {
      EXPECT_EQ(cut_code_points(text, c["count"].get<std::size_t>()), c["out"]);
    } else {
      // A kind of case this chain does not know fails the test, so new table entries cannot go
      // unchecked.
      ADD_FAILURE() << "unknown case kind " << fn;
    }
  }
}

TEST(PyTextTable, InvalidUtf8ArgumentsReadAsTheirReplacement) {
  // "\xff" in a strip set or separator means U+FFFD, as after bytes.decode("utf-8", "replace").
  EXPECT_EQ(strip("\xff"
                  "a\xef\xbf\xbd",
                  "\xff"),
            "a");
  // The separator ff, the stray byte fe and a real U+FFFD all read as the same character, so the
  // text splits at both places.
  EXPECT_EQ(split("a\xfe"
                  "b\xef\xbf\xbd"
                  "c",
                  "\xff"),
            (std::vector<std::string>{"a", "b", "c"}));
  // The cut sequence e2 82 counts as one code point, so a cut at two keeps its replacement and the
  // letter a.
  EXPECT_EQ(cut_code_points("\xe2\x82"
                            "abc",
                            2),
            "\xef\xbf\xbd"
            "a");
}

// --- Every code point -----------------------------------------------------------------

// The code points of Python's Unicode database, as [first, last] runs.
std::vector<std::pair<char32_t, char32_t>> runs_of(const json& list) {
  std::vector<std::pair<char32_t, char32_t>> runs;
  for (const json& run : list) runs.emplace_back(run[0].get<char32_t>(), run[1].get<char32_t>());
  return runs;
}

// Expands the runs into one flag per code point, indexed by its value. The size is one more than
// the highest code point, 10FFFF, and the inner loop includes the last of each run.
std::vector<bool> members_of(const json& list) {
  std::vector<bool> member(0x110000, false);
  for (const auto& [first, last] : runs_of(list)) {
    for (char32_t c = first; c <= last; ++c) member[c] = true;
  }
  return member;
}

std::string text_of(char32_t c) {
  std::string out;
  append_code_point(out, c);
  return out;
}

TEST(PyCharTables, PredicatesAgreeWithPythonOnEveryAssignedCodePoint) {
  const json& classes = pytext_table()["char_classes"];
  const std::vector<bool> assigned = members_of(classes["assigned"]);
  const std::vector<std::pair<std::string, std::function<bool(std::string_view)>>> predicates = {
      {"isspace", isspace},           {"isalpha", isalpha},         {"isdigit", isdigit}, {"isdecimal", isdecimal},
      {"isnumeric", isnumeric},       {"isalnum", isalnum},         {"isupper", isupper}, {"islower", islower},
      {"isidentifier", isidentifier}, {"isprintable", isprintable},
  };
  for (const auto& [name, predicate] : predicates) {
    const std::vector<bool> expected = members_of(classes[name]);
    int mismatches = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
      // Code points that the table does not mark as assigned are skipped, so a difference there is
      // not reported.
      if (!assigned[c]) continue;
      // The count rises for each mismatch, but only the first five are printed; a wrong table
      // would otherwise flood the output. The comparison must come first, or matches would be
      // counted too.
      if (predicate(text_of(c)) != expected[c] && ++mismatches <= 5) {
        ADD_FAILURE() << name << " of U+" << std::hex << static_cast<unsigned>(c) << " should be " << expected[c];
      }
    }
    EXPECT_EQ(mismatches, 0) << name;
  }
  const std::vector<bool> continues = members_of(classes["identifier_continue"]);
  int mismatches = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    // The leading a is a valid start, so the result depends only on whether the character may
    // continue an identifier.
    if (assigned[c] && isidentifier("a" + text_of(c)) != continues[c] && ++mismatches <= 5) {
      ADD_FAILURE() << "isidentifier of a+U+" << std::hex << static_cast<unsigned>(c);
    }
    // The test for a single code point and the one for text must agree on what whitespace is.
    if (assigned[c]) EXPECT_EQ(is_space(c), isspace(text_of(c)));
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(PyCharTables, CaseMappingsAgreeWithPythonOnEveryAssignedCodePoint) {
  const json& table = pytext_table();
  const std::vector<bool> assigned = members_of(table["char_classes"]["assigned"]);
  const std::vector<std::pair<std::string, std::function<std::string(std::string_view)>>> mappings = {
      {"lower", lower}, {"upper", upper}, {"casefold", casefold}, {"capitalize", capitalize}};
  for (const auto& [name, mapping] : mappings) {
    std::map<char32_t, std::string> changed;
    // The table lists only the characters that a mapping changes. The values are strings because
    // one character may map to several, as the German sharp s does in upper case.
    for (const json& entry : table["case_maps"][name]) changed[entry[0].get<char32_t>()] = entry[1];
    ASSERT_GT(changed.size(), 1000u) << name;
    int mismatches = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
      if (!assigned[c]) continue;
      const auto it = changed.find(c);
      // A character missing from the table must map to itself.
      const std::string expected = it == changed.end() ? text_of(c) : it->second;
      if (mapping(text_of(c)) != expected && ++mismatches <= 5) {
        ADD_FAILURE() << name << " of U+" << std::hex << static_cast<unsigned>(c) << " should be " << show(expected)
                      << ", is " << show(mapping(text_of(c)));
      }
    }
    EXPECT_EQ(mismatches, 0) << name;
  }
}

TEST(PyCharTables, ReprKeepsExactlyThePrintableCodePoints) {
  const json& classes = pytext_table()["char_classes"];
  const std::vector<bool> assigned = members_of(classes["assigned"]);
  const std::vector<bool> printable = members_of(classes["isprintable"]);
  int mismatches = 0;
  // Starts above ASCII because the single quote and the backslash are printable, yet repr changes
  // the quoting for one and doubles the other.
  for (char32_t c = 0x80; c < 0x110000; ++c) {
    if (!assigned[c]) continue;
    // Kept means that repr put single quotes around the character and changed nothing else.
    const bool kept = repr(text_of(c)) == "'" + text_of(c) + "'";
    if (kept != printable[c] && ++mismatches <= 5) {
      ADD_FAILURE() << "repr of U+" << std::hex << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// --- Code points and decoding -----------------------------------------------------------

TEST(PyCodePoints, EncodingRoundTripsEveryScalarValueWithItsUtf8Length) {
  std::u32string all;
  for (char32_t c = 0; c < 0x110000; ++c) {
    // Surrogates, D800 to DFFF, are not scalar values and have no UTF-8 form.
    if (c < 0xD800 || c > 0xDFFF) all.push_back(c);
  }
  const std::string encoded = from_code_points(all);
  // 128 one-byte, 1920 two-byte, 61440 three-byte (63488 less the 2048 surrogates) and
  // 1048576 four-byte sequences.
  EXPECT_EQ(encoded.size(), 128u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
  EXPECT_TRUE(is_valid_utf8(encoded));
  EXPECT_EQ(to_code_points(encoded), all);
  EXPECT_EQ(code_point_length(encoded), all.size());
  // Replacement decoding must leave text that is already valid untouched.
  EXPECT_EQ(decode_utf8_replace(encoded), encoded);
}

TEST(PyDecode, ReplacesMaximalInvalidSubpartsAsPythonDoes) {
  const json table = load_case_table("utf8_decode_cases.json");
  ASSERT_GT(table["cases"].size(), 3000u);
  for (const json& c : table["cases"]) {
    const std::string bytes = from_hex(c["hex"]);
    SCOPED_TRACE("bytes " + c["hex"].get<std::string>());
    const std::string expected = c["out"];
    EXPECT_EQ(decode_utf8_replace(bytes), expected);
    EXPECT_EQ(is_valid_utf8(bytes), c["valid"].get<bool>());
    // The length counts characters after replacement, so invalid bytes count as the replacement
    // characters they turn into.
    EXPECT_EQ(code_point_length(bytes), c["len"].get<std::size_t>());
    // Going through code points and back gives the replaced text, not the original bytes.
    EXPECT_EQ(from_code_points(to_code_points(bytes)), expected);
  }
}

// --- Float text --------------------------------------------------------------------------

TEST(PyFloatRepr, ShortestRoundTripDigitsInPythonsLayout) {
  const json table = load_case_table("float_repr_cases.json");
  ASSERT_GT(table["cases"].size(), 4000u);
  for (const json& c : table["cases"]) {
    // The table carries the bits of each double, so the value tested does not depend on how a
    // decimal number is parsed, and negative zero keeps its sign.
    const double value = double_from_bits(c["bits"]);
    EXPECT_EQ(float_repr(value), c["repr"]) << "bits " << c["bits"];
  }
}

// --- %-templates -------------------------------------------------------------------------

PercentArg arg_of(const json& typed) {
  if (typed.contains("s")) return typed["s"].get<std::string>();
  if (typed.contains("i")) return typed["i"].get<std::int64_t>();
  if (typed.contains("f")) return double_from_bits(typed["f"]);
  return std::nullopt;
}

TEST(PyPercentFormat, ResultsAndErrorMessagesAgreeWithPython) {
  const json table = load_case_table("percent_cases.json");
  ASSERT_GT(table["cases"].size(), 5000u);
  for (const json& c : table["cases"]) {
    const std::string templ = c["template"];
    std::vector<PercentArg> args;
    for (const json& typed : c["args"]) args.push_back(arg_of(typed));
    SCOPED_TRACE(show(templ) + " % " + c["args"].dump());
    if (c.contains("out")) {
      // Caught here so that one unexpected exception fails its own case and the loop goes on to
      // the rest.
      try {
        EXPECT_EQ(percent_format(templ, args), c["out"]);
      } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
      }
      continue;
    }
    try {
      // Has to throw: a returned text is reported together with the error that was expected, and a
      // thrown error must match Python's message word for word.
      const std::string out = percent_format(templ, args);
      ADD_FAILURE() << "expected error " << c["error"] << ", got " << show(out);
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), c["error"].get<std::string>());
    }
  }
}

TEST(PyPercentFormat, SurrogateCharacterIsRefusedSinceUtf8CannotHoldIt) {
  // D800 is the first surrogate. D7FF, the code point just before it, must still be written, as
  // the three bytes ed 9f bf. The explicit 64-bit type picks the whole-number kind of argument.
  EXPECT_THROW(percent_format("%c", {std::int64_t{0xD800}}), std::invalid_argument);
  EXPECT_EQ(percent_format("%c", {std::int64_t{0xD7FF}}), "\xed\x9f\xbf");
}

}  // namespace
}  // namespace vantel_zorvane::utils
