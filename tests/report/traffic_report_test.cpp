/*
 * Runs the traffic report of one interface slot on stores the test has filled, then checks the
 * workbook written, the events logged and what the user was shown. A test puts samples under day
 * keys and totals under year keys, calls Run and looks at the parsed sheets: the day before the
 * last poll, the days of that year so far, and the months. Some tests go through the command with
 * its question and message box instead. Stores, clock, events and window belong to the fixture and
 * must be set before the run, and a later run overwrites the results of an earlier one.
 */
#include "report/traffic_report.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "history/layout.h"
#include "report_fixture.h"

using namespace ReportTest;
using LarkspanLib::DayOfTheYear;

namespace {

const TDateTime kLastPolled = EncodeDate(2017, 9, 18) + EncodeTime(10, 0, 0, 0);
// The day sheet covers the day before the last poll, so samples meant for it go here, while the
// file name and title carry the 18th.
const TDateTime kReportDay = EncodeDate(2017, 9, 17);
const char* const kFailedMessage = "Failed to created XLS. Check that the file isnt already open?";

// Turns a braced list into a vector of strings inside a call's parentheses, which keeps the commas
// from splitting the arguments of the EXPECT macros.
std::vector<std::string> Row(std::initializer_list<std::string> cells) { return cells; }

// Counts regular files directly in the folder, each adding 1 and anything else 0. Subfolders are
// not entered, and a folder that does not exist throws.
size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

}  // namespace

class TrafficReport : public ReportFixture {
 protected:
  // Path the last run returned, empty when the report gave up.
  std::string sFile;
  std::string sWorkbook;
  // In workbook order: [0] the day, [1] the days of the year, [2] the months. Tests assert the
  // size before indexing, since a failed run has no such sheets.
  std::vector<tSheet> sheets;

  // Runs the report of slot 3 and reads back what it wrote.
  void Run() {
    sFile = Report::ExtractDataFromReg(p, 3);
    // An empty name means there is no file to open, so the text becomes empty too and nothing of
    // an earlier run stays behind.
    sWorkbook = sFile.empty() ? "" : TestSupport::ReadFile(sFile);
    sheets = ReadSheets(sWorkbook);
  }
};

TEST_F(TrafficReport, DaySheetWritesTheDeltaFormsOfEachSampleAfterTheFirst) {
  TotalsUpTo(3, kLastPolled);
  // The first sample yields no row. It only serves as the base for the second: 1500-1000 and
  // 800-700.
  Sample(3, kReportDay, 1, "00:00:05", "1000", "700");
  Sample(3, kReportDay, 2, "00:05:05", "1500", "800");
  Sample(3, kReportDay, 3, "00:10:05", "4294967000", "900");
  // Both readings are below the ones before, so 2^32 is added: input 4294967296-4294967000+200 is
  // 496 bytes. The formula is written out, not its result.
  Sample(3, kReportDay, 4, "00:15:05", "200", "100");  // both wrapped
  // The names looked up have a five-digit number, so one digit and six digits both miss. The gaps
  // at 5, 6, 8 and 10 do not end the search for later samples.
  Put(History::DayKey(3, kReportDay), "5-Time", "not of the probed form");
  Put(History::DayKey(3, kReportDay), "000006-Time", "not of the probed form");
  Sample(3, kReportDay, 7, "00:30:05", "5000000000", "100");      // a 64-bit counter
  // The previous reading lies above 2^32, so the wrap formula would come out negative
  // (4294967296-5000000000+300). The new reading stands alone as =300.
  Sample(3, kReportDay, 9, "00:40:05", "300", "150");             // ... cleared
  Put(History::DayKey(3, kReportDay), "00011-time", "00:50:05");  // names compare case-insensitively
  Put(History::DayKey(3, kReportDay), "00011-INBYTES", "400");
  Put(History::DayKey(3, kReportDay), "00011-OutBytes", "150");
  PutBinary(History::DayKey(3, kReportDay), "00012-Time");  // unreadable: no sample
  // This text would fail the whole report if it were converted. That the run succeeds shows that a
  // number without a readable time is passed over before its counters are used.
  Put(History::DayKey(3, kReportDay), "00012-InBytes", "junk");
  Run();

  ASSERT_EQ(sFile, sOut + "sw1(gi5-34)-2017-09-18.xls");
  ASSERT_EQ(sheets.size(), 3u);
  const tSheet& day = sheets[0];
  EXPECT_EQ(day.sName, "sw1");
  // The first cell is =ROW()-3 because three head rows stand above the data, so sheet row 4 shows
  // 1.
  const std::vector<std::vector<std::string>> expected = {
      Row({"=ROW()-3", "00:05:05", "=1500-1000", "=800-700"}),
      Row({"=ROW()-3", "00:10:05", "=4294967000-1500", "=900-800"}),
      Row({"=ROW()-3", "00:15:05", "=4294967296-4294967000+200", "=4294967296-900+100"}),
      Row({"=ROW()-3", "00:30:05", "=5000000000-200", "=100-100"}),
      Row({"=ROW()-3", "00:40:05", "=300", "=150-100"}),
      Row({"=ROW()-3", "00:50:05", "=400-300", "=150-150"}),
  };
  EXPECT_EQ(day.Rows, expected);
  // Three head rows, six data rows and one total row make 10.
  EXPECT_EQ(day.sRowCount, "10");
  // The references are relative to the total row: with six data rows the sum runs from six rows up
  // to one row up.
  EXPECT_EQ(day.Total, Row({"=SUM(R[-6]C:R[-1]C)", "=SUM(R[-6]C:R[-1]C)"}));
  EXPECT_NE(day.sText.find("<Data ss:Type=\"String\">sw1(gi5/34) 18/09/2017</Data>"), std::string::npos)
      << "title with today's date";
  // Without a wrap the row's end follows the output cell on its line; after one it has its own.
  EXPECT_NE(day.sText.find("=800-700\"><Data ss:Type=\"Number\"></Data></Cell>   </Row>\r\n"),
            std::string::npos);
  EXPECT_NE(day.sText.find("=4294967296-900+100\"><Data ss:Type=\"Number\"></Data></Cell>\r\n   </Row>\r\n"),
            std::string::npos);
  // The report itself ends the closing line with CR LF; the constant for that line has none.
  EXPECT_TRUE(sWorkbook.ends_with("  </Table>\r\n </Worksheet>\r\n</Workbook>\r\n"));
  EXPECT_EQ(sWorkbook.find("{ExpandedRowCount}"), std::string::npos);
}

// The test for a missing base looks at the text "0", not at the value, so "00" passes as a reading
// and goes into the formula as written.
TEST_F(TrafficReport, PreviousReadingZeroMeansNoBaseButDoubleZeroIsAReading) {
  TotalsUpTo(3, kLastPolled);
  Sample(3, kReportDay, 1, "t1", "500", "500");
  Sample(3, kReportDay, 2, "t2", "0", "600");    // a reading of 0: counted as a wrap
  // The output side has a good base of 600, yet the row is left out: one counter without a base
  // drops both. The sample still becomes the base of t4, hence 800-700.
  Sample(3, kReportDay, 3, "t3", "700", "700");  // previous input "0": no row
  Sample(3, kReportDay, 4, "t4", "800", "00");
  Sample(3, kReportDay, 5, "t5", "900", "900");  // previous output "00": a reading
  Run();
  ASSERT_EQ(sheets.size(), 3u);
  const std::vector<std::vector<std::string>> expected = {
      Row({"=ROW()-3", "t2", "=4294967296-500+0", "=600-500"}),
      Row({"=ROW()-3", "t4", "=800-700", "=4294967296-700+00"}),
      Row({"=ROW()-3", "t5", "=900-800", "=900-00"}),
  };
  EXPECT_EQ(sheets[0].Rows, expected);
}

// Each case spoils one value and expects the same outcome: no file, one event, and a record under
// the interface's user key that ends in the number of the step reached.
TEST_F(TrafficReport, FailuresEndInTheFailureHandlerWithTheirStep) {
  struct Case {
    const char* name;
    // Runs after the good totals are in place, so it can overwrite one of them.
    std::function<void()> fill;
    std::string message, className;
    // Expected number after "Trace=" in the record; it tells apart failures that share message and
    // class.
    int step;
  };
  const Case cases[] = {
      {"a sample without -InBytes after a good one",
       [&] {
         Sample(3, kReportDay, 1, "t1", "1000", "1000");
         Sample(3, kReportDay, 2, "t2", nullptr, "1100");
       },
       "'' is not a valid integer value", "EConvertError", 315},
      {"the day's first sample without -InBytes",
       [&] {
         // Even the sample that would only be a base is converted, so it fails at the same step as
         // a later one.
         Sample(3, kReportDay, 1, "t1", nullptr, "1000");
         Sample(3, kReportDay, 2, "t2", "1000", "1100");
       },
       "'' is not a valid integer value", "EConvertError", 315},
      {"a sample without -OutBytes",
       [&] {
         Sample(3, kReportDay, 1, "t1", "1000", "1000");
         Sample(3, kReportDay, 2, "t2", "1100", nullptr);
       },
       "'' is not a valid integer value", "EConvertError", 320},
      {"a reading that is no integer is never a formula",
       [&] {
         Sample(3, kReportDay, 1, "t1", "1000", "1000");
         // Readings are copied into formulas as text. Without the integer check this one would
         // become a reference to cell A1.
         Sample(3, kReportDay, 2, "t2", "1100+A1", "1100");
       },
       "'1100+A1' is not a valid integer value", "EConvertError", 315},
      {"a binary -InBytes",
       [&] {
         Sample(3, kReportDay, 1, "t1", nullptr, "1000");
         // The value exists but has the wrong type, so reading it fails, at a lower step than the
         // conversions and with another exception class.
         PutBinary(History::DayKey(3, kReportDay), "00001-InBytes");
       },
       "Invalid data type for '00001-InBytes'", "ERegistryError", 307},
      {"a total that is no integer", [&] { Totals(3, EncodeDate(2017, 1, 5), "12a", "1"); },
       "'12a' is not a valid integer value", "EConvertError", 503},
      {"a month sheet total that is no integer", [&] { Totals(3, EncodeDate(2016, 3, 2), "1", "x"); },
       "'x' is not a valid integer value", "EConvertError", 710},
      {"... on the first day of a month, after the row of the month before",
       [&] { Totals(3, EncodeDate(2016, 3, 1), "x", "1"); }, "'x' is not a valid integer value",
       "EConvertError", 740},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair of stores for every case.
    machine = Platform::RegistryStore::Open(tmp / ("machine" + std::to_string(i) + ".db"));
    // The number goes up only here, after both file names have used it, so the two stores of a
    // case share it.
    user = Platform::RegistryStore::Open(tmp / ("user" + std::to_string(i++) + ".db"));
    // p holds plain pointers to the stores, so it has to be pointed at the new ones before
    // anything is filled or run.
    p.Machine = machine.get();
    p.User = user.get();
    // Events pile up over the loop; without clearing, the check for exactly one would fail from
    // the second case on.
    events.Events.clear();
    // Must come before fill: done afterwards, it could put a good total back over the spoiled one
    // of 5 January.
    TotalsUpTo(3, kLastPolled);
    c.fill();
    Run();
    EXPECT_EQ(sFile, "");
    // The folder is shared by the cases, so a file left by any of them would show here.
    EXPECT_EQ(FilesIn(sOut), 0u) << "no file";
    ASSERT_EQ(events.Events.size(), 1u) << "event 100 only";
    EXPECT_EQ(events.Events[0].iId, 100u);
    EXPECT_EQ(events.Events[0].sSource, "Cisco");
    EXPECT_EQ(events.Events[0].sText, "\r\n\r\n%LRKSVC-1-20002: " + c.message + " (" + c.className + ")");
    // The record differs from the event text: it starts with the clock's time and ends with the
    // step, and has no leading line breaks.
    EXPECT_EQ(UserValue("\\SOFTWARE\\\\LarkspanSrvc\\Interface3", "Exception"),
              "%LRKSVC-1-20002: 10:30:00.000 " + c.message + " (" + c.className +
                  ") Trace=" + std::to_string(c.step));
  }
}

TEST_F(TrafficReport, EmptyDayKeyGivesTheHeadRowsOnly) {
  TotalsUpTo(3, kLastPolled);
  // Makes sure that the key found after the run was created by the report and not by the setup.
  ASSERT_FALSE(KeyExists(History::DayKey(3, kReportDay)));
  Run();
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_TRUE(KeyExists(History::DayKey(3, kReportDay))) << "the missing day key is created";
  EXPECT_TRUE(sheets[0].Rows.empty());
  EXPECT_TRUE(sheets[0].Total.empty()) << "no total row over no rows";
  // Three head rows plus one: the count includes a place for the total row even when that row is
  // not written.
  EXPECT_EQ(sheets[0].sRowCount, "4");
  EXPECT_TRUE(sheets[0].sText.ends_with(
      "<Data ss:Type=\"String\">Out Bytes</Data></Cell>\r\n   </Row>\r\n  </Table>\r\n "))
      << "nothing in the total row's place";
}

// A last poll of 0 is 30 December 1899, so the report day is the 29th and the year looked for is
// 1899. Its key is missing, which ends the run quietly with an empty name.
TEST_F(TrafficReport, NoPollYetLooksForTheYear1899AndFails) {
  SetSlot(3, "sw1", "gi5/34", 0);
  Run();
  EXPECT_EQ(sFile, "");
  // The day key is opened, and thereby created, although the run then stops for want of the year
  // key.
  EXPECT_TRUE(KeyExists(History::InterfaceKey(3) + "\\1899-12-29"));
  EXPECT_TRUE(events.Events.empty()) << "a missing year key is no failure and writes no debug events";
  EXPECT_EQ(UserValue("\\SOFTWARE\\\\LarkspanSrvc\\Interface3", "Exception"), "");

  EXPECT_EQ(Report::cmdExtractFromRegistryClick(p, "3"), "");
  EXPECT_EQ(window.Confirmations, std::vector<std::string>{"Generate XLS for gi5/34 on sw1?"});
  EXPECT_EQ(window.Messages, std::vector<std::string>{kFailedMessage});
  // The cursor goes back to the arrow after a failed run as well.
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
  EXPECT_TRUE(window.Opened.empty());
}

TEST_F(TrafficReport, FirstOfJanuaryShowsTheLastDayOfTheYearBefore) {
  const TDateTime newYear = EncodeDate(2017, 1, 1) + EncodeTime(10, 0, 0, 0);
  SetSlot(3, "sw1", "gi5/34", newYear);
  clock.tNow = newYear + 0.01;
  // The year key has to exist, even without totals, or the run would end with no file as it does
  // with no poll.
  MakeKey(History::YearKey(3, 2017));
  // These samples lie in the year before the last poll. They make the day sheet, but 2016 has no
  // year key and so adds no rows to the month sheet.
  Sample(3, EncodeDate(2016, 12, 31), 1, "23:50", "10", "10");
  Sample(3, EncodeDate(2016, 12, 31), 2, "23:55", "25", "40");
  Run();
  ASSERT_EQ(sFile, sOut + "sw1(gi5-34)-2017-01-01.xls");
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0].Rows,
            (std::vector<std::vector<std::string>>{Row({"=ROW()-3", "23:55", "=25-10", "=40-10"})}));
  // The one day so far, rolled up on the way: a day without samples gives 0 and 0.
  EXPECT_EQ(sheets[1].Rows, (std::vector<std::vector<std::string>>{Row({"1", "01/01/2017", "=0", "=0"})}));
  EXPECT_EQ(sheets[1].sRowCount, "5");
  EXPECT_EQ(sheets[2].Rows.size(), 12u);
  EXPECT_EQ(sheets[2].Rows[0], Row({"1", "January 2017", "=0", "=0"}));
}

// The clock stays on 18 September here while the last poll is 5 January: the day rows stop at the
// poll, not at today.
TEST_F(TrafficReport, YearToDateRollsUpMissingDaysAndSkipsFailedOnes) {
  const TDateTime jan5 = EncodeDate(2017, 1, 5) + EncodeTime(8, 0, 0, 0);
  SetSlot(3, "sw1", "gi5/34", jan5);
  Totals(3, EncodeDate(2017, 1, 1), "100", "200");
  // The output total is missing, so the stored 300 is not used. The samples give 1600-1000=600 and
  // 1300-1000=300 instead.
  Put(History::YearKey(3, 2017), "002-BytesIn", "300");  // half a total: rolled up again
  Sample(3, EncodeDate(2017, 1, 2), 10, "a", "1000", "1000");
  Sample(3, EncodeDate(2017, 1, 2), 20, "b", "1600", "1300");
  Sample(3, EncodeDate(2017, 1, 3), 10, "a", "1000", "1000");
  // The failed day gets no row and no number: 4 January follows as row 3, and the file is still
  // written.
  Sample(3, EncodeDate(2017, 1, 3), 20, "b", "bad", "1300");  // the rollup fails
  Run();
  ASSERT_EQ(sheets.size(), 3u);
  const std::vector<std::vector<std::string>> expected = {
      Row({"1", "01/01/2017", "=100", "=200"}),
      Row({"2", "02/01/2017", "=600", "=300"}),
      Row({"3", "04/01/2017", "=0", "=0"}),  // days without samples
      Row({"4", "05/01/2017", "=0", "=0"}),
  };
  EXPECT_EQ(sheets[1].sName, "YTD(Days)");
  EXPECT_EQ(sheets[1].Rows, expected);
  EXPECT_EQ(sheets[1].Total, Row({"=SUM(R[-4]C:R[-1]C)", "=SUM(R[-4]C:R[-1]C)"}));
  EXPECT_EQ(sheets[1].sRowCount, "8");
  EXPECT_EQ(window.Messages.size(), 1u) << "the rollup's own message box";
  EXPECT_GE(window.iProcessMessages, 1) << "pending messages let through for the day without totals";
  EXPECT_EQ(FilesIn(sOut), 1u);
}

// Totals are stored by day of the year, so each month's sum depends on the right day range, leap
// years included.
TEST_F(TrafficReport, MonthSheetSumsEveryYearKeyFrom2010) {
  TotalsUpTo(3, kLastPolled);                       // 2017: day d has d and 2d
  Totals(3, EncodeDate(2009, 5, 1), "999", "999");  // before 2010: not read
  Totals(3, EncodeDate(2011, 2, 1), "5", "6");
  Totals(3, EncodeDate(2011, 2, 28), "1", "1");
  Totals(3, EncodeDate(2013, 12, 31), "9", "10");  // 2012 has no year key
  // Day 60 of 2016. In a common year day 60 is 1 March, so the leap day must count towards
  // February.
  Totals(3, EncodeDate(2016, 2, 29), "7", "8");
  Totals(3, EncodeDate(2016, 12, 31), "1000", "2000");  // day 366 of a leap year
  // Replaces 1 and 2 of the first day. January's output is then 992-2-4=986, while its input stays
  // 496.
  Totals(3, EncodeDate(2017, 1, 1), "1", "-4");         // negative totals are integers too
  Run();
  ASSERT_EQ(sheets.size(), 3u);
  const tSheet& months = sheets[2];
  EXPECT_EQ(months.sName, "YTD(Months)");
  ASSERT_EQ(months.Rows.size(), 48u) << "2011, 2013, 2016 and 2017, each to December";
  EXPECT_EQ(months.Rows[0], Row({"1", "January 2011", "=0", "=0"}));
  EXPECT_EQ(months.Rows[1], Row({"2", "February 2011", "=6", "=7"}));
  EXPECT_EQ(months.Rows[11], Row({"12", "December 2011", "=0", "=0"}));
  // Row numbers run on across the missing year, so January 2013 follows December 2011 as 13.
  EXPECT_EQ(months.Rows[12], Row({"13", "January 2013", "=0", "=0"}));
  EXPECT_EQ(months.Rows[23], Row({"24", "December 2013", "=9", "=10"}));
  EXPECT_EQ(months.Rows[25], Row({"26", "February 2016", "=7", "=8"}));
  EXPECT_EQ(months.Rows[35], Row({"36", "December 2016", "=1000", "=2000"}));
  // 2017: day d holds d and 2d up to 18 September, day 1 replaced by 1 and -4.
  EXPECT_EQ(months.Rows[36], Row({"37", "January 2017", "=496", "=986"}));
  const int sep1 = DayOfTheYear(EncodeDate(2017, 9, 1)), sep18 = DayOfTheYear(EncodeDate(2017, 9, 18));
  // Sum of the day numbers from 1 to 18 September: days 244 to 261 give (244+261)*18/2=4545, and
  // twice that for output.
  const int sepIn = (sep1 + sep18) * (sep18 - sep1 + 1) / 2;
  EXPECT_EQ(months.Rows[44],
            Row({"45", "September 2017", "=" + std::to_string(sepIn), "=" + std::to_string(2 * sepIn)}));
  // Months after the last poll are still listed, with zeros.
  EXPECT_EQ(months.Rows[47], Row({"48", "December 2017", "=0", "=0"}));
  EXPECT_EQ(months.sRowCount, "52");
  EXPECT_EQ(months.Total, Row({"=SUM(R[-48]C:R[-1]C)", "=SUM(R[-48]C:R[-1]C)"}));
  EXPECT_EQ(sheets[1].Rows.size(), 261u);
  EXPECT_EQ(sheets[1].Rows[260], Row({"261", "18/09/2017", "=261", "=522"}));
}

// The month sheet's first year, 2010, is read like any other: its totals are its first rows.
TEST_F(TrafficReport, TotalsOf2010AreTheMonthSheetsFirstRows) {
  TotalsUpTo(3, kLastPolled);
  Totals(3, EncodeDate(2010, 1, 1), "3", "4");
  Totals(3, EncodeDate(2010, 1, 31), "1", "1");
  // The last day of the year closes the last month, so this checks the end of the range: December
  // shows 5 and 6.
  Totals(3, EncodeDate(2010, 12, 31), "5", "6");
  Run();
  ASSERT_EQ(sheets.size(), 3u);
  const tSheet& months = sheets[2];
  ASSERT_EQ(months.Rows.size(), 24u) << "2010 and 2017, each to December";
  EXPECT_EQ(months.Rows[0], Row({"1", "January 2010", "=4", "=5"}));
  EXPECT_EQ(months.Rows[1], Row({"2", "February 2010", "=0", "=0"}));
  EXPECT_EQ(months.Rows[11], Row({"12", "December 2010", "=5", "=6"}));
  EXPECT_EQ(months.Rows[12], Row({"13", "January 2017", "=496", "=992"}));
}

TEST_F(TrafficReport, FileNameEventsAndReplacement) {
  TotalsUpTo(3, kLastPolled);
  // Offsets are fractions of a day. The clock's 10:30 is local time, so the workbook says 08:30Z
  // while the file name keeps the local date.
  clock.dUtcOffset = 2.0 / 24;  // local time two hours ahead of UTC
  Run();
  const std::string name = sOut + "sw1(gi5-34)-2017-09-18.xls";
  ASSERT_EQ(sFile, name);
  // The order matters: the second event carries the file name, and both are logged on a run that
  // succeeds. Their source differs from that of a failure event.
  ASSERT_EQ(events.Events.size(), 2u);
  EXPECT_EQ(events.Events[0].iId, 50004u);
  EXPECT_EQ(events.Events[0].sText, "\r\n\r\ndebug");
  EXPECT_EQ(events.Events[1].iId, 50005u);
  EXPECT_EQ(events.Events[1].sText, "\r\n\r\ndebug sFileName=" + name);
  for (const auto& e : events.Events) {
    EXPECT_EQ(e.sSource, "Cisco.ExtractDataFromReg");
    EXPECT_EQ(e.wType, 4);
    EXPECT_EQ(e.wCategory, 4);
  }
  EXPECT_TRUE(sWorkbook.starts_with("<?xml version=\"1.0\"?>\r\n"));
  EXPECT_NE(sWorkbook.find("  <Author>LarkspanSrvc</Author>\r\n"), std::string::npos);
  EXPECT_NE(sWorkbook.find("  <Version>11.9999</Version>\r\n"), std::string::npos);
  EXPECT_NE(sWorkbook.find("  <Created>2017-09-18T08:30:00Z</Created>\r\n"), std::string::npos)
      << "the clock's time in UTC";

  // A second run replaces the file; "/" in the device becomes "-" too, not in the folder.
  TestSupport::WriteFile(name, std::string(100000, 'x'));
  // The old content is longer than a workbook, so writing over it without truncating would leave a
  // tail of x behind.
  Run();
  EXPECT_EQ(TestSupport::ReadFile(name).size(), sWorkbook.size());
  EXPECT_EQ(sWorkbook.find("xxx"), std::string::npos);
  // Left as it is, the slash would make the part before it a folder.
  SetSlot(3, "10.0.0.1/sw", "gi5/34", kLastPolled);
  Run();
  EXPECT_EQ(sFile, sOut + "10.0.0.1-sw(gi5-34)-2017-09-18.xls");

  // The scheme says how the device is reached, not which it is: the file and the day sheet
  // are those of the device without it; the sheet's title shows the device as typed.
  for (const char* device : {"ssh://sw1", "telnet://sw1"}) {
    SetSlot(3, device, "gi5/34", kLastPolled);
    Run();
    EXPECT_EQ(sFile, name) << device;
    ASSERT_FALSE(sheets.empty());
    EXPECT_EQ(sheets[0].sName, "sw1") << device;
    EXPECT_NE(sWorkbook.find(std::string(device) + "(gi5/34)"), std::string::npos) << device;
  }
}

TEST_F(TrafficReport, FileThatCannotBeWrittenLeavesNoNameAfterTheDebugEvents) {
  TotalsUpTo(3, kLastPolled);
  // The folder is never created, so opening the file fails although the data are good. The name
  // was already logged by then.
  Settings::sOutputPath = tmp / "no such folder/";
  EXPECT_EQ(Report::cmdExtractFromRegistryClick(p, "3"), "");
  ASSERT_EQ(events.Events.size(), 2u);
  EXPECT_EQ(events.Events[1].iId, 50005u);
  EXPECT_EQ(window.Messages, std::vector<std::string>{kFailedMessage});
  EXPECT_EQ(UserValue("\\SOFTWARE\\\\LarkspanSrvc\\Interface3", "Exception"), "") << "no failure record";
}

TEST_F(TrafficReport, CommandAsksFirstAndOpensTheFile) {
  TotalsUpTo(3, kLastPolled);
  // A refusal has to come before any work: no cursor change, no event, and no day key, which a run
  // would have created.
  window.bConfirmAnswer = false;
  EXPECT_EQ(Report::cmdExtractFromRegistryClick(p, "3"), "");
  EXPECT_EQ(window.Confirmations, std::vector<std::string>{"Generate XLS for gi5/34 on sw1?"});
  EXPECT_TRUE(window.Cursor.empty());
  EXPECT_TRUE(events.Events.empty());
  EXPECT_FALSE(KeyExists(History::DayKey(3, kReportDay))) << "nothing changed";

  window.bConfirmAnswer = true;
  const std::string name = Report::cmdExtractFromRegistryClick(p, "3");
  EXPECT_EQ(name, sOut + "sw1(gi5-34)-2017-09-18.xls");
  EXPECT_EQ(window.Opened, std::vector<std::string>{name});
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
  EXPECT_TRUE(window.Messages.empty());
  // Slot text that cannot be accepted leaves the command as an exception, not as a message box.
  EXPECT_THROW(Report::cmdExtractFromRegistryClick(p, "1000000"), LarkspanLib::EConvertError);
}

TEST_F(TrafficReport, AnyTextGivesWellFormedSheets) {
  TotalsUpTo(3, kLastPolled);
  // Markup, quotes and UTF-8 in the device, and the row count placeholder as interface, which
  // lands in the day sheet's title. The counts below show that the title is not taken for the real
  // placeholder.
  SetSlot(3, "R&D <core> Z\xC3\xBCrich \"1\"", "gi{ExpandedRowCount}", kLastPolled);
  Sample(3, kReportDay, 1, "a", "1", "1");
  Sample(3, kReportDay, 2, "<b>&amp;", "2", "2");
  Run();
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0].sName, "R&D <core> Z\xC3\xBCrich \"1\"");
  EXPECT_EQ(sheets[0].sRowCount, "5");
  EXPECT_EQ(sheets[1].sRowCount, "265");
  EXPECT_EQ(sheets[0].Rows[0][1], "<b>&amp;");
  // The file name keeps these characters unescaped; escaping belongs to the XML only.
  EXPECT_EQ(sFile, sOut + "R&D <core> Z\xC3\xBCrich \"1\"(gi{ExpandedRowCount})-2017-09-18.xls");
}
