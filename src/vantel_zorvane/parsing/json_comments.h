// JSON with comments and trailing commas, as TypeScript's, VS Code's and many tools' own
// configuration files are written. The JSON grammar reads comments but takes a comma before
// a closing "}" or "]" for a syntax error, so a clean checkout of a TypeScript library would
// show every tsconfig.json as a file with errors. Those commas are blanked before the parse,
// at the same length, so every offset, line and column is the original's and symbols read
// their text from the original. Linear in the text; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::parsing {

// Whether the file at `path` (repository-relative, "/" separators) is written as JSON with
// comments: tsconfig*.json, jsconfig*.json, *.jsonc, the JSON files under .vscode/ and
// .devcontainer/, and the configuration files of tools that read comments (.eslintrc.json,
// .babelrc, devcontainer.json, ...).
bool is_json_with_comments(std::string_view path);

// The text with every trailing comma (one followed, past white space and comments, by "}"
// or "]") made a space, or none when it holds none. Strings and comments are skipped.
std::optional<std::string> blank_trailing_commas(std::string_view source);

}  // namespace vantel_zorvane::parsing
