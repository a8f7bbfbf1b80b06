#include "report/traffic_report.h"

#include <algorithm>

#include "settings/slots.h"
#include "diag/event_log.h"
#include "diag/trace.h"
#include "history/counters.h"
#include "history/key_values.h"
#include "history/layout.h"
#include "history/rollup.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/window_services.h"
#include "report/workbook.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace Report {

using LarkspanLib::TDateTime;

namespace {

const char* const kEventSource = "Cisco.ExtractDataFromReg";
constexpr int kFirstMonthSheetYear = 2010;

// The formula body of the bytes between two reading texts (parsed only to compare them;
// written as read): "C-P", or "4294967296-P+C" after a wrap of a 32-bit counter, or "C"
// after a reset of a counter above 32 bits. Raises EConvertError for a text that is not a
// decimal integer, so nothing else ever becomes a formula.
std::string DeltaBody(const std::string& sPrev, const std::string& sCur, History::tDeltaKind& kind) {
  const int64_t iPrev = LarkspanLib::StrToInt64(sPrev);
  const int64_t iCur = LarkspanLib::StrToInt64(sCur);
  kind = History::DeltaKind(iPrev, iCur);
  switch (kind) {
    case History::tDeltaKind::dkPlain: return sCur + "-" + sPrev;
    case History::tDeltaKind::dkWrap: return std::to_string(History::kCounterWrap) + "-" + sPrev + "+" + sCur;
    case History::tDeltaKind::dkReset: break;
  }
  return sCur;
}

// A stored total as a formula body: the text as stored once it is known to be an integer.
const std::string& TotalBody(const std::string& sTotal) {
  LarkspanLib::StrToInt64(sTotal);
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
    LarkspanLib::TFileWriter file(sFileName, LarkspanLib::TWriteMode::wmReplace);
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

}  // namespace

std::string ExtractDataFromReg(Platform::TPlatform& p, int N) {
  using History::DayName;
  using History::tNumberForm;
  std::string sResult;
  int64_t iStep = 0;
  try {
    iStep = 100;
    if (N < 1 || N > Console::kSlotCount)
      throw LarkspanLib::EConvertError("'" + std::to_string(N) + "' is not a slot number");
    Platform::TRegistry reg(*p.Machine);

    // The slot as it is now: a command run from a pending message must not change the run.
    const std::string sDevice = Console::Slots[N].sDevice;
    const std::string sInterface = Console::Slots[N].sInterface;
    const TDateTime dtLastPolled = Console::Slots[N].dtLastPolled;
    const TDateTime dtNow = p.clock->Now();
    const TDateTime dtReportDay = LarkspanLib::DateOf(dtLastPolled - 1);
    const int iReportYear = ReportYear(dtLastPolled);
    const int iCurrentYear = LarkspanLib::DecodeDateTime(dtNow).iYear;
    const std::string sSlotTitle = sDevice + "(" + sInterface + ")";

    const std::string sDayKey = History::DayKey(N, dtReportDay);
    if (!reg.OpenKey(sDayKey, false)) {
      reg.CreateKey(sDayKey);
      if (!reg.OpenKey(sDayKey, false)) throw Platform::ERegistryError("Failed to open key " + sDayKey);
    }

    iStep = 200;
    tExcelAttributes attrs;
    attrs.Author = "LarkspanSrvc";
    attrs.LastAuthor = "LarkspanSrvc";
    attrs.Created = XmlDateTimeText(p.clock->NowUTC());
    attrs.Company = Console::sCompany;
    attrs.Version = "11.9999";
    std::string sText = GetExcelHeader(attrs);
    sText += SheetHead(sDevice, sSlotTitle + " " + DateText(LarkspanLib::DateOf(dtNow), p.Regional), "Time", "100");

    // ---- The day sheet ----
    iStep = 300;
    int64_t iRows = 0;
    const History::tNumberedValues samples =
        History::ReadNumberedValues(reg, tNumberForm::nfSample, {History::kTime, History::kInBytes, History::kOutBytes});
    {
      // One buffer for the whole workbook: a row of the day sheet takes some 330 bytes,
      // a row of the other two sheets some 280.
      size_t iSamples = 0;
      for (size_t i = 0; i < samples.Count(); ++i) iSamples += samples.HasAt(i, 0);
      const size_t iYears = iCurrentYear >= kFirstMonthSheetYear ? iCurrentYear - kFirstMonthSheetYear + 1 : 0;
      sText.reserve(sText.size() + 4096 + iSamples * 360 + (366 + 12 * iYears) * 300);
    }
    // The day's first sample has no earlier one to be compared with: it only sets the base.
    std::string sCurIn = "0", sCurOut = "0", sPrevIn, sPrevOut;
    for (size_t n = 0; n < samples.Count(); ++n) {
      if (!samples.HasAt(n, 0)) continue;  // no "-Time": no sample
      iStep = 305;
      std::string sTime;
      try {
        sTime = samples.TextAt(n, 0);
      } catch (const Platform::ERegistryError&) {
        // A "-Time" that cannot be read counts as no sample.
      }
      iStep = 306;
      if (sTime.empty()) continue;
      sPrevIn = sCurIn;
      sPrevOut = sCurOut;
      iStep = 307;
      sCurIn = samples.TextAt(n, 1);
      iStep = 308;
      sCurOut = samples.TextAt(n, 2);
      iStep = 310;
      if (History::IsNoBase(sPrevIn) || History::IsNoBase(sPrevOut)) continue;
      sText += RowStart();
      sText += RowNumberCell();
      sText += TextCell(sTime);
      iStep = 315;
      History::tDeltaKind kind;
      sText += FormulaCell(DeltaBody(sPrevIn, sCurIn, kind));
      iStep = 320;
      const std::string sOutBody = DeltaBody(sPrevOut, sCurOut, kind);
      // Without a wrap the row's closing tag follows the output cell on the same line.
      sText += FormulaCell(sOutBody, kind != History::tDeltaKind::dkPlain);
      sText += RowEnd();
      ++iRows;
    }
    iStep = 400;
    CloseSheet(sText, iRows);

    // ---- The year-to-date day sheet ----
    iStep = 500;
    const std::string sYearKey = History::YearKey(N, iReportYear);
    iStep = 501;
    if (reg.OpenKey(sYearKey, false)) {
      iStep = 502;
      sText += SheetHead("YTD(Days)", sSlotTitle, "Date", "100");
      iStep = 503;
      iRows = 0;
      const TDateTime dtFirstDay = LarkspanLib::EncodeDate(iReportYear, 1, 1);
      const int iLastDay = std::min(366, LarkspanLib::DayOfTheYear(dtLastPolled));
      const History::tNumberedValues totals =
          History::ReadNumberedValues(reg, tNumberForm::nfDay, {History::kBytesIn, History::kBytesOut});
      for (int i = 1; i <= iLastDay; ++i) {
        std::string sIn(totals.Text(i, 0));
        std::string sOut(totals.Text(i, 1));
        if (sIn.empty() || sOut.empty()) {
          History::RollupDay(p, N, dtFirstDay + i - 1);
          sIn = reg.ReadString(DayName(i, History::kBytesIn));
          sOut = reg.ReadString(DayName(i, History::kBytesOut));
        }
        if (sIn.empty() || sOut.empty()) {
          p.Window->ProcessMessages();
          continue;
        }
        ++iRows;
        sText += DataRow(std::to_string(iRows), DateText(dtFirstDay + i - 1, p.Regional), TotalBody(sIn),
                         TotalBody(sOut));
      }
      iStep = 580;
      CloseSheet(sText, iRows);

      // ---- The month sheet ----
      iStep = 600;
      sText += SheetHead("YTD(Months)", sSlotTitle, "Month", "80");
      iRows = 0;
      int iMonth = 1;
      int64_t iSumIn = 0, iSumOut = 0;
      const auto appendMonthRow = [&](int iYear) {
        ++iRows;
        sText += DataRow(std::to_string(iRows), p.Regional.LongMonthNames[iMonth - 1] + " " + std::to_string(iYear),
                         std::to_string(iSumIn), std::to_string(iSumOut));
      };
      iStep = 700;
      for (int y = kFirstMonthSheetYear; y <= iCurrentYear; ++y) {
        // A year without a year key adds nothing; the month being summed carries over.
        if (!reg.OpenKey(History::YearKey(N, y), false)) continue;
        iStep = 705;
        const History::tNumberedValues days =
            History::ReadNumberedValues(reg, tNumberForm::nfDay, {History::kBytesIn, History::kBytesOut});
        const TDateTime dtFirst = LarkspanLib::EncodeDate(y, 1, 1);
        for (int i = 1; i <= 366; ++i) {
          iStep = 710;
          // In a year of 365 days the 366th date is 1 January of the next year.
          const TDateTime dtDate = dtFirst + i - 1;
          const int iDateMonth = LarkspanLib::DecodeDateTime(dtDate).iMonth;
          if (iDateMonth != iMonth) {
            iStep = 720;
            appendMonthRow(LarkspanLib::DecodeDateTime(dtDate - 1).iYear);
            iStep = 740;
            iSumIn = iSumOut = 0;
            iMonth = iDateMonth;
          }
          const std::string sIn(days.Text(i, 0));
          if (!sIn.empty()) iSumIn = History::AddCounts(iSumIn, LarkspanLib::StrToInt64(sIn));
          const std::string sOut(days.Text(i, 1));
          if (!sOut.empty()) iSumOut = History::AddCounts(iSumOut, LarkspanLib::StrToInt64(sOut));
        }
        if (LarkspanLib::IsLeapYear(y)) {
          appendMonthRow(y);
          iSumIn = iSumOut = 0;
          iMonth = 1;
        }
        reg.CloseKey();
      }
      iStep = 750;
      CloseSheet(sText, iRows);
      sText += kClosingLine;
      reg.CloseKey();

      iStep = 800;
      Diag::WriteEventLog(p, 4, 4, 50004, "debug", kEventSource);
      iStep = 801;
      // "/" is the folder separator here: only the part built from the slot is changed.
      std::string sFileName = sDevice + "(" + sInterface + ")-" +
                              LarkspanLib::FormatDateTime("yyyy-mm-dd", dtLastPolled, p.Regional) + ".xls";
      iStep = 802;
      sFileName = Console::sOutputPath + ReplaceSlashes(sFileName);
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

std::optional<tMissingYearKey> MissingYearKey(Platform::TPlatform& p, int N) {
  const TDateTime dtLastPolled = Console::Slots[N].dtLastPolled;
  const int iYear = ReportYear(dtLastPolled);
  tMissingYearKey missing{History::YearKey(N, iYear), LarkspanLib::DateOf(dtLastPolled - 1)};
  Platform::TRegistry reg(*p.Machine);
  if (reg.KeyExists(missing.sYearKey)) return std::nullopt;
  if (LarkspanLib::DecodeDateTime(missing.dtRollupDay).iYear != iYear)
    missing.dtRollupDay = LarkspanLib::DateOf(dtLastPolled);
  return missing;
}

std::string cmdExtractFromRegistryClick(Platform::TPlatform& p, const std::string& cmbIDText) {
  const int N = Console::SlotNumber(cmbIDText);
  const Console::tLarkspanRec& slot = Console::Slots[N];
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
