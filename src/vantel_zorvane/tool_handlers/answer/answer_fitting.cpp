/*
 * Shrinks a JSON answer until its encoded text fits a byte limit. fitted_answer holds back room
 * for a note, then in rounds asks largest_member for the biggest member and cuts it, using
 * longest_prefix to find how much can stay. Each trial cut is written into the answer itself and
 * the whole text is measured again, so the other members, separators and escapes all count. Once
 * the rounds end, the note with the original size and the cuts is added.
 */
#include "vantel_zorvane/tool_handlers/answer/answer_fitting.h"

#include <string>
#include <vector>

#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// Room kept for the note itself, whatever it names.
constexpr std::size_t CUT_NOTE_ROOM = 2048;
// The most members one answer gives up: each round cuts the largest, so an answer of a few
// large members fits in a round or two.
constexpr std::size_t MOST_CUT_ROUNDS = 64;

// Bytes of the encoded UTF-8 text, not characters, so escapes and multi-byte characters count in
// full.
std::size_t text_size(const Json& answer) { return tool_result_text(answer).size(); }

// The largest top-level member of an object answer, by the size of its text.
std::string largest_member(const Json& answer) {
  // An object without members gives an empty name, which fitted_answer takes as its signal to
  // stop. On equal sizes the earlier member wins.
  std::string largest;
  std::size_t largest_size = 0;
  for (const auto& [key, value] : answer.items()) {
    const std::size_t size = tool_result_text(value).size();
    if (size > largest_size) {
      largest = key;
      largest_size = size;
    }
  }
  return largest;
}

// The longest prefix count in [0, whole] for which `fits(count)` holds (fits(0) may not).
template <class Fits>
std::size_t longest_prefix(std::size_t whole, const Fits& fits) {
  // Binary search, which needs `fits` to hold for every count below one that fits. With whole = 10
  // and 6 the most that fits, it tries 5 (fits), 8 (no), 6 (fits), 7 (no) and returns 6.
  std::size_t low = 0;
  std::size_t high = whole;
  while (low < high) {
    // Rounds up, so `middle` is at least low + 1: rounding down would try `low` again forever once
    // high is low + 1. It also means that count 0 is never tested, only returned.
    const std::size_t middle = low + (high - low + 1) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

}  // namespace

Json fitted_answer(Json answer, std::size_t most_bytes) {
  const std::size_t whole_size = text_size(answer);
  if (whole_size <= most_bytes) return answer;
  // Without named members there is nothing to cut piece by piece, so the content is replaced by an
  // error.
  if (!answer.is_object()) {
    Json error = Json::object();
    error["error"] = "The answer is " + std::to_string(whole_size) + " bytes, past the " + std::to_string(most_bytes) +
                     " bytes one answer may hold";
    return error;
  }
  // The guard keeps the unsigned subtraction from wrapping: a limit of 10000 leaves 7952, a limit
  // of 1500 leaves 0.
  const std::size_t room = most_bytes > CUT_NOTE_ROOM ? most_bytes - CUT_NOTE_ROOM : 0;
  std::vector<std::string> cuts;
  for (std::size_t round = 0; round < MOST_CUT_ROUNDS && text_size(answer) > room; ++round) {
    const std::string key = largest_member(answer);
    if (key.empty()) break;
    Json& member = answer[key];
    if (member.is_array() && !member.empty()) {
      // Moved out because the trials overwrite this member; `whole` stays the uncut source from
      // which each prefix is copied.
      const Json whole = std::move(member);
      const auto with_prefix = [&](std::size_t count) {
        Json prefix = Json::array();
        for (std::size_t i = 0; i < count; ++i) prefix.push_back(whole[i]);
        return prefix;
      };
      const std::size_t kept = longest_prefix(whole.size(), [&](std::size_t count) {
        answer[key] = with_prefix(count);
        return text_size(answer) <= room;
      });
      // Written again because the last trial may have been a count that did not fit. If even one
      // item is too many, the list ends up empty; a later round may then drop it or cut another
      // member.
      answer[key] = with_prefix(kept);
      cuts.push_back("'" + key + "' keeps its first " + std::to_string(kept) + " of " + std::to_string(whole.size()) +
                     " items");
    } else if (member.is_string() && !member.get_ref<const std::string&>().empty()) {
      const std::string whole = member.get<std::string>();
      // Counted in code points so that a cut can't split a multi-byte character, although the fit
      // is judged in bytes.
      const std::size_t length = utils::code_point_length(whole);
      const std::size_t kept = longest_prefix(length, [&](std::size_t count) {
        answer[key] = utils::cut_code_points(whole, count);
        return text_size(answer) <= room;
      });
      answer[key] = utils::cut_code_points(whole, kept);
      cuts.push_back("'" + key + "' keeps its first " + std::to_string(kept) + " of " + std::to_string(length) +
                     " characters");
    } else {
      // Reached by numbers, booleans, nulls, objects, and lists or texts that are already empty;
      // objects are dropped whole, not trimmed inside.
      answer.erase(key);
      cuts.push_back("'" + key + "' was left out");
    }
  }
  std::string note = "The answer was " + std::to_string(whole_size) + " bytes, past the " + std::to_string(most_bytes) +
                     " bytes one answer may hold: ";
  for (std::size_t i = 0; i < cuts.size(); ++i) note += (i == 0 ? "" : "; ") + cuts[i];
  // A quarter of the room is 512 code points, at most 2048 bytes, since UTF-8 takes no more than
  // four bytes for each. Many cuts can make the note longer than that, and its tail is then lost.
  answer[std::string(ANSWER_CUT_KEY)] = utils::cut_code_points(note, CUT_NOTE_ROOM / 4);
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
