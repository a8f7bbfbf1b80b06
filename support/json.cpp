#include "support/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace LarkspanLib {

namespace {

// Length of the valid UTF-8 sequence starting at text[i]; 0 when there is none.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
  return n;
}

}  // namespace

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (size_t n = Utf8Length(text, i)) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    }
    char esc[8];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

TJsonObject& TJsonObject::Raw(std::string_view name, const std::string& json) {
  if (!sBody.empty()) sBody += ",";
  sBody += JsonText(name) + ":" + json;
  return *this;
}

TJsonObject& TJsonObject::Text(std::string_view name, std::string_view value) { return Raw(name, JsonText(value)); }

TJsonObject& TJsonObject::Int(std::string_view name, int64_t value) { return Raw(name, std::to_string(value)); }

TJsonObject& TJsonObject::Real(std::string_view name, double value) {
  if (!std::isfinite(value)) return Raw(name, "null");
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return Raw(name, ec == std::errc() ? std::string(buf, end) : "null");
}

TJsonObject& TJsonObject::Bool(std::string_view name, bool value) { return Raw(name, value ? "true" : "false"); }

}  // namespace LarkspanLib
