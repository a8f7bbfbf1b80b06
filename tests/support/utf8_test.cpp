// The one rule for bytes that are not UTF-8, and the JSON text that follows it.
#include "support/utf8.h"

#include <gtest/gtest.h>

#include "support/json.h"
#include "support/utf16.h"

using namespace LarkspanLib;
using namespace std::string_literals;

namespace {

TEST(Utf8, DecodesOneCodePointOrOneBadByte) {
  struct Row {
    const char* name;
    std::string text;
    uint32_t code;
    size_t length;
    bool valid;
  } rows[] = {
      {"ASCII", "A", 0x41, 1, true},
      {"NUL", std::string(1, '\0'), 0, 1, true},
      {"two bytes", "\xC3\xA9", 0xE9, 2, true},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, true},
      {"four bytes, the last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"F5 and two continuation bytes", "\xF5\x80\x80", 0xF5, 1, false},
      {"FF", "\xFF\xBF\xBF", 0xFF, 1, false},
      {"F8 five-byte form", "\xF8\x88\x80\x80\x80", 0xF8, 1, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0xF4, 1, false},
      {"overlong two bytes", "\xC0\xAF", 0xC0, 1, false},
      {"overlong three bytes", "\xE0\x80\xAF", 0xE0, 1, false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", 0xF0, 1, false},
      {"surrogate", "\xED\xA0\x80", 0xED, 1, false},
      {"continuation without a lead", "\x80", 0x80, 1, false},
      {"cut short", "\xE2\x82", 0xE2, 1, false},
      {"second continuation missing", "\xE2\x82x", 0xE2, 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tUtf8Char ch = DecodeUtf8(r.text, 0);
    EXPECT_EQ(ch.iCode, r.code);
    EXPECT_EQ(ch.iLength, r.length);
    EXPECT_EQ(ch.bValid, r.valid);
    EXPECT_EQ(IsValidUtf8(r.text), r.valid && r.length == r.text.size());
    if (r.valid) {
      std::string encoded;
      AppendUtf8(encoded, ch.iCode);
      EXPECT_EQ(encoded, r.text.substr(0, r.length));
    }
  }
  EXPECT_EQ(DecodeUtf8("ab", 2).iLength, 0u);  // the end
  // Decoding goes on with the byte after a bad one: F5 80 80 is three bad bytes.
  EXPECT_EQ(DecodeUtf8("\xF5\x80\x80", 1).iLength, 1u);
  EXPECT_FALSE(DecodeUtf8("\xF5\x80\x80", 1).bValid);
}

// Whatever bytes a device sends, the JSON text is valid UTF-8: bad bytes come out as the
// character of the same code, valid sequences unchanged.
TEST(Utf8, JsonTextOfAnyBytesIsValidUtf8) {
  struct Row {
    const char* name;
    std::string text;
    std::string json;
  } rows[] = {
      {"valid UTF-8 passes", "caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"F5 with continuation bytes", "a\xF5\x80\x80z", "\"a\\u00f5\\u0080\\u0080z\""},
      {"FF", "\xFF\xBF\xBF", "\"\\u00ff\\u00bf\\u00bf\""},
      {"overlong slash", "\xC0\xAF", "\"\\u00c0\\u00af\""},
      {"controls and quotes", "\x1B[31m\"\\\r\n\t\x7F", "\"\\u001b[31m\\\"\\\\\\r\\n\\t\\u007f\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string json = JsonText(r.text);
    EXPECT_EQ(json, r.json);
    EXPECT_TRUE(IsValidUtf8(json));
  }
  std::string everyByte;
  for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
  EXPECT_TRUE(IsValidUtf8(JsonText(everyByte + everyByte)));
}

// UTF-16LE of a registration file: UTF-8 as its characters, a bad byte as the lone
// surrogate U+DC00 + byte, so that every byte comes back.
TEST(Utf16, CharactersAsUtf16AndBadBytesAsLoneSurrogates) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string le;
  };
  const Row rows[] = {
      {"ASCII", "A", std::string("A\0", 2)},
      {"two bytes", "\xC3\xBC", "\xFC\x00"s},
      {"past U+FFFF: a surrogate pair", "\xF0\x9F\x98\x80", "\x3D\xD8\x00\xDE"s},
      {"a bad byte", "\xF5", "\xF5\xDC"},
      {"a cut sequence: two bad bytes", "\xE2\x82", "\xE2\xDC\x82\xDC"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ToUtf16Le(r.bytes), r.le) << r.name;
    EXPECT_EQ(FromUtf16Le(r.le), r.bytes) << r.name;
  }
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  EXPECT_EQ(FromUtf16Le(ToUtf16Le(everyByte + "\xE2\x82\xAC" + everyByte)),
            everyByte + "\xE2\x82\xAC" + everyByte);
  EXPECT_EQ(FromUtf16Le("\x00\xD8"s), "\xEF\xBF\xBD") << "another lone surrogate: U+FFFD";
}

}  // namespace
