// The daily rollup: one day of a slot's counter samples condensed into the day's input and
// output byte totals, stored in the slot's year key; and the window's "Rollup" command.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"
#include "support/datetime.h"

namespace Platform {
class TRegistry;
}

namespace History {

// Rolls up the day key of slot N (1..5) and the calendar date of `day`:
//  - opens the day key, creating an empty one when it is missing;
//  - walks the samples in ascending order (WalkDaySamples of history/samples.h) and sums the input and output
//  deltas between each sample and the one before it; a
//    previous reading "0" (or a missing one, as for the day's first sample) on either
//    side means no base and the sample adds nothing to either total;
//  - writes "ddd-BytesIn" and "ddd-BytesOut" (day of the year) into the year key of that
//    year, creating the key, overwriting what is stored.
// Reads the day key's values in one pass (same results as probing every sample number),
// all of it in one registry update, so the totals are those of one moment's samples and
// other writers wait for the rollup (a store opened read-only runs without one).
// Raises nothing: any error (a reading that is not a decimal integer, a value of a
// non-string type, a failed write or key creation) ends the rollup at once, undoes what it
// wrote, and is shown as "<message> (<class>) Trace=" in a message box: both totals are
// stored or neither. When the year key cannot be opened even after creating it, shows
// "FAILED: " + its path (4-digit year) and stores no total. Calls `beforeMessage` (when
// given) before it shows a message, so that a caller holding a store update can end it
// before the operator is asked to read anything.
void RollupDay(Platform::tPlatform& p, int N, LarkspanLib::TDateTime day,
               const std::function<void()>& beforeMessage = {});

// RollupDay without the window, for callers that report a failure their own way (the
// sampler): the same scan, the same totals, the same single update. Returns "" when both
// totals are stored, or "FAILED: " + the year key's path when that key cannot be opened
// even after creating it (no total stored; a day key it created stays). Raises what the
// scan or the store raises (EConvertError, ERegistryError); then nothing it wrote is kept.
std::string RollupDayTotals(Platform::RegistryStore& store, int N, LarkspanLib::TDateTime day);

// True when the year key of slot N holds both totals of `day`, non-empty (as the report
// takes them: a day with either missing is rolled up again). Creates nothing. Raises
// ERegistryError when a total is not a string or the store cannot be read.
bool HasDayTotals(Platform::RegistryStore& store, int N, LarkspanLib::TDateTime day);

// True when the day key of slot N and `day` holds a sample (a "-Time" that is a non-empty
// text, as WalkDaySamples takes one). Creates nothing. Raises ERegistryError when the store
// cannot be read.
bool HasSamples(Platform::RegistryStore& store, int N, LarkspanLib::TDateTime day);

// Steps of the "Rollup" command after the input box: converts `sDateText` with the regional
// short date format and date separator, a date without a year (or with a short one) in or
// near the year of p.clock (raises EConvertError when it does not convert; nothing is
// rolled up), takes the slot number from `cmbIDText` (raises EConvertError
// unless "1".."5"), runs RollupDay and returns the closing message
// "Rollup for " + sDateText + " Done" (also after a failure RollupDay has reported).
std::string RollupEnteredDate(Platform::tPlatform& p, const std::string& cmbIDText,
                              const std::string& sDateText);

// The "Rollup" command (Button1): asks for the date in an input box ("Rollup date",
// "DD/MM/YY", today's short date as default); cancel changes nothing and shows nothing.
// Otherwise shows the busy cursor, runs RollupEnteredDate and shows its closing message,
// then the arrow cursor. A date text that does not convert raises EConvertError to the
// caller (the window's standard error box) with no "Done" message; the arrow cursor is
// set back on that way too.
void Button1Click(Platform::tPlatform& p, const std::string& cmbIDText);

}  // namespace History
