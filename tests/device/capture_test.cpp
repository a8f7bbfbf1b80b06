// The IP packet debug capture against the simulated switch on loopback, collecting for a
// second or two; capture files land in a temporary folder that stands in for $TMPDIR.
#include "device/capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/device_link.h"
#include "platform/platform.h"
#include "platform/ssh_link.h"
#include "settings/slots.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "support/errors.h"
#include "testsupport.h"

namespace {

using TestSupport::WaitUntil;

constexpr int kReadTimeoutMs = 10000;  // generous enough for a sanitizer build

// A switch "sw1" (user monitor/secret, enable password "letmein", user-mode prompt) whose
// packet debugging prints a line every 50 ms.
SimDevice::tConfig CaptureConfig() {
  SimDevice::tConfig c = TestSupport::SwitchConfig({.sDescription = "", .iBytesIn = 0, .iBytesOut = 0});
  c.iDebugPeriodMs = 50;
  return c;
}

// What the switch receives from one capture: the login, the prompt's empty line, the
// monitor and debug commands, and the two lines that switch it all off again.
const std::vector<std::string> kCaptureExchange = {"monitor",
                                                   "secret",
                                                   "en",
                                                   "letmein",
                                                   "terminal length 500",
                                                   "",
                                                   "term mon",
                                                   "debug ip packet",
                                                   "no debug ip packet",
                                                   "terminal no monitor"};

// Packet debug lines: "*Mar  1 00:12:34.567: IP: s=10.1.1.2 (GigabitEthernet5/34),
// d=10.1.1.1, len 100, rcvd 4" or "..., len 100, sending", each ending in CR LF.
size_t DebugLines(const std::string& text) {
  auto digits = [](const std::string& s, size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  size_t count = 0;
  for (size_t at = text.find("*Mar "); at != std::string::npos; at = text.find("*Mar ", at + 1)) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    const bool stamped = line.size() > 28 && (line[5] == ' ' || digits(line, 5, 1)) && digits(line, 6, 1) &&
                         digits(line, 8, 2) && line[10] == ':' && digits(line, 11, 2) && line[13] == ':' &&
                         digits(line, 14, 2) && line[16] == '.' && digits(line, 17, 3) &&
                         line.compare(20, 8, ": IP: s=") == 0;
    const size_t len = line.find(", len ");
    const bool tail = len != std::string::npos && (line.find(", rcvd ", len) != std::string::npos ||
                                                   line.compare(line.size() - 9, 9, ", sending") == 0);
    if (stamped && tail) ++count;
  }
  return count;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    bHadTmp = old != nullptr;
    if (old) sOldTmp = old;
    setenv("TMPDIR", tmp.Path().c_str(), 1);
    Settings::ResetGlobals();
    Settings::EnablePassword = "letmein";
    p.clock = &systemClock;  // the collection runs for real seconds
    p.iReadTimeoutMs = kReadTimeoutMs;
  }
  void TearDown() override {
    if (bHadTmp)
      setenv("TMPDIR", sOldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    Settings::ResetGlobals();
  }

  std::vector<std::string> CaptureFiles() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path())) files.push_back(e.path().string());
    return files;
  }

  // The lines the switch received, once every connection to it has ended.
  std::vector<std::string> ReceivedWhenClosed(const SimDevice::Server& device) {
    EXPECT_TRUE(WaitUntil([&] { return device.SessionsEnded() == device.Connections(); }))
        << "the capture left its link open";
    return device.Received();
  }

  TestSupport::TempFolder tmp;
  std::string sOldTmp;
  bool bHadTmp = false;
  TestSupport::TestPlatform tp;
  TestSupport::FakeWindowServices& window = tp.window;
  Platform::SystemClock systemClock;
  Platform::tPlatform& p = tp.p;
};

TEST_F(CaptureTest, CollectsTheDebugLinesIntoANewPrivateFileAndSwitchesDebuggingOff) {
  SimDevice::Server device(CaptureConfig());
  std::mutex logMutex;
  std::vector<std::string> log;
  device.SetLog([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    log.push_back(text);
  });
  device.Start();

  const std::string first = Cisco::cmdDebugIPPacketClick(p, device.Address(), "monitor", "secret", 2);
  ASSERT_FALSE(first.empty()) << (window.Errors.empty() ? "" : window.Errors[0]);
  EXPECT_EQ(window.Messages, std::vector<std::string>{"Will collect IP data for 2 seconds"});
  EXPECT_EQ(window.Cursor, (std::vector<std::string>{"busy", "arrow"}));
  EXPECT_EQ(window.Opened, std::vector<std::string>{first});
  EXPECT_GT(window.iProcessMessages, 0);
  EXPECT_EQ(std::filesystem::path(first).parent_path().string() + "/", tmp.Path());
  EXPECT_EQ(std::filesystem::path(first).extension(), ".txt");
  struct stat st {};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The echo of "term mon" and the prompt come first, then the debug output, then CR LF.
  const std::string text = TestSupport::ReadFile(first);
  const std::string head = "term mon\r\nsw1#debug ip packet\r\nIP packet debugging is on\r\nsw1#";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_GE(DebugLines(text), 5u) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(text.find("debugging is off"), std::string::npos) << "the switch-off's answer is no capture";
  EXPECT_EQ(ReceivedWhenClosed(device), kCaptureExchange);

  // Every run makes a new file; the earlier one stays.
  const std::string second = Cisco::cmdDebugIPPacketClick(p, device.Address(), "monitor", "secret", 1);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_EQ(CaptureFiles().size(), 2u);
  EXPECT_EQ(window.Messages.back(), "Will collect IP data for 1 seconds");

  // The switch took "no debug ip packet" and "terminal no monitor" before the link closed.
  ReceivedWhenClosed(device);
  std::lock_guard<std::mutex> lock(logMutex);
  std::vector<std::string> tail(log.end() - 3, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"connection 2: no debug ip packet",
                                            "connection 2: terminal no monitor", "connection 2 closed"}));
}

// Over SSH: the same exchange on the command line (the login went into SSH), the same kind
// of file, and the debugging switched off again before the link closes.
TEST_F(CaptureTest, OverSshTheSameExchangeAndFile) {
  TestSupport::TempFolder keys;
  SimDevice::tConfig config = CaptureConfig();
  config.sHostKeyFile = keys / "host_key";
  SimDevice::Server device(config);
  std::mutex logMutex;
  std::vector<std::string> log;
  device.SetLog([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    log.push_back(text);
  });
  device.StartSsh();
  Platform::TrustHostKey(device.SshAddress(), Platform::LinkBoundsOf(p), 5000, false);

  const std::string file = Cisco::cmdDebugIPPacketClick(p, device.SshAddress(), "monitor", "secret", 1);
  ASSERT_FALSE(file.empty()) << (window.Errors.empty() ? "" : window.Errors[0]);
  const std::string text = TestSupport::ReadFile(file);
  const std::string head = "term mon\r\nsw1#debug ip packet\r\nIP packet debugging is on\r\nsw1#";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_GE(DebugLines(text), 2u) << text;
  const std::vector<std::string> commandLine(kCaptureExchange.begin() + 2, kCaptureExchange.end());
  EXPECT_EQ(ReceivedWhenClosed(device), commandLine);
  std::lock_guard<std::mutex> lock(logMutex);
  std::vector<std::string> tail(log.end() - 3, log.end());
  // Connection 1 was the host key's trust.
  EXPECT_EQ(tail, (std::vector<std::string>{"connection 2: no debug ip packet",
                                            "connection 2: terminal no monitor", "connection 2 closed"}));
}

// The ways out without a file: nothing is written, the cursor goes back to the arrow.
struct tNoFileCase {
  const char* name;
  std::function<void(SimDevice::tConfig&)> setUp;
  std::string password;
  bool bUnreachable;                  // the device has stopped listening
  std::vector<std::string> messages;  // after "Will collect IP data for 1 seconds"
  bool bRaises;                       // ELinkClosed reaches the caller (the window's error box)
  std::vector<std::string> received;  // what the switch got
};

const tNoFileCase kNoFileCases[] = {
    {"refused login: silent", [](SimDevice::tConfig&) {}, "wrong", false, {}, false, {"monitor", "wrong"}},
    {"unreachable device",
     [](SimDevice::tConfig&) {},
     "secret",
     true,
     {"Failed to connect to 127.0.0.1"},
     false,
     {}},
    {"the switch closes the link during the collection",
     [](SimDevice::tConfig& c) {
       c.Faults.sCloseAt = "debug-output";
       c.Faults.iDebugLinesBeforeFault = 2;
     },
     "secret",
     false,
     {},
     true,
     {"monitor", "secret", "en", "letmein", "terminal length 500", "", "term mon", "debug ip packet"}},
    {"the switch closes the link when debugging is asked for",
     [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "debug"; },
     "secret",
     false,
     {},
     true,
     {"monitor", "secret", "en", "letmein", "terminal length 500", "", "term mon", "debug ip packet"}},
};

TEST_F(CaptureTest, WaysOutWithoutAFile) {
  for (const auto& c : kNoFileCases) {
    SCOPED_TRACE(c.name);
    TestSupport::FakeWindowServices caseWindow;
    p.Window = &caseWindow;
    SimDevice::tConfig config = CaptureConfig();
    c.setUp(config);
    SimDevice::Server device(config);
    device.Start();
    if (c.bUnreachable) device.Stop();

    std::string fileName = "not run";
    bool bRaised = false;
    try {
      fileName = Cisco::cmdDebugIPPacketClick(p, device.Address(), "monitor", c.password, 1);
    } catch (const Platform::ELinkClosed& e) {
      bRaised = true;
      EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(device.Port())), std::string::npos);
    }
    EXPECT_EQ(bRaised, c.bRaises);
    if (!c.bRaises) {
      EXPECT_EQ(fileName, "");
    }
    std::vector<std::string> messages = {"Will collect IP data for 1 seconds"};
    messages.insert(messages.end(), c.messages.begin(), c.messages.end());
    EXPECT_EQ(caseWindow.Messages, messages);
    EXPECT_EQ(caseWindow.Cursor, (std::vector<std::string>{"busy", "arrow"}));
    EXPECT_TRUE(caseWindow.Opened.empty());
    EXPECT_TRUE(CaptureFiles().empty());
    if (!c.bUnreachable) {
      EXPECT_EQ(ReceivedWhenClosed(device), c.received);
    }
  }
}

// A switch that goes quiet (no more debug lines, no answers) does not hold the collection
// past its end: the last wait is bounded by the time left, not by the much longer read
// time-out, and what came before is written.
TEST_F(CaptureTest, AQuietSwitchEndsTheCollectionOnTime) {
  SimDevice::tConfig config = CaptureConfig();
  config.Faults.sStallAt = "debug-output";
  config.Faults.iDebugLinesBeforeFault = 3;
  SimDevice::Server device(config);
  device.Start();
  p.iReadTimeoutMs = 60000;

  const auto started = std::chrono::steady_clock::now();
  const std::string fileName = Cisco::cmdDebugIPPacketClick(p, device.Address(), "monitor", "secret", 2);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  ASSERT_FALSE(fileName.empty());
  EXPECT_TRUE(window.Errors.empty());
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 30.0) << "the collection waited for the read time-out";
  EXPECT_EQ(DebugLines(TestSupport::ReadFile(fileName)), 3u);
  // The quiet switch still takes lines: it got the switch-off too.
  EXPECT_EQ(ReceivedWhenClosed(device), kCaptureExchange);
}

// A switch whose debug output never ends, in lines or without a line end: the capture
// keeps no more than its bound, ends its collection there, and says in the file that it
// was cut.
TEST_F(CaptureTest, AFloodingSwitchFillsTheCaptureToItsBoundAndNoFurther) {
  constexpr int64_t kCaptureBytes = 256 * 1024;
  struct Row {
    const char* name;
    std::string floodText;
  } rows[] = {
      {"endless debug lines",
       "*Mar  1 00:00:01.000: IP: s=10.1.1.2 (GigabitEthernet5/34), d=10.1.1.1, len 100\r\n"},
      {"garbage without a line end", "garbage "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDevice::tConfig config = CaptureConfig();
    config.Faults.sFloodAt = "debug-output";
    config.Faults.sFloodText = row.floodText;
    SimDevice::Server device(config);
    device.Start();
    p.iMaxReplyBytes = 65536;
    p.iMaxCaptureBytes = kCaptureBytes;

    const std::string fileName = Cisco::cmdDebugIPPacketClick(p, device.Address(), "monitor", "secret", 600);

    ASSERT_FALSE(fileName.empty()) << (window.Errors.empty() ? "" : window.Errors.back());
    const std::string text = TestSupport::ReadFile(fileName);
    const std::string note = "\r\n" + Cisco::CaptureCutNote(kCaptureBytes) + "\r\n";
    EXPECT_EQ(text.size(), static_cast<size_t>(kCaptureBytes) + note.size());
    EXPECT_EQ(text.substr(0, 9), "term mon\r");
    EXPECT_EQ(text.substr(text.size() - note.size()), note);
    EXPECT_EQ(Cisco::CaptureCutNote(kCaptureBytes),
              "--- the capture was cut here: it reached its limit of 262144 bytes ---");
    ReceivedWhenClosed(device);
  }
}

// The collection time counts from the end of the connection attempt, and the clock is read
// before each wait: a login that outlasts it leaves only the answer to "term mon".
TEST_F(CaptureTest, ALoginThatOutlastsTheCollectionLeavesOnlyTheAnswerToTermMon) {
  SimDevice::Server device(CaptureConfig());
  device.Start();
  Platform::ManualClock clock(45000.5);
  p.clock = &clock;
  window.OnProcessMessages = [&] { clock.tNow += 61.0 / 86400; };  // runs during the login

  const std::string fileName = Cisco::cmdDebugIPPacketClick(p, device.Address(), "monitor", "secret");
  ASSERT_FALSE(fileName.empty());
  EXPECT_EQ(window.Messages, std::vector<std::string>{"Will collect IP data for 60 seconds"});
  EXPECT_EQ(TestSupport::ReadFile(fileName), "term mon\r\nsw1#\r\n");
  EXPECT_EQ(ReceivedWhenClosed(device), kCaptureExchange);
}

TEST(CaptureFile, OpenTextInTempFileWritesTextAndOneLineEndThenOpens) {
  TestSupport::TempFolder dir;
  setenv("TMPDIR", dir.Path().c_str(), 1);
  TestSupport::FakeWindowServices window;
  std::string name = Cisco::OpenTextInTempFile(window, "line1\r\nline2");
  EXPECT_EQ(TestSupport::ReadFile(name), "line1\r\nline2\r\n");
  ASSERT_EQ(window.Opened.size(), 1u);
  EXPECT_EQ(window.Opened[0], name);

  setenv("TMPDIR", (dir / "missing").c_str(), 1);
  EXPECT_THROW(Cisco::OpenTextInTempFile(window, "x"), LarkspanLib::EInOutError);
  EXPECT_EQ(window.Opened.size(), 1u);
  unsetenv("TMPDIR");
}

}  // namespace
