/*
 * Checks and converts the bound arguments, then hands the root, the include names and the budget
 * to the docs pack builder. The checks all come before that call, so an argument refused here
 * throws before any pack is built.
 */
#include "vantel_zorvane/tool_handlers/code/context_docs.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/context/docs_pack.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

nlohmann::ordered_json handle_context_docs(const tools::HandlerArguments& arguments) {
  const std::filesystem::path* root = arguments.context<std::filesystem::path>("repo_root");
  if (root == nullptr) throw std::invalid_argument("context docs needs the repository root");
  // Absent or null leaves this without a value, while an empty list arrives at the builder as an
  // empty vector, so the two stay distinct.
  std::optional<std::vector<std::string>> include;
  if (const auto* value = arguments.argument("include"); value != nullptr && !value->is_null()) {
    if (!value->is_array()) throw std::invalid_argument("include must be a list of names, got " + utils::py_literal(*value));
    if (value->size() > MAX_DOC_INCLUDE_NAMES) {
      throw std::invalid_argument("include takes at most " + std::to_string(MAX_DOC_INCLUDE_NAMES) + " names, got " +
                                  std::to_string(value->size()));
    }
    include.emplace();
    for (const auto& name : *value) {
      if (!name.is_string()) throw std::invalid_argument("include names must be text, got " + utils::py_literal(name));
      const auto text = name.get<std::string>();
      // Counted in characters, so a name of 100 two-byte letters passes although it holds 200
      // bytes.
      if (utils::code_point_length(text) > MAX_DOC_INCLUDE_NAME_CHARS) {
        throw std::invalid_argument("an include name is at most " + std::to_string(MAX_DOC_INCLUDE_NAME_CHARS) +
                                    " characters");
      }
      include->push_back(utils::decode_utf8_replace(text));
    }
  }
  std::int64_t budget = context::DOCS_DEFAULT_TOKEN_BUDGET;
  if (const auto* value = arguments.argument("token_budget"); value != nullptr && !value->is_null()) {
    // An empty result means the value was not a whole number; the default above stands only for
    // absent or null.
    const auto whole = utils::clamped_whole(*value);
    if (!whole) {
      throw std::invalid_argument("token_budget must be a whole number, got " + utils::py_literal(*value));
    }
    budget = *whole;
  }
  return context::handle_build_doc_pack(*root, include, budget);
}

}  // namespace vantel_zorvane::tool_handlers
