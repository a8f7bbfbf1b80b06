// The daily traffic file: one CSV file per day in the current directory (the program's
// folder), one row per tick with figures.
//
//   Larkspan_20170918.csv
//   "#","TIME","INPUT","OUTPUT"      header, only from a tick with figures in day step 0
//   121,10:05,48213,1022004          day step, nearest 5-minute mark, input and output bytes
//
// Lines end with CR LF. The file is opened, written and closed for every row; every file
// error is swallowed (the row is lost and the next tick tries again).
#pragma once

#include <cstdint>
#include <string>

#include "support/datetime.h"

namespace Console {

// 288 steps of 300 seconds in a day.
constexpr int kDaySteps = 288;

// The number of whole 5-minute steps since local midnight, trunc(frac(now) * 288): 0 to 287.
// Computed on the moment rounded to the millisecond, so 10:05:00 is step 121 whatever the
// binary fraction of the date-time.
int DayStep(LarkspanLib::TDateTime now);

// "Larkspan_" + the date of `now` as yyyymmdd + ".csv", without a folder.
std::string TrafficFileName(LarkspanLib::TDateTime now);

// The header line `"#","TIME","INPUT","OUTPUT"` with its CR LF.
std::string TrafficHeader();

// The row of a tick at `now`: day step, the nearest 5-minute mark as "HH:MM" (time
// separator of `rs`; an exact half step goes to the even step; 23:57:30 and later give
// 00:00), and the two figures in signed decimal, separated by commas, ended by CR LF.
std::string TrafficRow(LarkspanLib::TDateTime now, int64_t iInput, int64_t iOutput,
                       const LarkspanLib::RegionalSettings& rs);

// Starts the day's file of `now` afresh with the header (an old file of that name is deleted
// first; when it cannot be, the header goes to its end). Errors are swallowed.
void StartTrafficFile(LarkspanLib::TDateTime now);

// Appends the row of `now` to the day's file of `now`, creating it when missing. Errors are
// swallowed.
void AppendTrafficRow(LarkspanLib::TDateTime now, int64_t iInput, int64_t iOutput,
                      const LarkspanLib::RegionalSettings& rs);

}  // namespace Console
