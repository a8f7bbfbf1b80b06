// UTF-16LE, the text of a registration file of version 5.00, to and from the bytes texts
// are made of, on the UTF-8 codec of support/utf8.h.
//
// Valid UTF-8 becomes its UTF-16; a bad byte (by the one rule of support/utf8.h) travels as
// the lone surrogate U+DC00 + byte (U+DC80..U+DCFF), so that every byte of a text comes
// back unchanged. The way back turns such a surrogate into its byte again, and any other
// lone surrogate into U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace LarkspanLib {

// Appends `bytes` as UTF-16LE (two or four bytes per character, two per bad byte).
void AppendUtf16Le(std::string& out, std::string_view bytes);
std::string ToUtf16Le(std::string_view bytes);

// The bytes of UTF-16LE text (an odd last byte is ignored). Never raises.
std::string FromUtf16Le(std::string_view le);

}  // namespace LarkspanLib
