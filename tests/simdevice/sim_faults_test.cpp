// The simulated switch's faults that tests of hostile devices build on: a reset, a burst of
// garbage, a trickle, the steps of a command's echo and prompt, and the lines it takes in
// while it floods.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../device/device_fixture.h"

using namespace DeviceTest;

namespace {

constexpr int kTrickleMs = 100;

// Logs in at ">" and returns the open link.
std::unique_ptr<Platform::DeviceLink> LoggedIn(const SimDevice::Server& device,
                                               int readTimeoutMs = kReadTimeoutMs) {
  auto link = OpenTo(device, readTimeoutMs);
  link->WaitForText("Username: ");
  link->SendLine("monitor");
  link->WaitForText("Password: ");
  link->SendLine("secret");
  link->WaitForText("sw1>");
  return link;
}

TEST(SimFaults, GarbageIsTheSameNoiseWithoutPromptOrErrorCharacters) {
  const std::string noise = SimDevice::GarbageText(4096);
  ASSERT_EQ(noise.size(), 4098u);
  EXPECT_EQ(noise, SimDevice::GarbageText(4096));
  EXPECT_EQ(noise.substr(4096), "\r\n");
  std::set<unsigned char> seen(noise.begin(), noise.end() - 2);
  for (unsigned char c : {'#', '>', '%'}) EXPECT_EQ(seen.count(c), 0u) << c;
  // Noise a device may send: telnet commands, NUL, line ends, bytes above 127.
  for (int c : {255, 0, int{'\r'}, int{'\n'}, 128, int{'a'}})
    EXPECT_EQ(seen.count(static_cast<unsigned char>(c)), 1u) << c;
}

// Each fault at a step of the login, seen from the client's side.
TEST(SimFaults, ResetGarbageAndTrickleAtTheBanner) {
  {
    SCOPED_TRACE("reset: no FIN, the read (or the connect, when the reset came first) fails with a reset");
    SimDevice::tConfig c = SwitchConfig();
    c.Faults.sResetAt = "banner";
    SimDevice::Server device(c);
    device.Start();
    try {
      auto link = OpenTo(device);
      link->WaitForText("Username");
      ADD_FAILURE() << "no failure";
    } catch (const Platform::ELinkClosed& e) {
      ADD_FAILURE() << "closed, not reset: " << e.what();
    } catch (const Platform::ELinkError& e) {
      EXPECT_NE(std::string(e.what()).find("reset"), std::string::npos) << e.what();
    }
  }
  {
    SCOPED_TRACE("garbage between the telnet options and the banner, then the login");
    SimDevice::tConfig c = SwitchConfig();
    c.sBanner = "Authorised access only";
    c.Faults.sGarbageAt = "banner";
    c.Faults.iGarbageBytes = 300;
    SimDevice::Server device(c);
    device.Start();
    auto link = OpenTo(device);
    const std::string greeting = link->WaitForText("Username: ");
    EXPECT_EQ(greeting.substr(12, 302), SimDevice::GarbageText(300));
    EXPECT_EQ(greeting.substr(12 + 302, 26), "\r\nAuthorised access only\r\n");
    link->SendLine("monitor");
    link->WaitForText("Password: ");
  }
  {
    SCOPED_TRACE("trickle: one byte per pause from the step on, input still taken");
    SimDevice::tConfig c = SwitchConfig();
    c.Faults.sTrickleAt = "username";
    c.Faults.iByteDelayMs = kTrickleMs;
    SimDevice::Server device(c);
    device.Start();
    auto link = OpenTo(device);
    link->WaitForText("Username: ");  // before the step: at once
    link->SendLine("monitor");
    // The echo of the user name came before the step; of "Password: " no more than 4 bytes
    // can come in 3 pauses.
    EXPECT_THROW(link->WaitForText("Password", 3 * kTrickleMs), Platform::ELinkTimeout);
    const std::string got = link->TakeReceived();
    EXPECT_EQ(got.rfind("monitor\r\n", 0), 0u) << got;
    EXPECT_LE(got.size(), 9u + 4u) << got;
    link->SendLine("secret");  // taken in during the pauses
    link->CloseLink();
    EXPECT_TRUE(WaitUntil([&] { return device.SessionsEnded() == 1; }));
    EXPECT_EQ(device.Received(), (std::vector<std::string>{"monitor", "secret"}));
  }
}

// The steps of a command's echo and of the prompt after its output.
TEST(SimFaults, EchoAndPromptStepsOfACommand) {
  {
    SCOPED_TRACE("close halfway through the echo of show");
    SimDevice::tConfig c = SwitchConfig();
    c.Faults.sCloseAt = "show-echo";
    SimDevice::Server device(c);
    device.Start();
    auto link = LoggedIn(device);
    link->SendLine("terminal length 500");  // another command: no fault
    EXPECT_EQ(link->WaitForText("sw1>"), "terminal length 500\r\nsw1>");
    link->SendLine("show int gi5/34");
    EXPECT_THROW(link->WaitForText("#"), Platform::ELinkClosed);
    EXPECT_EQ(link->TakeReceived(), "show in");
  }
  {
    SCOPED_TRACE("stall after the output of show, before the prompt");
    SimDevice::tConfig c = SwitchConfig();
    c.Faults.sStallAt = "show-prompt";
    SimDevice::Server device(c);
    device.Start();
    auto link = LoggedIn(device, kShortTimeoutMs);
    link->SendLine("terminal length 500");
    link->WaitForText("sw1>");
    link->SendLine("show int gi5/34");
    EXPECT_THROW(link->WaitForText("sw1>"), Platform::ELinkTimeout);
    const std::string reply = link->TakeReceived();
    EXPECT_NE(reply.find("0 output buffers swapped out\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("sw1>"), std::string::npos) << reply;
  }
}

// A device that floods still takes in what the client sends, and records those lines when
// the conversation ends.
TEST(SimFaults, LinesSentDuringAFloodAreRecorded) {
  SimDevice::tConfig c = SwitchConfig();
  c.Faults.sFloodAt = "show";
  SimDevice::Server device(c);
  device.Start();
  auto link = LoggedIn(device);
  link->SendLine("show int gi5/34");
  link->WaitForText("garbage");
  link->SendLine("no debug ip packet");
  link->SendLine("terminal no monitor");
  // The device has taken them once it has sent the next block; then the client leaves.
  link->WaitForText("garbage");
  link->CloseLink();
  ASSERT_TRUE(WaitUntil([&] { return device.SessionsEnded() == 1; }));
  EXPECT_EQ(device.Received(), (std::vector<std::string>{"monitor", "secret", "show int gi5/34",
                                                         "no debug ip packet", "terminal no monitor"}));
}

TEST(SimFaults, SettingsFileNamesTheNewFaults) {
  TestSupport::TempFolder dir;
  TestSupport::WriteFile(dir / "sim.toml",
                         "[faults]\nreset_at = \"banner\"\ngarbage_at = \"show-echo\"\ngarbage_bytes = 10\n"
                         "trickle_at = \"debug-prompt\"\nbyte_delay_ms = 100\n");
  SimDevice::tConfig c = SimDevice::LoadConfig(dir / "sim.toml");
  EXPECT_EQ(c.Faults.sResetAt, "banner");
  EXPECT_EQ(c.Faults.sGarbageAt, "show-echo");
  EXPECT_EQ(c.Faults.iGarbageBytes, 10);
  EXPECT_EQ(c.Faults.sTrickleAt, "debug-prompt");
  EXPECT_EQ(c.Faults.iByteDelayMs, 100);
  for (const char* text : {"[faults]\nreset_at = \"later\"\n", "[faults]\ngarbage_at = \"x-echo\"\n",
                           "[faults]\ntrickle_at = \"never\"\n", "[faults]\ngarbage_bytes = -1\n"}) {
    SCOPED_TRACE(text);
    TestSupport::WriteFile(dir / "sim.toml", text);
    EXPECT_THROW(SimDevice::LoadConfig(dir / "sim.toml"), std::runtime_error);
  }
}

}  // namespace
