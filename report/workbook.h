// The text pieces of an XML Spreadsheet 2003 workbook, and the date and text routines the
// traffic report builds its sheets with.
//
// A workbook is one text that grows: GetExcelHeader, then per worksheet SheetHead, data
// rows (RowStart, four cells, RowEnd), TotalRow, SheetTail and SetRowCount, and at last
// kClosingLine. Every line ends with CR LF unless said otherwise.
//
// Texts that come from settings or the store (sheet names, titles, cell texts, document
// properties) go through XmlText, so any text gives a well-formed file. Formula bodies are
// taken as they are: callers pass only integer texts and the delta forms built from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/datetime.h"

namespace Report {

// The workbook's document properties.
struct tExcelAttributes {
  std::string Author;
  std::string LastAuthor;
  std::string Created;
  std::string Company;
  std::string Version;
};

// The opening text of a workbook: XML declaration, root element, the five document
// properties, the window settings and the fixed style sheet of 37 styles, up to and
// including " </Styles>" with its CR LF. Raises nothing: returns "" when building fails.
std::string GetExcelHeader(tExcelAttributes attrs);

// A text made safe for element content and attribute values: "&", "<", ">" and '"' as
// entities; "{" as a character reference, so that no inserted text reads as the row-count
// placeholder; tab, CR and LF as character references; other control characters and
// characters XML does not allow as "?"; bytes that are not UTF-8 (bad bytes by the rule of
// support/utf8.h) taken as Latin-1 and written as UTF-8 (the file declares no encoding, so
// it is read as UTF-8). A text of
// printable ASCII without those five characters comes back unchanged.
std::string XmlText(std::string_view text);

// "yyyy-mm-ddThh:nn:ssZ" of a date-time in UTC (24-hour clock), e.g. 2017-09-18T19:00:05Z.
std::string XmlDateTimeText(LarkspanLib::TDateTime t);

// The date part of d in the short date format of `rs`; "" when d is exactly 0 or when
// formatting fails. Raises nothing.
std::string DateText(LarkspanLib::TDateTime d, const LarkspanLib::RegionalSettings& rs);

// True when the part of s before its first "." (all of s without one) converts to a date
// under the short date format of `rs` (LarkspanLib::StrToDate, a date without a year or
// with a short one taken near `currentYear`); false when it does not.
bool IsDateText(const std::string& s, const LarkspanLib::RegionalSettings& rs, int currentYear);

// The date of s under the short date format of `rs` (as IsDateText), cut before its first
// blank: 0 for an empty text, for nothing left, and for a text that is not a date. Raises
// nothing.
LarkspanLib::TDateTime TextToDate(const std::string& s, const LarkspanLib::RegionalSettings& rs,
                                  int currentYear);

// a when the flag is true, else b.
std::string PickText(bool flag, const std::string& a, const std::string& b);

// ---- Worksheet pieces ----

// The row-count placeholder of a sheet head, replaced by SetRowCount.
inline constexpr std::string_view kRowCountPlaceholder = "{ExpandedRowCount}";
// The last text of a workbook, without CR LF.
inline constexpr std::string_view kClosingLine = "</Workbook>";

// A sheet name that spreadsheets accept: each of : \ / ? * [ ] becomes "_", at most 31
// bytes (cut before a UTF-8 sequence, never inside), "Sheet1" for the empty name. A device
// text such as "10.0.0.1:2323" names the day sheet, and Excel refuses a file whose sheet
// name holds a colon.
std::string SheetNameText(const std::string& name);

// The head of a four-column sheet: the Worksheet and Table openings (with the row-count
// placeholder), the column widths (80 for column 2, `width` for columns 3 and 4), the title
// row, a blank row and the caption row "#", `caption`, "In Bytes", "Out Bytes". Data rows
// then begin at row 4. `name` goes through SheetNameText; it, `title` and `caption` are
// XML-escaped.
std::string SheetHead(const std::string& name, const std::string& title, const std::string& caption,
                      const std::string& width);

// "   <Row ss:StyleID="sText10">" and "   </Row>", each a line.
std::string RowStart();
std::string RowEnd();

// A text cell (the text XML-escaped).
std::string TextCell(const std::string& text);
// A formula cell "=" + body, computed by the spreadsheet; the body is taken as it is.
// Without `lineEnd` the line ends without CR LF (the next piece follows on the same line).
std::string FormulaCell(const std::string& body, bool lineEnd = true);
// The cell showing the row's number among the data rows (=ROW()-3).
std::string RowNumberCell();

// The total row of columns 3 and 4 over the n rows directly above it.
std::string TotalRow(int64_t n);

// "  </Table>" and " </Worksheet>".
std::string SheetTail();

// Replaces the first occurrence of the row-count placeholder in `workbook` (that of the
// sheet just closed, as earlier sheets were given theirs) by `count` in decimal. Does
// nothing when there is none.
void SetRowCount(std::string& workbook, int64_t count);

}  // namespace Report
