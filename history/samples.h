// One sample of the counter history, written and read in one place: the sampler and the
// demo history write samples with WriteSample / WriteSampleValues; the rollup, the chart and
// the traffic report read a day's samples with WalkDaySamples, which hands each reading over
// with its texts as stored and its bytes since the sample before by the counter rules of
// history/counters.h.
//
// What a sample is, for every reader alike: a number of the day key with a "-Time" value
// that is a non-empty text. A "-Time" value of another type than text cannot be read and
// counts as no sample (no failure); a reading ("-InBytes", "-OutBytes") of another type
// raises when the sample is reached.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "history/counters.h"
#include "support/datetime.h"

namespace Platform {
class RegistryStore;
class TRegistry;
}  // namespace Platform

namespace History {

// A moment split once into its day and its second of the day, so that the sample number,
// its "-Time" text and its day key agree even where rounding to the millisecond carries
// into the next second or day.
struct tSampleMoment {
  LarkspanLib::TDateTime dtDay = 0;
  int iSecond = 0;  // of the day, 0 to 86399
};
tSampleMoment SplitMoment(LarkspanLib::TDateTime when);

// The sample number of a moment (SampleNumberAt of its second) and its "-Time" text.
int SampleNumber(LarkspanLib::TDateTime when);
std::string SampleTimeText(LarkspanLib::TDateTime when);

// Writes the three values of the sample taken at `second` of the day into the day key open
// in `reg`: "-Time" (SampleTime), "-InBytes" and "-OutBytes" (the counters in decimal).
// Raises ERegistryError when a value cannot be written. The caller holds the update that
// makes the three one change.
void WriteSampleValues(Platform::TRegistry& reg, int second, int64_t bytesIn, int64_t bytesOut);

// Writes one sample of slot N taken at `when` into the day key of that date, creating the
// key, the three values in one update (a reader sees all of them or none). Returns the
// sample number. Raises ERegistryError when they cannot be written (then none is).
int WriteSample(Platform::RegistryStore& store, int N, LarkspanLib::TDateTime when, int64_t bytesIn,
                int64_t bytesOut);

// One sample as WalkDaySamples hands it over. The views are valid during the visit.
class tReading {
 public:
  int Sample() const { return iSample; }          // its number: the second of the day + 1
  int PrevSample() const { return iPrevSample; }  // the sample before it; 0 for the day's first
  std::string_view Time() const { return sTime; }
  // The readings as stored, "" when missing. Raise InvalidDataType (ERegistryError) of the
  // value's name for a value of another type than text.
  std::string_view In() const { return Text(0); }
  std::string_view Out() const { return Text(1); }
  // The readings of the sample before, as stored; "0" before the day's first sample.
  std::string_view PrevIn() const { return sPrevIn; }
  std::string_view PrevOut() const { return sPrevOut; }
  // True when the bytes since the sample before count: neither previous reading is the
  // text "0" or missing ("no base"). The day's first sample only sets the base.
  bool Counted() const;
  // The bytes since the sample before by the counter rules (CounterDelta), and which rule
  // applied; parsed once and kept. Raise EConvertError for a reading, current or previous,
  // that is not a decimal integer (an empty one included). Defined for any sample, counted
  // or not: a reader with a rule of its own for the base may ask.
  int64_t DeltaIn() const { return Side(0).iDelta; }
  int64_t DeltaOut() const { return Side(1).iDelta; }
  tDeltaKind KindIn() const { return Side(0).Kind; }
  tDeltaKind KindOut() const { return Side(1).Kind; }

 private:
  friend class tDayWalker;
  struct tSideDelta {
    int64_t iDelta = 0;
    tDeltaKind Kind = tDeltaKind::dkPlain;
  };
  const tSideDelta& Side(int s) const;
  std::string_view Text(int s) const;

  int iSample = 0, iPrevSample = 0;
  std::string_view sTime, sIn, sOut, sPrevIn, sPrevOut;
  bool bText[2] = {true, true};  // [side] the reading is of a text type (or missing)
  // Parsed readings: [side] current and previous, each parsed at most once per text.
  mutable std::optional<int64_t> iCur[2], iPrev[2];
  mutable std::optional<tSideDelta> Delta[2];
};

// What a walk of a day gives: the samples it took, how many of them were counted, and the
// day's totals (the counted deltas summed with AddCounts, as the rollup stores them).
struct tDayTotals {
  int iSamples = 0;
  int iCounted = 0;
  int64_t iBytesIn = 0, iBytesOut = 0;
};

// Walks the samples of the day key open in `reg` (nothing open: no samples) in ascending
// order, reading the key once, and calls `each` (when given) for every sample before it is
// taken and counted; a reader that needs a failure to show where it stands (the report's
// steps) reads the texts and asks for the deltas itself, otherwise the walk does so after
// the visit, in the same order: input, output, then the deltas. Writes nothing. Raises
// InvalidDataType (ERegistryError) for a reading of another type than text, EConvertError
// for a reading of a counted sample that is not a decimal integer, ERegistryError for a key
// that cannot be read, and what `each` raises.
tDayTotals WalkDaySamples(Platform::TRegistry& reg, const std::function<void(const tReading&)>& each = {});

}  // namespace History
