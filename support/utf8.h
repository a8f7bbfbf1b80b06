// UTF-8: decoding one code point at a time, and encoding one.
//
// Texts are bytes in the locale's encoding, UTF-8 in practice, but a device, a store value or
// a file may hold any bytes. The rule for bytes that are not UTF-8 is the same for every
// reader: a byte that does not begin a well-formed sequence is one bad byte on its own, and
// decoding goes on with the byte after it. Well-formed means the shortest form of a code
// point from U+0000 to U+10FFFF that is not a surrogate (U+D800..U+DFFF): so C0 and C1, F5
// to FF, a continuation byte without a lead byte, a sequence cut short, an overlong form, a
// surrogate and anything above U+10FFFF are bad bytes. What a bad byte becomes is the
// caller's choice: its Latin-1 character (a workbook's text), an escape (JSON, a terminal),
// a lone surrogate (UTF-16 of a registration file, support/utf16.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace LarkspanLib {

// One code point read from a text.
struct tUtf8Char {
  uint32_t iCode = 0;   // the code point; for a bad byte, the byte's value (0x80..0xFF)
  size_t iLength = 0;   // bytes taken: 1 to 4; 1 for a bad byte; 0 only at the text's end
  bool bValid = false;  // false for a bad byte (and at the end)
};

// The code point that begins at text[at] (see the rule above). Never raises.
tUtf8Char DecodeUtf8(std::string_view text, size_t at);

// True when the whole text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of a code point (up to U+10FFFF; the caller keeps surrogates out).
void AppendUtf8(std::string& out, uint32_t code);

}  // namespace LarkspanLib
