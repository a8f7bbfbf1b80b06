// ExtractBetween, IsFloat and SafeStrToFloat.
#include "support/text_parse.h"

#include <gtest/gtest.h>

using namespace LarkspanLib;

// A start marker that is not found gives an empty result, while an end marker that is empty or not
// found gives the rest of the text. An empty start marker matches at the beginning.
TEST(ExtractBetween, Table) {
  struct Row {
    const char* text;
    const char* start;
    const char* end;
    const char* expect;
  } rows[] = {
      {"abc", "b", "x", "c"},
      {"abc", "z", "x", ""},
      {"abc", "", "b", "a"},
      {"abc", "", "", "abc"},
      {"abc", "c", "x", ""},         // marker at the end: empty remainder
      {"a-b-c-b", "b", "b", "-c-"},  // first start, first end after it
      {"x=1\r\ny=2\r\n", "y=", "\r\n", "2"},
      {"%a% b\r\n", "%", "\r\n", "a% b"},
      {"ab", "abc", "", ""},  // marker longer than the text
  };
  for (const auto& r : rows)
    EXPECT_EQ(ExtractBetween(r.text, r.start, r.end), r.expect) << r.text << "|" << r.start << "|" << r.end;
}

TEST(Floats, IsFloatAndSafeStrToFloat) {
  // A refused text has the value 0, the same as "0" itself, so only IsFloat tells the two apart.
  // "nan", "inf" and "0x10", which strtod would take, are refused, and so is "1e999", which is too
  // large for a double.
  struct Row {
    const char* text;
    bool isFloat;
    double value;
  } rows[] = {
      {"1", true, 1},    {"0", true, 0},      {"255", true, 255}, {" 12 ", true, 12},  {"-1.5", true, -1.5},
      {"+2", true, 2},   {".5", true, 0.5},   {"3.", true, 3},    {"1e3", true, 1000}, {"2E-1", true, 0.2},
      {"", false, 0},    {"1/255", false, 0}, {"abc", false, 0},  {"1e", false, 0},    {"1e999", false, 0},
      {"nan", false, 0}, {"inf", false, 0},   {"0x10", false, 0}, {"1 2", false, 0},   {"-", false, 0},
      {"1,5", false, 0},  // the C locale's separator is "."
  };
  for (const auto& r : rows) {
    EXPECT_EQ(IsFloat(r.text), r.isFloat) << r.text;
    EXPECT_DOUBLE_EQ(SafeStrToFloat(r.text), r.value) << r.text;
  }
}
