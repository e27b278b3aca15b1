/*
 * Turns a request's JSON arguments into the values a tool's handler is called with, in three
 * steps. normalize_arguments feeds the entries one by one to a Normalizing object, which collects
 * values, notes and problems, and whose result() settles the action, looks for missing parameters
 * and either throws the collected problems together or hands the values out. bind_arguments then
 * lays those values over the declared parameters and their defaults, and handler_kwargs merges in
 * the context entries. The coercions signal failure by exceptions that coerced_value turns into
 * problem texts, so one bad value does not stop the reading of the others.
 */
#include "vantel_zorvane/tools/tool_arguments.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include "vantel_zorvane/tools/detail.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/similarity.h"
#include "vantel_zorvane/utils/text_values.h"

namespace vantel_zorvane::tools {

namespace {

using detail::joined;
using detail::quoted_form;
using detail::quoted_literal;
using detail::quoted_prefix;
using detail::text_form;

// The two ways a coercion fails; admission shows neither message.
struct CoercionTypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown for a value of a readable type whose content does not fit, such as the text "abc" for a
// number; coerced_value words its refusal the same way as for CoercionTypeError.
struct CoercionValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "NoneType";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    default:
      // Reached for the JSON library's remaining kinds, binary and discarded values.
      return "bytes";
  }
}

// Being noreturn, it lets the coercions below end in this call without a return value.
[[noreturn]] void wrong_type(const Json& value) { throw CoercionTypeError("not of this type: " + type_name(value)); }

// Plain comparison keeps the test to ASCII and independent of the locale, unlike std::isdigit,
// which also needs its argument in the unsigned char range.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A whole number beyond the 64-bit range: which end it passes, and its value as the
// note of a bound shows it.
struct BeyondRange : std::runtime_error {
  BeyondRange(bool above_, std::string shown_)
      : std::runtime_error("beyond the 64-bit range"), above(above_), shown(std::move(shown_)) {}
  // Chooses the bound that beyond_range applies: the maximum when true, the minimum when false.
  bool above;
  std::string shown;
};

// int(text): optional sign, then decimal digits; white space at both ends allowed. Digits
// beyond the 64-bit range throw BeyondRange.
std::int64_t read_whole(const std::string& text) {
  const std::string s = utils::strip(text);
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Checks the whole text before strtoll sees it, so a partial read such as 12 from "12abc" cannot
  // happen and `end` needs no check. Empty text, a lone sign and "5.0" are refused here, although
  // the JSON float 5.0 passes as_integer.
  if (i == s.size() || !std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), is_ascii_digit)) {
    throw CoercionValueError("not a whole number");
  }
  // strtoll sets errno only on failure and does not clear it, so an ERANGE left by an earlier call
  // would be taken for an overflow of this text.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(s.c_str(), &end, 10);
  if (errno == ERANGE) {
    const bool negative = s[0] == '-';
    std::string digits = s.substr(i);
    // Drops leading zeros for the note but keeps at least one digit: "-0099999999999999999999" is
    // shown as "-99999999999999999999".
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    throw BeyondRange(!negative, (negative ? "-" : "") + digits);
  }
  return value;
}

// float(text): a decimal with an optional fraction and exponent, or inf, infinity, nan.
double read_float(const std::string& text) {
  const std::string s = utils::strip(text);
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // The sign is cut off first, so one comparison serves "inf", "+Inf" and "-INF". s[0] is read
  // only after the word has matched, when the text cannot be empty.
  const std::string word = utils::lower(s.substr(i));
  if (word == "inf" || word == "infinity") return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  std::size_t digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  }
  // Digits are counted on both sides of the point together, so "5." and ".5" pass while "." and
  // "e5" are refused.
  if (digits == 0) throw CoercionValueError("not a number");
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
    // An exponent mark needs a digit after it: "1e" and "1e+" are refused rather than read as 1.
    if (i == start) throw CoercionValueError("not a number");
  }
  if (i != s.size()) throw CoercionValueError("not a number");
  // strtod would also take hexadecimal forms, but the scan above has let through decimal ones
  // alone. A huge exponent still overflows: "1e999" gives infinity, which coerced_value refuses
  // after the coercion.
  return std::strtod(s.c_str(), nullptr);
}

// A whole number as a signed 64-bit one (the parser keeps positive numbers unsigned); one
// beyond that range throws BeyondRange.
Json as_integer(const Json& value) {
  if (value.is_boolean()) throw CoercionTypeError("a boolean is no integer");
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 7.0 goes on and 7.5 is refused. NaN and the infinities are refused here as well, so the
    // range comparison below sees finite numbers.
    if (!std::isfinite(d) || d != std::trunc(d)) throw CoercionValueError("not a whole number");
    // 2^63 is exact as a double. A float at -2^63 is taken as beyond too: the parser gives
    // it for -2^63-1 and its neighbours, which it cannot hold as integers.
    constexpr double END = 9223372036854775808.0;
    if (d >= END || d <= -END) throw BeyondRange(d > 0, utils::py_literal(value));
    // Casting a double outside the target range is undefined behaviour, so the range check has to
    // stay ahead of this line.
    return static_cast<std::int64_t>(d);
  }
  if (value.is_string()) return read_whole(value.get<std::string>());
  // Must come before the is_number_integer test, which is true for unsigned numbers too:
  // 9223372036854775808 would reach the signed read below and wrap to a negative number.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw BeyondRange(true, std::to_string(number));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  wrong_type(value);
}

// Gives a double whatever the input form, so the integer 3 becomes 3.0 and whole numbers past 2^53
// may be rounded. A boolean is not a number to the JSON library and is refused.
Json as_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return read_float(value.get<std::string>());
  wrong_type(value);
}

Json as_boolean(const Json& value) {
  if (value.is_boolean()) return value;
  // Takes the integers 0 and 1 as flags. Any other integer is of the wrong type, and so is the
  // float 1.0, which is no integer to this test and falls through to the end.
  if (value.is_number_integer()) {
    if (value == 0) return false;
    if (value == 1) return true;
    wrong_type(value);
  }
  if (value.is_string()) {
    try {
      return utils::parse_bool(value.get<std::string>());
    } catch (const std::invalid_argument& error) {
      // Rethrown as a coercion error because coerced_value does not catch std::invalid_argument;
      // without this the exception would leave admission without the collected problems.
      throw CoercionValueError(error.what());
    }
  }
  wrong_type(value);
}

// Numbers become their text, so 12 is read as "12". Booleans, null, lists and objects are refused
// rather than written out.
Json as_string(const Json& value) {
  if (value.is_string()) return value;
  if (value.is_number_integer()) return utils::py_literal(value);
  if (value.is_number_float()) return utils::float_repr(value.get<double>());
  wrong_type(value);
}

// A list passes unchanged with its items unchecked; text is split at its commas. A lone number is
// refused, not wrapped in a list. coerced_value also calls this on values that are lists already,
// where it just copies.
Json as_array(const Json& value) {
  if (value.is_array()) return value;
  if (value.is_string()) {
    Json items = Json::array();
    for (std::string& item : utils::split_csv(value.get<std::string>())) items.push_back(std::move(item));
    return items;
  }
  wrong_type(value);
}

Json coerce(ParamType type, const Json& value) {
  switch (type) {
    case ParamType::integer:
      return as_integer(value);
    case ParamType::number:
      return as_number(value);
    case ParamType::boolean:
      return as_boolean(value);
    case ParamType::string:
      return as_string(value);
    case ParamType::array:
      return as_array(value);
  }
  // Reached only by a ParamType outside the enumerators above; each case returns or throws.
  wrong_type(value);
}

// The words that name each type in a refusal, in the order of ParamType.
constexpr std::string_view TYPE_WORDS[] = {"a whole number", "a number", "true or false", "text",
                                           "a list (or comma-separated text)"};

// Indexes by the enumerator's number, so a new or moved ParamType needs the same change in
// TYPE_WORDS.
std::string_view type_words(ParamType type) { return TYPE_WORDS[static_cast<std::size_t>(type)]; }

// Whether any float in the value is NaN or an infinity (no recursion: values come from
// requests).
bool holds_non_finite(const Json& value) {
  // The stack holds pointers into the value instead of copies, so the value must stay unchanged
  // during the walk.
  std::vector<const Json*> stack = {&value};
  while (!stack.empty()) {
    const Json* item = stack.back();
    stack.pop_back();
    if (item->is_number_float() && !std::isfinite(item->get<double>())) return true;
    if (item->is_structured()) {
      for (const Json& child : *item) stack.push_back(&child);
    }
  }
  return false;
}

// Whether a value says something for the parameter.
bool given(const ParamSpec& param, const Json& value) {
  // With blank_is_value, empty text and an empty list count as given and null alone does not.
  // Without it, white space and an empty list count as left out too, while 0 and false are still
  // given.
  if (param.blank_is_value) return !value.is_null();
  if (value.is_string()) return !utils::strip(value.get<std::string>()).empty();
  return !(value.is_null() || (value.is_array() && value.empty()));
}

// The entry of `names` most similar to `name` (the candidate first in the ratio), if one
// reaches the cutoff; the greater name in code-point order among equal ratios.
std::optional<std::string> nearest(std::string_view name, const std::vector<std::string>& names) {
  std::optional<std::string> best;
  // A name longer than this is near no declared one; comparing it would cost its length squared.
  if (name.size() > QUOTED_ARGUMENT_CHARS) return best;
  double best_ratio = -1;
  for (const std::string& candidate : names) {
    const double ratio = utils::similarity_ratio(candidate, name);
    if (ratio < NEAR_NAME_CUTOFF) continue;
    // `*best` is read only when the ratio equals best_ratio. That cannot happen while it is still
    // -1, as ratios under the cutoff were skipped, so `best` holds a name by then.
    if (ratio > best_ratio || (ratio == best_ratio && candidate > *best)) {
      best = candidate;
      best_ratio = ratio;
    }
  }
  return best;
}

// The request's action may be of any JSON type, so its text form is what gets compared with the
// declared names.
std::string unknown_action(const ToolSpec& spec, const Json& action) {
  std::string text = spec.unknown_action_error(action);
  if (const auto near = nearest(text_form(action), spec.action_names())) text += ". Did you mean '" + *near + "'?";
  return text;
}

// What the call lacks; a parameter in `refused` was given and refused already, so it is not
// named again.
std::vector<std::string> missing(const ToolSpec& spec, const std::optional<std::string>& action, const Json& arguments,
                                 const std::set<std::string, std::less<>>& refused = {}) {
  std::string subject = spec.name;
  if (action && !action->empty()) subject += " '" + *action + "'";
  std::vector<std::string> problems;
  for (const ParamSpec& param : spec.params) {
    if (!param.required_by(action) || refused.count(param.name) > 0) continue;
    const auto found = arguments.find(param.name);
    // An absent parameter is tested as null, which given() rejects even under blank_is_value. A
    // blank value that stayed in the arguments, such as an empty list, is reported as missing in
    // the same way.
    if (!given(param, found == arguments.end() ? Json() : *found)) {
      problems.push_back(subject + " needs '" + param.name + "'");
    }
  }
  return problems;
}

// The most problems one refusal lists: a request of thousands of unknown names is told of
// the first ones and how many more there are.
constexpr std::size_t MOST_PROBLEMS_SHOWN = 10;

// The state of one admission call.
class Normalizing {
 public:
  explicit Normalizing(const ToolSpec& spec) : spec_(spec) {}

  // Reads one argument. The order of the steps matters: routing names and nulls are dropped before
  // they can count as unknown, the action is settled apart from the parameters, and the text is
  // checked before any coercion reads it. A problem is recorded and not thrown, so the next
  // argument is still read.
  void take(const std::string& name, const Json& value) {
    if (is_routing(name) || value.is_null()) return;
    if (name == ACTION_PARAM) {
      // A blank action counts as left out, so settled_action can still fill in the default.
      if (value.is_string() && utils::strip(value.get<std::string>()).empty()) return;
      take_action(value);
      return;
    }
    const ParamSpec* param = spec_.param(name);
    if (param == nullptr) {
      problems_.push_back(unknown_parameter(name));
      return;
    }
    if (const std::optional<std::string> problem = text_problem(*param, value)) {
      problems_.push_back(*problem);
      text_refused_.insert(param->name);
      // Remembered so that result() does not also report a required parameter as missing when its
      // text was refused.
      return;
    }
    // Drops blank text before the synonym handling, so a blank declared name does not push out a
    // synonym that carries a value. An empty list is not dropped here; missing() judges it later.
    if (value.is_string() && !given(*param, value)) return;
    if (name != param->name) {
      alias_hit_ = true;
      // The declared name wins in either order. If it came first, the synonym is left out here; if
      // the synonym came first, the assignment at the end overwrites its value. named_ covers a
      // declared name whose own value was refused and so never reached arguments_. A second
      // synonym of the same parameter is left out as well.
      if (named_.count(param->name) > 0 || arguments_.contains(param->name)) {
        notes_.push_back("'" + name + "' was left out: '" + param->name + "' was given too");
        return;
      }
      notes_.push_back("'" + name + "' was read as '" + param->name + "'");
    } else {
      named_.insert(name);
    }
    Json coerced = coerced_value(*param, value);
    // Null means coerced_value refused the value and has recorded why, so nothing is stored.
    if (!coerced.is_null()) arguments_[param->name] = std::move(coerced);
  }

  // Ends the admission. It moves the collected members out, so it can be called once per object
  // and take() must not follow it.
  NormalizedArguments result() {
    // Must run before missing(): it may write the default action into arguments_, and which
    // parameters are required depends on the action.
    const std::optional<std::string> action = settled_action();
    // A tool with actions but no settled one skips this check, since what it requires is not yet
    // known. A tool without actions is checked in every case.
    if (action || !spec_.has_actions()) {
      for (std::string& problem : missing(spec_, action, arguments_, text_refused_)) problems_.push_back(std::move(problem));
    }
    if (problems_.size() > MOST_PROBLEMS_SHOWN) {
      // The count is taken before the list is cut: 25 problems leave the first 10 and "and 15 more
      // problems".
      const std::size_t more = problems_.size() - MOST_PROBLEMS_SHOWN;
      problems_.resize(MOST_PROBLEMS_SHOWN);
      problems_.push_back("and " + std::to_string(more) + " more problems");
    }
    if (!problems_.empty()) throw ArgumentError(joined(problems_, "; "));
    return {std::move(arguments_), std::move(notes_), alias_hit_};
  }

 private:
  static bool is_routing(std::string_view name) {
    return std::find(std::begin(ROUTING_PARAMS), std::end(ROUTING_PARAMS), name) != std::end(ROUTING_PARAMS);
  }

  void take_action(const Json& value) {
    const ActionSpec* action = spec_.action(value);
    if (action == nullptr) {
      // Keeps settled_action from filling in the default, or asking for an action, after one was
      // given and refused.
      action_refused_ = true;
      problems_.push_back(spec_.has_actions() ? unknown_action(spec_, value) : spec_.name + " takes no 'action'");
      return;
    }
    // The lookup can match a spelling other than the declared name. The caller is told of it, and
    // the declared name is what gets stored.
    if (value != action->name) {
      alias_hit_ = true;
      notes_.push_back("the action '" + quoted_form(value) + "' was read as '" + action->name + "'");
    }
    arguments_[std::string(ACTION_PARAM)] = action->name;
  }

  std::string unknown_parameter(const std::string& name) const {
    std::vector<std::string> candidates = spec_.param_names();
    // Synonyms are candidates too, so a misspelt synonym also gets an offer. The lookup below
    // turns it into its declared name, and that is the name the message shows.
    for (const ParamSpec& p : spec_.params) candidates.insert(candidates.end(), p.synonyms.begin(), p.synonyms.end());
    std::string offer;
    if (const auto near = nearest(name, candidates)) {
      const ParamSpec* named = spec_.param(*near);
      offer = " Did you mean '" + (named != nullptr ? named->name : *near) + "'?";
    }
    const std::string list =
        spec_.params.empty() ? " It takes none." : " It takes: " + joined(spec_.param_names(), ", ") + ".";
    return "Unknown parameter '" + quoted_form(name) + "' for " + spec_.name + "." + offer + list;
  }

  // Why a value's text is refused before anything reads it: a NUL anywhere in it (every
  // reader past this point would stop at it, git and SQLite included), or text past the
  // parameter's bound. A list is bounded after its coercion, item by item; text for a number
  // or a flag is read by its coercion, whose refusal quotes a prefix of it.
  std::optional<std::string> text_problem(const ParamSpec& param, const Json& value) const {
    // Points into the value instead of copying its texts, which may be long.
    std::vector<const std::string*> texts;
    if (value.is_string()) texts.push_back(&value.get_ref<const std::string&>());
    if (value.is_array()) {
      for (const Json& item : value) {
        if (item.is_string()) texts.push_back(&item.get_ref<const std::string&>());
      }
    }
    for (const std::string* text : texts) {
      if (text->find('\0') != std::string::npos) return refusal_prefix(param) + " not hold a NUL character";
    }
    // For a string value the list holds exactly that one text, so front() exists.
    if (value.is_string() && param.type == ParamType::string) return length_problem(param, *texts.front());
    return std::nullopt;
  }

  std::optional<std::string> length_problem(const ParamSpec& param, const std::string& text) const {
    // A text of at most max_chars bytes has at most max_chars code points.
    if (text.size() <= param.max_chars) return std::nullopt;
    // Size counts bytes and the bound counts code points: ten two-byte letters are 20 bytes, yet
    // they fit a max_chars of 10.
    const std::size_t length = utils::code_point_length(text);
    if (length <= param.max_chars) return std::nullopt;
    return refusal_prefix(param) + (param.type == ParamType::array ? " hold items" : " be text") + " of at most " +
           std::to_string(param.max_chars) + " characters; it has " + std::to_string(length);
  }

  std::optional<std::string> list_problem(const ParamSpec& param, const Json& items) const {
    // The number of items is checked before their lengths, so a list that is too long is refused
    // without measuring its texts. After that, the first item over the bound is the one reported.
    if (items.size() > param.max_items) {
      return refusal_prefix(param) + " hold at most " + std::to_string(param.max_items) + " items; it has " +
             std::to_string(items.size());
    }
    for (const Json& item : items) {
      if (!item.is_string()) continue;
      if (auto problem = length_problem(param, item.get_ref<const std::string&>())) return problem;
    }
    return std::nullopt;
  }

  std::string refusal_prefix(const ParamSpec& param) const {
    return "Parameter '" + param.name + "' of " + spec_.name + " must";
  }

  // Takes a raw value to its final form: finite check, coercion, list bounds, finite check again,
  // then either enum lookup or number bounds. It returns null on refusal, and each such path has
  // added to problems_ first; a null without a problem would drop the argument silently.
  Json coerced_value(const ParamSpec& param, const Json& value) {
    if (holds_non_finite(value)) {
      problems_.push_back(refusal_prefix(param) + " be a finite number, not " + quoted_literal(value));
      return nullptr;
    }
    Json coerced;
    try {
      coerced = coerce(param.type, value);
      if (param.type == ParamType::array && param.items_type == ParamType::string) {
        Json texts = Json::array();
        // Turns each item into text, so ["a", 3] becomes ["a", "3"]. With text_items_only the 3 is
        // refused instead, and the message quotes both the list and the item.
        for (const Json& item : as_array(coerced)) {
          if (param.text_items_only && !item.is_string()) {
            problems_.push_back(refusal_prefix(param) + " be a list of texts, not " + quoted_literal(value) +
                                " (its item " + quoted_literal(item) + " is no text)");
            return nullptr;
          }
          texts.push_back(text_form(item));
        }
        coerced = std::move(texts);
      }
    } catch (const BeyondRange& beyond) {
      // Not a refusal yet: a declared bound on that side can still stand in for the number. Only
      // as_integer and read_whole throw this, so it concerns integer parameters.
      return beyond_range(param, value, beyond);
    } catch (const CoercionTypeError&) {
      problems_.push_back(refusal_prefix(param) + " be " + std::string(type_words(param.type)) + ", not " +
                          quoted_literal(value));
      return nullptr;
    } catch (const CoercionValueError&) {
      problems_.push_back(refusal_prefix(param) + " be " + std::string(type_words(param.type)) + ", not " +
                          quoted_literal(value));
      return nullptr;
    }
    if (coerced.is_array()) {
      // Checked after the coercion so that comma-separated text is held to the same bounds:
      // "a,b,c" for a max_items of 2 is refused as having 3 items.
      if (auto problem = list_problem(param, coerced)) {
        problems_.push_back(*problem);
        return nullptr;
      }
    }
    // The first check saw the raw value; text such as "nan" or "1e999" becomes a non-finite number
    // only through the coercion.
    if (holds_non_finite(coerced)) {
      problems_.push_back(refusal_prefix(param) + " be a finite number, not " + quoted_literal(value));
      return nullptr;
    }
    if (!param.enum_values.empty() && param.type == ParamType::array) {
      Json values = Json::array();
      bool all = true;
      for (const Json& item : as_array(coerced)) {
        Json found = enum_value(param, text_form(item));
        // The loop goes on after a bad item so that each one gets its own problem; a single bad
        // item discards the whole list.
        if (found.is_null()) all = false;
        values.push_back(std::move(found));
      }
      return all ? values : Json();
    }
    // A parameter with enum values returns here, so its minimum and maximum are not applied.
    if (!param.enum_values.empty()) return enum_value(param, text_form(coerced));
    return bounded(param, std::move(coerced));
  }

  Json enum_value(const ParamSpec& param, const std::string& value) {
    const std::string wanted = utils::lower(utils::strip(value));
    for (const std::string& entry : param.enum_values) {
      // Returns the declared spelling, not the request's: " JSON " finds an entry "json". The
      // first matching entry wins if two differ only in case.
      if (utils::lower(entry) == wanted) return entry;
    }
    problems_.push_back(refusal_prefix(param) + (param.type == ParamType::array ? " each" : "") +
                        " be one of: " + joined(param.enum_values, ", ") + "; not " + utils::repr(quoted_prefix(value)));
    return nullptr;
  }

  // A whole number beyond 64 bits: the declared bound on its side, with the bound note, as
  // for any number outside its bounds; refused when no bound lies on that side, since no
  // handler could take it.
  Json beyond_range(const ParamSpec& param, const Json& value, const BeyondRange& beyond) {
    const std::optional<double>& limit = beyond.above ? param.maximum : param.minimum;
    if (!limit) {
      problems_.push_back(refusal_prefix(param) + " be a whole number from " +
                          std::to_string(std::numeric_limits<std::int64_t>::min()) + " to " +
                          std::to_string(std::numeric_limits<std::int64_t>::max()) + ", not " +
                          quoted_literal(value));
      return nullptr;
    }
    // The bound is a double and the parameter a whole number, so the fraction is cut: a maximum of
    // 10.5 gives 10. With a maximum of 100, the text "99999999999999999999" becomes 100 and a note
    // says so.
    const Json used = static_cast<std::int64_t>(std::trunc(*limit));
    notes_.push_back("'" + param.name + "' " + quoted_prefix(beyond.shown) + " is " +
                     (beyond.above ? "above the maximum" : "below the minimum") + ": " + utils::py_literal(used) +
                     " was used");
    return used;
  }

  // Brings a number to the nearer bound and notes the change; a value equal to a bound stays as it
  // is. With a minimum of 1, the value 0 becomes 1. Text, flags and lists pass untouched.
  Json bounded(const ParamSpec& param, Json value) {
    if (!value.is_number()) return value;
    const double number = value.get<double>();
    std::optional<double> limit;
    std::string side;
    if (param.minimum && number < *param.minimum) {
      limit = param.minimum;
      side = "below the minimum";
    } else if (param.maximum && number > *param.maximum) {
      limit = param.maximum;
      side = "above the maximum";
    }
    if (!limit) return value;
    // Keeps the type of the parameter: an integer one gets a signed 64-bit value, a number one the
    // double itself.
    const Json used = param.type == ParamType::integer ? Json(static_cast<std::int64_t>(std::trunc(*limit))) : Json(*limit);
    notes_.push_back("'" + param.name + "' " + utils::py_literal(value) + " is " + side + ": " + utils::py_literal(used) +
                     " was used");
    return used;
  }

  // Finds the action the request runs: the admitted one, else none if one was refused, else the
  // default, else none with a problem if the tool has actions. It changes arguments_ when it fills
  // in the default.
  std::optional<std::string> settled_action() {
    const auto given_action = arguments_.find(ACTION_PARAM);
    if (given_action != arguments_.end()) return text_form(*given_action);
    if (action_refused_) return std::nullopt;
    if (spec_.default_action) {
      arguments_[std::string(ACTION_PARAM)] = *spec_.default_action;
      return spec_.default_action;
    }
    if (spec_.has_actions()) {
      problems_.push_back(spec_.name + " needs an 'action': one of " + joined(spec_.action_names(), ", "));
    }
    return std::nullopt;
  }

  // Held by reference, so the tool's declaration must outlive this object.
  const ToolSpec& spec_;
  // Starts as an object and not as null, so a request without arguments still yields an empty
  // object.
  Json arguments_ = Json::object();
  std::vector<std::string> notes_;
  // A single entry here makes result() throw, whatever was admitted.
  std::vector<std::string> problems_;
  // Set as soon as a synonym is seen, even if its value is then left out in favour of the declared
  // name.
  bool alias_hit_ = false;
  // Declared names the request used literally with a value that was not blank, entered before the
  // coercion.
  std::set<std::string, std::less<>> named_;
  bool action_refused_ = false;
  std::set<std::string, std::less<>> text_refused_;  // parameters refused for their text
};

Json bound_value(const ParamSpec& param, const Json& arguments) {
  const auto found = arguments.find(param.name);
  if (found != arguments.end()) return *found;
  // A default that differs by action is left as null here; action_default gives the value for a
  // particular action.
  if (!param.action_defaults.empty()) return nullptr;
  return param.default_value;
}

}  // namespace

NormalizedArguments normalize_arguments(const ToolSpec& tool, const Json& arguments) {
  if (!arguments.is_object() && !arguments.is_null()) {
    // Refused as arguments left out are, with what the tool would then lack.
    std::string text = "The arguments of " + tool.name + " must be an object of named arguments, not " +
                       utils::cut_code_points(utils::py_literal(arguments), 100);
    try {
      // Runs admission on an empty object just to collect what the tool lacks, and discards the
      // result if nothing is missing. An object passes the check above, so this recurses once at
      // most.
      normalize_arguments(tool, Json::object());
    } catch (const ArgumentError& missing) {
      text += "; " + std::string(missing.what());
    }
    throw ArgumentError(text);
  }
  Normalizing state(tool);
  // Null skips the loop, and result() then treats the request as an empty object.
  if (arguments.is_object()) {
    for (const auto& [name, value] : arguments.items()) state.take(name, value);
  }
  return state.result();
}

NormalizedArguments normalize_arguments(std::string_view tool, const Json& arguments, const ToolRegistry& registry) {
  return normalize_arguments(registry.at(tool), arguments);
}

std::optional<std::string> missing_arguments(std::string_view tool, const std::optional<std::string>& action,
                                             const Json& arguments, const ToolRegistry& registry) {
  // Looks parameters up by declared name and takes the action as passed: synonyms are not resolved
  // and no default action is filled in, so the arguments should be admitted ones. Anything but an
  // object counts as empty.
  const std::vector<std::string> problems =
      missing(registry.at(tool), action, arguments.is_object() ? arguments : Json::object());
  if (problems.empty()) return std::nullopt;
  return joined(problems, "; ");
}

Json bind_arguments(const ToolSpec& tool, const Json& arguments) {
  const Json given_arguments = arguments.is_object() ? arguments : Json::object();
  Json bound = Json::object();
  if (tool.has_actions()) {
    const auto action = given_arguments.find(ACTION_PARAM);
    // An action that is not text is ignored in favour of the default.
    if (action != given_arguments.end() && action->is_string()) {
      bound[std::string(ACTION_PARAM)] = *action;
    } else {
      bound[std::string(ACTION_PARAM)] = tool.default_action ? Json(*tool.default_action) : Json();
    }
  }
  // Walks the declaration and not the request, so an undeclared name in the arguments does not
  // reach the handler.
  for (const ParamSpec& param : tool.params) bound[param.name] = bound_value(param, given_arguments);
  return bound;
}

Json bind_arguments(std::string_view tool, const Json& arguments, const ToolRegistry& registry) {
  return bind_arguments(registry.at(tool), arguments);
}

Json action_default(std::string_view tool, std::string_view name, std::string_view action,
                    const ToolRegistry& registry) {
  const ParamSpec* param = registry.at(tool).param(name);
  if (param == nullptr) {
    throw RegistryLookupError("the registry's " + std::string(tool) + " tool declares no " + utils::repr(name));
  }
  // The transparent comparison allows the lookup by string_view without building a string. If an
  // action is listed twice, the later default wins.
  std::map<std::string, Json, std::less<>> by_action;
  for (const auto& [each, value] : param->action_defaults) by_action[each] = value;
  const auto found = by_action.find(action);
  return found == by_action.end() ? param->default_value : found->second;
}

std::vector<std::string> HandlerArguments::names() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

const Json* HandlerArguments::argument(std::string_view name) const {
  const Value* value = find(name);
  // get_if gives nullptr when the entry holds a context value, so a context entry is never read as
  // JSON.
  return value == nullptr ? nullptr : std::get_if<Json>(value);
}

const HandlerArguments::Value* HandlerArguments::find(std::string_view name) const {
  // A linear search in which the first entry of a name wins. The pointer leads into this object
  // and is valid no longer than its entries.
  for (const auto& entry : entries_) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

HandlerArguments handler_kwargs(const HandlerSignature& handler, const Json& bound, std::vector<ContextEntry> context) {
  std::vector<std::pair<std::string, HandlerArguments::Value>> entries;
  if (bound.is_object()) {
    for (const auto& [name, value] : bound.items()) entries.emplace_back(name, value);
  }
  for (ContextEntry& entry : context) {
    // Without a list of names the handler takes every entry, so the search is skipped.
    if (handler.names &&
        std::find(handler.names->begin(), handler.names->end(), entry.name) == handler.names->end()) {
      continue;
    }
    // Also finds context entries added earlier in this loop, so of two with the same name the
    // later value stays, at the place of the first.
    auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == entry.name; });
    if (same != entries.end()) {
      // The entry changes from JSON to a context value, so argument() gives nullptr for this name
      // from here on and context() finds it.
      same->second = std::move(entry.value);
    } else {
      entries.emplace_back(std::move(entry.name), std::move(entry.value));
    }
  }
  return HandlerArguments(std::move(entries));
}

}  // namespace vantel_zorvane::tools
