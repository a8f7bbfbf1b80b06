// The sampler against the simulated switch and a real store file.
#include "service/sampler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "history/layout.h"
#include "history/rollup.h"
#include "history/samples.h"
#include "platform/ssh_link.h"
#include "sampler_fixture.h"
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

class SamplerTest : public SamplerFixture {};

TEST_F(SamplerTest, SamplesGoIntoTheDayKeysInTheExactLayout) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  // A slot far above the window's five is sampled as any other; only slots with an
  // interface key in the store are looked at.
  const int kFar = 100003;
  Save(1, device.Address(), "gi5/34");
  Save(kFar, device.Address(), kIntfB);

  struct {
    TDateTime dtWhen;
    int64_t iIn, iOut;  // counters slot 1's interface shows
  } cycles[] = {
      {kDay + EncodeTime(0, 0, 0, 0), 1000000, 2000000},
      {kDay + EncodeTime(12, 34, 56, 0), 4294967295, 17},
      {kDay + EncodeTime(23, 59, 59, 0), 5, 9000000000},
      {kDay + 1 + EncodeTime(0, 0, 7, 0), 6, 9000000001},
  };
  Service::tSamplerState state;
  for (const auto& c : cycles) {
    device.SetCounters(kIntfA, c.iIn, c.iOut);
    sp->clock.tNow = c.dtWhen;
    std::vector<Service::tSampleResult> results = Service::SampleCycle(*p, state, nullptr);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].N, 1);
    EXPECT_EQ(results[1].N, kFar);
    for (const auto& r : results) EXPECT_TRUE(r.bWritten) << r.N << " " << r.sReason;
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
  EXPECT_EQ(
      ValuesOf(*p->Machine, History::DayKey(1, kDay + 1)),
      (tValues{
          {"00008-Time", S("00:00:07")}, {"00008-InBytes", S("6")}, {"00008-OutBytes", S("9000000001")}}));
  tValues far = ValuesOf(*p->Machine, History::DayKey(kFar, kDay));
  EXPECT_EQ(far.size(), 9u);
  EXPECT_EQ(far["45297-InBytes"], S("7000"));
  for (int N : {2, 3, 4, 5}) {
    Platform::TRegistry reg(*p->Machine);
    EXPECT_FALSE(reg.KeyExists(History::InterfaceKey(N))) << N;
  }
  EXPECT_TRUE(sp->events.Events.empty());
}

// An interface whose rates average over another interval (load-interval 30: "30 second"
// rate lines, no "5 minute" line) gives a sample, with the rates of that interval.
TEST_F(SamplerTest, RatesOfAnotherIntervalStillGiveASample) {
  SimDevice::tConfig config = SwitchConfig();
  config.Interfaces[0].iLoadInterval = 30;
  config.Interfaces[0].iRateIn = 1000;
  SimDevice::Server device(config);
  device.Start();
  Save(1, device.Address(), "gi5/34");
  sp->clock.tNow = kDay + EncodeTime(12, 34, 56, 0);

  Service::tSamplerState state;
  const std::vector<Service::tSampleResult> results = Service::SampleCycle(*p, state, nullptr);

  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].bWritten) << results[0].sReason;
  EXPECT_TRUE(results[0].bRead);
  EXPECT_EQ(results[0].iInputRate, 8000);
  EXPECT_EQ(ValuesOf(*p->Machine, History::DayKey(1, kDay)).size(), 3u);
  EXPECT_TRUE(sp->events.Events.empty());
}

// The same switch and counters, slot 1 over telnet and slot 2 over SSH: one cycle stores the
// same sample for both.
TEST_F(SamplerTest, ACycleOverSshStoresWhatOneOverTelnetStores) {
  SimDevice::tConfig config = SwitchConfig();
  config.sHostKeyFile = tmp / "host_key";
  SimDevice::Server device(config);
  device.Start();
  device.StartSsh();
  Platform::TrustHostKey(device.SshAddress(), Platform::LinkBoundsOf(*p), 5000, false);
  Save(1, device.Address(), "gi5/34");
  Save(2, device.SshAddress(), "gi5/34");
  sp->clock.tNow = kDay + EncodeTime(12, 34, 56, 0);

  Service::tSamplerState state;
  const std::vector<Service::tSampleResult> results = Service::SampleCycle(*p, state, nullptr);

  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].bWritten) << results[0].sReason;
  EXPECT_TRUE(results[1].bWritten) << results[1].sReason;
  EXPECT_EQ(results[1].iBytesIn, results[0].iBytesIn);
  EXPECT_EQ(results[1].iBytesOut, results[0].iBytesOut);
  const tValues overTelnet = ValuesOf(*sp->store, History::DayKey(1, kDay));
  EXPECT_EQ(overTelnet.size(), 3u);
  EXPECT_EQ(ValuesOf(*sp->store, History::DayKey(2, kDay)), overTelnet);
  EXPECT_EQ(device.SshLogins(), 1);
}

// Every way a poll can fail leaves a gap: no value at all in the day key (never a 0
// reading), one journal entry naming the slot, the device and the reason, no password.
TEST_F(SamplerTest, AFaultMakesAGapAndOneJournalEntry) {
  struct tRow {
    const char* sName;
    std::function<void(SimDevice::tConfig&)> configure;
    std::string sIntf = "gi5/34";
    std::string sPassword = kPassword;
    bool bStopDevice = false;
    bool bForgetScrambleKey = false;
    int iReadTimeoutMs = 10000;
    const char* sReason = "";
    Service::tFailureKind Failure = Service::tFailureKind::fkNone;
  };
  using enum Service::tFailureKind;
  const tRow rows[] = {
      {"device closes before the reply", [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "show"; }, "gi5/34",
       kPassword, false, false, 10000, "the interface status was not read: Cisco.GetInterfaceAttributes.",
       fkParse},
      {"device closes halfway through the reply",
       [](SimDevice::tConfig& c) { c.Faults.sCloseAt = "show-output"; }, "gi5/34", kPassword, false, false,
       10000, "[iTrace=", fkParse},
      {"device stalls after the password", [](SimDevice::tConfig& c) { c.Faults.sStallAt = "password"; },
       "gi5/34", kPassword, false, false, 300, "Failed to authenticate to '127.0.0.1' as 'monitor' [iRC=0]",
       fkLogin},
      {"login refused", nullptr, "gi5/34", "wrong-one", false, false, 10000, "Failed to authenticate",
       fkLogin},
      {"unknown interface", nullptr, "gi9/99", kPassword, false, false, 10000, "Invalid input detected",
       fkParse},
      {"no rate line",
       [](SimDevice::tConfig& c) {
         c.Interfaces[0].sOutput =
             "GigabitEthernet5/34 is up, line protocol is up\n     1 packets input, 1100 bytes, 0 no buffer\n"
             "     2 packets output, 2200 bytes, 0 underruns\n";
       },
       "gi5/34", kPassword, false, false, 10000, "[iTrace=1270]", fkParse},
      {"device unreachable", nullptr, "gi5/34", kPassword, true, false, 10000, "(ELinkError)", fkConnect},
      {"password stored, no scrambler key", nullptr, "gi5/34", kPassword, false, true, 10000,
       "the slot's settings cannot be read", fkStore},
      {"the interface field holds the password", nullptr, std::string("gi5/34 ") + kPassword, kPassword,
       false, false, 10000, "Invalid input detected", fkParse},
      {"device floods after show int", [](SimDevice::tConfig& c) { c.Faults.sFloodAt = "show"; }, "gi5/34",
       kPassword, false, false, 10000,
       "(ELinkOverflow) [Cisco.GetInterfaceAttributes] [Intf=gi5/34] [iTrace=1215]", fkParse},
      {"garbage after the password", [](SimDevice::tConfig& c) { c.Faults.sFloodAt = "password"; }, "gi5/34",
       kPassword, false, false, 10000, "[iRC=0]: Cisco.LoginToDevice. ", fkLogin},
      {"a negative counter", [](SimDevice::tConfig& c) { c.Faults.sBytesInText = "-5"; }, "gi5/34", kPassword,
       false, false, 10000,
       "is negative (EConvertError) [Cisco.GetInterfaceAttributes] [Intf=gi5/34] [iTrace=1250]", fkParse},
  };
  int row = 0;
  for (const tRow& r : rows) {
    SCOPED_TRACE(r.sName);
    SimDevice::tConfig config = SwitchConfig();
    config.Interfaces[0].iBytesIn = 0;  // a reading of 0 must not show up as a sample either
    if (r.configure) r.configure(config);
    SimDevice::Server device(config);
    device.Start();
    const std::string address = device.Address();
    SamplerPlatform own(tmp / ("fault" + std::to_string(++row) + ".db"), r.iReadTimeoutMs);
    p = &own.p;
    Settings::bScrambleKeySet = true;
    Save(2, address, r.sIntf, kUser, r.sPassword);
    if (r.bStopDevice) device.Stop();
    if (r.bForgetScrambleKey) Settings::bScrambleKeySet = false;
    own.clock.tNow = kDay + EncodeTime(10, 0, 0, 0);

    Service::tSampleResult result = Service::SampleSlot(own.p, 2);

    EXPECT_TRUE(result.bConfigured);
    EXPECT_FALSE(result.bWritten);
    EXPECT_EQ(result.Failure, r.Failure);
    EXPECT_FALSE(result.bRead);
    EXPECT_EQ(result.dPollSeconds > 0, r.Failure != fkStore) << "a poll that began is timed";
    EXPECT_EQ(ValuesOf(*own.p.Machine, History::DayKey(2, kDay)), tValues{});
    ASSERT_EQ(own.events.Events.size(), 1u);
    const auto& e = own.events.Events[0];
    EXPECT_EQ(e.sSource, "LarkspanSrvc");
    EXPECT_EQ(e.iId, Service::kEventSampleFailed);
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
  Service::tSampleResult r = Service::SampleSlot(*p, 1);
  EXPECT_FALSE(r.bWritten);
  EXPECT_FALSE(r.sReason.empty());
}

TEST_F(SamplerTest, AChangedSaveIsPickedUpOnTheNextCycle) {
  SimDevice::Server first(SwitchConfig());
  first.Start();
  SimDevice::tConfig other = SwitchConfig();
  other.sHostname = "sw2";
  other.Interfaces[1].iBytesIn = 424242;
  SimDevice::Server second(other);
  second.Start();

  Save(1, first.Address(), "gi5/34");
  Service::tSamplerState state;
  sp->clock.tNow = kDay + EncodeTime(9, 0, 0, 0);
  Service::SampleCycle(*p, state, nullptr);
  Save(1, second.Address(), "gi5/35");
  sp->clock.tNow = kDay + EncodeTime(9, 1, 0, 0);
  Service::SampleCycle(*p, state, nullptr);
  Save(1, "", "gi5/35");  // no device: the slot is no longer sampled, and that is no failure
  sp->clock.tNow = kDay + EncodeTime(9, 2, 0, 0);
  Service::SampleCycle(*p, state, nullptr);

  tValues day = ValuesOf(*p->Machine, History::DayKey(1, kDay));
  EXPECT_EQ(day.size(), 6u);
  EXPECT_EQ(day["32401-InBytes"].second, "1000000");
  EXPECT_EQ(day["32461-InBytes"].second, "424242");
  EXPECT_EQ(day.count("32521-Time"), 0u);
  EXPECT_EQ(first.Connections(), 1);
  EXPECT_EQ(second.Connections(), 1);
  EXPECT_TRUE(sp->events.Events.empty());
}

// A sample that was read but cannot be stored is a gap and a warning naming the slot and
// why: another program holding the store's write lock, or a store file made read-only.
TEST_F(SamplerTest, ASampleThatCannotBeStoredIsAWarning) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  Save(1, device.Address(), "gi5/34");
  struct tRow {
    const char* sName;
    std::function<std::unique_ptr<Platform::RegistryStore>()> hinder;  // what it returns is kept open
    const char* sReason;
  };
  const tRow rows[] = {
      {"another connection holds a write transaction",
       [&] {
         auto other = Platform::RegistryStore::Open(StoreFile());
         other->BeginUpdate();
         return other;
       },
       "the sample could not be stored: Cannot begin an update of the registry: database is locked"},
      {"the store file is read-only",
       [&] {
         sp.reset();
         EXPECT_EQ(chmod(StoreFile().c_str(), 0400), 0);
         return std::unique_ptr<Platform::RegistryStore>();
       },
       "the sample could not be stored: "},
  };
  for (const tRow& r : rows) {
    SCOPED_TRACE(r.sName);
    auto hindrance = r.hinder();
    if (!sp) sp = std::make_unique<SamplerPlatform>(StoreFile());
    p = &sp->p;
    sp->store->SetBusyTimeout(100);
    sp->events.Events.clear();
    sp->clock.tNow = kDay + EncodeTime(10, 0, 0, 0);

    Service::tSampleResult result = Service::SampleSlot(*p, 1);

    EXPECT_FALSE(result.bWritten);
    EXPECT_EQ(result.iBytesIn, 1000000) << "the counters were read";
    EXPECT_TRUE(result.bRead);
    EXPECT_EQ(result.Failure, Service::tFailureKind::fkStore);
    ASSERT_EQ(sp->events.Events.size(), 1u);
    const auto& e = sp->events.Events[0];
    EXPECT_EQ(e.iId, Service::kEventSampleFailed);
    EXPECT_EQ(e.wType, Service::kEventTypeWarning);
    EXPECT_EQ(e.sText.rfind(
                  "Slot 1, device " + device.Address() + ", interface gi5/34: no sample: " + r.sReason, 0),
              0u)
        << e.sText;
    hindrance.reset();
    EXPECT_EQ(ValuesOf(*p->Machine, History::DayKey(1, kDay)), tValues{});
  }
}

// A second sampler on its own connection to the same store file, and a reader that rolls
// the day up (and builds the report, where there is one) while both write: every sample
// of both is there, complete, and no reader or writer failed.
TEST_F(SamplerTest, ASecondSamplerAndAReaderAtTheSameTimeLoseNothing) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  Save(1, device.Address(), "gi5/34");
  Save(2, device.Address(), "gi5/35");
  constexpr int kCycles = 25;

  std::atomic<int> running{2};
  auto sampler = [&](int parity) {
    SamplerPlatform own(StoreFile());
    Service::tSamplerState state;
    for (int i = 0; i < kCycles; ++i) {
      own.clock.tNow = kDay + (2 * i + parity + 1) * 60.0 / 86400.0;
      for (const auto& r : Service::SampleCycle(own.p, state, nullptr))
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
  Settings::sOutputPath = tmp.Path();
  Settings::Slots[1].sDevice = device.Address();
  Settings::Slots[1].sInterface = "gi5/34";
  Settings::Slots[1].dtLastPolled = kDay + 1 + 0.5;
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
      EXPECT_EQ(day[History::SampleName(n, History::kTime)].second,
                History::SampleTimeText(kDay + k * 60.0 / 86400))
          << N << " " << n;
      EXPECT_EQ(day[History::SampleName(n, History::kInBytes)].second, N == 1 ? "1000000" : "7000")
          << N << " " << n;
    }
  }
}

// A stop signal that a test scripts.
class ScriptedStop : public Service::StopSignal {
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

// The day's totals once the day has ended: the first sample after midnight rolls the day
// before up into the year key, replacing totals stored while it was running; the new day
// gets none yet.
TEST_F(SamplerTest, TheFirstSampleOfANewDayStoresTheDayBeforesTotals) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  Save(1, device.Address(), "gi5/34");
  Save(2, device.Address(), kIntfB);  // counters that stand still
  const std::string sYearKey = History::YearKey(1, 2017);
  {
    // What a report earlier that day stored: the totals of the day so far.
    Platform::TRegistry reg(*p->Machine);
    ASSERT_TRUE(reg.OpenKey(sYearKey, true));
    reg.WriteString("261-BytesIn", "123");
    reg.WriteString("261-BytesOut", "456");
  }
  struct {
    const char* sName;
    TDateTime dtWhen;
    int64_t iIn, iOut;  // slot 1's counters
    const char* sTotalIn;
    const char* sTotalOut;  // slot 1's totals of 18 September afterwards
  } cycles[] = {
      {"the sampler's first sample", kDay + EncodeTime(23, 50, 0, 0), 1000, 50, "123", "456"},
      {"a wrap", kDay + EncodeTime(23, 55, 0, 0), 4294967000, 80, "123", "456"},
      {"the day's last second", kDay + EncodeTime(23, 59, 59, 0), 200, 100, "123", "456"},
      {"after midnight", kDay + 1 + EncodeTime(0, 0, 30, 0), 300, 120, "4294966496", "50"},
      {"later on the new day", kDay + 1 + EncodeTime(0, 5, 0, 0), 400, 130, "4294966496", "50"},
  };
  Service::tSamplerState state;
  for (const auto& c : cycles) {
    device.SetCounters(kIntfA, c.iIn, c.iOut);
    sp->clock.tNow = c.dtWhen;
    const std::vector<Service::tSampleResult> results = Service::SampleCycle(*p, state, nullptr);
    ASSERT_TRUE(results[0].bWritten) << c.sName << ": " << results[0].sReason;
    const tValues totals = ValuesOf(*p->Machine, sYearKey);
    EXPECT_EQ(totals.at("261-BytesIn").second, c.sTotalIn) << c.sName;
    EXPECT_EQ(totals.at("261-BytesOut").second, c.sTotalOut) << c.sName;
    EXPECT_EQ(totals.size(), 2u) << c.sName << ": only the day that ended";
    const bool bNewDay = c.dtWhen == cycles[3].dtWhen;
    EXPECT_EQ(Service::TotalsLines(results[0].Totals),
              bNewDay ? std::vector<std::string>{"slot 1: daily totals of 2017-09-18 stored"}
                      : std::vector<std::string>{})
        << c.sName;
  }
  const tValues slot2 = ValuesOf(*p->Machine, History::YearKey(2, 2017));
  EXPECT_EQ(slot2, (tValues{{"261-BytesIn", {TRegDataType::rdString, "0"}},
                            {"261-BytesOut", {TRegDataType::rdString, "0"}}}));
  EXPECT_TRUE(sp->events.Events.empty());
  EXPECT_TRUE(sp->window.Messages.empty());
}

// At start-up every earlier day of the current year that has samples but no totals gets
// them, in the same way as by the "Rollup" command; stored totals stay; a day that cannot
// be rolled up makes one journal warning and no message box, and sampling goes on. A
// report right after finds the year key.
TEST_F(SamplerTest, AtStartUpTheDaysWithSamplesButNoTotalsGetTheirTotals) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  Save(1, device.Address(), "gi5/34");
  const TDateTime dtNow = kDay + EncodeTime(10, 0, 0, 0);  // 18 September 2017, day 261
  auto samples = [&](int N, TDateTime day, std::vector<std::pair<int64_t, int64_t>> readings) {
    for (size_t i = 0; i < readings.size(); ++i)
      History::WriteSample(*p->Machine, N, day + (i + 1) / 24.0, readings[i].first, readings[i].second);
  };
  auto put = [&](const std::string& key, const std::string& name, const std::string& text) {
    Platform::TRegistry reg(*p->Machine);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, text);
  };
  samples(1, EncodeDate(2016, 12, 31), {{1, 1}, {5, 5}});      // last year: left alone
  samples(1, EncodeDate(2017, 1, 1), {{100, 50}, {300, 80}});  // 001: 200 and 30
  samples(1, EncodeDate(2017, 3, 5), {{100, 50}, {300, 80}});  // 064: stored already
  put(History::YearKey(1, 2017), "064-BytesIn", "7");
  put(History::YearKey(1, 2017), "064-BytesOut", "8");
  samples(1, EncodeDate(2017, 3, 6), {{100, 50}, {101, 52}});  // 065: one total of two
  put(History::YearKey(1, 2017), "065-BytesIn", "9");
  put(History::DayKey(1, EncodeDate(2017, 4, 1)), "note", "no sample");     // 091: no sample
  samples(1, EncodeDate(2017, 6, 1), {{100, 50}, {300, 80}});               // 152: a reading "12a"
  put(History::DayKey(1, EncodeDate(2017, 6, 1)), "03601-InBytes", "12a");  // the one at 01:00
  samples(1, kDay - 1, {{4294967000, 5}, {200, 10}, {700, 30}});            // 260: yesterday
  samples(1, kDay, {{1000, 1000}, {2000, 2000}});                           // 261: today, still running
  samples(4, EncodeDate(2017, 2, 1), {{10, 20}, {15, 25}});                 // another slot, not saved

  sp->clock.tNow = dtNow;
  ScriptedStop never;
  never.iStopAfterWaits = 1000;
  std::vector<std::string> lines;
  std::vector<Service::tSampleResult> sampled;
  Service::tSamplerOptions once;
  once.bOnce = true;
  once.OnResult = [&](const Service::tSampleResult& r) { sampled.push_back(r); };
  once.OnTotals = [&](const std::vector<Service::tTotalsResult>& totals) {
    lines = Service::TotalsLines(totals);
  };
  Service::RunSampler(*p, never, once);

  const auto S = [](const std::string& text) { return std::pair{TRegDataType::rdString, text}; };
  EXPECT_EQ(ValuesOf(*p->Machine, History::YearKey(1, 2017)), (tValues{{"001-BytesIn", S("200")},
                                                                       {"001-BytesOut", S("30")},
                                                                       {"064-BytesIn", S("7")},
                                                                       {"064-BytesOut", S("8")},
                                                                       {"065-BytesIn", S("1")},
                                                                       {"065-BytesOut", S("2")},
                                                                       {"260-BytesIn", S("996")},
                                                                       {"260-BytesOut", S("25")}}));
  EXPECT_EQ(ValuesOf(*p->Machine, History::YearKey(1, 2016)), tValues{});
  EXPECT_EQ(ValuesOf(*p->Machine, History::YearKey(4, 2017)),
            (tValues{{"032-BytesIn", S("5")}, {"032-BytesOut", S("5")}}));
  const std::string sFailure = "'12a' is not a valid integer value (EConvertError)";
  EXPECT_EQ(lines,
            (std::vector<std::string>{"slot 1: daily totals of 3 days stored, 2017-01-01 to 2017-09-17",
                                      "slot 1: no daily totals of 2017-06-01: " + sFailure,
                                      "slot 4: daily totals of 2017-02-01 stored"}));
  ASSERT_EQ(sp->events.Events.size(), 2u) << "the failure and the cycle's summary";
  const auto& e = sp->events.Events[0];
  EXPECT_EQ(e.sSource, "LarkspanSrvc");
  EXPECT_EQ(e.iId, Service::kEventTotalsFailed);
  EXPECT_EQ(e.wType, Service::kEventTypeWarning);
  EXPECT_EQ(e.sText, "Slot 1, day 2017-06-01: no daily totals: " + sFailure);
  EXPECT_TRUE(sp->window.Messages.empty());
  ASSERT_EQ(sampled.size(), 2u) << "slot 1, and slot 4, which has history but no settings";
  const auto one = std::find_if(sampled.begin(), sampled.end(), [](const auto& r) { return r.N == 1; });
  ASSERT_NE(one, sampled.end());
  EXPECT_TRUE(one->bWritten) << one->sReason;
  EXPECT_EQ(sp->events.Events[1].iId, Service::kEventCycleSummary);
  EXPECT_EQ(sp->events.Events[1].wType, Service::kEventTypeInformation);
  EXPECT_EQ(sp->events.Events[1].sText.rfind("Sampling cycle: 1 slots sampled, 0 failed, in ", 0), 0u);

#ifdef LARKSPAN_HAVE_REPORT
  Settings::sOutputPath = tmp.Path();
  Settings::Slots[1].sDevice = "sw1";
  Settings::Slots[1].sInterface = "gi5/34";
  Settings::Slots[1].dtLastPolled = dtNow;
  EXPECT_NE(Report::ExtractDataFromReg(*p, 1), "");
#endif
}

// The loop: a cycle at once, then one per interval until a stop; a stop asked for during a
// cycle ends it after the slot in progress.

TEST_F(SamplerTest, TheLoopRunsCyclesUntilAStopAndStopsAfterTheSlotInProgress) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  Save(1, device.Address(), "gi5/34");
  Save(2, device.Address(), "gi5/35");

  ScriptedStop stop;
  stop.iStopAfterWaits = 3;
  std::vector<int> slots;
  Service::tSamplerOptions options;
  options.OnResult = [&](const Service::tSampleResult& r) {
    slots.push_back(r.N);
    EXPECT_TRUE(r.bWritten) << r.N << " " << r.sReason;
  };
  Service::RunSampler(*p, stop, options);
  EXPECT_EQ(slots.size(), 6u);  // three cycles of two slots
  EXPECT_EQ(stop.iWaits, 3);
  EXPECT_GT(stop.iFirstWaitMs, 50000);  // an interval from the start of the first cycle
  EXPECT_LE(stop.iFirstWaitMs, 60001);

  slots.clear();
  ScriptedStop midCycle;
  midCycle.requested = [&] { return slots.size() >= 2; };  // asked for while slot 2 is sampled
  options.OnResult = [&](const Service::tSampleResult& r) { slots.push_back(r.N); };
  Service::RunSampler(*p, midCycle, options);
  EXPECT_EQ(slots, (std::vector<int>{1, 2}));
  EXPECT_EQ(midCycle.iWaits, 0);

  slots.clear();
  ScriptedStop never;
  never.iStopAfterWaits = 1000;
  options.bOnce = true;
  Service::RunSampler(*p, never, options);
  EXPECT_EQ(slots.size(), 2u);
  EXPECT_EQ(never.iWaits, 0);
}

// A cycle that runs past the start of the next one skips it, and says so.
TEST_F(SamplerTest, ACycleThatOverrunsItsIntervalIsAWarning) {
  SimDevice::tConfig config = SwitchConfig();
  config.Faults.sStallAt = "password";
  SimDevice::Server device(config);
  device.Start();
  Save(1, device.Address(), "gi5/34");
  p->iReadTimeoutMs = 1200;  // the cycle waits that long for a prompt: longer than its 1 s

  ScriptedStop stop;
  stop.iStopAfterWaits = 1;
  Service::tSamplerOptions options;
  options.iIntervalSeconds = 1;
  Service::RunSampler(*p, stop, options);

  std::vector<std::string> overruns;
  for (const auto& e : sp->events.Events)
    if (e.iId == Service::kEventCycleOverrun) {
      EXPECT_EQ(e.wType, Service::kEventTypeWarning);
      overruns.push_back(e.sText);
    }
  ASSERT_EQ(overruns.size(), 1u);
  EXPECT_EQ(overruns[0].rfind("The sampling cycle took ", 0), 0u) << overruns[0];
  EXPECT_NE(overruns[0].find(" s, longer than the interval of 1 s: "), std::string::npos) << overruns[0];
  EXPECT_NE(overruns[0].find(" skipped"), std::string::npos) << overruns[0];
}

}  // namespace

// Slots of one device with one login share one session per cycle (split over at most
// sessions_per_device); a device that stops answering is one warning naming it and its
// slots, not one entry per slot per cycle, and one information entry when it is back.
TEST_F(SamplerTest, OneSessionPerDeviceAndOneJournalEntryPerDeviceStateChange) {
  SimDevice::Server a(SwitchConfig()), b(SwitchConfig());
  a.Start();
  b.Start();
  for (int N : {1, 2, 3}) Save(N, a.Address(), N == 2 ? kIntfB : kIntfA);
  for (int N : {7, 8, 100000}) Save(N, b.Address(), kIntfB);
  Service::tSamplerState state;
  sp->clock.tNow = kDay + EncodeTime(10, 0, 0, 0);

  std::vector<Service::tSampleResult> results = Service::SampleCycle(*p, state, nullptr);
  ASSERT_EQ(results.size(), 6u);
  for (const auto& r : results) EXPECT_TRUE(r.bWritten) << r.N << " " << r.sReason;
  EXPECT_EQ(a.Connections(), 1) << "one login for the three slots of a device";
  EXPECT_EQ(b.Connections(), 1);

  state.Sessions.iPerDevice = 2;
  sp->clock.tNow += 60.0 / 86400;
  Service::SampleCycle(*p, state, nullptr);
  EXPECT_EQ(a.Connections(), 3) << "two sessions of a device's slots";
  EXPECT_TRUE(sp->events.Events.empty());

  const int port = b.Port();
  b.Stop();
  for (int cycle = 0; cycle < 3; ++cycle) {
    sp->clock.tNow += 60.0 / 86400;
    results = Service::SampleCycle(*p, state, nullptr);
    for (const auto& r : results) EXPECT_EQ(r.bWritten, r.N <= 3) << r.N << " " << r.sReason;
  }
  ASSERT_EQ(sp->events.Events.size(), 1u);
  EXPECT_EQ(sp->events.Events[0].iId, Service::kEventDeviceDown);
  EXPECT_EQ(sp->events.Events[0].wType, Service::kEventTypeWarning);
  EXPECT_EQ(
      sp->events.Events[0].sText.rfind("Device " + b.Address() + " stopped answering: Cannot connect", 0), 0u)
      << sp->events.Events[0].sText;
  EXPECT_NE(sp->events.Events[0].sText.find("; slots 7-8, 100000 get no sample until it answers again"),
            std::string::npos)
      << sp->events.Events[0].sText;

  b.Start("127.0.0.1", port);
  sp->clock.tNow += 60.0 / 86400;
  results = Service::SampleCycle(*p, state, nullptr);
  for (const auto& r : results) EXPECT_TRUE(r.bWritten) << r.N << " " << r.sReason;
  ASSERT_EQ(sp->events.Events.size(), 2u);
  EXPECT_EQ(sp->events.Events[1].iId, Service::kEventDeviceUp);
  EXPECT_EQ(sp->events.Events[1].wType, Service::kEventTypeInformation);
  EXPECT_EQ(sp->events.Events[1].sText,
            "Device " + b.Address() + " answers again; slots 7-8, 100000 are sampled");
}

// 200 slots on a fleet of 40 switches, one stalling at "show" and one refusing connections,
// over telnet and over SSH: every other slot is sampled in every cycle, the stalled switch's
// slots fail within its own deadline, no switch ever sees two sessions at once and each logs
// in once per cycle; with sessions_per_device = 2 a switch sees two at most. Each faulty
// switch is one journal warning, whatever the number of cycles.
TEST_F(SamplerTest, AFleetIsPolledPolitelyAndAFaultySwitchCostsOnlyItsOwnSlots) {
  for (const bool bSsh : {false, true}) {
    SCOPED_TRACE(bSsh ? "ssh" : "telnet");
    SimDevice::tFleetConfig fleetConfig;
    fleetConfig.iSwitches = 40;
    fleetConfig.Template = SwitchConfig();
    fleetConfig.Template.Interfaces.clear();  // each switch's own GigabitEthernet0/1..5
    fleetConfig.Template.sHostname = "sw{n}";
    fleetConfig.iInterfacesPerSwitch = 5;
    fleetConfig.iPort = bSsh ? -1 : 0;
    fleetConfig.iSshPort = bSsh ? 0 : -1;
    if (bSsh) fleetConfig.Template.sHostKeyFile = tmp / "fleet_host_key";
    const int kStalls = 7, kRefuses = 13;
    fleetConfig.Stall = {kStalls};
    fleetConfig.Refuse = {kRefuses};
    SimDevice::Fleet fleet(fleetConfig);
    fleet.Start();

    const int kReadTimeoutMs = 4000;  // generous for the healthy ones under a sanitizer
    SamplerPlatform own(tmp / (bSsh ? "fleet-ssh.db" : "fleet-telnet.db"), kReadTimeoutMs);
    p = &own.p;
    std::map<int, int> switchOf;  // slot -> switch
    for (int n = 1; n <= 40; ++n) {
      const std::string address = bSsh ? fleet.At(n).SshAddress() : fleet.At(n).Address();
      if (bSsh && n != kRefuses) Platform::TrustHostKey(address, Platform::LinkBoundsOf(own.p), 5000, false);
      for (int k = 1; k <= 5; ++k) {
        const int N = 1000 + 10 * n + k;
        switchOf[N] = n;
        Save(N, address, "GigabitEthernet0/" + std::to_string(k));
      }
    }
    Service::tSamplerState state;
    own.clock.tNow = kDay + EncodeTime(10, 0, 0, 0);
    const int kCycles = 3;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      own.clock.tNow += 60.0 / 86400;
      const std::vector<Service::tSampleResult> results = Service::SampleCycle(own.p, state, nullptr);
      ASSERT_EQ(results.size(), 200u);
      for (const Service::tSampleResult& r : results) {
        const int n = switchOf.at(r.N);
        EXPECT_EQ(r.bWritten, n != kStalls && n != kRefuses) << r.N << " " << r.sReason;
        if (n == kStalls) {
          EXPECT_LT(r.dPollSeconds, 3.0 * kReadTimeoutMs / 1000) << "its own deadline";
        }
      }
    }
    for (int n = 1; n <= 40; ++n) {
      if (n == kStalls || n == kRefuses) continue;
      const SimDevice::tActivity a = fleet.At(n).Activity();
      EXPECT_EQ(a.iMostSessionsOpen, 1) << "switch " << n;
      EXPECT_EQ(a.iLogins, kCycles) << "switch " << n << ": one login per cycle";
    }
    EXPECT_EQ(fleet.At(kStalls).Activity().iMostSessionsOpen, 1);

    state.Sessions.iPerDevice = 2;
    own.clock.tNow += 60.0 / 86400;
    Service::SampleCycle(own.p, state, nullptr);
    for (int n = 1; n <= 40; ++n) {
      if (n == kStalls || n == kRefuses) continue;
      EXPECT_LE(fleet.At(n).Activity().iMostSessionsOpen, 2) << "switch " << n;
      EXPECT_EQ(fleet.At(n).Activity().iLogins, kCycles + 2) << "switch " << n;
    }

    std::vector<std::string> down;
    for (const auto& e : own.events.Events) {
      EXPECT_EQ(e.iId, Service::kEventDeviceDown) << e.sText;
      down.push_back(e.sText);
    }
    ASSERT_EQ(down.size(), 2u);
    for (const std::string& text : down)
      EXPECT_TRUE(text.find("; slots 1071-1075 get no sample") != std::string::npos ||
                  text.find("; slots 1131-1135 get no sample") != std::string::npos)
          << text;
    p = &sp->p;
  }
}
