/*
 * Rewrites single-series history under the in/out value names, passing one registry object through
 * a year step and then a day-by-day loop. Each helper opens its key and leaves it open, so the
 * reads, writes and deletes that follow act on that key. A key's values are read in full before
 * the first one is changed.
 */
#include "history/convert.h"

#include <cmath>

#include "history/key_values.h"
#include "history/layout.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "support/datetime.h"

namespace History {

using LarkspanLib::TDateTime;

namespace {

constexpr int kLegacyYearDays = 365;  // the older service's year keys are read to 365 only

void ConvertLegacyYear(Platform::TRegistry& reg, int year) {
  const std::string sKey = LegacyYearKey(year);
  if (!reg.OpenKey(sKey, false)) {
    reg.CreateKey(sKey);                    // an empty legacy year key stays behind
    if (!reg.OpenKey(sKey, false)) return;  // nothing to read
  }
  const tNumberedValues days = ReadNumberedValues(reg, tNumberForm::nfDay, {kData});
  // Numbers come in ascending order, so the first one above the limit, day 366, ends the loop.
  for (size_t i = 0; i < days.Count() && days.Number(i) <= kLegacyYearDays; ++i) {
    const int d = days.Number(i);
    const std::string sData(days.TextAt(i, 0));
    if (sData.empty()) continue;
    reg.WriteString(DayName(d, kBytesIn), sData);
    reg.WriteString(DayName(d, kBytesOut), "0");
    // Deleted last: if either write raises, the old value is still there for a second run to take
    // up.
    reg.DeleteValue(DayName(d, kData));
  }
}

void ConvertLegacyDay(Platform::TRegistry& reg, TDateTime day,
                      const std::function<void(const std::string&)>& progress) {
  if (!reg.OpenKey(LegacyDayKey(day), false)) return;
  const std::string sDay = DayKeyName(day);
  enum { kTimeAt, kDataAt };
  const tNumberedValues samples = ReadNumberedValues(reg, tNumberForm::nfSample, {kTime, kData});
  for (size_t i = 0; i < samples.Count(); ++i) {
    if (!samples.HasAt(i, kTimeAt)) continue;
    const int n = samples.Number(i);
    const std::string_view sTime = samples.TextAt(i, kTimeAt);
    if (sTime.empty()) continue;
    if (progress) progress(sDay + ": " + std::string(sTime));
    const std::string sData(samples.TextAt(i, kDataAt));
    if (sData.empty()) continue;
    reg.WriteString(SampleName(n, kInBytes), sData);
    reg.WriteString(SampleName(n, kOutBytes), "0");
    reg.DeleteValue(SampleName(n, kData));
  }
}

}  // namespace

// floor keeps the fraction from 0 up to 1 for negative dates too. A half goes to the even
// neighbour: 2.5 gives 2, 3.5 gives 4, -1.5 gives -2.
TDateTime RoundToDay(TDateTime dt) {
  const double whole = std::floor(dt);
  const double frac = dt - whole;
  if (frac > 0.5) return whole + 1;
  if (frac < 0.5) return whole;
  return std::fmod(whole, 2.0) == 0 ? whole : whole + 1;
}

void cmdConvertClick(Platform::tPlatform& p, const std::function<void(const std::string&)>& progress) {
  Platform::TRegistry reg(*p.Machine);
  const TDateTime now = p.clock->Now();

  ConvertLegacyYear(reg, LarkspanLib::DecodeDateTime(now).iYear);

  const TDateTime start =
      LarkspanLib::StrToDate("7/11/2010", p.Regional, LarkspanLib::DecodeDateTime(now).iYear);
  // Past noon this is tomorrow, so the loop also tries tomorrow's key; a key that does not open is
  // skipped.
  const TDateTime end = RoundToDay(now);
  for (TDateTime day = start; day <= end; day += 1) ConvertLegacyDay(reg, day, progress);
}

}  // namespace History
