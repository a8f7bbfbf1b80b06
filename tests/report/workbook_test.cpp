/*
 * Checks the building blocks of the spreadsheet text, mostly by comparing whole strings, since
 * line ends and blanks are part of the result. The header is held against a fixture file, with
 * single elements swapped for the variants. Sheet pieces are joined in the order head, rows,
 * total, tail, after which the row count is filled in. The text helpers for escaping, dates and
 * sheet names are driven by tables of input and expected output.
 */
#include "report/workbook.h"

#include <gtest/gtest.h>

#include "support/datetime.h"
#include "testsupport.h"

using namespace LarkspanLib;
using namespace Report;

namespace {

const RegionalSettings kDMY = RegionalSettings::With("dd/mm/yyyy", '/');
const RegionalSettings kMDY = RegionalSettings::With("m/d/yyyy", '/');
// The slash in the pattern stands for the separator, so this one writes 18.09.2017.
const RegionalSettings kDotDMY = RegionalSettings::With("dd/mm/yyyy", '.');

// The values the fixture was written with. The replacements further down search for the same
// texts, so a change here needs one in the fixture and in them.
tExcelAttributes ReportAttributes() {
  tExcelAttributes a;
  a.Author = "LarkspanSrvc";
  a.LastAuthor = "LarkspanSrvc";
  a.Created = "2017-09-18T19:00:05Z";
  a.Company = "";
  a.Version = "11.9999";
  return a;
}

std::string Fixture() {
  return TestSupport::ReadFile(TestSupport::SourceDir() + "/tests/report/fixtures/excel_header.txt");
}

// Replaces the first match only. A text that is not found fails the test, so a changed fixture
// cannot turn a replacement into nothing unnoticed. ASSERT needs a function returning void, hence
// the reference parameter.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

}  // namespace

TEST(Workbook, HeaderMatchesTheHandWrittenFixtureByteForByte) {
  const std::string expected = Fixture();
  ASSERT_FALSE(expected.empty()) << "fixture missing";
  const std::string header = GetExcelHeader(ReportAttributes());
  EXPECT_EQ(header, expected);
  // Where they differ, the first differing line tells more than the whole text.
  for (size_t i = 0; i < std::min(header.size(), expected.size()); ++i)
    if (header[i] != expected[i]) {
      // Goes back to the line break before the difference; with none, the line starts at 0. Texts
      // of which one is the beginning of the other never get here and are reported by the
      // comparison above.
      size_t start = expected.rfind('\n', i);
      start = start == std::string::npos ? 0 : start + 1;
      ADD_FAILURE() << "first difference in line: " << expected.substr(start, expected.find('\n', i) - start);
      break;
    }
}

TEST(Workbook, HeaderWithEmptyPropertiesAndEscapedOnes) {
  std::string expected = Fixture();
  // The opening bracket keeps this from matching inside LastAuthor. Empty properties keep their
  // elements, they are not left out.
  ReplaceOnce(expected, "<Author>LarkspanSrvc</Author>", "<Author></Author>");
  ReplaceOnce(expected, "<LastAuthor>LarkspanSrvc</LastAuthor>", "<LastAuthor></LastAuthor>");
  ReplaceOnce(expected, "<Created>2017-09-18T19:00:05Z</Created>", "<Created></Created>");
  ReplaceOnce(expected, "<Version>11.9999</Version>", "<Version></Version>");
  EXPECT_EQ(GetExcelHeader(tExcelAttributes{}), expected);

  tExcelAttributes a = ReportAttributes();
  a.Company = "A&B <Networks>";
  std::string escaped = Fixture();
  ReplaceOnce(escaped, "<Company></Company>", "<Company>A&amp;B &lt;Networks&gt;</Company>");
  EXPECT_EQ(GetExcelHeader(a), escaped);
}

TEST(Workbook, XmlTextKeepsPlainTextAndMakesAnyOtherWellFormed) {
  struct Row {
    const char* name;
    // A std::string and not a char pointer, because one input holds a zero byte and needs its
    // length given.
    std::string in;
    std::string out;
  };
  // Bytes that do not form valid UTF-8 are each read as Latin-1 and written as two bytes: FC
  // becomes C3 BC, and the cut E2 82 becomes C3 A2 C2 82. Control characters other than tab and
  // line ends become "?", as does U+FFFF, which is valid UTF-8 but not allowed in XML. The opening
  // brace is escaped so that no text can look like the row count placeholder.
  const Row rows[] = {
      {"plain", "sw1(gi5/34) 18/09/2017", "sw1(gi5/34) 18/09/2017"},
      {"reserved", "a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d'"},
      {"placeholder", "{ExpandedRowCount}", "&#123;ExpandedRowCount}"},
      {"line ends and tab", "a\tb\r\nc", "a&#9;b&#13;&#10;c"},
      {"other control characters",
       std::string("a\x01"
                   "b\0c",
                   5),
       "a?b?c"},
      {"UTF-8 kept", "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"Latin-1 byte as UTF-8", "Z\xFCrich", "Z\xC3\xBCrich"},
      {"cut sequence", "\xE2\x82", "\xC3\xA2\xC2\x82"},
      {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"overlong", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"not a character", "\xEF\xBF\xBF", "?"},
      {"F5 and FF lead no sequence", "\xF5\x80\x80\xFF\xBF\xBF",
       "\xC3\xB5\xC2\x80\xC2\x80\xC3\xBF\xC2\xBF\xC2\xBF"},
  };
  for (const Row& r : rows) EXPECT_EQ(XmlText(r.in), r.out) << r.name;
}

TEST(Workbook, XmlDateTimeText) {
  EXPECT_EQ(XmlDateTimeText(EncodeDate(2017, 3, 5) + EncodeTime(7, 4, 9, 0)), "2017-03-05T07:04:09Z");
  // The 400 milliseconds are dropped.
  EXPECT_EQ(XmlDateTimeText(EncodeDate(2017, 9, 18) + EncodeTime(19, 0, 5, 400)), "2017-09-18T19:00:05Z");
  // The last second of a year: rounding up the fraction of the day would move every part of the
  // date.
  EXPECT_EQ(XmlDateTimeText(EncodeDate(2016, 12, 31) + EncodeTime(23, 59, 59, 0)), "2016-12-31T23:59:59Z");
  EXPECT_EQ(XmlDateTimeText(0), "1899-12-30T00:00:00Z");
}

TEST(Workbook, DateText) {
  EXPECT_EQ(DateText(0, kDMY), "") << "0 is no date";
  // Day 1 is the first value that gives a text, as day 0, 30 December 1899, stands for no date.
  EXPECT_EQ(DateText(1, kDMY), "31/12/1899");
  EXPECT_EQ(DateText(1, kMDY), "12/31/1899");
  EXPECT_EQ(DateText(EncodeDate(2017, 9, 18) + 0.75, kDotDMY), "18.09.2017") << "date part only";
}

TEST(Workbook, TextToDateAndIsDateText) {
  const int kYear = 2017;  // the current year, as the caller's clock gives it
  const TDateTime jan1 = EncodeDate(2017, 1, 1);
  struct Row {
    const char* name;
    const char* text;
    // A reference, so the settings must outlive the table; the constants above do.
    const RegionalSettings& rs;
    TDateTime expected;
  };
  // An expected 0 means the text was refused. A time after the blank is ignored, so 1/1/2017 10:30
  // gives midnight exactly, and a missing year is filled in from kYear.
  const Row rows[] = {
      {"d/m/y", "1/1/2017", kDMY, jan1},
      {"m/d/y", "1/1/2017", kMDY, jan1},
      {"with a time, d/m/y", "1/1/2017 10:30", kDMY, jan1},
      {"with a time, m/d/y", "1/1/2017 10:30", kMDY, jan1},
      {"day first", "3/4/2017", kDMY, EncodeDate(2017, 4, 3)},
      {"month first", "3/4/2017", kMDY, EncodeDate(2017, 3, 4)},
      {"no month 13", "1/13/2017", kDMY, 0},
      {"other separator", "1/1/2017 10:30", kDotDMY, 0},
      {"only the part before the point counts", "1.1.2017", kDotDMY, 0},
      {"point after a date", "1/1/2017.5", kDMY, 0},
      {"empty", "", kDMY, 0},
      {"blank first", " 1/1/2017", kDMY, 0},
      {"not a date", "Rollup", kDMY, 0},
      {"no year: the current one", "3/4 10:30", kDMY, EncodeDate(2017, 4, 3)},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(TextToDate(r.text, r.rs, kYear), r.expected) << r.name;

  // The two functions treat a point differently: this text passes, while TextToDate gives 0 for
  // 1/1/2017.5. One cannot replace the other.
  EXPECT_TRUE(IsDateText("1/2/2017.123", kDMY, kYear));
  EXPECT_TRUE(IsDateText("18/09/2017", kDMY, kYear));
  // Read month first, 18 is no month.
  EXPECT_FALSE(IsDateText("18/09/2017", kMDY, kYear));
  EXPECT_FALSE(IsDateText("1.1.2017", kDotDMY, kYear));
  EXPECT_FALSE(IsDateText("", kDMY, kYear));
}

TEST(Workbook, PickText) {
  EXPECT_EQ(PickText(true, "a", "b"), "a");
  EXPECT_EQ(PickText(false, "a", "b"), "b");
}

TEST(Workbook, SheetPieces) {
  // The head always makes three rows: title, blank and column names. Row numbers and row counts
  // elsewhere rely on that.
  EXPECT_EQ(
      SheetHead("sw1", "sw1(gi5/34) 18/09/2017", "Time", "100"),
      " <Worksheet ss:Name=\"sw1\">\r\n"
      "  <Table ss:ExpandedColumnCount=\"4\" ss:ExpandedRowCount=\"{ExpandedRowCount}\" x:FullColumns=\"1\" "
      "x:FullRows=\"1\">\r\n"
      "   <Column ss:Index=\"1\" ss:AutoFitWidth=\"0\" ss:Width=\"30\"/>\r\n"
      "   <Column ss:Index=\"2\" ss:AutoFitWidth=\"0\" ss:Width=\"80\"/>\r\n"
      "   <Column ss:Index=\"3\" ss:AutoFitWidth=\"0\" ss:Width=\"100\"/>\r\n"
      "   <Column ss:Index=\"4\" ss:AutoFitWidth=\"0\" ss:Width=\"100\"/>\r\n"
      "   <Row ss:StyleID=\"sTextBold10\">\r\n"
      "    <Cell><Data ss:Type=\"String\">sw1(gi5/34) 18/09/2017</Data></Cell>\r\n"
      "   </Row>\r\n"
      "   <Row>\r\n"
      "   </Row>\r\n"
      "   <Row ss:StyleID=\"sTextBold10\">\r\n"
      "    <Cell><Data ss:Type=\"String\">#</Data></Cell>\r\n"
      "    <Cell><Data ss:Type=\"String\">Time</Data></Cell>\r\n"
      "    <Cell><Data ss:Type=\"String\">In Bytes</Data></Cell>\r\n"
      "    <Cell><Data ss:Type=\"String\">Out Bytes</Data></Cell>\r\n"
      "   </Row>\r\n");
  // FormulaCell puts the equals sign in front itself. With false it leaves out the line end, so
  // the row's closing tag follows on the same line.
  EXPECT_EQ(RowStart() + RowNumberCell() + TextCell("00:05") + FormulaCell("1500-1000") +
                FormulaCell("800-700", false) + RowEnd(),
            "   <Row ss:StyleID=\"sText10\">\r\n"
            "     <Cell ss:Formula=\"=ROW()-3\" ss:StyleID=\"sNumber_noFont\"></Cell>\r\n"
            "     <Cell><Data ss:Type=\"String\">00:05</Data></Cell>\r\n"
            "     <Cell ss:StyleID=\"sNumber_noFont\" ss:Formula=\"=1500-1000\"><Data "
            "ss:Type=\"Number\"></Data></Cell>\r\n"
            "     <Cell ss:StyleID=\"sNumber_noFont\" ss:Formula=\"=800-700\"><Data "
            "ss:Type=\"Number\"></Data></Cell>"
            "   </Row>\r\n");
  // The argument is the number of data rows above. Index 3 skips the first two columns, so the
  // sums stand under the byte columns.
  EXPECT_EQ(
      TotalRow(12),
      "   <Row ss:StyleID=\"sTextBold10\">\r\n"
      "    <Cell ss:Index=\"3\" ss:StyleID=\"sNumber_noFont\" ss:Formula=\"=SUM(R[-12]C:R[-1]C)\"><Data "
      "ss:Type=\"Number\"></Data></Cell>\r\n"
      "    <Cell ss:Index=\"4\" ss:StyleID=\"sNumber_noFont\" ss:Formula=\"=SUM(R[-12]C:R[-1]C)\"><Data "
      "ss:Type=\"Number\"></Data></Cell>\r\n"
      "   </Row>\r\n");
  EXPECT_EQ(SheetTail(), "  </Table>\r\n </Worksheet>\r\n");
  EXPECT_TRUE(SheetHead("a&b", "<t>", "Date", "80").starts_with(" <Worksheet ss:Name=\"a&amp;b\">\r\n"));
}

TEST(Workbook, SheetNamesAreOnesSpreadsheetsAccept) {
  struct Row {
    const char* name;
    const char* expected;
  };
  // Characters that sheet names may not hold become underscores, and an empty name gets a default.
  // The limit is 31 bytes: in the last row byte 31 is the first half of a two-byte letter, so the
  // cut moves back to 30.
  const Row rows[] = {
      {"sw1", "sw1"},
      {"127.0.0.1:2323", "127.0.0.1_2323"},
      {"a\\b/c?d*e[f]", "a_b_c_d_e_f_"},
      {"", "Sheet1"},
      {"0123456789012345678901234567890123", "0123456789012345678901234567890"},
      {"012345678901234567890123456789\xc3\xa9x", "012345678901234567890123456789"},  // no half of "é"
  };
  for (const Row& r : rows) EXPECT_EQ(SheetNameText(r.name), r.expected) << r.name;
  EXPECT_TRUE(SheetHead("[v6]:23", "t", "Time", "100").starts_with(" <Worksheet ss:Name=\"_v6__23\">"));
}

TEST(Workbook, RowCountGoesToTheSheetJustClosed) {
  std::string wb = GetExcelHeader(ReportAttributes());
  wb += SheetHead("one", "{ExpandedRowCount}", "Time", "100") + SheetTail();
  // Has to follow each sheet before the next one is added; then a single placeholder is open, and
  // the 4 and the 6 each reach their own sheet.
  SetRowCount(wb, 4);
  // Two data rows would give 3+2+1=6, the count set below.
  wb += SheetHead("two", "t", "Date", "100") + TotalRow(2) + SheetTail();
  SetRowCount(wb, 6);
  EXPECT_NE(wb.find("ss:Name=\"one\">\r\n  <Table ss:ExpandedColumnCount=\"4\" ss:ExpandedRowCount=\"4\""),
            std::string::npos);
  EXPECT_NE(wb.find("ss:Name=\"two\">\r\n  <Table ss:ExpandedColumnCount=\"4\" ss:ExpandedRowCount=\"6\""),
            std::string::npos);
  EXPECT_EQ(wb.find("{ExpandedRowCount}"), std::string::npos) << "a title cannot pose as the placeholder";

  // The header ends with the styles, so the closing line alone completes a workbook without
  // sheets.
  const std::string empty = GetExcelHeader(ReportAttributes()) + std::string(kClosingLine);
  EXPECT_TRUE(empty.ends_with("  </Style>\r\n </Styles>\r\n</Workbook>"))
      << "no CR LF after the closing line";
}
