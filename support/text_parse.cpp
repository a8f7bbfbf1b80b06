/*
 * Cuts a piece out of a text between two markers and reads floating-point numbers written with the
 * locale's decimal separator. IsFloat and SafeStrToFloat both rest on ParseFloat, so they agree on
 * what a number is.
 */
#include "support/text_parse.h"

#include <charconv>
#include <clocale>
#include <cmath>

namespace LarkspanLib {

std::string ExtractBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker) {
  size_t start = text.find(startMarker);  // an empty marker is found at 0
  if (start == std::string_view::npos) return std::string();
  std::string_view rest = text.substr(start + startMarker.size());
  // An empty or absent end marker leaves everything after the start marker as the result.
  if (!endMarker.empty()) {
    size_t end = rest.find(endMarker);
    if (end != std::string_view::npos) rest = rest.substr(0, end);
  }
  return std::string(rest);
}

namespace {

char DecimalSeparator() {
  const std::lconv* lc = std::localeconv();
  return lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
}

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Checks the grammar and rewrites the number with '.' as the decimal point for from_chars.
bool ParseFloat(std::string_view text, double& value) {
  // With a comma as separator, "+1,5e3" is rewritten to "1.5e3" and gives 1500. The leading plus
  // is left out because from_chars does not take one.
  const char sep = DecimalSeparator();
  size_t i = 0, n = text.size();
  while (i < n && Blank(text[i])) ++i;
  while (n > i && Blank(text[n - 1])) --n;
  std::string plain;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') plain += '-';
    ++i;
  }
  size_t digits = 0;
  while (i < n && Digit(text[i])) plain += text[i++], ++digits;
  if (i < n && text[i] == sep) {
    plain += '.';
    ++i;
    while (i < n && Digit(text[i])) plain += text[i++], ++digits;
  }
  // Digits on either side of the separator are enough, so "5." and ".5" pass, while a lone
  // separator or "e5" fails here.
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    size_t expDigits = 0;
    while (i < n && Digit(text[i])) plain += text[i++], ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  // A number beyond the range of double, such as 1e999, has the right form but fails here.
  auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  return ec == std::errc() && ptr == plain.data() + plain.size() && std::isfinite(value);
}

}  // namespace

bool IsFloat(std::string_view text) {
  double value = 0;
  return ParseFloat(text, value);
}

double SafeStrToFloat(std::string_view text) {
  double value = 0;
  // A text that does not parse gives the same 0.0 as a real zero; IsFloat tells the two apart.
  return ParseFloat(text, value) ? value : 0.0;
}

}  // namespace LarkspanLib
