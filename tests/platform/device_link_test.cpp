// DeviceLink against the simulated switch: device texts, opening, waits, time-outs and
// the errors a broken link raises.
#include "platform/device_link.h"

#include <gtest/gtest.h>

#include <thread>

#include "sim_switch.h"
#include "testsupport.h"

using Platform::ELinkCancelled;
using Platform::ELinkClosed;
using Platform::ELinkError;
using Platform::ELinkOverflow;
using Platform::ELinkTimeout;
using TestSupport::kReadTimeoutMs;
using TestSupport::OpenTo;
using TestSupport::SwitchConfig;
using TestSupport::WaitUntil;

namespace {

constexpr int kShortTimeoutMs = 300;  // for tests of time-outs

TEST(DeviceText, HostsPortsAndMistakes) {
  using Platform::tTransport;
  struct Row {
    const char* text;
    bool valid;
    const char* host;
    int port;
    tTransport transport = tTransport::tpTelnet;
    tTransport byDefault = tTransport::tpTelnet;  // the transport of a text without a scheme
    const char* name = nullptr;                   // DeviceNameOf when not the text itself
  } rows[] = {
      {"sw1.example.net", true, "sw1.example.net", 23},
      {"10.1.2.3:2323", true, "10.1.2.3", 2323},
      {"[2001:db8::1]:2323", true, "2001:db8::1", 2323},
      {"[::1]", true, "::1", 23},
      {"2001:db8::1", true, "2001:db8::1", 23},
      {"sw1:65535", true, "sw1", 65535},
      {"", false, "", 23},
      {":23", false, "", 23},
      {"sw1:", false, "sw1", 23},
      {"sw1:0", false, "sw1", 23},
      {"sw1:65536", false, "sw1", 23},
      {"sw1:23x", false, "sw1", 23},
      {"[::1", false, "", 23},
      {"[::1]x", false, "::1", 23},
      {"ssh://sw1", true, "sw1", 22, tTransport::tpSsh, tTransport::tpTelnet, "sw1"},
      {"SSH://sw1:2222", true, "sw1", 2222, tTransport::tpSsh, tTransport::tpTelnet, "sw1:2222"},
      {"ssh://[2001:db8::1]:2222", true, "2001:db8::1", 2222, tTransport::tpSsh, tTransport::tpTelnet,
       "[2001:db8::1]:2222"},
      {"ssh://::1", true, "::1", 22, tTransport::tpSsh, tTransport::tpTelnet, "::1"},
      {"telnet://sw1", true, "sw1", 23, tTransport::tpTelnet, tTransport::tpSsh, "sw1"},
      {"sw1", true, "sw1", 22, tTransport::tpSsh, tTransport::tpSsh},
      {"sw1:2323", true, "sw1", 2323, tTransport::tpSsh, tTransport::tpSsh},
      {"ssh://", false, "", 22, tTransport::tpSsh, tTransport::tpTelnet, ""},
      {"ssh://sw1:0", false, "sw1", 22, tTransport::tpSsh, tTransport::tpTelnet, "sw1:0"},
      {"http://sw1", false, "", 23, tTransport::tpTelnet, tTransport::tpTelnet, "sw1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    Platform::tDeviceAddress a = Platform::ParseDeviceText(row.text, row.byDefault);
    EXPECT_EQ(a.bValid, row.valid) << a.sError;
    EXPECT_EQ(Platform::DeviceNameOf(row.text), row.name ? row.name : row.text);
    if (row.valid) {
      EXPECT_EQ(a.sHost, row.host);
      EXPECT_EQ(a.iPort, row.port);
      EXPECT_EQ(a.Transport, row.transport);
    } else {
      EXPECT_FALSE(a.sError.empty());
    }
  }
}

TEST(DeviceLink, ReadsThePlainByteStream) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  auto link = OpenTo(device);
  EXPECT_TRUE(link->IsConnected());
  EXPECT_EQ(link->Host(), "127.0.0.1");
  EXPECT_EQ(link->Port(), device.Port());

  // Telnet option bytes come first and stay in the text; everything up to the end of the
  // piece is returned and consumed.
  std::string greeting = link->WaitForText("Username");
  EXPECT_EQ(greeting, std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x18\xff\xfd\x1f", 12) +
                          "\r\n\r\nUser Access Verification\r\n\r\nUsername: ");
  link->SendLine("monitor");
  EXPECT_EQ(link->ReadOneChar(), 'm');  // the echo
  EXPECT_EQ(link->WaitForText("Password: "), "onitor\r\nPassword: ");
  ASSERT_TRUE(WaitUntil([&] { return device.Received().size() == 1; }));
  EXPECT_EQ(device.Received()[0], "monitor");  // one line: the CR LF ended it
}

TEST(DeviceLink, WaitThatRunsOutKeepsTheLinkAndWhatCame) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  auto link = OpenTo(device, kShortTimeoutMs);
  link->WaitForText("Username: ");
  link->SendLine("monitor");
  try {
    link->WaitForText("never sent");
    FAIL() << "no time-out";
  } catch (const ELinkTimeout& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("timed out"), std::string::npos) << m;
    EXPECT_NE(m.find(device.Address()), std::string::npos) << m;
    EXPECT_STREQ(e.ClassName(), "ELinkTimeout");
  }
  EXPECT_TRUE(link->IsConnected());
  // What the failed wait gathered is still there (the rest, if any, comes with the next wait).
  std::string got = link->TakeReceived();
  if (got.find("Password: ") == std::string::npos) got += link->WaitForText("Password: ");
  EXPECT_EQ(got, "monitor\r\nPassword: ");
  EXPECT_EQ(link->TakeReceived(), "");
  // The link still works after the time-out.
  link->SendLine("secret");
  EXPECT_NE(link->WaitForText(">").find("sw1>"), std::string::npos);
}

TEST(DeviceLink, OneWaitCanBeBoundedBelowTheReadTimeOut) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  auto link = OpenTo(device, 60000);
  link->WaitForText("Username: ");
  try {
    link->WaitForText("never sent", 50);
    FAIL() << "no time-out";
  } catch (const ELinkTimeout& e) {
    EXPECT_NE(std::string(e.what()).find("after 50 ms"), std::string::npos) << e.what();
  }
  EXPECT_THROW(link->ReadOneChar(0), ELinkTimeout);
}

TEST(DeviceLink, DeviceClosingTheLink) {
  SimDevice::tConfig c = SwitchConfig();
  c.Faults.sCloseAt = "username";
  SimDevice::Server device(c);
  device.Start();
  auto link = OpenTo(device);
  link->WaitForText("Username: ");
  link->SendLine("monitor");
  try {
    link->WaitForText("Password");
    FAIL() << "no failure";
  } catch (const ELinkClosed& e) {
    EXPECT_NE(std::string(e.what()).find(device.Address()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(link->IsConnected());
  EXPECT_THROW(link->SendLine("x"), ELinkClosed);
  EXPECT_EQ(link->TakeReceived(), "monitor\r\n");  // the echo came before the close
  EXPECT_THROW(link->ReadOneChar(), ELinkClosed);
  link->CloseLink();  // closing again does nothing
}

// A device that never stops sending: what the link holds stays within the bound of one
// reply (and one piece of data, 16 KiB, beyond it), over one wait or several, and a wait
// whose deadline has passed looks once more at what is there instead of reading on.
TEST(DeviceLink, AFloodIsBoundedInBytesAndByTheDeadline) {
  constexpr int64_t kBound = 65536;
  constexpr size_t kPiece = 16384;
  struct Row {
    const char* name;
    std::string floodText;
    int64_t bound;
    std::function<void(Platform::DeviceLink&, size_t& held)> wait;  // raises what the row expects
    const char* errorClass;
    size_t maxHeld;  // what the waits returned and the link kept, at the most
  } rows[] = {
      {"one wait past the bound", "garbage ", kBound,
       [](Platform::DeviceLink& link, size_t&) { link.WaitForText("Username"); }, "ELinkOverflow",
       kBound + kPiece},
      {"the waits of one answer together", "x # y\r\n", kBound,
       [](Platform::DeviceLink& link, size_t& held) {
         for (;;) held += link.WaitForText("#").size();
       },
       "ELinkOverflow", kBound + kPiece},
      {"a wait whose deadline has passed", "garbage ", int64_t{1} << 40,
       [](Platform::DeviceLink& link, size_t&) { link.WaitForText("Username", 0); }, "ELinkTimeout", kPiece},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDevice::tConfig c = SwitchConfig();
    c.Faults.sFloodAt = "connect";
    c.Faults.sFloodText = row.floodText;
    SimDevice::Server device(c);
    device.Start();
    Platform::tLinkBounds bounds;
    bounds.iReadTimeoutMs = 600000;
    bounds.iMaxReplyBytes = row.bound;
    auto link = OpenTo(device, bounds);
    size_t held = 0;
    try {
      row.wait(*link, held);
      ADD_FAILURE() << "the wait ended without a failure";
    } catch (const ELinkError& e) {
      EXPECT_STREQ(e.ClassName(), row.errorClass) << e.what();
      EXPECT_NE(std::string(e.what()).find(device.Address()), std::string::npos) << e.what();
    }
    held += link->TakeReceived().size();
    EXPECT_LE(held, row.maxHeld);
    EXPECT_TRUE(link->IsConnected());
    // The next line sent starts a new answer.
    if (row.bound == kBound) {
      link->SendLine("next");
      EXPECT_NO_THROW(link->WaitForText(row.floodText.substr(0, 1)));
    }
  }
}

// The answer to one line may hold exactly the bound: what the switch sends on connect, up to
// its "Username: " prompt, is taken with a bound of its length and refused with one byte less.
TEST(DeviceLink, AReplyOfExactlyTheBoundIsTaken) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  Platform::tLinkBounds bounds;
  bounds.iReadTimeoutMs = kReadTimeoutMs;
  const int64_t length = static_cast<int64_t>(OpenTo(device, bounds)->WaitForText("Username: ").size());
  ASSERT_GT(length, 10);
  for (const int64_t bound : {length, length + 1, length - 1}) {
    SCOPED_TRACE(bound);
    bounds.iMaxReplyBytes = bound;
    auto link = OpenTo(device, bounds);
    if (bound >= length) {
      EXPECT_EQ(static_cast<int64_t>(link->WaitForText("Username: ").size()), length);
    } else {
      EXPECT_THROW(link->WaitForText("Username: "), ELinkOverflow);
    }
  }
}

// A stop ends a wait in progress at once, from another thread, however long the read
// time-out; the link closes and every later operation is refused.
TEST(DeviceLink, AStopEndsTheWaitInProgressAndEveryLaterOne) {
  SimDevice::tConfig c = SwitchConfig();
  c.Faults.sStallAt = "connect";  // reads and records lines, never answers
  SimDevice::Server device(c);
  device.Start();
  Platform::LinkCancel cancel;
  Platform::tLinkBounds bounds;
  bounds.iReadTimeoutMs = 600000;
  bounds.Cancel = &cancel;
  auto link = OpenTo(device, bounds);
  link->SendLine("hello");
  std::thread stopper([&] {
    WaitUntil([&] { return device.Received().size() == 1; });
    cancel.Set();
  });
  try {
    link->WaitForText("Username");
    ADD_FAILURE() << "the wait ended without a failure";
  } catch (const ELinkCancelled& e) {
    EXPECT_EQ(std::string(e.what()),
              "Wait for \"Username\" from " + device.Address() + " cancelled: a stop closed the link");
  }
  stopper.join();
  EXPECT_FALSE(link->IsConnected());
  EXPECT_TRUE(WaitUntil([&] { return device.SessionsEnded() == 1; })) << "the link stayed open at the device";
  EXPECT_THROW(link->SendLine("x"), ELinkCancelled);
  EXPECT_THROW(link->ReadOneChar(), ELinkCancelled);
  EXPECT_THROW(link->OpenLink(5000), ELinkCancelled);
  EXPECT_FALSE(link->IsConnected());
  EXPECT_TRUE(cancel.WaitFor(600000));  // set: no wait at all
}

TEST(DeviceLink, OpenFailures) {
  int freePort;
  {
    SimDevice::Server gone(SwitchConfig());
    gone.Start();
    freePort = gone.Port();
  }
  auto refused = Platform::NewDeviceLink("127.0.0.1:" + std::to_string(freePort), kReadTimeoutMs);
  try {
    refused->OpenLink(5000);
    FAIL() << "connected";
  } catch (const ELinkError& e) {
    std::string m = e.what();
    EXPECT_NE(m.find("127.0.0.1:" + std::to_string(freePort)), std::string::npos) << m;
    EXPECT_NE(m.find("refused"), std::string::npos) << m;  // the system's message
  }
  EXPECT_FALSE(refused->IsConnected());

  auto bad = Platform::NewDeviceLink("sw1:99999", kReadTimeoutMs);
  EXPECT_THROW(bad->OpenLink(5000), ELinkError);
  EXPECT_FALSE(bad->IsConnected());
  auto none = Platform::NewDeviceLink("", kReadTimeoutMs);
  EXPECT_THROW(none->OpenLink(5000), ELinkError);

  SimDevice::Server device(SwitchConfig());
  device.Start();
  auto link = Platform::NewDeviceLink(device.Address(), kReadTimeoutMs);
  EXPECT_THROW(link->SendLine("x"), ELinkClosed);  // not opened yet
  link->OpenLink(5000);
  link->CloseLink();
  EXPECT_FALSE(link->IsConnected());
  EXPECT_THROW(link->WaitForText("Username"), ELinkClosed);
}

TEST(DeviceLink, IPv6Loopback) {
  SimDevice::Server device(SwitchConfig());
  try {
    device.Start("::1", 0);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  EXPECT_EQ(device.Address(), "[::1]:" + std::to_string(device.Port()));
  auto link = OpenTo(device);
  EXPECT_EQ(link->Host(), "::1");
  EXPECT_NE(link->WaitForText("Username").find("User Access Verification"), std::string::npos);
}

}  // namespace
