/*
 * Checks the small text helpers: padding and reading of whole numbers, trimming, comparison
 * without regard to case, and the escaping of control characters.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include "support/errors.h"

using namespace LarkspanLib;

TEST(Text, ZeroPadIsPrintfPrecision) {
  EXPECT_EQ(ZeroPad(1, 5), "00001");
  EXPECT_EQ(ZeroPad(86400, 5), "86400");
  EXPECT_EQ(ZeroPad(123456, 5), "123456");
  EXPECT_EQ(ZeroPad(5, 3), "005");
  EXPECT_EQ(ZeroPad(2017, 4), "2017");
  // The width counts digits without the sign, as "%.3d" does; "%03d" would give "-05".
  EXPECT_EQ(ZeroPad(-5, 3), "-005");
}

TEST(Text, StrToInt64AcceptsOnlySignedDecimals) {
  struct Row {
    const char* text;
    bool ok;
    int64_t value;
  };
  const Row rows[] = {
      {"0", true, 0},
      {"00", true, 0},
      {"-12", true, -12},
      {"+7", true, 7},
      {" 42 ", true, 42},
      {"4294967296", true, 4294967296LL},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"1e3", false, 0},
      {"12a", false, 0},
      {"0x10", false, 0},
      {"1 2", false, 0},
  };
  for (const Row& r : rows) {
    // Both functions must follow one rule: what IsInt64Text refuses, StrToInt64 throws on.
    EXPECT_EQ(IsInt64Text(r.text), r.ok) << r.text;
    if (r.ok)
      EXPECT_EQ(StrToInt64(r.text), r.value) << r.text;
    else
      EXPECT_THROW(StrToInt64(r.text), EConvertError) << r.text;
  }
}

TEST(Text, TrimAndCase) {
  EXPECT_EQ(Trim(" \t255/255\r\n"), "255/255");
  EXPECT_EQ(Trim(""), "");
  EXPECT_TRUE(SameText("Interface1", "INTERFACE1"));
  EXPECT_FALSE(SameText("a", "ab"));
  EXPECT_EQ(LowerCase("00001-Time"), "00001-time");
}

// What may reach a terminal: controls escaped, whichever way they are encoded; the rest,
// bytes that are not UTF-8 included, unchanged.
TEST(Text, EscapeControlsLeavesNothingThatActsOnATerminal) {
  // C1 controls are 0x80 to 0x9F, so C2 9B is escaped byte by byte while C2 A0, just past that
  // range, passes. Some literals are split after "\x9B" because the "2" that follows would be read
  // as a further hex digit.
  struct Row {
    const char* name;
    std::string text;
    std::string shown;
  } rows[] = {
      {"plain text", "uplink #1 50%", "uplink #1 50%"},
      {"line ends", "a\r\nb", "a\\r\\nb"},
      {"escape sequence and bell", "\x1B]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"NUL, tab, DEL", std::string("x\0y\tz\x7F", 6), "x\\x00y\\x09z\\x7f"},
      {"C1 control as one byte",
       "\x9B"
       "2J",
       "\\x9b2J"},
      {"C1 control in UTF-8",
       "\xC2\x9B"
       "2J",
       "\\xc2\\x9b2J"},
      {"UTF-8 text", "caf\xC3\xA9 \xC2\xA0\xE2\x82\xAC", "caf\xC3\xA9 \xC2\xA0\xE2\x82\xAC"},
      {"bytes that are not UTF-8", "\xF5\xFF\xE9", "\xF5\xFF\xE9"},
  };
  for (const Row& r : rows) EXPECT_EQ(EscapeControls(r.text), r.shown) << r.name;
}
