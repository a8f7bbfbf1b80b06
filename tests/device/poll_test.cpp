// PollSlot and the description button against the simulated switch.
#include "device/poll.h"

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "support/errors.h"

using namespace DeviceTest;
using Settings::Slots;

namespace {

// Fixture for tests that poll one slot against a simulated switch. StartDevice has to come before
// SetUpSlot, which takes the address from the running server. SetUpSlot writes into the global
// Slots table, and PollSlot then finds its settings there by slot number.
class PollTest : public ::testing::Test {
 protected:
  // May be called again within a test: the new server is built first, then the assignment destroys
  // the one before it. The loops over rows rely on this to get a fresh device for each row.
  void StartDevice(SimDevice::tConfig config) {
    device = std::make_unique<SimDevice::Server>(std::move(config));
    device->Start();
  }
  // Slot 2 set up for the device, with counters of an earlier poll.
  Settings::tLarkspanRec& SetUpSlot() {
    // A reference into the global table, so a test sees what PollSlot writes. The four counters
    // differ so that a shift shows: after one a Prev field holds 400 or 800, without one it still
    // holds 300 or 700.
    Settings::tLarkspanRec& s = Slots[2];
    s.sDevice = device->Address();
    s.sInterface = "gi5/34";
    s.sUser = "monitor";
    s.sPassword = "secret";
    s.iBytesIn = 400;
    s.iBytesInPrev = 300;
    s.iBytesOut = 800;
    s.iBytesOutPrev = 700;
    s.sDescription = "old";
    return s;
  }
  PlatformFixture f;
  std::unique_ptr<SimDevice::Server> device;
};

TEST_F(PollTest, TwoPollsMoveThePairsAlong) {
  StartDevice(SwitchConfig());
  Settings::tLarkspanRec& s = SetUpSlot();

  // The current counters move into the Prev fields before the new reading replaces them: 400 goes
  // to iBytesInPrev, then 1000000 comes in.
  Cisco::PollSlot(f.p, 2);
  EXPECT_EQ(s.iBytesInPrev, 400);
  EXPECT_EQ(s.iBytesIn, 1000000);
  EXPECT_EQ(s.iBytesOutPrev, 800);
  EXPECT_EQ(s.iBytesOut, 2000000);
  EXPECT_EQ(s.sDescription, "uplink to core");
  EXPECT_EQ(s.dtLastPolled, 45000.25);

  // New counters and a later clock, so that the second poll can be told from the first: its Prev
  // values must be the 1000000 and 2000000 just read.
  device->SetCounters(kIntf, 1500000, 2600000);
  f.clock.tNow = 45000.5;
  Cisco::PollSlot(f.p, 2);
  EXPECT_EQ(s.iBytesInPrev, 1000000);
  EXPECT_EQ(s.iBytesIn, 1500000);
  EXPECT_EQ(s.iBytesOutPrev, 2000000);
  EXPECT_EQ(s.iBytesOut, 2600000);
  EXPECT_EQ(s.dtLastPolled, 45000.5);

  EXPECT_TRUE(f.window.Messages.empty());
  EXPECT_EQ(f.window.Cursor, (std::vector<std::string>{"arrow", "arrow"}));
  // Each poll logged in afresh and left without a command of its own.
  EXPECT_EQ(device->Connections(), 2);
  // The lines of one session in order: user and password, en with its own password, the page
  // length, the query. Comparing the whole list also shows that nothing else was sent.
  std::vector<std::string> once = {"monitor",        "secret", "en", "letmein", "terminal length 500",
                                   "show int gi5/34"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(device->Received(), twice);
}

TEST_F(PollTest, RefusedLoginShowsOneMessageAndKeepsTheCounters) {
  StartDevice(SwitchConfig());
  Settings::tLarkspanRec& s = SetUpSlot();
  s.sPassword = "wrong";
  // A copy, since s itself refers to the slot that the poll may change.
  Settings::tLarkspanRec before = s;

  Cisco::PollSlot(f.p, 2);

  EXPECT_EQ(f.window.Messages,
            (std::vector<std::string>{"Failed to authenticate to '127.0.0.1' as 'monitor' [iRC=0]"}));
  EXPECT_EQ(s.iBytesIn, before.iBytesIn);
  EXPECT_EQ(s.iBytesInPrev, before.iBytesInPrev);
  EXPECT_EQ(s.iBytesOut, before.iBytesOut);
  EXPECT_EQ(s.iBytesOutPrev, before.iBytesOutPrev);
  EXPECT_EQ(s.sDescription, "old");
  // The time of the poll is set even though the login was refused.
  EXPECT_EQ(s.dtLastPolled, 45000.25);
}

TEST_F(PollTest, UnreachableDeviceChangesOnlyTheTimeOfThePoll) {
  StartDevice(SwitchConfig());
  Settings::tLarkspanRec& s = SetUpSlot();
  device->Stop();  // nothing listens on its port any more
  Settings::tLarkspanRec before = s;

  Cisco::PollSlot(f.p, 2);

  // Only the time may differ, so the copy gets the expected one and the other fields are compared
  // as they were before the poll.
  before.dtLastPolled = 45000.25;
  EXPECT_EQ(s.iBytesIn, before.iBytesIn);
  EXPECT_EQ(s.iBytesInPrev, before.iBytesInPrev);
  EXPECT_EQ(s.iBytesOut, before.iBytesOut);
  EXPECT_EQ(s.iBytesOutPrev, before.iBytesOutPrev);
  EXPECT_EQ(s.sDescription, before.sDescription);
  EXPECT_EQ(s.dtLastPolled, before.dtLastPolled);
  EXPECT_TRUE(f.window.Messages.empty());
  EXPECT_TRUE(f.window.Cursor.empty());
}

// Once the login has succeeded, the pairs shift whatever the parse gives. A parse that fails early
// moves in 0 and an empty description; one that fails at the rate step keeps the counters and
// description read before it. The byte counts of that row also need more than 32 bits.
TEST_F(PollTest, FailedParsesStillMoveTheCountersAlong) {
  struct Row {
    const char* name;
    std::string intf;
    std::string output;  // verbatim output of GigabitEthernet5/34; "" generated
    int64_t in, out;
    std::string description;
  } rows[] = {
      {"device error", "gi9/99", "", 0, 0, ""},
      {"no interface name", "", "", 0, 0, ""},
      {"no rate line: counters parsed, fails at the rate", "gi5/34",
       "GigabitEthernet5/34 is up, line protocol is up\n  Description: lag\n"
       "     1490137110 packets input, 446358813719 bytes, 0 no buffer\n"
       "     989855804 packets output, 221910287793 bytes, 0 underruns\n",
       446358813719, 221910287793, "lag"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDevice::tConfig c = SwitchConfig();
    c.Interfaces[0].sOutput = row.output;
    StartDevice(c);
    // Restores 400 and 800 after the row before, and points the slot at the new server.
    Settings::tLarkspanRec& s = SetUpSlot();
    s.sInterface = row.intf;

    Cisco::PollSlot(f.p, 2);

    EXPECT_EQ(s.iBytesInPrev, 400);
    EXPECT_EQ(s.iBytesIn, row.in);
    EXPECT_EQ(s.iBytesOutPrev, 800);
    EXPECT_EQ(s.iBytesOut, row.out);
    EXPECT_EQ(s.sDescription, row.description);
    EXPECT_TRUE(f.window.Messages.empty());
  }
}

// The loss comes after the login, so unlike an unreachable device it shifts the pairs: 400 becomes
// the previous value and 0 the current one.
TEST_F(PollTest, LinkClosedAfterThePromptMovesZeroIn) {
  SimDevice::tConfig c = SwitchConfig();
  c.Faults.sCloseAt = "show";
  StartDevice(c);
  Settings::tLarkspanRec& s = SetUpSlot();

  Cisco::PollSlot(f.p, 2);

  EXPECT_EQ(s.iBytesInPrev, 400);
  EXPECT_EQ(s.iBytesIn, 0);
  EXPECT_EQ(s.iBytesOutPrev, 800);
  EXPECT_EQ(s.iBytesOut, 0);
  EXPECT_EQ(s.sDescription, "");
}

// A caller that asks gets the poll's own record, with a trace naming what failed; the
// poll itself does what it always does.
TEST_F(PollTest, TheParsedRecordGoesToACallerThatAsks) {
  struct Row {
    const char* name;
    std::function<void(SimDevice::tConfig&)> fault;
    std::string password;
    bool bStopDevice;
    bool valid;
    std::string trace;  // found in sTrace ("" : sTrace empty)
    // 400 means the poll left the counters alone, as with an unreachable device or a refused
    // login. A link lost in the middle of the login gives 0 instead.
    int64_t in;         // the slot's iBytesIn afterwards
  } rows[] = {
      {"a good reading", [](SimDevice::tConfig&) {}, "secret", false, true, "", 1000000},
      {"a negative counter", [](SimDevice::tConfig& c) { c.Faults.sBytesInText = "-5"; }, "secret", false,
       false,
       "'-5' is not a valid byte counter: it is negative (EConvertError) [Cisco.GetInterfaceAttributes] "
       "[Intf=gi5/34] [iTrace=1250]",
       0},
      {"the link closes after en", [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "enable"; }, "secret",
       false, false, "(ELinkClosed) [Cisco.LoginToDevice] [Step=en]", 0},
      {"an unreachable device", [](SimDevice::tConfig&) {}, "secret", true, false, "(ELinkError)", 400},
      {"a refused login leaves the record alone", [](SimDevice::tConfig&) {}, "wrong", false, false,
       "untouched", 400},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDevice::tConfig c = SwitchConfig();
    // The fault has to be in the configuration before StartDevice hands it to the server.
    row.fault(c);
    StartDevice(c);
    Settings::tLarkspanRec& s = SetUpSlot();
    s.sPassword = row.password;
    if (row.bStopDevice) device->Stop();
    Cisco::tIntfAttributes parsed;
    // A marker that shows whether the poll wrote to the record: the refused login leaves it, a
    // good reading replaces it with an empty trace.
    parsed.sTrace = "untouched";

    Cisco::PollSlot(f.p, 2, &parsed);

    EXPECT_EQ(parsed.bValid, row.valid);
    // Searching for an empty string succeeds in any text, so an empty trace needs an exact
    // comparison.
    if (row.trace.empty())
      EXPECT_EQ(parsed.sTrace, "");
    else
      EXPECT_NE(parsed.sTrace.find(row.trace), std::string::npos) << parsed.sTrace;
    EXPECT_EQ(s.iBytesIn, row.in);
    f.window.Messages.clear();
  }
}

// The slot number arrives as text. Text that is not a number fails in the conversion, while a
// number beyond the table fails with out_of_range in PollSlot.
TEST_F(PollTest, DescriptionButtonPollsTheChosenSlot) {
  StartDevice(SwitchConfig());
  SetUpSlot();
  Cisco::cmdGetDescriptionFromDeviceClick(f.p, "2");
  EXPECT_EQ(Slots[2].sDescription, "uplink to core");
  EXPECT_EQ(Slots[2].iBytesIn, 1000000);

  EXPECT_THROW(Cisco::cmdGetDescriptionFromDeviceClick(f.p, "x"), LarkspanLib::EConvertError);
  EXPECT_THROW(Cisco::PollSlot(f.p, 1000000), std::out_of_range);
}

}  // namespace
