// The workbook's text escaping: any bytes in the texts a workbook carries (document
// properties, the sheet name, title, caption, column width, text cells) give a well-formed
// XML document, checked by expat inside the harness, and each text reads back from it as
// the rule of report/workbook.h says.
//
// Input: texts separated by NULs: author, last author, created, company, version, sheet
// name, title, caption, width, then one text cell per further field. Checks: expat parses
// the whole workbook; every text reads back as Expected() of it, an oracle written here
// from the rule (not from XmlText); the row count lands in its placeholder; a sheet name
// is a name spreadsheets take; support/utf8's reading of the bytes agrees with the oracle.
#include <expat.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "report/workbook.h"
#include "support/text.h"
#include "support/utf8.h"

namespace {

// The length of the well-formed UTF-8 sequence at text[at] (Unicode's table 3-7, read as
// ranges of each byte), 0 when none begins there; its code point in `code`.
size_t WellFormedAt(std::string_view text, size_t at, uint32_t& code) {
  struct tRow {
    unsigned char lo[4], hi[4];
    size_t n;
  };
  static const tRow kRows[] = {
      {{0x00}, {0x7F}, 1},
      {{0xC2, 0x80}, {0xDF, 0xBF}, 2},
      {{0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}, 3},
      {{0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}, 3},
      {{0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}, 3},
      {{0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}, 3},
      {{0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}, 4},
      {{0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}, 4},
      {{0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, 4},
  };
  for (const tRow& r : kRows) {
    if (text.size() - at < r.n) continue;
    bool fits = true;
    for (size_t k = 0; k < r.n && fits; ++k) {
      const unsigned char b = static_cast<unsigned char>(text[at + k]);
      fits = b >= r.lo[k] && b <= r.hi[k];
    }
    if (!fits) continue;
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    code = r.n == 1 ? lead : lead & (0x7F >> r.n);
    for (size_t k = 1; k < r.n; ++k) code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return r.n;
  }
  return 0;
}

// What a text reads as from the workbook: tab, CR and LF kept (as references), other C0
// controls, U+FFFE and U+FFFF as "?", a byte that begins no well-formed sequence as its
// Latin-1 character (encoded by support/utf8, which has tests of its own), everything
// else itself.
std::string Expected(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    const size_t n = WellFormedAt(text, i, code);
    if (n == 0) {
      LarkspanLib::AppendUtf8(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE || code == 0xFFFF)
      out += '?';
    else
      out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

bool WellFormed(std::string_view text) {
  uint32_t code = 0;
  for (size_t i = 0, n; i < text.size(); i += n)
    if ((n = WellFormedAt(text, i, code)) == 0) return false;
  return true;
}

// What expat saw of the workbook.
struct tSeen {
  std::vector<std::string> Properties;  // Author .. Version, in order
  std::string sSheetName, sRowCount;
  std::vector<std::string> Widths;  // of columns 3 and 4
  std::vector<std::string> Data;    // every Data element's text, in order
  std::string* pText = nullptr;     // the element whose text is being read
  int iWorksheets = 0;
};

const char* Attribute(const XML_Char** attrs, const char* name) {
  for (size_t i = 0; attrs[i]; i += 2)
    if (std::string_view(attrs[i]) == name) return attrs[i + 1];
  return nullptr;
}

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attrs) {
  tSeen& s = *static_cast<tSeen*>(user);
  const std::string_view n(name);
  if (n == "Author" || n == "LastAuthor" || n == "Created" || n == "Company" || n == "Version") {
    s.pText = &s.Properties.emplace_back();
  } else if (n == "Data") {
    s.pText = &s.Data.emplace_back();
  } else if (n == "Worksheet") {
    ++s.iWorksheets;
    if (const char* v = Attribute(attrs, "ss:Name")) s.sSheetName = v;
  } else if (n == "Table") {
    if (const char* v = Attribute(attrs, "ss:ExpandedRowCount")) s.sRowCount = v;
  } else if (n == "Column") {
    const char* index = Attribute(attrs, "ss:Index");
    if (index && (std::string_view(index) == "3" || std::string_view(index) == "4"))
      s.Widths.emplace_back(Attribute(attrs, "ss:Width"));
  }
}

void XMLCALL OnEnd(void* user, const XML_Char*) { static_cast<tSeen*>(user)->pText = nullptr; }

void XMLCALL OnText(void* user, const XML_Char* text, int length) {
  tSeen& s = *static_cast<tSeen*>(user);
  if (s.pText) s.pText->append(text, static_cast<size_t>(length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::InputReader in(data, size);
  std::vector<std::string> fields;
  for (int i = 0; i < 9; ++i) fields.emplace_back(in.Field());
  std::vector<std::string> cells;
  while (!in.Rest().empty()) cells.emplace_back(in.Field());

  // support/utf8 reads the bytes as the oracle does.
  for (const std::string& f : fields) FUZZ_CHECK(LarkspanLib::IsValidUtf8(f) == WellFormed(f));

  Report::tExcelAttributes attrs{fields[0], fields[1], fields[2], fields[3], fields[4]};
  std::string wb = Report::GetExcelHeader(attrs);
  FUZZ_CHECK(!wb.empty());
  wb += Report::SheetHead(fields[5], fields[6], fields[7], fields[8]);
  for (const std::string& cell : cells)
    wb += Report::RowStart() + Report::RowNumberCell() + Report::TextCell(cell) + Report::FormulaCell("1") +
          Report::FormulaCell("2") + Report::RowEnd();
  const int64_t rows = static_cast<int64_t>(cells.size()) + 4;
  wb += Report::TotalRow(static_cast<int64_t>(cells.size()));
  wb += Report::SheetTail();
  Report::SetRowCount(wb, rows);
  wb += Report::kClosingLine;

  tSeen seen;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &seen);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  const bool parsed = XML_Parse(parser, wb.data(), static_cast<int>(wb.size()), 1) == XML_STATUS_OK;
  const std::string why = parsed ? ""
                                 : std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                                       std::to_string(XML_GetCurrentLineNumber(parser));
  XML_ParserFree(parser);
  FUZZ_CHECK(parsed, why);

  FUZZ_CHECK(seen.Properties.size() == 5);
  for (size_t i = 0; i < 5; ++i)
    FUZZ_CHECK(seen.Properties[i] == Expected(fields[i]), LarkspanLib::EscapeControls(seen.Properties[i]));
  FUZZ_CHECK(seen.iWorksheets == 1 && seen.sRowCount == std::to_string(rows), seen.sRowCount);
  FUZZ_CHECK(seen.Widths.size() == 2 && seen.Widths[0] == Expected(fields[8]) &&
             seen.Widths[1] == seen.Widths[0]);
  // The sheet name: at most 31 bytes, none of : \ / ? * [ ], never cut inside a character.
  const std::string sheetName = Report::SheetNameText(fields[5]);
  FUZZ_CHECK(!sheetName.empty() && sheetName.size() <= 31 &&
             sheetName.find_first_of(":\\/?*[]") == std::string::npos);
  FUZZ_CHECK(!WellFormed(fields[5]) || WellFormed(sheetName), LarkspanLib::EscapeControls(sheetName));
  FUZZ_CHECK(seen.sSheetName == Expected(sheetName));
  // The title, the caption's row ("#", caption, "In Bytes", "Out Bytes"), then the cells.
  // Each row: its text cell and two formula cells with empty data; the total row two more.
  FUZZ_CHECK(seen.Data.size() == 5 + 3 * cells.size() + 2);
  FUZZ_CHECK(seen.Data[0] == Expected(fields[6]) && seen.Data[1] == "#" &&
             seen.Data[2] == Expected(fields[7]));
  for (size_t i = 0; i < cells.size(); ++i)
    FUZZ_CHECK(seen.Data[5 + 3 * i] == Expected(cells[i]), LarkspanLib::EscapeControls(seen.Data[5 + 3 * i]));
  return 0;
}
