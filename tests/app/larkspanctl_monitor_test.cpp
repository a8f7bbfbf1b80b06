// larkspanctl monitor, run as the built program against the simulated device.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "testsupport.h"

namespace {

using TestSupport::Sh;
using TestSupport::tRun;

// The shell command that runs larkspanctl with `args` in an environment of its own: the
// stores of `folder`, a scrambler key, no configuration file.
std::string CtlCommand(const TestSupport::TempFolder& folder, const std::string& args) {
  return "env -i LARKSPAN_CONFIG=" + Sh(folder / "none.toml") +
         " LARKSPAN_MACHINE_STORE=" + Sh(folder / "machine.db") +
         " LARKSPAN_USER_STORE=" + Sh(folder / "user.db") + " LARKSPAN_SCRAMBLE_KEY=31421,6927,48213 " +
         Sh(TestSupport::BinaryDir() + "/app/larkspanctl") + " " + args;
}

// Runs that command with `input` on stdin.
tRun RunCtl(const TestSupport::TempFolder& folder, const std::string& args, const std::string& input = "") {
  return TestSupport::RunShell(CtlCommand(folder, args), folder, input);
}

// "larkspanctl save" of slot 3: `device`, gi5/34, user monitor, password pw.
void SaveSlot3(const TestSupport::TempFolder& folder, const SimDevice::Server& device) {
  const tRun save = RunCtl(
      folder,
      "save --slot 3 --device " + device.Address() + " --interface gi5/34 --user monitor --password-stdin",
      "pw\n");
  ASSERT_EQ(save.iExit, 0) << save.sOut << save.sErr;
}

// No rates: the counters stand still, so every figure is 0.
SimDevice::tConfig Device() {
  return TestSupport::SwitchConfig(
      {.sPassword = "pw", .bPrivileged = true, .sDescription = "Uplink to core"});
}

TEST(LarkspanctlMonitor, TicksPrintTheLabelsAndRowsLandInTheWorkFolder) {
  SimDevice::Server device(Device());
  device.Start();
  TestSupport::TempFolder folder;
  ASSERT_NO_FATAL_FAILURE(SaveSlot3(folder, device));

  tRun run = RunCtl(folder, "monitor --slot 3 --count 3 --interval 1 --workdir " + Sh(folder / "work"));
  ASSERT_EQ(run.iExit, 0) << run.sErr;
  // Four lines per tick; the first tick is the baseline and shows no figures yet.
  std::regex tick(
      "Last Polled: \\S+ \\d\\d:\\d\\d:\\d\\d Next poll:\\d\\d:\\d\\d:\\d\\d\n"
      "Description: Uplink to core\n"
      "Bytes input: (0?)\n"
      "Bytes output: (0?)\n");
  std::smatch m;
  std::string rest = run.sOut;
  std::vector<std::string> figures;
  while (std::regex_search(rest, m, tick, std::regex_constants::match_continuous)) {
    figures.push_back(m[1].str() + "/" + m[2].str());
    rest = m.suffix();
  }
  EXPECT_EQ(rest, "") << run.sOut;
  EXPECT_EQ(figures, (std::vector<std::string>{"/", "0/0", "0/0"})) << run.sOut;
  EXPECT_TRUE(run.sErr.empty()) << run.sErr;

  // Two rows in the day's file (a run across midnight splits them over two files).
  std::string rows;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "work")) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("Larkspan_\\d{8}\\.csv"))) << name;
    rows += TestSupport::ReadFile(entry.path().string());
  }
  rows = std::regex_replace(rows, std::regex("\"#\",\"TIME\",\"INPUT\",\"OUTPUT\"\r\n"), "");
  EXPECT_TRUE(std::regex_match(rows, std::regex("(\\d{1,3},\\d\\d:\\d\\d,0,0\r\n){2}"))) << rows;
}

TEST(LarkspanctlMonitor, ASlotWithoutSettingsIsRefused) {
  TestSupport::TempFolder folder;
  tRun run = RunCtl(folder, "monitor --slot 4 --count 1 --workdir " + Sh(folder / "work"));
  EXPECT_EQ(run.iExit, 1);
  EXPECT_NE(run.sErr.find("slot 4 has no device or interface"), std::string::npos) << run.sErr;
  EXPECT_EQ(run.sOut, "");
}

// A device's description reaches a terminal with its control characters escaped; a pipe
// or a file gets the bytes as the device sent them.
TEST(LarkspanctlMonitor, OnATerminalADevicesControlCharactersAreEscaped) {
  SimDevice::tConfig c = Device();
  c.Interfaces[0].sDescription = std::string("red \x1b[31m\x1b]0;title\x07 nul \0 end", 29);
  SimDevice::Server device(c);
  device.Start();
  TestSupport::TempFolder folder;
  ASSERT_NO_FATAL_FAILURE(SaveSlot3(folder, device));
  const std::string args = "monitor --slot 3 --count 1 --workdir " + Sh(folder / "work");

  tRun piped = RunCtl(folder, args);
  EXPECT_EQ(piped.iExit, 0) << piped.sErr;
  EXPECT_NE(piped.sOut.find("Description: " + c.Interfaces[0].sDescription + "\n"), std::string::npos)
      << piped.sOut;

  // The same command on a pseudo-terminal (util-linux's script, which turns LF into CR LF).
  tRun terminal = TestSupport::RunShell("script -qec " + Sh(CtlCommand(folder, args)) + " /dev/null", folder);
  EXPECT_EQ(terminal.iExit, 0) << terminal.sErr;
  EXPECT_NE(terminal.sOut.find("Description: red \\x1b[31m\\x1b]0;title\\x07 nul \\x00 end\r\n"),
            std::string::npos)
      << terminal.sOut;
  EXPECT_EQ(terminal.sOut.find('\x1b'), std::string::npos) << terminal.sOut;
  EXPECT_EQ(terminal.sOut.find('\0'), std::string::npos) << terminal.sOut;
}

// A tick whose reading failed says why on stderr; the labels are what the window shows.
TEST(LarkspanctlMonitor, AFailedReadingSaysWhy) {
  SimDevice::tConfig c = Device();
  c.Faults.sFloodAt = "show";
  SimDevice::Server device(c);
  device.Start();
  TestSupport::TempFolder folder;
  ASSERT_NO_FATAL_FAILURE(SaveSlot3(folder, device));
  tRun run = RunCtl(folder, "monitor --slot 3 --count 1 --workdir " + Sh(folder / "work"));
  EXPECT_EQ(run.iExit, 0) << run.sErr;
  EXPECT_NE(run.sOut.find("Description: \n"), std::string::npos) << run.sOut;
  EXPECT_EQ(run.sErr.rfind("The interface status was not read: Cisco.GetInterfaceAttributes. ", 0), 0u)
      << run.sErr.substr(0, 500);
  EXPECT_NE(run.sErr.find("(ELinkOverflow)"), std::string::npos) << run.sErr.substr(0, 500);
  EXPECT_LT(run.sErr.size(), 20000u);
}

// Ctrl-C (SIGINT) or SIGTERM in the middle of a tick ends the tick's wait on the device at
// once, however long the read time-out, and the monitor ends with status 0.
TEST(LarkspanctlMonitor, ASignalEndsTheTickInProgressAtOnce) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    SimDevice::tConfig c = Device();
    c.Faults.sStallAt = "show";  // takes "show int", never answers
    SimDevice::Server device(c);
    device.Start();
    TestSupport::TempFolder folder;
    ASSERT_NO_FATAL_FAILURE(SaveSlot3(folder, device));
    TestSupport::ScopedEnv config("LARKSPAN_CONFIG", folder / "none.toml");
    TestSupport::ScopedEnv machine("LARKSPAN_MACHINE_STORE", folder / "machine.db");
    TestSupport::ScopedEnv user("LARKSPAN_USER_STORE", folder / "user.db");
    TestSupport::ScopedEnv key("LARKSPAN_SCRAMBLE_KEY", "31421,6927,48213");
    TestSupport::ScopedEnv timeout("LARKSPAN_READ_TIMEOUT_MS", "600000");
    TestSupport::ChildProgram monitor(
        "app/larkspanctl", {"monitor", "--slot", "3", "--workdir", folder / "work"}, folder / "out.txt");
    ASSERT_TRUE(monitor.Started());
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return device.HasReceived("show int"); }, 60000));
    monitor.Signal(sig);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return monitor.Ended(); }, 60000))
        << "the stop waited for the read time-out";
    const std::string out = TestSupport::ReadFile(folder / "out.txt");
    EXPECT_EQ(monitor.ExitCode(), 0) << out;
    EXPECT_NE(out.find("(ELinkCancelled)"), std::string::npos) << out;
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return device.SessionsEnded() == device.Connections(); }))
        << "a link stayed open";
  }
}

}  // namespace
