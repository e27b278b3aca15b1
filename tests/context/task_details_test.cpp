/*
 * Checks how extract_parameters turns a documentation text into parameter records, from indented
 * argument blocks, :param fields and @param tags. One table drives the test: a row pairs a text
 * with the exact JSON expected, so the order of the records and of their keys counts, and a
 * parameter without a type must have no type key. Texts with no recognised parameter, an empty
 * text and an absent one must give no value at all.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/context/task_details.h"

namespace vantel_zorvane::context {
namespace {

TEST(ExtractParameters, ReadsTheFourDocumentationStyles) {
  struct Case {
    std::string what;
    std::optional<std::string> doc;
    std::optional<std::string> parameters;  // the records as JSON text, none for none
  };
  // Where forms meet in one text, the block's record for x keeps its type int and its own wording,
  // and the :param line for x adds nothing. The description of y runs on over the @param line, yet
  // z is still read from that same line as a record of its own.
  const std::vector<Case> cases = {
      {"google block",
       "Load a file.\n\n    Args:\n        path (str): Where the file is.\n        strict: Fail on errors.\n\n"
       "    Returns:\n        The text.\n",
       R"([{"name":"path","description":"Where the file is.","type":"str"},)"
       R"({"name":"strict","description":"Fail on errors."}])"},
      {"lower-case block", "Go.\nargs:\n  x: The x.\n", R"([{"name":"x","description":"The x."}])"},
      {"keyword args block", "Go.\nKeyword Args:\n  x: The x.\n", R"([{"name":"x","description":"The x."}])"},
      {"only the first block", "Args:\n  x: The x.\nend\nArgs:\n  y: The y.\n",
       R"([{"name":"x","description":"The x."}])"},
      {"unindented block", "Args:\nx: The x.\n", std::nullopt},
      {"types with spaces and commas", "Args:\n  items (list of str): The items.\n  mode (int, optional): The mode.\n",
       R"([{"name":"items","description":"The items.","type":"list of str"},)"
       R"({"name":"mode","description":"The mode.","type":"int, optional"}])"},
      {"CR LF block", "Args:\r\n  path (str): Where the file is.\r\n  strict: Fail on errors.\r\n",
       R"([{"name":"path","description":"Where the file is.","type":"str"},)"
       R"({"name":"strict","description":"Fail on errors."}])"},
      {"sphinx field across lines", ":param path: Where the file\n    is.\n:type path: str\n",
       R"([{"name":"path","description":"Where the file\n    is.","type":"str"}])"},
      {"the later type line wins", ":param x: The x.\n:type x: int\n:type x: float\n",
       R"([{"name":"x","description":"The x.","type":"float"}])"},
      {"no type before the name", ":param int x: The x.", std::nullopt},
      {"jsdoc and typedoc tags",
       "@param {string} path Where the file is.\n@param strict Fail on errors.\n@param tag The tag, like @beta or @rc",
       R"([{"name":"path","description":"Where the file is.","type":"string"},)"
       R"({"name":"strict","description":"Fail on errors."},{"name":"tag","description":"The tag, like"}])"},
      {"the block's record wins, a field runs on over tags",
       "Args:\n  x (int): From the block.\n:param x: From the field.\n:param y: Runs on\n@param z Tag.\n",
       R"([{"name":"x","description":"From the block.","type":"int"},)"
       R"({"name":"y","description":"Runs on\n@param z Tag."},{"name":"z","description":"Tag."}])"},
      {"no form", "Just prose.", std::nullopt},
      {"empty", "", std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The view borrows the row's string, which lives in the table for as long as the loop runs.
    const auto view = c.doc ? std::optional<std::string_view>(*c.doc) : std::nullopt;
    const auto records = extract_parameters(view);
    std::optional<std::string> text;
    // Text is made only when there are records, so an empty list would show as [] and fail the
    // rows that expect none.
    if (records) text = Json(*records).dump();
    EXPECT_EQ(text, c.parameters) << c.what;
  }
}

}  // namespace
}  // namespace vantel_zorvane::context
