// larkspanctl show-int and poll, run as programs against the simulated switch.
#include <gtest/gtest.h>

#include "../device/device_fixture.h"

using namespace DeviceTest;

namespace {

using TestSupport::tRun;

class CtlDeviceTest : public ::testing::Test {
 protected:
  // Runs larkspanctl with its own empty configuration and stores in the temporary folder.
  tRun Ctl(const std::string& args, const std::string& stdinText = "", int readTimeoutMs = kReadTimeoutMs) {
    std::string env = "LARKSPAN_CONFIG=" + dir / "none.toml" + " XDG_DATA_HOME=" + dir.Path() +
                      " LARKSPAN_MACHINE_STORE=" + dir / "machine.db" + " LARKSPAN_USER_STORE=" + dir / "user.db" +
                      " LARKSPAN_ENABLE_PASSWORD=letmein LARKSPAN_SCRAMBLE_KEY=52845,22719,4660" +
                      " LARKSPAN_READ_TIMEOUT_MS=" + std::to_string(readTimeoutMs);
    return TestSupport::RunShell("env " + env + " " + TestSupport::BinaryDir() + "/app/larkspanctl " + args, dir,
                                 stdinText, true);
  }
  TestSupport::TempFolder dir;
};

TEST_F(CtlDeviceTest, ShowIntPrintsTheRecordAndTellsTheOutcomeByExitStatus) {
  SimDevice device(BasicConfig());
  device.Start();
  const std::string base = "show-int --device " + device.Address() + " --interface gi5/34 --user monitor";

  tRun good = Ctl(base + " --password-stdin --json", "secret\n");
  EXPECT_EQ(good.iExit, 0) << good.sOut;
  EXPECT_EQ(good.sOut,
            "{\"sHost\":\"127.0.0.1\",\"sIntf\":\"gi5/34\",\"sDescription\":\"uplink to core\",\"sIPAddress\":\"\","
            "\"iBytesIn\":1000000,\"iBytesOut\":2000000,\"iInputRate\":0,\"iOutputRate\":0,"
            "\"sReliability\":\"255/255\",\"sTxLoad\":\"1/255\",\"dTxLoad\":1,\"sRxLoad\":\"1/255\",\"dRxLoad\":1,"
            "\"bIsUp\":true,\"iDuplex\":0,\"sSpeed\":\"1000Mb/s\",\"bValid\":true,\"sTrace\":\"\"}\n");

  tRun unknown = Ctl("show-int --device " + device.Address() + " --interface gi9/9 --user monitor --password-stdin",
                    "secret\n");
  EXPECT_EQ(unknown.iExit, 1) << unknown.sOut;
  EXPECT_NE(unknown.sOut.find("sTrace:  Invalid input detected at '^' marker."), std::string::npos) << unknown.sOut;

  tRun refused = Ctl(base + " --password-stdin --json", "wrong\n");
  EXPECT_EQ(refused.iExit, 2);
  EXPECT_EQ(refused.sOut, "Failed to authenticate to '127.0.0.1' as 'monitor' [iRC=0]\n");

  const int port = device.Port();
  device.Stop();
  tRun unreachable = Ctl("show-int --device 127.0.0.1:" + std::to_string(port) + " --interface gi5/34 --json");
  EXPECT_EQ(unreachable.iExit, 2);
  EXPECT_NE(unreachable.sOut.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << unreachable.sOut;
  // The password never shows.
  for (const tRun* r : {&good, &unknown, &refused}) EXPECT_EQ(r->sOut.find("secret"), std::string::npos);
}

TEST_F(CtlDeviceTest, ShowIntAgainstAStalledDeviceEndsWithATimedOutTrace) {
  tSimConfig c = BasicConfig();
  c.Faults.sStallAt = "show";
  SimDevice device(c);
  device.Start();
  tRun r = Ctl("show-int --device " + device.Address() + " --interface gi5/34 --user monitor --password-stdin --json",
              "secret\n", kShortTimeoutMs);
  EXPECT_EQ(r.iExit, 1) << r.sOut;
  EXPECT_NE(r.sOut.find("\"bValid\":false"), std::string::npos) << r.sOut;
  EXPECT_NE(r.sOut.find("timed out"), std::string::npos) << r.sOut;
  EXPECT_NE(r.sOut.find("(ELinkTimeout)"), std::string::npos) << r.sOut;
}

TEST_F(CtlDeviceTest, PollUsesTheSavedSlotAndMovesItsCounters) {
  SimDevice device(BasicConfig());
  device.Start();
  tRun none = Ctl("poll --slot 3");
  EXPECT_EQ(none.iExit, 1);

  tRun saved = Ctl("save --slot 3 --device " + device.Address() +
                      " --interface gi5/34 --user monitor --output-path " + dir.Path() + " --password-stdin",
                  "secret\n");
  ASSERT_EQ(saved.iExit, 0) << saved.sOut;

  tRun polled = Ctl("poll --slot 3 --json");
  EXPECT_EQ(polled.iExit, 0) << polled.sOut;
  EXPECT_NE(polled.sOut.find("\"sDescription\":\"uplink to core\",\"sDevice\":\"" + device.Address() +
                             "\",\"sInterface\":\"gi5/34\",\"iBytesIn\":1000000,\"iBytesInPrev\":0,"
                             "\"iBytesOut\":2000000,\"iBytesOutPrev\":0,\"sUser\":\"monitor\",\"dtLastPolled\":"),
            std::string::npos)
      << polled.sOut;
  EXPECT_EQ(polled.sOut.find("secret"), std::string::npos);
  EXPECT_EQ(device.Received().back(), "show int gi5/34");
}

}  // namespace
