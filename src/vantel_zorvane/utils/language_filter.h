// Which files can hold no API endpoint, by what they hold: files of a data, config or
// docs language of the registry, and TypeScript declaration files (.d.ts, .d.mts,
// .d.cts), which declare types and run nothing.
//
// Pure; any thread.
#pragma once

#include <string_view>

namespace vantel_zorvane::utils {

// True for the repository path (or bare file name) of a file that can hold no API
// endpoint. A file of no registered language is not named: it may hold code.
bool is_non_api_file(std::string_view path);

// True when the file name ends in a TypeScript declaration suffix, in any case.
bool is_type_declaration_file(std::string_view path);

}  // namespace vantel_zorvane::utils
