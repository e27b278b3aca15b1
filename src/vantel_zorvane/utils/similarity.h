// How alike two texts are, as Python's difflib.SequenceMatcher(None, a, b).ratio() says.
//
// Refusals offer "the nearest name" by this ratio, and which name wins a tie is visible in
// the message, so the matching blocks are found exactly as difflib finds them: the longest
// common run (earliest in `a`, then in `b`, on equal length), then the parts left and
// right of it, and for a `b` of 200 code points or more the elements that occur in more
// than 1% of it are ignored as seeds (difflib's autojunk). Texts compare by code point.
// Pure; any thread.
#pragma once

#include <string_view>

namespace vantel_zorvane::utils {

// 2 * M / T, where T is the code points of both texts and M those in matching blocks;
// 1.0 for two empty texts.
double similarity_ratio(std::string_view a, std::string_view b);

}  // namespace vantel_zorvane::utils
