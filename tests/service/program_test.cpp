// The built larkspan-srvc as a child process: one cycle, the stop on SIGTERM / SIGINT,
// fill-demo and the manual.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "history/layout.h"
#include "sampler_fixture.h"
#include "service/sampler.h"

namespace {

using namespace SamplerTest;
using Clock = std::chrono::steady_clock;

// A running larkspan-srvc, its output in a file.
class Child : public TestSupport::ChildProgram {
 public:
  Child(const std::vector<std::string>& args, const std::string& outFile)
      : ChildProgram("service/larkspan-srvc", args, outFile) {}
};

class ProgramTest : public SamplerFixture {
 protected:
  std::string sConfig;

  void SetUp() override {
    SamplerFixture::SetUp();
    sConfig = tmp / "larkspan.toml";
    TestSupport::WriteFile(sConfig,
                           "[store]\nmachine = \"" + StoreFile() + "\"\nuser = \"" + tmp / "user.db" +
                               "\"\n[scrambler]\nkey = [" + std::to_string(kKey.wMultiplier) + ", " +
                               std::to_string(kKey.wAddend) + ", " + std::to_string(kKey.wStartKey) +
                               "]\n[device]\nenable_password = \"" + kEnablePassword +
                               "\"\nread_timeout_ms = 20000\n[sampler]\ninterval_seconds = 3600\n",
                           0600);
  }

  // The samples of slot N on any day, counted afresh from the store file.
  int SamplesOfSlot(int N) {
    auto store = Platform::RegistryStore::Open(StoreFile());
    Platform::TRegistry reg(*store);
    if (!reg.OpenKey(History::InterfaceKey(N), false)) return 0;
    int count = 0;
    for (const std::string& day : reg.GetKeyNames()) {
      Platform::TRegistry dayReg(*store);
      dayReg.OpenKey(History::InterfaceKey(N) + "\\" + day, false);
      for (const std::string& name : dayReg.GetValueNames())
        if (History::ParseSampleName(name, History::kTime)) ++count;
    }
    return count;
  }
  std::string Output() { return TestSupport::ReadFile(tmp / "out.txt"); }
};

TEST_F(ProgramTest, OnceWritesOneSamplePerConfiguredSlot) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  Save(1, device.Address(), "gi5/34");
  Save(4, device.Address(), "gi5/35");
  Child child({"--config", sConfig, "--once"}, tmp / "out.txt");
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(WaitUntil([&] { return child.Ended(); }, 60000)) << Output();
  EXPECT_EQ(child.ExitCode(), 0) << Output();
  EXPECT_EQ(SamplesOfSlot(1), 1);
  EXPECT_EQ(SamplesOfSlot(4), 1);
  EXPECT_NE(Output().find("slot 4 " + device.Address() + " gi5/35: sample "), std::string::npos) << Output();
  EXPECT_EQ(Output().find(kPassword), std::string::npos);

  // A device that cannot be reached: a gap, exit status 1.
  device.Stop();
  Child again({"--config", sConfig, "--once"}, tmp / "out.txt");
  ASSERT_TRUE(WaitUntil([&] { return again.Ended(); }, 60000)) << Output();
  EXPECT_EQ(again.ExitCode(), 1) << Output();
  EXPECT_EQ(SamplesOfSlot(1), 1);
  EXPECT_NE(Output().find("slot 1 " + device.Address() + " gi5/34: no sample: "), std::string::npos)
      << Output();
}

// Waiting for the next cycle, the program ends at once on either signal. Meanwhile a second
// sampler on the same store file is refused, naming the first.
TEST_F(ProgramTest, ASignalEndsTheWaitAtOnce) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  Save(1, device.Address(), "gi5/34");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Child child({"--config", sConfig}, tmp / "out.txt");
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitUntil([&] { return Output().find("gi5/34: sample ") != std::string::npos; }, 60000))
        << Output();
    if (sig == SIGTERM) {
      Child second({"--config", sConfig, "--once"}, tmp / "second.txt");
      ASSERT_TRUE(WaitUntil([&] { return second.Ended(); }, 60000));
      const std::string said = TestSupport::ReadFile(tmp / "second.txt");
      EXPECT_EQ(second.ExitCode(), 1) << said;
      EXPECT_NE(said.find("Another sampler (host "), std::string::npos) << said;
      EXPECT_NE(said.find(", process " + std::to_string(child.Pid()) + ", since "), std::string::npos)
          << said;
      EXPECT_NE(
          said.find("samples the store " + StoreFile() + "; a second one would sample every slot twice"),
          std::string::npos)
          << said;
    }
    child.Signal(sig);
    const auto sent = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return child.Ended(); }, 10000)) << Output();
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(1));
    EXPECT_EQ(child.ExitCode(), 0) << Output();
    EXPECT_NE(Output().find("larkspan-srvc: stopped"), std::string::npos) << Output();
  }
}

// A stop that comes while a sample is being read closes the link at once, however long
// the read time-out: that slot and the next one in the same session get no sample, and the
// program ends.
TEST_F(ProgramTest, ASignalClosesTheLinkOfTheSampleInProgress) {
  std::string config = TestSupport::ReadFile(sConfig);
  const std::string from = "read_timeout_ms = 20000", to = "read_timeout_ms = 600000";
  config.replace(config.find(from), from.size(), to);
  TestSupport::WriteFile(sConfig, config, 0600);
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    SimDevice::tConfig stalling = SwitchConfig();
    stalling.Faults.sStallAt = "show";  // takes "show int", never answers
    SimDevice::Server device(stalling);
    device.Start();
    Save(1, device.Address(), "gi5/34");
    Save(2, device.Address(), "gi5/35");

    Child child({"--config", sConfig}, tmp / "out.txt");
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitUntil([&] { return device.HasReceived("show int"); }, 60000)) << Output();
    child.Signal(sig);

    ASSERT_TRUE(WaitUntil([&] { return child.Ended(); }, 60000)) << "the stop waited for the read time-out\n"
                                                                 << Output();
    EXPECT_EQ(child.ExitCode(), 0) << Output();
    EXPECT_EQ(SamplesOfSlot(1), 0);
    EXPECT_EQ(SamplesOfSlot(2), 0);
    EXPECT_NE(Output().find("slot 1 " + device.Address() + " gi5/34: no sample: "), std::string::npos)
        << Output();
    EXPECT_NE(Output().find("cancelled: a stop closed the link (ELinkCancelled)"), std::string::npos)
        << Output();
    EXPECT_NE(Output().find("slot 2 " + device.Address() +
                            " gi5/35: no sample: the session ended before this interface was read: "),
              std::string::npos)
        << Output();
    EXPECT_NE(Output().find("larkspan-srvc: stopped"), std::string::npos) << Output();
    EXPECT_TRUE(WaitUntil([&] { return device.SessionsEnded() == device.Connections(); }))
        << "a link stayed open";
  }
}

TEST_F(ProgramTest, FillDemoAndTheManual) {
  Child fill({"--config", sConfig, "fill-demo", "--slot", "3", "--days", "2", "--end", "2020-01-02"},
             tmp / "out.txt");
  ASSERT_TRUE(WaitUntil([&] { return fill.Ended(); }, 60000));
  EXPECT_EQ(fill.ExitCode(), 0) << Output();
  EXPECT_NE(Output().find("fill-demo: slot 3, 2 days 2020-01-01 to 2020-01-02, "), std::string::npos)
      << Output();
  EXPECT_GT(SamplesOfSlot(3), 500);

  struct {
    std::vector<std::string> args;
    int iExit;
    const char* sOutput;
  } rows[] = {
      {{"--help"}, 0, "SYNOPSIS"},
      {{"--help"}, 0, "sampler.interval_seconds  $LARKSPAN_SAMPLER_INTERVAL\n"},
      {{"fill-demo", "--help"}, 0, "fill-demo --slot N --days D"},
      // A date that is not one is a usage error, as every bad option value.
      {{"fill-demo", "--slot", "1", "--days", "1", "--end", "2020-02-30"}, 2, "'2020-02-30' is not a day"},
      {{"fill-demo", "--slot", "1", "--days", "1", "--end", "20200101"},
       2,
       "not a date of the form yyyy-mm-dd"},
      {{"fill-demo", "--slot", "1000000", "--days", "1"}, 2, "--slot"},
      {{"--bogus"}, 2, "--help"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"--config", sConfig};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Child child(args, tmp / "out.txt");
    ASSERT_TRUE(WaitUntil([&] { return child.Ended(); }, 60000));
    EXPECT_EQ(child.ExitCode(), row.iExit) << row.args.back() << "\n" << Output();
    EXPECT_NE(Output().find(row.sOutput), std::string::npos) << row.args.back() << "\n" << Output();
  }
}

}  // namespace
