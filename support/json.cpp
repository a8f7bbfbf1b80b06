/*
 * Builds JSON text by appending to one string. Each typed method of JsonObject turns its value
 * into finished JSON and hands it to Raw, which adds the comma, the quoted name and the colon and
 * returns the object for chaining. Names go through JsonText as values do; a name added twice
 * appears twice.
 */
#include "support/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "support/utf8.h"

namespace LarkspanLib {

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const tUtf8Char ch = DecodeUtf8(text, i);
      if (ch.bValid) {
        out.append(text.substr(i, ch.iLength));
        i += ch.iLength;
        continue;
      }
    }
    char esc[8];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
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

JsonObject& JsonObject::Raw(std::string_view name, const std::string& json) {
  if (!sBody.empty()) sBody += ",";
  sBody += JsonText(name) + ":" + json;
  return *this;
}

JsonObject& JsonObject::Text(std::string_view name, std::string_view value) {
  return Raw(name, JsonText(value));
}

JsonObject& JsonObject::Int(std::string_view name, int64_t value) { return Raw(name, std::to_string(value)); }

JsonObject& JsonObject::Real(std::string_view name, double value) {
  if (!std::isfinite(value)) return Raw(name, "null");
  char buf[32];
  // to_chars ignores the locale, so the decimal point stays a dot as JSON requires.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return Raw(name, ec == std::errc() ? std::string(buf, end) : "null");
}

JsonObject& JsonObject::Bool(std::string_view name, bool value) {
  return Raw(name, value ? "true" : "false");
}

}  // namespace LarkspanLib
