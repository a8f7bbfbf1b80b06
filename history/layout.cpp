#include "history/layout.h"

#include "console/slots.h"
#include "support/text.h"

namespace History {

using LarkspanLib::ZeroPad;

std::string BaseKey() { return "\\SOFTWARE\\" + Console::sCompany + "\\LarkspanSrvc"; }

std::string InterfaceKey(int N) { return BaseKey() + "\\Interface" + std::to_string(N); }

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

namespace {
// ASCII case-insensitive equality, as the store compares names. Inline: one-pass readers
// classify every value name of a dense day key (259200 of them) with it.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a == b) return true;  // names are nearly always written in the case they are read
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + ('a' - 'A'));
    if (x != y) return false;
  }
  return true;
}

std::optional<int> ParseNumbered(std::string_view name, std::string_view suffix, size_t width, int max) {
  if (name.size() != width + suffix.size()) return std::nullopt;
  if (!SameAscii(name.substr(width), suffix)) return std::nullopt;
  int n = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = name[i];
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > max) return std::nullopt;
  return n;
}
}  // namespace

std::optional<int> ParseSampleName(std::string_view name, std::string_view suffix) {
  return ParseNumbered(name, suffix, kSampleWidth, kSamplesPerDay);
}

std::optional<int> ParseDayName(std::string_view name, std::string_view suffix) {
  return ParseNumbered(name, suffix, kDayWidth, 366);
}

}  // namespace History
