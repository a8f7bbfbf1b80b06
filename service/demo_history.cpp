#include "service/demo_history.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "history/counters.h"
#include "history/layout.h"
#include "history/samples.h"
#include "settings/slots.h"
#include "support/errors.h"
#include "support/text.h"

namespace Service {

namespace {

constexpr int kSecondsPerDay = 86400;
constexpr int kMaxStepSeconds = 3600;
constexpr int kMaxDays = 100 * 366;

// Input bytes per second at the busiest hour of a working day, before noise and trend; the
// output side is a share of it. About 2 GB in on a working day: a 32-bit counter wraps
// every other day or so.
constexpr double kPeakInRate = 70000;
constexpr double kOutShare = 0.38;

// A working day: quiet nights, a morning and a larger afternoon peak, a little evening
// traffic. 0.08 .. about 1.
double DayShape(double hour) {
  auto bell = [hour](double centre, double width) {
    return std::exp(-((hour - centre) / width) * ((hour - centre) / width));
  };
  return std::min(1.0, 0.08 + 0.75 * bell(10.5, 2.5) + 0.85 * bell(15.0, 2.8) + 0.12 * bell(21.0, 2.0));
}

// Monday 0 .. Sunday 6 (30 December 1899, day 0, was a Saturday).
int WeekDay(LarkspanLib::TDateTime day) { return (static_cast<int>(std::floor(day)) % 7 + 7 + 5) % 7; }

double WeekShape(int weekDay) {
  static const double kWeek[7] = {1.0, 1.0, 0.97, 0.95, 0.85, 0.32, 0.24};
  return kWeek[weekDay];
}

// The counters as a device shows them: running totals, read modulo 2^32.
struct tDemoCounters {
  int64_t iTotalIn = 0, iTotalOut = 0;  // bytes since the start of the history
  int64_t iBaseIn = 0, iBaseOut = 0;    // the readings at the start

  int64_t ReadingIn() const { return (iBaseIn + iTotalIn) % History::kCounterWrap; }
  int64_t ReadingOut() const { return (iBaseOut + iTotalOut) % History::kCounterWrap; }
  // A reading of exactly 0 would mean "no base" to every reader: step past it.
  void Add(int64_t in, int64_t out) {
    iTotalIn += in;
    iTotalOut += out;
    if (ReadingIn() == 0) ++iTotalIn;
    if (ReadingOut() == 0) ++iTotalOut;
  }
};

}  // namespace

tDemoSummary FillDemoHistory(Platform::RegistryStore& store, const tDemoOptions& o) {
  if (!Settings::IsSlotNumber(o.N))
    throw LarkspanLib::EConvertError("The slot must be 1 to " + std::to_string(Settings::kMaxSlot));
  if (o.iDays < 1 || o.iDays > kMaxDays)
    throw LarkspanLib::EConvertError("The number of days must be 1 to " + std::to_string(kMaxDays));
  if (o.iStepSeconds < 1 || o.iStepSeconds > kMaxStepSeconds)
    throw LarkspanLib::EConvertError("The step must be 1 to " + std::to_string(kMaxStepSeconds) + " seconds");

  std::mt19937_64 random(o.iSeed * 0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(o.N));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);

  tDemoCounters counters;
  counters.iBaseIn = static_cast<int64_t>(unit(random) * 4.0e9) + 1;
  counters.iBaseOut = static_cast<int64_t>(unit(random) * 4.0e9) + 1;

  const LarkspanLib::TDateTime firstDay = std::floor(o.dtEnd) - (o.iDays - 1);
  const int jitter = std::min(o.iStepSeconds / 10, 3);
  double noiseIn = 0, noiseOut = 0;   // slowly wandering noise, in log space
  int64_t lastIn = -1, lastOut = -1;  // the readings last written
  bool inGap = false;
  int64_t previousSecond = 0;  // seconds since the first day's midnight of the last point
  tDemoSummary summary;

  for (int d = 0; d < o.iDays; ++d) {
    const LarkspanLib::TDateTime day = firstDay + d;
    if (o.dtNow > 0 && day > o.dtNow) break;
    const double trend = 0.85 + 0.3 * d / std::max(1, o.iDays - 1);
    const double week = WeekShape(WeekDay(day));
    // A night with a backup running, about one in twenty.
    const bool backupNight = unit(random) < 0.05;
    // A gap of ten minutes to three hours on about one day in five.
    int gapFrom = -1, gapTo = -1;
    if (unit(random) < 0.2) {
      gapFrom = static_cast<int>(unit(random) * kSecondsPerDay);
      gapTo = gapFrom + 600 + static_cast<int>(unit(random) * 10200);
    }

    tDemoDay today;
    today.dtDay = day;
    int64_t dayPrevIn = -1, dayPrevOut = -1;  // running totals at the day's previous sample
    Platform::RegistryUpdate update(store);
    Platform::TRegistry reg(store);
    const std::string key = History::DayKey(o.N, day);
    if (!reg.OpenKey(key, true)) throw Platform::ERegistryError("Failed to create key " + key);

    for (int base = 0; base < kSecondsPerDay; base += o.iStepSeconds) {
      const int second =
          std::min(kSecondsPerDay - 1, base + (jitter > 0 ? static_cast<int>(random() % (jitter + 1)) : 0));
      if (o.dtNow > 0 && day + second / 86400.0 > o.dtNow) break;

      // The traffic since the point before, at this moment's rate.
      const int64_t now = static_cast<int64_t>(d) * kSecondsPerDay + second;
      const double elapsed = static_cast<double>(now - previousSecond);
      previousSecond = now;
      const double hour = second / 3600.0;
      noiseIn = 0.8 * noiseIn + 0.12 * normal(random);
      noiseOut = 0.8 * noiseOut + 0.12 * normal(random);
      double rate = kPeakInRate * DayShape(hour) * week * trend;
      if (backupNight && hour >= 1.0 && hour < 4.0) rate = std::max(rate, 2.0 * kPeakInRate);
      const double rateIn = rate * std::clamp(std::exp(noiseIn), 0.6, 1.6);
      const double rateOut = rate * kOutShare * std::clamp(std::exp(noiseOut), 0.6, 1.6);
      if (d > 0 || base > 0)
        counters.Add(static_cast<int64_t>(rateIn * elapsed), static_cast<int64_t>(rateOut * elapsed));

      const bool missing = (second >= gapFrom && second < gapTo) || unit(random) < 0.002;
      if (missing) {
        if (!inGap) ++summary.iGaps;
        inGap = true;
        continue;
      }
      inGap = false;

      const int64_t readingIn = counters.ReadingIn(), readingOut = counters.ReadingOut();
      if (lastIn >= 0 && readingIn < lastIn) ++summary.iWraps;
      if (lastOut >= 0 && readingOut < lastOut) ++summary.iWraps;
      lastIn = readingIn;
      lastOut = readingOut;
      if (dayPrevIn >= 0) {
        today.iBytesIn += counters.iTotalIn - dayPrevIn;
        today.iBytesOut += counters.iTotalOut - dayPrevOut;
      }
      dayPrevIn = counters.iTotalIn;
      dayPrevOut = counters.iTotalOut;

      History::WriteSampleValues(reg, second, readingIn, readingOut);
      ++today.iSamples;
    }
    reg.CloseKey();
    update.Commit();
    summary.iSamples += today.iSamples;
    summary.Days.push_back(today);
  }
  return summary;
}

}  // namespace Service
