/*
 * Builds the registry paths and value names under which history is stored, and reads such names
 * back into numbers. The paths nest: a base key, an interface key below it, then a day or year
 * key, which in the legacy layout sits directly under the base. Value names are parsed by
 * ParseNumberedName, which checks the number first and then the suffix, using the same widths as
 * the builders.
 */
#include "history/layout.h"

#include "settings/slots.h"
#include "support/text.h"

namespace History {

using LarkspanLib::ZeroPad;

namespace {
constexpr std::string_view kServiceName = "LarkspanSrvc";
constexpr std::string_view kInterfacePrefix = "Interface";
}  // namespace

std::string BaseKey() { return "\\SOFTWARE\\" + Settings::sCompany + "\\" + std::string(kServiceName); }

std::string InterfaceKey(int N) {
  return BaseKey() + "\\" + std::string(kInterfacePrefix) + std::to_string(N);
}

// Reads back the last part of an InterfaceKey path, with one spelling per slot: "Interface12" can
// give 12, while "Interface012" and "Interface" give 0.
int SlotOfKeyName(std::string_view name) {
  // At least one digit, so digits[0] exists, and at most six, so N stays below 1000000 and cannot
  // overflow.
  if (name.size() <= kInterfacePrefix.size() || name.size() > kInterfacePrefix.size() + 6) return 0;
  if (!LarkspanLib::SameText(name.substr(0, kInterfacePrefix.size()), kInterfacePrefix)) return 0;
  const std::string_view digits = name.substr(kInterfacePrefix.size());
  if (digits[0] == '0') return 0;
  int N = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    N = N * 10 + (c - '0');
  }
  return Settings::IsSlotNumber(N) ? N : 0;
}

std::string InterfaceSubkey(int N) {
  return std::string(kServiceName) + "\\" + std::string(kInterfacePrefix) + std::to_string(N);
}

std::string DayKeyName(LarkspanLib::TDateTime day) {
  LarkspanLib::tDateParts p = LarkspanLib::DecodeDateTime(day);
  return ZeroPad(p.iYear, 4) + "-" + ZeroPad(p.iMonth, 2) + "-" + ZeroPad(p.iDay, 2);
}

std::string YearKeyName(int year) { return ZeroPad(year, 4); }

std::string DayKey(int N, LarkspanLib::TDateTime day) { return InterfaceKey(N) + "\\" + DayKeyName(day); }
std::string YearKey(int N, int year) { return InterfaceKey(N) + "\\" + YearKeyName(year); }
std::string LegacyDayKey(LarkspanLib::TDateTime day) { return BaseKey() + "\\" + DayKeyName(day); }
std::string LegacyYearKey(int year) { return BaseKey() + "\\" + YearKeyName(year); }

std::string SampleName(int sample, std::string_view suffix) {
  return ZeroPad(sample, kSampleWidth) + std::string(suffix);
}

std::string DayName(int dayOfYear, std::string_view suffix) {
  return ZeroPad(dayOfYear, kDayWidth) + std::string(suffix);
}

// 3725 gives 01:02:05: 3725 / 60 is 62 minutes, and % 60 leaves 2. The last sample, 86400, gives
// 24:00:00.
std::string SampleTime(int second) {
  return ZeroPad(second / 3600, 2) + ":" + ZeroPad(second / 60 % 60, 2) + ":" + ZeroPad(second % 60, 2);
}

namespace {
// ASCII case-insensitive equality, as the store compares names. Inline: one-pass readers
// classify every value name of a dense day key (259200 of them) with it.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a == b) return true;  // names are nearly always written in the case they are read
  // Runs over the length of a alone, so the caller must compare sizes first, as ParseNumberedName
  // does.
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Only A to Z are folded; bytes from 0x80 up must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + ('a' - 'A'));
    if (x != y) return false;
  }
  return true;
}

// The number written in the first `width` characters of `name` when they are all digits
// and it is 1 to `max`, else 0.
int LeadingNumber(std::string_view name, size_t width, int max) {
  if (name.size() < width) return 0;
  int n = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = name[i];
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  // All zeros, as in 00000, also gives 0, so the caller needs one test for every refusal.
  return n <= max ? n : 0;
}

// 366 admits the last day of a leap year; any width other than the sample width gets this limit.
int MaxOf(size_t width) { return width == kSampleWidth ? kSamplesPerDay : 366; }
}  // namespace

std::optional<int> ParseSampleName(std::string_view name, std::string_view suffix) {
  std::optional<tNumberedName> parsed = ParseNumberedName(name, kSampleWidth, {&suffix, 1});
  return parsed ? std::optional<int>(parsed->n) : std::nullopt;
}

std::optional<int> ParseDayName(std::string_view name, std::string_view suffix) {
  std::optional<tNumberedName> parsed = ParseNumberedName(name, kDayWidth, {&suffix, 1});
  return parsed ? std::optional<int>(parsed->n) : std::nullopt;
}

std::optional<tNumberedName> ParseNumberedName(std::string_view name, size_t width,
                                               std::span<const std::string_view> suffixes) {
  const int n = LeadingNumber(name, width, MaxOf(width));
  if (n == 0) return std::nullopt;
  const std::string_view tail = name.substr(width);
  // The whole tail must match: with "-Time" and "-data", "00007-data" gives n 7 and s 1, while
  // "00007-data2" is refused.
  for (size_t s = 0; s < suffixes.size(); ++s)
    if (tail.size() == suffixes[s].size() && SameAscii(tail, suffixes[s])) return tNumberedName{n, s};
  return std::nullopt;
}

}  // namespace History
