// LoginToDevice against the simulated switch on loopback.
#include <gtest/gtest.h>

#include "device/cisco.h"
#include "device_fixture.h"

using namespace DeviceTest;

namespace {

struct LoginCase {
  const char* name;
  std::function<void(SimDevice::tConfig&)> setUp;  // changes to SwitchConfig()
  std::string user;
  std::string password;
  int readTimeoutMs;
  int expectRC;
  std::vector<std::string> expectReceived;  // every line the switch got, in order
  bool expectConnected;                     // IsConnected after the login
  const char* expectStep = "";              // where the link failed ("": it did not)
  const char* expectError = "";             // the failure's class in the trace
};

const LoginCase kCases[] = {
    {"user name, user-mode prompt, enable",
     [](SimDevice::tConfig&) {},
     "monitor",
     "secret",
     kReadTimeoutMs,
     4,
     {"monitor", "secret", "en", "letmein", "terminal length 500"},
     true},
    {"privileged prompt: no enable",
     [](SimDevice::tConfig& c) { c.bPrivileged = true; },
     "monitor",
     "secret",
     kReadTimeoutMs,
     4,
     {"monitor", "secret", "terminal length 500"},
     true},
    {"no user name: password only",
     [](SimDevice::tConfig& c) {
       c.sUser.clear();
       c.bPrivileged = true;
     },
     "",
     "secret",
     kReadTimeoutMs,
     4,
     {"secret", "terminal length 500"},
     true},
    // The device asks for the enable password again: refused, said at once (no wait for
    // "#" runs out), the link closed so that no command waits on it either; still 4.
    {"enable password refused: 4, closed at once",
     [](SimDevice::tConfig& c) { c.sEnablePassword = "other"; },
     "monitor",
     "secret",
     kReadTimeoutMs,
     4,
     {"monitor", "secret", "en", "letmein"},
     false,
     "enable password",
     "ELinkError"},
    {"Authentication failed, new Username prompt: 0 and closed",
     [](SimDevice::tConfig&) {},
     "monitor",
     "wrong",
     kReadTimeoutMs,
     0,
     {"monitor", "wrong"},
     false},
    // The next "Username: " prompt ends the wait; the set-up runs against it and its wait
    // for "#" runs out, which leaves the result at 4.
    {"another refusal ending in Username: 4",
     [](SimDevice::tConfig& c) { c.sAuthFailText = "% Login invalid"; },
     "monitor",
     "wrong",
     kShortTimeoutMs,
     4,
     {"monitor", "wrong", "terminal length 500"},
     true,
     "terminal length",
     "ELinkTimeout"},
    {"closed while waiting for Password: 0",
     [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "username"; },
     "monitor",
     "secret",
     kReadTimeoutMs,
     0,
     {"monitor"},
     false,
     "Password",
     "ELinkClosed"},
    {"closed after en: 4",
     [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "enable"; },
     "monitor",
     "secret",
     kReadTimeoutMs,
     4,
     {"monitor", "secret", "en"},
     false,
     "en",
     "ELinkClosed"},
    {"closed after the enable password: 4",
     [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "enable-password"; },
     "monitor",
     "secret",
     kReadTimeoutMs,
     4,
     {"monitor", "secret", "en", "letmein"},
     false,
     "enable password",
     "ELinkClosed"},
    {"closed after terminal length 500: 4",
     [](SimDevice::tConfig& c) {
       c.bPrivileged = true;
       c.Faults.sCloseAt = "terminal-length";
     },
     "monitor",
     "secret",
     kReadTimeoutMs,
     4,
     {"monitor", "secret", "terminal length 500"},
     false,
     "terminal length",
     "ELinkClosed"},
    {"stall after the password: time-out, 0",
     [](SimDevice::tConfig& c) { c.Faults.sStallAt = "password"; },
     "monitor",
     "secret",
     kShortTimeoutMs,
     0,
     {"monitor", "secret"},
     true,
     "prompt",
     "ELinkTimeout"},
    {"stall at enable: time-out after the prompt, 4",
     [](SimDevice::tConfig& c) { c.Faults.sStallAt = "enable"; },
     "monitor",
     "secret",
     kShortTimeoutMs,
     4,
     {"monitor", "secret", "en"},
     true,
     "en",
     "ELinkTimeout"},
    // Garbage without a prompt after the password: the reply may hold no more than the
    // link's bound, reached long before the read time-out.
    {"endless garbage after the password: 0",
     [](SimDevice::tConfig& c) { c.Faults.sFloodAt = "password"; },
     "monitor",
     "secret",
     kReadTimeoutMs,
     0,
     {"monitor", "secret"},
     true,
     "prompt",
     "ELinkOverflow"},
    {"a megabyte of garbage, then the prompt: 4",
     [](SimDevice::tConfig& c) {
       c.Faults.sFloodAt = "password";
       c.Faults.iFloodBytes = 1 << 20;
       c.Faults.sFloodText = "garbage without a prompt, 32 b\r\n";  // whole lines: the prompt starts one
     },
     "monitor",
     "secret",
     kReadTimeoutMs,
     4,
     {"monitor", "secret", "en", "letmein", "terminal length 500"},
     true},
    {"slow byte-by-byte device with a banner holding # and >",
     [](SimDevice::tConfig& c) {
       c.Faults.bByteByByte = true;
       c.sBanner = "Authorised use only #> <#";
     },
     "monitor",
     "secret",
     kReadTimeoutMs,
     4,
     {"monitor", "secret", "en", "letmein", "terminal length 500"},
     true},
};

// Banners after the login (the exec banner, the message of the day) of the shapes switches
// show: the wait for the prompt ends at the prompt, however many "#", ">" and "Username"
// the banner holds, so a user-mode device gets "en" and a privileged one does not.
const char* const kBoxBanner =
    "########################################\n"
    "#  Authorised access only -> NOC  #\n"
    "########################################";
const std::vector<std::string> kWithEnable = {"monitor", "secret", "en", "letmein", "terminal length 500"};
const std::vector<std::string> kWithoutEnable = {"monitor", "secret", "terminal length 500"};

const LoginCase kBannerCases[] = {
    {"box of # lines, user mode", [](SimDevice::tConfig& c) { c.sExecBanner = kBoxBanner; }, "monitor",
     "secret", kReadTimeoutMs, 4, kWithEnable, true},
    {"box of # lines, privileged",
     [](SimDevice::tConfig& c) {
       c.sExecBanner = kBoxBanner;
       c.bPrivileged = true;
     },
     "monitor", "secret", kReadTimeoutMs, 4, kWithoutEnable, true},
    {"box of # lines, byte by byte",
     [](SimDevice::tConfig& c) {
       c.sExecBanner = kBoxBanner;
       c.Faults.bByteByByte = true;
     },
     "monitor", "secret", kReadTimeoutMs, 4, kWithEnable, true},
    {"lines of > and a host-like word before #",
     [](SimDevice::tConfig& c) {
       c.sExecBanner = ">>> maintenance Sunday 02:00 >>>\n> call the NOC\nNOC#1 on call: ext 0100";
     },
     "monitor", "secret", kReadTimeoutMs, 4, kWithEnable, true},
    {"Username in the banner",
     [](SimDevice::tConfig& c) {
       c.sExecBanner = "Username and commands are recorded.\nEach Username is audited.";
     },
     "monitor", "secret", kReadTimeoutMs, 4, kWithEnable, true},
    {"banners before and after the login",
     [](SimDevice::tConfig& c) {
       c.sBanner = kBoxBanner;
       c.sExecBanner = "# sw1 # rack 4 #\n##";
     },
     "monitor", "secret", kReadTimeoutMs, 4, kWithEnable, true},
    {"no user name, box banner, user mode",
     [](SimDevice::tConfig& c) {
       c.sUser.clear();
       c.sExecBanner = kBoxBanner;
     },
     "",
     "secret",
     kReadTimeoutMs,
     4,
     {"secret", "en", "letmein", "terminal length 500"},
     true},
};

class LoginTest : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginTest, ResultAndExchange) {
  const LoginCase& c = GetParam();
  SimDevice::tConfig config = SwitchConfig();
  c.setUp(config);
  SimDevice::Server device(config);
  device.Start();
  PlatformFixture f(c.readTimeoutMs);
  auto link = OpenTo(device, c.readTimeoutMs);

  Cisco::tLoginTrace trace;
  int rc = Cisco::LoginToDevice(f.p, *link, c.user, c.password, &trace);

  EXPECT_EQ(rc, c.expectRC);
  EXPECT_EQ(trace.sStep, c.expectStep);
  if (*c.expectStep) {
    EXPECT_EQ(trace.sTrace.rfind("Cisco.LoginToDevice. ", 0), 0u) << trace.sTrace;
    EXPECT_NE(trace.sTrace.find(device.Address()), std::string::npos) << trace.sTrace;
    EXPECT_NE(trace.sTrace.find(std::string("(") + c.expectError +
                                ") [Cisco.LoginToDevice] [Step=" + c.expectStep + "]"),
              std::string::npos)
        << trace.sTrace;
  } else {
    EXPECT_EQ(trace.sTrace, "");
  }
  // Lines the switch records after the login returned (a stalled one keeps reading).
  EXPECT_TRUE(WaitUntil([&] { return device.Received().size() >= c.expectReceived.size(); }));
  EXPECT_EQ(device.Received(), c.expectReceived);
  EXPECT_EQ(link->IsConnected(), c.expectConnected);
  EXPECT_TRUE(f.window.Messages.empty());
  // Only a refused enable password is a problem of the configuration, named as such.
  EXPECT_EQ(trace.sProblem.empty(), std::string(c.name).find("enable password refused") == std::string::npos);
  if (!trace.sProblem.empty()) {
    EXPECT_EQ(trace.sProblem, device.Address() +
                                  " refused the enable password: check device.enable_password (or "
                                  "LARKSPAN_ENABLE_PASSWORD)");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

INSTANTIATE_TEST_SUITE_P(Banners, LoginTest, ::testing::ValuesIn(kBannerCases), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

TEST(Login, NotConnectedGivesZeroAndSendsNothing) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  PlatformFixture f;
  auto link = Platform::NewDeviceLink(device.Address(), kReadTimeoutMs);  // never opened

  EXPECT_EQ(Cisco::LoginToDevice(f.p, *link, "monitor", "secret"), 0);
  EXPECT_EQ(device.Connections(), 0);
  EXPECT_TRUE(device.Received().empty());
}

TEST(Login, PendingMessagesRunAfterEachCharacterOfThePromptWait) {
  SimDevice::tConfig config = SwitchConfig();
  config.bPrivileged = true;
  SimDevice::Server device(config);
  device.Start();
  PlatformFixture f;
  auto link = OpenTo(device);
  std::string seenAtFirstCall;
  f.window.OnProcessMessages = [&] {
    if (f.window.iProcessMessages == 1) seenAtFirstCall = device.Received().back();
  };

  ASSERT_EQ(Cisco::LoginToDevice(f.p, *link, "monitor", "secret"), 4);

  // The reply to the password is CR LF and "sw1#": one call per character, all of them
  // after the password went out.
  EXPECT_EQ(f.window.iProcessMessages, static_cast<int>(std::string("\r\nsw1#").size()));
  EXPECT_EQ(seenAtFirstCall, "secret");
}

// A device that floods after the password with no prompt, under a reply bound too large to
// be reached: the deadline, looked at on every character however many are waiting, ends
// the wait.
TEST(Login, AFloodAfterThePasswordEndsAtTheDeadline) {
  SimDevice::tConfig config = SwitchConfig();
  config.Faults.sFloodAt = "password";
  SimDevice::Server device(config);
  device.Start();
  PlatformFixture f(100);
  Platform::tLinkBounds bounds;
  bounds.iReadTimeoutMs = 100;
  bounds.iMaxReplyBytes = int64_t{1} << 40;
  auto link = OpenTo(device, bounds);

  Cisco::tLoginTrace trace;
  EXPECT_EQ(Cisco::LoginToDevice(f.p, *link, "monitor", "secret", &trace), 0);
  EXPECT_EQ(trace.sStep, "prompt");
  EXPECT_NE(trace.sTrace.find("Wait for the prompt from " + device.Address() +
                              " timed out after 100 ms (ELinkTimeout)"),
            std::string::npos)
      << trace.sTrace;
}

// A flood in answer to "terminal length" passes the link's bound after the prompt was
// reached: the login gives 4, and what that failed wait gathered is not left in the link,
// where the caller's next wait would take it as (or hold it beside) its own answer.
TEST(Login, AFailedSetUpLeavesNothingOfItsAnswerInTheLink) {
  SimDevice::tConfig config = SwitchConfig();
  config.bPrivileged = true;
  config.Faults.sFloodAt = "terminal-length";
  SimDevice::Server device(config);
  device.Start();
  PlatformFixture f;
  Platform::tLinkBounds bounds;
  bounds.iReadTimeoutMs = kReadTimeoutMs;
  bounds.iMaxReplyBytes = 64 * 1024;
  auto link = OpenTo(device, bounds);

  Cisco::tLoginTrace trace;
  EXPECT_EQ(Cisco::LoginToDevice(f.p, *link, "monitor", "secret", &trace), Cisco::kLoggedIn);
  EXPECT_EQ(trace.sStep, "terminal length");
  EXPECT_NE(trace.sTrace.find("(ELinkOverflow)"), std::string::npos) << trace.sTrace;
  EXPECT_EQ(link->TakeReceived().size(), 0u);
}

TEST(Login, ThirdRefusalClosesTheLinkAtTheDevice) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  auto link = OpenTo(device);
  for (int i = 0; i < 3; ++i) {
    link->WaitForText("Username");
    link->SendLine("monitor");
    link->WaitForText("Password");
    link->SendLine("wrong");
  }
  EXPECT_THROW(link->WaitForText("Username"), Platform::ELinkClosed);
  EXPECT_FALSE(link->IsConnected());
}

}  // namespace
