// The sampler's writes on a real store file: (a) one sample (three values in one update),
// as each slot's poll ends; (b) fill-demo's year of 5-minute samples into a fresh store.
//
//   build/bench/sampler_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "history/samples.h"
#include "platform/registry.h"
#include "service/demo_history.h"
#include "service/sampler.h"
#include "support/datetime.h"
#include "testsupport.h"

namespace {

void BM_WriteSample(benchmark::State& state) {
  TestSupport::TempFolder folder;
  auto store = Platform::RegistryStore::Open(folder.Path() + "machine.db");
  const LarkspanLib::TDateTime day = LarkspanLib::EncodeDate(2017, 9, 18);
  int64_t i = 0;
  for (auto _ : state) {
    History::WriteSample(*store, 1, day + (i % 86400) / 86400.0, 1000000 + i, 2000000 + i);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteSample)->Unit(benchmark::kMicrosecond);

void BM_FillDemoYear(benchmark::State& state) {
  int64_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<TestSupport::TempFolder>();
    auto store = Platform::RegistryStore::Open(folder->Path() + "machine.db");
    state.ResumeTiming();
    Service::tDemoOptions o;
    o.iDays = 365;
    o.iStepSeconds = 300;
    o.dtEnd = LarkspanLib::EncodeDate(2023, 12, 31);
    samples = Service::FillDemoHistory(*store, o).iSamples;
    state.PauseTiming();
    store.reset();
    folder.reset();
    state.ResumeTiming();
  }
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_FillDemoYear)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
