/*
 * Converts between civil dates, clock times, Unix seconds and text, with a moment held as a day
 * count from 1899-12-30 whose fraction is the time of day. Dates pass through the one day count of
 * DaysFromCivil, and DecodeDateTime turns a value back into its parts for the formatter and the
 * date helpers. RegionalSettings carries the patterns, separators and names, taken from the
 * environment's locale or given by the caller. DateToStr and TimeToStr feed those patterns to
 * FormatDateTime, while TryStrToDate reads the order of day, month and year from the same short
 * date pattern. Impossible dates raise EConvertError, except in TryStrToDate, which returns false.
 */
#include "support/datetime.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "support/errors.h"

namespace LarkspanLib {

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days from 1899-12-30 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
  using namespace std::chrono;
  // Nothing is checked here: callers pass a date they have validated, or one taken from
  // DecodeDateTime or struct tm. The type is written std::chrono::day because the variable being
  // declared already hides the short name. 1899-12-30 itself gives 0, the day before it -1.
  sys_days day = year{y} / month{static_cast<unsigned>(m)} / std::chrono::day{static_cast<unsigned>(d)};
  sys_days base = year{1899} / December / std::chrono::day{30};
  return (day - base).count();
}

// Converts a strftime pattern (nl_langinfo) into our pattern letters.
std::string FromStrftime(const std::string& f, char& separator) {
  // "%d.%m.%Y" becomes "dd.mm.yyyy" with '.' as separator. Minutes are spelled "nn", so they can't
  // be confused with the month's "mm".
  std::string out;
  separator = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 == f.size()) {
      char c = f[i];
      // The first literal that is neither alphanumeric nor a space is taken as the separator;
      // later ones are copied but don't replace it.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && separator == 0) separator = c;
      out += c;
      continue;
    }
    char c = f[++i];
    // Modifiers and padding flags are skipped, so "%-d" and "%Ed" are handled as "%d".
    if (c == 'E' || c == 'O' || c == '-' || c == '_' || c == '0') {
      if (i + 1 == f.size()) break;
      c = f[++i];
    }
    switch (c) {
      case 'd':
        out += "dd";
        break;
      case 'e':
        out += "d";
        break;
      case 'm':
        out += "mm";
        break;
      case 'y':
        out += "yy";
        break;
      case 'Y':
      case 'C':
        out += "yyyy";
        break;
      case 'b':
      case 'h':
        out += "mmm";
        break;
      case 'B':
        out += "mmmm";
        break;
      case 'H':
      case 'k':
        out += "hh";
        break;
      case 'I':
      case 'l':
        // The same letters as for 24 hours: FormatDateTime switches to the 12-hour clock when the
        // pattern has an am/pm marker.
        out += "hh";
        break;
      case 'M':
        out += "nn";
        break;
      case 'S':
        out += "ss";
        break;
      case 'p':
      case 'P':
        out += "ampm";
        break;
      case 'T':
        out += "hh:nn:ss";
        break;
      case 'R':
        out += "hh:nn";
        break;
      case 'r':
        out += "hh:nn:ss ampm";
        break;
      case 'D':
        out += "mm/dd/yy";
        // The slash comes from the expansion, not from a literal in the pattern, so the separator
        // has to be set here, unless an earlier literal has set it.
        if (!separator) separator = '/';
        break;
      case 'F':
        out += "yyyy-mm-dd";
        if (!separator) separator = '-';
        break;
      case '%':
        out += '%';
        break;
      default:
        break;  // weekday names and the like carry no date order
    }
  }
  return out;
}

}  // namespace

RegionalSettings RegionalSettings::FromLocale() {
  RegionalSettings rs;
  // A locale object of its own leaves the process's global locale alone. The empty name selects
  // the locale of the environment; when that can't be loaded, "C" is tried, and after that the
  // defaults of RegionalSettings are returned.
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return rs;
  char sep = 0;
  std::string date = FromStrftime(nl_langinfo_l(D_FMT, loc), sep);
  if (!date.empty()) {
    rs.ShortDateFormat = date;
    if (sep) rs.DateSeparator = sep;
    // Our patterns spell the date separator as "/".
    if (rs.DateSeparator != '/')
      for (char& c : rs.ShortDateFormat)
        if (c == rs.DateSeparator) c = '/';
  }
  char tsep = 0;
  std::string time = FromStrftime(nl_langinfo_l(T_FMT, loc), tsep);
  if (!time.empty()) {
    // Same idea as for the date: "hh.nn.ss" is stored as "hh:nn:ss" with '.' as TimeSeparator, and
    // FormatDateTime puts the '.' back. Without a separator in the locale's pattern, as with "%T",
    // the default one stays.
    if (tsep && tsep != ':') {
      rs.TimeSeparator = tsep;
      for (char& c : time)
        if (c == tsep) c = ':';
    }
    rs.LongTimeFormat = time;
  }
  static const nl_item months[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                     MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  // The names are copied into strings while the locale is alive; the pointers nl_langinfo_l
  // returns must not be used after freelocale.
  for (int i = 0; i < 12; ++i) rs.LongMonthNames[i] = nl_langinfo_l(months[i], loc);
  std::string am = nl_langinfo_l(AM_STR, loc), pm = nl_langinfo_l(PM_STR, loc);
  // Locales with a 24-hour clock may have empty markers; the defaults then stay.
  if (!am.empty()) rs.TimeAMString = am;
  if (!pm.empty()) rs.TimePMString = pm;
  freelocale(loc);
  return rs;
}

// Settings that don't depend on the environment: what isn't passed keeps its default. The format
// should spell its separators "/" for dateSeparator to take effect.
RegionalSettings RegionalSettings::With(const std::string& shortDateFormat, char dateSeparator,
                                        char timeSeparator) {
  RegionalSettings rs;
  rs.ShortDateFormat = shortDateFormat;
  rs.DateSeparator = dateSeparator;
  rs.TimeSeparator = timeSeparator;
  return rs;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; callers test it first.
int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

TDateTime EncodeDate(int year, int month, int day) {
  // The order matters: the month is tested before DaysInMonth uses it as an index.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    throw EConvertError("Invalid argument to date encode");
  return static_cast<TDateTime>(DaysFromCivil(year, month, day));
}

TDateTime EncodeTime(int hour, int minute, int second, int milli) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || milli < 0 ||
      milli > 999)
    throw EConvertError("Invalid argument to time encode");
  // The result is a fraction of a day from 0 up to just under 1, to be added to a date: 06:00 is
  // 21600000 / 86400000 = 0.25.
  return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + milli) / kMsPerDay;
}

tDateParts DecodeDateTime(TDateTime dt) {
  tDateParts p;
  // Rounding to whole milliseconds before splitting absorbs the inexactness of the fraction, and
  // carries properly: a value less than half a millisecond short of midnight becomes 00:00 of the
  // next day, not 23:59:59.1000.
  int64_t ms = std::llround(dt * kMsPerDay);
  // Division rounds toward zero, so negative values are rounded down by hand to keep the rest
  // within 0 to 86399999. For -0.25, ms is -21600000, days is -1 and rest is 64800000: 18:00 on
  // 1899-12-29.
  int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
  int64_t rest = ms - days * kMsPerDay;
  using namespace std::chrono;
  sys_days base = year{1899} / December / day{30};
  year_month_day ymd{base + std::chrono::days{days}};
  p.iYear = static_cast<int>(ymd.year());
  p.iMonth = static_cast<int>(static_cast<unsigned>(ymd.month()));
  p.iDay = static_cast<int>(static_cast<unsigned>(ymd.day()));
  p.iHour = static_cast<int>(rest / 3600000);
  p.iMinute = static_cast<int>(rest / 60000 % 60);
  p.iSecond = static_cast<int>(rest / 1000 % 60);
  p.iMilli = static_cast<int>(rest % 1000);
  return p;
}

TDateTime DateOf(TDateTime dt) {
  // Going through the decoded parts, rather than cutting off the fraction, gives the same day that
  // FormatDateTime prints, also for negative values and those rounded up to midnight.
  tDateParts p = DecodeDateTime(dt);
  return static_cast<TDateTime>(DaysFromCivil(p.iYear, p.iMonth, p.iDay));
}

int DayOfTheYear(TDateTime dt) {
  tDateParts p = DecodeDateTime(dt);
  // Counts from 1, so January 1 is 1 and March 1 of a leap year is 31 + 29 + 1 = 61.
  return static_cast<int>(DaysFromCivil(p.iYear, p.iMonth, p.iDay) - DaysFromCivil(p.iYear, 1, 1)) + 1;
}

TDateTime UnixToDateTime(double unixSeconds, bool local) {
  // Rounded down, so the fraction is never negative: -0.5 gives whole -1 and fraction 0.5, which
  // is 23:59:59.500 on 1969-12-31 in UTC.
  time_t whole = static_cast<time_t>(std::floor(unixSeconds));
  double frac = unixSeconds - static_cast<double>(whole);
  struct tm tm {};
  if (local)
    localtime_r(&whole, &tm);
  else
    gmtime_r(&whole, &tm);
  int ms = static_cast<int>(frac * 1000.0);
  return static_cast<TDateTime>(DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)) +
         (tm.tm_hour * 3600000.0 + tm.tm_min * 60000.0 + tm.tm_sec * 1000.0 + ms) / kMsPerDay;
}

// 25569 is the day number of 1970-01-01, the value UnixToDateTime gives for 0 in UTC. The argument
// must be UTC, as no zone is applied. 25569.5 gives 43200, rounded to the millisecond.
double UtcToUnix(TDateTime utc) { return std::round((utc - 25569.0) * kMsPerDay) / 1000.0; }

std::string FormatDateTime(const std::string& pattern, TDateTime dt, const RegionalSettings& rs) {
  tDateParts p = DecodeDateTime(dt);
  // Settled before the main loop because the marker usually comes after the hour, which must
  // already be printed on the 12-hour clock.
  bool twelve = false;
  {
    std::string lower;
    for (char c : pattern) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    twelve = lower.find("am/pm") != std::string::npos || lower.find("ampm") != std::string::npos;
  }
  auto num = [](int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return std::string(buf);
  };
  std::string out;
  // Tells minutes from months for "m". Separators, quoted text and am/pm markers leave it set, so
  // the "mm" of "hh:mm" is minutes; another field clears it.
  bool lastWasHour = false;
  size_t i = 0;
  // Length of the run of one letter from i on, in either case; the run's length picks the form of
  // the field.
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[i + n])) == c) ++n;
    return n;
  };
  while (i < pattern.size()) {
    char raw = pattern[i];
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
    if (raw == '\'' || raw == '"') {
      size_t close = pattern.find(raw, i + 1);
      // An unclosed quote takes the rest of the pattern as literal text; i then passes the end and
      // the loop stops.
      if (close == std::string::npos) close = pattern.size();
      out += pattern.substr(i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    if (c == 'a') {
      std::string rest = pattern.substr(i, 5);
      for (char& r : rest) r = static_cast<char>(std::tolower(static_cast<unsigned char>(r)));
      // "am/pm" prints these fixed words, "ampm" the markers of the settings. Any other "a" falls
      // through to the default case and is copied.
      if (rest == "am/pm") {
        out += p.iHour < 12 ? "am" : "pm";
        i += 5;
        continue;
      }
      if (rest.rfind("ampm", 0) == 0) {
        out += p.iHour < 12 ? rs.TimeAMString : rs.TimePMString;
        i += 4;
        continue;
      }
    }
    size_t n;
    switch (c) {
      case 'y':
        n = run('y');
        out += n <= 2 ? num(p.iYear % 100, 2) : num(p.iYear, 4);
        i += n;
        lastWasHour = false;
        break;
      case 'm':
        n = run('m');
        // Three or more letters are a month name even right after an hour.
        if (lastWasHour && n <= 2) {
          out += num(p.iMinute, n == 1 ? 1 : 2);
        } else if (n >= 4) {
          out += rs.LongMonthNames[p.iMonth - 1];
        } else if (n == 3) {
          out += rs.LongMonthNames[p.iMonth - 1].substr(0, 3);
        } else {
          out += num(p.iMonth, n == 1 ? 1 : 2);
        }
        i += n;
        lastWasHour = false;
        break;
      case 'd':
        n = run('d');
        out += num(p.iDay, n == 1 ? 1 : 2);
        i += n;
        lastWasHour = false;
        break;
      case 'h': {
        n = run('h');
        int h = p.iHour;
        if (twelve) {
          h %= 12;
          // Midnight and noon both print as 12; 13 prints as 1.
          if (h == 0) h = 12;
        }
        out += num(h, n == 1 ? 1 : 2);
        i += n;
        lastWasHour = true;
        break;
      }
      case 'n':
        n = run('n');
        out += num(p.iMinute, n == 1 ? 1 : 2);
        i += n;
        lastWasHour = false;
        break;
      case 's':
        n = run('s');
        out += num(p.iSecond, n == 1 ? 1 : 2);
        i += n;
        lastWasHour = false;
        break;
      case 'z':
        n = run('z');
        out += n >= 3 ? num(p.iMilli, 3) : num(p.iMilli, 1);
        i += n;
        lastWasHour = false;
        break;
      case '/':
        out += rs.DateSeparator;
        ++i;
        break;
      case ':':
        out += rs.TimeSeparator;
        ++i;
        break;
      default:
        out += raw;
        ++i;
        break;
    }
  }
  return out;
}

std::string DateToStr(TDateTime dt, const RegionalSettings& rs) {
  return FormatDateTime(rs.ShortDateFormat, dt, rs);
}

std::string TimeToStr(TDateTime dt, const RegionalSettings& rs) {
  return FormatDateTime(rs.LongTimeFormat, dt, rs);
}

bool TryStrToDate(const std::string& text, const RegionalSettings& rs, int currentYear, TDateTime& dt) {
  // The order of day, month and year is the order of their first letters in the format.
  char order[3] = {0, 0, 0};
  // "dd/mm/yyyy" gives d, m, y. Repeated letters count once, and a format lacking one of the three
  // falls back to month, day, year.
  int k = 0;
  for (char raw : rs.ShortDateFormat) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
    if ((c == 'd' || c == 'm' || c == 'y') && k < 3 && (k == 0 || order[k - 1] != c)) {
      bool seen = false;
      for (int j = 0; j < k; ++j) seen |= order[j] == c;
      if (!seen) order[k++] = c;
    }
  }
  if (k < 3) {
    order[0] = 'm';
    order[1] = 'd';
    order[2] = 'y';
  }
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  int numbers[3] = {0, 0, 0};
  int digitsOf[3] = {0, 0, 0};
  int count = 0;
  skipBlanks();
  while (count < 3) {
    int value = 0, digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // The value stops growing after nine digits so that it can't overflow, while the digits are
      // still counted; more than four make the text invalid.
      if (digits < 9) value = value * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 4) return false;
    numbers[count] = value;
    digitsOf[count] = digits;
    ++count;
    if (count < 3 && i < text.size() && text[i] == rs.DateSeparator) {
      ++i;
      continue;
    }
    break;
  }
  // A separator after the last number is allowed, as "1/2/" is a complete date.
  if (count == 3 && i < text.size() && text[i] == rs.DateSeparator) ++i;
  skipBlanks();
  // Whatever is left unread, such as a different separator or a letter, makes the text invalid,
  // and so does a single number.
  if (i != text.size() || count < 2) return false;
  int y = currentYear, m = 0, d = 0, yearDigits = 4;
  if (count == 2) {
    // Two numbers: day and month of the current year, in the format's order.
    bool dayFirst = false;
    // Only whether day or month comes first counts here; the year's place is ignored, so
    // "yyyy/mm/dd" reads "3/4" as March 4.
    for (int j = 0; j < 3; ++j) {
      if (order[j] == 'd') {
        dayFirst = true;
        break;
      }
      if (order[j] == 'm') break;
    }
    d = dayFirst ? numbers[0] : numbers[1];
    m = dayFirst ? numbers[1] : numbers[0];
  } else {
    for (int j = 0; j < 3; ++j) {
      if (order[j] == 'd') d = numbers[j];
      if (order[j] == 'm') m = numbers[j];
      if (order[j] == 'y') {
        y = numbers[j];
        yearDigits = digitsOf[j];
      }
    }
    // One or two digits mean a year in the hundred that start 50 years before currentYear. With
    // 2024 the base is 1974: 74 becomes 1974, while 73 becomes 1973, is below the base and moves
    // to 2073. Three or four digits are taken as written.
    if (yearDigits <= 2) {
      int centuryBase = currentYear - 50;
      y += centuryBase / 100 * 100;
      if (y < centuryBase) y += 100;
    }
  }
  // Testing here keeps EncodeDate from throwing; dt is left untouched when the result is false.
  // February 29 without a year depends on currentYear.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  dt = EncodeDate(y, m, d);
  return true;
}

TDateTime StrToDate(const std::string& text, const RegionalSettings& rs, int currentYear) {
  TDateTime dt = 0;
  if (!TryStrToDate(text, rs, currentYear, dt)) throw EConvertError("'" + text + "' is not a valid date");
  return dt;
}

TDateTime ParseFixedDateTime(const std::string& text, bool withTime) {
  // 'd' a digit, anything else itself.
  static const std::string kDate = "dddd-dd-dd", kDateTime = "dddd-dd-dd dd:dd:dd";
  // The length is compared first, so the forms can be walked in step and the fixed offsets below
  // are valid.
  const auto fits = [&](const std::string& form) {
    if (text.size() != form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i)
      if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i])
        return false;
    return true;
  };
  // With withTime a date alone is accepted too and means midnight; without it, a text with a time
  // is refused.
  const bool bTime = withTime && fits(kDateTime);
  if (!bTime && !fits(kDate))
    throw EConvertError(
        "'" + text + "' is not " +
        (withTime ? "a time of the form yyyy-mm-dd hh:nn:ss" : "a date of the form yyyy-mm-dd"));
  // std::stoi can't fail here, as fits has shown that these places hold digits, at most four of
  // them. It also means no number is negative, so upper limits are enough for the time.
  const auto number = [&](size_t at, size_t digits) { return std::stoi(text.substr(at, digits)); };
  const int y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
    throw EConvertError("'" + text + "' is not a day of the calendar");
  if (!bTime) return EncodeDate(y, m, d);
  const int h = number(11, 2), n = number(14, 2), sec = number(17, 2);
  if (h > 23 || n > 59 || sec > 59) throw EConvertError("'" + text + "' is not a time of the day");
  // "2024-02-29 06:00:00" gives 45351 + 0.25.
  return EncodeDate(y, m, d) + EncodeTime(h, n, sec, 0);
}

}  // namespace LarkspanLib
