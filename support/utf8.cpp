/*
 * Decodes, checks and encodes UTF-8 without tables or state. DecodeUtf8 holds the whole definition
 * of a well-formed sequence, and IsValidUtf8 merely walks a text with it, so the two cannot
 * disagree. AppendUtf8 is the reverse step and does no checking of its own.
 */
#include "support/utf8.h"

namespace LarkspanLib {

tUtf8Char DecodeUtf8(std::string_view text, size_t at) {
  tUtf8Char ch;
  if (at >= text.size()) return ch;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  // Filled in as a bad byte of length 1 beforehand, so an early return further down already
  // carries the right answer.
  ch.iCode = lead;
  ch.iLength = 1;
  if (lead < 0x80) {
    ch.bValid = true;
    return ch;
  }
  // The length a lead byte announces, and the range its first continuation byte must lie
  // in: this one test rules out overlong forms, surrogates and code points past U+10FFFF.
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 80 would be an overlong U+0000, and ED A0 80 the surrogate U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return ch;  // a continuation byte, C0, C1 or F5..FF
  }
  // Must precede byte(1), which reads without a bounds check.
  if (text.size() - at < length) return ch;
  if (byte(1) < low || byte(1) > high) return ch;
  // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  uint32_t code = lead & (0xFF >> (length + 1));
  code = (code << 6) | (byte(1) & 0x3F);
  for (size_t k = 2; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return ch;
    code = (code << 6) | (byte(k) & 0x3F);
  }
  ch.iCode = code;
  ch.iLength = length;
  ch.bValid = true;
  return ch;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const tUtf8Char ch = DecodeUtf8(text, at);
    if (!ch.bValid) return false;
    // At least 1 here, since at is inside the text, so the loop ends.
    at += ch.iLength;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace LarkspanLib
