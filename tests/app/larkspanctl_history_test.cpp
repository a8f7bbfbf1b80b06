// larkspanctl rollup and convert, run as the built program on a history brought in with
// "reg import".
#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"

namespace {

using TestSupport::Sh;
using TestSupport::tRun;

class LarkspanctlHistoryTest : public ::testing::Test {
 protected:
  // larkspanctl with `args` in an environment of its own: the stores of the temporary
  // folder, no configuration file, the C locale (short dates "mm/dd/yy").
  tRun Run(const std::string& args) {
    return TestSupport::RunShell("env -i LARKSPAN_CONFIG=" + Sh(tmp / "none.toml") +
                                     " LARKSPAN_MACHINE_STORE=" + Sh(tmp / "machine.db") +
                                     " LARKSPAN_USER_STORE=" + Sh(tmp / "user.db") + " " +
                                     Sh(TestSupport::BinaryDir() + "/app/larkspanctl") + " " + args,
                                 tmp);
  }
  void Import(const std::string& regText) {
    TestSupport::WriteFile(tmp / "history.reg", "REGEDIT4\r\n\r\n" + regText, 0600);
    tRun run = Run("reg import " + Sh(tmp / "history.reg"));
    ASSERT_EQ(run.iExit, 0) << run.sOut << run.sErr;
  }

  TestSupport::TempFolder tmp;
};

// Worked by hand (input side; output rises by 500, 600, 500, -, 100):
//   00600  4294967000 - 4294966000           =       1000
//   00900  4294967296 - 4294967000 + 704     =       1000  (wrap)
//   01200  4294967296 - 704 + 0              = 4294966592  (wrap to "0")
//   01500  previous input "0": no base       =          0
//   01800  3000 - 1000                       =       2000
//   total                                      4294970592   output 1700
TEST_F(LarkspanctlHistoryTest, RollupOfAnImportedDayStoresTheHandComputedTotals) {
  Import(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface2\\2017-09-18]\r\n"
      "\"00300-Time\"=\"2017-09-18 "
      "00:05:00\"\r\n\"00300-InBytes\"=\"4294966000\"\r\n\"00300-OutBytes\"=\"1000\"\r\n"
      "\"00600-Time\"=\"2017-09-18 "
      "00:10:00\"\r\n\"00600-InBytes\"=\"4294967000\"\r\n\"00600-OutBytes\"=\"1500\"\r\n"
      "\"00900-Time\"=\"2017-09-18 00:15:00\"\r\n\"00900-InBytes\"=\"704\"\r\n\"00900-OutBytes\"=\"2100\"\r\n"
      "\"01200-Time\"=\"2017-09-18 00:20:00\"\r\n\"01200-InBytes\"=\"0\"\r\n\"01200-OutBytes\"=\"2600\"\r\n"
      "\"01500-Time\"=\"2017-09-18 "
      "00:25:00\"\r\n\"01500-InBytes\"=\"1000\"\r\n\"01500-OutBytes\"=\"3000\"\r\n"
      "\"01800-Time\"=\"2017-09-18 "
      "00:30:00\"\r\n\"01800-InBytes\"=\"3000\"\r\n\"01800-OutBytes\"=\"3100\"\r\n"
      "\"1800-Time\"=\"not a sample name\"\r\n\"1800-InBytes\"=\"999999999\"\r\n");

  tRun run = Run("rollup --slot 2 --date 09/18/17");
  EXPECT_EQ(run.iExit, 0) << run.sErr;
  EXPECT_EQ(run.sOut, "Rollup for 09/18/17 Done\n");
  EXPECT_EQ(run.sErr, "");

  run = Run("reg query 'HKLM\\SOFTWARE\\LarkspanSrvc\\Interface2\\2017'");
  EXPECT_NE(run.sOut.find("    261-BytesIn    REG_SZ    4294970592"), std::string::npos) << run.sOut;
  EXPECT_NE(run.sOut.find("    261-BytesOut    REG_SZ    1700"), std::string::npos) << run.sOut;
}

TEST_F(LarkspanctlHistoryTest, RollupFailuresTable) {
  Import(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\Interface1\\2017-09-18]\r\n"
      "\"00001-Time\"=\"t\"\r\n\"00001-InBytes\"=\"100\"\r\n\"00001-OutBytes\"=\"50\"\r\n"
      "\"00002-Time\"=\"t\"\r\n\"00002-InBytes\"=\"12a\"\r\n\"00002-OutBytes\"=\"80\"\r\n");
  struct Row {
    const char* sArgs;
    int iExit;
    const char* sOut;
    const char* sErr;
  };
  const Row rows[] = {
      // Reported by the rollup (its message box on stderr), then the closing line.
      {"rollup --slot 1 --date 09/18/17", 1, "Rollup for 09/18/17 Done\n",
       "'12a' is not a valid integer value (EConvertError) Trace=\n"},
      // The date text does not convert: a usage error naming the forms; no rollup, no
      // closing line.
      {"rollup --slot 1 --date 18/09/17", 2, "",
       "larkspanctl: --date: '18/09/17' is not a date; it takes yyyy-mm-dd or the regional short date "},
      // yyyy-mm-dd is taken too, and entered as the regional short date.
      {"rollup --slot 1 --date 2017-09-18", 1, "Rollup for 09/18/17 Done\n",
       "'12a' is not a valid integer value (EConvertError) Trace=\n"},
  };
  for (const Row& r : rows) {
    tRun run = Run(r.sArgs);
    EXPECT_EQ(run.iExit, r.iExit) << r.sArgs;
    EXPECT_EQ(run.sOut, r.sOut) << r.sArgs;
    EXPECT_EQ(run.sErr.substr(0, std::string(r.sErr).size()), r.sErr) << r.sArgs;
  }
  tRun run = Run("reg query 'HKLM\\SOFTWARE\\LarkspanSrvc\\Interface1\\2017'");
  EXPECT_NE(run.iExit, 0) << "no totals and no year key after failures: " << run.sOut;
}

TEST_F(LarkspanctlHistoryTest, ConvertPrintsProgressAndTheLastLine) {
  Import(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\LarkspanSrvc\\2016-03-01]\r\n"
      "\"00288-Time\"=\"12:00:00\"\r\n\"00288-data\"=\"987\"\r\n\"00289-Time\"=\"12:05:00\"\r\n");
  tRun run = Run("convert");
  EXPECT_EQ(run.iExit, 0) << run.sErr;
  EXPECT_EQ(run.sErr, "2016-03-01: 12:00:00\n2016-03-01: 12:05:00\n");
  EXPECT_EQ(run.sOut, "2016-03-01: 12:05:00\n");
  run = Run("reg query 'HKLM\\SOFTWARE\\LarkspanSrvc\\2016-03-01'");
  EXPECT_NE(run.sOut.find("    00288-InBytes    REG_SZ    987"), std::string::npos) << run.sOut;
  EXPECT_NE(run.sOut.find("    00288-OutBytes    REG_SZ    0"), std::string::npos) << run.sOut;
  EXPECT_EQ(run.sOut.find("00288-data"), std::string::npos) << run.sOut;
}

}  // namespace
