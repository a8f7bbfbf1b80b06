/*
 * Lists, writes, tests and deletes registry values for the command line. Each routine opens a
 * TRegistry on the store of the key's hive and then the key itself without creating it; what a
 * missing key means is up to the routine: an error for RegQuery, a key to create for RegAdd, false
 * for the other two. RegAdd checks type, data and key depth before it touches the store, so that
 * refused input leaves no empty key behind.
 */
#include "regfile/reg_command.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "support/text.h"

namespace RegFile {

using Platform::ERegistryError;
using Platform::tPlatform;
using Platform::TRegDataType;
using Platform::TRegistry;
using Platform::tRegValue;

namespace {

// Orders names with case ignored, so names differing only in case count as equal; the unnamed
// value comes first.
bool NameLess(const std::string& a, const std::string& b) {
  return LarkspanLib::LowerCase(a) < LarkspanLib::LowerCase(b);
}

}  // namespace

std::string RegQuery(tPlatform& p, const tRootedKey& key, const std::optional<std::string>& valueName,
                     bool escapeControlChars) {
  auto shown = [escapeControlChars](std::string_view text) {
    return escapeControlChars ? LarkspanLib::EscapeControls(text) : std::string(text);
  };
  TRegistry reg(HiveStore(p, key.Hive));
  if (!reg.OpenKey(key.sPath, false)) throw ERegistryError(kKeyNotFound);
  std::string full = shown(HiveName(key.Hive) + reg.CurrentPath());
  std::vector<tRegValue> values = reg.ReadAllValues();
  std::sort(values.begin(), values.end(),
            [](const tRegValue& a, const tRegValue& b) { return NameLess(a.sName, b.sName); });
  // No `valueName` lists everything, while an empty one asks for the unnamed value, which the
  // listing shows as "(Default)".
  if (valueName) {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const tRegValue& v) { return LarkspanLib::SameText(v.sName, *valueName); });
    if (it == values.end()) throw ERegistryError(kKeyNotFound);
    // The braces copy the value before the assignment discards the vector's old elements, `it`
    // among them.
    values = {*it};
  }
  std::ostringstream out;
  out << "\n" << full << "\n";
  for (const tRegValue& v : values) {
    out << "    " << (v.sName.empty() ? "(Default)" : shown(v.sName)) << "    " << RegTypeName(v.Type)
        << "    ";
    switch (v.Type) {
      case TRegDataType::rdString:
      case TRegDataType::rdExpandString:
        out << shown(v.sData);
        break;
      case TRegDataType::rdInteger: {
        // Room enough: the longest text, 0xffffffff, takes 10 characters and the closing NUL.
        char text[16];
        snprintf(text, sizeof text, "0x%x", DwordOf(v.sData));
        out << text;
        break;
      }
      case TRegDataType::rdBinary:
      case TRegDataType::rdUnknown:
        out << LarkspanLib::HexText(v.sData);
        break;
    }
    out << "\n";
  }
  if (!valueName) {
    std::vector<std::string> subkeys = reg.GetKeyNames();
    if (!subkeys.empty()) out << "\n";
    for (const std::string& sub : subkeys) out << full << "\\" << shown(sub) << "\n";
  }
  return out.str();
}

void RegAdd(tPlatform& p, const tRootedKey& key, const std::string& valueName, const std::string& typeName,
            const std::string& data) {
  std::string type = typeName.empty() ? "REG_SZ" : typeName;
  std::string binary;
  uint32_t dword = 0;
  if (LarkspanLib::SameText(type, "REG_BINARY")) {
    if (data.size() % 2 != 0 ||
        !std::all_of(data.begin(), data.end(), [](char c) { return LarkspanLib::HexDigitValue(c) >= 0; }))
      throw ERegistryError("Invalid binary data: an even number of hex digits, as 0a1bff");
    // Two digits make one byte: "0a1b" gives 0x0A, 0x1B. Empty data passes the check too and is
    // written as a value of no bytes.
    for (size_t i = 0; i < data.size(); i += 2)
      binary.push_back(static_cast<char>(LarkspanLib::HexDigitValue(data[i]) * 16 +
                                         LarkspanLib::HexDigitValue(data[i + 1])));
  } else if (LarkspanLib::SameText(type, "REG_DWORD")) {
    // A bare "0x" is too short to count as hex; it is then read as decimal and refused for its
    // "x".
    bool hex = data.size() > 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X');
    std::string digits = hex ? data.substr(2) : data;
    // The length limit keeps std::stoull from overflowing, and the digit check keeps it from
    // raising on text that is no number. Ten decimal digits can still exceed a DWORD, as
    // 9999999999 does, hence the range check below. Leading zeros count towards the limit.
    bool ok = !digits.empty() && digits.size() <= (hex ? 8u : 10u) &&
              std::all_of(digits.begin(), digits.end(), [&](char c) {
                return hex ? LarkspanLib::HexDigitValue(c) >= 0 : (c >= '0' && c <= '9');
              });
    unsigned long long v = ok ? std::stoull(digits, nullptr, hex ? 16 : 10) : 0;
    if (!ok || v > 0xFFFFFFFFull)
      throw ERegistryError("Invalid DWORD data: a number from 0 to 4294967295 (or 0x0 to 0xffffffff)");
    dword = static_cast<uint32_t>(v);
  } else if (!LarkspanLib::SameText(type, "REG_SZ") && !LarkspanLib::SameText(type, "REG_EXPAND_SZ")) {
    throw ERegistryError("Invalid type " + type + " (REG_SZ, REG_EXPAND_SZ, REG_BINARY or REG_DWORD)");
  }
  if (const std::string why = KeyTooDeep(key.sPath); !why.empty())
    throw ERegistryError("Invalid key name: " + why);
  TRegistry reg(HiveStore(p, key.Hive));
  // The second OpenKey both makes the new key the current one for the writes below and shows
  // whether CreateKey succeeded, as its own result is not looked at.
  if (!reg.OpenKey(key.sPath, false)) {
    reg.CreateKey(key.sPath);
    if (!reg.OpenKey(key.sPath, false)) throw ERegistryError("Failed to create key " + key.sPath);
  }
  if (LarkspanLib::SameText(type, "REG_BINARY"))
    reg.WriteBinaryData(valueName, binary.data(), binary.size());
  else if (LarkspanLib::SameText(type, "REG_DWORD"))
    reg.WriteInteger(valueName, dword);
  else if (LarkspanLib::SameText(type, "REG_EXPAND_SZ"))
    reg.WriteExpandString(valueName, data);
  else
    reg.WriteString(valueName, data);
}

bool RegValueExists(tPlatform& p, const tRootedKey& key, const std::string& valueName) {
  TRegistry reg(HiveStore(p, key.Hive));
  // The key must be open before ValueExists is asked; a missing key gives false, not an error.
  return reg.OpenKey(key.sPath, false) && reg.ValueExists(valueName);
}

bool RegDelete(tPlatform& p, const tRootedKey& key, const std::string& valueName) {
  TRegistry reg(HiveStore(p, key.Hive));
  if (!reg.OpenKey(key.sPath, false)) return false;
  return reg.DeleteValue(valueName);
}

}  // namespace RegFile
