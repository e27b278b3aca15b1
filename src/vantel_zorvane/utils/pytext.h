// Python-compatible text operations on UTF-8 strings.
//
// Fixed outputs of the system (messages, keys, docs, budgets) were defined by Python's
// str semantics; these functions reproduce CPython 3.11's byte for byte over ICU. Every
// function takes and returns UTF-8; counts and cuts are in code points. Input that is
// not valid UTF-8 is read as if decoded with decode_utf8_replace first, unless a function
// says otherwise. Character properties come from ICU's Unicode database; where it is
// newer than Python 3.11's (Unicode 14), characters Python does not know yet follow ICU,
// and the few known characters whose properties changed follow Python. All functions
// are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantel_zorvane::utils {

// --- Code points -------------------------------------------------------------------

// Decodes UTF-8 into code points, each maximal invalid subpart becoming one U+FFFD as
// bytes.decode("utf-8", "replace") does.
std::u32string to_code_points(std::string_view text);
// Encodes code points as UTF-8 (the caller passes scalar values, not surrogates).
std::string from_code_points(std::u32string_view code_points);
void append_code_point(std::string& out, char32_t code_point);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, nothing past
// U+10FFFF, no truncated sequence).
bool is_valid_utf8(std::string_view bytes);

// bytes.decode("utf-8", "replace"): valid sequences kept, each maximal invalid subpart
// replaced by U+FFFD.
std::string decode_utf8_replace(std::string_view bytes);

// len(str): the number of code points.
std::size_t code_point_length(std::string_view text);

// str[:count]: the first `count` code points, never splitting one.
std::string cut_code_points(std::string_view text, std::size_t count);
// At most `count` code points of a text: whole when it fits, else its start with white
// space dropped at the cut and an ellipsis (U+2026) as the last one.
std::string cut_with_mark(std::string_view text, std::size_t count);

// The most code points of a value, a name or an option from outside that an error quotes.
inline constexpr std::size_t QUOTED_TEXT_CHARS = 80;
// A text as an error quotes it back: its first QUOTED_TEXT_CHARS code points, "..." marking
// a cut. Every message that quotes what it was given goes through this, so no argument of
// any length comes back whole.
std::string quoted_excerpt(std::string_view text);

// The number of code points that start before `byte_offset` (the code point index of a
// byte offset at a boundary); offsets past the end count the whole text.
std::size_t code_point_index(std::string_view text, std::size_t byte_offset);
// The byte offset where code point `code_point_index` starts; text.size() past the end.
std::size_t byte_offset_of(std::string_view text, std::size_t code_point_index);

// --- Character classes (Python's str predicates) -------------------------------------
// Each text predicate is false for the empty string except isprintable, as in Python.

bool is_space(char32_t c);                 // str.isspace of one character (U+001C..U+001F included)
bool isspace(std::string_view text);       // every code point is whitespace
bool isalpha(std::string_view text);       // every code point is a letter (Lu Ll Lt Lm Lo)
bool isdigit(std::string_view text);       // every code point has a digit value
bool isdecimal(std::string_view text);     // every code point is a decimal digit (Nd)
bool isnumeric(std::string_view text);     // every code point has a numeric value
bool isalnum(std::string_view text);       // every code point is alphabetic or numeric
bool is_alnum_char(char32_t c);            // one code point is alphabetic or numeric
bool isupper(std::string_view text);       // some cased code point, none lower or title case
bool islower(std::string_view text);       // some cased code point, none upper or title case
bool isidentifier(std::string_view text);  // XID_Start or "_", then XID_Continue
bool isprintable(std::string_view text);   // no code point of Cc Cf Cs Co Cn Zl Zp Zs but " "

// --- Case ----------------------------------------------------------------------------
// Full Unicode mappings without locale rules, as Python's.

std::string lower(std::string_view text);       // str.lower, final sigma included
std::string upper(std::string_view text);       // str.upper ("ß" -> "SS")
std::string casefold(std::string_view text);    // str.casefold
std::string capitalize(std::string_view text);  // str.capitalize: title case first, lower rest

// --- Strip and split ------------------------------------------------------------------

// str.strip() and its one-sided forms: is_space code points removed at the ends.
std::string strip(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);
// str.strip(chars): any of the code points of `chars` removed (none when it is empty).
std::string strip(std::string_view text, std::string_view chars);
std::string lstrip(std::string_view text, std::string_view chars);
std::string rstrip(std::string_view text, std::string_view chars);

// str.split() / str.split(None, maxsplit): runs of whitespace, no empty parts; after
// maxsplit splits (negative: no limit) the rest is one part, leading whitespace dropped.
std::vector<std::string> split(std::string_view text, int maxsplit = -1);
// str.split(sep, maxsplit); `sep` must not be empty (std::invalid_argument "empty separator").
std::vector<std::string> split(std::string_view text, std::string_view sep, int maxsplit = -1);
// str.rsplit, the same splits counted from the end.
std::vector<std::string> rsplit(std::string_view text, int maxsplit = -1);
std::vector<std::string> rsplit(std::string_view text, std::string_view sep, int maxsplit = -1);
// str.splitlines(keepends): every line boundary Python knows (\n \r \r\n \v \f \x1c-\x1e
// \x85 U+2028 U+2029); no empty last line for a text that ends with a boundary.
std::vector<std::string> splitlines(std::string_view text, bool keepends = false);
// Whether a code point is one of those line boundaries ("\r\n" is two of them).
bool is_line_break(char32_t c);

// --- Representation ---------------------------------------------------------------

// repr(str): single quotes, or double quotes when the text holds a single quote and no
// double quote; backslash escapes for the quote, the backslash and non-printable code
// points (\t \n \r, else \xNN, \uNNNN, \UNNNNNNNN).
std::string repr(std::string_view text);

// repr(float) / str(float): the shortest text that reads back as the same double,
// in Python's layout ("1.0", "1e-05", "1e+16", "-0.0", "inf", "nan").
std::string float_repr(double value);

// --- %-templates --------------------------------------------------------------------

// One argument of a %-template: text, integer, float or none (printed as "None").
using PercentArg = std::variant<std::string, std::int64_t, double, std::nullopt_t>;

// template % tuple(args): conversions s r a d i u f F e E g G x X o c % with flags
// "-+ #0", width and precision (also "*"), length modifiers h l L ignored. %s of a float
// is float_repr, %d of a float truncates as int() does, %r of text is repr, %.Nf rounds
// as printf (which is Python's rounding). Throws std::invalid_argument with Python's
// message on a bad template, a wrong argument type or a wrong number of arguments, and
// for %c of a surrogate, which UTF-8 cannot hold.
std::string percent_format(std::string_view templ, const std::vector<PercentArg>& args);

}  // namespace vantel_zorvane::utils
