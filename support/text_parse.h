// Text routines of the support library for picking fields and numbers out of a device's
// replies.
#pragma once

#include <string>
#include <string_view>

namespace LarkspanLib {

// The text after the first occurrence of startMarker (an empty marker counts as found at
// the first character), cut just before the first occurrence of endMarker in that remainder
// when endMarker is not empty and occurs there. Empty when startMarker does not occur.
//   ExtractBetween("abc", "b", "x") == "c"; ExtractBetween("abc", "z", "x") == "";
//   ExtractBetween("abc", "", "b") == "a".
std::string ExtractBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker);

// True when the text is a real number: optional blanks, an optional sign, digits with at
// most one decimal separator of the C library's current locale (LC_NUMERIC), an optional
// exponent, optional blanks; at least one digit; inside the range of a double.
bool IsFloat(std::string_view text);

// The value of a text that IsFloat accepts; 0 for the empty text and anything else.
// Never raises.
double SafeStrToFloat(std::string_view text);

}  // namespace LarkspanLib
