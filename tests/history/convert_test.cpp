/*
 * Runs the conversion of legacy history values against the fixture's store and checks what is left
 * in it. The fixture tests put legacy values in place, run Convert and read the store back with
 * Get or Dump. The command works in two steps: first the current year's key, where "ddd-data"
 * becomes "ddd-BytesIn" and "ddd-BytesOut", then the day keys, where "nnnnn-data" becomes
 * "nnnnn-InBytes" and "nnnnn-OutBytes". Only the day step reports progress. The clock picks both
 * the year and the last day, so a test that needs another date sets it before Convert.
 */
#include "history/convert.h"

#include <gtest/gtest.h>

#include <vector>

#include "history/layout.h"
#include "history_fixture.h"
#include "support/errors.h"

using namespace History;
using LarkspanLib::EncodeDate;
using LarkspanLib::EncodeTime;
using LarkspanLib::TDateTime;

namespace {

// The escapes leave two backslashes in a row before LarkspanSrvc, whereas lookups in a Dump below
// use the path with one.
const std::string kYear2017 = "\\SOFTWARE\\\\LarkspanSrvc\\2017";
const std::string kYear2016 = "\\SOFTWARE\\\\LarkspanSrvc\\2016";

class ConvertTest : public HistoryTest::HistoryFixture {
 protected:
  // Lines in the order reported. Convert appends and never clears, so a test that compares two
  // runs must clear it in between.
  std::vector<std::string> Progress;

  void SetUp() override {
    HistoryFixture::SetUp();
    // Before noon, so the current date rounds to 10 February itself and not to the 11th.
    clock.tNow = EncodeDate(2017, 2, 10) + EncodeTime(10, 0, 0, 0);
  }
  void Convert() {
    cmdConvertClick(p, [this](const std::string& line) { Progress.push_back(line); });
  }
  static std::string LegacyDay(int y, int m, int d) { return LegacyDayKey(EncodeDate(y, m, d)); }
};

// Ties go to the even day, so they can go either way: 42775.5 goes up to 42776, 42776.5 down to
// the same day, and -1.5 to -2.
TEST(ConvertRounding, NearestDayHalfToEven) {
  struct Row {
    TDateTime in, out;
  };
  const Row rows[] = {{42775.49, 42775}, {42775.5, 42776}, {42776.5, 42776}, {42775.51, 42776},
                      {42775.0, 42775},  {-0.5, 0},        {-1.5, -2}};
  for (const Row& r : rows) EXPECT_EQ(RoundToDay(r.in), r.out) << r.in;
}

// A name counts only with three digits from 001 to 365 and a value that is not empty; the suffix
// matches in either case, as "365-DATA" shows. The old total becomes BytesIn, BytesOut is set to
// "0", and the old value goes.
TEST_F(ConvertTest, YearStepTakesDaysOneTo365OfTheCurrentYearOnly) {
  Put(kYear2017, "032-data", "812");
  Put(kYear2017, "365-DATA", "7");
  Put(kYear2017, "366-data", "5");
  Put(kYear2017, "001-data", "");
  Put(kYear2017, "32-data", "9");
  Put(kYear2016, "032-data", "1");
  HistoryTest::tHive before = Dump();
  Convert();

  struct Row {
    std::string sKey, sName;
    std::optional<std::string> value;
  };
  // nullopt means the value must be absent, which differs from "" for one that is present but
  // empty.
  const Row rows[] = {
      {kYear2017, "032-BytesIn", "812"},     {kYear2017, "032-BytesOut", "0"},
      {kYear2017, "032-data", std::nullopt}, {kYear2017, "365-BytesIn", "7"},
      {kYear2017, "365-BytesOut", "0"},      {kYear2017, "365-data", std::nullopt},
      {kYear2017, "366-data", "5"},          {kYear2017, "366-BytesIn", std::nullopt},
      {kYear2017, "001-data", ""},           {kYear2017, "001-BytesIn", std::nullopt},
      {kYear2017, "32-data", "9"},
  };
  for (const Row& r : rows) EXPECT_EQ(Get(r.sKey, r.sName), r.value) << r.sName;
  EXPECT_EQ(Dump()["\\SOFTWARE\\LarkspanSrvc\\2016"], before["\\SOFTWARE\\LarkspanSrvc\\2016"]);
  EXPECT_TRUE(Progress.empty());
}

// On an empty store the year step creates the current year's key and its parents, while the day
// step leaves no key behind for the days it finds missing.
TEST_F(ConvertTest, MissingLegacyYearKeyIsCreatedEmpty) {
  Convert();
  HistoryTest::tHive expected{
      {"", {}}, {"\\SOFTWARE", {}}, {"\\SOFTWARE\\LarkspanSrvc", {}}, {"\\SOFTWARE\\LarkspanSrvc\\2017", {}}};
  EXPECT_EQ(Dump(), expected);
}

// A sample is converted only when both its -Time and its -data are present and not empty;
// otherwise its values stay as they were.
TEST_F(ConvertTest, DayStepSamplesTable) {
  const std::string key = LegacyDay(2016, 3, 1);
  Put(key, "00288-Time", "12:00:00");
  Put(key, "00288-data", "987");
  Put(key, "00289-Time", "12:05:00");  // no -data
  Put(key, "00290-data", "5");         // no -Time
  Put(key, "00291-Time", "");          // empty -Time
  Put(key, "00291-data", "6");
  Put(key, "00292-Time", "12:15:00");  // empty -data
  Put(key, "00292-data", "");
  Put(key, "288-data", "1");  // not of the probed form
  Convert();

  struct Row {
    const char* sName;
    std::optional<std::string> value;
  };
  const Row rows[] = {
      {"00288-InBytes", "987"},
      {"00288-OutBytes", "0"},
      {"00288-data", std::nullopt},
      {"00288-Time", "12:00:00"},
      {"00289-InBytes", std::nullopt},
      {"00289-Time", "12:05:00"},
      {"00290-data", "5"},
      {"00290-InBytes", std::nullopt},
      {"00291-data", "6"},
      {"00291-InBytes", std::nullopt},
      {"00292-data", ""},
      {"00292-InBytes", std::nullopt},
      {"288-data", "1"},
  };
  for (const Row& r : rows) EXPECT_EQ(Get(key, r.sName), r.value) << r.sName;
  // Progress follows -Time alone: 00289 and 00292 are reported though nothing is converted, while
  // 00290 and 00291, without a time, are not.
  EXPECT_EQ(Progress, (std::vector<std::string>{"2016-03-01: 12:00:00", "2016-03-01: 12:05:00",
                                                "2016-03-01: 12:15:00"}));
}

// Both ends of the range are included. The last day is the clock rounded to the nearest day: 10:00
// is 0.417 of a day and rounds down to 10 February, 13:00 is 0.542 and rounds up to the 11th.
TEST_F(ConvertTest, DaysFromTheSeventhOfNovember2010ToTheRoundedCurrentDate) {
  Put(LegacyDay(2010, 11, 6), "00001-Time", "a");
  Put(LegacyDay(2010, 11, 6), "00001-data", "1");
  Put(LegacyDay(2010, 11, 7), "00001-Time", "b");
  Put(LegacyDay(2010, 11, 7), "00001-data", "2");
  Put(LegacyDay(2017, 2, 11), "00001-Time", "c");
  Put(LegacyDay(2017, 2, 11), "00001-data", "3");
  Put(DayKey(1, EncodeDate(2012, 1, 1)), "00001-data", "4");  // the current layout's day key

  Convert();  // at 10:00 on 10 February 2017
  EXPECT_EQ(Get(LegacyDay(2010, 11, 6), "00001-data"), "1");
  EXPECT_EQ(Get(LegacyDay(2010, 11, 7), "00001-InBytes"), "2");
  EXPECT_EQ(Get(LegacyDay(2017, 2, 11), "00001-data"), "3");
  EXPECT_EQ(Get(DayKey(1, EncodeDate(2012, 1, 1)), "00001-data"), "4");
  EXPECT_EQ(Progress, std::vector<std::string>{"2010-11-07: b"});

  clock.tNow = EncodeDate(2017, 2, 10) + EncodeTime(13, 0, 0, 0);  // from noon on: the next day too
  Convert();
  EXPECT_EQ(Get(LegacyDay(2017, 2, 11), "00001-InBytes"), "3");
  EXPECT_EQ(Get(LegacyDay(2017, 2, 11), "00001-data"), std::nullopt);
}

// After the first run the converted samples have no -data left, so the second finds nothing to
// convert and the whole store must compare equal.
TEST_F(ConvertTest, SecondRunChangesNothing) {
  Put(kYear2017, "032-data", "812");
  Put(LegacyDay(2016, 3, 1), "00288-Time", "12:00:00");
  Put(LegacyDay(2016, 3, 1), "00288-data", "987");
  Put(LegacyDay(2016, 3, 1), "00289-Time", "12:05:00");
  Convert();
  HistoryTest::tHive first = Dump();
  std::vector<std::string> firstProgress = Progress;
  Progress.clear();
  Convert();
  EXPECT_EQ(Dump(), first);
  EXPECT_EQ(Progress, firstProgress);  // converted samples still show: their -Time stays
}

// Conversion is not undone on an error: sample 00001 stays converted, 00002 fails because its
// -data is a DWORD and not a string, and 2 March is never reached.
TEST_F(ConvertTest, ErrorsEndTheCommandAndKeepWhatWasConverted) {
  Put(LegacyDay(2016, 3, 1), "00001-Time", "a");
  Put(LegacyDay(2016, 3, 1), "00001-data", "1");
  Put(LegacyDay(2016, 3, 1), "00002-Time", "b");
  PutDword(LegacyDay(2016, 3, 1), "00002-data", 2);
  Put(LegacyDay(2016, 3, 2), "00001-Time", "c");
  Put(LegacyDay(2016, 3, 2), "00001-data", "3");
  try {
    Convert();
    // Reached only if Convert returns; it records a failure without throwing, so the handler below
    // does not hide it.
    ADD_FAILURE() << "no error";
  } catch (const Platform::ERegistryError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for '00002-data'");
  }
  EXPECT_EQ(Get(LegacyDay(2016, 3, 1), "00001-InBytes"), "1");
  EXPECT_EQ(Get(LegacyDay(2016, 3, 1), "00002-InBytes"), std::nullopt);
  EXPECT_EQ(Get(LegacyDay(2016, 3, 2), "00001-data"), "3");
  // "b" is listed because a sample's time is reported before its -data is read.
  EXPECT_EQ(Progress, (std::vector<std::string>{"2016-03-01: a", "2016-03-01: b"}));
}

// The start date is converted from text under the regional settings, and this date format makes
// that fail. The year step has run by then, so its result stays, while no day is touched or
// reported.
TEST_F(ConvertTest, StartDateThatDoesNotConvertEndsAfterTheYearStep) {
  p.Regional = LarkspanLib::RegionalSettings::With("yyyy-mm-dd", '-');
  Put(kYear2017, "032-data", "812");
  Put(LegacyDay(2016, 3, 1), "00001-Time", "a");
  Put(LegacyDay(2016, 3, 1), "00001-data", "1");
  EXPECT_THROW(Convert(), LarkspanLib::EConvertError);
  EXPECT_EQ(Get(kYear2017, "032-BytesIn"), "812");
  EXPECT_EQ(Get(LegacyDay(2016, 3, 1), "00001-data"), "1");
  EXPECT_TRUE(Progress.empty());
}

// The last day lies before the first, so the range is empty and even the clock's own day keeps its
// legacy value.
TEST_F(ConvertTest, ClockBeforeTheStartConvertsNoDay) {
  clock.tNow = EncodeDate(2009, 6, 1);
  Put(LegacyDay(2009, 6, 1), "00001-Time", "a");
  Put(LegacyDay(2009, 6, 1), "00001-data", "1");
  Convert();
  EXPECT_EQ(Get(LegacyDay(2009, 6, 1), "00001-data"), "1");
  // The year step does not depend on that range and still creates the key of the clock's year.
  EXPECT_TRUE(KeyExists("\\SOFTWARE\\LarkspanSrvc\\2009"));
}

}  // namespace
