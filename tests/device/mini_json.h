// A small JSON reader for the test fixtures' case files (objects, arrays, texts, numbers,
// true/false/null). Raises std::runtime_error on malformed input.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace MiniJson {

// Turns a JSON text into a tree of Value nodes, in one pass from left to right with no
// backtracking. Parse builds a Parser on the text, and ParseValue looks at the next character to
// choose the kind of value, calling itself for members and items. All of the Parser's methods
// share the position i, and each leaves it just past what it consumed. A Value fills only the
// member that matches its kind; the others stay empty.
struct Value {
  enum Kind { Null, Bool, Number, Text, Array, Object } kind = Null;
  bool b = false;
  std::string number;  // as written, so that 64-bit integers keep every digit
  std::string text;
  std::vector<Value> items;
  std::map<std::string, Value> fields;

  bool IsNull() const { return kind == Null; }
  // Unlike the map's own [], a missing key throws and adds nothing. A Value that is not an object
  // has no fields, so any key throws there too.
  const Value& operator[](const std::string& key) const {
    auto it = fields.find(key);
    if (it == fields.end()) throw std::runtime_error("no field " + key);
    return it->second;
  }
  // Converts on demand and stops at the first character that cannot continue an integer: "1e3"
  // gives 1. On a value of another kind, number is empty and stoll throws std::invalid_argument.
  int64_t Int() const { return std::stoll(number); }
};

class Parser {
 public:
  explicit Parser(const std::string& s) : t(s) {}
  Value Parse() {
    Value v = ParseValue();
    Blanks();
    // Only blanks may follow the value: "1 2" fails here with i at the 2.
    if (i != t.size()) Fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void Fail(const char* why) {
    throw std::runtime_error(std::string("JSON: ") + why + " at " + std::to_string(i));
  }
  void Blanks() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  }
  // Moves i only on a full match, so the caller can try the next word from the same place.
  bool Take(const char* word) {
    std::string w(word);
    if (t.compare(i, w.size(), w) == 0) {
      i += w.size();
      return true;
    }
    return false;
  }
  std::string ParseText() {
    // At the end of the text t[i] reads as '\0', which fails this test like any wrong character.
    if (t[i] != '"') Fail("text expected");
    ++i;
    std::string out;
    while (i < t.size() && t[i] != '"') {
      char c = t[i++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= t.size()) Fail("bad escape");
      char e = t[i++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (i + 4 > t.size()) Fail("bad \\u");
          unsigned code = static_cast<unsigned>(std::stoul(t.substr(i, 4), nullptr, 16));
          i += 4;
          // Writes the code as UTF-8 in one to three bytes: 00E9 becomes C3 A9, 20AC becomes E2 82
          // AC.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default:
          // The quote, backslash and slash stand for themselves after a backslash.
          out += e;
      }
    }
    if (i >= t.size()) Fail("unterminated text");
    ++i;
    return out;
  }
  Value ParseValue() {
    Blanks();
    if (i >= t.size()) Fail("value expected");
    Value v;
    char c = t[i];
    if (c == '{') {
      v.kind = Value::Object;
      ++i;
      Blanks();
      // Tested before the loop, which demands a key first.
      if (t[i] == '}') return ++i, v;
      for (;;) {
        Blanks();
        std::string key = ParseText();
        Blanks();
        if (t[i++] != ':') Fail("':' expected");
        // A repeated key keeps its last value.
        v.fields[key] = ParseValue();
        Blanks();
        if (t[i] == ',') {
          ++i;
          continue;
        }
        if (t[i] == '}') {
          ++i;
          return v;
        }
        Fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      v.kind = Value::Array;
      ++i;
      Blanks();
      if (t[i] == ']') return ++i, v;
      for (;;) {
        v.items.push_back(ParseValue());
        Blanks();
        if (t[i] == ',') {
          ++i;
          continue;
        }
        if (t[i] == ']') {
          ++i;
          return v;
        }
        Fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      v.kind = Value::Text;
      v.text = ParseText();
      return v;
    }
    if (Take("true")) {
      v.kind = Value::Bool;
      v.b = true;
      return v;
    }
    if (Take("false")) {
      v.kind = Value::Bool;
      return v;
    }
    if (Take("null")) return v;
    size_t start = i;
    while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '-' || t[i] == '+' ||
                            t[i] == '.' || t[i] == 'e' || t[i] == 'E'))
      ++i;
    if (i == start) Fail("value expected");
    v.kind = Value::Number;
    v.number = t.substr(start, i - start);
    return v;
  }

  // A reference, not a copy: the text must outlive the Parser.
  const std::string& t;
  size_t i = 0;
};

inline Value Parse(const std::string& text) { return Parser(text).Parse(); }

}  // namespace MiniJson
