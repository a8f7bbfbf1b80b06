// The counter rules that every reader of the history shares: when a reading is a base, and
// how many bytes lie between two readings. The daily rollup sums these deltas; the traffic
// report writes them as formulas. Keep the two on these routines so they always agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace History {

// One 32-bit wrap of a device counter, and the highest reading a 32-bit counter gives.
inline constexpr int64_t kCounterWrap = 4294967296;
inline constexpr int64_t kMax32BitReading = 4294967295;

// True when a previous reading text means "no base": the exact text "0" (a text "00" or
// " 0" is a reading). The delta that would start from it is not counted.
bool IsNoBase(std::string_view prevText);

// A reading text as a number, exactly as LarkspanLib::StrToInt64 takes it (blanks, a sign,
// digits; raises its EConvertError "'<text>' is not a valid integer value" for anything
// else, the empty text included), with a quick path for the plain digits that samples hold.
int64_t ParseReading(std::string_view text);

// A stored daily total ("ddd-BytesIn", "ddd-BytesOut") as a number, parsed as ParseReading
// parses a reading. Raises EConvertError "'<text>' is not a valid integer value"; given the
// value's name and key, the message ends in " in <name> of <key>".
int64_t ParseStoredTotal(std::string_view text, std::string_view name = {}, std::string_view key = {});

// How the bytes between two parsed readings are counted.
enum class tDeltaKind {
  dkPlain,  // prev <= cur: cur - prev
  dkWrap,   // prev > cur, prev a 32-bit reading: 4294967296 - prev + cur (one wrap)
  dkReset,  // prev > cur, prev above 4294967295: a 64-bit counter cannot have wrapped, it
            // was cleared (clear counters, a reload); cur is what came since
};
tDeltaKind DeltaKind(int64_t prev, int64_t cur);

// The bytes between two parsed readings by DeltaKind. The arithmetic wraps modulo 2^64
// instead of overflowing for texts far outside a counter's range.
int64_t CounterDelta(int64_t prev, int64_t cur);

// Adds without the undefined behaviour of a signed overflow (wraps modulo 2^64), for
// running totals of such deltas.
int64_t AddCounts(int64_t a, int64_t b);

}  // namespace History
