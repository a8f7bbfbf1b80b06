/*
 * Turns report data into workbook text by joining fixed XML fragments with escaped values. The
 * opening part is driven by a constant style table, one Style element per entry, and the sheet
 * functions refer to those styles by their ID strings. The sheet functions keep no state and
 * return their piece for the caller to append, so correct nesting depends on the caller's order.
 * Only the row count is filled in afterwards, by searching the finished text for a marker that
 * escaped text cannot contain. The date helpers use 0 as "no date" in both directions.
 */
#include "report/workbook.h"

#include <cstdio>

#include "support/errors.h"
#include "support/text.h"
#include "support/utf8.h"

namespace Report {

using LarkspanLib::TDateTime;

namespace {

// A plain char pointer, so at least one operand of a joining "+" must already be a std::string;
// that is why some functions below wrap their first literal.
const char* const kCrLf = "\r\n";

// One named style of the fixed style sheet. `sLines` gives its element lines in order:
// F font, A alignment, N number format, P protection, B borders, I interior; `sSpaced`
// those of them closed with " />" instead of "/>".
struct tStyleDef {
  // Cells pick a style by this text. The sheet pieces below use sText10, sTextBold10 and
  // sNumber_noFont, so renaming one of those means changing the pieces as well.
  const char* sID;
  const char* sName;  // ss:Name, or "" for none
  // The letters are written out in exactly this order. A letter outside the six makes StyleLine
  // throw, and GetExcelHeader then returns an empty text instead of a header.
  const char* sLines;
  // Only a letter that also stands in sLines has an effect here.
  const char* sSpaced;
  int iIndent;              // blanks before each element line
  // When this is empty, family, character set, size, bold and colour are ignored too, as StyleLine
  // writes them only together with a font name.
  const char* sFont;        // ss:FontName, "" for a font line without attributes
  const char* sFamily;      // x:Family, "" for none
  int iCharSet;             // x:CharSet, 0 for none
  int iSize;                // ss:Size
  bool bBold;               // ss:Bold="1"
  const char* sColor;       // ss:Color, "" for none
  const char* sHorizontal;  // ss:Horizontal, "" for none
  bool bBottom;             // ss:Vertical="Bottom"
  // 0 differs from -1: it writes ss:WrapText="0" explicitly, while -1 leaves the attribute out.
  int iWrap;                // ss:WrapText, -1 for none
  // Goes into the attribute without escaping, so a quote in the format must be entered as &quot;
  // as in the money styles.
  const char* sFormat;      // ss:Format (as written, entities included), "" for none
};

// clang-format off
const tStyleDef kStyles[] = {
  // ID                     name      lines     spaced ind font         family   cs size bold   color      horiz    bottom wrap format
  {"Default",              "Normal", "ABFINP", "",    3, "",          "",      0, 0,  false, "",        "",      true,  -1, ""},
  {"sText8",               "",       "FA",     "FA",  3, "Tahoma",    "Swiss", 0, 8,  false, "",        "Left",  false, -1, ""},
  {"sPercent8",            "",       "AFN",    "",    4, "Tahoma",    "Swiss", 0, 8,  false, "",        "Right", true,  -1, "0%"},
  {"sTextWrap8",           "",       "FA",     "FA",  3, "Tahoma",    "Swiss", 0, 8,  false, "",        "",      true,   1, ""},
  {"sTextBold8",           "",       "FA",     "A",   3, "Tahoma",    "Swiss", 0, 8,  true,  "",        "Left",  true,  -1, ""},
  {"sTextBold8Protected",  "",       "FAP",    "A",   3, "Tahoma",    "Swiss", 0, 8,  true,  "",        "Left",  true,  -1, ""},
  {"sTextBlack8",          "",       "FA",     "A",   3, "Tahoma",    "Swiss", 0, 8,  false, "#000000", "Left",  false,  1, ""},
  {"sTextRed8",            "",       "FA",     "A",   3, "Tahoma",    "Swiss", 0, 8,  false, "#FF0000", "Left",  false,  1, ""},
  {"sTextBlue8",           "",       "FA",     "A",   3, "Tahoma",    "Swiss", 0, 8,  false, "#0000FF", "Left",  false,  1, ""},
  {"sTextGreen8",          "",       "FA",     "A",   3, "Tahoma",    "Swiss", 0, 8,  false, "#008000", "Left",  false,  1, ""},
  {"sTextBoldRed8",        "",       "FA",     "FA",  3, "Tahoma",    "Swiss", 0, 8,  true,  "#FF0000", "",      true,  -1, ""},
  {"sTextRight8",          "",       "FA",     "",    3, "Tahoma",    "Swiss", 0, 8,  false, "",        "Right", true,  -1, ""},
  {"sTextRightWrap8",      "",       "FA",     "A",   3, "Tahoma",    "Swiss", 0, 8,  false, "",        "Right", true,   1, ""},
  {"sTextBoldWrap8",       "",       "FA",     "F",   3, "Tahoma",    "Swiss", 0, 8,  true,  "",        "",      true,   1, ""},
  {"sTextBoldRight8",      "",       "FA",     "",    3, "Tahoma",    "Swiss", 0, 8,  true,  "",        "Right", true,   0, ""},
  {"sTextBoldRightWrap8",  "",       "FA",     "",    3, "Tahoma",    "Swiss", 0, 8,  true,  "",        "Right", true,   1, ""},
  {"sGeneralDate",         "",       "AFN",    "",    3, "Tahoma",    "Swiss", 0, 8,  false, "",        "Left",  true,  -1, "General Date"},
  {"sText10",              "",       "FA",     "",    3, "Tahoma",    "Swiss", 0, 10, false, "",        "",      true,   1, ""},
  {"sTextRight10",         "",       "FA",     "",    3, "Tahoma",    "Swiss", 0, 10, false, "",        "Right", true,   1, ""},
  {"sTextBold10",          "",       "FA",     "",    3, "Tahoma",    "Swiss", 0, 10, true,  "",        "",      true,   0, ""},
  {"sTextBoldRight10",     "",       "FA",     "",    3, "Tahoma",    "Swiss", 0, 10, true,  "",        "Right", true,   0, ""},
  {"sTextBoldRightWrap10", "",       "FA",     "",    3, "Tahoma",    "Swiss", 0, 10, true,  "",        "Right", true,   1, ""},
  {"sDate8",               "",       "FAN",    "",    3, "Tahoma",    "Swiss", 0, 8,  false, "",        "Right", true,  -1, "d/m/yy"},
  {"sDateRed8",            "",       "FAN",    "",    3, "Tahoma",    "Swiss", 0, 8,  false, "#FF0000", "Right", true,  -1, "d/m/yy"},
  {"sDateTime8",           "",       "FAN",    "",    3, "Tahoma",    "Swiss", 0, 8,  false, "",        "Right", true,  -1, "d/m/yy\\ hh:mm:ss\\ "},
  {"sMoney8",              "",       "AFN",    "",    3, "Tahoma",    "Swiss", 0, 8,  false, "",        "Right", true,  -1, "&quot;$&quot;#,##0.00"},
  {"sMoney10",             "",       "AFN",    "",    3, "Tahoma",    "Swiss", 0, 10, false, "",        "Right", true,  -1, "&quot;$&quot;#,##0.00"},
  {"sMoneyBold8",          "",       "AFN",    "",    3, "Tahoma",    "Swiss", 0, 8,  true,  "",        "Right", true,  -1, "&quot;$&quot;#,##0.00"},
  {"sMoneyBold10",         "",       "AFN",    "",    3, "Tahoma",    "Swiss", 0, 10, true,  "",        "Right", true,  -1, "&quot;$&quot;#,##0.00"},
  {"sNumber_noFont",       "",       "AN",     "",    3, "",          "",      0, 0,  false, "",        "Right", true,  -1, "#,##0"},
  {"sNumber8",             "",       "AFN",    "",    3, "Tahoma",    "Swiss", 0, 8,  false, "",        "Right", true,  -1, "#,##0"},
  {"sNumberBold8",         "",       "AFN",    "",    3, "Tahoma",    "Swiss", 0, 8,  true,  "",        "Right", true,  -1, "#,##0"},
  {"sNumber8_1",           "",       "AFN",    "",    3, "Tahoma",    "Swiss", 0, 8,  false, "",        "Right", true,  -1, "#,##0.0"},
  {"sNumber10_1",          "",       "AFN",    "",    3, "Tahoma",    "Swiss", 0, 10, false, "",        "Right", true,  -1, "#,##0.0"},
  {"sNumber10_2",          "",       "AFN",    "",    3, "Tahoma",    "Swiss", 0, 10, false, "",        "Right", true,  -1, "#,##0.00"},
  {"sWingdings8",          "",       "F",      "",    3, "Wingdings", "",      2, 8,  false, "",        "",      false, -1, ""},
  {"sWebdings8",           "",       "F",      "",    3, "Webdings",  "",      2, 8,  false, "",        "",      false, -1, ""},
};
// clang-format on

static_assert(sizeof kStyles / sizeof kStyles[0] == 37, "the style sheet has 37 styles");

// Does not escape the value. That holds as long as values come from the style table or from
// numbers; text from outside needs XmlText first.
std::string Attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + value + "\"";
}

bool Has(const char* list, char c) {
  for (; *list; ++list)
    if (*list == c) return true;
  return false;
}

// Builds one element line from the fields that belong to its letter, leaving out attributes whose
// field holds its "none" value. For sWingdings8 and 'F' the result is three blanks and <Font
// ss:FontName="Wingdings" x:CharSet="2" ss:Size="8"/>, with no family, bold or colour.
std::string StyleLine(const tStyleDef& s, char kind) {
  std::string line;
  switch (kind) {
    case 'F':
      line = "<Font";
      if (*s.sFont) {
        line += Attr("ss:FontName", s.sFont);
        if (*s.sFamily) line += Attr("x:Family", s.sFamily);
        if (s.iCharSet) line += Attr("x:CharSet", std::to_string(s.iCharSet));
        line += Attr("ss:Size", std::to_string(s.iSize));
        if (s.bBold) line += Attr("ss:Bold", "1");
        if (*s.sColor) line += Attr("ss:Color", s.sColor);
      }
      break;
    case 'A':
      line = "<Alignment";
      if (*s.sHorizontal) line += Attr("ss:Horizontal", s.sHorizontal);
      if (s.bBottom) line += Attr("ss:Vertical", "Bottom");
      if (s.iWrap >= 0) line += Attr("ss:WrapText", std::to_string(s.iWrap));
      break;
    case 'N':
      line = "<NumberFormat";
      if (*s.sFormat) line += Attr("ss:Format", s.sFormat);
      break;
    case 'P':
      line = "<Protection";
      break;
    case 'B':
      line = "<Borders";
      break;
    case 'I':
      line = "<Interior";
      break;
    default:
      // Reached only through a wrong letter in the table; the exception ends in the catch of
      // GetExcelHeader.
      throw LarkspanLib::ELarkspanError(std::string("Unknown style line ") + kind);
  }
  line += Has(s.sSpaced, kind) ? " />" : "/>";
  return std::string(static_cast<size_t>(s.iIndent), ' ') + line + kCrLf;
}

// Wraps the lines named by sLines in one Style element. Only the "Default" entry has a name, so
// the others carry just their ID.
std::string StyleText(const tStyleDef& s) {
  std::string text = "  <Style";
  text += Attr("ss:ID", s.sID);
  if (*s.sName) text += Attr("ss:Name", s.sName);
  text += ">";
  text += kCrLf;
  for (const char* k = s.sLines; *k; ++k) text += StyleLine(s, *k);
  text += "  </Style>";
  text += kCrLf;
  return text;
}

void AppendLine(std::string& text, std::string_view line) {
  text += line;
  text += kCrLf;
}

}  // namespace

// Walks the text once, handling ASCII bytes in the switch and longer sequences through the
// decoder. For example, a<b{ becomes a&lt;b&#123;. It must be applied exactly once per text: a
// second pass would turn &lt; into &amp;lt; and show the entity to the reader.
std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // The unsigned type matters: where char is signed, a byte of 0x80 or more would be negative
    // and would pass the ASCII test below.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '{':
          out += "&#123;";
          break;  // no inserted text can pose as the row-count placeholder
        case '\t':
          // An XML parser turns a literal tab or line break inside an attribute value into a
          // blank, and a literal CR into LF; character references survive parsing.
          out += "&#9;";
          break;
        case '\n':
          out += "&#10;";
          break;
        case '\r':
          out += "&#13;";
          break;
        default:
          // XML 1.0 cannot hold the other control characters even as references, hence the "?".
          // 0x7F is not below 0x20 and passes through.
          out += c < 0x20 ? '?' : static_cast<char>(c);
          break;
      }
      ++i;
      continue;
    }
    // 0xFFFE and 0xFFFF can be encoded in UTF-8 but are not XML characters, so they need their own
    // test after decoding. The index advances by iLength for good and bad input alike, so the loop
    // relies on it being at least 1.
    const LarkspanLib::tUtf8Char ch = LarkspanLib::DecodeUtf8(text, i);
    if (!ch.bValid)
      LarkspanLib::AppendUtf8(out, c);  // a bad byte (support/utf8.h): its Latin-1 character
    else if (ch.iCode == 0xFFFE || ch.iCode == 0xFFFF)
      out += '?';
    else
      out.append(text.substr(i, ch.iLength));
    i += ch.iLength;
  }
  return out;
}

// Leaves the Workbook element open for the worksheets that follow; kClosingLine ends it.
std::string GetExcelHeader(tExcelAttributes attrs) {
  try {
    std::string text;
    // Only a size hint to save reallocations; the text may grow beyond it.
    text.reserve(8192);
    AppendLine(text, "<?xml version=\"1.0\"?>");
    AppendLine(text, "<?mso-application progid=\"Excel.Sheet\"?>");
    AppendLine(text, "<Workbook");
    // The default namespace and the ss prefix name the same URI. Both are needed, because a
    // default namespace applies to elements but not to attributes, which therefore carry ss:
    // explicitly.
    AppendLine(text, " xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"");
    AppendLine(text, " xmlns:o=\"urn:schemas-microsoft-com:office:office\"");
    AppendLine(text, " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"");
    AppendLine(text, " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"");
    AppendLine(text, " xmlns:html=\"http://www.w3.org/TR/REC-html40\">");
    // Switches the default namespace for this element and its children, so the properties below
    // need no prefix.
    AppendLine(text, " <DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">");
    AppendLine(text, "  <Author>" + XmlText(attrs.Author) + "</Author>");
    AppendLine(text, "  <LastAuthor>" + XmlText(attrs.LastAuthor) + "</LastAuthor>");
    AppendLine(text, "  <Created>" + XmlText(attrs.Created) + "</Created>");
    AppendLine(text, "  <Company>" + XmlText(attrs.Company) + "</Company>");
    AppendLine(text, "  <Version>" + XmlText(attrs.Version) + "</Version>");
    AppendLine(text, " </DocumentProperties>");
    AppendLine(text, " <ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\">");
    AppendLine(text, "  <WindowHeight>11640</WindowHeight>");
    AppendLine(text, "  <WindowWidth>20940</WindowWidth>");
    AppendLine(text, "  <WindowTopX>360</WindowTopX>");
    AppendLine(text, "  <WindowTopY>105</WindowTopY>");
    AppendLine(text, "  <ProtectStructure>False</ProtectStructure>");
    AppendLine(text, "  <ProtectWindows>False</ProtectWindows>");
    AppendLine(text, " </ExcelWorkbook>");
    AppendLine(text, " <Styles>");
    for (const tStyleDef& s : kStyles) text += StyleText(s);
    AppendLine(text, " </Styles>");
    return text;
  } catch (...) {
    // Drops whatever was built so far, so a caller gets either the complete header or an empty
    // text.
    return std::string();
  }
}

// Converts no time zone: the closing "Z" merely labels the value as UTC, so the caller must pass a
// time already in UTC.
std::string XmlDateTimeText(TDateTime t) {
  LarkspanLib::tDateParts d = LarkspanLib::DecodeDateTime(t);
  using LarkspanLib::ZeroPad;
  return ZeroPad(d.iYear, 4) + "-" + ZeroPad(d.iMonth, 2) + "-" + ZeroPad(d.iDay, 2) + "T" +
         ZeroPad(d.iHour, 2) + ":" + ZeroPad(d.iMinute, 2) + ":" + ZeroPad(d.iSecond, 2) + "Z";
}

// Exactly 0 stands for "no date", the value TextToDate returns for unusable text. Any other value
// goes on to formatting.
std::string DateText(TDateTime d, const LarkspanLib::RegionalSettings& rs) {
  if (d == 0) return std::string();
  try {
    return LarkspanLib::FormatDateTime(rs.ShortDateFormat, d, rs);
  } catch (...) {
    return std::string();
  }
}

// Without a "." find returns npos and substr keeps the whole text. Only a conversion error means
// "not a date"; another kind of exception passes on to the caller.
bool IsDateText(const std::string& s, const LarkspanLib::RegionalSettings& rs, int currentYear) {
  try {
    LarkspanLib::StrToDate(s.substr(0, s.find('.')), rs, currentYear);
    return true;
  } catch (const LarkspanLib::EConvertError&) {
    return false;
  }
}

// With a day/month/year format, "18/9/2017 19:00:05" is cut to "18/9/2017" and converted. A text
// that starts with a blank leaves nothing before it and gives 0.
TDateTime TextToDate(const std::string& s, const LarkspanLib::RegionalSettings& rs, int currentYear) {
  if (s.empty()) return 0;
  std::string sDate = s.substr(0, s.find(' '));
  if (sDate.empty() || !IsDateText(sDate, rs, currentYear)) return 0;
  TDateTime dt = 0;
  // IsDateText judged only the part before a ".", while this converts all of sDate, so the
  // conversion can still fail and then gives 0.
  return LarkspanLib::TryStrToDate(sDate, rs, currentYear, dt) ? dt : 0;
}

// Both texts are evaluated before the call, whichever is picked, so neither argument may depend on
// the flag to be valid.
std::string PickText(bool flag, const std::string& a, const std::string& b) { return flag ? a : b; }

std::string SheetNameText(const std::string& name) {
  std::string out;
  for (char c : name) out += std::string_view(":\\/?*[]").find(c) == std::string_view::npos ? c : '_';
  if (out.size() > 31) {
    // out[cut] is the first byte to be dropped. While it is a continuation byte, the cut moves
    // back to the start of that character: with 30 ASCII bytes and then a two-byte character, byte
    // 31 is a continuation, so the cut becomes 30 and the character goes entirely.
    size_t cut = 31;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Tested after cutting, so a name of nothing but continuation bytes, cut down to 0, also gets
  // the default.
  return out.empty() ? "Sheet1" : out;
}

// Writes exactly three rows before the data. RowNumberCell subtracts that 3, so adding or removing
// a row here means changing its formula too.
std::string SheetHead(const std::string& name, const std::string& title, const std::string& caption,
                      const std::string& width) {
  std::string text;
  // The name is shortened before it is escaped. The other way round, entities would count towards
  // the 31 bytes and the cut could split one.
  AppendLine(text, " <Worksheet ss:Name=\"" + XmlText(SheetNameText(name)) + "\">");
  // The placeholder goes in without XmlText, which would rewrite its "{" and keep SetRowCount from
  // finding it.
  AppendLine(text, "  <Table ss:ExpandedColumnCount=\"4\" ss:ExpandedRowCount=\"" +
                       std::string(kRowCountPlaceholder) + "\" x:FullColumns=\"1\" x:FullRows=\"1\">");
  AppendLine(text, "   <Column ss:Index=\"1\" ss:AutoFitWidth=\"0\" ss:Width=\"30\"/>");
  AppendLine(text, "   <Column ss:Index=\"2\" ss:AutoFitWidth=\"0\" ss:Width=\"80\"/>");
  AppendLine(text, "   <Column ss:Index=\"3\" ss:AutoFitWidth=\"0\" ss:Width=\"" + XmlText(width) + "\"/>");
  AppendLine(text, "   <Column ss:Index=\"4\" ss:AutoFitWidth=\"0\" ss:Width=\"" + XmlText(width) + "\"/>");
  AppendLine(text, "   <Row ss:StyleID=\"sTextBold10\">");
  AppendLine(text, "    <Cell><Data ss:Type=\"String\">" + XmlText(title) + "</Data></Cell>");
  AppendLine(text, "   </Row>");
  // The empty row still counts as a row of the sheet, both for ROW() and for the expanded row
  // count.
  AppendLine(text, "   <Row>");
  AppendLine(text, "   </Row>");
  AppendLine(text, "   <Row ss:StyleID=\"sTextBold10\">");
  AppendLine(text, "    <Cell><Data ss:Type=\"String\">#</Data></Cell>");
  AppendLine(text, "    <Cell><Data ss:Type=\"String\">" + XmlText(caption) + "</Data></Cell>");
  AppendLine(text, "    <Cell><Data ss:Type=\"String\">In Bytes</Data></Cell>");
  AppendLine(text, "    <Cell><Data ss:Type=\"String\">Out Bytes</Data></Cell>");
  AppendLine(text, "   </Row>");
  return text;
}

// Leaves the Row element open, so each call needs a RowEnd after its cells.
std::string RowStart() { return std::string("   <Row ss:StyleID=\"sText10\">") + kCrLf; }
std::string RowEnd() { return std::string("   </Row>") + kCrLf; }

std::string TextCell(const std::string& text) {
  return "     <Cell><Data ss:Type=\"String\">" + XmlText(text) + "</Data></Cell>" + kCrLf;
}

// The body lands inside a double-quoted attribute, so a quote, "&" or "<" in it would break the
// XML. A body of 5-3 gives ss:Formula="=5-3". The Data element stays empty, as no result is
// computed here.
std::string FormulaCell(const std::string& body, bool lineEnd) {
  return "     <Cell ss:StyleID=\"sNumber_noFont\" ss:Formula=\"=" + body +
         "\"><Data ss:Type=\"Number\"></Data></Cell>" + (lineEnd ? kCrLf : "");
}

// The first data row is sheet row 4, and 4-3 shows 1. As a formula it needs no counter from the
// caller.
std::string RowNumberCell() {
  return std::string("     <Cell ss:Formula=\"=ROW()-3\" ss:StyleID=\"sNumber_noFont\"></Cell>") + kCrLf;
}

// The ranges are relative to the total row itself. With n = 24 the data fills rows 4 to 27 and the
// total in row 28 sums R[-24]C:R[-1]C, which is rows 4 to 27 of its own column. n must be at least
// 1, because R[-0]C would be the total's own cell.
std::string TotalRow(int64_t n) {
  std::string text;
  const std::string sN = std::to_string(n);
  AppendLine(text, "   <Row ss:StyleID=\"sTextBold10\">");
  // ss:Index="3" jumps over columns 1 and 2, which get no cell in this row.
  AppendLine(text, "    <Cell ss:Index=\"3\" ss:StyleID=\"sNumber_noFont\" ss:Formula=\"=SUM(R[-" + sN +
                       "]C:R[-1]C)\"><Data ss:Type=\"Number\"></Data></Cell>");
  AppendLine(text, "    <Cell ss:Index=\"4\" ss:StyleID=\"sNumber_noFont\" ss:Formula=\"=SUM(R[-" + sN +
                       "]C:R[-1]C)\"><Data ss:Type=\"Number\"></Data></Cell>");
  AppendLine(text, "   </Row>");
  return text;
}

std::string SheetTail() { return std::string("  </Table>") + kCrLf + " </Worksheet>" + kCrLf; }

// Must run for each sheet before the next SheetHead is appended; otherwise the search would hit
// the earlier sheet's placeholder and give it the later sheet's count. The count covers all rows,
// not just data: 3 head rows, 24 data rows and a total make 28.
void SetRowCount(std::string& workbook, int64_t count) {
  size_t at = workbook.find(kRowCountPlaceholder);
  if (at != std::string::npos) workbook.replace(at, kRowCountPlaceholder.size(), std::to_string(count));
}

}  // namespace Report
