// The charts on a real store file, each from the store to the finished picture:
//  - a day of 288 samples (one every 300 s): as a PNG file (larkspanctl chart) and as the
//    window's pixels (goal: under 50 ms);
//  - a year (fill-demo's 5-minute history of 2023) as a PNG file, with every day's totals
//    stored (as the sampler keeps them; goal: under 200 ms), and without any, so that each
//    day is computed from its samples (the slowest year there is).
//
//   build/bench/chart_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "chart/chart.h"
#include "history/counters.h"
#include "history/layout.h"
#include "platform/registry.h"
#include "service/demo_history.h"
#include "support/datetime.h"
#include "support/text.h"
#include "testsupport.h"

namespace {

using LarkspanLib::TDateTime;

const TDateTime kDay288 = LarkspanLib::EncodeDate(2024, 9, 18);
constexpr int kYear = 2023;
constexpr int kSlotWithTotals = 1, kSlotWithoutTotals = 2, kSlotOfTheDay = 3;

// One store with the day and the year, built once for every benchmark of the run.
class BenchStore {
 public:
  BenchStore() {
    store = Platform::RegistryStore::Open(folder.Path() + "machine.db");
    FillDay();
    for (int N : {kSlotWithTotals, kSlotWithoutTotals}) {
      Service::tDemoOptions o;
      o.N = N;
      o.iDays = 365;
      o.dtEnd = LarkspanLib::EncodeDate(kYear, 12, 31);
      const Service::tDemoSummary summary = Service::FillDemoHistory(*store, o);
      if (N == kSlotWithTotals) StoreTotals(N, summary);
    }
  }
  ~BenchStore() { store.reset(); }

  Chart::tChartRequest Request(int N, Chart::tChartKind kind, TDateTime day) const {
    Chart::tChartRequest r;
    r.N = N;
    r.Kind = kind;
    r.dtDay = day;
    r.sDevice = "sw1.example.net";
    r.sInterface = "gi5/34";
    return r;
  }

  TestSupport::TempFolder folder;
  std::unique_ptr<Platform::RegistryStore> store;

 private:
  // 288 samples, the counters rising by some megabytes per second and wrapping.
  void FillDay() {
    Platform::RegistryUpdate update(*store);
    {
      Platform::TRegistry reg(*store);
      reg.OpenKey(History::DayKey(kSlotOfTheDay, kDay288), true);
      int64_t in = 4000000000, out = 1000;
      for (int n = 1; n <= History::kSamplesPerDay; n += 300) {
        in = (in + 1250000 * 300 + n) % History::kCounterWrap;
        out = (out + 310000 * 300) % History::kCounterWrap;
        reg.WriteString(History::SampleName(n, History::kTime), "t");
        reg.WriteString(History::SampleName(n, History::kInBytes), LarkspanLib::IntToStr(in));
        reg.WriteString(History::SampleName(n, History::kOutBytes), LarkspanLib::IntToStr(out));
      }
    }
    update.Commit();
  }
  void StoreTotals(int N, const Service::tDemoSummary& summary) {
    Platform::RegistryUpdate update(*store);
    {
      Platform::TRegistry reg(*store);
      reg.OpenKey(History::YearKey(N, kYear), true);
      for (const Service::tDemoDay& d : summary.Days) {
        const int doy = LarkspanLib::DayOfTheYear(d.dtDay);
        reg.WriteString(History::DayName(doy, History::kBytesIn), LarkspanLib::IntToStr(d.iBytesIn));
        reg.WriteString(History::DayName(doy, History::kBytesOut), LarkspanLib::IntToStr(d.iBytesOut));
      }
    }
    update.Commit();
  }
};

BenchStore& Bench() {
  static BenchStore bench;
  return bench;
}

void WriteFile(benchmark::State& state, const Chart::tChartRequest& request) {
  BenchStore& b = Bench();
  const std::string file = b.folder.Path() + "chart.png";
  for (auto _ : state) {
    const std::string nothing = Chart::WriteChart(*b.store, request, file);
    if (!nothing.empty()) state.SkipWithError(nothing.c_str());
  }
}

void BM_DayChartPng_288Samples(benchmark::State& state) {
  WriteFile(state, Bench().Request(kSlotOfTheDay, Chart::tChartKind::ckDay, kDay288));
}
BENCHMARK(BM_DayChartPng_288Samples)->Unit(benchmark::kMillisecond);

// The window's band: 713 x 124 pixels, no file.
void BM_DayChartWindow_288Samples(benchmark::State& state) {
  BenchStore& b = Bench();
  Chart::tChartRequest request = b.Request(kSlotOfTheDay, Chart::tChartKind::ckDay, kDay288);
  request.iWidth = 713;
  request.iHeight = 124;
  for (auto _ : state) {
    const Chart::tChartPicture picture = Chart::ChartPicture(b.store.get(), request);
    if (picture.Image.Empty()) state.SkipWithError(picture.sText.c_str());
    benchmark::DoNotOptimize(picture.Image.Pixels.data());
  }
}
BENCHMARK(BM_DayChartWindow_288Samples)->Unit(benchmark::kMillisecond);

void BM_YearChartPng_StoredTotals(benchmark::State& state) {
  WriteFile(state, Bench().Request(kSlotWithTotals, Chart::tChartKind::ckYear,
                                   LarkspanLib::EncodeDate(kYear, 1, 1)));
}
BENCHMARK(BM_YearChartPng_StoredTotals)->Unit(benchmark::kMillisecond);

void BM_YearChartPng_FromSamples(benchmark::State& state) {
  WriteFile(state, Bench().Request(kSlotWithoutTotals, Chart::tChartKind::ckYear,
                                   LarkspanLib::EncodeDate(kYear, 1, 1)));
}
BENCHMARK(BM_YearChartPng_FromSamples)->Unit(benchmark::kMillisecond);

}  // namespace
