#include "report/traffic_report.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "diag/event_log.h"
#include "diag/trace.h"
#include "history/counters.h"
#include "history/key_values.h"
#include "history/layout.h"
#include "history/rollup.h"
#include "history/samples.h"
#include "platform/clock.h"
#include "platform/device_link.h"
#include "platform/registry.h"
#include "platform/window_services.h"
#include "report/workbook.h"
#include "settings/slots.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace Report {

using LarkspanLib::TDateTime;

namespace {

const char* const kEventSource = "Cisco.ExtractDataFromReg";
constexpr int kFirstMonthSheetYear = 2010;

// The formula body of the bytes between two reading texts, written as read: "C-P", or
// "4294967296-P+C" after a wrap of a 32-bit counter, or "C" after a reset of a counter above
// 32 bits. The texts were parsed to tell which (so nothing but a decimal integer ever
// becomes a formula).
std::string DeltaBody(std::string_view sPrev, std::string_view sCur, History::tDeltaKind kind) {
  switch (kind) {
    case History::tDeltaKind::dkPlain:
      return std::string(sCur) + "-" + std::string(sPrev);
    case History::tDeltaKind::dkWrap:
      return std::to_string(History::kCounterWrap) + "-" + std::string(sPrev) + "+" + std::string(sCur);
    case History::tDeltaKind::dkReset:
      break;
  }
  return std::string(sCur);
}

// A stored total as a formula body: the text as stored once it is known to be an integer.
const std::string& TotalBody(const std::string& sTotal) {
  History::ParseStoredTotal(sTotal);
  return sTotal;
}

std::string DataRow(const std::string& sCol1, const std::string& sCol2, const std::string& sIn,
                    const std::string& sOut) {
  return RowStart() + TextCell(sCol1) + TextCell(sCol2) + FormulaCell(sIn) + FormulaCell(sOut) + RowEnd();
}

// Closes a sheet: its total row (none over no rows: it would add up itself), the tail, and
// its row count (3 head rows, the data rows, the total row).
void CloseSheet(std::string& sText, int64_t iRows) {
  sText += PickText(iRows > 0, TotalRow(iRows), "");
  sText += SheetTail();
  SetRowCount(sText, iRows + 4);
}

// Creates or replaces the file with the text and CR LF, whole or not at all (a viewer may
// have the earlier workbook open); false when it could not be written.
bool WriteWorkbookFile(const std::string& sFileName, const std::string& sText) {
  try {
    LarkspanLib::FileWriter file(sFileName, LarkspanLib::tWriteMode::wmReplace);
    file.Write(sText);
    file.Write("\r\n");
    file.Commit();
    return true;
  } catch (const LarkspanLib::EInOutError&) {
    return false;  // the report's own channel for it: no file name
  }
}

// The year whose daily totals the report shows: that of the last poll itself, not of the
// report day before it.
int ReportYear(TDateTime dtLastPolled) { return LarkspanLib::DecodeDateTime(dtLastPolled).iYear; }

std::string ReplaceSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '-');
  return s;
}

// One run of the report, as its sheet builders share it: the slot as it was when the run
// began, the open key of the store, the workbook text so far and the step reached (which a
// failure record names).
struct tReportRun {
  Platform::tPlatform& p;
  int N;
  std::string sDeviceName;  // the slot's device without its scheme: the day sheet's and the file's name
  std::string sSlotTitle;   // sDevice (as typed) + "(" + sInterface + ")"
  TDateTime dtLastPolled;
  TDateTime dtNow;   // p.clock's
  int iReportYear;   // of dtLastPolled
  int iCurrentYear;  // of dtNow
  Platform::TRegistry& reg;
  std::string& sText;
  int64_t& iStep;
};

// The day sheet, named after the device, from the day key open in run.reg: every sample with the bytes
// since the one before as formulas on the readings as stored. Steps 300 to 400.
void AppendDaySheet(tReportRun& run) {
  run.sText += SheetHead(run.sDeviceName,
                         run.sSlotTitle + " " + DateText(LarkspanLib::DateOf(run.dtNow), run.p.Regional),
                         "Time", "100");
  run.iStep = 300;
  int64_t iRows = 0;
  {
    // One buffer for the whole workbook: a row of the day sheet takes some 330 bytes (a day
    // of 5-minute samples has 288), a row of the other two sheets some 280.
    const size_t iYears =
        run.iCurrentYear >= kFirstMonthSheetYear ? run.iCurrentYear - kFirstMonthSheetYear + 1 : 0;
    run.sText.reserve(run.sText.size() + 4096 + 288 * 360 + (366 + 12 * iYears) * 300);
  }
  // The day's first sample has the text "0" before it: it only sets the base. A "-Time" that
  // cannot be read counts as no sample (the walk skips it).
  History::WalkDaySamples(run.reg, [&](const History::tReading& r) {
    run.iStep = 307;
    r.In();
    run.iStep = 308;
    r.Out();
    run.iStep = 310;
    // The row's own rule for the base: only the text "0" is none; an empty reading before
    // this one has to be compared and fails.
    if (History::IsNoBase(r.PrevIn()) || History::IsNoBase(r.PrevOut())) return;
    run.sText += RowStart();
    run.sText += RowNumberCell();
    run.sText += TextCell(std::string(r.Time()));
    run.iStep = 315;
    run.sText += FormulaCell(DeltaBody(r.PrevIn(), r.In(), r.KindIn()));
    run.iStep = 320;
    const History::tDeltaKind outKind = r.KindOut();
    // Without a wrap the row's closing tag follows the output cell on the same line.
    run.sText +=
        FormulaCell(DeltaBody(r.PrevOut(), r.Out(), outKind), outKind != History::tDeltaKind::dkPlain);
    run.sText += RowEnd();
    ++iRows;
  });
  run.iStep = 400;
  CloseSheet(run.sText, iRows);
}

// The values one ReadAhead fetches at most (about, by the days read so far; some 45 MB) while
// the missing days are rolled up: the first day alone, then a year of 5-minute samples at
// once, or one day at a time of samples every second.
constexpr int64_t kValuesReadAhead = 400000;
constexpr size_t kFirstDaysReadAhead = 1;

// "YTD(Days)" from the year key open in run.reg: the daily totals of the report year up to
// the day of the last poll, the missing ones rolled up first. Steps 502 to 580.
void AppendYearDaysSheet(tReportRun& run) {
  run.iStep = 502;
  run.sText += SheetHead("YTD(Days)", run.sSlotTitle, "Date", "100");
  run.iStep = 503;
  int64_t iRows = 0;
  const TDateTime dtFirstDay = LarkspanLib::EncodeDate(run.iReportYear, 1, 1);
  const int iLastDay = std::min(366, LarkspanLib::DayOfTheYear(run.dtLastPolled));
  const auto readTotals = [&run] {
    return History::ReadNumberedValues(run.reg, History::tNumberForm::nfDay,
                                       {History::kBytesIn, History::kBytesOut});
  };
  History::tNumberedValues totals = readTotals();
  std::vector<int> missing;
  for (int i = 1; i <= iLastDay; ++i)
    if (totals.Text(i, 0).empty() || totals.Text(i, 1).empty()) missing.push_back(i);

  // The missing days are rolled up first. Their rollups share one store update, so that a
  // year of them costs one commit instead of one each, and their day keys are read ahead,
  // many at a time (kValuesReadAhead). The update ends before anything lets the operator or the window in (a
  // rollup's message box, pending messages), so that no other writer waits on them; the
  // totals stored stay, also when the run fails after them.
  if (!missing.empty()) {
    Platform::RegistryStore& store = *run.p.Machine;
    std::optional<Platform::RegistryUpdate> batch;
    const auto endBatch = [&batch] {
      if (!batch) return;
      Platform::RegistryUpdate& update = *batch;
      update.Commit();
      batch.reset();
    };
    try {
      Platform::TRegistry interfaceKey(store);
      bool bAhead = interfaceKey.OpenKey(History::InterfaceKey(run.N), false);
      int64_t iValuesAhead = 0;
      size_t iDays = kFirstDaysReadAhead;
      for (size_t first = 0, end = 0; first < missing.size(); first = end) {
        end = std::min(missing.size(), first + iDays);
        if (!batch && !store.ReadOnly()) batch.emplace(store);
        if (bAhead) {
          std::vector<std::string> names;
          for (size_t k = first; k < end; ++k)
            names.push_back(History::DayKeyName(dtFirstDay + missing[k] - 1));
          const int64_t iValues = interfaceKey.ReadAhead(names);
          bAhead = iValues >= 0;  // a store that does not read ahead is not asked again
          iValuesAhead += iValues;
          const int64_t iPerDay = std::max<int64_t>(1, iValuesAhead / static_cast<int64_t>(end));
          iDays = static_cast<size_t>(std::max<int64_t>(1, kValuesReadAhead / iPerDay));
        }
        for (size_t k = first; k < end; ++k) {
          if (!batch && !store.ReadOnly()) batch.emplace(store);
          History::RollupDay(run.p, run.N, dtFirstDay + missing[k] - 1, endBatch);
        }
      }
    } catch (...) {
      endBatch();
      throw;
    }
    endBatch();
    totals = readTotals();
  }

  for (int i = 1; i <= iLastDay; ++i) {
    const std::string_view sIn = totals.Text(i, 0), sOut = totals.Text(i, 1);
    if (sIn.empty() || sOut.empty()) {
      run.p.Window->ProcessMessages();
      continue;
    }
    ++iRows;
    run.sText += DataRow(std::to_string(iRows), DateText(dtFirstDay + i - 1, run.p.Regional),
                         TotalBody(std::string(sIn)), TotalBody(std::string(sOut)));
  }
  run.iStep = 580;
  CloseSheet(run.sText, iRows);
}

// "YTD(Months)": the monthly sums of the daily totals from January 2010 to December of the
// current year, each day in its own month, from each year key there is. Steps 600 to 750.
void AppendMonthSheet(tReportRun& run) {
  run.iStep = 600;
  run.sText += SheetHead("YTD(Months)", run.sSlotTitle, "Month", "80");
  int64_t iRows = 0;
  int iMonth = 1;
  int64_t iSumIn = 0, iSumOut = 0;
  const auto appendMonthRow = [&](int iYear) {
    ++iRows;
    run.sText += DataRow(std::to_string(iRows),
                         run.p.Regional.LongMonthNames[iMonth - 1] + " " + std::to_string(iYear),
                         std::to_string(iSumIn), std::to_string(iSumOut));
  };
  run.iStep = 700;
  for (int y = kFirstMonthSheetYear; y <= run.iCurrentYear; ++y) {
    // A year without a year key adds nothing; the month being summed carries over.
    if (!run.reg.OpenKey(History::YearKey(run.N, y), false)) continue;
    run.iStep = 705;
    const History::tNumberedValues days = History::ReadNumberedValues(
        run.reg, History::tNumberForm::nfDay, {History::kBytesIn, History::kBytesOut});
    const TDateTime dtFirst = LarkspanLib::EncodeDate(y, 1, 1);
    for (int i = 1; i <= 366; ++i) {
      run.iStep = 710;
      // In a year of 365 days the 366th date is 1 January of the next year.
      const TDateTime dtDate = dtFirst + i - 1;
      const int iDateMonth = LarkspanLib::DecodeDateTime(dtDate).iMonth;
      if (iDateMonth != iMonth) {
        run.iStep = 720;
        appendMonthRow(LarkspanLib::DecodeDateTime(dtDate - 1).iYear);
        run.iStep = 740;
        iSumIn = iSumOut = 0;
        iMonth = iDateMonth;
      }
      const std::string sIn(days.Text(i, 0));
      if (!sIn.empty()) iSumIn = History::AddCounts(iSumIn, History::ParseStoredTotal(sIn));
      const std::string sOut(days.Text(i, 1));
      if (!sOut.empty()) iSumOut = History::AddCounts(iSumOut, History::ParseStoredTotal(sOut));
    }
    if (LarkspanLib::IsLeapYear(y)) {
      appendMonthRow(y);
      iSumIn = iSumOut = 0;
      iMonth = 1;
    }
    run.reg.CloseKey();
  }
  run.iStep = 750;
  CloseSheet(run.sText, iRows);
}

}  // namespace

std::string ExtractDataFromReg(Platform::tPlatform& p, int N) {
  std::string sResult;
  int64_t iStep = 0;
  try {
    iStep = 100;
    if (!Settings::IsSlotNumber(N))
      throw LarkspanLib::EConvertError("'" + std::to_string(N) + "' is not a slot number");
    Platform::TRegistry reg(*p.Machine);
    std::string sText;

    // The slot as it is now: a command run from a pending message must not change the run.
    const Settings::tLarkspanRec& slot = Settings::Slots[N];
    const TDateTime dtNow = p.clock->Now();
    tReportRun run{p,
                   N,
                   Platform::DeviceNameOf(slot.sDevice),
                   slot.sDevice + "(" + slot.sInterface + ")",
                   slot.dtLastPolled,
                   dtNow,
                   ReportYear(slot.dtLastPolled),
                   LarkspanLib::DecodeDateTime(dtNow).iYear,
                   reg,
                   sText,
                   iStep};
    const std::string sInterface = slot.sInterface;

    const std::string sDayKey = History::DayKey(N, LarkspanLib::DateOf(run.dtLastPolled - 1));
    if (!reg.OpenKey(sDayKey, false)) {
      reg.CreateKey(sDayKey);
      if (!reg.OpenKey(sDayKey, false)) throw Platform::ERegistryError("Failed to open key " + sDayKey);
    }

    iStep = 200;
    tExcelAttributes attrs;
    attrs.Author = "LarkspanSrvc";
    attrs.LastAuthor = "LarkspanSrvc";
    attrs.Created = XmlDateTimeText(p.clock->NowUTC());
    attrs.Company = Settings::sCompany;
    attrs.Version = "11.9999";
    sText = GetExcelHeader(attrs);
    AppendDaySheet(run);

    iStep = 500;
    const std::string sYearKey = History::YearKey(N, run.iReportYear);
    iStep = 501;
    if (reg.OpenKey(sYearKey, false)) {
      AppendYearDaysSheet(run);
      AppendMonthSheet(run);
      sText += kClosingLine;
      reg.CloseKey();

      iStep = 800;
      Diag::WriteEventLog(p, 4, 4, 50004, "debug", kEventSource);
      iStep = 801;
      // "/" is the folder separator here: only the part built from the slot is changed.
      std::string sFileName = run.sDeviceName + "(" + sInterface + ")-" +
                              LarkspanLib::FormatDateTime("yyyy-mm-dd", run.dtLastPolled, p.Regional) +
                              ".xls";
      iStep = 802;
      sFileName = Settings::sOutputPath + ReplaceSlashes(sFileName);
      iStep = 803;
      Diag::WriteEventLog(p, 4, 4, 50005, "debug sFileName=" + sFileName, kEventSource);
      iStep = 804;
      iStep = 805;
      if (WriteWorkbookFile(sFileName, sText)) sResult = sFileName;
      iStep = 806;
    }
    iStep = 809;
    reg.CloseKey();
    iStep = 810;
  } catch (const std::exception& e) {
    sResult.clear();
    Diag::WriteReportFailure(p, N, e, iStep);
  } catch (...) {
    sResult.clear();
    Diag::WriteReportFailure(p, N, "Unknown error", "Exception", iStep);
  }
  return sResult;
}

std::optional<tMissingYearKey> MissingYearKey(Platform::tPlatform& p, int N) {
  const TDateTime dtLastPolled = Settings::Slots[N].dtLastPolled;
  const int iYear = ReportYear(dtLastPolled);
  tMissingYearKey missing{History::YearKey(N, iYear), LarkspanLib::DateOf(dtLastPolled - 1)};
  Platform::TRegistry reg(*p.Machine);
  if (reg.KeyExists(missing.sYearKey)) return std::nullopt;
  if (LarkspanLib::DecodeDateTime(missing.dtRollupDay).iYear != iYear)
    missing.dtRollupDay = LarkspanLib::DateOf(dtLastPolled);
  return missing;
}

std::string cmdExtractFromRegistryClick(Platform::tPlatform& p, const std::string& cmbIDText) {
  const int N = Settings::SlotNumber(cmbIDText);
  const Settings::tLarkspanRec& slot = Settings::Slots[N];
  if (!p.Window->ConfirmYesNo("Generate XLS for " + slot.sInterface + " on " + slot.sDevice + "?")) return "";
  p.Window->SetBusyCursor();
  std::string sName = ExtractDataFromReg(p, N);
  p.Window->SetArrowCursor();
  if (sName.empty())
    p.Window->ShowMessage("Failed to created XLS. Check that the file isnt already open?");
  else
    p.Window->OpenDocument(sName);
  return sName;
}

}  // namespace Report
