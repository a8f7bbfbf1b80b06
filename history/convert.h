// The conversion of history kept in the older single-series layout (legacy year and day
// keys directly under the history base key) into the current value names.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"

namespace History {

// The "Convert" command (cmdConvert). Two steps, in place (no key is moved):
//  - year step, the year of p.clock's date only: opens the legacy year key (creating an
//    empty one when missing); for days 1 to 365 (not 366) with a non-empty "ddd-data":
//    writes "ddd-BytesIn" := that text, "ddd-BytesOut" := "0", deletes "ddd-data";
//  - day step, from "7/11/2010" (converted with the regional short date format) to the
//    current date-time rounded to the nearest day (an exact half to the even day), each
//    legacy day key that exists: for every sample with a non-empty "nnnnn-Time", in
//    ascending order, reports the progress line "yyyy-mm-dd: " + the "-Time" text through
//    `progress`, then, when "nnnnn-data" is not empty, writes "nnnnn-InBytes" := it,
//    "nnnnn-OutBytes" := "0" and deletes "nnnnn-data".
// Each key's values are read in one pass. Raises to the caller (the window's standard
// error box): a value of a non-string type or a failed write, delete or key creation
// (ERegistryError), a start date text that does not convert (EConvertError, after the
// year step). What was converted before the error stays converted; a second run converts
// only what is left (a value is converted exactly when its "-data" is gone).
void cmdConvertClick(Platform::tPlatform& p, const std::function<void(const std::string&)>& progress);

// A date-time rounded to the nearest whole day, an exact half to the even day number.
LarkspanLib::TDateTime RoundToDay(LarkspanLib::TDateTime dt);

}  // namespace History
