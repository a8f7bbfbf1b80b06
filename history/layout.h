// Key paths and value names of the counter history that the sampler writes and the rollup,
// the report and the conversion read. Nothing else spells these names.
//
// Paths are plain concatenations with a leading backslash: "\SOFTWARE\" + sCompany +
// "\LarkspanSrvc" + the rest. With the empty company name every path holds two backslashes
// in a row after "SOFTWARE"; the store counts them as one, so they are passed on as built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/datetime.h"

namespace History {

// "\SOFTWARE\" + sCompany + "\LarkspanSrvc"
std::string BaseKey();
// BaseKey() + "\Interface" + N (N without leading zeros): the slot's settings and history.
std::string InterfaceKey(int N);
// The slot number of a key name below BaseKey(): "Interface" + N (any case, N from 1 to
// Settings::kMaxSlot without leading zeros); 0 for any other name.
int SlotOfKeyName(std::string_view name);
// "LarkspanSrvc\Interface" + N: the same key below "Software\" + sCompany, as the slot's
// last-exception record names it under HKEY_CURRENT_USER.
std::string InterfaceSubkey(int N);
// InterfaceKey(N) + "\" + "yyyy-mm-dd" of the day: the samples of one day.
std::string DayKey(int N, LarkspanLib::TDateTime day);
// InterfaceKey(N) + "\" + the year zero-padded to 4 digits: the daily totals of one year.
std::string YearKey(int N, int year);
// BaseKey() + "\" + "yyyy-mm-dd" / the year: the older, single-series layout.
std::string LegacyDayKey(LarkspanLib::TDateTime day);
std::string LegacyYearKey(int year);

// "yyyy-mm-dd" of a date (hyphens are literal, whatever the regional separator).
std::string DayKeyName(LarkspanLib::TDateTime day);
// The year, zero-padded to at least 4 digits ("%.*d", precision 4).
std::string YearKeyName(int year);

// Suffixes of the value names.
inline constexpr std::string_view kTime = "-Time";
inline constexpr std::string_view kInBytes = "-InBytes";
inline constexpr std::string_view kOutBytes = "-OutBytes";
inline constexpr std::string_view kBytesIn = "-BytesIn";
inline constexpr std::string_view kBytesOut = "-BytesOut";
inline constexpr std::string_view kData = "-data";

inline constexpr int kSamplesPerDay = 86400;
inline constexpr int kSampleWidth = 5;  // 00001 .. 86400
inline constexpr int kDayWidth = 3;     // 001 .. 366

// Value names: the sample number zero-padded to 5 digits, the day of the year to 3, then
// the suffix: SampleName(1, kTime) is "00001-Time", DayName(32, kData) "032-data".
std::string SampleName(int sample, std::string_view suffix);
std::string DayName(int dayOfYear, std::string_view suffix);

// A sample taken at `second` of the day (0 to 86399): its number, the second + 1 (00:00:00
// is 1, 23:59:59 is 86400), and its "-Time" text, "hh:mm:ss" with fixed colons.
inline int SampleNumberAt(int second) { return second + 1; }
std::string SampleTime(int second);

// The reverse of SampleName / DayName for readers that take a key's values in one pass:
// the number when `name` is exactly of the probed form (five, resp. three, digits for a
// number from 1 to 86400, resp. 366, then the suffix, compared case-insensitively), else
// nothing. "00007-time" gives 7; "7-Time", "000007-Time" and "00000-Time" give nothing.
std::optional<int> ParseSampleName(std::string_view name, std::string_view suffix);
std::optional<int> ParseDayName(std::string_view name, std::string_view suffix);

// The same against several suffixes at once, for the one-pass readers: the number and the
// position in `suffixes` of the first suffix the name ends with; `width` is kSampleWidth
// or kDayWidth.
struct tNumberedName {
  int n = 0;
  size_t s = 0;
};
std::optional<tNumberedName> ParseNumberedName(std::string_view name, size_t width,
                                               std::span<const std::string_view> suffixes);

}  // namespace History
