/*
 * Converts text between the program's byte strings and UTF-16LE in both directions, one character
 * per step. Going out, DecodeUtf8 splits the input and a byte it rejects is parked in a lone
 * surrogate; coming back, that surrogate is turned into the byte again before the remaining units
 * reach AppendUtf8. ToUtf16Le is the appending form started on an empty string.
 */
#include "support/utf16.h"

#include <cstdint>

#include "support/utf8.h"

namespace LarkspanLib {

void AppendUtf16Le(std::string& out, std::string_view bytes) {
  // No input byte gives more than two output bytes.
  const size_t start = out.size();
  // Sizing for the worst case first lets unit write through a raw pointer without growing the
  // string; the last resize cuts off what was not used.
  out.resize(start + 2 * bytes.size());
  char* o = out.data() + start;
  auto unit = [&o](uint32_t u) {
    *o++ = static_cast<char>(u & 0xFF);
    *o++ = static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {  // the common case, kept short: a whole export goes through here
      unit(c);
      ++i;
      continue;
    }
    const tUtf8Char ch = DecodeUtf8(bytes, i);
    if (!ch.bValid) {
      unit(0xDC00 + c);
    } else if (ch.iCode >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction, which gives the pair D83D DE00.
      unit(0xD800 + ((ch.iCode - 0x10000) >> 10));
      unit(0xDC00 + ((ch.iCode - 0x10000) & 0x3FF));
    } else {
      unit(ch.iCode);
    }
    i += ch.iLength;
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

std::string ToUtf16Le(std::string_view bytes) {
  std::string out;
  AppendUtf16Le(out, bytes);
  return out;
}

std::string FromUtf16Le(std::string_view le) {
  std::string out;
  const size_t n = le.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(le[2 * i]) |
                                 (static_cast<unsigned char>(le[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < n; ++i) {
    const uint32_t u = unit(i);
    // The pair test comes first because DC80..DCFF is also a valid second half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out.push_back(static_cast<char>(u - 0xDC00));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace LarkspanLib
