// Writing JSON: one object per call site, fields in the order they are added. Texts are
// bytes in the locale's encoding: valid UTF-8 passes through, any other byte (a bad byte by
// the rule of support/utf8.h) is written as the character of the same code (\u00XX), so
// that the output is always valid JSON in valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace LarkspanLib {

// The text as a quoted JSON string.
std::string JsonText(std::string_view text);

class JsonObject {
 public:
  JsonObject& Text(std::string_view name, std::string_view value);
  JsonObject& Int(std::string_view name, int64_t value);
  JsonObject& Real(std::string_view name, double value);  // shortest exact form; non-finite as null
  JsonObject& Bool(std::string_view name, bool value);
  // "{...}" on one line.
  std::string Str() const { return "{" + sBody + "}"; }

 private:
  JsonObject& Raw(std::string_view name, const std::string& json);
  std::string sBody;
};

}  // namespace LarkspanLib
