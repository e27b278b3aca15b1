#include "vantel_zorvane/parsing/notices.h"

#include <algorithm>
#include <array>

#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::parsing {

namespace {

// Found anywhere. "(c)" counts only with a space and a digit after it: "Size (c)2" is no notice.
const utils::Regex& notice_anywhere() {
  static const utils::Regex pattern(
      R"(copyright|\(c\) \d|©|spdx-license|licensed (?:under|to)\b|@license\b|all rights reserved|)"
      R"(permission is hereby granted|general public licen[cs]e)",
      utils::RegexOptions{.ignore_case = true});
  return pattern;
}

// A banner that opens with its licence's name ("/*! MIT License */", "Apache License 2.0") or
// with a version-control stamp ("$Id: feed.py 3375 2008-02-13 fred $"); either word later in
// a text is the text's own.
const utils::Regex& licence_opening() {
  static const utils::Regex pattern(
      R"(^[\W_]*(?:(?:the )?(?:mit|apache|bsd|isc|mpl|gpl|lgpl|agpl|mozilla|eclipse)\b[\w.\- ]{0,40}?licen[cs]e\b|)"
      R"(\$Id[:$]))",
      utils::RegexOptions{.ignore_case = true});
  return pattern;
}

}  // namespace

bool holds_notice(std::string_view text) {
  return notice_anywhere().search(text).has_value() || licence_opening().search(text).has_value();
}

bool opens_with_notice(std::string_view text) {
  std::size_t end = text.find("\n\n");
  for (const std::string_view stop : std::array<std::string_view, 3>{". ", "! ", "? "}) {
    end = std::min(end, text.find(stop));
  }
  return holds_notice(text.substr(0, end == std::string_view::npos ? text.size() : end + 1));
}

}  // namespace vantel_zorvane::parsing
