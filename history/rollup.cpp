#include "history/rollup.h"

#include <exception>
#include <optional>
#include <string_view>

#include "history/counters.h"
#include "history/key_values.h"
#include "history/layout.h"
#include "history/samples.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/window_services.h"
#include "settings/slots.h"
#include "support/errors.h"
#include "support/text.h"

namespace History {

using LarkspanLib::TDateTime;

namespace {

// The rollup proper; raises. Returns the "FAILED: ..." text when the year key could not be
// opened (then nothing is written), else "".
std::string ScanAndStore(Platform::RegistryStore& store, int N, TDateTime day) {
  Platform::TRegistry reg(store);

  const std::string sDayKey = DayKey(N, day);
  if (!reg.OpenKey(sDayKey, false)) {
    reg.CreateKey(sDayKey);  // an empty day key stays behind
    reg.OpenKey(sDayKey, false);
  }
  const tDayTotals totals = WalkDaySamples(reg);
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

void RollupDay(Platform::tPlatform& p, int N, TDateTime day, const std::function<void()>& beforeMessage) {
  std::string sMessage;
  try {
    sMessage = RollupDayTotals(*p.Machine, N, day);
  } catch (const std::exception& e) {
    sMessage = LarkspanLib::DescribeError(e) + " Trace=";
  }
  if (sMessage.empty()) return;
  if (beforeMessage) beforeMessage();
  p.Window->ShowMessage(sMessage);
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
  // A "-Time" that is a non-empty text, as WalkDaySamples takes a sample.
  bool bFound = false;
  WalkNumberedValues(reg, tNumberForm::nfSample, {kTime}, [&](const tNumberedGroup& sample) {
    if (bFound) return;
    try {
      bFound = !sample.Text(0).empty();
    } catch (const Platform::ERegistryError&) {
      // A "-Time" of another type counts as no sample.
    }
  });
  return bFound;
}

std::string RollupEnteredDate(Platform::tPlatform& p, const std::string& cmbIDText,
                              const std::string& sDateText) {
  const int iCurrentYear = LarkspanLib::DecodeDateTime(p.clock->Now()).iYear;
  const TDateTime dt = LarkspanLib::StrToDate(sDateText, p.Regional, iCurrentYear);
  const int N = Settings::SlotNumber(cmbIDText);
  RollupDay(p, N, dt);
  return "Rollup for " + sDateText + " Done";
}

void Button1Click(Platform::tPlatform& p, const std::string& cmbIDText) {
  std::string sDate = LarkspanLib::DateToStr(p.clock->Now(), p.Regional);
  if (!p.Window->InputBox("Rollup date", "DD/MM/YY", sDate)) return;
  p.Window->SetBusyCursor();
  Platform::ArrowCursorOnExit arrow(*p.Window);
  p.Window->ShowMessage(RollupEnteredDate(p, cmbIDText, sDate));
}

}  // namespace History
