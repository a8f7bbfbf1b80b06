// Crash safety of the store, on both backends (a SQLite file; a database of a PostgreSQL
// cluster of the test's own): the programs that write it (the sampler, its fill-demo, "reg
// import", "rollup") are killed with SIGKILL at random moments, a few hundred times over
// one store (a hundred on PostgreSQL, whose programs take longer to start), and after each
// kill the store must open, pass SQLite's integrity check (a file) and hold nothing half
// written: every sample has its three values or none, every day's totals both or neither,
// an import all its values or none. The moments come from a seed that a failure names;
// LARKSPAN_CRASH_SEED=N replays it (LARKSPAN_CRASH_ROUNDS=N sets how many kills).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/slot_settings.h"
#include "history/layout.h"
#include "pg_cluster.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "program_runner.h"
#include "settings/slots.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "support/datetime.h"
#include "testsupport.h"

namespace {

using TestSupport::ProgramRun;

enum tBackend { bkSqlite, bkPostgres };
constexpr int kDefaultRounds[] = {300, 100};  // [backend]
constexpr int kImportValues = 10000;          // values of one import's key
constexpr int kHistoryDays = 3;               // the days before today that fill-demo writes

enum tWriter { wSampler, wFillDemo, wImport, wRollup, kWriters };
const char* const kWriterNames[] = {"sampler", "fill-demo", "reg import", "rollup"};

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// What a check of the store (a file, or a PostgreSQL URI) found wrong; empty when nothing.
std::vector<std::string> CheckStore(tBackend backend, const std::string& storeFile,
                                    const std::set<int>& importRounds) {
  std::vector<std::string> problems;
  if (backend == bkSqlite) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(storeFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      problems.push_back(std::string("SQLite cannot open the store: ") + (db ? sqlite3_errmsg(db) : "?"));
    } else {
      sqlite3_stmt* s = nullptr;
      std::string result;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW)
          result += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      sqlite3_finalize(s);
      if (result != "ok") problems.push_back("PRAGMA integrity_check: " + result);
    }
    sqlite3_close(db);
  }
  std::unique_ptr<Platform::RegistryStore> store;
  try {
    store = Platform::RegistryStore::Open(storeFile);  // as the next program opens it
  } catch (const std::exception& e) {
    problems.push_back(std::string("the store does not open: ") + e.what());
    return problems;
  }
  Platform::TRegistry reg(*store);
  for (int N = 1; N <= Settings::kSlotCount; ++N) {
    if (!reg.OpenKey(History::InterfaceKey(N), false)) continue;
    for (const auto& sub : reg.GetSubkeys()) {
      Platform::TRegistry key(*store);
      key.OpenSubkey(sub);
      // Day keys ("yyyy-mm-dd"): nnnnn-Time, -InBytes, -OutBytes; year keys ("yyyy"):
      // ddd-BytesIn, -BytesOut.
      const bool day = sub.sName.size() == 10;
      std::map<std::string, std::set<std::string>> parts;
      key.VisitValues([&](const Platform::tRegValueView& v) {
        const size_t dash = v.Name.find('-');
        if (dash != std::string_view::npos)
          parts[std::string(v.Name.substr(0, dash))].insert(std::string(v.Name.substr(dash + 1)));
      });
      const std::set<std::string> whole = day ? std::set<std::string>{"Time", "InBytes", "OutBytes"}
                                              : std::set<std::string>{"BytesIn", "BytesOut"};
      for (const auto& [number, have] : parts)
        if (have != whole)
          problems.push_back(sub.sPath + "\\" + number + " is half written: " + std::to_string(have.size()) +
                             " of " + std::to_string(whole.size()) + " values");
    }
  }
  for (int r : importRounds) {
    const std::string key = "\\SOFTWARE\\CrashTest\\Round" + std::to_string(r);
    Platform::TRegistry imported(*store);
    size_t count = 0, right = 0;
    if (imported.OpenKey(key, false))
      imported.VisitValues([&](const Platform::tRegValueView& v) {
        ++count;
        const std::string name(v.Name);
        if (name.size() == 6 && v.Data == "data " + std::to_string(r) + " " + name.substr(1)) ++right;
      });
    if (count != 0 && (count != kImportValues || right != kImportValues))
      problems.push_back("the import of " + key + " is not whole: " + std::to_string(count) + " values, " +
                         std::to_string(right) + " right, of " + std::to_string(kImportValues));
  }
  return problems;
}

// The .reg file of one round's import: one key with kImportValues values.
std::string ImportFile(int round) {
  std::string text =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\CrashTest\\Round" + std::to_string(round) + "]\r\n";
  for (int i = 0; i < kImportValues; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "\"V%05d\"=\"data %d %05d\"\r\n", i, round, i);
    text += line;
  }
  return text;
}

class StoreCrash : public ::testing::TestWithParam<tBackend> {
 protected:
  void SetUp() override {
    Settings::ResetGlobals();
    Settings::ScrambleKey = {52845, 22719, 4660};
    Settings::bScrambleKeySet = true;
  }
  void TearDown() override { Settings::ResetGlobals(); }
};

TEST_P(StoreCrash, WritersKilledAtRandomMomentsLeaveNothingHalfWritten) {
  const tBackend backend = GetParam();
  const unsigned seed =
      static_cast<unsigned>(EnvInt("LARKSPAN_CRASH_SEED", static_cast<int>(std::random_device{}() >> 1)));
  const int rounds = EnvInt("LARKSPAN_CRASH_ROUNDS", kDefaultRounds[backend]);
  std::cout << "seed " << seed << " (LARKSPAN_CRASH_SEED=" << seed << " replays it), " << rounds << " kills"
            << std::endl;
  std::mt19937 random(seed);
  TestSupport::TempFolder dir;
  // The programs read the password from a password file; the test's own opens give it.
  std::string storeFile = dir / "machine.db", programStore = storeFile;
  if (backend == bkPostgres) {
    TestSupport::PgCluster& pg = TestSupport::PgCluster::Shared();
    const std::string database = pg.NewDatabase();
    storeFile = pg.Uri(database);
    programStore = "postgresql://" + std::string(TestSupport::PgCluster::Admin()) +
                   "@127.0.0.1:" + std::to_string(pg.Port()) + "/" + database;
    TestSupport::WriteFile(dir / "pgpass",
                           "127.0.0.1:" + std::to_string(pg.Port()) +
                               ":*:" + TestSupport::PgCluster::Admin() + ":" + pg.AdminPassword() + "\n",
                           0600);
  }

  // A switch with one interface per slot, whose counters grow.
  std::vector<std::string> names;
  for (int N = 1; N <= Settings::kSlotCount; ++N) names.push_back("GigabitEthernet5/" + std::to_string(N));
  SimDevice::tConfig config = TestSupport::SwitchConfig({.sHostname = "sw",
                                                         .sEnablePassword = "",
                                                         .bPrivileged = true,
                                                         .Interfaces = names,
                                                         .sDescription = "",
                                                         .iBytesIn = 0,
                                                         .iBytesOut = 0});
  for (int N = 1; N <= Settings::kSlotCount; ++N) {
    config.Interfaces[N - 1].iRateIn = 125000 * N;
    config.Interfaces[N - 1].iRateOut = 25000 * N;
  }
  SimDevice::Server device(config);
  device.Start();
  {
    TestSupport::TestPlatform tp(0, dir.Path());
    if (backend == bkPostgres) {
      tp.machine = Platform::RegistryStore::Open(storeFile);
      tp.p.Machine = tp.machine.get();
    }
    for (int N = 1; N <= Settings::kSlotCount; ++N) {
      Console::tEditBoxes boxes{device.Address(), "gi5/" + std::to_string(N), dir.Path(), "monitor",
                                "secret"};
      Console::cmdSaveClick(tp.p, N, boxes);
    }
  }
  const std::vector<std::string> env = {"LARKSPAN_CONFIG=" + dir / "none.toml",
                                        "LARKSPAN_MACHINE_STORE=" + programStore,
                                        "PGPASSFILE=" + dir / "pgpass",
                                        "LARKSPAN_USER_STORE=" + dir / "user.db",
                                        "LARKSPAN_SCRAMBLE_KEY=52845,22719,4660",
                                        "LARKSPAN_SAMPLER_INTERVAL=1",
                                        "LARKSPAN_READ_TIMEOUT_MS=2000",
                                        "LC_ALL=C",
                                        "XDG_DATA_HOME=" + dir.Path(),
                                        "LARKSPAN_JOURNAL_FILE=" + dir / "journal.log"};

  // The days fill-demo writes and rollup rolls up: the few before today.
  Platform::SystemClock clock;
  const LarkspanLib::TDateTime today = LarkspanLib::DateOf(clock.Now());
  auto dayText = [](LarkspanLib::TDateTime day, const char* format) {
    return LarkspanLib::FormatDateTime(format, day, LarkspanLib::RegionalSettings{});
  };

  // Each writer's command for a round.
  std::set<int> importRounds;
  auto command = [&](tWriter w, int round, std::vector<std::string>& args) -> std::string {
    const int N = std::uniform_int_distribution<int>(1, Settings::kSlotCount)(random);
    const LarkspanLib::TDateTime day = today - std::uniform_int_distribution<int>(1, kHistoryDays)(random);
    switch (w) {
      case wSampler:
        args = {"--quiet"};
        return "service/larkspan-srvc";
      case wFillDemo:
        args = {"fill-demo",
                "--slot",
                std::to_string(N),
                "--days",
                "1",
                "--step",
                "15",
                "--end",
                dayText(day, "yyyy-mm-dd"),
                "--seed",
                std::to_string(round)};
        return "service/larkspan-srvc";
      case wImport: {
        const std::string file = dir / ("round" + std::to_string(round) + ".reg");
        TestSupport::WriteFile(file, ImportFile(round), 0600);
        importRounds.insert(round);
        args = {"reg", "import", file};
        return "app/larkspanctl";
      }
      case wRollup:
        args = {"rollup", "--slot", std::to_string(N), "--date", dayText(day, "mm/dd/yy")};
        return "app/larkspanctl";
      case kWriters:
        break;
    }
    return "";
  };

  // How long each writer takes when left alone (the sampler: a few cycles), so that the
  // kills fall anywhere in its work. These runs also fill the store.
  double duration[kWriters] = {};
  for (int w = 0; w < kWriters; ++w) {
    std::vector<std::string> args;
    const std::string program = command(static_cast<tWriter>(w), -1 - w, args);
    if (w == wSampler) {
      duration[w] = 1.5;
      continue;
    }
    for (int k = 0; k < 2; ++k) {  // a second fill-demo gives the rollup samples to work on
      ProgramRun p(program, args, env, dir.Path(), "calibrate");
      const TestSupport::tProgramEnd end = p.Wait();
      ASSERT_EQ(end.iExit, 0) << kWriterNames[w] << "\n" << end.sOut << end.sErr;
      duration[w] = std::max(duration[w], end.dSeconds);
    }
  }
  std::cout << "undisturbed: fill-demo " << duration[wFillDemo] << " s, reg import " << duration[wImport]
            << " s, rollup " << duration[wRollup] << " s" << std::endl;

  int killedRunning[kWriters] = {}, finished[kWriters] = {};
  for (int round = 0; round < rounds; ++round) {
    const tWriter w = static_cast<tWriter>(std::uniform_int_distribution<int>(0, kWriters - 1)(random));
    std::vector<std::string> args;
    const std::string program = command(w, round, args);
    const int delayUs = std::uniform_int_distribution<int>(0, static_cast<int>(duration[w] * 1e6))(random);
    ProgramRun p(program, args, env, dir.Path(), "round");
    ASSERT_TRUE(p.Started());
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));  // the random moment itself
    const bool running = !p.Ended();
    p.Signal(SIGKILL);
    const TestSupport::tProgramEnd end = p.Wait();
    if (running && end.iSignal == SIGKILL)
      ++killedRunning[w];
    else
      ++finished[w];
    if (end.iSignal != SIGKILL && end.iExit != 0)
      ADD_FAILURE() << kWriterNames[w] << " failed on its own in round " << round << " (seed " << seed
                    << "): exit " << end.iExit << "\n"
                    << end.sOut << end.sErr;

    const std::vector<std::string> problems = CheckStore(backend, storeFile, {round});
    for (const auto& problem : problems)
      ADD_FAILURE() << "after killing " << kWriterNames[w] << " " << delayUs / 1000 << " ms into round "
                    << round << " (seed " << seed << "): " << problem;
    if (!problems.empty()) break;
  }
  // Every import, whole or absent, once more at the end.
  for (const auto& problem : CheckStore(backend, storeFile, importRounds))
    ADD_FAILURE() << "at the end (seed " << seed << "): " << problem;
  for (int w = 0; w < kWriters; ++w)
    std::cout << kWriterNames[w] << ": killed while running " << killedRunning[w] << " times, " << finished[w]
              << " times finished first" << std::endl;
  const int killed = killedRunning[0] + killedRunning[1] + killedRunning[2] + killedRunning[3];
  EXPECT_GE(killed, rounds / 2) << "most kills should hit a writer at work (seed " << seed << ")";
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreCrash, ::testing::Values(bkSqlite, bkPostgres),
                         [](const ::testing::TestParamInfo<tBackend>& info) {
                           return info.param == bkSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
