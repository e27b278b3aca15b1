/*
 * Gives UTF-8 byte strings the behaviour of Python's str: stripping, splitting, character tests,
 * case mapping, repr, float text and %-templates. Most operations walk the bytes with a decoder
 * that reads a broken sequence as U+FFFD, while strip and split repair the text first, through
 * over_valid, so that their loops can use the unchecked decoders in both directions. Case mapping
 * goes through UTF-16 and ICU unless the text is pure ASCII. A %-template is widened to code
 * points, then TemplateReader parses each directive, converts one argument to text and passes both
 * to the layout step, which adds sign, prefix and fill. Nothing is kept between calls; offsets
 * count bytes, while lengths and widths count code points.
 */
#include "vantel_zorvane/utils/pytext.h"

#include <fmt/format.h>
#include <unicode/casemap.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace vantel_zorvane::utils {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos` and advances past it. An invalid sequence yields
// U+FFFD with `valid` false and consumes the maximal invalid subpart (the longest prefix
// of a well-formed sequence), which is how CPython's decoder counts replacements.
char32_t next_code_point(std::string_view s, std::size_t& pos, bool& valid) {
  // The first byte is read without a bounds check, so callers must ensure pos < s.size().
  const auto b0 = static_cast<unsigned char>(s[pos]);
  valid = true;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need = 0;
  char32_t cp = 0;
  // The allowed range of the next continuation byte. Only the second byte of a sequence is ever
  // restricted further, by the four lead bytes singled out below.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    // Stray continuation bytes (80 to BF) and the bytes that start no well-formed sequence (C0,
    // C1, F5 to FF) are consumed singly, so each gives its own U+FFFD.
    ++pos;
    valid = false;
    return kReplacement;
  }
  ++pos;
  for (int i = 0; i < need; ++i) {
    if (pos >= s.size()) {
      valid = false;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[pos]);
    // The offending byte is not consumed, since it may start the next character: E2 82 41 gives
    // one U+FFFD and then 'A'. With E0 80 the second byte is below A0, so E0 is replaced alone and
    // 80 is replaced again by the next call.
    if (b < lo || b > hi) {
      valid = false;
      return kReplacement;
    }
    // The narrowed range applied to the second byte alone; later bytes may be anything from 80 to
    // BF.
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC runs 0x2, 0x82, 0x20AC, the euro sign.
    cp = (cp << 6) | (b & 0x3F);
    ++pos;
  }
  return cp;
}

// Where the run of ASCII bytes from `pos` ends.
std::size_t ascii_run(std::string_view s, std::size_t pos) {
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos;
}

// For callers that need only Python's reading of the text: a U+FFFD written in the input and one
// standing for broken bytes look the same here.
char32_t decode_one(std::string_view s, std::size_t& pos) {
  bool valid = true;
  return next_code_point(s, pos, valid);
}

// Decodes one code point of text already known to be valid UTF-8.
char32_t decode_valid(std::string_view s, std::size_t& pos) {
  // Neither the length nor the continuation bytes are checked, so a truncated sequence would be
  // read past its end. Call it only on text that came through over_valid.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  // The mask keeps the payload bits of the lead byte: 0x1F for two-byte, 0x0F for three-byte and
  // 0x07 for four-byte sequences.
  char32_t cp = b0 & (0x3F >> need);
  ++pos;
  while (need-- > 0) cp = (cp << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3F);
  return cp;
}

// Steps back over one code point of valid UTF-8 ending at `pos` and returns it.
char32_t decode_valid_before(std::string_view s, std::size_t& pos) {
  // Needs pos > 0. Continuation bytes have the form 10xxxxxx, so the loop below walks left until
  // it stands on a lead or ASCII byte.
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t cursor = start;
  const char32_t cp = decode_valid(s, cursor);
  // Leaves pos at the start of the character, so the next call returns the one before it.
  pos = start;
  return cp;
}

// Decides whether the case functions can skip ICU. Empty text counts as ASCII.
bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Runs `fn` over `text` when it is valid UTF-8, else over its repaired decoding, so the
// functions below can work on bytes and still read invalid input as Python would read
// the decoded text. `fn` must return owning values.
template <class Fn>
auto over_valid(std::string_view text, Fn&& fn) {
  // Valid text is passed on as the caller's own view, without a copy.
  if (is_valid_utf8(text)) return fn(text);
  const std::string repaired = decode_utf8_replace(text);
  // The repaired copy dies when this function returns, so a view handed back by fn would dangle.
  return fn(std::string_view(repaired));
}

// Characters beyond U+FFFF become surrogate pairs: U+1F600 less 0x10000 is 0xF600, whose upper and
// lower ten bits give D83D DE00. Broken input becomes U+FFFD, so the result never holds an
// unpaired surrogate. The byte count is enough to reserve, because no sequence yields more units
// than it has bytes.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = decode_one(text, pos);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Joins surrogate pairs again: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The check on i
// + 1 keeps a high surrogate at the very end from being read as half of a pair.
std::string from_utf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;  // ICU never yields a lone surrogate from paired input
    }
    append_code_point(out, c);
  }
  return out;
}

// Runs one of ICU's full-string case mappings (root locale, so no Turkish or
// Lithuanian rules, as in Python) with the usual preflight-and-retry.
template <class Mapper>
std::string icu_case_map(std::string_view text, Mapper&& mapper) {
  const std::u16string src = to_utf16(text);
  // A first guess with room for growth, 23 units for a source of 10. Case mapping can lengthen
  // text, as when upper-casing turns U+00DF into "SS".
  std::u16string dst(src.size() + src.size() / 2 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n =
      mapper(dst.data(), static_cast<int32_t>(dst.size()), src.data(), static_cast<int32_t>(src.size()), &status);
  // On overflow ICU returns the length it needs, so the second call gets a buffer of exactly that
  // size. The status has to be reset first, because ICU functions do nothing when they are entered
  // with a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.assign(static_cast<std::size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = mapper(dst.data(), n, src.data(), static_cast<int32_t>(src.size()), &status);
  }
  // A result that fills the buffer exactly leaves no room for a terminator. ICU reports that as a
  // warning, which U_FAILURE does not count as a failure.
  if (U_FAILURE(status)) {
    throw std::runtime_error(fmt::format("ICU case mapping failed: {}", u_errorName(status)));
  }
  dst.resize(static_cast<std::size_t>(n));
  return from_utf16(dst);
}

// Python's str.isprintable of one character: not in the categories Cc, Cf, Cs, Co, Cn,
// Zl, Zp, Zs, except the ASCII space.
bool is_printable(char32_t c) {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Letters are the categories Lu, Ll, Lt, Lm and Lo. Combining marks and letter-like numbers such
// as Roman numeral characters fail here, though the latter still pass is_alnum_char through their
// numeric value.
bool is_alpha_char(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

// The three tests below nest: '5' is decimal, digit and numeric, superscript two is digit and
// numeric, and one half is numeric only.
int32_t numeric_type(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE); }

bool is_decimal_char(char32_t c) { return numeric_type(c) == U_NT_DECIMAL; }
bool is_digit_char(char32_t c) {
  const int32_t t = numeric_type(c);
  return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}
bool is_numeric_char(char32_t c) { return numeric_type(c) != U_NT_NONE; }

// Python's cased-letter tests read the derived Lowercase and Uppercase properties (so
// U+00AA and the small Roman numerals are lowercase) and the category Lt for title case.
bool is_lower_char(char32_t c) {
  // Unicode 15 (ICU 72) made these modifier letters Lowercase; the Unicode 14 database of
  // Python 3.11, which fixed outputs were made with, does not.
  if (c == 0x10FC || (c >= 0xA7F2 && c <= 0xA7F4) || c == 0xAB69) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}
bool is_upper_char(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_title_char(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_TITLECASE_LETTER; }

// True when `text` is non-empty and every code point passes `pred`.
template <class Pred>
bool all_code_points(std::string_view text, Pred&& pred) {
  // Python's isalpha, isdigit and the like are false for "". isprintable is true for it and
  // therefore has its own loop.
  if (text.empty()) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!pred(decode_one(text, pos))) return false;
  }
  return true;
}

bool in_chars(std::u32string_view chars, char32_t c) { return chars.find(c) != std::u32string_view::npos; }


// The "repaired" separator: an invalid one is read as its decoding, like the text.
std::string valid_separator(std::string_view sep) {
  // Repairing never empties a non-empty separator, so the check below catches exactly the empty
  // argument. It has to be refused: it would match at the current position without moving on, and
  // the split loop would add empty parts until its budget ran out.
  std::string fixed = is_valid_utf8(sep) ? std::string(sep) : decode_utf8_replace(sep);
  if (fixed.empty()) throw std::invalid_argument("empty separator");
  return fixed;
}

// maxsplit < 0 means no limit, as in Python.
std::size_t split_budget(int maxsplit) {
  // The largest size_t works as no limit, since a pass of the split loops that adds a part also
  // consumes at least one byte of the text.
  return maxsplit < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(maxsplit);
}

// --- strip ------------------------------------------------------------------------

template <class IsStripped>
std::string strip_valid(std::string_view text, bool left, bool right, IsStripped&& stripped) {
  // Narrows [begin, end) from both sides and copies once at the end. The left side goes first and
  // the right side stops at begin, so text that is stripped entirely gives "" without the ends
  // crossing.
  std::size_t begin = 0;
  std::size_t end = text.size();
  if (left) {
    while (begin < end) {
      std::size_t next = begin;
      if (!stripped(decode_valid(text, next))) break;
      begin = next;
    }
  }
  if (right) {
    while (end > begin) {
      // The step is tried on a copy of end and kept only if the character is to be stripped.
      std::size_t prev = end;
      if (!stripped(decode_valid_before(text, prev))) break;
      end = prev;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

std::string strip_space(std::string_view text, bool left, bool right) {
  return over_valid(text, [&](std::string_view valid) { return strip_valid(valid, left, right, is_space); });
}

// As in Python, chars is a set and not a prefix or suffix: stripping "xc" from "xxabcx" gives
// "ab". An empty set strips nothing. Broken bytes in chars become U+FFFD and so match the broken
// places of a repaired text.
std::string strip_chars(std::string_view text, std::string_view chars, bool left, bool right) {
  const std::u32string set = to_code_points(chars);
  return over_valid(text, [&](std::string_view valid) {
    return strip_valid(valid, left, right, [&set](char32_t c) { return in_chars(set, c); });
  });
}

// --- float layout ----------------------------------------------------------------

// The shortest round-trip digits of a finite double and its decimal point position:
// value = 0.DIGITS * 10^decpt.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int decpt = 0;
};

// Without a precision argument std::to_chars gives the fewest digits that read back as the same
// double. For 123.45 the text is "1.2345e+02", so digits is "12345" and decpt is 2 + 1 = 3. Zero
// gives "0" with decpt 1, and -0.0 keeps its sign. The value must be finite, as "inf" and "nan"
// have no exponent to find; float_repr deals with those first.
ShortestDigits shortest_digits(double value) {
  // The longest result takes about 24 characters: a sign, 17 digits, a point and an exponent such
  // as e-308.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  ShortestDigits out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  // std::from_chars accepts a minus sign but no plus sign, so a leading '+' has to go.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  out.decpt = exponent + 1;
  return out;
}

// --- %-templates -----------------------------------------------------------------

constexpr int kFlagLeft = 1;
constexpr int kFlagSign = 2;
// When both flags are given, '+' wins over the blank, because write_formatted tests kFlagSign
// first.
constexpr int kFlagBlank = 4;
constexpr int kFlagAlt = 8;
// Takes effect only for numeric conversions: "%05s" still pads with spaces.
constexpr int kFlagZero = 16;

// One parsed %-directive. In width and prec, -1 means not given, which differs from 0: "%.0s" cuts
// the text to nothing while "%s" keeps all of it.
struct Directive {
  int flags = 0;
  std::int64_t width = -1;
  std::int64_t prec = -1;
  char32_t ch = 0;
  bool sign = false;  // a numeric conversion: the sign and zero fill apply
};

// The Python type names for error messages. The cases follow the order of PercentArg's
// alternatives, so a reordered variant needs the same change here.
const char* type_name(const PercentArg& arg) {
  switch (arg.index()) {
    case 0:
      return "str";
    case 1:
      return "int";
    case 2:
      return "float";
    default:
      return "NoneType";
  }
}

// The conversion character as Python's error message shows it.
char printable_conversion(char32_t ch) { return (ch >= 31 && ch <= 126) ? static_cast<char>(ch) : '?'; }

// Digits come out lowest first and are reversed at the end. Zero needs its own answer because the
// loop would produce no digit. The digit table limits the base to 16.
std::string digits_in_base(std::uint64_t magnitude, int base) {
  if (magnitude == 0) return "0";
  std::string out;
  while (magnitude > 0) {
    out.push_back("0123456789abcdef"[magnitude % static_cast<unsigned>(base)]);
    magnitude /= static_cast<unsigned>(base);
  }
  return {out.rbegin(), out.rend()};
}

// The text of an integer as Python's _PyUnicode_FormatLong builds it: sign, the base
// prefix under '#', then the digits zero-padded to the precision.
std::string format_integer(bool negative, std::string digits, const Directive& directive) {
  // digits must be the bare magnitude; the sign is passed separately so that it ends up before the
  // prefix.
  std::string prefix = negative ? "-" : "";
  if (directive.flags & kFlagAlt) {
    if (directive.ch == 'o') prefix += "0o";
    if (directive.ch == 'x' || directive.ch == 'X') prefix += "0x";
  }
  // The precision counts digits alone, not sign or prefix: "%.5d" of -42 gives "-00042".
  if (directive.prec > static_cast<std::int64_t>(digits.size())) {
    digits.insert(0, static_cast<std::size_t>(directive.prec) - digits.size(), '0');
  }
  std::string out = prefix + digits;
  // Upper-casing covers the prefix too, so "%#X" of 255 gives "0XFF". The range runs to 'x' for
  // that reason, as the digits themselves end at 'f'.
  if (directive.ch == 'X') {
    for (char& c : out) {
      if (c >= 'a' && c <= 'x') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

std::string format_int_arg(const PercentArg& arg, const Directive& directive) {
  const char type = static_cast<char>(directive.ch);
  // Octal and hexadecimal accept integers only, while the decimal conversions also take a float
  // and drop its fraction.
  const bool index_only = type == 'o' || type == 'x' || type == 'X';
  if (const auto* i = std::get_if<std::int64_t>(&arg)) {
    const bool negative = *i < 0;
    // The most negative int64 has no positive counterpart, so 1 is added before negating and again
    // afterwards in unsigned arithmetic: -2^63 goes through 2^63 - 1 to 2^63.
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(*i + 1)) + 1 : static_cast<std::uint64_t>(*i);
    const int base = type == 'o' ? 8 : index_only ? 16 : 10;
    return format_integer(negative, digits_in_base(magnitude, base), directive);
  }
  if (const auto* d = std::get_if<double>(&arg); d != nullptr && !index_only) {
    if (std::isnan(*d)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(*d)) throw std::invalid_argument("cannot convert float infinity to integer");
    // Truncation goes toward zero, as int() does, so 3.9 gives 3 and -3.9 gives -3.
    const double whole = std::trunc(*d);
    // Values such as -0.5 truncate to negative zero; answering here keeps them from being written
    // as "-0".
    if (whole == 0) return format_integer(false, "0", directive);
    // glibc prints the exact decimal value of an integral double, so this equals int(x).
    char digits[400];
    // The largest double has 309 digits before the point, which fits the buffer. The sign is
    // passed on separately.
    std::snprintf(digits, sizeof digits, "%.0f", std::fabs(whole));
    return format_integer(whole < 0, digits, directive);
  }
  if (index_only) {
    throw std::invalid_argument(fmt::format("%{} format: an integer is required, not {}", type, type_name(arg)));
  }
  throw std::invalid_argument(fmt::format("%{} format: a real number is required, not {}", type, type_name(arg)));
}

std::string format_float_arg(const PercentArg& arg, const Directive& directive) {
  double x = 0;
  if (const auto* d = std::get_if<double>(&arg)) {
    x = *d;
  } else if (const auto* i = std::get_if<std::int64_t>(&arg)) {
    // Integers beyond 2^53 may be rounded here, as a double cannot hold all of them.
    x = static_cast<double>(*i);
  } else {
    throw std::invalid_argument(fmt::format("must be real number, not {}", type_name(arg)));
  }
  const bool upper = directive.ch == 'E' || directive.ch == 'F' || directive.ch == 'G';
  if (std::isnan(x)) return upper ? "NAN" : "nan";  // Python drops the sign of a NaN
  if (std::isinf(x)) return x < 0 ? (upper ? "-INF" : "-inf") : (upper ? "INF" : "inf");
  // Six decimals is the default of both Python and printf.
  const int prec = directive.prec < 0 ? 6 : static_cast<int>(directive.prec);
  const char letter[2] = {static_cast<char>(directive.ch), '\0'};
  // Only the letter, the '#' flag and the precision reach printf. Sign, width and fill are left to
  // write_formatted, so they work the same for integers and floats. The switch in convert_one lets
  // only e, f, g and their capitals through to this point.
  const std::string format = std::string((directive.flags & kFlagAlt) ? "%#.*" : "%.*") + letter;
  // printf rounds the exact binary value half-to-even, as Python's dtoa does.
  const int n = std::snprintf(nullptr, 0, format.c_str(), prec, x);
  // The first call only measures. The extra byte takes the terminator that the second call writes,
  // and the resize below drops it again.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), prec, x);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string ascii_of_repr(std::string_view repr_text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < repr_text.size()) {
    const char32_t c = decode_one(repr_text, pos);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c <= 0xFF) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (c <= 0xFFFF) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
    }
  }
  return out;
}

// The conversion letter matters for text only. Numbers and None read the same under s, r and a, so
// those branches ignore it.
std::string str_of(const PercentArg& arg, char32_t conversion) {
  return std::visit(
      [conversion](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (conversion == 's') return decode_utf8_replace(v);
          const std::string quoted = repr(v);
          return conversion == 'a' ? ascii_of_repr(quoted) : quoted;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return float_repr(v);
        } else {
          return "None";
        }
      },
      arg);
}

std::string format_char_arg(const PercentArg& arg) {
  if (const auto* s = std::get_if<std::string>(&arg)) {
    // Counts decoded characters, so a single broken byte qualifies and comes out as U+FFFD. Text
    // of any other length falls through to the error at the end.
    if (code_point_length(*s) == 1) return decode_utf8_replace(*s);
  } else if (const auto* i = std::get_if<std::int64_t>(&arg)) {
    if (*i < 0 || *i > 0x10FFFF) throw std::invalid_argument("%c arg not in range(0x110000)");
    if (*i >= 0xD800 && *i <= 0xDFFF) {
      // Python makes a lone surrogate here, which no UTF-8 text can hold.
      throw std::invalid_argument("%c arg is a surrogate, which UTF-8 cannot hold");
    }
    std::string out;
    append_code_point(out, static_cast<char32_t>(*i));
    return out;
  }
  throw std::invalid_argument("%c requires int or char");
}

// Lays out one converted argument with width, sign and fill exactly as CPython's
// unicode_format_arg_output does (the '0' fill goes after the sign and the 0x/0o prefix;
// '-' with '0' still writes the sign first and pads on the right with spaces).
void write_formatted(std::string& out, Directive directive, const std::string& str) {
  // Widths count characters, not bytes, so accented text lines up as it does in Python.
  const std::u32string cps = to_code_points(str);
  std::int64_t len = static_cast<std::int64_t>(cps.size());
  // Decided before directive.sign is cleared below for numbers without a sign. That way "%05d" of
  // 42 still fills with zeros.
  const char32_t fill = (directive.sign && (directive.flags & kFlagZero)) ? U'0' : U' ';
  // The common case needs no layout: the text already reaches the width, the precision cuts
  // nothing and no sign has to be added.
  if ((directive.width == -1 || directive.width <= len) && (directive.prec == -1 || directive.prec >= len) &&
      !(directive.flags & (kFlagSign | kFlagBlank))) {
    out += str;
    return;
  }
  if (directive.ch == 's' || directive.ch == 'r' || directive.ch == 'a') {
    // Precision shortens text conversions only: "%.3s" of "abcdef" gives "abc". For numbers it was
    // already used when the digits were made.
    if (directive.prec >= 0 && len > directive.prec) len = directive.prec;
  }
  std::size_t index = 0;
  char32_t signchar = 0;
  // Separates the sign from the digits so that fill can go between them; index and len then
  // describe what follows it. From here directive.sign means that a sign character is to be
  // written.
  if (directive.sign) {
    const char32_t first = cps.empty() ? 0 : cps[0];
    if (first == U'-' || first == U'+') {
      signchar = first;
      --len;
      ++index;
    } else if (directive.flags & kFlagSign) {
      signchar = U'+';
    } else if (directive.flags & kFlagBlank) {
      signchar = U' ';
    } else {
      directive.sign = false;
    }
  }
  // From here width is at least len, also when none was given (-1), so width - len is the amount
  // of fill still owed.
  if (directive.width < len) directive.width = len;
  const bool alt_prefix =
      (directive.flags & kFlagAlt) && (directive.ch == 'x' || directive.ch == 'X' || directive.ch == 'o');
  // A zero fill follows the sign and a space fill precedes it. "%05d" of -42 writes '-', then two
  // zeros, then "42", giving "-0042"; "%5d" writes two spaces first and the sign in the later
  // block, giving "  -42". Either way the sign uses up one column.
  if (directive.sign) {
    if (fill != U' ') append_code_point(out, signchar);
    if (directive.width > len) --directive.width;
  }
  // The 0x or 0o prefix is treated like the sign. For "%#06x" of 255 the text is "0xff": the
  // prefix goes out, width drops to 4 and len to 2, two zeros follow, and the result is "0x00ff".
  if (alt_prefix) {
    if (fill != U' ') {
      append_code_point(out, cps[index]);
      append_code_point(out, cps[index + 1]);
      index += 2;
    }
    directive.width -= 2;
    if (directive.width < 0) directive.width = 0;
    len -= 2;
  }
  if (directive.width > len && !(directive.flags & kFlagLeft)) {
    out.append(static_cast<std::size_t>(directive.width - len), static_cast<char>(fill));
    // Marks the fill as done, so that the padding on the right at the end adds nothing.
    directive.width = len;
  }
  if (fill == U' ') {
    if (directive.sign) append_code_point(out, signchar);
    if (alt_prefix) {
      append_code_point(out, cps[index]);
      append_code_point(out, cps[index + 1]);
      index += 2;
    }
  }
  // index has moved past the sign and prefix, if there were any, and len no longer counts them, so
  // exactly the remaining characters are copied.
  for (std::int64_t i = 0; i < len; ++i) append_code_point(out, cps[index + static_cast<std::size_t>(i)]);
  // Padding on the right is spaces even under the '0' flag, since trailing zeros would change the
  // number: "%-05d" of 42 gives "42" and three spaces.
  if (directive.width > len) out.append(static_cast<std::size_t>(directive.width - len), ' ');
}

// Reads a template the way CPython's formatter does, including its quirk of reading
// one character past a flag or digit run before it notices the end ("incomplete format").
class TemplateReader {
 public:
  // Keeps a view and a reference, so the template and the arguments must outlive the reader.
  TemplateReader(std::u32string_view templ, const std::vector<PercentArg>& args) : templ_(templ), args_(args) {}

  // Meant to be called once per reader, as the template position and argument index are not reset.
  // Arguments left over at the end are an error, just as missing ones are.
  std::string run() {
    std::string out;
    while (pos_ < templ_.size()) {
      const char32_t c = templ_[pos_++];
      if (c != U'%') {
        append_code_point(out, c);
        continue;
      }
      // Only a directly doubled '%' is a literal percent sign. With anything in between, as in
      // "%5%", the second one is taken for a conversion character and refused.
      if (pos_ < templ_.size() && templ_[pos_] == U'%') {
        ++pos_;
        out.push_back('%');
        continue;
      }
      convert_one(out);
    }
    if (next_arg_ < args_.size()) {
      throw std::invalid_argument("not all arguments converted during string formatting");
    }
    return out;
  }

 private:
  // Reads the next template character into `ch`; false (and marks the end as reached)
  // when there is none, leaving `ch` as it was.
  bool read(char32_t& ch) {
    if (pos_ >= templ_.size()) {
      exhausted_ = true;
      return false;
    }
    ch = templ_[pos_++];
    return true;
  }

  // Star widths, star precisions and values all come from the same list in order: "%*.*f" takes
  // three arguments, the value last.
  const PercentArg& next_arg() {
    if (next_arg_ >= args_.size()) throw std::invalid_argument("not enough arguments for format string");
    return args_[next_arg_++];
  }

  std::int64_t star_value() {
    const PercentArg& arg = next_arg();
    const auto* i = std::get_if<std::int64_t>(&arg);
    if (i == nullptr) throw std::invalid_argument("* wants int");
    return *i;
  }

  void convert_one(std::string& out) {
    Directive directive;
    // The flag stays set once read hits the end, so it has to be cleared for each directive.
    exhausted_ = false;
    // A peek that does not advance, so that a mapping key is refused before anything is read. At
    // the end of the template ch is 0, which matches none of the branches below.
    char32_t ch = pos_ < templ_.size() ? templ_[pos_] : 0;
    if (ch == U'(') throw std::invalid_argument("format requires a mapping");
    // Flags may come in any order and repeat. The loop leaves ch on the first character that is
    // not a flag. A leading '0' is taken here, so "%05d" is the zero flag followed by width 5.
    while (read(ch)) {
      if (ch == U'-') {
        directive.flags |= kFlagLeft;
      } else if (ch == U'+') {
        directive.flags |= kFlagSign;
      } else if (ch == U' ') {
        directive.flags |= kFlagBlank;
      } else if (ch == U'#') {
        directive.flags |= kFlagAlt;
      } else if (ch == U'0') {
        directive.flags |= kFlagZero;
      } else {
        break;
      }
    }
    if (ch == U'*') {
      directive.width = star_value();
      // A negative star width means left alignment: "%*d" with -8 and 42 pads on the right to 8
      // columns.
      if (directive.width < 0) {
        directive.flags |= kFlagLeft;
        directive.width = -directive.width;
      }
      read(ch);
    } else if (ch >= U'0' && ch <= U'9') {
      directive.width = ch - U'0';
      while (read(ch)) {
        if (ch < U'0' || ch > U'9') break;
        // Tested before multiplying, so the width never overflows while it is being built.
        if (directive.width > (std::numeric_limits<std::int64_t>::max() - (ch - U'0')) / 10) {
          throw std::invalid_argument("width too big");
        }
        directive.width = directive.width * 10 + (ch - U'0');
      }
    }
    if (ch == U'.') {
      // A point with no number after it means precision 0, so "%.f" of 2.7 gives "3".
      directive.prec = 0;
      read(ch);
      if (ch == U'*') {
        const std::int64_t prec = star_value();
        // The precision is later narrowed to int for snprintf, so anything outside that range is
        // refused here.
        if (prec > std::numeric_limits<int>::max() || prec < std::numeric_limits<int>::min()) {
          throw std::invalid_argument("Python int too large to convert to C int");
        }
        // A negative star precision counts as 0. It must not stay negative, because -1 stands for
        // no precision at all.
        directive.prec = prec < 0 ? 0 : prec;
        read(ch);
      } else if (ch >= U'0' && ch <= U'9') {
        directive.prec = ch - U'0';
        while (read(ch)) {
          if (ch < U'0' || ch > U'9') break;
          if (directive.prec > (std::numeric_limits<int>::max() - (ch - U'0')) / 10) {
            throw std::invalid_argument("precision too big");
          }
          directive.prec = directive.prec * 10 + (ch - U'0');
        }
      }
    }
    // Python accepts one C length letter and ignores it, so "%ld" equals "%d".
    if (!exhausted_ && (ch == U'h' || ch == U'l' || ch == U'L')) read(ch);
    // When the template ends early, ch still holds the last character read, which could pass for a
    // conversion: for "%l" it is the 'l'. The flag is what tells the two cases apart.
    if (exhausted_) throw std::invalid_argument("incomplete format");
    directive.ch = ch;

    // Fetched before the letter is checked, so a directive with an unknown letter and no argument
    // reports the missing argument.
    const PercentArg& arg = next_arg();
    std::string text;
    switch (ch) {
      case U's':
      case U'r':
      case U'a':
        text = str_of(arg, ch);
        break;
      case U'i':
      case U'd':
      case U'u':
      case U'o':
      case U'x':
      case U'X':
        text = format_int_arg(arg, directive);
        directive.sign = true;
        break;
      case U'e':
      case U'E':
      case U'f':
      case U'F':
      case U'g':
      case U'G':
        text = format_float_arg(arg, directive);
        directive.sign = true;
        break;
      case U'c':
        text = format_char_arg(arg);
        // A plain %c needs no layout; with a width or a precision it is laid out like other text,
        // filled with spaces.
        if (directive.width == -1 && directive.prec == -1) {
          out += text;
          return;
        }
        break;
      default:
        // pos_ is already past the character, hence the minus one. The index counts code points of
        // the template, not bytes.
        throw std::invalid_argument(fmt::format("unsupported format character '{}' (0x{:x}) at index {}",
                                                printable_conversion(ch), static_cast<unsigned>(ch), pos_ - 1));
    }
    write_formatted(out, directive, text);
  }

  std::u32string_view templ_;
  const std::vector<PercentArg>& args_;
  std::size_t pos_ = 0;
  std::size_t next_arg_ = 0;
  bool exhausted_ = false;
};

}  // namespace

// The line ends of str.splitlines. U+001F is missing although is_space accepts it: Python treats
// it as whitespace but not as a line break. A CR LF pair is joined by splitlines itself.
bool is_line_break(char32_t c) {
  switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

// --- Code points -------------------------------------------------------------------

std::u32string to_code_points(std::string_view text) {
  // Broken sequences arrive as U+FFFD, so the length equals code_point_length of the same text.
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(decode_one(text, pos));
  return out;
}

// Encodes whatever it is given, without checking. Callers must keep out surrogates and values
// beyond U+10FFFF, as format_char_arg and from_utf16 do, or the output is not valid UTF-8.
// Example: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string from_code_points(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_code_point(out, c);
  return out;
}

// Overlong forms, encoded surrogates and values beyond U+10FFFF are invalid too, by the byte
// ranges in next_code_point. Empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  bool valid = true;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    next_code_point(bytes, pos, valid);
    if (!valid) return false;
  }
  return true;
}

std::string decode_utf8_replace(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  bool valid = true;
  while (pos < bytes.size()) {
    // A run of ASCII is its own decoding, copied whole.
    const std::size_t ascii = ascii_run(bytes, pos);
    out.append(bytes.substr(pos, ascii - pos));
    pos = ascii;
    if (pos == bytes.size()) break;
    const std::size_t start = pos;
    const char32_t c = next_code_point(bytes, pos, valid);
    // Well-formed sequences are copied as bytes. A broken one becomes the three bytes of U+FFFD,
    // so the result can be longer than the input.
    if (valid) {
      out.append(bytes.substr(start, pos - start));
    } else {
      append_code_point(out, c);
    }
  }
  return out;
}

std::size_t code_point_length(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII runs are counted by their length, one byte per character, and only the rest is
    // decoded.
    const std::size_t ascii = ascii_run(text, pos);
    count += ascii - pos;
    pos = ascii;
    if (pos == text.size()) break;
    decode_one(text, pos);
    ++count;
  }
  return count;
}

std::string cut_code_points(std::string_view text, std::size_t count) {
  return over_valid(
      text, [count](std::string_view valid) { return std::string(valid.substr(0, byte_offset_of(valid, count))); });
}

std::string cut_with_mark(std::string_view text, std::size_t count) {
  // Text that fits is returned as it is, with its trailing spaces.
  if (code_point_length(text) <= count) return std::string(text);
  if (count == 0) return {};
  // The mark takes one of the count characters, and spaces before it are dropped, so the result
  // may be shorter than allowed: "hi there" cut to 4 keeps "hi ", strips it and gives "hi" plus
  // the mark, 3 characters.
  return rstrip(cut_code_points(text, count - 1)) + "\u2026";
}

std::string quoted_excerpt(std::string_view text) {
  std::string shown = cut_code_points(text, QUOTED_TEXT_CHARS);
  if (shown.size() < text.size()) shown += "...";
  return shown;
}

// An offset in the middle of a character counts that character as passed: in a text of one
// two-byte character, offset 1 gives 1. Offsets beyond the end count the whole text.
std::size_t code_point_index(std::string_view text, std::size_t byte_offset) {
  const std::size_t limit = std::min(byte_offset, text.size());
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < limit) {
    decode_one(text, pos);
    ++count;
  }
  return count;
}

// The way back from a character index to a byte offset. An index past the end gives text.size(),
// which substr accepts, so callers need no length check.
std::size_t byte_offset_of(std::string_view text, std::size_t code_point_index) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < code_point_index && pos < text.size(); ++i) decode_one(text, pos);
  return pos;
}

// --- Character classes ----------------------------------------------------------------

bool is_space(char32_t c) {
  // The whitespace of str.isspace, which strip and the separatorless splits rely on. It is wider
  // than ASCII, with the no-break space U+00A0 and the ideographic space U+3000, but the
  // zero-width space U+200B is not part of it.
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isspace(std::string_view text) { return all_code_points(text, is_space); }
// Numeric covers decimal and digit characters as well, so these two tests are enough.
bool is_alnum_char(char32_t c) { return is_alpha_char(c) || is_numeric_char(c); }

bool isalpha(std::string_view text) { return all_code_points(text, is_alpha_char); }
bool isdigit(std::string_view text) { return all_code_points(text, is_digit_char); }
bool isdecimal(std::string_view text) { return all_code_points(text, is_decimal_char); }
bool isnumeric(std::string_view text) { return all_code_points(text, is_numeric_char); }
bool isalnum(std::string_view text) {
  return all_code_points(text, is_alnum_char);
}

bool isupper(std::string_view text) {
  // Needs at least one upper-case letter and no lower or title case; uncased characters are
  // ignored. "A1" is true, while "123" and "" are false.
  bool cased = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_one(text, pos);
    if (is_lower_char(c) || is_title_char(c)) return false;
    if (!cased && is_upper_char(c)) cased = true;
  }
  return cased;
}

bool islower(std::string_view text) {
  bool cased = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_one(text, pos);
    // A title-case character such as U+01C5 counts as neither case, so it makes both isupper and
    // islower false.
    if (is_upper_char(c) || is_title_char(c)) return false;
    if (!cased && is_lower_char(c)) cased = true;
  }
  return cased;
}

// Tests the form only, as Python does: keywords such as "class" pass. The underscore is named
// separately because XID_Start does not contain it.
bool isidentifier(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  const char32_t first = decode_one(text, pos);
  if (first != U'_' && !u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_XID_START)) return false;
  while (pos < text.size()) {
    if (!u_hasBinaryProperty(static_cast<UChar32>(decode_one(text, pos)), UCHAR_XID_CONTINUE)) return false;
  }
  return true;
}

bool isprintable(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_printable(decode_one(text, pos))) return false;
  }
  return true;
}

// --- Case ----------------------------------------------------------------------------

std::string lower(std::string_view text) {
  // For ASCII the plain loop gives ICU's result without two conversions, and it does not depend on
  // the C locale.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return icu_case_map(text, [](UChar* dst, int32_t cap, const UChar* src, int32_t len, UErrorCode* status) {
    // The empty locale name selects ICU's root rules; a null pointer would take the process
    // default. ICU sees the whole string, so a capital sigma at the end of a word becomes the
    // final form.
    return u_strToLower(dst, cap, src, len, "", status);
  });
}

std::string upper(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return icu_case_map(text, [](UChar* dst, int32_t cap, const UChar* src, int32_t len, UErrorCode* status) {
    return u_strToUpper(dst, cap, src, len, "", status);
  });
}

std::string casefold(std::string_view text) {
  // For ASCII, folding and lower-casing are the same. Beyond it folding goes further: U+00DF
  // becomes "ss", which lower leaves alone.
  if (is_ascii(text)) return lower(text);
  return icu_case_map(text, [](UChar* dst, int32_t cap, const UChar* src, int32_t len, UErrorCode* status) {
    return u_strFoldCase(dst, cap, src, len, U_FOLD_CASE_DEFAULT, status);
  });
}

std::string capitalize(std::string_view text) {
  if (text.empty()) return {};
  // Finds where the first character ends in bytes, as it may take up to four.
  std::size_t first_end = 0;
  decode_one(text, first_end);
  const std::string_view first = text.substr(0, first_end);
  // The full title mapping of the first character alone: a whole-string title mapping
  // of one character, without ICU moving the title position to the first letter.
  std::string out = icu_case_map(first, [](UChar* dst, int32_t cap, const UChar* src, int32_t len, UErrorCode* status) {
    return icu::CaseMap::toTitle("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, nullptr, src, len, dst,
                                 cap, nullptr, *status);
  });
  // The rest is lower-cased in the context of the whole text (a final sigma looks back
  // at the first character), so lower everything and drop what the first became.
  const std::string lowered = lower(text);
  // The first character can become several when lower-cased: U+0130 turns into 'i' plus a
  // combining dot, so two characters are dropped from the lowered text, not one.
  const std::size_t first_lowered = code_point_length(lower(first));
  out += lowered.substr(byte_offset_of(lowered, first_lowered));
  return out;
}

// --- Strip and split ------------------------------------------------------------------

std::string strip(std::string_view text) { return strip_space(text, true, true); }
std::string lstrip(std::string_view text) { return strip_space(text, true, false); }
std::string rstrip(std::string_view text) { return strip_space(text, false, true); }
std::string strip(std::string_view text, std::string_view chars) { return strip_chars(text, chars, true, true); }
std::string lstrip(std::string_view text, std::string_view chars) { return strip_chars(text, chars, true, false); }
std::string rstrip(std::string_view text, std::string_view chars) { return strip_chars(text, chars, false, true); }

std::vector<std::string> split(std::string_view text, int maxsplit) {
  return over_valid(text, [maxsplit](std::string_view s) {
    std::vector<std::string> parts;
    std::size_t budget = split_budget(maxsplit);
    std::size_t i = 0;
    const auto space_at = [&s](std::size_t pos, std::size_t& next) {
      // next receives the position after the examined character. The loops copy it to i only when
      // the test lets them go on, so i stops on the character that ended the run.
      next = pos;
      return is_space(decode_valid(s, next));
    };
    std::size_t next = 0;
    while (budget-- > 0) {
      while (i < s.size() && space_at(i, next)) i = next;
      // Only whitespace was left, so no empty part is added; "" and "   " both give an empty list.
      if (i == s.size()) break;
      const std::size_t j = i;
      while (i < s.size() && !space_at(i, next)) i = next;
      parts.emplace_back(s.substr(j, i - j));
    }
    // Reached with text left when the budget ran out. The rest loses its leading whitespace but
    // keeps its inner and trailing whitespace: "a b  c " with maxsplit 1 gives "a" and "b  c ".
    if (i < s.size()) {
      while (i < s.size() && space_at(i, next)) i = next;
      if (i != s.size()) parts.emplace_back(s.substr(i));
    }
    return parts;
  });
}

std::vector<std::string> rsplit(std::string_view text, int maxsplit) {
  return over_valid(text, [maxsplit](std::string_view s) {
    std::vector<std::string> parts;
    std::size_t budget = split_budget(maxsplit);
    // The mirror image of split, working from the end: " a b c" with maxsplit 1 gives " a b" and
    // "c".
    std::size_t i = s.size();  // one past the code point under examination
    const auto space_before = [&s](std::size_t pos, std::size_t& prev) {
      prev = pos;
      return is_space(decode_valid_before(s, prev));
    };
    std::size_t prev = 0;
    while (budget-- > 0) {
      while (i > 0 && space_before(i, prev)) i = prev;
      if (i == 0) break;
      const std::size_t j = i;
      while (i > 0 && !space_before(i, prev)) i = prev;
      parts.emplace_back(s.substr(i, j - i));
    }
    if (i > 0) {
      while (i > 0 && space_before(i, prev)) i = prev;
      if (i > 0) parts.emplace_back(s.substr(0, i));
    }
    // Parts were collected from right to left, and callers expect them in text order.
    std::reverse(parts.begin(), parts.end());
    return parts;
  });
}

// UTF-8 is self-synchronising, so a byte search for a valid separator in valid text
// finds exactly the code point matches.
std::vector<std::string> split(std::string_view text, std::string_view sep, int maxsplit) {
  const std::string separator = valid_separator(sep);
  return over_valid(text, [&separator, maxsplit](std::string_view s) {
    std::vector<std::string> parts;
    std::size_t budget = split_budget(maxsplit);
    std::size_t i = 0;
    while (budget-- > 0) {
      const std::size_t found = s.find(separator, i);
      if (found == std::string_view::npos) break;
      parts.emplace_back(s.substr(i, found - i));
      // The search resumes after the match, so matches never overlap.
      i = found + separator.size();
    }
    // The rest is added even when it is empty, so there is one part more than there were splits:
    // "a,,b" on "," gives "a", "" and "b", and "" gives one empty part.
    parts.emplace_back(s.substr(i));
    return parts;
  });
}

std::vector<std::string> rsplit(std::string_view text, std::string_view sep, int maxsplit) {
  const std::string separator = valid_separator(sep);
  return over_valid(text, [&separator, maxsplit](std::string_view s) {
    std::vector<std::string> parts;
    std::size_t budget = split_budget(maxsplit);
    std::size_t j = s.size();
    // The size test keeps the unsigned subtraction below from wrapping when less text than a
    // separator remains.
    while (budget-- > 0 && j >= separator.size()) {
      // Starting at j - separator.size() finds the last match that ends no later than j. Overlaps
      // are therefore settled from the right: "aaa" on "aa" gives "a" and "", where split gives ""
      // and "a".
      const std::size_t found = s.rfind(separator, j - separator.size());
      if (found == std::string_view::npos) break;
      parts.emplace_back(s.substr(found + separator.size(), j - found - separator.size()));
      j = found;
    }
    parts.emplace_back(s.substr(0, j));
    std::reverse(parts.begin(), parts.end());
    return parts;
  });
}

std::vector<std::string> splitlines(std::string_view text, bool keepends) {
  return over_valid(text, [keepends](std::string_view s) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    // A line is added only while text remains, so a final line break opens no empty line:
    // "a\r\nb\n" gives "a" and "b".
    while (i < s.size()) {
      const std::size_t j = i;
      while (i < s.size()) {
        std::size_t next = i;
        if (is_line_break(decode_valid(s, next))) break;
        i = next;
      }
      // eol marks where the stored line ends, while i moves on past the break.
      std::size_t eol = i;
      if (i < s.size()) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
          i += 2;
        } else {
          // A break may take more than one byte, as U+2028 takes three, so the decoder does the
          // stepping.
          decode_valid(s, i);
        }
        if (keepends) eol = i;
      }
      lines.emplace_back(s.substr(j, eol - j));
    }
    return lines;
  });
}

// --- Representation ---------------------------------------------------------------

std::string repr(std::string_view text) {
  const std::u32string cps = to_code_points(text);
  const bool has_single = cps.find(U'\'') != std::u32string::npos;
  const bool has_double = cps.find(U'"') != std::u32string::npos;
  // Double quotes are used only when they avoid escaping: it's becomes "it's". Text with both
  // kinds stays in single quotes, and its single quotes are escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (char32_t c : cps) {
    if (c == static_cast<char32_t>(quote) || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (is_printable(c)) {
      append_code_point(out, c);
    } else if (c <= 0xFF) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (c <= 0xFFFF) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
    }
  }
  out.push_back(quote);
  return out;
}

std::string float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const ShortestDigits d = shortest_digits(value);
  const int ndigits = static_cast<int>(d.digits.size());
  std::string out = d.negative ? "-" : "";
  // Python's repr switches to exponent form below 1e-4 and from 1e16 on.
  if (d.decpt > -4 && d.decpt <= 16) {
    // A value below 0.1 needs zeros after the point: 0.001 has digits "1" and decpt -2, giving
    // "0." + "00" + "1". At 0.0001 decpt is -3 and this form still applies, but 0.00001 has -4 and
    // is written 1e-05.
    if (d.decpt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-d.decpt), '0');
      out += d.digits;
    } else if (d.decpt >= ndigits) {
      // Whole numbers are filled with zeros up to the point and end in ".0", which marks them as
      // floats: 100.0 has digits "1" and decpt 3.
      out += d.digits;
      out.append(static_cast<std::size_t>(d.decpt - ndigits), '0');
      out += ".0";
    } else {
      out += d.digits.substr(0, static_cast<std::size_t>(d.decpt));
      out += '.';
      out += d.digits.substr(static_cast<std::size_t>(d.decpt));
    }
    return out;
  }
  // One digit stands before the point, and a single digit gets no point at all: 1e+16, but
  // 1.5e-07.
  out += d.digits[0];
  if (ndigits > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  // decpt puts the point before the first digit and this form puts it after, hence one less. The
  // exponent always has a sign and at least two digits.
  const int exponent = d.decpt - 1;
  out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  return out;
}

// --- %-templates --------------------------------------------------------------------

std::string percent_format(std::string_view templ, const std::vector<PercentArg>& args) {
  // Kept in a named variable because the reader holds only a view of it.
  const std::u32string code_points = to_code_points(templ);
  return TemplateReader(code_points, args).run();
}

}  // namespace vantel_zorvane::utils
