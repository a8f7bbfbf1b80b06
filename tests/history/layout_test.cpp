/*
 * Pins the exact text of the key paths and value names that samples and day totals are stored
 * under, and the parsers that turn such names back into numbers. A name that does not have the
 * exact form must give no match: 0 for a slot, nullopt for a sample or a day.
 */
#include "history/layout.h"

#include <gtest/gtest.h>

#include "settings/slots.h"

using namespace History;
using LarkspanLib::EncodeDate;

TEST(HistoryLayout, KeyPathsKeepTheDoubleBackslashOfTheEmptyCompany) {
  Settings::ResetGlobals();
  EXPECT_EQ(InterfaceKey(3), "\\SOFTWARE\\\\LarkspanSrvc\\Interface3");
  // The half day added here must not show, as the key's name holds the date only.
  EXPECT_EQ(DayKey(3, EncodeDate(2017, 9, 18) + 0.5), "\\SOFTWARE\\\\LarkspanSrvc\\Interface3\\2017-09-18");
  EXPECT_EQ(YearKey(3, 2017), "\\SOFTWARE\\\\LarkspanSrvc\\Interface3\\2017");
  EXPECT_EQ(YearKey(1, 99), "\\SOFTWARE\\\\LarkspanSrvc\\Interface1\\0099");
  EXPECT_EQ(LegacyDayKey(EncodeDate(2010, 11, 7)), "\\SOFTWARE\\\\LarkspanSrvc\\2010-11-07");
  EXPECT_EQ(LegacyYearKey(2017), "\\SOFTWARE\\\\LarkspanSrvc\\2017");
  // Day 0 is 1899-12-30, so a negative day number still gives a proper name.
  EXPECT_EQ(DayKeyName(-1), "1899-12-29");
}

// Case is ignored, but a leading zero, a sign, a trailing letter or a number above 999999 gives 0.
TEST(HistoryLayout, TheSlotOfAnInterfaceKeysName) {
  const std::pair<const char*, int> cases[] = {
      {"Interface1", 1},  {"interface5", 5},  {"INTERFACE999999", 999999}, {"Interface100001", 100001},
      {"Interface0", 0},  {"Interface01", 0}, {"Interface1000000", 0},     {"Interface", 0},
      {"Interface1a", 0}, {"Interface-1", 0}, {"2017-09-18", 0},           {"Interfaces1", 0},
  };
  for (const auto& [name, N] : cases) EXPECT_EQ(SlotOfKeyName(name), N) << name;
}

TEST(HistoryLayout, ValueNamesAndTheirReverse) {
  EXPECT_EQ(SampleName(1, kTime), "00001-Time");
  EXPECT_EQ(SampleName(86400, kOutBytes), "86400-OutBytes");
  EXPECT_EQ(DayName(1, kBytesIn), "001-BytesIn");
  EXPECT_EQ(DayName(366, kBytesOut), "366-BytesOut");
  EXPECT_EQ(DayName(32, kData), "032-data");

  // A sample name needs exactly five digits within 1 to 86400, so both 7-Time and 000007-Time
  // fail.
  struct Row {
    const char* name;
    std::optional<int> sample;
  };
  const Row rows[] = {
      {"00001-Time", 1},
      {"86400-Time", 86400},
      {"00007-TIME", 7},
      {"00000-Time", std::nullopt},
      {"86401-Time", std::nullopt},
      {"7-Time", std::nullopt},
      {"000007-Time", std::nullopt},
      {"00007-Times", std::nullopt},
      {"0000a-Time", std::nullopt},
      {"00007-InBytes", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseSampleName(r.name, kTime), r.sample) << r.name;
  EXPECT_EQ(ParseDayName("366-BytesIn", kBytesIn), 366);
  EXPECT_EQ(ParseDayName("367-BytesIn", kBytesIn), std::nullopt);
  EXPECT_EQ(ParseDayName("032-DATA", kData), 32);
}
