// The cut of an answer too large for one message: the answer keeps its shape, its largest
// lists and texts give up their tail until its text fits, and a note says what was cut.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The key of the note an answer cut to fit carries.
inline constexpr std::string_view ANSWER_CUT_KEY = "answer_cut";

// The answer itself when its text (as tool_result_text writes it) holds at most `most_bytes`
// bytes. Otherwise, while it does not fit, its largest top-level member gives up its tail: a
// list keeps the longest prefix of its items that fits, a text its longest prefix of code
// points, anything else is dropped; ANSWER_CUT_KEY then says, in one line per member, what
// was kept. An answer that is not an object becomes an error answer.
Json fitted_answer(Json answer, std::size_t most_bytes);

}  // namespace vantel_zorvane::tool_handlers
