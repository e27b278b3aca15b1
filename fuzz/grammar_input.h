// What a fuzz target does with one input: the bytes go to a grammar directly (a parse and
// a walk of every node) and then through the parse engine under each path that selects
// that grammar's extraction. Shared by the libFuzzer targets and by the regression test
// that replays every input the fuzzing ever found.
#pragma once

#include <span>
#include <string_view>

namespace vantel_zorvane::fuzz {

// The registry names of the languages with a linked grammar, one fuzz target each.
std::span<const std::string_view> fuzz_languages();

// The repository paths whose parse runs `language`'s extraction (none for XML, which
// the engine never parses).
std::span<const std::string_view> engine_paths(std::string_view language);

// Parses `bytes` as `language` every way above. Returns normally for any input; a crash,
// hang or sanitizer report is the finding.
void parse_input(std::string_view language, std::string_view bytes);

}  // namespace vantel_zorvane::fuzz
