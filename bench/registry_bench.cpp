// The registry store on a real file: a day key holding 86400 samples (259,200 values).
//  - ReadString: single-value reads by name on the open day key, as the history readers
//    probe samples (items/s = reads per second);
//  - OpenKeyReadString: the same with the key opened for every read;
//  - ReadAllValues: the whole day key in one call (items/s = whole-key reads per second;
//    the values/s counter gives values per second);
//  - WriteSample: the sampler's write of one sample (three values in one update);
//  - ImportExportOf1MBBinary: "reg import" of our own export of a 1 MB REG_BINARY value
//    (some 42,000 continuation lines) into a store;
//  - ExportNestedKeys/10000: "reg export" of a chain of 10,000 nested keys into a file
//    (some 200 MB: each key line holds the key's full path).
//
//   build/bench/registry_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/layout.h"
#include "platform/registry.h"
#include "regfile/reg_export.h"
#include "regfile/reg_import.h"
#include "support/datetime.h"
#include "testsupport.h"

namespace {

const char kDayKey[] = "\\SOFTWARE\\\\LarkspanSrvc\\Interface1\\2017-09-18";

// One store with the full day, built once for every benchmark of the run.
class BenchStore {
 public:
  BenchStore() {
    store = Platform::RegistryStore::Open(folder.Path() + "machine.db");
    Platform::TRegistry reg(*store);
    Platform::RegistryUpdate update(*store);
    if (!reg.OpenKey(kDayKey, true)) throw std::runtime_error("cannot create the day key");
    for (int i = 1; i <= History::kSamplesPerDay; ++i) {
      reg.WriteString(History::SampleName(i, History::kTime), "2017-09-18 " + std::to_string(i));
      reg.WriteString(History::SampleName(i, History::kInBytes), std::to_string(1000000000LL + 1000LL * i));
      reg.WriteString(History::SampleName(i, History::kOutBytes), std::to_string(2000000000LL + 700LL * i));
    }
    update.Commit();
    for (int i = 1; i <= History::kSamplesPerDay; ++i)
      names.push_back(History::SampleName(i, History::kInBytes));
  }
  ~BenchStore() { store.reset(); }
  TestSupport::TempFolder folder;
  std::unique_ptr<Platform::RegistryStore> store;
  std::vector<std::string> names;  // "00001-InBytes" ... "86400-InBytes"
};

BenchStore& Bench() {
  static BenchStore bench;
  return bench;
}

void BM_ReadString(benchmark::State& state) {
  BenchStore& b = Bench();
  Platform::TRegistry reg(*b.store);
  if (!reg.OpenKey(kDayKey, false)) state.SkipWithError("no day key");
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    // Stride through the day so that reads do not follow each other in the index.
    i = (i + 7919) % b.names.size();
    bytes += reg.ReadString(b.names[i]).size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadString);

void BM_OpenKeyReadString(benchmark::State& state) {
  BenchStore& b = Bench();
  Platform::TRegistry reg(*b.store);
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    i = (i + 7919) % b.names.size();
    reg.OpenKey(kDayKey, false);
    bytes += reg.ReadString(b.names[i]).size();
    reg.CloseKey();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenKeyReadString);

void BM_ReadAllValues(benchmark::State& state) {
  BenchStore& b = Bench();
  Platform::TRegistry reg(*b.store);
  if (!reg.OpenKey(kDayKey, false)) state.SkipWithError("no day key");
  size_t values = 0;
  for (auto _ : state) {
    std::vector<Platform::tRegValue> all = reg.ReadAllValues();
    if (all.size() != 3u * History::kSamplesPerDay) state.SkipWithError("wrong number of values");
    values += all.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadAllValues)->Unit(benchmark::kMillisecond);

void BM_WriteSample(benchmark::State& state) {
  BenchStore& b = Bench();
  Platform::TRegistry reg(*b.store);
  int i = 0;
  for (auto _ : state) {
    i = i % 1000 + 1;
    Platform::RegistryUpdate update(*b.store);
    reg.OpenKey("\\SOFTWARE\\\\LarkspanSrvc\\Interface2\\2017-09-18", true);
    reg.WriteString(History::SampleName(i, History::kTime), "10:00:00");
    reg.WriteString(History::SampleName(i, History::kInBytes), "4294967295");
    reg.WriteString(History::SampleName(i, History::kOutBytes), "0");
    update.Commit();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteSample);

// A store of its own for each of the two: a key holding a 1 MB binary value, its export.
void BM_ImportExportOf1MBBinary(benchmark::State& state) {
  TestSupport::TempFolder folder;
  TestSupport::TestPlatform tp(0, folder.Path());
  Platform::tPlatform& p = tp.p;
  Platform::RegistryStore* store = p.Machine;
  std::string blob(1 << 20, '\0');
  uint32_t x = 2463534242u;
  for (char& c : blob) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  {
    Platform::TRegistry reg(*store);
    if (!reg.OpenKey("\\SOFTWARE\\Big", true)) state.SkipWithError("cannot create the key");
    reg.WriteBinaryData("Blob", blob.data(), blob.size());
  }
  const std::string file = folder.Path() + "big.reg";
  RegFile::RegExport(p, RegFile::ParseRootedKey("HKLM\\SOFTWARE\\Big"), file);
  for (auto _ : state)
    if (RegFile::RegImport(p, file) != 1) state.SkipWithError("wrong number of values");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImportExportOf1MBBinary)->Unit(benchmark::kMillisecond);

void BM_ExportNestedKeys(benchmark::State& state) {
  TestSupport::TempFolder folder;
  TestSupport::TestPlatform tp(0, folder.Path());
  Platform::tPlatform& p = tp.p;
  Platform::RegistryStore* store = p.Machine;
  const int depth = static_cast<int>(state.range(0));
  std::string path = "\\Deep";
  for (int i = 0; i < depth; ++i) path += "\\k";
  {
    Platform::TRegistry reg(*store);
    if (!reg.CreateKey(path)) state.SkipWithError("cannot create the keys");
  }
  const std::string file = folder.Path() + "deep.reg";
  for (auto _ : state)
    if (RegFile::RegExport(p, RegFile::ParseRootedKey("HKLM\\Deep"), file) != depth + 1)
      state.SkipWithError("wrong number of keys");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExportNestedKeys)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
