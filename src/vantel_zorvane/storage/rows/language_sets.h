// The language sets the store filters by: which stored languages are source code.
//
// Derived from the language registry (the code tier); immutable; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::storage {

// The names of the code-tier languages, in registration order, as files.language holds them.
const std::vector<std::string>& SOURCE_LANGUAGES();
bool is_source_language(std::string_view language);
// True when the path's file-name suffix (any case) is an extension of a source language.
bool is_source_extension(std::string_view path);

}  // namespace vantel_zorvane::storage
