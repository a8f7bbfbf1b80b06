// LibreOffice (headless) as the oracle of the workbooks the report writes: it must open
// each of them and compute the formulas to the numbers worked out here by hand. One
// soffice run converts every workbook, one CSV per sheet.
#include "libreoffice.h"

#include <filesystem>
#include <numeric>

#include "report/traffic_report.h"
#include "report_fixture.h"

using namespace ReportTest;

namespace {

using TestSupport::ConvertToCsv;
using TestSupport::ReadConverted;
using TestSupport::tConverted;
using TestSupport::tCsv;

std::vector<std::string> Cells(std::initializer_list<std::string> cells) { return cells; }
std::string Num(int64_t n) { return std::to_string(n); }

}  // namespace

class LibreOfficeOpens : public ReportFixture {};

TEST_F(LibreOfficeOpens, EveryWorkbookWithTheComputedTotals) {
  const TDateTime lastPolled = EncodeDate(2017, 9, 18) + EncodeTime(10, 0, 0, 0);
  const TDateTime reportDay = EncodeDate(2017, 9, 17);
  std::vector<std::string> files;

  // 1. sw1: every delta form; days 11 to 18 of September rolled up on the way (the 17th
  //    from the same samples as the day sheet); year keys 2011, 2013, 2016 and 2017.
  struct tSample {
    int n;
    const char* in;
    const char* out;
    int64_t dIn, dOut;
    bool row;
  };
  const tSample samples[] = {
      {1, "1000", "700", 0, 0, false},  // the day's first: the base
      {2, "1500", "800", 500, 100, true},
      {3, "4294967000", "900", 4294965500, 100, true},
      {4, "200", "100", 496, 4294966496, true},  // both wrap
      {7, "5000000000", "100", 4999999800, 0, true},
      {9, "300", "150", 300, 50, true},        // cleared 64-bit counter
      {10, "0", "200", 4294966996, 50, true},  // a reading of 0 wraps
      {11, "700", "300", 0, 0, false},         // after a "0": no base
      {12, "800", "00", 100, 4294966996, true},
      {13, "900", "900", 100, 900, true},  // after "00": a reading
  };
  int64_t dayIn = 0, dayOut = 0;
  size_t dayRows = 0;
  for (const tSample& s : samples) {
    Sample(3, reportDay, s.n, std::string("t").append(std::to_string(s.n)).c_str(), s.in, s.out);
    dayIn += s.dIn;
    dayOut += s.dOut;
    dayRows += s.row;
  }
  TotalsUpTo(3, EncodeDate(2017, 9, 10));
  ASSERT_EQ(LarkspanLib::DayOfTheYear(EncodeDate(2017, 9, 10)), 253);
  const int64_t storedIn = 253 * 254 / 2;  // days 1 to 253 hold d and 2d
  Totals(3, EncodeDate(2011, 2, 1), "5", "6");
  Totals(3, EncodeDate(2013, 12, 31), "9", "10");
  Totals(3, EncodeDate(2016, 12, 31), "1000", "2000");
  files.push_back(Report::ExtractDataFromReg(p, 3));

  // The same workbook by larkspanctl on the same store (renamed, as the CSV names would clash).
  const std::string ctlFolder = tmp / "ctl/";
  std::filesystem::create_directory(ctlFolder);
  ASSERT_EQ(RunProgram({LarkspanCtl(), "--config", WriteConfig(), "report", "--slot", "3", "--device", "sw1",
                        "--interface", "gi5/34", "--last-polled", "2017-09-18 10:00:00", "--output-path",
                        ctlFolder, "--yes", "--no-open"},
                       tmp / "ctl.out", tmp / "ctl.err"),
            0)
      << TestSupport::ReadFile(tmp / "ctl.err");
  std::filesystem::rename(ctlFolder + "sw1(gi5-34)-2017-09-18.xls", ctlFolder + "by ctl.xls");

  // 2. A device name with "&", "<", a quote and non-ASCII text, on 1 January.
  const std::string odd = "R&D <core> Z\xC3\xBCrich \"2\"";
  SetSlot(1, odd, "gi1/0/1", EncodeDate(2017, 1, 1) + EncodeTime(10, 0, 0, 0));
  MakeKey(History::YearKey(1, 2017));
  Sample(1, EncodeDate(2016, 12, 31), 1, "a", "10", "10");
  Sample(1, EncodeDate(2016, 12, 31), 2, "<b>&amp; \xC3\xA9t\xC3\xA9", "25", "40");
  Sample(1, EncodeDate(2016, 12, 31), 3, "c", "30", "41");
  files.push_back(Report::ExtractDataFromReg(p, 1));

  // 3. An empty day key; every total of the year stored.
  SetSlot(2, "sw2", "gi0/1", lastPolled);
  TotalsUpTo(2, lastPolled);
  files.push_back(Report::ExtractDataFromReg(p, 2));

  for (const std::string& f : files) ASSERT_FALSE(f.empty());
  files.push_back(ctlFolder + "by ctl.xls");
  const std::string csvDir = tmp / "csv/";
  ConvertToCsv(files, csvDir, tmp / "lo-profile");
  auto csv = [&](size_t file, const std::string& sheet) {
    std::string base = std::filesystem::path(files[file]).stem().string();
    return csvDir + base + "-" + sheet + ".csv";
  };

  {
    SCOPED_TRACE("sw1");
    const tConverted day = ReadConverted(csv(0, "sw1"), true);
    EXPECT_EQ(day.sTitle, "sw1(gi5/34) 18/09/2017");
    ASSERT_EQ(day.Data.size(), dayRows);
    EXPECT_EQ(day.Data[0], Cells({"1", "t2", "500", "100"}));
    EXPECT_EQ(day.Data[2], Cells({"3", "t4", "496", "4294966496"}));
    EXPECT_EQ(day.Data[4], Cells({"5", "t9", "300", "50"}));
    EXPECT_EQ(day.Total, Cells({"", "", Num(dayIn), Num(dayOut)}));

    const tConverted ytd = ReadConverted(csv(0, "YTD(Days)"), true);
    ASSERT_EQ(ytd.Data.size(), 261u);
    EXPECT_EQ(ytd.Data[252], Cells({"253", "10/09/2017", "253", "506"}));
    EXPECT_EQ(ytd.Data[253], Cells({"254", "11/09/2017", "0", "0"})) << "a day without samples";
    EXPECT_EQ(ytd.Data[259], Cells({"260", "17/09/2017", Num(dayIn), Num(dayOut)}))
        << "the rollup counts the day as the day sheet does";
    EXPECT_EQ(ytd.Total, Cells({"", "", Num(storedIn + dayIn), Num(2 * storedIn + dayOut)}));

    const tConverted months = ReadConverted(csv(0, "YTD(Months)"), true);
    ASSERT_EQ(months.Data.size(), 48u);
    EXPECT_EQ(months.Data[1], Cells({"2", "February 2011", "5", "6"}));
    EXPECT_EQ(months.Data[12], Cells({"13", "January 2013", "0", "0"})) << "2012 has no year key";
    EXPECT_EQ(months.Data[35], Cells({"36", "December 2016", "1000", "2000"}));
    EXPECT_EQ(months.Data[44], Cells({"45", "September 2017", Num(storedIn - 243 * 244 / 2 + dayIn),
                                      Num(2 * (storedIn - 243 * 244 / 2) + dayOut)}));
    EXPECT_EQ(months.Total, Cells({"", "", Num(5 + 9 + 1000 + storedIn + dayIn),
                                   Num(6 + 10 + 2000 + 2 * storedIn + dayOut)}));
  }
  {
    SCOPED_TRACE("odd device name");
    const tConverted day = ReadConverted(csv(1, odd), true);
    EXPECT_EQ(day.sTitle, odd + "(gi1/0/1) 18/09/2017");
    ASSERT_EQ(day.Data.size(), 2u);
    EXPECT_EQ(day.Data[0], Cells({"1", "<b>&amp; \xC3\xA9t\xC3\xA9", "15", "30"}));
    EXPECT_EQ(day.Total, Cells({"", "", "20", "31"}));
    const tConverted ytd = ReadConverted(csv(1, "YTD(Days)"), true);
    EXPECT_EQ(ytd.Data, (tCsv{Cells({"1", "01/01/2017", "0", "0"})}));
    EXPECT_EQ(ytd.Total, Cells({"", "", "0", "0"}));
  }
  {
    SCOPED_TRACE("sw2");
    const tConverted day = ReadConverted(csv(2, "sw2"), false);
    EXPECT_TRUE(day.Data.empty()) << "head rows only";
    const tConverted ytd = ReadConverted(csv(2, "YTD(Days)"), true);
    EXPECT_EQ(ytd.Data.size(), 261u);
    EXPECT_EQ(ytd.Total, Cells({"", "", "34191", "68382"}));
    const tConverted months = ReadConverted(csv(2, "YTD(Months)"), true);
    EXPECT_EQ(months.Data.size(), 12u);
    EXPECT_EQ(months.Data[8],
              Cells({"9", "September 2017", Num(34191 - 243 * 244 / 2), Num(68382 - 243 * 244)}));
    EXPECT_EQ(months.Total, Cells({"", "", "34191", "68382"}));
  }
  {
    SCOPED_TRACE("larkspanctl report");
    // Titles and date texts follow the program's own clock and locale; the numbers do not.
    for (const char* sheet : {"sw1", "YTD(Days)", "YTD(Months)"}) {
      const tConverted own = ReadConverted(csv(0, sheet), true), ctl = ReadConverted(csv(3, sheet), true);
      EXPECT_EQ(ctl.Total, own.Total) << sheet;
      EXPECT_EQ(ctl.Data.size(), own.Data.size()) << sheet;
    }
  }
}
