// Known histories for the chart tests: samples built from the rates they should show, written
// into a real store in one update, and daily totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chart/chart.h"
#include "history/counters.h"
#include "history/layout.h"
#include "history_fixture.h"
#include "platform/registry.h"
#include "support/text.h"

namespace ChartTest {

// One sample: the second of the day it was taken at and its two readings.
struct tSample {
  int iSecond = 0;
  int64_t iIn = 0, iOut = 0;
};

// The stretch before a sample: how long, and the rates in bit/s the counters moved at.
struct tStep {
  int iSeconds = 300;
  double dIn = 0, dOut = 0;
};

// Samples from a first one at `second` with readings in0 and out0, one after each step, the
// counters moving at the step's rates. A counter passing 4294967295 starts again at 0 (a
// 32-bit counter) unless it began above that (a 64-bit one). Rates times seconds should give
// whole bytes.
inline std::vector<tSample> FromRates(int second, int64_t in0, int64_t out0,
                                      const std::vector<tStep>& steps) {
  std::vector<tSample> samples{{second, in0, out0}};
  for (const tStep& s : steps) {
    tSample next = samples.back();
    next.iSecond += s.iSeconds;
    next.iIn += static_cast<int64_t>(s.dIn * s.iSeconds / 8);
    next.iOut += static_cast<int64_t>(s.dOut * s.iSeconds / 8);
    if (in0 <= History::kMax32BitReading) next.iIn %= History::kCounterWrap;
    if (out0 <= History::kMax32BitReading) next.iOut %= History::kCounterWrap;
    samples.push_back(next);
  }
  return samples;
}

// `count` steps of `seconds` at the same rates.
inline std::vector<tStep> Steady(int count, double in, double out, int seconds = 300) {
  return std::vector<tStep>(count, tStep{seconds, in, out});
}

inline std::vector<tStep> Join(std::initializer_list<std::vector<tStep>> parts) {
  std::vector<tStep> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The request of slot N's chart of `kind` and `day` at the default size, without names.
inline Chart::tChartRequest Request(int N, Chart::tChartKind kind, LarkspanLib::TDateTime day) {
  Chart::tChartRequest r;
  r.N = N;
  r.Kind = kind;
  r.dtDay = day;
  return r;
}

// The samples into the day key of slot N, as the sampler numbers them (second + 1), in one
// update.
inline void FillDay(Platform::RegistryStore& store, int N, LarkspanLib::TDateTime day,
                    const std::vector<tSample>& samples) {
  Platform::RegistryUpdate update(store);
  {
    Platform::TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(History::DayKey(N, day), true));
    for (const tSample& s : samples) {
      const int n = s.iSecond + 1;
      reg.WriteString(History::SampleName(n, History::kTime), "t");
      reg.WriteString(History::SampleName(n, History::kInBytes), LarkspanLib::IntToStr(s.iIn));
      reg.WriteString(History::SampleName(n, History::kOutBytes), LarkspanLib::IntToStr(s.iOut));
    }
  }
  update.Commit();
}

// Both totals of a day into the year key of slot N ("" leaves one out).
inline void PutTotals(Platform::RegistryStore& store, int N, LarkspanLib::TDateTime day,
                      const std::string& in, const std::string& out) {
  Platform::TRegistry reg(store);
  ASSERT_TRUE(reg.OpenKey(History::YearKey(N, LarkspanLib::DecodeDateTime(day).iYear), true));
  const int d = LarkspanLib::DayOfTheYear(day);
  if (!in.empty()) reg.WriteString(History::DayName(d, History::kBytesIn), in);
  if (!out.empty()) reg.WriteString(History::DayName(d, History::kBytesOut), out);
}

class ChartFixture : public HistoryTest::HistoryFixture {
 protected:
  void FillDay(int N, LarkspanLib::TDateTime day, const std::vector<tSample>& samples) {
    ChartTest::FillDay(*store, N, day, samples);
  }
  void PutTotals(int N, LarkspanLib::TDateTime day, const std::string& in, const std::string& out) {
    ChartTest::PutTotals(*store, N, day, in, out);
  }
};

}  // namespace ChartTest
