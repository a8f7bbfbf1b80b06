#include "history/rollup.h"

#include <exception>

#include "console/slots.h"
#include "history/counters.h"
#include "history/key_values.h"
#include "history/layout.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/window_services.h"
#include "support/errors.h"
#include "support/text.h"

namespace History {

using LarkspanLib::StrToInt64;
using LarkspanLib::TDateTime;

namespace {

// Sets the arrow cursor when the command ends, whether it returns or raises, so a date
// text that does not convert leaves no hourglass behind.
class TArrowCursorOnExit {
 public:
  explicit TArrowCursorOnExit(Platform::WindowServices& w) : window(w) {}
  ~TArrowCursorOnExit() { window.SetArrowCursor(); }
  TArrowCursorOnExit(const TArrowCursorOnExit&) = delete;
  TArrowCursorOnExit& operator=(const TArrowCursorOnExit&) = delete;

 private:
  Platform::WindowServices& window;
};

// The rollup proper; raises. Returns the "FAILED: ..." text when the year key could not be
// opened (then nothing is written), else "".
std::string ScanAndStore(Platform::TPlatform& p, int N, TDateTime day) {
  Platform::TRegistry reg(*p.Machine);

  const std::string sDayKey = DayKey(N, day);
  if (!reg.OpenKey(sDayKey, false)) {
    reg.CreateKey(sDayKey);  // an empty day key stays behind
    reg.OpenKey(sDayKey, false);
  }

  enum { kTimeAt, kInAt, kOutAt };
  const tNumberedValues samples = ReadNumberedValues(reg, tNumberForm::nfSample, {kTime, kInBytes, kOutBytes});

  int64_t TotalIn = 0, TotalOut = 0;
  std::string CurIn, CurOut, PrevIn, PrevOut;
  for (int n = 1; n <= samples.iMax; ++n) {
    if (!samples.Has(n, kTimeAt) || samples.Text(reg, n, kTimeAt).empty()) continue;
    PrevIn.swap(CurIn);  // PrevIn := CurIn; CurIn is read anew below
    PrevOut.swap(CurOut);
    CurIn = samples.Text(reg, n, kInAt);
    CurOut = samples.Text(reg, n, kOutAt);
    if (PrevIn.empty()) PrevIn = "0";
    if (PrevOut.empty()) PrevOut = "0";
    if (IsNoBase(PrevIn) || IsNoBase(PrevOut)) continue;
    // Parsed one after the other: a bad text fails in the same order as the probe's.
    const int64_t iPrevIn = StrToInt64(PrevIn);
    const int64_t iCurIn = StrToInt64(CurIn);
    TotalIn = AddCounts(TotalIn, CounterDelta(iPrevIn, iCurIn));
    const int64_t iPrevOut = StrToInt64(PrevOut);
    const int64_t iCurOut = StrToInt64(CurOut);
    TotalOut = AddCounts(TotalOut, CounterDelta(iPrevOut, iCurOut));
  }

  const std::string sYearKey = YearKey(N, LarkspanLib::DecodeDateTime(day).iYear);
  if (!reg.OpenKey(sYearKey, false)) {
    // When it cannot be opened even now, the day key is no longer open either: stop
    // rather than write the totals anywhere else.
    if (!reg.CreateKey(sYearKey) || !reg.OpenKey(sYearKey, false)) return "FAILED: " + sYearKey;
  }
  const int d = LarkspanLib::DayOfTheYear(day);
  reg.WriteString(DayName(d, kBytesIn), LarkspanLib::IntToStr(TotalIn));
  reg.WriteString(DayName(d, kBytesOut), LarkspanLib::IntToStr(TotalOut));
  return std::string();
}

}  // namespace

void RollupDay(Platform::TPlatform& p, int N, TDateTime day) {
  std::string sFailed;
  try {
    sFailed = ScanAndStore(p, N, day);
  } catch (const std::exception& e) {
    p.Window->ShowMessage(std::string(e.what()) + " (" + LarkspanLib::ErrorClassName(e) + ") Trace=");
    return;
  }
  if (!sFailed.empty()) p.Window->ShowMessage(sFailed);
}

std::string RollupEnteredDate(Platform::TPlatform& p, const std::string& cmbIDText, const std::string& sDateText) {
  const TDateTime dt = LarkspanLib::StrToDate(sDateText, p.Regional);
  const int N = Console::SlotNumber(cmbIDText);
  RollupDay(p, N, dt);
  return "Rollup for " + sDateText + " Done";
}

void Button1Click(Platform::TPlatform& p, const std::string& cmbIDText) {
  std::string sDate = LarkspanLib::DateToStr(p.clock->Now(), p.Regional);
  if (!p.Window->InputBox("Rollup date", "DD/MM/YY", sDate)) return;
  p.Window->SetBusyCursor();
  TArrowCursorOnExit arrow(*p.Window);
  p.Window->ShowMessage(RollupEnteredDate(p, cmbIDText, sDate));
}

}  // namespace History
