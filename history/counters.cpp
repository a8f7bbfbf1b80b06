#include "history/counters.h"

namespace History {

bool IsNoBase(std::string_view prevText) { return prevText == "0"; }

tDeltaKind DeltaKind(int64_t prev, int64_t cur) {
  if (prev <= cur) return tDeltaKind::dkPlain;
  return prev > kMax32BitReading ? tDeltaKind::dkReset : tDeltaKind::dkWrap;
}

int64_t AddCounts(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t CounterDelta(int64_t prev, int64_t cur) {
  const uint64_t p = static_cast<uint64_t>(prev), c = static_cast<uint64_t>(cur);
  switch (DeltaKind(prev, cur)) {
    case tDeltaKind::dkPlain:
      return static_cast<int64_t>(c - p);
    case tDeltaKind::dkWrap:
      return static_cast<int64_t>(static_cast<uint64_t>(kCounterWrap) - p + c);
    case tDeltaKind::dkReset:
      break;
  }
  return cur;
}

}  // namespace History
