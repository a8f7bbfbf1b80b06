// larkspanctl capture, run as the built program against the simulated switch.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "testsupport.h"

namespace {

using TestSupport::Sh;
using TestSupport::tRun;

// Runs larkspanctl with `args` in an environment of its own: the stores of `folder`, no
// configuration file (a scrambler key for saved passwords), `folder`/tmp as the temporary
// folder; `input` on stdin.
tRun RunCtl(const TestSupport::TempFolder& folder, const std::string& args, const std::string& input) {
  std::filesystem::create_directories(folder / "tmp");
  return TestSupport::RunShell("env -i LARKSPAN_SCRAMBLE_KEY=52845,22719,4660 TMPDIR=" + Sh(folder / "tmp") +
                                   " LARKSPAN_CONFIG=" + Sh(folder / "none.toml") +
                                   " LARKSPAN_MACHINE_STORE=" + Sh(folder / "machine.db") +
                                   " LARKSPAN_USER_STORE=" + Sh(folder / "user.db") + " " +
                                   Sh(TestSupport::BinaryDir() + "/app/larkspanctl") + " " + args,
                               folder, input);
}

SimDevice::tConfig Device() {
  SimDevice::tConfig c =
      TestSupport::SwitchConfig({.sHostname = "Switch", .sPassword = "pw", .bPrivileged = true});
  c.iDebugPeriodMs = 50;
  return c;
}

TEST(LarkspanctlCapture, PrintsTheNameOfTheFileThatHoldsTheDebugLines) {
  SimDevice::Server device(Device());
  device.Start();
  TestSupport::TempFolder folder;
  tRun run = RunCtl(
      folder,
      "capture --device " + device.Address() + " --user monitor --password-stdin --seconds 1 --no-open",
      "pw\n");
  ASSERT_EQ(run.iExit, 0) << run.sErr;
  EXPECT_EQ(run.sErr, "Will collect IP data for 1 seconds\n");
  ASSERT_FALSE(run.sOut.empty());
  const std::string fileName = run.sOut.substr(0, run.sOut.size() - 1);
  EXPECT_EQ(run.sOut, fileName + "\n");
  EXPECT_EQ(std::filesystem::path(fileName).parent_path(), std::filesystem::path(folder / "tmp"));
  const std::string text = TestSupport::ReadFile(fileName);
  const std::string head = "term mon\r\nSwitch#";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  // The first debug line comes after the prompt that follows the answer to "debug ip packet".
  const size_t line = text.find("debugging is on\r\nSwitch#*Mar  1 ", head.size());
  ASSERT_NE(line, std::string::npos) << text;
  EXPECT_EQ(text.substr(line + 44, 42), ": IP: s=10.1.1.2 (GigabitEthernet5/34), d=") << text;
}

TEST(LarkspanctlCapture, NoFileIsAFailure) {
  SimDevice::Server device(Device());
  device.Start();
  TestSupport::TempFolder folder;
  struct Row {
    const char* name;
    std::string device;
    std::string says;
  } rows[] = {
      {"refused login", device.Address(), "No capture file was written: the login was refused\n"},
      {"unreachable", "127.0.0.1:1", "Failed to connect to 127.0.0.1\nNo capture file was written\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    tRun run = RunCtl(
        folder, "capture --device " + row.device + " --user monitor --password-stdin --seconds 1 --no-open",
        "wrong\n");
    EXPECT_EQ(run.iExit, 1);
    EXPECT_EQ(run.sOut, "");
    EXPECT_EQ(run.sErr, "Will collect IP data for 1 seconds\n" + row.says);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));
  }
}

// --output FILE writes the capture there (no temporary file is left), and --slot N takes the
// device, user and password saved for the slot, as poll does.
TEST(LarkspanctlCapture, IntoANamedFileAndFromASavedSlot) {
  SimDevice::Server device(Device());
  device.Start();
  TestSupport::TempFolder folder;
  tRun saved = RunCtl(
      folder,
      "save --slot 2 --device " + device.Address() + " --interface gi5/34 --user monitor --password-stdin",
      "pw\n");
  ASSERT_EQ(saved.iExit, 0) << saved.sErr;
  for (const std::string& source :
       {"--device " + device.Address() + " --user monitor --password-stdin", std::string("--slot 2")}) {
    SCOPED_TRACE(source);
    const std::string out = folder / "capture.txt";
    std::filesystem::remove(out);
    tRun run = RunCtl(folder, "capture " + source + " --seconds 1 --output " + Sh(out), "pw\n");
    ASSERT_EQ(run.iExit, 0) << run.sErr;
    EXPECT_EQ(run.sOut, out + "\n");
    EXPECT_NE(TestSupport::ReadFile(out).find("debugging is on"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));
  }
  tRun none = RunCtl(folder, "capture --slot 4 --seconds 1", "");
  EXPECT_EQ(none.iExit, 1);
  EXPECT_NE(none.sErr.find("No device is saved for slot 4"), std::string::npos) << none.sErr;
}

}  // namespace
