// larkspanctl show-int and poll, run as programs against the simulated switch.
#include <gtest/gtest.h>

#include <regex>

#include "../device/device_fixture.h"
#include "../device/mini_json.h"
#include "support/utf8.h"

using namespace DeviceTest;

namespace {

using TestSupport::tRun;

// Each test gets a fresh fixture and so a fresh temporary folder. Slots saved and host keys
// trusted by one Ctl call are still there for the next call in the same test, but never reach
// another test.
class CtlDeviceTest : public ::testing::Test {
 protected:
  // Runs larkspanctl with its own empty configuration and stores in the temporary folder.
  tRun Ctl(const std::string& args, const std::string& stdinText = "", int readTimeoutMs = kReadTimeoutMs,
           const std::string& enablePassword = "letmein") {
    // These variables are added to the inherited environment, not put in place of it. The values
    // go into the shell line unquoted, so each must be a single shell word; an empty
    // enablePassword leaves its variable set but empty.
    std::string env =
        "LARKSPAN_CONFIG=" + dir / "none.toml" + " XDG_DATA_HOME=" + dir.Path() +
        " LARKSPAN_MACHINE_STORE=" + dir / "machine.db" + " LARKSPAN_USER_STORE=" + dir / "user.db" +
        " LARKSPAN_ENABLE_PASSWORD=" + enablePassword + " LARKSPAN_SCRAMBLE_KEY=52845,22719,4660" +
        " LARKSPAN_READ_TIMEOUT_MS=" + std::to_string(readTimeoutMs) +
        " LARKSPAN_SSH_KNOWN_HOSTS=" + KnownHosts();
    // The last argument joins stderr to stdout, so error texts are looked for in sOut, and an
    // exact match on sOut also shows that nothing else was printed on either stream. `args` passes
    // through the shell, so quotes inside it work as on a command line.
    return TestSupport::RunShell("env " + env + " " + TestSupport::BinaryDir() + "/app/larkspanctl " + args,
                                 dir, stdinText, true);
  }
  std::string KnownHosts() const { return dir / "known_hosts"; }
  // "save" of slot 3 for the device's gi5/34, user monitor, password secret.
  tRun SaveSlot3(const SimDevice::Server& device) {
    // The password travels on stdin and never appears among the arguments. The saved device
    // includes the port, which lets a later "poll" find this simulated switch again.
    return Ctl("save --slot 3 --device " + device.Address() +
                   " --interface gi5/34 --user monitor --output-path " + dir.Path() + " --password-stdin",
               "secret\n");
  }
  TestSupport::TempFolder dir;
};

TEST_F(CtlDeviceTest, ShowIntPrintsTheRecordAndTellsTheOutcomeByExitStatus) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  // Holds no password option, so each case below can add its own or go without.
  const std::string base = "show-int --device " + device.Address() + " --interface gi5/34 --user monitor";

  tRun good = Ctl(base + " --password-stdin --json", "secret\n");
  EXPECT_EQ(good.iExit, 0) << good.sOut;
  // The whole text is compared, which fixes the order of the fields as well as their values. sHost
  // is the address without its port, and iDuplex is 0 for the same switch that the text form
  // reports as "full".
  EXPECT_EQ(
      good.sOut,
      "{\"sHost\":\"127.0.0.1\",\"sIntf\":\"gi5/34\",\"sDescription\":\"uplink to core\",\"sIPAddress\":\"\","
      "\"iBytesIn\":1000000,\"iBytesOut\":2000000,\"iInputRate\":0,\"iOutputRate\":0,\"sRateInterval\":\"5 "
      "minute\","
      "\"sReliability\":\"255/255\",\"sTxLoad\":\"1/255\",\"dTxLoad\":1,\"sRxLoad\":\"1/255\",\"dRxLoad\":1,"
      "\"bIsUp\":true,\"iDuplex\":0,\"sSpeed\":\"1000Mb/s\",\"bValid\":true,\"sTrace\":\"\"}\n");

  // The login works but the switch has no gi9/9. Without --json the device's own complaint lands
  // on the "Read:" line, and the exit status is 1 although a record is printed.
  tRun unknown =
      Ctl("show-int --device " + device.Address() + " --interface gi9/9 --user monitor --password-stdin",
          "secret\n");
  EXPECT_EQ(unknown.iExit, 1) << unknown.sOut;
  EXPECT_NE(unknown.sOut.find("Read:         no:  Invalid input detected at '^' marker."), std::string::npos)
      << unknown.sOut;

  tRun refused = Ctl(base + " --password-stdin --json", "wrong\n");
  EXPECT_EQ(refused.iExit, 1);
  // A refused login gives this one line and no record, even with --json.
  EXPECT_EQ(refused.sOut, "Failed to authenticate to '127.0.0.1' as 'monitor' [iRC=0]\n");
  // Without a password given, the refusal says how to give one.
  tRun noPassword = Ctl(base);
  EXPECT_EQ(noPassword.iExit, 1);
  EXPECT_NE(noPassword.sOut.find("--password-stdin reads it from the first line of stdin"), std::string::npos)
      << noPassword.sOut;

  // The port is kept before Stop() so that the next call goes to an address where the device no
  // longer listens.
  const int port = device.Port();
  device.Stop();
  tRun unreachable =
      Ctl("show-int --device 127.0.0.1:" + std::to_string(port) + " --interface gi5/34 --json");
  EXPECT_EQ(unreachable.iExit, 1);
  EXPECT_NE(unreachable.sOut.find("127.0.0.1:" + std::to_string(port)), std::string::npos)
      << unreachable.sOut;
  // The password never shows.
  for (const tRun* r : {&good, &unknown, &refused}) EXPECT_EQ(r->sOut.find("secret"), std::string::npos);
}

// Over SSH: a device whose host key is not known is refused with its fingerprint and the
// command that trusts it; trust-host prints the fingerprint and records the key; then the
// reading is the one telnet gives. Another key recorded is kept unless --replace.
TEST_F(CtlDeviceTest, ShowIntOverSshAfterTrustHost) {
  SimDevice::Server device(SshConfig(dir));
  device.StartSsh();
  // Worked out from the key file itself, so the program's output is checked against an independent
  // value.
  const std::string fingerprint = TestSupport::SshFingerprint(dir / "host_key");
  const std::string showInt = "show-int --device " + device.SshAddress() +
                              " --interface gi5/34 --user monitor --password-stdin --json";
  // Serves twice: as the command to run, and as the text that the refusal must offer to the user.
  const std::string trust = "trust-host --device " + device.SshAddress();

  const tRun before = Ctl(showInt, "secret\n");
  EXPECT_EQ(before.iExit, 3) << before.sOut;  // refused for safety
  EXPECT_NE(before.sOut.find("ssh-ed25519 " + fingerprint), std::string::npos) << before.sOut;
  EXPECT_NE(before.sOut.find("larkspanctl " + trust), std::string::npos) << before.sOut;
  // Waits until every accepted connection has ended. Only then is the count of login requests
  // final; read earlier, it could be 0 merely because a request was still on its way.
  EXPECT_TRUE(WaitUntil([&] { return device.SessionsEnded() == device.Connections(); }));
  EXPECT_EQ(device.SshAuthRequests(), 0) << "the password went to a device that was not verified";

  const tRun trusted = Ctl(trust);
  EXPECT_EQ(trusted.iExit, 0) << trusted.sOut;
  EXPECT_EQ(trusted.sOut, device.SshHostPort() + " ssh-ed25519 " + fingerprint +
                              "\nThe key is now recorded in " + KnownHosts() + "\n");
  // The same command as before the trust: the recorded key is what turns exit status 3 into 0.
  const tRun after = Ctl(showInt, "secret\n");
  EXPECT_EQ(after.iExit, 0) << after.sOut;
  EXPECT_EQ(
      after.sOut,
      "{\"sHost\":\"127.0.0.1\",\"sIntf\":\"gi5/34\",\"sDescription\":\"uplink to core\",\"sIPAddress\":\"\","
      "\"iBytesIn\":1000000,\"iBytesOut\":2000000,\"iInputRate\":0,\"iOutputRate\":0,\"sRateInterval\":\"5 "
      "minute\","
      "\"sReliability\":\"255/255\",\"sTxLoad\":\"1/255\",\"dTxLoad\":1,\"sRxLoad\":\"1/255\",\"dRxLoad\":1,"
      "\"bIsUp\":true,\"iDuplex\":0,\"sSpeed\":\"1000Mb/s\",\"bValid\":true,\"sTrace\":\"\"}\n");
  // Trusting a key that is already recorded is a success, so the command can be repeated.
  const tRun again = Ctl(trust);
  EXPECT_EQ(again.iExit, 0) << again.sOut;
  EXPECT_NE(again.sOut.find("already recorded"), std::string::npos) << again.sOut;

  TestSupport::MakeSshKey(dir / "other");
  const std::string pub = TestSupport::ReadFile(dir / "other.pub");
  // Replaces the whole file with a different key for this device. The bracketed host with a port
  // is how OpenSSH's known-hosts format writes a port other than 22.
  TestSupport::WriteFile(KnownHosts(), "[127.0.0.1]:" + std::to_string(device.SshPort()) + " " + pub, 0600);
  // A key that differs from the recorded one is refused with the same status as an unknown key,
  // but with its own wording.
  const tRun changed = Ctl(showInt, "secret\n");
  EXPECT_EQ(changed.iExit, 3) << changed.sOut;
  EXPECT_NE(changed.sOut.find("has changed"), std::string::npos) << changed.sOut;
  const tRun kept = Ctl(trust);
  EXPECT_EQ(kept.iExit, 3) << kept.sOut;
  EXPECT_NE(kept.sOut.find("--replace"), std::string::npos) << kept.sOut;
  // The refused command must leave the recorded key in the file; checking the message alone would
  // not show that.
  EXPECT_NE(TestSupport::ReadFile(KnownHosts()).find(pub), std::string::npos);
  const tRun replaced = Ctl(trust + " --replace");
  EXPECT_EQ(replaced.iExit, 0) << replaced.sOut;
  // Reads the device once more, which shows that --replace recorded the key the device really
  // presents.
  EXPECT_EQ(Ctl(showInt, "secret\n").iExit, 0);
  for (const tRun* r : {&before, &after, &changed}) EXPECT_EQ(r->sOut.find("secret"), std::string::npos);
}

TEST_F(CtlDeviceTest, ShowIntAgainstAStalledDeviceEndsWithATimedOutTrace) {
  SimDevice::tConfig c = SwitchConfig();
  // The login goes through; the device falls silent once the show command is sent.
  c.Faults.sStallAt = "show";
  SimDevice::Server device(c);
  device.Start();
  // Uses the short read time-out, because the test has to sit through it in full.
  tRun r = Ctl(
      "show-int --device " + device.Address() + " --interface gi5/34 --user monitor --password-stdin --json",
      "secret\n", kShortTimeoutMs);
  EXPECT_EQ(r.iExit, 1) << r.sOut;
  // Unlike a refused login, a time-out after the login still yields a record: bValid is false and
  // the trace carries the reason.
  EXPECT_NE(r.sOut.find("\"bValid\":false"), std::string::npos) << r.sOut;
  EXPECT_NE(r.sOut.find("timed out"), std::string::npos) << r.sOut;
  EXPECT_NE(r.sOut.find("(ELinkTimeout)"), std::string::npos) << r.sOut;
}

// Devices that lie, flood or hang up mid-way: show-int ends with a clear trace and an
// output of bounded size, and its JSON is valid JSON in valid UTF-8.
TEST_F(CtlDeviceTest, ShowIntAgainstHostileDevices) {
  // One fault, the exit status it leads to and a text the output must hold. Exit status 0 means
  // the reading survives the fault, as with the undecodable bytes in a description.
  struct Row {
    const char* name;
    // Changes a configuration made afresh for the row, so it sets only what differs from a healthy
    // switch.
    std::function<void(SimDevice::tConfig&)> fault;
    int exit;
    std::string says;  // found in the output
  } rows[] = {
      {"a description with bytes that are not UTF-8",
       [](SimDevice::tConfig& c) { c.Faults.bInvalidUtf8 = true; }, 0,
       "\"sDescription\":\"uplink to core bad \\u00f5\\u0080\\u0080\\u00ff\\u00bf\\u00bf\\u00c0\\u00af\""},
      {"endless bytes after show int", [](SimDevice::tConfig& c) { c.Faults.sFloodAt = "show"; }, 1,
       "(ELinkOverflow) [Cisco.GetInterfaceAttributes] [Intf=gi5/34] [iTrace=1215]"},
      {"endless lines holding a hash",
       [](SimDevice::tConfig& c) {
         c.Faults.sFloodAt = "show-output";
         // The switch's prompt also ends in a hash, so a reader that took any "#" for the prompt
         // would stop at the first of these lines. The expected overflow shows that it reads on
         // until its limit.
         c.Faults.sFloodText = "x # y\r\n";
       },
       1, "(ELinkOverflow) [Cisco.GetInterfaceAttributes] [Intf=gi5/34] [iTrace=1215]"},
      {"binary garbage after show int",
       [](SimDevice::tConfig& c) {
         c.Faults.sFloodAt = "show";
         // The explicit length keeps the zero bytes, where the plain C-string constructor would
         // stop at the first. Nine bytes are written out and the literal's own terminator makes
         // ten, so each repetition ends in two zeros.
         c.Faults.sFloodText = std::string("\x01\x1b[2J\xf5\x80\x80\0", 10);
       },
       1, "\\u0001\\u001b[2J\\u00f5\\u0080\\u0080\\u0000"},
      {"a negative input counter", [](SimDevice::tConfig& c) { c.Faults.sBytesInText = "-5"; }, 1,
       "'-5' is not a valid byte counter: it is negative (EConvertError) [Cisco.GetInterfaceAttributes] "
       "[Intf=gi5/34] [iTrace=1250]"},
      {"the link closes after en", [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "enable"; }, 1,
       "(ELinkClosed) [Cisco.LoginToDevice] [Step=en]\""},
      {"the link closes after the enable password",
       [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "enable-password"; }, 1,
       "(ELinkClosed) [Cisco.LoginToDevice] [Step=enable password]\""},
      {"the link closes after terminal length",
       [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "terminal-length"; }, 1,
       "(ELinkClosed) [Cisco.LoginToDevice] [Step=terminal length]\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new configuration and a new server for each row keep one fault from leaking into the next.
    SimDevice::tConfig c = SwitchConfig();
    row.fault(c);
    SimDevice::Server device(c);
    device.Start();
    tRun r = Ctl("show-int --device " + device.Address() +
                     " --interface gi5/34 --user monitor --password-stdin --json",
                 "secret\n");
    EXPECT_EQ(r.iExit, row.exit) << r.sOut.substr(0, 2000);
    EXPECT_NE(r.sOut.find(row.says), std::string::npos) << r.sOut.substr(0, 2000);
    // The flood has no end, so the trace must quote only part of it: the output stays under 131072
    // bytes.
    EXPECT_LT(r.sOut.size(), 128u * 1024);
    EXPECT_TRUE(LarkspanLib::IsValidUtf8(r.sOut));
    EXPECT_NO_THROW(MiniJson::Parser(r.sOut).Parse()) << r.sOut.substr(0, 2000);
  }

  // Garbage after the password: a failed login, which says where it failed.
  SimDevice::tConfig c = SwitchConfig();
  // The flood starts before a prompt is seen, so this case fails in the login and prints plain
  // lines rather than a record.
  c.Faults.sFloodAt = "password";
  SimDevice::Server device(c);
  device.Start();
  tRun r =
      Ctl("show-int --device " + device.Address() + " --interface gi5/34 --user monitor --password-stdin",
          "secret\n");
  EXPECT_EQ(r.iExit, 1);
  // rfind() with position 0 can match only at the very start, so this is a "starts with" test.
  // Together with the check of the ending it leaves open how much of the garbage is quoted in
  // between.
  EXPECT_EQ(
      r.sOut.rfind("Failed to authenticate to '127.0.0.1' as 'monitor' [iRC=0]\nCisco.LoginToDevice. ", 0),
      0u)
      << r.sOut;
  EXPECT_TRUE(std::string_view(r.sOut).ends_with("(ELinkOverflow) [Cisco.LoginToDevice] [Step=prompt]\n"))
      << r.sOut;
}

TEST_F(CtlDeviceTest, PollUsesTheSavedSlotAndMovesItsCounters) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  // The store is still empty, so there is no slot 3 to poll.
  tRun none = Ctl("poll --slot 3");
  EXPECT_EQ(none.iExit, 1);

  tRun saved = SaveSlot3(device);
  ASSERT_EQ(saved.iExit, 0) << saved.sOut;

  // Neither device nor user nor password is given: all of them come from the slot just saved.
  tRun polled = Ctl("poll --slot 3 --json");
  EXPECT_EQ(polled.iExit, 0) << polled.sOut;
  // On the first poll the previous counters are the new slot's 0 while the current ones take the
  // device's values. sDevice keeps the port, unlike sHost in show-int. The match stops at
  // dtLastPolled, whose value depends on the clock.
  EXPECT_NE(
      polled.sOut.find("\"sDescription\":\"uplink to core\",\"sDevice\":\"" + device.Address() +
                       "\",\"sInterface\":\"gi5/34\",\"iBytesIn\":1000000,\"iBytesInPrev\":0,"
                       "\"iBytesOut\":2000000,\"iBytesOutPrev\":0,\"sUser\":\"monitor\",\"dtLastPolled\":"),
      std::string::npos)
      << polled.sOut;
  // Checked apart from the rest because the time of the poll stands in between; the closing brace
  // shows that this field is the last.
  EXPECT_NE(polled.sOut.find(",\"sRateInterval\":\"5 minute\"}"), std::string::npos) << polled.sOut;
  EXPECT_EQ(polled.sOut.find("secret"), std::string::npos);
  // Shows from the device's side that the interface saved in the slot is the one that was asked
  // for.
  EXPECT_EQ(device.Received().back(), "show int gi5/34");
}

// An interface whose rates average over 30 seconds (load-interval 30, no "5 minute" line)
// is read whole: show-int and poll say which interval its rates cover.
TEST_F(CtlDeviceTest, RatesOfAnotherIntervalAreReadAndNamed) {
  SimDevice::tConfig c = SwitchConfig();
  c.Interfaces[0].iLoadInterval = 30;
  // The simulated rate is in bytes per second and the output in bits: 1000 * 8 gives the 8000
  // bit/s expected below.
  c.Interfaces[0].iRateIn = 1000;
  SimDevice::Server device(c);
  device.Start();

  tRun shown =
      Ctl("show-int --device " + device.Address() + " --interface gi5/34 --user monitor --password-stdin",
          "secret\n");
  EXPECT_EQ(shown.iExit, 0) << shown.sOut;
  EXPECT_NE(shown.sOut.find("Input rate:   8000 bit/s\n"), std::string::npos) << shown.sOut;
  EXPECT_NE(shown.sOut.find("Rates over:   30 second\n"), std::string::npos) << shown.sOut;

  ASSERT_EQ(SaveSlot3(device).iExit, 0);
  // Polled in both forms, since the JSON record and the labelled text must each name the interval.
  tRun polled = Ctl("poll --slot 3 --json");
  EXPECT_EQ(polled.iExit, 0) << polled.sOut;
  EXPECT_NE(polled.sOut.find(",\"sRateInterval\":\"30 second\"}"), std::string::npos) << polled.sOut;
  tRun text = Ctl("poll --slot 3");
  EXPECT_EQ(text.iExit, 0) << text.sOut;
  EXPECT_NE(text.sOut.find("Rates over:   30 second\n"), std::string::npos) << text.sOut;
}

// A reply that does not parse is no success, though the poll moves the counters along.
TEST_F(CtlDeviceTest, PollFailsWhenTheReplyDoesNotParse) {
  SimDevice::tConfig c = SwitchConfig();
  // The switch prints this text where the input counter belongs, so the login and the command
  // succeed and only the parsing fails.
  c.Faults.sBytesInText = "-5";
  SimDevice::Server device(c);
  device.Start();
  tRun saved = SaveSlot3(device);
  ASSERT_EQ(saved.iExit, 0) << saved.sOut;

  tRun polled = Ctl("poll --slot 3 --json");
  // The record is still printed; the exit status and the message are what tell a script that the
  // reading failed.
  EXPECT_EQ(polled.iExit, 1) << polled.sOut;
  // The rejected text is not carried over: the input counter stays 0, not -5.
  EXPECT_NE(polled.sOut.find("\"iBytesIn\":0,\"iBytesInPrev\":0,"), std::string::npos) << polled.sOut;
  EXPECT_NE(
      polled.sOut.find("The interface status was not read: Cisco.GetInterfaceAttributes. '-5' is not a valid "
                       "byte counter: it is negative (EConvertError)"),
      std::string::npos)
      << polled.sOut;
}

// The text form: labelled lines a person reads (the JSON form above keeps the record's own
// field names).
TEST_F(CtlDeviceTest, ShowIntAndPollPrintLabelledLines) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  tRun shown =
      Ctl("show-int --device " + device.Address() + " --interface gi5/34 --user monitor --password-stdin",
          "secret\n");
  EXPECT_EQ(shown.iExit, 0) << shown.sOut;
  // The spaces after each label are part of the match, so the column in which the values start is
  // checked too.
  for (const char* line : {"Device:       127.0.0.1\n", "Description:  uplink to core\n",
                           "Status:       up, line protocol up\n", "Duplex:       full\n",
                           "Bytes in:     1000000 bytes\n", "Input rate:   0 bit/s\n", "Read:         yes\n"})
    EXPECT_NE(shown.sOut.find(line), std::string::npos) << line << shown.sOut;
  // The record's field names belong to the JSON form and must not slip into the text.
  for (const char* name : {"sHost", "iBytesIn", "bIsUp", "iDuplex"})
    EXPECT_EQ(shown.sOut.find(name), std::string::npos) << name;

  ASSERT_EQ(SaveSlot3(device).iExit, 0);
  tRun polled = Ctl("poll --slot 3");
  EXPECT_EQ(polled.iExit, 0) << polled.sOut;
  // "before" is the value that the JSON form calls iBytesInPrev.
  EXPECT_NE(polled.sOut.find("Bytes in:     1000000 bytes (before: 0)\n"), std::string::npos) << polled.sOut;
  // The time of the poll as a date and a time of day, not a day number.
  const size_t at = polled.sOut.find("Last polled:  ");
  // Has to stop the test on failure, because substr() throws when it is given npos.
  ASSERT_NE(at, std::string::npos) << polled.sOut;
  // Only the shape is checked, as the time itself changes with each run. The newline right after
  // the seconds rules out a fraction or a time zone.
  EXPECT_TRUE(std::regex_search(polled.sOut.substr(at), std::regex("^Last polled:  \\d{4}-\\d{2}-\\d{2} "
                                                                   "\\d{2}:\\d{2}:\\d{2}\n")))
      << polled.sOut;
  EXPECT_EQ(polled.sOut.find("dtLastPolled"), std::string::npos);
}

// A device that asks for an enable password that is not configured, or refuses the one
// that is, is said at once in one line that names the setting: no wait runs out (the read
// time-out here is longer than the test may take).
TEST_F(CtlDeviceTest, AnEnablePasswordMissingOrRefusedIsSaidAtOnce) {
  struct Row {
    const char* name;
    // Empty means that the variable is set to nothing, which the program must treat as no password
    // configured.
    const char* configured;  // LARKSPAN_ENABLE_PASSWORD
    const char* says;
  } rows[] = {
      {"none configured", "",
       " asks for an enable password and none is configured: set device.enable_password (or "
       "LARKSPAN_ENABLE_PASSWORD)\n"},
      {"a wrong one", "wrong",
       " refused the enable password: check device.enable_password (or LARKSPAN_ENABLE_PASSWORD)\n"},
  };
  // 3600000 ms is one hour, so an answer that relied on the read time-out would hang the test
  // instead of passing late.
  constexpr int kLongerThanTheTestMs = 3600000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimDevice::Server device(SwitchConfig());
    device.Start();
    // Saved with the fixture's default enable password, since only the two commands that follow
    // are meant to run with the row's value.
    ASSERT_EQ(SaveSlot3(device).iExit, 0);
    const tRun shown =
        Ctl("show-int --device " + device.Address() + " --interface gi5/34 --user monitor --password-stdin",
            "secret\n", kLongerThanTheTestMs, row.configured);
    EXPECT_EQ(shown.iExit, 1);
    // The whole output must be this one line; for "poll" below it is enough that the line appears.
    EXPECT_EQ(shown.sOut, "larkspanctl: " + device.Address() + row.says);
    const tRun polled = Ctl("poll --slot 3", "", kLongerThanTheTestMs, row.configured);
    EXPECT_EQ(polled.iExit, 1);
    EXPECT_NE(polled.sOut.find("larkspanctl: " + device.Address() + row.says), std::string::npos)
        << polled.sOut;
    EXPECT_EQ(polled.sOut.find("letmein"), std::string::npos);
  }
}

// save changes only what it is given (an empty text clears a value), keeps the stored
// password unless a new one comes on stdin, and prints what it stored, never the password.
TEST_F(CtlDeviceTest, SaveChangesOnlyTheValuesGiven) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  const tRun full = SaveSlot3(device);
  ASSERT_EQ(full.iExit, 0) << full.sOut;
  // With every value given, the full listing is compared. The password shows up only as "set".
  EXPECT_EQ(full.sOut, "Slot 3 saved:\n  Device:      " + device.Address() +
                           "\n  Interface:   gi5/34\n  User:        monitor\n  Output Path: " + dir.Path() +
                           "\n  Password:    set (stored scrambled)\n");

  // Names the interface alone and sends nothing on stdin, so the other four values must come back
  // from the store unchanged.
  const tRun one = Ctl("save --slot 3 --interface gi5/35");
  ASSERT_EQ(one.iExit, 0) << one.sOut;
  EXPECT_NE(one.sOut.find("  Device:      " + device.Address() +
                          "\n  Interface:   gi5/35\n  User:        monitor\n"
                          "  Output Path: " +
                          dir.Path() + "\n  Password:    set (stored scrambled)\n"),
            std::string::npos)
      << one.sOut;
  // Reads the store through another command, so the change is seen where it is kept and not only
  // in what "save" printed. Slot 3 lives under the key Interface3, and the single quotes keep the
  // shell from consuming the backslashes.
  const tRun query = Ctl("reg query 'HKLM\\SOFTWARE\\\\LarkspanSrvc\\Interface3'");
  EXPECT_NE(query.sOut.find(device.Address()), std::string::npos) << query.sOut;
  EXPECT_NE(query.sOut.find("gi5/35"), std::string::npos) << query.sOut;
  // The stored password still logs in.
  const tRun back = Ctl("save --slot 3 --interface gi5/34");
  // Puts back the interface that the other device tests read, so a failure of the poll that
  // follows would point to the password.
  ASSERT_EQ(back.iExit, 0);
  // Two saves without a password have gone by; had either cleared it, this login would be refused.
  EXPECT_EQ(Ctl("poll --slot 3 --json").iExit, 0);

  // The shell turns '' into an empty argument, which differs from leaving --user out: the value is
  // cleared rather than kept.
  const tRun cleared = Ctl("save --slot 3 --user ''");
  EXPECT_NE(cleared.sOut.find("  User:        \n"), std::string::npos) << cleared.sOut;
  for (const tRun* r : {&full, &one, &back, &cleared}) EXPECT_EQ(r->sOut.find("secret"), std::string::npos);
}

}  // namespace
