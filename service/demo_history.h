// A made-up but plausible counter history for trying the program out (larkspan-srvc
// fill-demo): samples of one slot over a run of days, in the sampler's own layout.
//
// The traffic follows a working day (quiet nights, a busy afternoon) and a working week
// (quiet weekends), grows a little over the period and is noisy from sample to sample.
// The readings are those of 32-bit device counters, so they wrap now and then; some days
// have a gap of up to three hours, and a sample goes missing here and there.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/registry.h"
#include "support/datetime.h"

namespace Service {

struct tDemoOptions {
  int N = 1;                         // slot 1..5
  int iDays = 365;                   // days up to and including dtEnd
  int iStepSeconds = 300;            // seconds between samples, 1..86400
  LarkspanLib::TDateTime dtEnd = 0;  // the last day (its date part counts)
  LarkspanLib::TDateTime dtNow = 0;  // nothing later than this is written; 0: no bound
  uint64_t iSeed = 1;                // the same seed gives the same history
};

// What one day of the history holds, and the totals a daily rollup of it must give: the
// sum of the increments between consecutive samples of the day (the day's first sample
// only sets the base).
struct tDemoDay {
  LarkspanLib::TDateTime dtDay = 0;
  int iSamples = 0;
  int64_t iBytesIn = 0;
  int64_t iBytesOut = 0;
};

struct tDemoSummary {
  std::vector<tDemoDay> Days;  // in date order, days without a sample included
  int64_t iSamples = 0;
  int iGaps = 0;   // runs of missing samples
  int iWraps = 0;  // readings lower than the one before (either counter)
};

// Writes the history of options.N into its day keys, one update per day (a reader sees a
// day complete or not at all); samples already at the same numbers are overwritten, other
// values are left alone. No reading is the text "0". Raises LarkspanLib::EConvertError for
// options out of range (slot, days, step), ERegistryError when the store cannot be written
// (the days before are kept).
tDemoSummary FillDemoHistory(Platform::RegistryStore& store, const tDemoOptions& options);

}  // namespace Service
