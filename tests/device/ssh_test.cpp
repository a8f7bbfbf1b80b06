// The login and the poll over SSH against the simulated switch's SSH port on loopback: each
// way of logging in, the refusals and faults, and the same records as over telnet.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "device/cisco.h"
#include "device/poll.h"
#include "device_fixture.h"

using namespace DeviceTest;
using Settings::Slots;

namespace {

// What the switch receives once a login over SSH has reached a user-mode prompt: the
// command line's part only (the user and password went into the SSH login).
const std::vector<std::string> kSetUp = {"en", "letmein", "terminal length 500"};

struct SshLoginCase {
  const char* name;
  std::function<void(SimDevice::tConfig&, Platform::tPlatform&, const TestSupport::TempFolder&)> setUp;
  std::string password;
  int readTimeoutMs;
  int expectRC;
  std::vector<std::string> expectReceived;
  bool expectConnected;
  int expectLogins;              // logins the switch let in
  const char* expectStep = "";   // where the link failed ("": it did not)
  const char* expectError = "";  // the failure's class in the trace
};

// Logins by key: the switch takes only public keys, and knows the one made here.
void KeyOnly(SimDevice::tConfig& c, const TestSupport::TempFolder& keys, const std::string& passphrase) {
  TestSupport::MakeSshKey(keys / "id", passphrase);
  TestSupport::WriteFile(keys / "authorized_keys", "# monitoring\n" + TestSupport::ReadFile(keys / "id.pub"));
  c.sAuthorizedKeysFile = keys / "authorized_keys";
  c.sSshMethods = "publickey";
}

const SshLoginCase kCases[] = {
    {"password", [](SimDevice::tConfig& c, auto&, auto&) { c.sSshMethods = "password"; }, "secret",
     kReadTimeoutMs, 4, kSetUp, true, 1},
    {"keyboard-interactive",
     [](SimDevice::tConfig& c, auto&, auto&) { c.sSshMethods = "keyboard-interactive"; }, "secret",
     kReadTimeoutMs, 4, kSetUp, true, 1},
    {"every method offered: the password goes first", [](SimDevice::tConfig&, auto&, auto&) {}, "secret",
     kReadTimeoutMs, 4, kSetUp, true, 1},
    {"identity file with its passphrase",
     [](SimDevice::tConfig& c, Platform::tPlatform& p, const TestSupport::TempFolder& keys) {
       KeyOnly(c, keys, "phrase 1");
       p.Ssh.sIdentityFile = keys / "id";
       p.Ssh.sPassphrase = "phrase 1";
     },
     "not the password", kReadTimeoutMs, 4, kSetUp, true, 1},
    {"a banner box of \"#\" lines before the user-mode prompt: enable still runs",
     [](SimDevice::tConfig& c, auto&, auto&) {
       c.sExecBanner = "##########\n# NOC -> ext 0100 #\n##########";
     },
     "secret", kReadTimeoutMs, 4, kSetUp, true, 1},
    {"privileged prompt: no enable",
     [](SimDevice::tConfig& c, auto&, auto&) { c.bPrivileged = true; },
     "secret",
     kReadTimeoutMs,
     4,
     {"terminal length 500"},
     true,
     1},
    {"wrong password: 0 and closed",
     [](SimDevice::tConfig&, auto&, auto&) {},
     "wrong",
     kReadTimeoutMs,
     0,
     {},
     false,
     0},
    {"a key the switch does not know: 0 and closed",
     [](SimDevice::tConfig& c, Platform::tPlatform& p, const TestSupport::TempFolder& keys) {
       KeyOnly(c, keys, "");
       TestSupport::MakeSshKey(keys / "other");
       p.Ssh.sIdentityFile = keys / "other";
     },
     "secret",
     kReadTimeoutMs,
     0,
     {},
     false,
     0},
    {"identity file with a wrong passphrase: 0",
     [](SimDevice::tConfig& c, Platform::tPlatform& p, const TestSupport::TempFolder& keys) {
       KeyOnly(c, keys, "phrase 1");
       p.Ssh.sIdentityFile = keys / "id";
       p.Ssh.sPassphrase = "phrase 2";
     },
     "secret",
     kReadTimeoutMs,
     0,
     {},
     false,
     0,
     "authentication",
     "ELinkError"},
    {"closed during the login: 0",
     [](SimDevice::tConfig& c, auto&, auto&) { c.Faults.sCloseAt = "auth"; },
     "secret",
     kReadTimeoutMs,
     0,
     {},
     false,
     0,
     "authentication",
     "ELinkClosed"},
    {"stall during the login: time-out, 0",
     [](SimDevice::tConfig& c, auto&, auto&) { c.Faults.sStallAt = "auth"; },
     "secret",
     kShortTimeoutMs,
     0,
     {},
     false,
     0,
     "authentication",
     "ELinkTimeout"},
    {"stall after the login: time-out at the prompt, 0",
     [](SimDevice::tConfig& c, auto&, auto&) { c.Faults.sStallAt = "password"; },
     "secret",
     kShortTimeoutMs,
     0,
     {},
     true,
     1,
     "prompt",
     "ELinkTimeout"},
    {"closed after the login: 0",
     [](SimDevice::tConfig& c, auto&, auto&) { c.Faults.sCloseAt = "password"; },
     "secret",
     kReadTimeoutMs,
     0,
     {},
     false,
     1,
     "prompt",
     "ELinkClosed"},
    // Garbage after the login: the link's bound holds over SSH too, and a long reply that
    // ends at the prompt is read through (the channel's window keeps growing).
    {"endless garbage after the login: 0",
     [](SimDevice::tConfig& c, auto&, auto&) { c.Faults.sFloodAt = "password"; },
     "secret",
     kReadTimeoutMs,
     0,
     {},
     true,
     1,
     "prompt",
     "ELinkOverflow"},
    {"a megabyte of garbage, then the prompt: 4",
     [](SimDevice::tConfig& c, auto&, auto&) {
       c.Faults.sFloodAt = "password";
       c.Faults.iFloodBytes = 1 << 20;
       c.Faults.sFloodText = "garbage without a prompt, 32 b\r\n";  // whole lines: the prompt starts one
     },
     "secret", kReadTimeoutMs, 4, kSetUp, true, 1},
    {"stall at enable: time-out after the prompt, 4",
     [](SimDevice::tConfig& c, auto&, auto&) { c.Faults.sStallAt = "enable"; },
     "secret",
     kShortTimeoutMs,
     4,
     {"en"},
     true,
     1,
     "en",
     "ELinkTimeout"},
};

void PrintTo(const SshLoginCase& c, std::ostream* out) { *out << c.name; }

class SshLoginTest : public ::testing::TestWithParam<SshLoginCase> {};

TEST_P(SshLoginTest, ResultAndExchange) {
  const SshLoginCase& c = GetParam();
  TestSupport::TempFolder keys;
  PlatformFixture f(c.readTimeoutMs);
  SimDevice::tConfig config = SshConfig(keys);
  c.setUp(config, f.p, keys);
  SimDevice::Server device(config);
  device.StartSsh();
  TrustHost(f.p, device);
  auto link = OpenSsh(f.p, device);

  Cisco::tLoginTrace trace;
  const int rc = Cisco::LoginToDevice(f.p, *link, "monitor", c.password, &trace);

  EXPECT_EQ(rc, c.expectRC);
  EXPECT_EQ(trace.sStep, c.expectStep);
  if (*c.expectStep) {
    EXPECT_NE(trace.sTrace.find(device.SshHostPort()), std::string::npos) << trace.sTrace;
    EXPECT_NE(trace.sTrace.find(std::string("(") + c.expectError +
                                ") [Cisco.LoginToDevice] [Step=" + c.expectStep + "]"),
              std::string::npos)
        << trace.sTrace;
  } else {
    EXPECT_EQ(trace.sTrace, "");
  }
  EXPECT_EQ(link->IsConnected(), c.expectConnected);
  EXPECT_TRUE(WaitUntil([&] { return device.Received().size() >= c.expectReceived.size(); }));
  EXPECT_EQ(device.Received(), c.expectReceived);
  EXPECT_EQ(device.SshLogins(), c.expectLogins);
  // No secret reaches the trace.
  for (const std::string& secret : {c.password, std::string("letmein"), f.p.Ssh.sPassphrase})
    if (!secret.empty()) {
      EXPECT_EQ(trace.sTrace.find(secret), std::string::npos) << secret;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SshLoginTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// The SSH agent of $SSH_AUTH_SOCK lends its key; no identity file is configured.
TEST(SshLogin, TheAgentsKey) {
  TestSupport::TempFolder keys;
  PlatformFixture f;
  SimDevice::tConfig config = SshConfig(keys);
  KeyOnly(config, keys, "");
  const std::string socket = keys / "agent.sock";
  TestSupport::ChildProgram agent("/usr/bin/ssh-agent", {"-D", "-a", socket}, keys / "agent.log");
  ASSERT_TRUE(agent.Started());
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket); }));
  const auto added = TestSupport::RunShell(
      "SSH_AUTH_SOCK=" + TestSupport::Sh(socket) + " ssh-add " + TestSupport::Sh(keys / "id"), keys, "",
      true);
  ASSERT_EQ(added.iExit, 0) << added.sOut;
  TestSupport::ScopedEnv env("SSH_AUTH_SOCK", socket);
  SimDevice::Server device(config);
  device.StartSsh();
  TrustHost(f.p, device);
  auto link = OpenSsh(f.p, device);

  EXPECT_EQ(Cisco::LoginToDevice(f.p, *link, "monitor", "not the password"), 4);
  EXPECT_EQ(device.SshLogins(), 1);
  agent.Signal(SIGTERM);
}

class SshPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_unique<SimDevice::Server>(SshConfig(keys));
    device->Start();
    device->StartSsh();
  }
  Settings::tLarkspanRec& SetUpSlot(int N, const std::string& deviceText) {
    Settings::tLarkspanRec& s = Slots[N];
    s.sDevice = deviceText;
    s.sInterface = "gi5/34";
    s.sUser = "monitor";
    s.sPassword = "secret";
    s.iBytesIn = 400;
    s.iBytesOut = 800;
    s.sDescription = "old";
    return s;
  }
  TestSupport::TempFolder keys;
  PlatformFixture f;
  std::unique_ptr<SimDevice::Server> device;
};

// The same switch, the same counters, polled over telnet into slot 1 and over SSH into slot
// 2: the slots and the parsed records come out the same (but for the device text).
TEST_F(SshPollTest, APollOverSshGivesTheRecordsOfOneOverTelnet) {
  TrustHost(f.p, *device);
  Settings::tLarkspanRec& telnet = SetUpSlot(1, device->Address());
  Settings::tLarkspanRec& ssh = SetUpSlot(2, device->SshAddress());
  for (const auto& [in, out] : {std::pair<int64_t, int64_t>{1000000, 2000000}, {4294967295, 17}}) {
    device->SetCounters(kIntf, in, out);
    Cisco::tIntfAttributes overTelnet, overSsh;
    Cisco::PollSlot(f.p, 1, &overTelnet);
    Cisco::PollSlot(f.p, 2, &overSsh);
    ASSERT_TRUE(overSsh.bValid) << overSsh.sTrace;
    EXPECT_EQ(overSsh.sHost, overTelnet.sHost);
    EXPECT_EQ(overSsh.sDescription, overTelnet.sDescription);
    EXPECT_EQ(overSsh.iBytesIn, in);
    EXPECT_EQ(overSsh.iBytesOut, out);
    EXPECT_EQ(overSsh.iInputRate, overTelnet.iInputRate);
    EXPECT_EQ(overSsh.sReliability, overTelnet.sReliability);
    EXPECT_EQ(overSsh.bIsUp, overTelnet.bIsUp);
    EXPECT_EQ(overSsh.iDuplex, overTelnet.iDuplex);
    EXPECT_EQ(overSsh.sSpeed, overTelnet.sSpeed);
    EXPECT_EQ(overSsh.sTrace, overTelnet.sTrace);
    EXPECT_EQ(ssh.iBytesIn, telnet.iBytesIn);
    EXPECT_EQ(ssh.iBytesInPrev, telnet.iBytesInPrev);
    EXPECT_EQ(ssh.iBytesOut, telnet.iBytesOut);
    EXPECT_EQ(ssh.iBytesOutPrev, telnet.iBytesOutPrev);
    EXPECT_EQ(ssh.sDescription, telnet.sDescription);
    EXPECT_EQ(ssh.dtLastPolled, telnet.dtLastPolled);
  }
  EXPECT_TRUE(f.window.Messages.empty());
  EXPECT_EQ(device->SshLogins(), 2);
  EXPECT_TRUE(WaitUntil([&] { return device->SessionsEnded() == device->Connections(); }))
      << "a link stayed open";
}

// Data that reaches the link while it reads is never left waiting for the read time-out:
// each of many polls ends well before it (one that did would still end valid, late).
TEST_F(SshPollTest, NoPollWaitsForTheReadTimeOut) {
  TrustHost(f.p, *device);
  Settings::tLarkspanRec& s = SetUpSlot(2, device->SshAddress());
  for (int i = 0; i < 50; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Cisco::tIntfAttributes parsed;
    Cisco::PollSlot(f.p, 2, &parsed);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    ASSERT_TRUE(parsed.bValid) << parsed.sTrace;
    ASSERT_LT(ms, kReadTimeoutMs) << "poll " << i << " ran into the read time-out";
  }
  EXPECT_EQ(s.iBytesIn, 1000000);
}

// A device whose host key is not known is a device that cannot be reached: only the time
// of the poll changes, nothing is shown, and the caller that asks learns why.
TEST_F(SshPollTest, AnUnknownHostChangesOnlyTheTimeOfThePoll) {
  Settings::tLarkspanRec& s = SetUpSlot(2, device->SshAddress());
  const Settings::tLarkspanRec before = s;
  Cisco::tIntfAttributes parsed;

  Cisco::PollSlot(f.p, 2, &parsed);

  EXPECT_EQ(s.dtLastPolled, 45000.25);
  EXPECT_EQ(s.iBytesIn, before.iBytesIn);
  EXPECT_EQ(s.iBytesOut, before.iBytesOut);
  EXPECT_EQ(s.sDescription, before.sDescription);
  EXPECT_TRUE(f.window.Messages.empty());
  EXPECT_FALSE(parsed.bValid);
  EXPECT_NE(parsed.sTrace.find(TestSupport::SshFingerprint(keys / "host_key")), std::string::npos)
      << parsed.sTrace;
  EXPECT_NE(parsed.sTrace.find("(EHostKeyRefused)"), std::string::npos) << parsed.sTrace;
  EXPECT_TRUE(WaitUntil([&] { return device->SessionsEnded() == device->Connections(); }));
  EXPECT_EQ(device->SshAuthRequests(), 0);
}

// A text without a scheme goes the configured way.
TEST_F(SshPollTest, TheConfiguredTransportTakesATextWithoutAScheme) {
  TrustHost(f.p, *device);
  f.p.DefaultTransport = Platform::tTransport::tpSsh;
  Settings::tLarkspanRec& s = SetUpSlot(2, device->SshHostPort());
  Cisco::PollSlot(f.p, 2);
  EXPECT_EQ(s.iBytesIn, 1000000);
  EXPECT_EQ(device->SshLogins(), 1);
}

}  // namespace
