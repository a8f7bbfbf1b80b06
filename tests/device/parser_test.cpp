// GetInterfaceAttributes against the simulated switch: captured replies of real devices
// (fixtures/ with their expected values), device errors, "#" and "%" inside the
// output, failures and their trace texts.
#include <gtest/gtest.h>

#include "device/cisco.h"
#include "device_fixture.h"
#include "mini_json.h"
#include "support/text_parse.h"

using namespace DeviceTest;
using Cisco::tIntfAttributes;

namespace {

// Real "show interfaces" replies with the values expected of them (cases.json says how they
// were made and where each capture comes from).
std::string FixturesDir() { return TestSupport::SourceDir() + "/tests/device/fixtures/show_interfaces/"; }

std::string CrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A switch at "#" whose interface `name` prints `output` verbatim (or the generated output
// when empty).
SimDevice::tConfig ConfigWithOutput(const std::string& name, const std::string& output) {
  SimDevice::tConfig c = SwitchConfig();
  c.bPrivileged = true;
  c.Interfaces[0].sName = name;
  c.Interfaces[0].sOutput = output;
  return c;
}

// Logs in and parses `intf`; the link stays for the caller to look at.
struct Parsed {
  SimDevice::Server device;
  PlatformFixture f;
  std::unique_ptr<Platform::DeviceLink> link;
  tIntfAttributes attrs;
  Parsed(const SimDevice::tConfig& config, const std::string& intf, int readTimeoutMs = kReadTimeoutMs)
      : device(config), f(readTimeoutMs) {
    device.Start();
    link = OpenTo(device, readTimeoutMs);
    EXPECT_EQ(Cisco::LoginToDevice(f.p, *link, config.sUser, config.sPassword), 4);
    Cisco::GetInterfaceAttributes(*link, intf, attrs);
  }
};

// The generated reply of a switch whose output is `output`: echo, output, prompt.
std::string Reply(const std::string& intf, const std::string& output) {
  return "show int " + intf + "\r\n" + CrLf(output) + "sw1#";
}

TEST(ParserFixtures, EachCapturedReplyGivesTheExpectedFields) {
  std::string casesText = TestSupport::ReadFile(FixturesDir() + "cases.json");
  ASSERT_FALSE(casesText.empty()) << "fixtures not found in " << FixturesDir();
  MiniJson::Value cases = MiniJson::Parse(casesText)["cases"];
  ASSERT_GE(cases.items.size(), 5u);
  for (const auto& c : cases.items) {
    const std::string file = c["file"].text;
    SCOPED_TRACE(file);
    const MiniJson::Value& e = c["expected"];
    const std::string intf = c["interfaces_in_output"].items.at(0).text;
    std::string raw = TestSupport::ReadFile(FixturesDir() + file);
    ASSERT_FALSE(raw.empty());

    Parsed r(ConfigWithOutput(intf, raw), intf);
    const tIntfAttributes& a = r.attrs;

    auto textOr = [](const MiniJson::Value& v) { return v.IsNull() ? std::string() : v.text; };
    EXPECT_EQ(a.sHost, "127.0.0.1");
    EXPECT_EQ(a.sIntf, intf);
    EXPECT_EQ(a.sDescription, textOr(e["description"]));
    EXPECT_EQ(a.sIPAddress, textOr(e["ip_address"]));
    EXPECT_EQ(a.sReliability, textOr(e["reliability"]));
    EXPECT_EQ(a.sTxLoad, textOr(e["txload"]));
    EXPECT_EQ(a.sRxLoad, textOr(e["rxload"]));
    EXPECT_EQ(a.dTxLoad,
              LarkspanLib::SafeStrToFloat(textOr(e["txload"]).substr(0, textOr(e["txload"]).find('/'))));
    EXPECT_EQ(a.iBytesIn, e["bytes_in"].Int());
    EXPECT_EQ(a.iBytesOut, e["bytes_out"].Int());
    const std::string duplex = e["duplex"].text;
    const int expectDuplex = duplex == "Full" ? 0 : duplex == "Half" ? 1 : duplex == "Auto" ? 2 : -1;
    EXPECT_TRUE(a.bValid) << a.sTrace;
    EXPECT_EQ(a.sTrace, "");
    if (e["rate_in_5min"].IsNull()) {
      // Another averaging interval (the interface's load-interval): its rates.
      EXPECT_EQ(a.iInputRate, e["rate_in"].Int());
      EXPECT_EQ(a.iOutputRate, e["rate_out"].Int());
      EXPECT_EQ(a.sRateInterval, e["rate_interval"].text);
    } else {
      EXPECT_EQ(a.iInputRate, e["rate_in_5min"].Int());
      EXPECT_EQ(a.iOutputRate, e["rate_out_5min"].Int());
      EXPECT_EQ(a.sRateInterval, "5 minute");
    }
    EXPECT_EQ(a.bIsUp, e["is_up"].b);
    EXPECT_EQ(a.iDuplex, expectDuplex);
    EXPECT_EQ(a.sSpeed, textOr(e["speed"]));
  }
}

// The line protocol as the interface's status line gives it, beside bIsUp (" is up"
// anywhere): captured replies of real devices and the simulated switch's states.
TEST(Parser, LineProtocolOfTheStatusLine) {
  struct Row {
    const char* name;
    std::string file;   // a capture, or "" for the simulated switch in sState
    std::string intf;   // the capture's interface
    std::string state;  // SimDevice::tInterface::sState
    bool bIsUp;
    bool bLineProtocolUp;
    std::string description = "";
  } rows[] = {
      {"captured up, up with a blank at the line end", "xe_csr_gi_no_desc_with_log_and_prompt.txt",
       "GigabitEthernet3", "", true, true},
      {"captured up, down (suspended)", "xe_gi_up_protocol_down_suspended.txt", "GigabitEthernet1/0/2", "",
       true, false},
      {"captured down, down", "xe_fa_mgmt_half_duplex_down.txt", "FastEthernet1", "", false, false},
      {"captured serial up, up at the line end", "xe_serial_x25.txt", "Serial0/3/1", "", true, true},
      {"simulated up (connected)", "", kIntf, "up", true, true},
      {"simulated up, down (suspended)", "", kIntf, "up-protocol-down", true, false},
      {"simulated administratively down", "", kIntf, "admin-down", false, false},
      {"simulated down (notconnect)", "", kIntf, "down", false, false},
      {"a description that quotes an up line protocol", "", kIntf, "down", true, false,
       "alarm when line protocol is up"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDevice::tConfig c =
        ConfigWithOutput(row.intf, row.file.empty() ? "" : TestSupport::ReadFile(FixturesDir() + row.file));
    if (!row.state.empty()) c.Interfaces[0].sState = row.state;
    if (!row.description.empty()) c.Interfaces[0].sDescription = row.description;
    Parsed r(c, row.intf);
    EXPECT_TRUE(r.attrs.bValid) << r.attrs.sTrace;
    EXPECT_EQ(r.attrs.bIsUp, row.bIsUp);
    EXPECT_EQ(r.attrs.bLineProtocolUp, row.bLineProtocolUp);
  }
}

// A plain reply around the given lines (no "%" and no "#" of its own).
std::string Output(const std::string& extraTop, const std::string& duplexLine, const std::string& loads) {
  return "GigabitEthernet1 is up, line protocol is up\n" + extraTop + "     reliability 255/255, " + loads +
         "\n" + duplexLine +
         "  5 minute input rate 3000 bits/sec, 2 packets/sec\n"
         "  5 minute output rate 4000 bits/sec, 3 packets/sec\n"
         "     10 packets input, 1100 bytes, 0 no buffer\n"
         "     20 packets output, 2200 bytes, 0 underruns\n";
}

TEST(Parser, DuplexOrderAndLoads) {
  struct Row {
    const char* name;
    std::string duplexLine;
    int duplex;
    std::string speed;
  } rows[] = {
      // The speed follows the first "-duplex, " of the reply, whichever word it ends.
      {"full before half", "  Half-duplex, 10Mb/s, x\n  Full-duplex, 1000Mb/s, y\n", 0, "10Mb/s"},
      {"half before auto", "  Auto-duplex, Auto-speed, x\n  Half-duplex, 10Mb/s, y\n", 1, "Auto-speed"},
      {"auto only", "  Auto-duplex, 100Mb/s, media\n", 2, "100Mb/s"},
      {"other spelling counts as none", "  Full Duplex, 1000Mbps, link type is auto\n", -1, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Parsed r(ConfigWithOutput("GigabitEthernet1", Output("", row.duplexLine, "txload 1/255, rxload 0/255")),
             "gi1");
    EXPECT_TRUE(r.attrs.bValid) << r.attrs.sTrace;
    EXPECT_EQ(r.attrs.iDuplex, row.duplex);
    EXPECT_EQ(r.attrs.sSpeed, row.speed);
    EXPECT_EQ(r.attrs.sTxLoad, "1/255");
    EXPECT_EQ(r.attrs.dTxLoad, 1.0);
    EXPECT_EQ(r.attrs.sRxLoad, "0/255");
    EXPECT_EQ(r.attrs.dRxLoad, 0.0);
    EXPECT_EQ(r.attrs.iBytesIn, 1100);
    EXPECT_EQ(r.attrs.iBytesOut, 2200);
    EXPECT_EQ(r.attrs.iInputRate, 3000);
    EXPECT_EQ(r.attrs.iOutputRate, 4000);
  }
}

// The rates of the interval the device averages over: the "5 minute" lines wherever the
// reply has them, else the first lines of another interval (an interface's load-interval);
// the record is valid either way and says which interval its rates cover.
TEST(Parser, RatesOfTheIntervalTheDeviceAverages) {
  const std::string counters =
      "     10 packets input, 1100 bytes, 0 no buffer\n"
      "     20 packets output, 2200 bytes, 0 underruns\n";
  struct Row {
    const char* name;
    std::string rateLines;
    int64_t in, out;
    const char* interval;
  } rows[] = {
      {"30 second",
       "  30 second input rate 3000 bits/sec, 2 packets/sec\n  30 second output rate 4000 bits/sec\n", 3000,
       4000, "30 second"},
      {"1 minute", "  1 minute input rate 5 bits/sec, 0 packets/sec\n  1 minute output rate 6 bits/sec\n", 5,
       6, "1 minute"},
      {"5 minute after another interval",
       "  30 second input rate 1 bits/sec\n  30 second output rate 2 bits/sec\n"
       "  5 minute input rate 3 bits/sec\n  5 minute output rate 4 bits/sec\n",
       3, 4, "5 minute"},
      {"15 minute is not 5 minute",
       "  15 minute input rate 7 bits/sec\n  15 minute output rate 8 bits/sec\n"
       "  5 minute input rate 9 bits/sec\n  5 minute output rate 10 bits/sec\n",
       9, 10, "5 minute"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Parsed r(ConfigWithOutput("GigabitEthernet1",
                              "GigabitEthernet1 is up, line protocol is up\n" + row.rateLines + counters),
             "gi1");
    EXPECT_TRUE(r.attrs.bValid) << r.attrs.sTrace;
    EXPECT_EQ(r.attrs.iBytesIn, 1100);
    EXPECT_EQ(r.attrs.iBytesOut, 2200);
    EXPECT_EQ(r.attrs.iInputRate, row.in);
    EXPECT_EQ(r.attrs.iOutputRate, row.out);
    EXPECT_EQ(r.attrs.sRateInterval, row.interval);
  }
  // The simulated switch's own load-interval 30, and a reply without a rate line at all.
  SimDevice::tConfig config = SwitchConfig();
  config.bPrivileged = true;
  config.Interfaces[0].iLoadInterval = 30;
  config.Interfaces[0].iRateIn = 1000;
  Parsed thirty(config, "gi5/34");
  EXPECT_TRUE(thirty.attrs.bValid) << thirty.attrs.sTrace;
  EXPECT_EQ(thirty.attrs.iInputRate, 8000);
  EXPECT_EQ(thirty.attrs.sRateInterval, "30 second");
  Parsed none(
      ConfigWithOutput("GigabitEthernet1", "GigabitEthernet1 is up, line protocol is up\n" + counters),
      "gi1");
  EXPECT_FALSE(none.attrs.bValid);
  EXPECT_NE(none.attrs.sTrace.find("[iTrace=1270]"), std::string::npos) << none.attrs.sTrace;
  EXPECT_EQ(none.attrs.iBytesOut, 2200);
}

// "#" and "%" that are data, not a prompt or an error. The slow switch sends byte by byte,
// so that a piece of data can end right after a "#" of the output.
TEST(Parser, HashAndPercentInsideAGoodReply) {
  struct Row {
    const char* name;
    std::string description;
    std::string showHeader;
    bool slow;
  } rows[] = {
      {"hash inside a description", "core #1 uplink", "", true},
      {"description ending in hash", "to sw2#", "", true},
      {"prompt-like description", "sw9#", "", false},
      {"percent in a description", "50% of uplink", "", false},
      {"percent and hash in a header line", "uplink", "Load for five secs: 3%/0%; one minute: 2%\nbanner #",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDevice::tConfig c = ConfigWithOutput(kIntf, "");
    c.Interfaces[0].sDescription = row.description;
    c.sShowHeader = row.showHeader;
    c.Faults.bByteByByte = row.slow;
    Parsed r(c, "gi5/34");
    EXPECT_TRUE(r.attrs.bValid) << r.attrs.sTrace;
    EXPECT_EQ(r.attrs.sDescription, row.description);
    EXPECT_EQ(r.attrs.iBytesIn, 1000000);
    EXPECT_EQ(r.attrs.iBytesOut, 2000000);
    EXPECT_EQ(r.attrs.iDuplex, 0);
    EXPECT_EQ(r.attrs.sSpeed, "1000Mb/s");
    EXPECT_TRUE(r.attrs.bIsUp);
  }
}

TEST(Parser, DeviceErrorLines) {
  struct Row {
    const char* name;
    std::string intf;    // asked for
    std::string output;  // verbatim output of GigabitEthernet1, "" for the generated one
    std::string trace;
  } rows[] = {
      {"unknown interface", "gi9/99", "", " Invalid input detected at '^' marker."},
      {"error line after blanks", "gi1", "  % Interface GigabitEthernet1 not ready\n",
       " Interface GigabitEthernet1 not ready"},
      {"error line after a tab", "gi1", "\t% Interface GigabitEthernet1 not ready\n",
       " Interface GigabitEthernet1 not ready"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDevice::tConfig c = ConfigWithOutput("GigabitEthernet1", row.output);
    Parsed r(c, row.intf);
    EXPECT_FALSE(r.attrs.bValid);
    EXPECT_EQ(r.attrs.sTrace, row.trace);
    EXPECT_EQ(r.attrs.iBytesIn, 0);
    EXPECT_EQ(r.attrs.iBytesOut, 0);
    EXPECT_EQ(r.attrs.iDuplex, -1);
    EXPECT_FALSE(r.attrs.bIsUp);
    EXPECT_EQ(r.attrs.sHost, "127.0.0.1");
    EXPECT_EQ(r.attrs.sIntf, row.intf);
  }
}

TEST(Parser, MissingInputCounterLineFailsAt1250WithTheWholeTrace) {
  const std::string output =
      "GigabitEthernet1 is up, line protocol is up\n"
      "  Description: edge\n"
      "     reliability 255/255, txload 2/255, rxload 3/255\n"
      "  5 minute input rate 3000 bits/sec, 2 packets/sec\n";
  Parsed r(ConfigWithOutput("GigabitEthernet1", output), "gi1");

  EXPECT_FALSE(r.attrs.bValid);
  EXPECT_EQ(r.attrs.sTrace,
            "Cisco.GetInterfaceAttributes. '' is not a valid integer value (EConvertError) "
            "[Cisco.GetInterfaceAttributes] [Intf=gi1] [iTrace=1250] [sData=" +
                Reply("gi1", output) + "]");
  // Filled before the failure; the rest keep their initial values.
  EXPECT_EQ(r.attrs.sDescription, "edge");
  EXPECT_EQ(r.attrs.sTxLoad, "2/255");
  EXPECT_EQ(r.attrs.dRxLoad, 3.0);
  EXPECT_EQ(r.attrs.iInputRate, 0);
  EXPECT_EQ(r.attrs.iDuplex, -1);
}

TEST(Parser, LinkFailuresDuringTheReply) {
  struct Row {
    const char* name;
    std::function<void(SimDevice::tConfig&)> fault;
    int readTimeoutMs;
    const char* errorClass;
    const char* says;
    std::string data;  // how sData begins: the echo, and where the output was cut
  } rows[] = {
      {"closed before the output", [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "show"; }, kReadTimeoutMs,
       "(ELinkClosed)", "closed", "show int gi5/34\r\n]"},
      {"closed halfway through the output", [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "show-output"; },
       kReadTimeoutMs, "(ELinkClosed)", "closed", "show int gi5/34\r\nGigabitEthernet5/34 is up"},
      {"stalled after the login", [](SimDevice::tConfig& c) { c.Faults.sStallAt = "show"; }, kShortTimeoutMs,
       "(ELinkTimeout)", "timed out", "show int gi5/34\r\n]"},
      {"stalled halfway through the output", [](SimDevice::tConfig& c) { c.Faults.sStallAt = "show-output"; },
       kShortTimeoutMs, "(ELinkTimeout)", "timed out", "show int gi5/34\r\nGigabitEthernet5/34 is up"},
      // Each pause far shorter than the read time-out and a "#" on every line, so that every
      // wait for "#" ends soon, while the whole reply takes several time-outs: one deadline
      // bounds it all.
      {"trickling for longer than the read time-out, a # on every line",
       [](SimDevice::tConfig& c) {
         for (int i = 0; i < 150; ++i) c.Interfaces[0].sOutput += "  x # y\n";
         c.Faults.sTrickleAt = "show";
         c.Faults.iByteDelayMs = 5;  // 1350 bytes: over 5 s
       },
       2000, "(ELinkTimeout)", "timed out", "show int gi5/34\r\n  x # y\r\n  x # y\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDevice::tConfig c = ConfigWithOutput(kIntf, "");
    row.fault(c);
    Parsed r(c, "gi5/34", row.readTimeoutMs);
    const std::string& t = r.attrs.sTrace;
    EXPECT_FALSE(r.attrs.bValid);
    EXPECT_EQ(t.rfind("Cisco.GetInterfaceAttributes. ", 0), 0u) << t;
    EXPECT_NE(t.find(row.errorClass), std::string::npos) << t;
    EXPECT_NE(t.find(row.says), std::string::npos) << t;
    EXPECT_NE(t.find(r.device.Address()), std::string::npos) << t;
    EXPECT_NE(t.find("[Intf=gi5/34] [iTrace=1215]"), std::string::npos) << t;
    // What came before the failure is in sData.
    size_t data = t.find("[sData=");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(t.substr(data + 7, row.data.size()), row.data) << t;
    EXPECT_EQ(r.attrs.iBytesIn, 0);
  }
}

// A byte counter is never negative: one that is fails the parse at its step like any
// counter that does not convert; nothing else about the parse changes.
TEST(Parser, NegativeByteCountersFailAtTheirStep) {
  struct Row {
    const char* name;
    const char* in;
    const char* out;
    int step;  // 0: the parse is valid
    int64_t bytesIn, bytesOut;
  } rows[] = {
      {"negative input counter", "-5", "2200", 1250, 0, 0},
      {"negative output counter", "1100", "-5", 1260, 1100, 0},
      {"minus zero is zero", "-0", "2200", 0, 0, 2200},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string output = std::string("GigabitEthernet1 is up, line protocol is up\n") +
                               "  5 minute input rate 3000 bits/sec, 2 packets/sec\n"
                               "  5 minute output rate 4000 bits/sec, 3 packets/sec\n"
                               "     10 packets input, " +
                               row.in +
                               " bytes, 0 no buffer\n"
                               "     20 packets output, " +
                               row.out + " bytes, 0 underruns\n";
    Parsed r(ConfigWithOutput("GigabitEthernet1", output), "gi1");
    EXPECT_EQ(r.attrs.bValid, row.step == 0) << r.attrs.sTrace;
    EXPECT_EQ(r.attrs.iBytesIn, row.bytesIn);
    EXPECT_EQ(r.attrs.iBytesOut, row.bytesOut);
    if (row.step != 0) {
      EXPECT_NE(r.attrs.sTrace.find("'-5' is not a valid byte counter: it is negative (EConvertError)"),
                std::string::npos)
          << r.attrs.sTrace;
      EXPECT_NE(r.attrs.sTrace.find("[iTrace=" + std::to_string(row.step) + "]"), std::string::npos)
          << r.attrs.sTrace;
    }
  }
}

// A device that answers "show int" with no end (no prompt, or "#" only inside lines): the
// link's bound on the reply ends the wait, long before the read time-out, and the trace
// shows the reply's head and how long it grew, never all of it.
TEST(Parser, AFloodingReplyEndsAtTheLinksBoundWithAShortTrace) {
  struct Row {
    const char* name;
    const char* step;
    std::string text;
  } rows[] = {
      {"garbage without a prompt", "show", "garbage without a prompt "},
      {"endless lines with a hash", "show-output", "x # y\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDevice::tConfig c = ConfigWithOutput(kIntf, "");
    c.Faults.sFloodAt = row.step;
    c.Faults.sFloodText = row.text;
    Parsed r(c, "gi5/34", 600000);
    const std::string& t = r.attrs.sTrace;
    EXPECT_FALSE(r.attrs.bValid);
    EXPECT_NE(
        t.find("(ELinkOverflow) [Cisco.GetInterfaceAttributes] [Intf=gi5/34] [iTrace=1215] [sData=show int "
               "gi5/34\r\n"),
        std::string::npos)
        << t.substr(0, 500);
    EXPECT_NE(t.find(std::to_string(Platform::kDefaultMaxReplyBytes) + " bytes in answer to one line"),
              std::string::npos)
        << t.substr(0, 500);
    // The reply held: the bound and at most one piece of data beyond it.
    const size_t at = t.rfind("... (");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(at, t.find("[sData=") + 7 + Cisco::kMaxTraceDataBytes);
    const int64_t held = std::stoll(t.substr(at + 5));
    EXPECT_GT(held, Platform::kDefaultMaxReplyBytes);
    EXPECT_LE(held, Platform::kDefaultMaxReplyBytes + 65536);
    EXPECT_EQ(t.substr(t.size() - 15), " bytes in all)]");
  }
}

TEST(Parser, EmptyInterfaceNameSendsNothingAndTouchesNothingElse) {
  SimDevice::Server device(ConfigWithOutput(kIntf, ""));
  device.Start();
  PlatformFixture f;
  auto link = OpenTo(device);
  ASSERT_EQ(Cisco::LoginToDevice(f.p, *link, "monitor", "secret"), 4);
  size_t linesBefore = device.Received().size();
  tIntfAttributes a;
  a.sDescription = "kept";
  a.iBytesIn = 77;
  a.bValid = true;

  Cisco::GetInterfaceAttributes(*link, "", a);

  EXPECT_EQ(a.sTrace, "[Cisco.GetInterfaceAttributes. Intf not specified]");
  EXPECT_FALSE(a.bValid);
  EXPECT_EQ(a.sDescription, "kept");
  EXPECT_EQ(a.iBytesIn, 77);
  // The link is still usable and nothing was sent: the next command is the next line.
  link->SendLine("show int gi5/34");
  link->WaitForText("sw1#");
  EXPECT_EQ(device.Received().size(), linesBefore + 1);
  EXPECT_EQ(device.Received().back(), "show int gi5/34");
}

TEST(Parser, LinkNotOpenGivesInitialRecordWithoutTrace) {
  auto link = Platform::NewDeviceLink("192.0.2.1:2323", kReadTimeoutMs);
  tIntfAttributes a;
  a.iBytesIn = 5;
  a.sTrace = "old";
  Cisco::GetInterfaceAttributes(*link, "gi5/34", a);
  EXPECT_FALSE(a.bValid);
  EXPECT_EQ(a.sTrace, "");
  EXPECT_EQ(a.sHost, "192.0.2.1");
  EXPECT_EQ(a.sIntf, "gi5/34");
  EXPECT_EQ(a.iBytesIn, 0);
  EXPECT_EQ(a.iDuplex, -1);
}

TEST(Parser, AdministrativelyDownIsNotUp) {
  SimDevice::tConfig c = ConfigWithOutput(kIntf, "");
  c.Interfaces[0].sState = "admin-down";
  Parsed r(c, "Gi5/34");
  EXPECT_TRUE(r.attrs.bValid) << r.attrs.sTrace;
  EXPECT_FALSE(r.attrs.bIsUp);
}

}  // namespace
