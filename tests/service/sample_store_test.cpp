// The sampler's writer on real stores: a PostgreSQL cluster of the test's own that is
// stopped while the sampler runs, and store files; the samples polled from the simulated
// switch on loopback.
#include "service/sample_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "console/slot_settings.h"
#include "history/layout.h"
#include "history/samples.h"
#include "pg_cluster.h"
#include "platform/clock.h"
#include "platform/device_link.h"
#include "platform/registry.h"
#include "platform/store_uri.h"
#include "recording_event_log.h"
#include "service/sample_spool.h"
#include "service/sampler.h"
#include "settings/slots.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "support/datetime.h"
#include "testsupport.h"

namespace {

using Platform::RegistryStore;
using TestSupport::PgCluster;
using TestSupport::tLoggedEvent;
using TestSupport::WaitUntil;

// The writer reports from its own thread, the cycle from the sampler's.
class LockedEventLog : public Platform::EventLog {
 public:
  void ReportEvent(uint16_t type, uint16_t category, uint32_t id, const std::string& source,
                   const std::string& text) override {
    std::lock_guard lock(m);
    Events.push_back({type, category, id, source, text});
  }
  std::vector<tLoggedEvent> Copy() {
    std::lock_guard lock(m);
    return Events;
  }

 private:
  std::mutex m;
  std::vector<tLoggedEvent> Events;
};

// A database of its own whose commits outlive the cluster's immediate stop (the test
// cluster commits asynchronously otherwise, and a crash may take the last ones away).
std::string DurableDatabase(PgCluster& pg) {
  const std::string database = pg.NewDatabase();
  pg.Sql("ALTER DATABASE " + database + " SET synchronous_commit = on");
  return database;
}

// A sample as the test expects it in the store: (slot, day, number) -> (in, out).
using tKey = std::tuple<int, LarkspanLib::TDateTime, int>;
using tSamples = std::map<tKey, std::pair<std::string, std::string>>;

// Every sample the store holds for slots 1 to `slots` on the days of `days`.
tSamples StoredSamples(const std::string& location, int slots,
                       const std::vector<LarkspanLib::TDateTime>& days) {
  tSamples found;
  auto store = RegistryStore::Open(location, Platform::tStoreAccess::saReadOnly);
  for (int N = 1; N <= slots; ++N)
    for (LarkspanLib::TDateTime day : days) {
      Platform::TRegistry reg(*store);
      if (!reg.OpenKey(History::DayKey(N, day), false)) continue;
      History::WalkDaySamples(reg, [&](const History::tReading& r) {
        found[{N, day, r.Sample()}] = {std::string(r.In()), std::string(r.Out())};
      });
    }
  return found;
}

std::string Texts(const std::vector<tLoggedEvent>& events) {
  std::string text;
  for (const tLoggedEvent& e : events)
    text += "[" + std::to_string(e.iId) + " type " + std::to_string(e.wType) + "] " + e.sText + "\n";
  return text;
}

SimDevice::tConfig GrowingSwitch() {
  SimDevice::tConfig c =
      TestSupport::SwitchConfig({.sUser = "monitor",
                                 .sPassword = "Pw-7f3kq",
                                 .sEnablePassword = "En-92xx",
                                 .Interfaces = {"GigabitEthernet5/34", "GigabitEthernet5/35"},
                                 .iRateIn = 1000,
                                 .iRateOut = 2000});
  c.Interfaces[1].iRateIn = 7;
  c.Interfaces[1].iRateOut = 14;
  return c;
}

// A sampler at a 1 s interval on the real clock, against a PostgreSQL store, on a thread of
// its own; its samples go through a SampleStore.
class OutageTest : public ::testing::Test {
 protected:
  PgCluster& pg = PgCluster::Shared();
  TestSupport::TempFolder tmp;
  std::unique_ptr<TestSupport::TestPlatform> tp;
  Platform::SystemClock clock;
  LockedEventLog events;
  std::unique_ptr<RegistryStore> machine;
  std::string sUri;
  SimDevice::Server device{GrowingSwitch()};
  Service::tSampleStoreSettings storing;

  // A run of the sampler: its stop, its writer and what it reported.
  struct tRun {
    Platform::LinkCancel cancel;
    std::unique_ptr<Service::SampleStore> store;
    std::thread thread;
  };
  std::unique_ptr<tRun> run;
  std::mutex m;
  std::vector<Service::tSampleResult> Results;

  void SetUp() override {
    Settings::ResetGlobals();
    Settings::ScrambleKey = {52845, 22719, 4660};
    Settings::bScrambleKeySet = true;
    Settings::EnablePassword = "En-92xx";
    tp = std::make_unique<TestSupport::TestPlatform>(0, tmp.Path());
    sUri = pg.Uri(DurableDatabase(pg), "", "", "connect_timeout=3");
    machine = RegistryStore::Open(sUri);
    tp->p.Machine = machine.get();
    tp->p.clock = &clock;
    tp->p.Events = &events;
    device.Start();
    for (auto [N, intf] : {std::pair{1, "gi5/34"}, std::pair{2, "gi5/35"}}) {
      Console::tEditBoxes boxes;
      boxes.sDevice = device.Address();
      boxes.sInterface = intf;
      boxes.sUser = "monitor";
      boxes.sPassword = "Pw-7f3kq";
      boxes.sOutputPath = tmp.Path();
      Console::cmdSaveClick(tp->p, N, boxes);
    }
    storing.sLocation = sUri;
    storing.sSpoolFile = tmp / "state/sampler.spool";
    storing.iRetryMs = 1000;
  }
  void TearDown() override {
    if (run) StopSampler();
    Settings::ResetGlobals();
  }

  void StartSampler() {
    run = std::make_unique<tRun>();
    run->store = std::make_unique<Service::SampleStore>(storing, events);
    tp->p.Cancel = &run->cancel;
    run->thread = std::thread([this] {
      Service::BundleStop stop(tp->p);
      Service::tSamplerOptions options;
      options.iIntervalSeconds = 1;
      options.Store = run->store.get();
      options.OnResult = [this](const Service::tSampleResult& r) {
        std::lock_guard lock(m);
        Results.push_back(r);
      };
      Service::RunSampler(tp->p, stop, options);
    });
  }
  void StopSampler() {
    run->cancel.Set();
    run->thread.join();
    run->store->Close();
    run.reset();
    tp->p.Cancel = &tp->cancel;
  }
  size_t Taken() {
    std::lock_guard lock(m);
    size_t n = 0;
    for (const auto& r : Results) n += r.bWritten;
    return n;
  }

  // Waits until the writer has stored every sample and the store is up again.
  bool AllStored() {
    return WaitUntil(
        [&] {
          const Service::tSampleStoreState s = run->store->State();
          return !s.bDown && s.iWaiting == 0;
        },
        60000, 50);
  }

  // Every sample the sampler took is in the store, each with the values it was taken with
  // (the last one taken at its number), and nothing else.
  void ExpectEverySampleStored() {
    tSamples expected;
    std::vector<LarkspanLib::TDateTime> days;
    {
      std::lock_guard lock(m);
      for (const auto& r : Results) {
        ASSERT_TRUE(r.bWritten || !r.bConfigured) << Service::ResultLine(r);
        if (!r.bWritten) continue;
        const History::tSampleMoment mo = History::SplitMoment(r.dtSample);
        expected[{r.N, mo.dtDay, r.iSample}] = {std::to_string(r.iBytesIn), std::to_string(r.iBytesOut)};
        if (std::find(days.begin(), days.end(), mo.dtDay) == days.end()) days.push_back(mo.dtDay);
      }
    }
    const tSamples stored = StoredSamples(sUri, 2, days);
    EXPECT_EQ(stored.size(), expected.size());
    for (const auto& [key, values] : expected) {
      auto found = stored.find(key);
      if (found == stored.end()) {
        ADD_FAILURE() << "slot " << std::get<0>(key) << " sample " << std::get<2>(key) << " is missing";
        continue;
      }
      EXPECT_EQ(found->second, values) << "slot " << std::get<0>(key) << " sample " << std::get<2>(key);
    }
    EXPECT_TRUE(Service::ReadSpool(storing.sSpoolFile).Samples.empty());
  }

  // The journal holds one warning that the store cannot be written and one information
  // entry when it can again, nothing else beside the cycles' summaries; neither shows the
  // password.
  void ExpectOneWarningAndOneInformation(int64_t minKept) {
    std::vector<tLoggedEvent> all = events.Copy();
    std::erase_if(all, [](const tLoggedEvent& e) { return e.iId == Service::kEventCycleSummary; });
    ASSERT_EQ(all.size(), 2u) << Texts(all);
    EXPECT_EQ(all[0].iId, Service::kEventStoreDown) << Texts(all);
    EXPECT_EQ(all[0].wType, Platform::kEventWarning);
    EXPECT_EQ(all[1].iId, Service::kEventStoreBack) << Texts(all);
    EXPECT_EQ(all[1].wType, Platform::kEventInformation);
    const std::string shown = Platform::RedactStoreUri(sUri);
    for (const tLoggedEvent& e : all) {
      EXPECT_EQ(e.sSource, Service::kEventSource);
      EXPECT_EQ(e.sText.find(pg.AdminPassword()), std::string::npos) << e.sText;
      EXPECT_NE(e.sText.find("The store " + shown), std::string::npos) << e.sText;
      EXPECT_NE(e.sText.find(storing.sSpoolFile), std::string::npos) << e.sText;
    }
    // "... the N samples kept in the spool file F are stored"
    const size_t at = all[1].sText.find("the ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::atoll(all[1].sText.c_str() + at + 4), minKept) << all[1].sText;
  }

  size_t TakenWhile(const std::function<void()>& during) {
    const size_t before = Taken();
    during();
    return Taken() - before;
  }
};

constexpr int kOutageSeconds = 60;

// The server stopped for a minute while the sampler samples every second: sampling goes on
// on schedule, the samples of the outage wait in the spool and are stored when the server
// is back, each with its values; the journal says so once each way.
TEST_F(OutageTest, AServerDownForAMinuteLosesNoSample) {
  StartSampler();
  ASSERT_TRUE(WaitUntil([&] { return Taken() >= 4; }, 20000, 20));
  ASSERT_TRUE(WaitUntil([&] { return run->store->State().iStored >= 4; }, 20000, 20));
  const size_t duringOutage = TakenWhile([&] {
    pg.Stop();
    std::this_thread::sleep_for(std::chrono::seconds(kOutageSeconds));
    EXPECT_TRUE(run->store->State().bDown);
    EXPECT_GT(run->store->State().iSpooled, 0);
    pg.Start();
  });
  // Two slots every second; a cycle may be lost to the stop's own second.
  EXPECT_GE(duringOutage, static_cast<size_t>(2 * (kOutageSeconds - 5)));
  ASSERT_TRUE(AllStored());
  const size_t after = Taken();
  ASSERT_TRUE(WaitUntil([&] { return Taken() >= after + 4; }, 20000, 20));
  StopSampler();
  ExpectEverySampleStored();
  ExpectOneWarningAndOneInformation(static_cast<int64_t>(duringOutage) - 4);
}

// The same with the sampler stopped in the middle of the outage and started again while the
// server is still down, as larkspan-srvc starts (its store connecting later): the new run
// finds the spool and the slots' settings of the run before, samples on, and stores it all
// when the server is back. The journal still says it once each way.
TEST_F(OutageTest, ASamplerRestartedDuringTheOutageLosesNoSample) {
  StartSampler();
  ASSERT_TRUE(WaitUntil([&] { return Taken() >= 4; }, 20000, 20));
  ASSERT_TRUE(WaitUntil([&] { return run->store->State().iStored >= 4; }, 20000, 20));
  const auto down = std::chrono::steady_clock::now();
  const size_t duringOutage = TakenWhile([&] {
    pg.Stop();
    std::this_thread::sleep_for(std::chrono::seconds(kOutageSeconds / 3));
    StopSampler();
    EXPECT_GT(Service::ReadSpool(storing.sSpoolFile).Samples.size(), 0u);
    machine.reset();
    EXPECT_THROW(RegistryStore::Open(sUri), Platform::ERegistryError) << "the server is still down";
    machine = RegistryStore::Open(sUri, Platform::tStoreAccess::saReadWrite, "machine",
                                  Platform::tStoreReach::srLater);
    tp->p.Machine = machine.get();
    StartSampler();
    std::this_thread::sleep_until(down + std::chrono::seconds(kOutageSeconds));
    EXPECT_TRUE(run->store->State().bDown);
    pg.Start();
  });
  // Two slots every second but for the restart's own second or two.
  EXPECT_GE(duringOutage, static_cast<size_t>(2 * (kOutageSeconds - 8)));
  ASSERT_TRUE(AllStored());
  const size_t after = Taken();
  ASSERT_TRUE(WaitUntil([&] { return Taken() >= after + 4; }, 20000, 20));
  StopSampler();
  ExpectEverySampleStored();
  ExpectOneWarningAndOneInformation(static_cast<int64_t>(duringOutage) - 4);
}

// A sampler that starts while its server cannot be reached, without the slots of a run
// before, samples nothing and says so once, not once per slot and cycle.
TEST(SampleStoreOnPostgres, SlotsNeverReadWhileTheServerIsDownAreOneWarning) {
  TestSupport::TempFolder tmp;
  TestSupport::TestPlatform tp(0, tmp.Path());
  LockedEventLog events;
  tp.p.Events = &events;
  // A port that nothing listens on.
  const std::string uri = "postgresql://ops:Secret-1@127.0.0.1:1/larkspan?connect_timeout=2";
  auto machine = RegistryStore::Open(uri, Platform::tStoreAccess::saReadWrite, "machine",
                                     Platform::tStoreReach::srLater);
  tp.p.Machine = machine.get();
  Service::tSampleStoreSettings storing;
  storing.sLocation = uri;
  storing.sSpoolFile = tmp / "spool";
  Service::SampleStore store(storing, events);
  Service::tSamplerState state;
  for (int cycle = 0; cycle < 3; ++cycle)
    for (const Service::tSampleResult& r : Service::SampleCycle(tp.p, state, nullptr, nullptr, &store))
      EXPECT_FALSE(r.bConfigured) << Service::ResultLine(r);
  const std::vector<tLoggedEvent> all = events.Copy();
  ASSERT_EQ(all.size(), 1u) << Texts(all);
  EXPECT_EQ(all[0].iId, Service::kEventStoreDown);
  EXPECT_NE(
      all[0].sText.find("The store postgresql://ops@127.0.0.1:1/larkspan?connect_timeout=2 cannot be read: "),
      std::string::npos)
      << all[0].sText;
  EXPECT_EQ(all[0].sText.find("Secret-1"), std::string::npos) << all[0].sText;
}

// The writer on a store file: samples left in the spool by a run that ended before they
// were stored go in first, in order, the newest value of a number winning; samples that
// the store holds already (a commit whose answer was lost) are stored once, unchanged.
TEST(SampleStoreOnFile, TheSpoolOfAnEarlierRunIsStoredFirstAndOnce) {
  TestSupport::TempFolder tmp;
  LockedEventLog events;
  Service::tSampleStoreSettings storing;
  storing.sLocation = tmp / "machine.db";
  storing.sSpoolFile = tmp / "spool";
  const LarkspanLib::TDateTime day = LarkspanLib::EncodeDate(2017, 9, 18);
  auto at = [&](int second) { return day + second / 86400.0 + 0.1 / 86400.0; };
  {
    auto store = RegistryStore::Open(storing.sLocation);
    History::WriteSample(*store, 1, at(60), 100, 200);  // committed, still in the spool
  }
  {
    Service::SampleSpool spool(storing.sSpoolFile, 1 << 20);
    spool.Append({{1, {day, 60}, 100, 200},
                  {1, {day, 120}, 150, 250},
                  {1, {day, 120}, 160, 260},
                  {2, {day, 120}, 7, 8}});
  }
  {
    Service::SampleStore store(storing, events);
    EXPECT_EQ(store.State().iSpooled, 4);
    ASSERT_TRUE(WaitUntil([&] { return store.State().iWaiting == 0; }, 20000, 20));
    EXPECT_EQ(store.Submit(1, at(180), 170, 270), 181);
    EXPECT_EQ(store.Submit(2, at(120), 9, 10), 121);  // newer than the spooled one of that number
    ASSERT_TRUE(store.Flush(20000));
    ASSERT_TRUE(WaitUntil([&] { return store.State().iWaiting == 0; }, 20000, 20));
    EXPECT_EQ(store.State().iStored, 6);
  }
  const tSamples stored = StoredSamples(storing.sLocation, 2, {day});
  const tSamples expected = {{{1, day, 61}, {"100", "200"}},
                             {{1, day, 121}, {"160", "260"}},
                             {{1, day, 181}, {"170", "270"}},
                             {{2, day, 121}, {"9", "10"}}};
  EXPECT_EQ(stored, expected);
  EXPECT_TRUE(Service::ReadSpool(storing.sSpoolFile).Samples.empty());
  // The outage was reported by the run before: only its end is, once.
  const std::vector<tLoggedEvent> all = events.Copy();
  ASSERT_EQ(all.size(), 1u) << Texts(all);
  EXPECT_EQ(all[0].iId, Service::kEventStoreBack);
  EXPECT_NE(all[0].sText.find("the 4 samples kept in the spool file"), std::string::npos) << all[0].sText;
}

// Samples taken on many threads at once are all stored, a batch in one transaction: the
// server counts the transactions that wrote (each takes a transaction id).
TEST(SampleStoreOnPostgres, SamplesFromManyThreadsAreStoredOneTransactionPerBatch) {
  PgCluster& pg = PgCluster::Shared();
  TestSupport::TempFolder tmp;
  LockedEventLog events;
  const std::string database = pg.NewDatabase();
  Service::tSampleStoreSettings storing;
  storing.sLocation = pg.Uri(database);
  storing.sSpoolFile = tmp / "spool";
  storing.iBatchSamples = 1000;
  storing.iBatchDelayMs = 60000;  // batches end when full or at the end of a cycle only
  const LarkspanLib::TDateTime day = LarkspanLib::EncodeDate(2017, 9, 18);
  Service::SampleStore store(storing, events);
  // The writer's first batch also makes its session's staging table.
  store.Submit(1, day + 0.5 / 86400, 1, 1);
  ASSERT_TRUE(store.Flush(20000));
  // Nothing else takes transaction ids meanwhile (an automatic ANALYZE would).
  pg.Sql(
      "ALTER TABLE larkspan_values SET (autovacuum_enabled = off);"
      "ALTER TABLE larkspan_keys SET (autovacuum_enabled = off)",
      database);
  auto transactionId = [&] { return std::stoll(pg.Sql("SELECT txid_current()", database)); };
  const int64_t before = transactionId();
  constexpr int kThreads = 8, kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        store.Submit(1 + t, day + (1 + i * 60 + 0.5) / 86400, 1000000 + i, 2000000 + i);
    });
  for (std::thread& t : threads) t.join();
  store.EndOfCycle();
  ASSERT_TRUE(store.Flush(20000));
  // One id for the second txid_current itself; the rest are the writer's transactions, and
  // the one subtransaction a batch's COPY runs in (its savepoint takes an id of its own).
  const int64_t transactions = transactionId() - before - 1;
  // 2000 samples: a batch is written once it holds 1000 (or more, when more came while
  // the writer was busy), then what is left at the end of the cycle.
  EXPECT_GE(transactions, 1);
  EXPECT_LE(transactions, 2 * 3);
  EXPECT_EQ(store.State().iStored, 1 + kThreads * kEach);
  const tSamples stored = StoredSamples(storing.sLocation, kThreads, {day});
  EXPECT_EQ(stored.size(), static_cast<size_t>(1 + kThreads * kEach));
  const tKey last{8, day, 1 + 249 * 60 + 1};
  ASSERT_EQ(stored.count(last), 1u);
  EXPECT_EQ(stored.at(last).first, "1000249");
  EXPECT_EQ(stored.at(last).second, "2000249");
  EXPECT_TRUE(events.Copy().empty()) << Texts(events.Copy());
}

// A spool that runs full while the server is down keeps the samples that fit, loses the
// rest (one warning naming the first one lost), and the information entry at the end says
// how many were lost; the samples it kept are stored.
TEST(SampleStoreOnPostgres, AFullSpoolLosesOnlyWhatDidNotFit) {
  PgCluster& pg = PgCluster::Shared();
  TestSupport::TempFolder tmp;
  LockedEventLog events;
  Service::tSampleStoreSettings storing;
  storing.sLocation = pg.Uri(DurableDatabase(pg), "", "", "connect_timeout=3");
  storing.sSpoolFile = tmp / "spool";
  storing.iRetryMs = 500;
  const LarkspanLib::TDateTime day = LarkspanLib::EncodeDate(2017, 9, 18);
  const int64_t lineBytes =
      static_cast<int64_t>(Service::SpoolLine({1, {day, 1000}, 1000000, 2000000}).size());
  storing.iSpoolMaxBytes = 5 * lineBytes;
  Service::SampleStore store(storing, events);
  store.Submit(1, day + 999.5 / 86400, 1000000, 2000000);
  ASSERT_TRUE(store.Flush(20000));
  ASSERT_TRUE(WaitUntil([&] { return store.State().iStored == 1; }, 20000, 20));

  pg.Stop();
  for (int second = 1000; second < 1008; ++second) {
    store.Submit(1, day + (second + 0.5) / 86400, 1000000 + second, 2000000 + second);
    store.EndOfCycle();
    ASSERT_TRUE(store.Flush(20000));
  }
  Service::tSampleStoreState s = store.State();
  EXPECT_TRUE(s.bDown);
  EXPECT_EQ(s.iSpooled, 5);
  EXPECT_EQ(s.iLost, 3);
  pg.Start();
  ASSERT_TRUE(WaitUntil([&] { return !store.State().bDown && store.State().iWaiting == 0; }, 60000, 50));
  store.Close();

  tSamples expected = {{{1, day, 1000}, {"1000000", "2000000"}}};
  for (int second = 1000; second < 1005; ++second)
    expected[{1, day, second + 1}] = {std::to_string(1000000 + second), std::to_string(2000000 + second)};
  EXPECT_EQ(StoredSamples(storing.sLocation, 1, {day}), expected);

  const std::vector<tLoggedEvent> all = events.Copy();
  ASSERT_EQ(all.size(), 3u) << Texts(all);
  EXPECT_EQ(all[0].iId, Service::kEventStoreDown);
  EXPECT_EQ(all[1].iId, Service::kEventSpoolFull);
  EXPECT_EQ(all[1].wType, Platform::kEventWarning);
  EXPECT_NE(all[1].sText.find("is full (" + std::to_string(5 * lineBytes) + " bytes)"), std::string::npos)
      << all[1].sText;
  EXPECT_NE(all[1].sText.find("from slot 1, 2017-09-18 00:16:45 on"), std::string::npos) << all[1].sText;
  EXPECT_EQ(all[2].iId, Service::kEventStoreBack);
  EXPECT_NE(all[2].sText.find("the 5 samples kept in the spool file " + storing.sSpoolFile +
                              " are stored; 3 samples that did not fit in it are lost"),
            std::string::npos)
      << all[2].sText;
}

}  // namespace
