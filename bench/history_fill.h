// Histories that the benchmarks read: a year of 5-minute samples (the report's) and one day
// of a sample every few seconds (the rollup's), written in one update of the store.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "history/counters.h"
#include "history/layout.h"
#include "platform/registry.h"
#include "support/datetime.h"
#include "support/text.h"

namespace Bench {

// 288 samples a day for the 365 days of `year` in slot N, one every 300 s, "-Time" as
// "hh:nn:ss", counters rising by some kilobytes per second and wrapping at 32 bits now and
// then; and the year key, without totals (the report then rolls up every day).
inline void FillYear(Platform::RegistryStore& store, int N, int year,
                     const LarkspanLib::RegionalSettings& regional) {
  Platform::RegistryUpdate update(store);
  Platform::TRegistry reg(store);
  int64_t in = 3000000000, out = 1000;
  const LarkspanLib::TDateTime first = LarkspanLib::EncodeDate(year, 1, 1);
  for (int d = 0; d < 365; ++d) {
    if (!reg.OpenKey(History::DayKey(N, first + d), true))
      throw std::runtime_error("cannot create a day key");
    for (int n = 300; n <= History::kSamplesPerDay; n += 300) {
      in = (in + 9000 * 300 + d) % History::kCounterWrap;
      out = (out + 4000 * 300) % History::kCounterWrap;
      // In the sampler's order (WriteSampleValues).
      reg.WriteString(History::SampleName(n, History::kInBytes), LarkspanLib::IntToStr(in));
      reg.WriteString(History::SampleName(n, History::kOutBytes), LarkspanLib::IntToStr(out));
      reg.WriteString(History::SampleName(n, History::kTime),
                      LarkspanLib::FormatDateTime("hh:nn:ss", n / 86400.0, regional));
    }
  }
  reg.OpenKey(History::YearKey(N, year), true);
  update.Commit();
}

// A sample every `step` seconds of `day` in slot N, "-Time" as "yyyy-mm-dd hh:nn:ss",
// counters rising by a few kilobytes per second.
inline void FillDay(Platform::RegistryStore& store, int N, LarkspanLib::TDateTime day, int step,
                    const LarkspanLib::RegionalSettings& regional) {
  Platform::RegistryUpdate update(store);
  Platform::TRegistry reg(store);
  if (!reg.OpenKey(History::DayKey(N, day), true)) throw std::runtime_error("cannot create a day key");
  int64_t in = 4000000000, out = 1000;
  for (int n = step; n <= History::kSamplesPerDay; n += step) {
    in = (in + 7000 * step) % History::kCounterWrap;
    out = (out + 3000 * step) % History::kCounterWrap;
    reg.WriteString(History::SampleName(n, History::kInBytes), LarkspanLib::IntToStr(in));
    reg.WriteString(History::SampleName(n, History::kOutBytes), LarkspanLib::IntToStr(out));
    reg.WriteString(History::SampleName(n, History::kTime),
                    LarkspanLib::FormatDateTime("yyyy-mm-dd hh:nn:ss", day + n / 86400.0, regional));
  }
  update.Commit();
}

}  // namespace Bench
