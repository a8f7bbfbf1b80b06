// The history on PostgreSQL beside SQLite, in one run against a cluster of the benchmark's
// own with durability on (fsync, synchronous commit), on TCP loopback:
//  - Report/{sqlite,postgres_new,postgres_kept}: the traffic report of a year of 5-minute
//    samples (365 day keys of 288 samples, no daily totals stored: every day is rolled up on
//    the way), and PlainScan/{postgres_new,postgres_kept}: the same rows read with one plain
//    SQL query, the floor for any reader of them. Each on PostgreSQL twice: on a connection
//    opened just before (as a command starts; its connecting is not timed) and on one kept
//    from the run before (as the window's). A server process new to its connection reads
//    the same rows markedly slower than one that has read them before (it maps the shared
//    buffers it reads on the way), so a report is set against the scan on the same kind;
//  - WriteCycle/postgres: one sampler cycle of many slots, one sample each written with
//    History::WriteSample, in one update (one transaction); items/s = samples per second
//    (a sample is its three values). CopyCycle/postgres: the same rows put into the same
//    table by a bare COPY in one transaction per cycle, the physical limit;
//  - RollupDense/{sqlite,postgres}: the rollup of a dense day (86400 samples), and
//    VisitDense/{sqlite,postgres}: the store's one-pass read of its values alone;
//  - StoreCopy/{to_postgres,to_sqlite}: "store copy" of a year of 5-minute samples for five
//    slots (1.6 million values) from a file into an empty database, and from the database
//    into an empty file, the check after the copy included.
// Real time throughout: on PostgreSQL much of the work is the server's.
//
//   build/bench/postgres_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/layout.h"
#include "history/rollup.h"
#include "history/samples.h"
#include "history_fill.h"
#include "pg_cluster.h"
#include "platform/pg_connection.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "regfile/store_copy.h"
#include "report/traffic_report.h"
#include "settings/slots.h"
#include "support/datetime.h"
#include "testsupport.h"

namespace {

using LarkspanLib::TDateTime;
namespace fs = std::filesystem;

enum tBackend { kSqlite, kPostgres };

// Of the report and the scan on PostgreSQL: the connection they run on.
enum tConnection { kNewConnection, kKeptConnection };

TestSupport::PgCluster& Cluster() {
  static TestSupport::PgCluster cluster(TestSupport::tPgDurability::pdOn);
  return cluster;
}

// A connection of the benchmark's own to a database of the cluster, as the superuser.
std::unique_ptr<Platform::PgConnection> Connect(const std::string& database) {
  auto conn = std::make_unique<Platform::PgConnection>(
      std::vector<std::pair<std::string, std::string>>{{"dbname", Cluster().Uri(database)}});
  if (!conn->Ok()) throw std::runtime_error("cannot connect: " + conn->Message());
  return conn;
}

void Check(const Platform::PgResult& r, const char* what) {
  if (!r.Ok()) throw std::runtime_error(std::string(what) + ": " + r.Message());
}

// The id of the key at `path` (a registry path) below the root of the machine hive.
int64_t KeyId(Platform::PgConnection& conn, const std::string& path) {
  Platform::PgResult r =
      conn.Exec("SELECT id FROM larkspan_keys WHERE parent = 0 AND lname = convert_to('machine', 'UTF8')");
  Check(r, "the root");
  int64_t id = std::stoll(std::string(r.Field(0, 0)));
  for (const std::string& name : Platform::SplitKeyPath(path)) {
    Platform::PgParams params;
    params.Int8(id).Bytes(Platform::LowerName(name));
    r = conn.Exec("SELECT id FROM larkspan_keys WHERE parent = $1 AND lname = $2", params, false);
    Check(r, "a key");
    if (r.Rows() != 1) throw std::runtime_error("no key " + path);
    id = std::stoll(std::string(r.Field(0, 0)));
  }
  return id;
}

// ---- (a) The report of a year ----

constexpr int kSlot = 3;
constexpr int kYear = 2017;
const TDateTime kLastPolled = LarkspanLib::EncodeDate(kYear, 12, 31) + LarkspanLib::EncodeTime(23, 0, 0, 0);

class ReportYear {
 public:
  ReportYear() {
    fs::create_directory(folder.Path() + "out");
    Settings::ResetGlobals();
    tp.p.Regional = LarkspanLib::RegionalSettings::With("dd/mm/yyyy", '/');
    {
      auto t = Platform::RegistryStore::Open(TemplateFile());
      Bench::FillYear(*t, kSlot, kYear, tp.p.Regional);
    }
    sDatabase = Cluster().NewDatabase();
    pg = Platform::RegistryStore::Open(Cluster().Uri(sDatabase));
    Bench::FillYear(*pg, kSlot, kYear, tp.p.Regional);
    conn = Connect(sDatabase);
    Check(conn->Exec("VACUUM ANALYZE"), "VACUUM");
    iInterface = KeyId(*conn, History::InterfaceKey(kSlot));
    iYearKey = KeyId(*conn, History::YearKey(kSlot, kYear));
  }

  // The store of a run, without daily totals: a fresh copy of the template file, newly
  // opened, or the database with the totals of the run before deleted, on a connection
  // newly opened or kept from the run before.
  void Fresh(tBackend backend, tConnection connection = kNewConnection) {
    // The slot as the report reads it (other benchmarks of the run reset the settings).
    Settings::ResetGlobals();
    Settings::Slots[kSlot].sDevice = "sw1";
    Settings::Slots[kSlot].sInterface = "gi5/34";
    Settings::Slots[kSlot].dtLastPolled = kLastPolled;
    Settings::sOutputPath = folder.Path() + "out/";
    if (backend == kSqlite) {
      tp.machine.reset();
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(folder.Path() + "machine.db" + suffix);
      fs::copy_file(TemplateFile(), folder.Path() + "machine.db");
      tp.machine = Platform::RegistryStore::Open(folder.Path() + "machine.db");
      tp.p.Machine = tp.machine.get();
    } else {
      Platform::PgParams params;
      params.Int8(iYearKey);
      Check(conn->Exec("DELETE FROM larkspan_values WHERE key = $1", params, false), "the totals");
      if (connection == kKeptConnection && pg) {
        tp.p.Machine = pg.get();
        return;
      }
      // A connection of its own, as a program starts with.
      tp.p.Machine = nullptr;
      pg = Platform::RegistryStore::Open(Cluster().Uri(sDatabase));
      tp.p.Machine = pg.get();
    }
  }
  std::string TemplateFile() const { return folder.Path() + "template.db"; }

  TestSupport::TempFolder folder;
  TestSupport::TestPlatform tp{kLastPolled + 0.01, folder.Path()};
  std::string sDatabase;
  std::unique_ptr<Platform::RegistryStore> pg;
  std::unique_ptr<Platform::PgConnection> conn;
  int64_t iInterface = 0, iYearKey = 0;
};

ReportYear& Year() {
  static ReportYear year;
  return year;
}

const char* Label(tBackend backend, tConnection connection) {
  if (backend == kSqlite) return "sqlite";
  return connection == kNewConnection ? "postgres_new" : "postgres_kept";
}

void BM_Report(benchmark::State& state) {
  ReportYear& y = Year();
  const tBackend backend = static_cast<tBackend>(state.range(0));
  const tConnection connection = static_cast<tConnection>(state.range(1));
  state.SetLabel(Label(backend, connection));
  std::string name;
  for (auto _ : state) {
    state.PauseTiming();
    y.Fresh(backend, connection);
    state.ResumeTiming();
    name = Report::ExtractDataFromReg(y.tp.p, kSlot);
  }
  if (name.empty() || !y.tp.window.Messages.empty()) state.SkipWithError("no workbook");
}
BENCHMARK(BM_Report)
    ->Args({kSqlite, kNewConnection})
    ->Args({kPostgres, kNewConnection})
    ->Args({kPostgres, kKeptConnection})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every value of every key below the slot's interface key (the day keys and the year key),
// in binary as the store reads them.
void BM_PlainScanPostgres(benchmark::State& state) {
  ReportYear& y = Year();
  y.Fresh(kPostgres);  // no totals: the rows the report reads
  const tConnection connection = static_cast<tConnection>(state.range(0));
  state.SetLabel(Label(kPostgres, connection));
  int64_t values = 0, bytes = 0;
  for (auto _ : state) {
    if (connection == kNewConnection) {
      state.PauseTiming();
      y.conn = Connect(y.sDatabase);
      Check(y.conn->Exec("SET jit = off"), "the session");  // as the store's own sessions
      state.ResumeTiming();
    }
    Platform::PgParams params;
    params.Int8(y.iInterface);
    Platform::PgResult r = y.conn->Exec(
        "SELECT v.name, v.type, v.data FROM larkspan_keys k JOIN larkspan_values v ON v.key = k.id "
        "WHERE k.parent = $1",
        params, true);
    Check(r, "the scan");
    values = r.Rows();
    bytes = 0;
    for (int i = 0; i < r.Rows(); ++i) {
      bytes += r.Field(i, 0).size() + r.Field(i, 2).size();
      benchmark::DoNotOptimize(r.Integer(i, 1));
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["values"] = static_cast<double>(values);
  if (values != 365 * 288 * 3) state.SkipWithError("unexpected number of values");
}
BENCHMARK(BM_PlainScanPostgres)
    ->Arg(kNewConnection)
    ->Arg(kKeptConnection)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- (b) The sampler's writes ----

constexpr int kCycleSlots = 1000;
const TDateTime kWriteDay = LarkspanLib::EncodeDate(2018, 3, 1);
const TDateTime kCopyDay = LarkspanLib::EncodeDate(2018, 3, 2);

// One slot's sample of a cycle.
struct tCycleSample {
  int N;
  int64_t iIn, iOut;
};

// How a cycle's samples reach the store: one update (one transaction) per cycle.
using tCycleWriter = std::function<void(Platform::RegistryStore& store, TDateTime when,
                                        const std::vector<tCycleSample>& cycle)>;

// The sampler's writer as it is: each sample in its own nested update.
void WriteSamples(Platform::RegistryStore& store, TDateTime when, const std::vector<tCycleSample>& cycle) {
  Platform::RegistryUpdate update(store);
  for (const tCycleSample& s : cycle) History::WriteSample(store, s.N, when, s.iIn, s.iOut);
  update.Commit();
}

class SamplerWrites {
 public:
  SamplerWrites() {
    sDatabase = Cluster().NewDatabase();
    store = Platform::RegistryStore::Open(Cluster().Uri(sDatabase));
    conn = Connect(sDatabase);
    // The day keys of both days exist, as after a cycle or two of the day.
    for (int N = 1; N <= kCycleSlots; ++N) {
      Platform::TRegistry reg(*store);
      reg.CreateKey(History::DayKey(N, kWriteDay));
      reg.CreateKey(History::DayKey(N, kCopyDay));
    }
    for (int N = 1; N <= kCycleSlots; ++N) copyKeys.push_back(KeyId(*conn, History::DayKey(N, kCopyDay)));
  }

  std::vector<tCycleSample> Cycle(int second) const {
    std::vector<tCycleSample> cycle;
    for (int N = 1; N <= kCycleSlots; ++N)
      cycle.push_back({N, 1000000000LL + 12345LL * second + N, 2000000000LL + 777LL * second + N});
    return cycle;
  }

  // The COPY's binary rows of a cycle's samples: the values WriteSample writes.
  std::string CopyRows(int second, const std::vector<tCycleSample>& cycle) const {
    std::string out("PGCOPY\n\xff\r\n\0", 11);
    auto int16 = [&](uint16_t v) {
      out += static_cast<char>(v >> 8);
      out += static_cast<char>(v & 0xff);
    };
    auto int32 = [&](uint32_t v) {
      int16(static_cast<uint16_t>(v >> 16));
      int16(static_cast<uint16_t>(v & 0xffff));
    };
    auto field = [&](const std::string& bytes) {
      int32(static_cast<uint32_t>(bytes.size()));
      out += bytes;
    };
    int32(0);
    int32(0);
    const int n = History::SampleNumberAt(second);
    const std::string time = History::SampleTime(second);
    for (const tCycleSample& s : cycle) {
      const std::string values[3][2] = {{History::SampleName(n, History::kTime), time},
                                        {History::SampleName(n, History::kInBytes), std::to_string(s.iIn)},
                                        {History::SampleName(n, History::kOutBytes), std::to_string(s.iOut)}};
      for (const auto& v : values) {
        int16(5);
        int32(8);
        const uint64_t key = static_cast<uint64_t>(copyKeys[s.N - 1]);
        int32(static_cast<uint32_t>(key >> 32));
        int32(static_cast<uint32_t>(key & 0xffffffff));
        field(Platform::LowerName(v[0]));
        field(v[0]);
        int32(2);
        int16(1);  // a text
        field(v[1]);
      }
    }
    int16(0xffff);
    return out;
  }

  std::string sDatabase;
  std::unique_ptr<Platform::RegistryStore> store;
  std::unique_ptr<Platform::PgConnection> conn;
  std::vector<int64_t> copyKeys;
  int iWriteSecond = 0, iCopySecond = 0;  // the cycles so far: each cycle a second of its day
};

SamplerWrites& Writes() {
  static SamplerWrites writes;
  return writes;
}

void BM_WriteCycle(benchmark::State& state, const tCycleWriter& writer) {
  SamplerWrites& w = Writes();
  for (auto _ : state) {
    state.PauseTiming();
    const int second = w.iWriteSecond++ % History::kSamplesPerDay;
    const std::vector<tCycleSample> cycle = w.Cycle(second);
    state.ResumeTiming();
    writer(*w.store, kWriteDay + second / 86400.0 + 0.1 / 86400, cycle);
  }
  state.SetItemsProcessed(state.iterations() * kCycleSlots);
}
BENCHMARK_CAPTURE(BM_WriteCycle, WriteSample, WriteSamples)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyCycle(benchmark::State& state) {
  SamplerWrites& w = Writes();
  for (auto _ : state) {
    state.PauseTiming();
    const int second = w.iCopySecond++;
    if (second >= History::kSamplesPerDay) {
      state.SkipWithError("the day is full");
      break;
    }
    const std::string rows = w.CopyRows(second, w.Cycle(second));
    state.ResumeTiming();
    Check(w.conn->Exec("BEGIN"), "BEGIN");
    Check(
        w.conn->CopyIn("COPY larkspan_values(key, lname, name, type, data) FROM STDIN (FORMAT binary)", rows),
        "COPY");
    Check(w.conn->Exec("COMMIT"), "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kCycleSlots);
}
BENCHMARK(BM_CopyCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- (c) The rollup of a dense day ----

const TDateTime kDenseDay = LarkspanLib::EncodeDate(2017, 9, 18);

class DenseDay {
 public:
  DenseDay() {
    Settings::ResetGlobals();
    Bench::FillDay(*tp.machine, 1, kDenseDay, 1, tp.p.Regional);
    pg = Platform::RegistryStore::Open(Cluster().Uri(Cluster().NewDatabase()));
    Bench::FillDay(*pg, 1, kDenseDay, 1, tp.p.Regional);
  }
  Platform::tPlatform& On(tBackend backend) {
    tp.p.Machine = backend == kSqlite ? tp.machine.get() : pg.get();
    return tp.p;
  }
  TestSupport::TestPlatform tp{kDenseDay + 1};
  std::unique_ptr<Platform::RegistryStore> pg;
};

DenseDay& Dense() {
  static DenseDay dense;
  return dense;
}

void BM_RollupDense(benchmark::State& state) {
  const tBackend backend = static_cast<tBackend>(state.range(0));
  state.SetLabel(backend == kSqlite ? "sqlite" : "postgres");
  Platform::tPlatform& p = Dense().On(backend);
  for (auto _ : state) History::RollupDay(p, 1, kDenseDay);
  if (!Dense().tp.window.Messages.empty()) state.SkipWithError(Dense().tp.window.Messages.front().c_str());
}
BENCHMARK(BM_RollupDense)->Arg(kSqlite)->Arg(kPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VisitDense(benchmark::State& state) {
  const tBackend backend = static_cast<tBackend>(state.range(0));
  state.SetLabel(backend == kSqlite ? "sqlite" : "postgres");
  Platform::tPlatform& p = Dense().On(backend);
  for (auto _ : state) {
    Platform::TRegistry reg(*p.Machine);
    reg.OpenKey(History::DayKey(1, kDenseDay), false);
    size_t bytes = 0;
    reg.VisitValues([&](const Platform::tRegValueView& v) { bytes += v.Name.size() + v.Data.size(); });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_VisitDense)->Arg(kSqlite)->Arg(kPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- "store copy" ----

class FiveSlotYear {
 public:
  FiveSlotYear() {
    Settings::ResetGlobals();
    const LarkspanLib::RegionalSettings regional;
    auto file = Platform::RegistryStore::Open(File());
    for (int N = 1; N <= Settings::kSlotCount; ++N) Bench::FillYear(*file, N, kYear, regional);
    file.reset();
    sDatabase = Cluster().NewDatabase();
    auto source = Platform::RegistryStore::Open(File(), Platform::tStoreAccess::saReadOnly);
    auto target = Platform::RegistryStore::Open(Cluster().Uri(sDatabase));
    RegFile::CopyStore(*source, *target, false);
  }
  std::string File() const { return folder.Path() + "year.db"; }
  TestSupport::TempFolder folder;
  std::string sDatabase;  // holds the same as the file
  int iCopies = 0;
};

FiveSlotYear& FiveSlots() {
  static FiveSlotYear year;
  return year;
}

void BM_StoreCopy(benchmark::State& state) {
  FiveSlotYear& y = FiveSlots();
  const bool toPostgres = state.range(0) == kPostgres;
  state.SetLabel(toPostgres ? "to_postgres" : "to_sqlite");
  RegFile::tCopyTotals totals;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = y.folder.Path() + "copy" + std::to_string(++y.iCopies) + ".db";
    const std::string target = toPostgres ? Cluster().Uri(Cluster().NewDatabase()) : file;
    const std::string source = toPostgres ? y.File() : Cluster().Uri(y.sDatabase);
    state.ResumeTiming();
    // As "larkspanctl store copy" does it, the opens included.
    auto from = Platform::RegistryStore::Open(source, Platform::tStoreAccess::saReadOnly);
    auto to = Platform::RegistryStore::Open(target);
    totals = RegFile::CopyStore(*from, *to, false);
    state.PauseTiming();
    to.reset();
    fs::remove(file);
    state.ResumeTiming();
  }
  state.counters["values"] = static_cast<double>(totals.iValues);
  if (totals.iValues != Settings::kSlotCount * 365 * 288 * 3)
    state.SkipWithError("unexpected number of values");
}
BENCHMARK(BM_StoreCopy)->Arg(kPostgres)->Arg(kSqlite)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
