// Diagnostics of the traffic report: event log entries, time stamps with milliseconds and
// string values under HKEY_CURRENT_USER.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "support/datetime.h"

namespace Diag {

// Writes one event log entry through p.Events under `source` (the application's title,
// p.Window->ApplicationTitle(), when `source` is empty; a longer source than 259 characters
// is cut to 259, the size of the source buffer of the event log call). The entry's one
// text is "\r\n\r\n" + text.
// Raises nothing: when the entry is not written (the event log cannot be reached), it is
// dropped without a trace and the window processes its pending messages
// (p.Window->ProcessMessages(); other commands may run there) before the routine returns.
void WriteEventLog(Platform::tPlatform& p, uint16_t type, uint16_t category, uint32_t id,
                   const std::string& text, const std::string& source);

// The time of day of `when` as "hh:mm:ss.zzz": hours 00-23, the regional time separator
// (p.Regional.TimeSeparator) between hours, minutes and seconds, a point, three digits of
// milliseconds. The date part is ignored (for a negative date-time the fraction counts
// from midnight, as for a positive one). `when` exactly -1 stands for now (p.clock). No
// failure case.
std::string TimeStampText(Platform::tPlatform& p, LarkspanLib::TDateTime when);

// Writes the string value `name` := `value` (REG_SZ, replacing any earlier value) into the
// key "\SOFTWARE\" + company + "\" + subkey of the HKEY_CURRENT_USER store (p.User),
// creating the key and its parents when missing. True when the value was written; false
// when anything failed (the key cannot be created or opened, the write fails): every error
// is swallowed.
bool WriteRegString(Platform::tPlatform& p, const std::string& company, const std::string& subkey,
                    const std::string& name, const std::string& value);

}  // namespace Diag
