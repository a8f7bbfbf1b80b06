// The sampler against the simulated switch and a real store file.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "history/layout.h"
#include "history/rollup.h"
#include "sampler_fixture.h"
#include "service/sampler.h"
#include "support/datetime.h"

#if __has_include("report/traffic_report.h")
#include "report/traffic_report.h"
#define LARKSPAN_HAVE_REPORT 1
#endif

namespace {

using namespace SamplerTest;
using LarkspanLib::EncodeDate;
using LarkspanLib::EncodeTime;
using LarkspanLib::TDateTime;
using Platform::TRegDataType;

const TDateTime kDay = EncodeDate(2017, 9, 18);

TEST(SampleMoment, NumberAndTimeTextOfAMoment) {
  struct {
    const char* sName;
    TDateTime dtWhen;
    int iNumber;
    const char* sTime;
  } rows[] = {
      {"midnight", kDay, 1, "00:00:00"},
      {"one second past", kDay + EncodeTime(0, 0, 1, 0), 2, "00:00:01"},
      {"half past noon", kDay + EncodeTime(12, 34, 56, 0), 45297, "12:34:56"},
      {"last second", kDay + EncodeTime(23, 59, 59, 0), 86400, "23:59:59"},
      {"milliseconds drop", kDay + EncodeTime(8, 0, 0, 999), 28801, "08:00:00"},
      {"rounds into the next day", kDay + EncodeTime(23, 59, 59, 999) + 0.9 / 86400000.0, 1, "00:00:00"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Sampler::SampleNumber(row.dtWhen), row.iNumber) << row.sName;
    EXPECT_EQ(Sampler::SampleTimeText(row.dtWhen), row.sTime) << row.sName;
  }
}

class SamplerTest : public SamplerFixture {};

TEST_F(SamplerTest, SamplesGoIntoTheDayKeysInTheExactLayout) {
  SimDevice device(SwitchConfig());
  device.Start();
  Save(1, device.Address(), "gi5/34");
  Save(3, device.Address(), kIntfB);

  struct {
    TDateTime dtWhen;
    int64_t iIn, iOut;  // counters slot 1's interface shows
  } cycles[] = {
      {kDay + EncodeTime(0, 0, 0, 0), 1000000, 2000000},
      {kDay + EncodeTime(12, 34, 56, 0), 4294967295, 17},
      {kDay + EncodeTime(23, 59, 59, 0), 5, 9000000000},
      {kDay + 1 + EncodeTime(0, 0, 7, 0), 6, 9000000001},
  };
  for (const auto& c : cycles) {
    device.SetCounters(kIntfA, c.iIn, c.iOut);
    sp->clock.tNow = c.dtWhen;
    std::vector<Sampler::tSampleResult> results = Sampler::SampleCycle(*p, nullptr);
    ASSERT_EQ(results.size(), 5u);
    for (const auto& r : results) {
      EXPECT_EQ(r.bConfigured, r.N == 1 || r.N == 3) << r.N;
      EXPECT_EQ(r.bWritten, r.bConfigured) << r.N << " " << r.sReason;
    }
  }
  const auto S = [](const std::string& text) { return std::pair{TRegDataType::rdString, text}; };
  EXPECT_EQ(ValuesOf(*p->Machine, "\\SOFTWARE\\\\LarkspanSrvc\\Interface1\\2017-09-18"),
            (tValues{{"00001-Time", S("00:00:00")},
                     {"00001-InBytes", S("1000000")},
                     {"00001-OutBytes", S("2000000")},
                     {"45297-Time", S("12:34:56")},
                     {"45297-InBytes", S("4294967295")},
                     {"45297-OutBytes", S("17")},
                     {"86400-Time", S("23:59:59")},
                     {"86400-InBytes", S("5")},
                     {"86400-OutBytes", S("9000000000")}}));
  EXPECT_EQ(ValuesOf(*p->Machine, History::DayKey(1, kDay + 1)),
            (tValues{{"00008-Time", S("00:00:07")}, {"00008-InBytes", S("6")}, {"00008-OutBytes", S("9000000001")}}));
  tValues slot3 = ValuesOf(*p->Machine, History::DayKey(3, kDay));
  EXPECT_EQ(slot3.size(), 9u);
  EXPECT_EQ(slot3["45297-InBytes"], S("7000"));
  for (int N : {2, 4, 5}) {
    Platform::TRegistry reg(*p->Machine);
    EXPECT_FALSE(reg.KeyExists(History::InterfaceKey(N))) << N;
  }
  EXPECT_TRUE(sp->events.Events.empty());
}

// Every way a poll can fail leaves a gap: no value at all in the day key (never a 0
// reading), one journal entry naming the slot, the device and the reason, no password.
TEST_F(SamplerTest, AFaultMakesAGapAndOneJournalEntry) {
  struct tRow {
    const char* sName;
    std::function<void(tSimConfig&)> configure;
    std::string sIntf = "gi5/34";
    std::string sPassword = kPassword;
    bool bStopDevice = false;
    bool bForgetScrambleKey = false;
    int iReadTimeoutMs = 10000;
    const char* sReason = "";
  };
  const tRow rows[] = {
      {"device closes before the reply", [](tSimConfig& c) { c.Faults.sCloseAt = "show"; }, "gi5/34", kPassword,
       false, false, 10000, "the interface status was not read: Cisco.GetInterfaceAttributes."},
      {"device closes halfway through the reply", [](tSimConfig& c) { c.Faults.sCloseAt = "show-output"; },
       "gi5/34", kPassword, false, false, 10000, "[iTrace="},
      {"device stalls after the password", [](tSimConfig& c) { c.Faults.sStallAt = "password"; }, "gi5/34",
       kPassword, false, false, 300, "Failed to authenticate to '127.0.0.1' as 'monitor' [iRC=0]"},
      {"login refused", nullptr, "gi5/34", "wrong-one", false, false, 10000, "Failed to authenticate"},
      {"unknown interface", nullptr, "gi9/99", kPassword, false, false, 10000, "Invalid input detected"},
      {"rates of another interval", [](tSimConfig& c) { c.Interfaces[0].iLoadInterval = 30; }, "gi5/34", kPassword,
       false, false, 10000, "[iTrace=1270]"},
      {"device unreachable", nullptr, "gi5/34", kPassword, true, false, 10000, "(ELinkError)"},
      {"password stored, no scrambler key", nullptr, "gi5/34", kPassword, false, true, 10000,
       "the slot's settings cannot be read"},
      {"the interface field holds the password", nullptr, std::string("gi5/34 ") + kPassword, kPassword, false,
       false, 10000, "Invalid input detected"},
      {"device floods after show int", [](tSimConfig& c) { c.Faults.sFloodAt = "show"; }, "gi5/34", kPassword,
       false, false, 10000, "(ELinkOverflow) [Cisco.GetInterfaceAttributes] [Intf=gi5/34] [iTrace=1215]"},
      {"garbage after the password", [](tSimConfig& c) { c.Faults.sFloodAt = "password"; }, "gi5/34", kPassword,
       false, false, 10000, "[iRC=0]: Cisco.LoginToDevice. "},
      {"a negative counter", [](tSimConfig& c) { c.Faults.sBytesInText = "-5"; }, "gi5/34", kPassword, false,
       false, 10000, "is negative (EConvertError) [Cisco.GetInterfaceAttributes] [Intf=gi5/34] [iTrace=1250]"},
  };
  int row = 0;
  for (const tRow& r : rows) {
    SCOPED_TRACE(r.sName);
    tSimConfig config = SwitchConfig();
    config.Interfaces[0].iBytesIn = 0;  // a reading of 0 must not show up as a sample either
    if (r.configure) r.configure(config);
    SimDevice device(config);
    device.Start();
    const std::string address = device.Address();
    SamplerPlatform own(tmp / ("fault" + std::to_string(++row) + ".db"), r.iReadTimeoutMs);
    p = &own.p;
    Console::bScrambleKeySet = true;
    Save(2, address, r.sIntf, kUser, r.sPassword);
    if (r.bStopDevice) device.Stop();
    if (r.bForgetScrambleKey) Console::bScrambleKeySet = false;
    own.clock.tNow = kDay + EncodeTime(10, 0, 0, 0);

    Sampler::tSampleResult result = Sampler::SampleSlot(own.p, 2);

    EXPECT_TRUE(result.bConfigured);
    EXPECT_FALSE(result.bWritten);
    EXPECT_EQ(ValuesOf(*own.p.Machine, History::DayKey(2, kDay)), tValues{});
    ASSERT_EQ(own.events.Events.size(), 1u);
    const auto& e = own.events.Events[0];
    EXPECT_EQ(e.sSource, "LarkspanSrvc");
    EXPECT_EQ(e.iId, Sampler::kEventSampleFailed);
    EXPECT_NE(e.sText.find("Slot 2, device " + address + ", interface "), std::string::npos) << e.sText;
    EXPECT_NE(e.sText.find(r.sReason), std::string::npos) << e.sText.substr(0, 2000);
    EXPECT_LT(e.sText.size(), 20000u) << "one journal entry, not the whole reply";
    EXPECT_EQ(e.sText.find(kPassword), std::string::npos) << e.sText;
    EXPECT_EQ(e.sText.find(kEnablePassword), std::string::npos) << e.sText;
    EXPECT_EQ(result.sReason.find(kPassword), std::string::npos) << result.sReason;
    p = &sp->p;
  }
}

TEST_F(SamplerTest, AJournalThatRefusesTheEntryDoesNotStopTheSampler) {
  sp->events.bRefuse = true;
  Save(1, "127.0.0.1:1", "gi5/34");
  Sampler::tSampleResult r = Sampler::SampleSlot(*p, 1);
  EXPECT_FALSE(r.bWritten);
  EXPECT_FALSE(r.sReason.empty());
}

TEST_F(SamplerTest, AChangedSaveIsPickedUpOnTheNextCycle) {
  SimDevice first(SwitchConfig());
  first.Start();
  tSimConfig other = SwitchConfig();
  other.sHostname = "sw2";
  other.Interfaces[1].iBytesIn = 424242;
  SimDevice second(other);
  second.Start();

  Save(1, first.Address(), "gi5/34");
  sp->clock.tNow = kDay + EncodeTime(9, 0, 0, 0);
  Sampler::SampleCycle(*p, nullptr);
  Save(1, second.Address(), "gi5/35");
  sp->clock.tNow = kDay + EncodeTime(9, 1, 0, 0);
  Sampler::SampleCycle(*p, nullptr);
  Save(1, "", "gi5/35");  // no device: the slot is no longer sampled, and that is no failure
  sp->clock.tNow = kDay + EncodeTime(9, 2, 0, 0);
  Sampler::SampleCycle(*p, nullptr);

  tValues day = ValuesOf(*p->Machine, History::DayKey(1, kDay));
  EXPECT_EQ(day.size(), 6u);
  EXPECT_EQ(day["32401-InBytes"].second, "1000000");
  EXPECT_EQ(day["32461-InBytes"].second, "424242");
  EXPECT_EQ(day.count("32521-Time"), 0u);
  EXPECT_EQ(first.Connections(), 1);
  EXPECT_EQ(second.Connections(), 1);
  EXPECT_TRUE(sp->events.Events.empty());
}

// A second sampler on its own connection to the same store file, and a reader that rolls
// the day up (and builds the report, where there is one) while both write: every sample
// of both is there, complete, and no reader or writer failed.
TEST_F(SamplerTest, ASecondSamplerAndAReaderAtTheSameTimeLoseNothing) {
  SimDevice device(SwitchConfig());
  device.Start();
  Save(1, device.Address(), "gi5/34");
  Save(2, device.Address(), "gi5/35");
  constexpr int kCycles = 25;

  std::atomic<int> running{2};
  auto sampler = [&](int parity) {
    SamplerPlatform own(StoreFile());
    for (int i = 0; i < kCycles; ++i) {
      own.clock.tNow = kDay + (2 * i + parity + 1) * 60.0 / 86400.0;
      for (const auto& r : Sampler::SampleCycle(own.p, nullptr))
        if (r.bConfigured && !r.bWritten) ADD_FAILURE() << r.sReason;
    }
    EXPECT_TRUE(own.events.Events.empty());
    --running;
  };
  int reads = 0, reportsMissing = 0;
  std::vector<std::string> readerMessages;
  auto reader = [&] {
    SamplerPlatform own(StoreFile());
    own.clock.tNow = kDay + 1 + 0.5;
    while (running > 0) {
      History::RollupDay(own.p, 1, kDay);
#ifdef LARKSPAN_HAVE_REPORT
      if (Report::ExtractDataFromReg(own.p, 1).empty()) ++reportsMissing;
#endif
      ++reads;
    }
    readerMessages = own.window.Messages;
  };
#ifdef LARKSPAN_HAVE_REPORT
  Console::sOutputPath = tmp.Path();
  Console::Slots[1].sDevice = device.Address();
  Console::Slots[1].sInterface = "gi5/34";
  Console::Slots[1].dtLastPolled = kDay + 1 + 0.5;
#endif
  std::thread a(sampler, 0), b(sampler, 1), c(reader);
  a.join();
  b.join();
  c.join();

  EXPECT_GT(reads, 0);
  EXPECT_TRUE(readerMessages.empty()) << readerMessages.front();
  EXPECT_EQ(reportsMissing, 0);
  for (int N : {1, 2}) {
    tValues day = ValuesOf(*p->Machine, History::DayKey(N, kDay));
    EXPECT_EQ(day.size(), 3u * 2 * kCycles) << N;
    for (int k = 1; k <= 2 * kCycles; ++k) {
      const int n = k * 60 + 1;
      EXPECT_EQ(day[History::SampleName(n, History::kTime)].second, Sampler::SampleTimeText(kDay + k * 60.0 / 86400))
          << N << " " << n;
      EXPECT_EQ(day[History::SampleName(n, History::kInBytes)].second, N == 1 ? "1000000" : "7000") << N << " " << n;
    }
  }
}

// The loop: a cycle at once, then one per interval until a stop; a stop asked for during a
// cycle ends it after the slot in progress.
class ScriptedStop : public Sampler::StopSignal {
 public:
  std::function<bool()> requested;
  int iWaits = 0;
  int64_t iFirstWaitMs = 0;
  int iStopAfterWaits = 0;
  bool Requested() override { return requested && requested(); }
  bool WaitFor(int64_t waitMs) override {
    if (iWaits == 0) iFirstWaitMs = waitMs;
    return ++iWaits >= iStopAfterWaits;
  }
};

TEST_F(SamplerTest, TheLoopRunsCyclesUntilAStopAndStopsAfterTheSlotInProgress) {
  SimDevice device(SwitchConfig());
  device.Start();
  Save(1, device.Address(), "gi5/34");
  Save(2, device.Address(), "gi5/35");

  ScriptedStop stop;
  stop.iStopAfterWaits = 3;
  std::vector<int> slots;
  Sampler::RunSampler(*p, 60, false, stop, [&](const Sampler::tSampleResult& r) {
    slots.push_back(r.N);
    EXPECT_EQ(r.bWritten, r.N <= 2) << r.N << " " << r.sReason;
  });
  EXPECT_EQ(slots.size(), 15u);  // three cycles of five slots
  EXPECT_EQ(stop.iWaits, 3);
  EXPECT_GT(stop.iFirstWaitMs, 50000);  // an interval from the start of the first cycle
  EXPECT_LE(stop.iFirstWaitMs, 60001);

  slots.clear();
  ScriptedStop midCycle;
  midCycle.requested = [&] { return slots.size() >= 2; };  // asked for while slot 2 is sampled
  Sampler::RunSampler(*p, 60, false, midCycle, [&](const Sampler::tSampleResult& r) { slots.push_back(r.N); });
  EXPECT_EQ(slots, (std::vector<int>{1, 2}));
  EXPECT_EQ(midCycle.iWaits, 0);

  slots.clear();
  ScriptedStop never;
  never.iStopAfterWaits = 1000;
  Sampler::RunSampler(*p, 60, true, never, [&](const Sampler::tSampleResult& r) { slots.push_back(r.N); });
  EXPECT_EQ(slots.size(), 5u);
  EXPECT_EQ(never.iWaits, 0);
}

}  // namespace
