/*
 * Runs the console's timer cycle against a simulated switch under a manual clock and checks what a
 * tick hands back for the labels, what it leaves in the slot and what it appends to the day's CSV
 * file. A start click clears the slot's input count and asks for an immediate tick, which only
 * takes a baseline; a later tick reports how far the counters moved since the previous one. The
 * slots, the program's folder and the current directory are global to the process, so the fixture
 * sets them before a test, and the table tests set the folder again for a row.
 */
#include "console/cycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "console/traffic_log.h"
#include "device/poll.h"
#include "platform/clock.h"
#include "settings/slots.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "support/files.h"
#include "testsupport.h"

using LarkspanLib::EncodeDate;
using LarkspanLib::EncodeTime;
using LarkspanLib::TDateTime;

namespace {

// Only a file begun by a tick in step 0 gets this line; a run that starts later in the day writes
// rows without it.
const char kHeader[] = "\"#\",\"TIME\",\"INPUT\",\"OUTPUT\"\r\n";
// The device's full name for the interface; the slot asks for it by the short form gi5/34.
const char kIntf[] = "GigabitEthernet5/34";

TDateTime At(int day, int h, int m, int s = 0) { return EncodeDate(2017, 9, day) + EncodeTime(h, m, s, 0); }

// No rates: the counters change only when a test sets them.
SimDevice::tConfig DeviceConfig() {
  return TestSupport::SwitchConfig({.sHostname = "core-sw",
                                    .sPassword = "pw",
                                    .bPrivileged = true,
                                    .sDescription = "Uplink to core",
                                    .iBytesIn = 1000,
                                    .iBytesOut = 2000});
}

// Slot 1 watches the simulated device; the program's folder (the current directory) is a
// temporary folder; the clock is a manual one.
class CycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::ResetGlobals();
    device.Start();
    Settings::SetAppFolder(folder.Path());
    // The log's file name is relative, so the change of directory, and not only the setting,
    // decides where rows land.
    Settings::ChangeToAppFolder();
    Settings::Slots[1].sDevice = device.Address();
    Settings::Slots[1].sInterface = "gi5/34";
    Settings::Slots[1].sUser = "monitor";
    Settings::Slots[1].sPassword = "pw";
    bundle.iReadTimeoutMs = 5000;
    bundle.Regional = LarkspanLib::RegionalSettings::With("dd/mm/yyyy", '/');
  }
  void TearDown() override {
    Settings::SetAppFolder("");
    Settings::ResetGlobals();
  }

  // `false` says that the timer isn't running, which makes the click a start. The click itself
  // doesn't poll; it sets bTickNow, and the caller has to run that tick, as here.
  Console::tTickLabels Start(TDateTime now) {
    clock.tNow = now;
    Console::tTimerCommand command = Console::cmdStartClick(false, 1);
    EXPECT_TRUE(command.bTickNow);
    return Console::Timer1Timer(bundle, 1);
  }
  // `in` and `out` are the counters' absolute readings, not increments, and must be set before the
  // tick polls them.
  Console::tTickLabels Tick(TDateTime now, int64_t in, int64_t out) {
    device.SetCounters(kIntf, in, out);
    clock.tNow = now;
    return Console::Timer1Timer(bundle, 1);
  }
  std::string File(const char* name) { return TestSupport::ReadFile(folder / name); }

  TestSupport::TempFolder folder;  // the program's folder
  SimDevice::Server device{DeviceConfig()};
  // Declared before the references below, since members are initialised in this order and the
  // three refer into it.
  TestSupport::TestPlatform tp;
  TestSupport::FakeWindowServices& window = tp.window;
  Platform::ManualClock& clock = tp.clock;
  Platform::tPlatform& bundle = tp.p;
};

TEST_F(CycleTest, StartTakesABaselineAndTheSecondTickShowsAndLogsTheFigures) {
  clock.tNow = At(18, 10, 0);
  // A reading left from an earlier run. The start has to clear it, or the first poll could be
  // measured against 555.
  Settings::Slots[1].iBytesIn = 555;
  Console::tTimerCommand start = Console::cmdStartClick(false, 1);
  EXPECT_TRUE(start.bEnabled);
  EXPECT_EQ(start.sCaption, "Stop timer");
  EXPECT_EQ(start.iIntervalMs, 300000);
  EXPECT_TRUE(start.bTickNow);
  EXPECT_EQ(Settings::Slots[1].iBytesIn, 0);

  Console::tTickLabels first = Console::Timer1Timer(bundle, 1);
  EXPECT_EQ(first.sLastPolled, "18/09/2017 10:00:00 Next poll:10:05:00");
  EXPECT_EQ(first.sDescription, "Uplink to core");
  // A baseline has no figure to show, so these are without a value; that differs from the empty
  // text the next tick gives for the exception.
  EXPECT_FALSE(first.sBytesInput);
  EXPECT_FALSE(first.sBytesOutput);
  EXPECT_FALSE(first.sException);
  EXPECT_EQ(access((folder / "Larkspan_20170918.csv").c_str(), F_OK), -1);
  EXPECT_EQ(Settings::Slots[1].dtLastPolled, At(18, 10, 0));

  Console::tTickLabels second = Tick(At(18, 10, 5), 1500, 2600);
  EXPECT_EQ(second.sLastPolled, "18/09/2017 10:05:00 Next poll:10:10:00");
  EXPECT_EQ(second.sBytesInput, "500");
  EXPECT_EQ(second.sBytesOutput, "600");
  EXPECT_EQ(second.sException, "");
  // 10:05 is minute 605 of the day, and 605 / 5 gives step 121. The figures are 1500 - 1000 and
  // 2600 - 2000.
  EXPECT_EQ(File("Larkspan_20170918.csv"), "121,10:05,500,600\r\n");
  EXPECT_TRUE(window.Messages.empty());
}

TEST_F(CycleTest, StopThenStartIsABaselineAgain) {
  Start(At(18, 10, 0));
  Tick(At(18, 10, 5), 1500, 2600);
  Console::tTimerCommand stop = Console::cmdStartClick(true, 1);
  EXPECT_FALSE(stop.bEnabled);
  EXPECT_FALSE(stop.bTickNow);
  EXPECT_EQ(stop.sCaption, "Start timer");
  EXPECT_EQ(Settings::Slots[1].iBytesIn, 1500);  // a stop changes nothing else

  // Traffic during the stop is in no row: the restart takes 1800 as its baseline, so the next
  // figure is 1900 - 1800, and steps 122 to 124 stay absent.
  device.SetCounters(kIntf, 1800, 2900);
  Console::tTickLabels restart = Start(At(18, 10, 20));
  EXPECT_FALSE(restart.sBytesInput);
  EXPECT_EQ(File("Larkspan_20170918.csv"), "121,10:05,500,600\r\n");
  Console::tTickLabels next = Tick(At(18, 10, 25), 1900, 3000);
  EXPECT_EQ(next.sBytesInput, "100");
  EXPECT_EQ(File("Larkspan_20170918.csv"), "121,10:05,500,600\r\n125,10:25,100,100\r\n");
}

struct tTickRow {
  TDateTime dtNow;
  int64_t iIn, iOut;  // the device's counters at this tick
};

// A row's number is the five-minute step rounded down, while its time is rounded to the nearest
// five minutes: 10:03 is in step 120 (603 / 5) but reads 10:05, and 00:04:59 is still step 0 but
// reads 00:05. A tick in step 0 starts the file again, so of two such ticks only the later one's
// row remains.
TEST_F(CycleTest, RowsAndDailyFilesFollowTheClock) {
  struct Row {
    const char* sCase;
    const char* sOldFile;         // the day's file before the run (nullptr: none)
    std::vector<tTickRow> Ticks;  // the first one is the baseline after the start
    const char* sFileName;
    std::string sFile;
    const char* sLastInput;
  } rows[] = {
      {"10:03 writes step 120 with time 10:05",
       nullptr,
       {{At(18, 9, 58), 1000, 2000}, {At(18, 10, 3), 1100, 2300}},
       "Larkspan_20170918.csv",
       "120,10:05,100,300\r\n",
       "100"},
      {"a row goes to the end of the day's file",
       "7,00:35,1,1\r\n",
       {{At(18, 9, 58), 1000, 2000}, {At(18, 10, 3), 1100, 2300}},
       "Larkspan_20170918.csv",
       "7,00:35,1,1\r\n120,10:05,100,300\r\n",
       "100"},
      {"a counter that fell gives a negative figure",
       nullptr,
       {{At(18, 12, 0), 1000, 2000}, {At(18, 12, 5), 400, 2500}},
       "Larkspan_20170918.csv",
       "145,12:05,-600,500\r\n",
       "-600"},
      {"23:58 writes step 287 with time 00:00 into the ending day's file",
       nullptr,
       {{At(18, 23, 53), 1000, 2000}, {At(18, 23, 58), 1010, 2020}},
       "Larkspan_20170918.csv",
       "287,00:00,10,20\r\n",
       "10"},
      {"a tick in step 0 starts the day's file afresh with the header",
       "5,00:25,1,1\r\n",
       {{At(19, 0, 0, 30), 1000, 2000}, {At(19, 0, 2), 1010, 2020}},
       "Larkspan_20170919.csv",
       std::string(kHeader) + "0,00:00,10,20\r\n",
       "10"},
      {"a second step-0 tick drops the first row",
       nullptr,
       {{At(18, 23, 59), 1000, 2000}, {At(19, 0, 1), 1010, 2020}, {At(19, 0, 4, 59), 1030, 2050}},
       "Larkspan_20170919.csv",
       std::string(kHeader) + "0,00:05,20,30\r\n",
       "20"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sCase);
    TestSupport::TempFolder dir;
    Settings::SetAppFolder(dir.Path());
    Settings::ChangeToAppFolder();
    if (row.sOldFile) TestSupport::WriteFile(dir / row.sFileName, row.sOldFile);
    device.SetCounters(kIntf, row.Ticks[0].iIn, row.Ticks[0].iOut);
    Console::tTickLabels labels = Start(row.Ticks[0].dtNow);
    EXPECT_FALSE(labels.sBytesInput);
    for (size_t i = 1; i < row.Ticks.size(); ++i)
      labels = Tick(row.Ticks[i].dtNow, row.Ticks[i].iIn, row.Ticks[i].iOut);
    EXPECT_EQ(labels.sBytesInput, row.sLastInput);
    EXPECT_EQ(TestSupport::ReadFile(dir / row.sFileName), row.sFile);
    std::string other = row.sFileName == std::string("Larkspan_20170918.csv") ? "Larkspan_20170919.csv"
                                                                              : "Larkspan_20170918.csv";
    EXPECT_EQ(access((dir / other).c_str(), F_OK), -1) << other;
    Console::cmdStartClick(true, 1);
  }
}

TEST_F(CycleTest, AFailedPollShowsAndLogsTheLastFiguresAgain) {
  struct Row {
    const char* sCase;
    bool bWrongPassword;  // else the device is unreachable
    size_t iMessages;     // a refused login is shown, a missing device is not
  } rows[] = {
      {"failed login", true, 1},
      {"unreachable device", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sCase);
    TestSupport::TempFolder dir;
    Settings::SetAppFolder(dir.Path());
    Settings::ChangeToAppFolder();
    window.Messages.clear();
    // The second row stops its server, so a row gets its own; address and password are set again
    // because the first row spoils the password.
    SimDevice::Server sim{DeviceConfig()};
    sim.Start();
    Settings::Slots[1].sDevice = sim.Address();
    Settings::Slots[1].sPassword = "pw";
    sim.SetCounters(kIntf, 1000, 2000);
    clock.tNow = At(18, 10, 0);
    Console::cmdStartClick(false, 1);
    Console::Timer1Timer(bundle, 1);
    sim.SetCounters(kIntf, 1500, 2600);
    clock.tNow = At(18, 10, 5);
    Console::Timer1Timer(bundle, 1);

    // The fault comes after two good polls, so there are figures to repeat: 500 and 600 from 10:05
    // appear again at 10:10, as labels and as row 122.
    if (row.bWrongPassword)
      Settings::Slots[1].sPassword = "wrong";
    else
      sim.Stop();
    clock.tNow = At(18, 10, 10);
    Console::tTickLabels labels = Console::Timer1Timer(bundle, 1);
    EXPECT_EQ(labels.sLastPolled, "18/09/2017 10:10:00 Next poll:10:15:00");
    EXPECT_EQ(labels.sDescription, "Uplink to core");
    EXPECT_EQ(labels.sBytesInput, "500");
    EXPECT_EQ(labels.sBytesOutput, "600");
    EXPECT_EQ(TestSupport::ReadFile(dir / "Larkspan_20170918.csv"),
              "121,10:05,500,600\r\n122,10:10,500,600\r\n");
    EXPECT_EQ(window.Messages.size(), row.iMessages);
    Console::cmdStartClick(true, 1);
  }
}

TEST_F(CycleTest, AFolderThatCannotBeWrittenLosesTheRowSilently) {
  Start(At(18, 10, 0));
  // The program's folder disappears under the running program (no file can be made in it,
  // whoever runs the test).
  ASSERT_EQ(mkdir((folder / "gone").c_str(), 0700), 0);
  ASSERT_EQ(chdir((folder / "gone").c_str()), 0);
  ASSERT_EQ(rmdir((folder / "gone").c_str()), 0);
  // The log opens its file relative to the deleted current directory, so the row can't be written,
  // yet the poll and the labels go on as usual and no message or error is raised.
  Console::tTickLabels labels = Tick(At(18, 10, 5), 1500, 2600);
  EXPECT_EQ(labels.sLastPolled, "18/09/2017 10:05:00 Next poll:10:10:00");
  EXPECT_EQ(labels.sBytesInput, "500");
  EXPECT_EQ(labels.sBytesOutput, "600");
  EXPECT_EQ(labels.sException, "");
  EXPECT_TRUE(window.Messages.empty());
  EXPECT_TRUE(window.Errors.empty());
  ASSERT_EQ(chdir(folder.Path().c_str()), 0);
  EXPECT_EQ(access((folder / "Larkspan_20170918.csv").c_str(), F_OK), -1);
}

TEST_F(CycleTest, OnlyTheSlotsNumbersAreAccepted) {
  // Valid slots run from 1 to 999999, so 0 and 1000000 lie just outside either end.
  for (int N : {0, 1000000, -1}) {
    EXPECT_THROW(Console::cmdStartClick(false, N), std::out_of_range) << N;
    EXPECT_THROW(Console::Timer1Timer(bundle, N), std::out_of_range) << N;
  }
}

}  // namespace
