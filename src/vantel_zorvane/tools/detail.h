// Small text helpers the registry, its schemas and admission share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/pyjson.h"

namespace vantel_zorvane::tools::detail {

inline std::string joined(const std::vector<std::string>& names, std::string_view separator = ", ") {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

// The text form of a value in a refusal: text as itself, anything else in its literal form.
inline std::string text_form(const Json& value) {
  return value.is_string() ? value.get<std::string>() : utils::py_literal(value);
}

// The first QUOTED_ARGUMENT_CHARS code points of a text, "..." marking a cut.
std::string quoted_prefix(std::string_view text);
// A value as a refusal quotes it: its text form cut to QUOTED_ARGUMENT_CHARS code points
// ("..." marks a cut), a NUL written as \0 so no reader stops at it.
std::string quoted_form(const Json& value);
// A value as a refusal writes it in its literal form: text in quotes (cut as quoted_prefix
// cuts it, escapes included), anything else cut the same way.
std::string quoted_literal(const Json& value);

}  // namespace vantel_zorvane::tools::detail
