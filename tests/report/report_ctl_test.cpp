// larkspanctl report, run as a program on store files filled through the store API.
#include <filesystem>

#include "report_fixture.h"

using namespace ReportTest;

// Runs larkspanctl as a separate process on the store files the fixture fills, then checks its
// exit status, its output and the workbooks it leaves. SetUp seeds slot 3 with totals and two
// samples, and Report starts the program and loads what it printed. Each Report call replaces
// sStdout and sStderr, so a test has to check them before the next run.
class LarkspanCtlReport : public ReportFixture {
 protected:
  std::string sConfig, sStdout, sStderr;

  void SetUp() override {
    ReportFixture::SetUp();
    sConfig = WriteConfig();
    // Creates the 2017 year key with days 1 to 261. Without a year key the report fails, as the
    // "no year key" rows below show.
    TotalsUpTo(3, EncodeDate(2017, 9, 18));
    Sample(3, EncodeDate(2017, 9, 17), 1, "00:00", "1000", "10");
    Sample(3, EncodeDate(2017, 9, 17), 2, "00:05", "1500", "30");
  }

  // Opens the key without creating it, so a missing key gives false and the check itself adds
  // nothing to the store.
  bool MachineValue(const std::string& key, const std::string& name) {
    Platform::TRegistry reg(*machine);
    return reg.OpenKey(key, false) && reg.ValueExists(name);
  }

  // Returns the program's exit status, or -1 from RunProgram when it did not start or end
  // normally. The options follow the slot, so a test passes only what it varies.
  int Report(std::vector<std::string> options, const std::string& slot = "3") {
    std::vector<std::string> args = {LarkspanCtl(), "--config", sConfig, "report", "--slot", slot};
    args.insert(args.end(), options.begin(), options.end());
    const int rc = RunProgram(args, tmp / "stdout", tmp / "stderr");
    sStdout = TestSupport::ReadFile(tmp / "stdout");
    sStderr = TestSupport::ReadFile(tmp / "stderr");
    return rc;
  }
};

TEST_F(LarkspanCtlReport, WritesTheWorkbookAndPrintsItsName) {
  ASSERT_EQ(Report({"--device", "sw1", "--interface", "gi5/34", "--last-polled", "2017-09-18 10:00:00",
                    "--output-path", sOut, "--yes", "--no-open"}),
            0)
      << sStderr;
  // The "/" of the interface becomes "-" in the file name, and the date is the day of the last
  // poll, although the samples are from the day before.
  const std::string name = sOut + "sw1(gi5-34)-2017-09-18.xls";
  EXPECT_EQ(sStdout, name + "\n");
  const std::vector<tSheet> sheets = ReadSheets(TestSupport::ReadFile(name));
  ASSERT_EQ(sheets.size(), 3u);
  // Two samples make one row, since the first serves only as the base of the differences.
  EXPECT_EQ(sheets[0].Rows,
            (std::vector<std::vector<std::string>>{{"=ROW()-3", "00:05", "=1500-1000", "=30-10"}}));
  // One row for each day up to 18 September: 243 days to the end of August plus 18.
  EXPECT_EQ(sheets[1].Rows.size(), 261u);
}

TEST_F(LarkspanCtlReport, TakesDeviceAndInterfaceFromTheSlotsKey) {
  Put(History::InterfaceKey(3), "Device", "sw9");
  Put(History::InterfaceKey(3), "Interface", "te1/1");
  // Has no trailing slash, so the expected name shows that the program puts one in.
  const std::string folder = tmp / "no slash";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(Report({"--last-polled", "2017-09-18 10:00:00", "--output-path", folder, "--yes", "--no-open"}),
            0)
      << sStderr;
  EXPECT_EQ(sStdout, folder + "/sw9(te1-1)-2017-09-18.xls\n");
  EXPECT_TRUE(std::filesystem::exists(folder + "/sw9(te1-1)-2017-09-18.xls"));
  // Given options win over the stored ones.
  ASSERT_EQ(Report({"--interface", "gi5/34", "--last-polled", "2017-09-18", "--output-path", sOut, "--yes",
                    "--no-open"}),
            0);
  // The interface comes from the option and the device still from the key, so each is overridden
  // on its own. A last poll without a time is accepted too.
  EXPECT_EQ(sStdout, sOut + "sw9(gi5-34)-2017-09-18.xls\n");
}

TEST_F(LarkspanCtlReport, FailuresExitWithOneAndTheirMessage) {
  // Leaves out "--yes", so that each row decides whether the report is confirmed.
  const std::vector<std::string> common = {"--device",      "sw1", "--interface", "gi5/34",
                                           "--output-path", sOut,  "--no-open"};
  // The line about a missing year key comes only when the report ran and found none. Its
  // rollup command works as given: it creates the key, with a whole day of that year.
  struct Row {
    const char* name;
    std::vector<std::string> extra;
    const char* message;
    int iMissingYear = 0;             // the year key the line names, 0: no line
    const char* sRolledUp = nullptr;  // the total its rollup command stores
  };
  // The rollup day is the one before the last poll: 1 March 2015 gives 28 February, day 31 + 28 =
  // 59. For 1 January the day before would fall in another year's key, so the day itself is used,
  // day 1.
  const Row rows[] = {
      {"not confirmed", {"--last-polled", "2017-09-18 10:00:00"}, "Generate XLS for gi5/34 on sw1?"},
      {"not confirmed, no year key",
       {"--last-polled", "2015-03-01 10:00:00"},
       "Generate XLS for gi5/34 on sw1?"},
      {"no year key: the day before",
       {"--last-polled", "2015-03-01 10:00:00", "--yes"},
       "Failed to created XLS. Check that the file isnt already open?\n",
       2015,
       "059-BytesIn"},
      {"no year key, polled on New Year's Day: that day",
       {"--last-polled", "2014-01-01 10:00:00", "--yes"},
       "Failed to created XLS. Check that the file isnt already open?\n",
       2014,
       "001-BytesIn"},
      // A usage error (exit status 2), naming the forms the option takes.
      {"bad time",
       {"--last-polled", "18/09/2017", "--yes"},
       "it takes yyyy-mm-dd or \"yyyy-mm-dd hh:nn:ss\""},
  };
  for (const Row& r : rows) {
    std::vector<std::string> options = common;
    options.insert(options.end(), r.extra.begin(), r.extra.end());
    EXPECT_EQ(Report(options), std::string(r.name) == "bad time" ? 2 : 1) << r.name;
    EXPECT_EQ(sStdout, "") << r.name;
    EXPECT_NE(sStderr.find(r.message), std::string::npos) << r.name << ": " << sStderr;
    const size_t at = sStderr.find("larkspanctl: no daily totals");
    if (!r.iMissingYear) {
      EXPECT_EQ(at, std::string::npos) << r.name << ": " << sStderr;
      continue;
    }
    // One line after the window's message.
    ASSERT_NE(at, std::string::npos) << r.name << ": " << sStderr;
    // Nothing may stand between the report's own message and the hint.
    EXPECT_EQ(sStderr.substr(0, at), r.message) << r.name;
    const std::string head = "larkspanctl: no daily totals yet: the key " +
                             History::YearKey(3, r.iMissingYear) +
                             " is missing; create it with \"larkspanctl rollup --slot 3 --date ";
    const std::string tail = "\" or keep larkspan-srvc running (it stores every day's totals)\n";
    ASSERT_TRUE(sStderr.substr(at).starts_with(head)) << r.name << ": " << sStderr;
    ASSERT_TRUE(sStderr.ends_with(tail)) << r.name << ": " << sStderr;
    // What is left between the fixed head and tail is the date the program suggests.
    const std::string date =
        sStderr.substr(at + head.size(), sStderr.size() - at - head.size() - tail.size());
    // A line break or quote here would mean that more than a single date was cut out.
    EXPECT_EQ(date.find_first_of("\n\""), std::string::npos) << r.name << ": " << sStderr;

    // Feeds the suggested date back to the program. RunProgram is called directly because Report
    // puts the report command in its arguments.
    EXPECT_EQ(RunProgram({LarkspanCtl(), "--config", sConfig, "rollup", "--slot", "3", "--date", date},
                         tmp / "stdout", tmp / "stderr"),
              0)
        << r.name << ": " << TestSupport::ReadFile(tmp / "stderr");
    EXPECT_TRUE(MachineValue(History::YearKey(3, r.iMissingYear), r.sRolledUp)) << r.name << ": " << date;
    // The same options that failed above succeed once the rollup has created the year key.
    EXPECT_EQ(Report(options), 0) << r.name << ": " << sStderr;
    // Drops the line break after the printed name. The workbook has to go, as the folder is
    // expected to be empty at the end.
    EXPECT_TRUE(std::filesystem::remove(sStdout.substr(0, sStdout.size() - 1))) << sStdout;
  }
  // A report that fails with its year key in place says nothing about it.
  Put(History::YearKey(3, 2017), "003-BytesIn", "3x");
  std::vector<std::string> options = common;
  options.insert(options.end(), {"--last-polled", "2017-05-01 10:00:00", "--yes"});
  EXPECT_EQ(Report(options), 1);
  EXPECT_EQ(sStderr, "Failed to created XLS. Check that the file isnt already open?\n");

  EXPECT_EQ(Report({"--yes", "--no-open"}, "4"), 1) << "no interface key and no --device";
  EXPECT_NE(sStderr.find("give --device and --interface"), std::string::npos) << sStderr;
  // None of the failed runs left a workbook behind.
  EXPECT_TRUE(std::filesystem::is_empty(sOut));
}
