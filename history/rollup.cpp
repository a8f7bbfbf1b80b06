#include "history/rollup.h"

#include <exception>
#include <optional>
#include <string_view>

#include "history/counters.h"
#include "history/key_values.h"
#include "history/layout.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/window_services.h"
#include "settings/slots.h"
#include "support/errors.h"
#include "support/text.h"

namespace History {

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
std::string ScanAndStore(Platform::RegistryStore& store, int N, TDateTime day) {
  Platform::TRegistry reg(store);

  const std::string sDayKey = DayKey(N, day);
  if (!reg.OpenKey(sDayKey, false)) {
    reg.CreateKey(sDayKey);  // an empty day key stays behind
    reg.OpenKey(sDayKey, false);
  }
  const tDayTotals totals = ScanDayKey(reg);
  const int64_t TotalIn = totals.iBytesIn, TotalOut = totals.iBytesOut;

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

tDayTotals ScanDayKey(Platform::TRegistry& reg, const std::function<void(const tDaySample&)>& each) {
  // One side (input or output) of the scan. A current reading that was parsed keeps its
  // number when it becomes the previous one (the same text parses to the same number).
  struct tSide {
    std::string Prev, Cur;
    std::optional<int64_t> iPrev, iCur;
    int64_t Total = 0;
    void Next(std::string_view text) {
      Prev.swap(Cur);
      iPrev = iCur;
      Cur.assign(text);
      iCur.reset();
      if (Prev.empty()) Prev.push_back('0');  // the text "0": no base
    }
    // Parses the previous reading, then the current one; returns the delta and adds it.
    int64_t Count() {
      const int64_t prev = iPrev ? *iPrev : ParseReading(Prev);
      iCur = ParseReading(Cur);
      const int64_t delta = CounterDelta(prev, *iCur);
      Total = AddCounts(Total, delta);
      return delta;
    }
  };
  tSide In, Out;
  tDayTotals totals;
  tDaySample step;
  enum { kTimeAt, kInAt, kOutAt };
  WalkNumberedValues(
      reg, tNumberForm::nfSample, {kTime, kInBytes, kOutBytes}, [&](const tNumberedGroup& sample) {
        if (sample.Text(kTimeAt).empty()) return;
        ++totals.iSamples;
        step.iPrevSample = step.iSample;
        step.iSample = sample.Number();
        step.bCounted = false;
        step.iBytesIn = step.iBytesOut = 0;
        In.Next(sample.Text(kInAt));
        Out.Next(sample.Text(kOutAt));
        if (!IsNoBase(In.Prev) && !IsNoBase(Out.Prev)) {
          step.bCounted = true;
          ++totals.iCounted;
          step.iBytesIn =
              In.Count();  // the input side first: a bad text fails in the same order as the probe's
          step.iBytesOut = Out.Count();
        }
        if (each) each(step);
      });
  totals.iBytesIn = In.Total;
  totals.iBytesOut = Out.Total;
  return totals;
}

std::string RollupDayTotals(Platform::RegistryStore& store, int N, TDateTime day) {
  // One update for the whole rollup: the totals are those of the samples present at one
  // moment, both are stored or neither, and the store is locked once instead of once per
  // statement. A read-only store cannot begin one; its rollup fails where it first writes.
  std::optional<Platform::RegistryUpdate> update;
  if (!store.ReadOnly()) update.emplace(store);
  std::string sFailed = ScanAndStore(store, N, day);
  if (update) update->Commit();
  return sFailed;
}

void RollupDay(Platform::TPlatform& p, int N, TDateTime day) {
  std::string sFailed;
  try {
    sFailed = RollupDayTotals(*p.Machine, N, day);
  } catch (const std::exception& e) {
    p.Window->ShowMessage(std::string(e.what()) + " (" + LarkspanLib::ErrorClassName(e) + ") Trace=");
    return;
  }
  if (!sFailed.empty()) p.Window->ShowMessage(sFailed);
}

bool HasDayTotals(Platform::RegistryStore& store, int N, TDateTime day) {
  Platform::TRegistry reg(store);
  if (!reg.OpenKey(YearKey(N, LarkspanLib::DecodeDateTime(day).iYear), false)) return false;
  const int d = LarkspanLib::DayOfTheYear(day);
  return !reg.ReadString(DayName(d, kBytesIn)).empty() && !reg.ReadString(DayName(d, kBytesOut)).empty();
}

bool HasSamples(Platform::RegistryStore& store, int N, TDateTime day) {
  Platform::TRegistry reg(store);
  if (!reg.OpenKey(DayKey(N, day), false)) return false;
  bool bFound = false;
  WalkNumberedValues(reg, tNumberForm::nfSample, {kTime},
                     [&](const tNumberedGroup& sample) { bFound = bFound || !sample.Text(0).empty(); });
  return bFound;
}

std::string RollupEnteredDate(Platform::TPlatform& p, const std::string& cmbIDText,
                              const std::string& sDateText) {
  const int iCurrentYear = LarkspanLib::DecodeDateTime(p.clock->Now()).iYear;
  const TDateTime dt = LarkspanLib::StrToDate(sDateText, p.Regional, iCurrentYear);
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
