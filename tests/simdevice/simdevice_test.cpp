// The simulated switch itself: what the device tests and the demo rely on.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>

#include "../device/device_fixture.h"

using namespace DeviceTest;

namespace {

// Logs in at "#" and returns the open link.
std::unique_ptr<Platform::DeviceLink> LoggedIn(const SimDevice::Server& device) {
  // Each wait takes the text up to and including the prompt, so the next line is sent only once
  // the switch asks for it and nothing is left over for the caller's first wait. The configuration
  // must be a privileged one: without it the login ends at "sw1>" and the last wait finds no
  // "sw1#".
  auto link = OpenTo(device);
  link->WaitForText("Username: ");
  link->SendLine("monitor");
  link->WaitForText("Password: ");
  link->SendLine("secret");
  link->WaitForText("sw1#");
  return link;
}

// The reply to a command: everything up to the prompt.
std::string Ask(Platform::DeviceLink& link, const std::string& command) {
  // The previous wait took the old prompt, so the reply begins with the echo of the command. The
  // line end before "sw1#" belongs to the awaited text: a "#" within the output does not end the
  // reply. Output that stops for paging shows no prompt, so callers with long output turn paging
  // off first.
  link.SendLine(command);
  std::string reply = link.WaitForText("\r\nsw1#");
  return reply;
}

// Such a session stands at "#" right after the login, with no "enable" step, which is what
// LoggedIn waits for.
SimDevice::tConfig Privileged() {
  SimDevice::tConfig c = SwitchConfig();
  c.bPrivileged = true;
  return c;
}

TEST(SimDevice, CommandsAndInterfaceNamesMayBeShortened) {
  SimDevice::Server device(Privileged());
  device.Start();
  auto link = LoggedIn(device);
  // Without this the interface output would stop at " --More-- " and Ask would wait for a prompt
  // that does not come.
  Ask(*link, "term len 0");
  for (const char* command :
       {"show interfaces GigabitEthernet5/34", "sh int gi5/34", "show int Gi 5/34", "SHOW INT GI5/34"}) {
    SCOPED_TRACE(command);
    std::string reply = Ask(*link, command);
    // A search from position 0 backwards can match only at the start, so this is a prefix check.
    // The echo keeps the command as typed, while the answer gives the interface's full name.
    EXPECT_EQ(reply.rfind(std::string(command) + "\r\nGigabitEthernet5/34 is up, line protocol is up", 0), 0u)
        << reply;
    EXPECT_NE(reply.find("  Description: uplink to core\r\n"), std::string::npos);
    EXPECT_NE(reply.find("     2000 packets input, 1000000 bytes, 0 no buffer\r\n"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("0 output buffers swapped out\r\nsw1#"), std::string::npos);
  }
  // The caret stands under the first letter of the word that was not understood: 4 blanks for the
  // prompt "sw1#" and 9 for "show int " put it under the "g" of "gi5/99".
  std::string unknown = Ask(*link, "show int gi5/99");
  EXPECT_EQ(unknown, "show int gi5/99\r\n" + std::string(4 + 9, ' ') +
                         "^\r\n% Invalid input detected at '^' marker.\r\n\r\nsw1#");
  // One letter is too short here: both "enable" and "exit" begin with it.
  EXPECT_NE(Ask(*link, "e").find("% Ambiguous command"), std::string::npos);
}

TEST(SimDevice, LongOutputPausesUntilPagingIsTurnedOff) {
  SimDevice::Server device(Privileged());
  device.Start();
  auto link = LoggedIn(device);
  link->SendLine("show int gi5/34");
  std::string firstPage = link->WaitForText(" --More-- ");
  EXPECT_EQ(std::count(firstPage.begin(), firstPage.end(), '\n'), 24);  // the echo and 23 lines
  link->SendLine("q");  // any other key ends the output; the line end is an empty command
  // Two prompts are due, one from the ended output and one from the empty command. Both must be
  // taken here, or the next Ask would begin its reply with an old prompt.
  link->WaitForText("sw1#\r\nsw1#");
  // A page longer than the output has the same effect as a length of 0.
  std::string whole = Ask(*link, "terminal length 500");
  whole = Ask(*link, "show int gi5/34");
  EXPECT_EQ(whole.find("--More--"), std::string::npos);
}

TEST(SimDevice, CountersGrowWrapAndFall) {
  SimDevice::tConfig c = Privileged();
  SimDevice::tInterface wrapping;
  wrapping.sName = "TenGigabitEthernet1/1";
  wrapping.bWrap32 = true;
  // The sum is 4294967306, and less 2^32 (4294967296) that leaves 10.
  wrapping.iBytesIn = 4294967295 + 11;  // a 32-bit counter shows 10
  // The largest 32-bit value still fits and is shown as it is.
  wrapping.iBytesOut = 4294967295;
  // Counts the show commands for this interface: the first shows the counters as set, the second
  // shows zero.
  wrapping.iResetAtShow = 2;
  c.Interfaces.push_back(wrapping);
  c.Interfaces[0].iRateIn = 1000;
  SimDevice::Server device(c);
  device.Start();
  auto link = LoggedIn(device);
  Ask(*link, "terminal length 0");

  std::string first = Ask(*link, "show int te1/1");
  EXPECT_NE(first.find("packets input, 10 bytes"), std::string::npos) << first;
  EXPECT_NE(first.find("packets output, 4294967295 bytes"), std::string::npos) << first;
  std::string second = Ask(*link, "show int te1/1");  // the counter reset
  EXPECT_NE(second.find("packets input, 0 bytes"), std::string::npos) << second;

  int64_t in1, out1, in2, out2;
  device.CurrentCounters(kIntf, in1, out1);
  // The input counter grows with time, so the test polls until it has moved instead of sleeping
  // for a fixed time. The last poll also leaves its output count in out2 for the check below.
  ASSERT_TRUE(WaitUntil([&] {
    device.CurrentCounters(kIntf, in2, out2);
    return in2 > in1;
  }));
  EXPECT_EQ(out2, 2000000);  // no output rate
  // The short name reaches the same interface that kIntf names in the other calls.
  device.SetCounters("gi5/34", 5, 6);
  device.CurrentCounters(kIntf, in2, out2);
  // The input rate goes on from the new value, so the count may already be past 5; a bound below
  // the old count of 1000000 shows the fall. The output has no rate and must be exactly 6.
  EXPECT_LT(in2, 1000);
  EXPECT_EQ(out2, 6);
}

TEST(SimDevice, PasswordOnlyLoginAndBanners) {
  SimDevice::tConfig c = SwitchConfig();
  // With no user name configured, the login asks for the password straight away.
  c.sUser.clear();
  c.sBanner = "Authorised access only";
  c.sExecBanner = "Welcome";
  SimDevice::Server device(c);
  device.Start();
  auto link = OpenTo(device);
  std::string greeting = link->WaitForText("Password: ");
  EXPECT_NE(greeting.find("\r\nAuthorised access only\r\n"), std::string::npos);
  EXPECT_EQ(greeting.find("Username"), std::string::npos);
  link->SendLine("secret");
  // The reply has no "secret" in it: a password is not echoed. The second banner comes after the
  // login and before the first prompt.
  EXPECT_EQ(link->WaitForText("sw1>"), "\r\nWelcome\r\nsw1>");
  link->SendLine("enable");
  link->WaitForText("Password: ");
  link->SendLine("letmein");
  EXPECT_EQ(link->WaitForText("#"), "\r\nsw1#");
  link->SendLine("exit");
  // "exit" ends the connection, so this wait ends with ELinkClosed instead of a prompt.
  EXPECT_THROW(link->WaitForText("#"), Platform::ELinkClosed);
  // The switch records the lines it was sent in order, passwords included, though these were not
  // echoed.
  EXPECT_EQ(device.Received(), (std::vector<std::string>{"secret", "enable", "letmein", "exit"}));
}

TEST(SimDevice, WithoutEnablePasswordAnEmptyOneIsTaken) {
  SimDevice::tConfig c = SwitchConfig();
  c.sEnablePassword.clear();
  SimDevice::Server device(c);
  device.Start();
  auto link = OpenTo(device);
  link->WaitForText("Username: ");
  link->SendLine("monitor");
  link->WaitForText("Password: ");
  link->SendLine("secret");
  link->WaitForText("sw1>");
  link->SendLine("en");
  link->WaitForText("Password: ");
  // The password is still asked for, so a client has to answer with an empty line before it gets
  // "#".
  link->SendLine("");
  EXPECT_EQ(link->WaitForText("#"), "\r\nsw1#");
}

TEST(SimDevice, CommandTableTakesNewCommands) {
  SimDevice::Server device(Privileged());
  // The handler sends only its own output; the echo before it and the prompt after it come from
  // the switch. The words given here can be shortened like those of the built-in commands.
  device.AddCommand(
      {{"terminal", "monitor"}, true, [](SimDevice::Session& s, const std::vector<std::string>&, size_t) {
         s.Send("monitoring\r\n");
       }});
  device.Start();
  auto link = LoggedIn(device);
  EXPECT_EQ(Ask(*link, "term mon"), "term mon\r\nmonitoring\r\nsw1#");
  // A built-in command with the same first word still works beside the new one.
  EXPECT_EQ(Ask(*link, "term width 100"), "term width 100\r\nsw1#");
}

// One thread waits for the connections of every switch: once Stop has returned, the
// switch's port refuses connections (its socket is not left open in that thread's wait).
TEST(SimDevice, AStoppedSwitchRefusesConnectionsAtOnce) {
  SimDevice::Server other(SwitchConfig());  // keeps the waiting thread busy with a second socket
  other.Start();
  // Whether the socket outlives Stop would depend on the timing of two threads, so one round could
  // pass by luck.
  for (int i = 0; i < 200; ++i) {
    SimDevice::Server device(SwitchConfig());
    device.Start();
    const std::string address = device.Address();
    device.Stop();
    auto link = Platform::NewDeviceLink(address, kReadTimeoutMs);
    EXPECT_THROW(link->OpenLink(5000), Platform::ELinkError) << "round " << i;
  }
}

TEST(SimDeviceConfig, ReadsTheSettingsFileAndRefusesUnknownKeys) {
  TestSupport::TempFolder dir;
  TestSupport::WriteFile(dir / "capture.txt", "Serial0/1 is up, line protocol is up\n");
  TestSupport::WriteFile(dir / "sim.toml",
                         "hostname = \"edge1\"\nuser = \"u\"\npassword = \"p\"\nprivileged = true\n"
                         "[faults]\nstall_at = \"show\"\nbyte_by_byte = true\nflood_at = \"password\"\n"
                         "flood_text = \"x # y\\r\\n\"\nflood_bytes = 1048576\ninvalid_utf8 = true\n"
                         "bytes_in_text = \"-5\"\n"
                         "[[interface]]\nname = \"GigabitEthernet5/34\"\ndescription = \"50% #1\"\n"
                         "bytes_in = 4294967295\nrate_in = 125000\nwrap32 = true\n"
                         "[[interface]]\nname = \"Serial0/1\"\noutput_file = \"capture.txt\"\n");
  // "capture.txt" is given without a folder and is found beside the settings file; its text, not
  // its name, ends up in sOutput.
  SimDevice::tConfig c = SimDevice::LoadConfig(dir / "sim.toml");
  EXPECT_EQ(c.sHostname, "edge1");
  EXPECT_TRUE(c.bPrivileged);
  EXPECT_EQ(c.Faults.sStallAt, "show");
  EXPECT_TRUE(c.Faults.bByteByByte);
  EXPECT_EQ(c.Faults.sFloodAt, "password");
  // The settings file holds the escapes \r and \n, which arrive as real line end characters, and a
  // "#" within quotes does not start a comment.
  EXPECT_EQ(c.Faults.sFloodText, "x # y\r\n");
  EXPECT_EQ(c.Faults.iFloodBytes, 1048576);
  EXPECT_TRUE(c.Faults.bInvalidUtf8);
  EXPECT_EQ(c.Faults.sBytesInText, "-5");
  EXPECT_EQ(c.Faults.sBytesOutText, "");
  ASSERT_EQ(c.Interfaces.size(), 2u);
  EXPECT_EQ(c.Interfaces[0].sDescription, "50% #1");
  EXPECT_EQ(c.Interfaces[0].iBytesIn, 4294967295);
  EXPECT_TRUE(c.Interfaces[0].bWrap32);
  EXPECT_EQ(c.Interfaces[1].sOutput, "Serial0/1 is up, line protocol is up\n");

  // Each text breaks one rule, and `says` is what the message must contain to lead the user to the
  // mistake: the key, or for a line that cannot be parsed the file's name.
  struct Row {
    const char* text;
    const char* says;
  } bad[] = {
      {"hostnme = \"x\"\n", "hostnme"},
      {"[faults]\nclose_at = \"later\"\n", "close_at"},
      {"[faults]\nflood_at = \"later\"\n", "flood_at"},
      {"[faults]\nflood_bytes = -1\n", "flood_bytes"},
      {"[[interface]]\nname = \"Gi1\"\nstate = \"sideways\"\n", "state"},
      {"[[interface]]\ndescription = \"no name\"\n", "name"},
      {"user = 5\n", "user"},
      {"user = \n", "sim.toml"},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.text);
    TestSupport::WriteFile(dir / "sim.toml", row.text);
    // EXPECT_THROW would not let the test look at the message, hence the try block.
    try {
      SimDevice::LoadConfig(dir / "sim.toml");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos) << e.what();
    }
  }
}

TEST(SimDeviceProgram, PrintsWhereItListensFirst) {
  std::string program = TestSupport::BinaryDir() + "/simdevice/larkspan-simdevice";
  // The shell prints its own process id, and exec then puts the program in its place under the
  // same id. That gives the test the number to send the signal to, which popen does not tell.
  FILE* out =
      ::popen(("echo $$; exec " + program + " --listen 127.0.0.1:0 --user u --password p").c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  const pid_t pid = std::stoi(line);
  // The program serves until it is interrupted.
  struct Interrupt {
    pid_t pid;
    FILE* out;
    // As a destructor this also runs when an ASSERT returns early or a call throws. The signal has
    // to come first, since pclose waits for the program to end.
    ~Interrupt() {
      ::kill(pid, SIGINT);
      ::pclose(out);
    }
  } interrupt{pid, out};

  // The program's output goes to a pipe and it keeps running, so this read returns only if the
  // program flushes the line.
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::string first = line;
  EXPECT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
  // Port 0 lets the system choose a free port, so the real number has to be read from the line.
  int port = std::stoi(first.substr(std::string("listening on 127.0.0.1:").size()));
  auto link = Platform::NewDeviceLink("127.0.0.1:" + std::to_string(port), kReadTimeoutMs);
  link->OpenLink(5000);
  EXPECT_NE(link->WaitForText("Username: ").find("User Access Verification"), std::string::npos);
}

}  // namespace
