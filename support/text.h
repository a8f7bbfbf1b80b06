// Small text routines shared by every layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace LarkspanLib {

// "%.*d": n in decimal, zero-padded on the left to at least `width` digits; longer numbers
// are not cut ("-" counts outside the width, as printf does).
std::string ZeroPad(int64_t n, int width);

// Decimal text of n, with a leading "-" when negative.
std::string IntToStr(int64_t n);

// Parses a signed decimal 64-bit integer: optional blanks, an optional sign, then digits
// only. Raises EConvertError "'<text>' is not a valid integer value" for anything else,
// the empty text and values outside the 64-bit range included.
int64_t StrToInt64(const std::string& text);

// True when StrToInt64 would accept the text.
bool IsInt64Text(std::string_view text);

// Removes leading and trailing blanks and control characters (CR, LF, tab, ...).
std::string Trim(std::string_view text);

// Plain, case-sensitive substring test.
inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text as it may be shown on a terminal: every control character escaped, so that a
// device's or a value's escape sequences, NULs and bells cannot act on the terminal. CR and
// LF become \r and \n, other C0 controls and DEL \xHH (lower-case hex); the C1 controls
// become \xHH too, whether they come as one byte or as the UTF-8 form of U+0080..U+009F
// (each of its two bytes). Everything else passes unchanged, bytes that are not UTF-8
// included.
std::string EscapeControls(std::string_view text);

// The bytes as hex digits, two per byte, upper case: "0A1BFF".
std::string HexText(std::string_view bytes);
// The value of one hex digit (either case); -1 for any other character.
int HexDigitValue(char c);

// Case-insensitive (ASCII) comparison and lower-casing.
bool SameText(std::string_view a, std::string_view b);
std::string LowerCase(std::string_view text);

// Numbers as a short list: sorted, runs of consecutive ones as "first-last": {9, 1, 3, 4, 5}
// gives "1, 3-5, 9".
std::string NumberRanges(std::vector<int> numbers);

}  // namespace LarkspanLib
