/*
 * Checks the daily traffic CSV: which five-minute step a moment belongs to, how its row and file
 * name are written, and how the file is started and extended. Step and printed time come from the
 * same moment but are rounded differently, so they can name different marks. The first tests
 * compare returned text, while the last one writes real files in a temporary folder.
 */
#include "console/traffic_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/text.h"
#include "testsupport.h"

using namespace Console;
using LarkspanLib::EncodeDate;
using LarkspanLib::EncodeTime;

namespace {

const LarkspanLib::RegionalSettings kColon = LarkspanLib::RegionalSettings::With("dd/mm/yyyy", '/', ':');

// The step is cut down and the time is rounded, with exact halves going to the even step. At
// 10:07:30 the position is 121.5, so the step is 121 but the time is that of step 122, 10:10.
TEST(TrafficLog, RowTakesTheTruncatedStepAndTheNearestMark) {
  struct Row {
    const char* sCase;
    int iHour, iMinute, iSecond, iMilli;
    int iStep;
    const char* sTime;
  } rows[] = {
      {"midnight", 0, 0, 0, 0, 0, "00:00"},
      {"end of step 0 rounds up", 0, 4, 59, 999, 0, "00:05"},
      {"first moment of step 1", 0, 5, 0, 0, 1, "00:05"},
      {"10:03 names two marks", 10, 3, 0, 0, 120, "10:05"},
      {"10:05 exactly", 10, 5, 0, 0, 121, "10:05"},
      {"exact half to the even step 120", 10, 2, 30, 0, 120, "10:00"},
      {"exact half to the even step 122", 10, 7, 30, 0, 121, "10:10"},
      {"just past a half", 10, 2, 30, 1, 120, "10:05"},
      {"noon", 12, 0, 0, 0, 144, "12:00"},
      {"23:57:30 half goes to the next midnight", 23, 57, 30, 0, 287, "00:00"},
      {"23:58 writes step 287 at 00:00", 23, 58, 0, 0, 287, "00:00"},
      {"last millisecond of the day", 23, 59, 59, 999, 287, "00:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sCase);
    // A date-time counts days, with the time of day as its fraction.
    auto now = EncodeDate(2017, 9, 18) + EncodeTime(row.iHour, row.iMinute, row.iSecond, row.iMilli);
    EXPECT_EQ(DayStep(now), row.iStep);
    EXPECT_EQ(TrafficRow(now, 48213, 1022004, kColon),
              std::to_string(row.iStep) + "," + row.sTime + ",48213,1022004\r\n");
    EXPECT_EQ(TrafficFileName(now), "Larkspan_20170918.csv");  // 23:58 stays in the ending day
  }
}

TEST(TrafficLog, EveryMarkOfADayIsItsOwnStep) {
  // Date-times are binary fractions: each 5-minute mark must still be its own step and time.
  for (int year : {1899, 2017, 2038, 2099}) {
    auto day = EncodeDate(year, 12, 31);
    for (int k = 0; k < kDaySteps; ++k) {
      // Twelve steps make an hour: k = 121 gives hour 10 and minute 1 * 5, so 10:05.
      auto now = day + EncodeTime(k / 12, k % 12 * 5, 0, 0);
      ASSERT_EQ(DayStep(now), k) << year << " step " << k;
      std::string hhmm = LarkspanLib::ZeroPad(k / 12, 2) + ":" + LarkspanLib::ZeroPad(k % 12 * 5, 2);
      ASSERT_EQ(TrafficRow(now, 0, 0, kColon), std::to_string(k) + "," + hhmm + ",0,0\r\n") << year;
    }
  }
}

TEST(TrafficLog, FiguresAreSignedAndTheTimeSeparatorIsRegional) {
  auto now = EncodeDate(2017, 1, 2) + EncodeTime(9, 30, 0, 0);
  auto dots = LarkspanLib::RegionalSettings::With("dd.mm.yyyy", '.', '.');
  // Half past nine is step 9 * 12 + 6 = 114. Only the time follows the regional separator; the
  // commas stay.
  EXPECT_EQ(TrafficRow(now, -5, 0, dots), "114,09.30,-5,0\r\n");
  EXPECT_EQ(TrafficRow(now, INT64_MIN, INT64_MAX, kColon),
            "114,09:30,-9223372036854775808,9223372036854775807\r\n");
  EXPECT_EQ(TrafficFileName(now), "Larkspan_20170102.csv");
  EXPECT_EQ(TrafficHeader(), "\"#\",\"TIME\",\"INPUT\",\"OUTPUT\"\r\n");
}

TEST(TrafficLog, StartBeginsTheFileAfreshAndRowsAreAppended) {
  TestSupport::TempFolder dir;
  // The log file is named without a folder, so it lands in the current directory.
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  auto day = EncodeDate(2017, 9, 18);
  AppendTrafficRow(day + EncodeTime(0, 1, 0, 0), 1, 2, kColon);  // no header without a start
  EXPECT_EQ(TestSupport::ReadFile(dir / "Larkspan_20170918.csv"), "0,00:00,1,2\r\n");
  // Starting replaces the file, so the row written above must be gone from the final text.
  StartTrafficFile(day + EncodeTime(0, 2, 0, 0));
  AppendTrafficRow(day + EncodeTime(0, 2, 0, 0), 3, -4, kColon);
  // Seven minutes is 1.4 steps, so both the step and the rounded time fall on mark 1, 00:05.
  AppendTrafficRow(day + EncodeTime(0, 7, 0, 0), 5, 6, kColon);
  EXPECT_EQ(TestSupport::ReadFile(dir / "Larkspan_20170918.csv"),
            "\"#\",\"TIME\",\"INPUT\",\"OUTPUT\"\r\n0,00:00,3,-4\r\n1,00:05,5,6\r\n");
}

}  // namespace
