// The traffic report on a year of 5-minute samples: 365 day keys of 288 samples for one
// slot, no daily totals stored, so the report rolls up every day of the year on the way.
//  - BM_Report: ExtractDataFromReg as it is (one pass per key);
//  - BM_ProbingReport: the same work done by probing every value name one ReadString at
//    a time (86400 sample numbers per day, 366 day numbers per year), as first described;
//    its workbook must equal the report's (checked, except for the creation time);
//  - BM_PlainSqlScan: the values the report reads, read with one plain SQL query on the
//    store file (sqlite3 directly), the floor for any reader of them.
// Each report run starts from a fresh copy of the store (copied while the timer is paused).
//
//   build/bench/report_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "history/counters.h"
#include "history/layout.h"
#include "history_fill.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "probing_rollup.h"
#include "report/traffic_report.h"
#include "report/workbook.h"
#include "settings/slots.h"
#include "support/datetime.h"
#include "support/text.h"
#include "testsupport.h"

namespace {

using LarkspanLib::TDateTime;
namespace fs = std::filesystem;

// BM_PlainSqlScan spells this slot out as 'Interface3' in its SQL, so the two must change
// together.
constexpr int kSlot = 3;
// FillYear writes 365 days and BM_PlainSqlScan expects 365 * 288 * 3 values, so a leap year would
// leave its last day without samples.
constexpr int kYear = 2017;
const TDateTime kLastPolled = LarkspanLib::EncodeDate(kYear, 12, 31) + LarkspanLib::EncodeTime(23, 0, 0, 0);

// The fixture that the benchmarks share. The constructor fills a template store once; Fresh then
// gives each report run its own copy, because a report stores the daily totals it rolls up and a
// second run on the same file would find them ready.
class ReportBench {
 public:
  ReportBench() {
    fs::create_directory(folder.Path() + "out");
    Settings::ResetGlobals();
    Settings::Slots[kSlot].sDevice = "sw1";
    Settings::Slots[kSlot].sInterface = "gi5/34";
    Settings::Slots[kSlot].dtLastPolled = kLastPolled;
    Settings::sOutputPath = folder.Path() + "out/";
    p.Regional = LarkspanLib::RegionalSettings::With("dd/mm/yyyy", '/');
    // Comes after p.Regional is set, since FillYear formats the sample times with it.
    FillTemplate();
  }

  // A fresh store from the template (no totals), open in p.Machine.
  void Fresh() {
    // The store must be closed before its files are deleted and replaced. p.Machine dangles from
    // here until it is set again below.
    store.reset();
    // A write-ahead log left from the run before must not meet the new copy, and copy_file throws
    // if its target still exists.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(folder.Path() + "machine.db" + suffix);
    fs::copy_file(TemplateFile(), folder.Path() + "machine.db");
    store = Platform::RegistryStore::Open(folder.Path() + "machine.db");
    p.Machine = store.get();
  }
  std::string TemplateFile() const { return folder.Path() + "template.db"; }

  // Declared before tp, whose initializer takes its path; members are destroyed in reverse, so the
  // store in tp closes before the folder goes.
  TestSupport::TempFolder folder;
  TestSupport::TestPlatform tp{kLastPolled + 0.01, folder.Path()};
  Platform::tPlatform& p = tp.p;
  TestSupport::FakeWindowServices& window = tp.window;
  std::string sReportText;  // the last workbook of BM_Report

 private:
  void FillTemplate() {
    // Closed on return, so Fresh copies a file that no connection holds open.
    auto t = Platform::RegistryStore::Open(TemplateFile());
    Bench::FillYear(*t, kSlot, kYear, p.Regional);
  }

  std::unique_ptr<Platform::RegistryStore>& store = tp.machine;
};

ReportBench& Bench() {
  static ReportBench bench;
  return bench;
}

// The workbook without its creation time, which differs between runs.
std::string WithoutCreated(std::string text) {
  // The closing tag stays in the text; a text lacking either tag is returned unchanged.
  size_t a = text.find("<Created>"), b = text.find("</Created>");
  if (a != std::string::npos && b != std::string::npos) text.erase(a, b - a);
  return text;
}

// ---- The report done by probing every name, as first described ----

std::string DeltaBody(const std::string& sPrev, const std::string& sCur, History::tDeltaKind& kind) {
  // Builds the body of a formula, not its result, and hands the kind back to the caller. For
  // dkWrap, a previous 4294967000 and a current 200 give "4294967296-4294967000+200", which is
  // 496. The last case counts the current value alone.
  kind = History::DeltaKind(LarkspanLib::StrToInt64(sPrev), LarkspanLib::StrToInt64(sCur));
  if (kind == History::tDeltaKind::dkPlain) return sCur + "-" + sPrev;
  if (kind == History::tDeltaKind::dkWrap) return "4294967296-" + sPrev + "+" + sCur;
  return sCur;
}

// Called once a sheet's body is complete, as only then is the number of rows known. An empty sheet
// gets no total row, but its row count is still set, to 4.
void CloseSheet(std::string& text, int64_t rows) {
  text += Report::PickText(rows > 0, Report::TotalRow(rows), "");
  text += Report::SheetTail();
  Report::SetRowCount(text, rows + 4);
}

void ProbingRollupDay(Platform::tPlatform& p, int N, TDateTime day) {
  // A registry object of its own, so that the caller's stays on the year key it is reading.
  Platform::TRegistry reg(*p.Machine);
  if (!reg.OpenKey(History::DayKey(N, day), false)) {
    reg.CreateKey(History::DayKey(N, day));
    reg.OpenKey(History::DayKey(N, day), false);
  }
  // Reads the key that is open now, so it has to run before reg moves on to the year key.
  auto [in, out] = HistoryTest::ProbeDayTotals(reg);
  reg.OpenKey(History::YearKey(N, LarkspanLib::DecodeDateTime(day).iYear), true);
  const int d = LarkspanLib::DayOfTheYear(day);
  reg.WriteString(History::DayName(d, History::kBytesIn), LarkspanLib::IntToStr(in));
  reg.WriteString(History::DayName(d, History::kBytesOut), LarkspanLib::IntToStr(out));
}

// Writes three sheets with one registry object that moves from key to key: the samples of the day
// before the last poll, the days of the year, and the months of all years. The days come before
// the months because they store the missing totals that the months add up. Returns an empty string
// if the year key is missing or the file cannot be opened.
std::string ProbingReport(Platform::tPlatform& p, int N) {
  using namespace Report;
  using History::DayName;
  using History::SampleName;
  const Settings::tLarkspanRec& slot = Settings::Slots[N];
  const TDateTime now = p.clock->Now();
  const int year = LarkspanLib::DecodeDateTime(slot.dtLastPolled).iYear;
  const std::string title = slot.sDevice + "(" + slot.sInterface + ")";
  Platform::TRegistry reg(*p.Machine);
  const std::string dayKey = History::DayKey(N, LarkspanLib::DateOf(slot.dtLastPolled - 1));
  if (!reg.OpenKey(dayKey, false)) {
    reg.CreateKey(dayKey);
    reg.OpenKey(dayKey, false);
  }
  tExcelAttributes attrs{"LarkspanSrvc", "LarkspanSrvc", XmlDateTimeText(p.clock->NowUTC()),
                         Settings::sCompany, "11.9999"};
  std::string text = GetExcelHeader(attrs);
  text +=
      SheetHead(slot.sDevice, title + " " + DateText(LarkspanLib::DateOf(now), p.Regional), "Time", "100");
  int64_t rows = 0;
  std::string curIn = "0", curOut = "0";
  for (int n = 1; n <= History::kSamplesPerDay; ++n) {
    const std::string time = reg.ReadString(SampleName(n, History::kTime));
    // With the filled store only 288 of the 86400 numbers pass, the multiples of 300. A gap leaves
    // the current values alone, so the next delta spans it.
    if (time.empty()) continue;
    const std::string prevIn = curIn, prevOut = curOut;
    curIn = reg.ReadString(SampleName(n, History::kInBytes));
    curOut = reg.ReadString(SampleName(n, History::kOutBytes));
    // The current values have already moved on, so a sample skipped here is still the base of the
    // next one.
    if (History::IsNoBase(prevIn) || History::IsNoBase(prevOut)) continue;
    History::tDeltaKind kind;
    text += RowStart() + RowNumberCell() + TextCell(time) + FormulaCell(DeltaBody(prevIn, curIn, kind));
    // Needs a statement of its own: as an argument beside the test of kind it might be evaluated
    // after that test. The flag thus follows the out counter alone, kind having been overwritten.
    const std::string outBody = DeltaBody(prevOut, curOut, kind);
    text += FormulaCell(outBody, kind != History::tDeltaKind::dkPlain) + RowEnd();
    ++rows;
  }
  CloseSheet(text, rows);
  if (!reg.OpenKey(History::YearKey(N, year), false)) return "";
  text += SheetHead("YTD(Days)", title, "Date", "100");
  rows = 0;
  const TDateTime first = LarkspanLib::EncodeDate(year, 1, 1);
  for (int i = 1; i <= LarkspanLib::DayOfTheYear(slot.dtLastPolled); ++i) {
    std::string in = reg.ReadString(DayName(i, History::kBytesIn)),
                out = reg.ReadString(DayName(i, History::kBytesOut));
    // One missing total is enough to roll up both. In a fresh store this happens for all 365 days.
    if (in.empty() || out.empty()) {
      ProbingRollupDay(p, N, first + i - 1);
      in = reg.ReadString(DayName(i, History::kBytesIn));
      // reg is still on the year key and reads what the rollup has just stored there.
      out = reg.ReadString(DayName(i, History::kBytesOut));
    }
    if (in.empty() || out.empty()) continue;
    ++rows;
    text += RowStart() + TextCell(std::to_string(rows)) + TextCell(DateText(first + i - 1, p.Regional)) +
            FormulaCell(in) + FormulaCell(out) + RowEnd();
  }
  CloseSheet(text, rows);
  text += SheetHead("YTD(Months)", title, "Month", "80");
  rows = 0;
  int month = 1;
  int64_t sumIn = 0, sumOut = 0;
  // Prints the month being summed, so it must be called before month and the sums change. The year
  // is passed in because the day that reveals the change may lie in the next year.
  auto monthRow = [&](int y) {
    ++rows;
    text += RowStart() + TextCell(std::to_string(rows)) +
            TextCell(p.Regional.LongMonthNames[month - 1] + " " + std::to_string(y)) +
            FormulaCell(std::to_string(sumIn)) + FormulaCell(std::to_string(sumOut)) + RowEnd();
  };
  for (int y = 2010; y <= LarkspanLib::DecodeDateTime(now).iYear; ++y) {
    if (!reg.OpenKey(History::YearKey(N, y), false)) continue;
    const TDateTime yearFirst = LarkspanLib::EncodeDate(y, 1, 1);
    // Day 366 of a common year is 1 January of the next, so the month changes from 12 to 1 and
    // December's row is written with the year of day 365. For 2017 that makes 12 rows.
    for (int i = 1; i <= 366; ++i) {
      const int m = LarkspanLib::DecodeDateTime(yearFirst + i - 1).iMonth;
      if (m != month) {
        monthRow(LarkspanLib::DecodeDateTime(yearFirst + i - 2).iYear);
        sumIn = sumOut = 0;
        month = m;
      }
      const std::string in = reg.ReadString(DayName(i, History::kBytesIn));
      if (!in.empty()) sumIn += LarkspanLib::StrToInt64(in);
      const std::string out = reg.ReadString(DayName(i, History::kBytesOut));
      if (!out.empty()) sumOut += LarkspanLib::StrToInt64(out);
    }
    // In a leap year day 366 is still 31 December, so no change of month has closed December yet.
    if (LarkspanLib::IsLeapYear(y)) {
      monthRow(y);
      sumIn = sumOut = 0;
      month = 1;
    }
  }
  CloseSheet(text, rows);
  text += kClosingLine;
  const std::string name = Settings::sOutputPath + "probing.xls";
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return "";
  std::fwrite(text.data(), 1, text.size(), f);
  // The file ends with a line break that the returned text lacks; BM_ProbingReport adds it before
  // comparing.
  std::fwrite("\r\n", 1, 2, f);
  std::fclose(f);
  return text;
}

// ---- Benchmarks ----

void BM_Report(benchmark::State& state) {
  // The first call fills the template, which stays outside the timed loop.
  ReportBench& b = Bench();
  std::string name;
  for (auto _ : state) {
    state.PauseTiming();
    b.Fresh();
    state.ResumeTiming();
    name = Report::ExtractDataFromReg(b.p, kSlot);
  }
  if (name.empty() || !b.window.Messages.empty()) {
    state.SkipWithError("no workbook");
    return;
  }
  std::FILE* f = std::fopen(name.c_str(), "rb");
  // Keeps the last run's workbook for BM_ProbingReport, which is registered after this one.
  b.sReportText.assign(fs::file_size(name), '\0');
  if (f) {
    size_t got = std::fread(b.sReportText.data(), 1, b.sReportText.size(), f);
    b.sReportText.resize(got);
    std::fclose(f);
  }
  state.counters["bytes"] = static_cast<double>(b.sReportText.size());
}
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbingReport(benchmark::State& state) {
  ReportBench& b = Bench();
  std::string text;
  for (auto _ : state) {
    state.PauseTiming();
    b.Fresh();
    state.ResumeTiming();
    text = ProbingReport(b.p, kSlot);
  }
  // When BM_Report has been filtered out of the run there is nothing to compare with, and the
  // check is skipped.
  if (!b.sReportText.empty() && WithoutCreated(text + "\r\n") != WithoutCreated(b.sReportText))
    state.SkipWithError("the probing report's workbook differs from the report's");
}
// A single iteration, as one run goes through 365 * 86400, some 31.5 million, sample numbers for
// the rollups alone.
BENCHMARK(BM_ProbingReport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlainSqlScan(benchmark::State& state) {
  ReportBench& b = Bench();
  sqlite3* db = nullptr;
  // Reads the template itself, which no report run touches, so it holds no daily totals.
  if (sqlite3_open_v2(b.TemplateFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the store file");
    return;
  }
  // Every value of every key below the slot's interface key: the day keys and the year key.
  const char* sql =
      "SELECT v.name, v.type, v.data FROM keys k JOIN vals v ON v.key = k.id "
      "WHERE k.parent = (SELECT i.id FROM keys i WHERE i.name = 'Interface3' AND i.parent = "
      " (SELECT l.id FROM keys l WHERE l.name = 'LarkspanSrvc' AND l.parent = "
      "  (SELECT s.id FROM keys s WHERE s.name = 'SOFTWARE' AND s.parent = 0)))";
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  int64_t values = 0, bytes = 0;
  for (auto _ : state) {
    // Starts again in each pass, so the check below sees the count of one pass and not a sum.
    values = bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      bytes += sqlite3_column_bytes(stmt, 0) + sqlite3_column_bytes(stmt, 2);
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
      benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 2));
      ++values;
    }
    // Rewinds the statement, so that the next pass steps from the first row again.
    sqlite3_reset(stmt);
  }
  // Before the close, which sqlite3_close refuses while a statement is still open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.counters["values"] = static_cast<double>(values);
  // 315,360 values; stored daily totals would add two for each day.
  if (values != 365 * 288 * 3) state.SkipWithError("unexpected number of values");
}
BENCHMARK(BM_PlainSqlScan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
