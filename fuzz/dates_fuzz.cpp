// The date texts the rollup and the report parse: a date typed under the regional short
// date format (StrToDate, TryStrToDate, and the workbook's IsDateText and TextToDate on
// it), and the fixed forms "yyyy-mm-dd" and "yyyy-mm-dd hh:nn:ss" (ParseFixedDateTime).
//
// Input: one choice byte (bits 0-2: a short date format of a real locale, or 7: the format
// is the input's first field, up to a NUL; bits 3-4: the date separator), two bytes of the
// current year, then the text. Checks: a date that parses lies in the calendar and, for a
// format whose year the text gives whole, formats back to the same date; the routines that
// say the same thing agree; the fixed forms parse only as themselves and fail with
// EConvertError, nothing else.
#include <cmath>

#include "fuzz_support.h"
#include "report/workbook.h"
#include "support/datetime.h"
#include "support/errors.h"

using LarkspanLib::TDateTime;

namespace {

bool IsCalendarDay(TDateTime dt) {
  return dt == std::floor(dt) && dt >= LarkspanLib::EncodeDate(1, 1, 1) &&
         dt <= LarkspanLib::EncodeDate(9999, 12, 31);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kFormats[7] = {"mm/dd/yy", "dd/mm/yyyy", "yyyy/mm/dd", "d/m/yyyy",
                                          "dd/mm/yy", "m/d/yyyy",   "yy/mm/dd"};
  static const char kSeparators[4] = {'/', '.', '-', ' '};
  Fuzz::InputReader in(data, size);
  const uint8_t choice = in.Byte();
  const int currentYear = 1 + ((in.Byte() << 8) | in.Byte()) % 9999;
  LarkspanLib::RegionalSettings rs;
  const bool bOwnFormat = (choice & 7) == 7;
  rs.ShortDateFormat = bOwnFormat ? std::string(in.Field().substr(0, 40)) : kFormats[choice & 7];
  rs.DateSeparator = kSeparators[(choice >> 3) & 3];
  const std::string text(in.Rest());

  // The regional short date.
  TDateTime dt = -1;
  const bool ok = LarkspanLib::TryStrToDate(text, rs, currentYear, dt);
  try {
    const TDateTime thrown = LarkspanLib::StrToDate(text, rs, currentYear);
    FUZZ_CHECK(ok && thrown == dt);
  } catch (const LarkspanLib::EConvertError&) {
    FUZZ_CHECK(!ok);
  }
  if (ok) {
    FUZZ_CHECK(IsCalendarDay(dt), std::to_string(dt));
    const int year = LarkspanLib::DecodeDateTime(dt).iYear;
    const bool bWholeYear =
        !bOwnFormat && std::string_view(rs.ShortDateFormat).find("yyyy") != std::string_view::npos;
    if (bWholeYear || (!bOwnFormat && year >= currentYear - 50 && year < currentYear + 50)) {
      TDateTime back = -1;
      const std::string shown = LarkspanLib::FormatDateTime(rs.ShortDateFormat, dt, rs);
      FUZZ_CHECK(LarkspanLib::TryStrToDate(shown, rs, currentYear, back) && back == dt, shown);
    }
  }
  // The workbook's readers of a date cell: a date, or 0.
  Report::IsDateText(text, rs, currentYear);
  const TDateTime cell = Report::TextToDate(text, rs, currentYear);
  if (cell != 0) {
    TDateTime same = -1;
    FUZZ_CHECK(IsCalendarDay(cell));
    FUZZ_CHECK(LarkspanLib::TryStrToDate(text.substr(0, text.find(' ')), rs, currentYear, same) &&
               same == cell);
  }
  Report::DateText(ok ? dt : 0, rs);

  // The fixed forms: a text that parses is the text the date formats as.
  for (bool withTime : {false, true}) {
    try {
      const TDateTime fixed = LarkspanLib::ParseFixedDateTime(text, withTime);
      const std::string date = LarkspanLib::FormatDateTime("yyyy-mm-dd", fixed, rs);
      const std::string time = LarkspanLib::FormatDateTime("yyyy-mm-dd hh:nn:ss", fixed, rs);
      FUZZ_CHECK(text == date || (withTime && text == time), text + " came back as " + time);
    } catch (const LarkspanLib::EConvertError&) {
    }
  }
  return 0;
}
