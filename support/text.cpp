/*
 * Converts between integers and text, trims and compares texts, and makes bytes printable as hex
 * or escapes. The routines keep no state and work on bytes. StrToInt64 and IsInt64Text share
 * ParseInt64, so they accept exactly the same texts and differ only in how they report a bad one.
 * EscapeControls alone looks at whole UTF-8 characters, through DecodeUtf8.
 */
#include "support/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "support/errors.h"
#include "support/utf8.h"

namespace LarkspanLib {

std::string ZeroPad(int64_t n, int width) {
  char buf[48];
  // The precision counts digits and not the sign: -5 with width 3 gives "-005".
  std::snprintf(buf, sizeof buf, "%.*lld", width, static_cast<long long>(n));
  return buf;
}

std::string IntToStr(int64_t n) { return std::to_string(n); }

static bool ParseInt64(std::string_view text, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t end = text.size();
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  std::string_view body = text.substr(i, end - i);
  // from_chars accepts a leading minus but no plus, so the plus is dropped first.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty()) return false;
  size_t digits_from = body[0] == '-' ? 1 : 0;
  if (digits_from == body.size()) return false;
  for (size_t k = digits_from; k < body.size(); ++k)
    if (body[k] < '0' || body[k] > '9') return false;
  // The digits are already checked, so what can still fail here is the range: 9223372036854775808
  // is one too large and gives false.
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  return ec == std::errc() && ptr == body.data() + body.size();
}

int64_t StrToInt64(const std::string& text) {
  int64_t value = 0;
  if (!ParseInt64(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

bool IsInt64Text(std::string_view text) {
  int64_t value = 0;
  return ParseInt64(text, value);
}

std::string Trim(std::string_view text) {
  // The bytes are compared as unsigned; as signed chars, those from 0x80 up would count as below
  // the blank and UTF-8 letters would be trimmed away.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string HexText(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // The high half comes first: 0x1B gives "1", then "B".
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

void AppendHexEscape(std::string& out, unsigned char c) {
  const char* hex = "0123456789abcdef";
  out += "\\x";
  out += hex[c >> 4];
  out += hex[c & 15];
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      AppendHexEscape(out, c);
    } else if (c >= 0x80) {
      const tUtf8Char ch = DecodeUtf8(text, i);
      // A valid character with a code up to 0x9F is a two-byte C1 control: the bytes C2 9B become
      // \xc2\x9b.
      if (ch.bValid && ch.iCode <= 0x9F) {
        AppendHexEscape(out, c);
        AppendHexEscape(out, static_cast<unsigned char>(text[i + 1]));
      } else {
        out.append(text.substr(i, ch.iLength));
      }
      // The whole character is stepped over, since its later bytes may lie in 0x80..0x9F: in C3 80
      // the 80 would otherwise be escaped as a control.
      i += ch.iLength;
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

std::string NumberRanges(std::vector<int> numbers) {
  std::sort(numbers.begin(), numbers.end());
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    // j runs to the last number of the run that starts at i. An equal number ends a run, so {3, 3,
    // 4} gives "3, 3-4".
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text.append(", ");
    text.append(std::to_string(numbers[i]));
    if (j > i) text.append(1, '-').append(std::to_string(numbers[j]));
    i = j;
  }
  return text;
}

}  // namespace LarkspanLib
