/*
 * Turns the decimal texts of readings and totals into 64-bit numbers and counts the bytes between
 * two of them. CounterDelta leaves the choice of case to DeltaKind and computes in unsigned
 * arithmetic, where overflow is defined.
 */
#include "history/counters.h"

#include "support/errors.h"
#include "support/text.h"

namespace History {

bool IsNoBase(std::string_view prevText) { return prevText == "0"; }

int64_t ParseReading(std::string_view text) {
  // Up to 18 digits cannot leave the 64-bit range.
  if (!text.empty() && text.size() <= 18) {
    int64_t n = 0;
    for (char c : text) {
      // Starts over with the whole text, so that signs and blanks, as in "-5", follow the
      // library's rules.
      if (c < '0' || c > '9') return LarkspanLib::StrToInt64(std::string(text));
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return LarkspanLib::StrToInt64(std::string(text));
}

int64_t ParseStoredTotal(std::string_view text, std::string_view name, std::string_view key) {
  if (name.empty()) return ParseReading(text);
  try {
    return ParseReading(text);
  } catch (const LarkspanLib::EConvertError& e) {
    throw LarkspanLib::EConvertError(std::string(e.what()) + " in " + std::string(name) + " of " +
                                     std::string(key));
  }
}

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
      // From 4294967290 to 10: 6 bytes up to the wrap and 10 after it, 16 in all.
      return static_cast<int64_t>(static_cast<uint64_t>(kCounterWrap) - p + c);
    case tDeltaKind::dkReset:
      break;
  }
  // After 5000000000, a reading of 700 counts as 700.
  return cur;
}

}  // namespace History
