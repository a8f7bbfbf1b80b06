// Every program on a history kept in PostgreSQL: the built programs as child processes with
// both hives in one database of the test's own cluster (TCP on loopback, scram-sha-256, the
// passwords in a password file, never in the URI). An owner role writes: larkspanctl save,
// larkspan-srvc's cycles against the simulated switch, fill-demo, rollup, reg import; a
// role that may only SELECT reads: report (whose workbook LibreOffice computes), chart,
// reg query and export, show-int; what it may not do it is refused.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "history/layout.h"
#include "history/samples.h"
#include "libreoffice.h"
#include "pg_cluster.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "program_runner.h"
#include "settings/slots.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "support/datetime.h"
#include "support/text.h"
#include "testsupport.h"

namespace {

using LarkspanLib::EncodeDate;
using LarkspanLib::TDateTime;
using TestSupport::PgCluster;
using TestSupport::ProgramRun;
using TestSupport::tProgramEnd;

// This name goes unquoted into the CREATE ROLE and GRANT statements, and also into the URI and the
// password file, so it has to stay a plain lower-case identifier.
constexpr const char* kViewer = "larkspan_viewer";
// Written both inside a quoted SQL literal and as a field of the password file, so a quote, colon
// or backslash here would need escaping.
constexpr const char* kViewerPassword = "viewer-secret-7";

// Each test gets a new database in the shared cluster and a temporary folder. Programs reach the
// database through Run or Env, while the Samples, DayTotals and YearValues helpers read the same
// database directly, so a program's output is checked against the store and not against itself.
class PostgresPrograms : public ::testing::Test {
 protected:
  void TearDown() override { Settings::ResetGlobals(); }
  void SetUp() override {
    Settings::ResetGlobals();
    sDatabase = pg.NewDatabase();
    const std::string port = std::to_string(pg.Port());
    // One line per role as host:port:database:user:password. The database field is * because the
    // test later works in a second database. Mode 0600 matters: libpq ignores a password file that
    // group or others can read.
    TestSupport::WriteFile(dir / "pgpass",
                           "127.0.0.1:" + port + ":*:" + PgCluster::Admin() + ":" + pg.AdminPassword() +
                               "\n127.0.0.1:" + port + ":*:" + kViewer + ":" + kViewerPassword + "\n",
                           0600);
    // Roles belong to the whole cluster, not to one database, so the role may remain from an
    // earlier test on the same cluster. A bare CREATE ROLE would then fail.
    pg.Sql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '" + std::string(kViewer) +
           "') THEN CREATE ROLE " + kViewer + " LOGIN PASSWORD '" + kViewerPassword + "'; END IF; END $$");
  }

  // postgresql://USER@127.0.0.1:PORT/DATABASE, its password in the password file.
  std::string Uri(const std::string& user, const std::string& database = "") const {
    // An empty database name stands for the fixture's own database.
    return "postgresql://" + user + "@127.0.0.1:" + std::to_string(pg.Port()) + "/" +
           (database.empty() ? sDatabase : database);
  }

  // A program with both hives in the database as `user`.
  tProgramEnd Run(const std::string& user, const std::string& program, const std::vector<std::string>& args,
                  const std::string& input = "", const std::string& database = "") {
    return TestSupport::RunProgram(program, args, Env(user, database), dir.Path(), "run", input);
  }
  std::vector<std::string> Env(const std::string& user, const std::string& database = "") const {
    // The / of the temporary folder binds tighter than +, so each path is built before it is
    // appended to its variable. Both stores get the same URI, and the test never creates
    // none.toml.
    return {"LARKSPAN_CONFIG=" + dir / "none.toml",
            "LARKSPAN_MACHINE_STORE=" + Uri(user, database),
            "LARKSPAN_USER_STORE=" + Uri(user, database),
            "PGPASSFILE=" + dir / "pgpass",
            "LARKSPAN_SCRAMBLE_KEY=52845,22719,4660",
            "LARKSPAN_SAMPLER_INTERVAL=1",
            "LARKSPAN_READ_TIMEOUT_MS=5000",
            "LC_ALL=C",
            "XDG_DATA_HOME=" + dir.Path(),
            "LARKSPAN_JOURNAL_FILE=" + dir / "journal.log"};
  }

  // The machine hive, opened by the test itself as the owner.
  std::unique_ptr<Platform::RegistryStore> Store() const {
    // Each call opens the store anew and read-only, so the helpers built on it can't alter what
    // they check.
    return Platform::RegistryStore::Open(pg.Uri(sDatabase), Platform::tStoreAccess::saReadOnly);
  }

  // The samples of slot N of a day: (number, whether all three values are there).
  std::map<int, bool> Samples(int N, TDateTime day) const {
    // A sample is stored as several values whose names share the number before the first dash.
    // Counting names per number shows whether a sample is complete: three names starting "12-"
    // give {12: true}, two give {12: false}. A day whose key can't be opened gives an empty map.
    auto store = Store();
    Platform::TRegistry reg(*store);
    std::map<int, int> values;
    if (reg.OpenKey(History::DayKey(N, day), false))
      reg.VisitValues([&](const Platform::tRegValueView& v) {
        // Names without a dash are not counted. The prefix is copied into a string because atoi
        // needs a terminating null, which a string_view doesn't promise.
        const size_t dash = v.Name.find('-');
        if (dash != std::string_view::npos) ++values[std::atoi(std::string(v.Name.substr(0, dash)).c_str())];
      });
    std::map<int, bool> samples;
    for (const auto& [n, count] : values) samples[n] = count == 3;
    return samples;
  }

  // A day's totals as the walker counts them from the store.
  History::tDayTotals DayTotals(int N, TDateTime day) const {
    auto store = Store();
    Platform::TRegistry reg(*store);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_TRUE(reg.OpenKey(History::DayKey(N, day), false)) << History::DayKey(N, day);
    return History::WalkDaySamples(reg);
  }

  // The stored totals of a year key: "ddd-BytesIn" -> text.
  std::map<std::string, std::string> YearValues(int N, int year) const {
    auto store = Store();
    Platform::TRegistry reg(*store);
    std::map<std::string, std::string> values;
    // If the year has no key yet the map stays empty. Names and data are copied because the views
    // belong to the visit.
    if (reg.OpenKey(History::YearKey(N, year), false))
      reg.VisitValues(
          [&](const Platform::tRegValueView& v) { values[std::string(v.Name)] = std::string(v.Data); });
    return values;
  }

  // A reference to the shared cluster: its roles outlast a single test, unlike the database named
  // in sDatabase.
  PgCluster& pg = PgCluster::Shared();
  Platform::SystemClock clock;
  TestSupport::TempFolder dir;
  std::string sDatabase;
};

std::string Output(const tProgramEnd& end) { return end.sOut + end.sErr; }

// The steps build on each other: the sampler needs the slot that save wrote, rollup needs the demo
// days, and the two reports need the year key to hold just one day beforehand. Steps that later
// ones depend on therefore use ASSERT.
TEST_F(PostgresPrograms, EveryProgramWritesAndReadsTheHistoryInTheDatabase) {
  const std::string admin = PgCluster::Admin();
  SimDevice::tConfig config =
      TestSupport::SwitchConfig({.sHostname = "sw",
                                 .sUser = "monitor",
                                 .sPassword = "secret",
                                 .bPrivileged = true,
                                 .Interfaces = {"GigabitEthernet5/1", "GigabitEthernet5/2"}});
  // Different rates for the two interfaces: 125000 in and 25000 out for the first, 250000 and
  // 50000 for the second.
  for (int i = 1; i <= 2; ++i) {
    config.Interfaces[static_cast<size_t>(i - 1)].iRateIn = 125000 * i;
    config.Interfaces[static_cast<size_t>(i - 1)].iRateOut = 25000 * i;
  }
  SimDevice::Server device(config);
  device.Start();

  // save, then the sampler's cycles: whole samples of today in the database.
  tProgramEnd end = Run(admin, "app/larkspanctl",
                        {"save", "--slot", "1", "--device", device.Address(), "--interface", "gi5/1",
                         "--user", "monitor", "--output-path", dir.Path(), "--password-stdin"},
                        "secret\n");
  ASSERT_EQ(end.iExit, 0) << Output(end);
  {
    // Started in the background, since the test has to watch the store while the program is still
    // sampling.
    ProgramRun sampler("service/larkspan-srvc", {}, Env(admin), dir.Path(), "sampler");
    ASSERT_TRUE(sampler.Started());
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] {
          // The date is taken afresh on each poll, so a run over midnight looks at the new day.
          // Stopping when the program has ended avoids waiting out the whole time after an early
          // failure; the checks below then report it.
          const TDateTime today = LarkspanLib::DateOf(clock.Now());
          return Samples(1, today).size() >= 3 || sampler.Ended();
        },
        60000, 100))
        << TestSupport::ReadFile(dir / "sampler.out") << TestSupport::ReadFile(dir / "sampler.err");
    // SIGTERM kills a process by default, so an exit code of 0 shows that the program caught it
    // and finished in order.
    sampler.Signal(SIGTERM);
    const tProgramEnd stopped = sampler.Wait();
    EXPECT_EQ(stopped.iExit, 0) << Output(stopped);
  }
  size_t sampled = 0;
  // Yesterday is included because a run over midnight spreads its samples over two days. Reading
  // happens after the program has stopped, so no sample can still be in the middle of being
  // written.
  for (TDateTime day : {LarkspanLib::DateOf(clock.Now()) - 1, LarkspanLib::DateOf(clock.Now())})
    for (const auto& [n, whole] : Samples(1, day)) {
      EXPECT_TRUE(whole) << "sample " << n << " is half written";
      ++sampled;
    }
  EXPECT_GE(sampled, 3u);

  // fill-demo: three days of slot 2 up to 17 September 2017; rollup of the 16th.
  const TDateTime days[] = {EncodeDate(2017, 9, 15), EncodeDate(2017, 9, 16), EncodeDate(2017, 9, 17)};
  end =
      Run(admin, "service/larkspan-srvc",
          {"fill-demo", "--slot", "2", "--days", "3", "--step", "300", "--end", "2017-09-17", "--seed", "7"});
  ASSERT_EQ(end.iExit, 0) << Output(end);
  for (TDateTime day : days) {
    const std::map<int, bool> samples = Samples(2, day);
    // A day of 86400 s at one sample per 300 s gives about 288; 250 leaves room for variation.
    EXPECT_GT(samples.size(), 250u) << "a sample about every 300 s";
    for (const auto& [n, whole] : samples) EXPECT_TRUE(whole) << "sample " << n << " is half written";
  }
  end = Run(admin, "app/larkspanctl", {"rollup", "--slot", "2", "--date", "2017-09-16"});
  EXPECT_EQ(end.iExit, 0) << Output(end);
  const History::tDayTotals totals16 = DayTotals(2, days[1]);
  // Value names start with the day of the year: 243 days up to the end of August 2017 plus 16 make
  // 259.
  const std::map<std::string, std::string> rolledUp = {{"259-BytesIn", std::to_string(totals16.iBytesIn)},
                                                       {"259-BytesOut", std::to_string(totals16.iBytesOut)}};
  // Comparing the whole map also proves that rollup stored no other day.
  EXPECT_EQ(YearValues(2, 2017), rolledUp);
  // Without this, totals of zero on both sides would pass the comparison above.
  EXPECT_GT(totals16.iBytesIn, 0);

  // The reading role.
  pg.Sql(std::string("GRANT SELECT ON larkspan_schema, larkspan_keys, larkspan_values TO ") + kViewer,
         sDatabase);

  // report as the reader: a day without stored totals cannot be rolled up into the store,
  // and is left out of the year's sheet. Then as the owner: those days are rolled up on the
  // way and stored. LibreOffice computes every sheet's totals.
  const std::string out = dir / "out/";
  std::filesystem::create_directory(out);
  // The same arguments serve both runs, so the workbooks can differ only through the role and what
  // the store holds.
  const std::vector<std::string> report = {"report",
                                           "--slot",
                                           "2",
                                           "--device",
                                           "sw",
                                           "--interface",
                                           "gi5/2",
                                           "--last-polled",
                                           "2017-09-18 10:00:00",
                                           "--output-path",
                                           out,
                                           "--yes",
                                           "--no-open"};
  // The slash of gi5/2 becomes a dash in the file name, and the date is that of --last-polled.
  const std::string workbook = out + "sw(gi5-2)-2017-09-18.xls";
  end = Run(kViewer, "app/larkspanctl", report);
  ASSERT_EQ(end.iExit, 0) << Output(end);
  EXPECT_EQ(YearValues(2, 2017), rolledUp) << "the reader stored nothing";
  // The second run writes to the same name, so the first workbook is moved aside.
  std::filesystem::rename(workbook, out + "read.xls");
  end = Run(admin, "app/larkspanctl", report);
  ASSERT_EQ(end.iExit, 0) << Output(end);
  const std::map<std::string, std::string> stored = YearValues(2, 2017);
  // 1 January to 18 September 2017, the day of --last-polled, is 261 days, with two values each:
  // 522.
  EXPECT_EQ(stored.size(), 2u * 261) << "every day's totals, 0 for a day without samples";
  const History::tDayTotals totals15 = DayTotals(2, days[0]);
  EXPECT_EQ(stored.at("258-BytesIn"), std::to_string(totals15.iBytesIn));
  EXPECT_EQ(stored.at("001-BytesOut"), "0");
  std::filesystem::rename(workbook, out + "owned.xls");
  TestSupport::ConvertToCsv({out + "read.xls", out + "owned.xls"}, dir / "csv/", dir / "lo-profile");

  const History::tDayTotals totals17 = DayTotals(2, days[2]);
  int64_t yearIn = 0, yearOut = 0;
  for (TDateTime day : days) {
    // Only these three days have samples, so their sum is the total expected for the whole year.
    const History::tDayTotals t = DayTotals(2, day);
    yearIn += t.iBytesIn;
    yearOut += t.iBytesOut;
  }
  using tRow = std::vector<std::string>;
  // The reader's year sheet has one row, the 16th, the only day with stored totals. The owner's
  // has all 261 days and the sum of the three demo days. The two empty cells come before the
  // totals in the row.
  const struct {
    const char* sWorkbook;
    size_t iYearRows;
    tRow YearTotal;
  } reports[] = {
      {"read", 1, {"", "", rolledUp.at("259-BytesIn"), rolledUp.at("259-BytesOut")}},
      {"owned", 261, {"", "", std::to_string(yearIn), std::to_string(yearOut)}},
  };
  for (const auto& r : reports) {
    SCOPED_TRACE(r.sWorkbook);
    const std::string csv = dir / "csv/" + r.sWorkbook + "-";
    const TestSupport::tConverted daySheet = TestSupport::ReadConverted(csv + "sw.csv", true);
    // The day sheet covers the 17th, the day before the last poll, with one row per counted
    // sample.
    EXPECT_EQ(daySheet.Data.size(), static_cast<size_t>(totals17.iCounted));
    EXPECT_EQ(daySheet.Total,
              (tRow{"", "", std::to_string(totals17.iBytesIn), std::to_string(totals17.iBytesOut)}));
    const TestSupport::tConverted ytd = TestSupport::ReadConverted(csv + "YTD(Days).csv", true);
    EXPECT_EQ(ytd.Data.size(), r.iYearRows);
    EXPECT_EQ(ytd.Total, r.YearTotal);
    // Months and days add up the same stored totals, so both sheets must end in the same row.
    EXPECT_EQ(TestSupport::ReadConverted(csv + "YTD(Months).csv", true).Total, r.YearTotal);
  }

  // chart as the reader: a day and a year.
  end = Run(kViewer, "app/larkspanctl",
            {"chart", "--slot", "2", "--day", "2017-09-17", "--output", dir / "day.png"});
  EXPECT_EQ(end.iExit, 0) << Output(end);
  // The first four bytes of the PNG signature. The hex escape stops at P, which is no hex digit.
  EXPECT_EQ(TestSupport::ReadFile(dir / "day.png").substr(0, 4), "\x89PNG");
  end = Run(kViewer, "app/larkspanctl",
            {"chart", "--slot", "2", "--year", "2017", "--output", dir / "year.svg"});
  EXPECT_EQ(end.iExit, 0) << Output(end);
  EXPECT_NE(TestSupport::ReadFile(dir / "year.svg").find("<svg"), std::string::npos);

  // reg query and show-int as the reader; save and reg add refused.
  end = Run(kViewer, "app/larkspanctl", {"reg", "query", History::YearKey(2, 2017).insert(0, "HKLM")});
  EXPECT_EQ(end.iExit, 0) << Output(end);
  EXPECT_NE(end.sOut.find("259-BytesIn    REG_SZ    " + rolledUp.at("259-BytesIn")), std::string::npos)
      << end.sOut;
  end = Run(kViewer, "app/larkspanctl",
            {"show-int", "--device", device.Address(), "--interface", "gi5/2", "--user", "monitor",
             "--password-stdin"},
            "secret\n");
  EXPECT_EQ(end.iExit, 0) << Output(end);
  EXPECT_NE(end.sOut.find("Interface:    gi5/2\n"), std::string::npos) << end.sOut;
  EXPECT_NE(end.sOut.find("Bytes in:     "), std::string::npos) << end.sOut;
  // Both commands would write to the store, which SELECT alone doesn't allow. Only a non-zero exit
  // is required, not a particular code or message.
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"save", "--slot", "3", "--device", device.Address()},
        std::vector<std::string>{"reg", "add", "HKLM\\SOFTWARE\\Other", "/v", "x", "/d", "1", "/f"}}) {
    end = Run(kViewer, "app/larkspanctl", refused);
    EXPECT_NE(end.iExit, 0) << refused[0] << ": " << Output(end);
  }

  // reg export as the reader, import into another database, export again: the same file.
  const std::string history = "HKLM\\SOFTWARE\\\\LarkspanSrvc";
  end = Run(kViewer, "app/larkspanctl", {"reg", "export", history, dir / "a.reg"});
  ASSERT_EQ(end.iExit, 0) << Output(end);
  // The role and the password file work here unchanged, since neither is tied to one database.
  const std::string other = pg.NewDatabase();
  end = Run(admin, "app/larkspanctl", {"reg", "import", dir / "a.reg"}, "", other);
  ASSERT_EQ(end.iExit, 0) << Output(end);
  end = Run(admin, "app/larkspanctl", {"reg", "export", history, dir / "b.reg"}, "", other);
  ASSERT_EQ(end.iExit, 0) << Output(end);
  const std::string exported = TestSupport::ReadFile(dir / "a.reg");
  EXPECT_EQ(TestSupport::ReadFile(dir / "b.reg"), exported);
  // Opened directly because Store() always uses the fixture's own database.
  auto copied = Platform::RegistryStore::Open(pg.Uri(other), Platform::tStoreAccess::saReadOnly);
  Platform::TRegistry day(*copied);
  ASSERT_TRUE(day.OpenKey(History::DayKey(2, days[2]), false));
  // Two equal export files could both lack the samples. Three values for each sample of the 17th
  // in the original database show that they were really carried over.
  EXPECT_EQ(day.ReadAllValues().size(), 3 * Samples(2, days[2]).size()) << "the demo's samples came along";
}

}  // namespace
