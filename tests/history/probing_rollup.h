// The day scan done the slow, literal way: one ReadString per sample number from 1 to
// 86400 and two more per sample found. The one-pass rollup must give the same totals, or
// fail with the same error; the benchmark times both.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "history/counters.h"
#include "history/layout.h"
#include "platform/registry.h"
#include "support/text.h"

namespace HistoryTest {

// Totals (in, out) of the day key open in `reg`; raises what the reads and parses raise.
inline std::pair<int64_t, int64_t> ProbeDayTotals(Platform::TRegistry& reg) {
  using namespace History;
  int64_t TotalIn = 0, TotalOut = 0;
  std::string CurIn, CurOut, PrevIn, PrevOut;
  for (int n = 1; n <= kSamplesPerDay; ++n) {
    // A "-Time" that cannot be read counts as no sample.
    std::string sTime;
    try {
      sTime = reg.ReadString(SampleName(n, kTime));
    } catch (const Platform::ERegistryError&) {
    }
    if (sTime.empty()) continue;
    PrevIn = CurIn;
    PrevOut = CurOut;
    CurIn = reg.ReadString(SampleName(n, kInBytes));
    CurOut = reg.ReadString(SampleName(n, kOutBytes));
    if (PrevIn.empty()) PrevIn.push_back('0');
    if (PrevOut.empty()) PrevOut.push_back('0');
    if (IsNoBase(PrevIn) || IsNoBase(PrevOut)) continue;
    const int64_t pi = LarkspanLib::StrToInt64(PrevIn);
    const int64_t ci = LarkspanLib::StrToInt64(CurIn);
    TotalIn = AddCounts(TotalIn, CounterDelta(pi, ci));
    const int64_t po = LarkspanLib::StrToInt64(PrevOut);
    const int64_t co = LarkspanLib::StrToInt64(CurOut);
    TotalOut = AddCounts(TotalOut, CounterDelta(po, co));
  }
  return {TotalIn, TotalOut};
}

}  // namespace HistoryTest
