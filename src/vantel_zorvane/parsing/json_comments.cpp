/*
 * Recognises JSON with comments from the path alone, and blanks trailing commas in one forward
 * scan of the text. The scan passes strings and comments as units, through two helpers that return
 * the offset to go on from, so a comma inside either is not judged. The two public functions share
 * no state and do not call each other: whoever calls the second has to have decided that the text
 * may be changed.
 */
#include "vantel_zorvane/parsing/json_comments.h"

#include <array>
#include <cstddef>

namespace vantel_zorvane::parsing {
namespace {

constexpr std::array<std::string_view, 18> JSON_WITH_COMMENTS_NAMES = {
    ".eslintrc",       ".eslintrc.json",   ".babelrc",        ".babelrc.json",   ".swcrc",
    "devcontainer.json", ".devcontainer.json", "tslint.json",  "api-extractor.json", "typedoc.json",
    "turbo.json",      "deno.json",        "biome.json",      ".oxlintrc.json",  "language-configuration.json",
    "nest-cli.json",   "tsdoc.json",       ".jshintrc",
};

bool comments_ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool comments_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offset past the string whose opening quote is at `at` (or the text's end).
std::size_t comments_past_string(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size()) {
    // Skipping the escaped character keeps `\"` from ending the string. The step can overshoot the
    // end, which is why the text's size is returned after the loop and not `i`.
    if (text[i] == '\\') {
      i += 2;
      continue;
    }
    // A JSON string cannot span lines, so a missing closing quote affects its own line and not the
    // rest of the file.
    if (text[i] == '"' || text[i] == '\n') return i + 1;
    ++i;
  }
  return text.size();
}

// The offset past the comment that starts at `at`, or `at` when none starts there.
std::size_t comments_past_comment(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '/') return at;
  if (text[at + 1] == '/') {
    const std::size_t end = text.find('\n', at + 2);
    return end == std::string_view::npos ? text.size() : end;
  }
  if (text[at + 1] == '*') {
    const std::size_t end = text.find("*/", at + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
  }
  return at;
}

}  // namespace

bool is_json_with_comments(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (comments_ends_with(name, ".jsonc")) return true;
  // Both ends are tested, so `tsconfig.build.json` passes and `my-tsconfig.json` does not.
  if (comments_ends_with(name, ".json") && (name.rfind("tsconfig", 0) == 0 || name.rfind("jsconfig", 0) == 0)) {
    return true;
  }
  for (const std::string_view dir : {std::string_view(".vscode"), std::string_view(".devcontainer")}) {
    // Files directly in the directory qualify: `app/.vscode/settings.json` does,
    // `.vscode/x/settings.json` does not. The added slash keeps a directory such as `my.vscode`
    // out.
    if ((directory == dir || comments_ends_with(directory, "/" + std::string(dir))) && comments_ends_with(name, ".json")) {
      return true;
    }
  }
  for (const std::string_view known : JSON_WITH_COMMENTS_NAMES) {
    if (name == known) return true;
  }
  return false;
}

std::optional<std::string> blank_trailing_commas(std::string_view source) {
  std::optional<std::string> blanked;
  std::size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    if (c == '"') {
      i = comments_past_string(source, i);
      continue;
    }
    if (c == '/') {
      const std::size_t past = comments_past_comment(source, i);
      // A lone slash starts no comment and leaves `past` equal to `i`; without the extra step the
      // loop would never end.
      i = past > i ? past : i + 1;
      continue;
    }
    if (c != ',') {
      ++i;
      continue;
    }
    // The next significant character decides; the scan goes on from there, so each byte
    // is looked at a bounded number of times.
    std::size_t next = i + 1;
    while (next < source.size()) {
      if (comments_is_space(source[next])) {
        ++next;
        continue;
      }
      const std::size_t past = comments_past_comment(source, next);
      if (past == next) break;
      next = past;
    }
    if (next < source.size() && (source[next] == '}' || source[next] == ']')) {
      // The copy is made at the first hit, so text without trailing commas costs no allocation.
      if (!blanked) blanked = std::string(source);
      (*blanked)[i] = ' ';
    }
    // `next` is beyond `i` and has not been judged yet. In `[1,,]` the first comma stops at the
    // second, which is then examined in its turn and blanked.
    i = next;
  }
  return blanked;
}

}  // namespace vantel_zorvane::parsing
