// The date-time value and the date routines of the system.
//
// A date-time is a double: whole days since 30 December 1899, the time of day as the
// fraction. 0 is 30 December 1899 00:00, 1 is 31 December 1899, 2.75 is 1 January 1900 18:00.
//
// Texts are formatted with patterns made of these letters (case-insensitive):
//   yyyy yy   year, four or two digits        mmmm mmm  long / short month name
//   mm m      month (minutes after h or hh)    dd d      day
//   hh h      hour 0-23 (0-12 with am/pm)      nn n      minute
//   ss s      second                           zzz z     millisecond
//   am/pm ampm  12-hour clock marker            '...' "..." literal text
//   /         the date separator of the settings  :  the time separator of the settings
// Any other character stands for itself. Fixed patterns of the system: "yyyymmdd",
// "yyyy-mm-dd", "hh:mm:ss.zzz", "HH:MM".
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace LarkspanLib {

using TDateTime = double;

// The user's regional date and time settings. Read once from the process's LC_TIME locale
// by FromLocale(); tests build their own.
struct RegionalSettings {
  std::string ShortDateFormat = "mm/dd/yy";  // pattern as above; its d/m/y order governs StrToDate
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string LongTimeFormat = "hh:nn:ss";
  std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";

  // The settings of LC_TIME as the environment names it (LC_ALL, LC_TIME, LANG).
  static RegionalSettings FromLocale();
  // Settings with the given short date format and separator, English month names.
  static RegionalSettings With(const std::string& shortDateFormat, char dateSeparator,
                               char timeSeparator = ':');
};

struct tDateParts {
  int iYear = 0, iMonth = 0, iDay = 0;
  int iHour = 0, iMinute = 0, iSecond = 0, iMilli = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Raise EConvertError for a date or time outside the calendar.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int milli);
// Splits a date-time into its parts (rounded to the millisecond).
tDateParts DecodeDateTime(TDateTime dt);
// Whole days (the date part) of a date-time, for non-negative and negative values alike.
TDateTime DateOf(TDateTime dt);
// 1 for 1 January.
int DayOfTheYear(TDateTime dt);

// The date-time of a moment given as seconds since the Unix epoch, in local time or UTC.
// (The current time comes from the platform's clock, Platform::Clock.)
TDateTime UnixToDateTime(double unixSeconds, bool local);
// The reverse for a date-time in UTC: seconds since the Unix epoch (1 January 1970 is day
// 25569), to the millisecond.
double UtcToUnix(TDateTime utc);

// Formats dt with a pattern (above) under the given settings.
std::string FormatDateTime(const std::string& pattern, TDateTime dt, const RegionalSettings& rs);
// The short date and the long time of the settings.
std::string DateToStr(TDateTime dt, const RegionalSettings& rs);
std::string TimeToStr(TDateTime dt, const RegionalSettings& rs);

// Converts a date text under the settings' short date format and date separator: two or
// three numbers separated by the separator, in the order the format gives; two numbers mean
// `currentYear` (the caller's clock's); a year of one or two digits lies within the 50
// years before `currentYear` or the 49 after. Surrounding blanks are allowed, nothing else.
// Raises EConvertError "'<text>' is not a valid date".
TDateTime StrToDate(const std::string& text, const RegionalSettings& rs, int currentYear);
bool TryStrToDate(const std::string& text, const RegionalSettings& rs, int currentYear, TDateTime& dt);

// The date-time of a text in a fixed form, whatever the regional settings: "yyyy-mm-dd"
// (midnight), and with `withTime` also "yyyy-mm-dd hh:nn:ss" (24-hour clock); every number
// has exactly the digits shown, nothing else may stand around it. Raises EConvertError
// "'<text>' is not a date of the form yyyy-mm-dd" (with `withTime`: "'<text>' is not a
// time of the form yyyy-mm-dd hh:nn:ss") for a text of another form, and "'<text>' is not
// a day of the calendar" or "'<text>' is not a time of the day" for numbers out of range.
TDateTime ParseFixedDateTime(const std::string& text, bool withTime);

}  // namespace LarkspanLib
