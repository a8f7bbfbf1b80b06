// The daily rollup on a real store file: (a) a day of 288 samples (one every 300 s), (b) a
// dense day of 86400 samples, (c) the same dense day scanned by probing all 86400 names
// one ReadString at a time, as the scan was first described. Also the store's one-pass
// read of the dense day on its own, to see where (b) spends its time.
//
//   build/bench/rollup_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "history/counters.h"
#include "history/layout.h"
#include "history/rollup.h"
#include "history_fill.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "probing_rollup.h"
#include "settings/slots.h"
#include "support/datetime.h"
#include "support/text.h"
#include "testsupport.h"

namespace {

using LarkspanLib::TDateTime;

const TDateTime kDay288 = LarkspanLib::EncodeDate(2017, 9, 17);
const TDateTime kDayDense = LarkspanLib::EncodeDate(2017, 9, 18);

// One store with both days, built once for every benchmark of the run.
class BenchStore {
 public:
  BenchStore() {
    Settings::ResetGlobals();
    Fill(kDay288, 300);
    Fill(kDayDense, 1);
  }

  TestSupport::TestPlatform tp{kDayDense + 1};  // the stores in a folder of their own
  Platform::tPlatform& p = tp.p;
  std::unique_ptr<Platform::RegistryStore>& store = tp.machine;
  TestSupport::FakeWindowServices& window = tp.window;

 private:
  void Fill(TDateTime day, int step) { Bench::FillDay(*store, 1, day, step, p.Regional); }
};

BenchStore& Store() {
  static BenchStore bench;
  return bench;
}

void CheckNoMessage(benchmark::State& state) {
  if (!Store().window.Messages.empty()) state.SkipWithError(Store().window.Messages.front().c_str());
}

void BM_RollupDay_288Samples(benchmark::State& state) {
  BenchStore& b = Store();
  for (auto _ : state) History::RollupDay(b.p, 1, kDay288);
  CheckNoMessage(state);
}
BENCHMARK(BM_RollupDay_288Samples)->Unit(benchmark::kMillisecond);

void BM_RollupDay_Dense86400(benchmark::State& state) {
  BenchStore& b = Store();
  for (auto _ : state) History::RollupDay(b.p, 1, kDayDense);
  CheckNoMessage(state);
}
BENCHMARK(BM_RollupDay_Dense86400)->Unit(benchmark::kMillisecond);

// The whole rollup with the scan done by name: open the day key, probe, write the totals.
void BM_ProbingRollup_Dense86400(benchmark::State& state) {
  BenchStore& b = Store();
  for (auto _ : state) {
    Platform::TRegistry reg(*b.store);
    reg.OpenKey(History::DayKey(1, kDayDense), false);
    auto [in, out] = HistoryTest::ProbeDayTotals(reg);
    reg.OpenKey(History::YearKey(1, 2017), true);
    reg.WriteString(History::DayName(261, History::kBytesIn), LarkspanLib::IntToStr(in));
    reg.WriteString(History::DayName(261, History::kBytesOut), LarkspanLib::IntToStr(out));
  }
}
BENCHMARK(BM_ProbingRollup_Dense86400)->Unit(benchmark::kMillisecond);

// The store's one-pass read alone, each value seen and dropped.
void BM_VisitValues_Dense86400(benchmark::State& state) {
  BenchStore& b = Store();
  for (auto _ : state) {
    Platform::TRegistry reg(*b.store);
    reg.OpenKey(History::DayKey(1, kDayDense), false);
    size_t bytes = 0;
    reg.VisitValues([&](const Platform::tRegValueView& v) { bytes += v.Name.size() + v.Data.size(); });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_VisitValues_Dense86400)->Unit(benchmark::kMillisecond);

}  // namespace
