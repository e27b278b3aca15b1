#pragma once

// A tool handler called as the worker's tool lane calls it, for the handlers' tests.

#include <any>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::test_support {

using ToolHandler = tools::Json (*)(const tools::HandlerArguments&);
using ToolSignature = const tools::HandlerSignature& (*)();

// The raw answer of `handler` to `arguments` of `tool`: admitted and bound by the registry,
// with the repository and its root in the context, no decision client and no tool settings.
inline tools::Json call_handler(storage::Repository& repository, const std::filesystem::path& root,
                                const std::string& tool, const tools::Json& arguments, ToolHandler handler,
                                ToolSignature signature) {
  const tools::Json admitted = tools::normalize_arguments(tool, arguments).arguments;
  const tools::Json bound = tools::bind_arguments(tool, admitted);
  std::vector<tools::ContextEntry> context = {{"repository", &repository},
                                              {"repo_root", root},
                                              {"decision_client", std::any()},
                                              {"tools_config", tools::Json(nullptr)}};
  return handler(tools::handler_kwargs(signature(), bound, std::move(context)));
}

}  // namespace vantel_zorvane::test_support
