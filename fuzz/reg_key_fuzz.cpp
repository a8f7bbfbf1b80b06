// The key paths and value types of larkspanctl's reg commands: a key as "reg" takes it
// (ParseRootedKey), then "reg add" of a value name, type and data into the stores (inside
// an update that is undone), read back with "reg query" as a terminal shows it.
//
// Input: four fields separated by NULs, as four arguments of a command line: the key, the
// value name, the type, the data. Checks: a key is parsed or refused with ERegistryError,
// and a parsed one names a hive and a path from its root; a value is written or refused
// with ERegistryError and nothing else, and a written one reads back as its type says
// (text as given, REG_BINARY as the bytes of its hex digits, REG_DWORD as its number);
// the query for a terminal shows no control character.
#include <algorithm>

#include "fuzz_support.h"
#include "platform/registry.h"
#include "regfile/reg_command.h"
#include "regfile/reg_keys.h"
#include "support/text.h"
#include "support/utf8.h"

namespace {

// The bytes of an even number of hex digits.
std::string FromHex(const std::string& digits) {
  std::string bytes;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// True when the text holds a C0 control other than LF, DEL, or a C1 control (as one byte
// or in its UTF-8 form).
bool HasControls(std::string_view shown) {
  for (size_t i = 0; i < shown.size();) {
    const LarkspanLib::tUtf8Char ch = LarkspanLib::DecodeUtf8(shown, i);
    if ((ch.iCode < 0x20 && ch.iCode != '\n') || (ch.iCode >= 0x7F && ch.iCode <= 0x9F)) return true;
    i += ch.iLength;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::InputReader in(data, size);
  const std::string keyText(in.Field());
  const std::string name(in.Field());
  const std::string type(in.Field());
  const std::string valueData(in.Field());

  RegFile::tRootedKey key;
  try {
    key = RegFile::ParseRootedKey(keyText);
  } catch (const Platform::ERegistryError& e) {
    FUZZ_CHECK(std::string(e.what()).starts_with("Invalid key name: "), e.what());
    return 0;
  }
  FUZZ_CHECK(!key.sPath.empty() && key.sPath[0] == '\\', key.sPath);
  const std::string hive = keyText.substr(0, keyText.find('\\'));
  FUZZ_CHECK((key.Hive == RegFile::tRegHive::rhMachine) ==
             (LarkspanLib::SameText(hive, "HKLM") || LarkspanLib::SameText(hive, "HKEY_LOCAL_MACHINE")));

  Platform::tPlatform& p = Fuzz::FuzzPlatform::Get().Bundle();
  Fuzz::RolledBack rolledBack(p);
  try {
    RegFile::RegAdd(p, key, name, type, valueData);
  } catch (const Platform::ERegistryError&) {
    FUZZ_CHECK(!RegFile::RegValueExists(p, key, name));
    return 0;
  }
  FUZZ_CHECK(RegFile::RegValueExists(p, key, name));
  Platform::TRegistry reg(RegFile::HiveStore(p, key.Hive));
  FUZZ_CHECK(reg.OpenKey(key.sPath, false));
  const std::string t = LarkspanLib::LowerCase(type.empty() ? "REG_SZ" : type);
  const Platform::TRegDataType stored = reg.GetDataType(name);
  if (t == "reg_sz") {
    FUZZ_CHECK(stored == Platform::TRegDataType::rdString && reg.ReadString(name) == valueData);
  } else if (t == "reg_expand_sz") {
    FUZZ_CHECK(stored == Platform::TRegDataType::rdExpandString && reg.ReadString(name) == valueData);
  } else if (t == "reg_binary") {
    FUZZ_CHECK(stored == Platform::TRegDataType::rdBinary && valueData.size() % 2 == 0);
    FUZZ_CHECK(reg.ReadBinaryData(name) == FromHex(valueData));
  } else {
    FUZZ_CHECK(t == "reg_dword" && stored == Platform::TRegDataType::rdInteger, type);
    const bool hex =
        valueData.size() > 2 && valueData[0] == '0' && (valueData[1] == 'x' || valueData[1] == 'X');
    const unsigned long long expected =
        std::stoull(hex ? valueData.substr(2) : valueData, nullptr, hex ? 16 : 10);
    std::string bytes;
    for (const Platform::tRegValue& v : reg.ReadAllValues())
      if (LarkspanLib::SameText(v.sName, name)) bytes = v.sData;
    FUZZ_CHECK(expected <= 0xFFFFFFFFull && RegFile::DwordOf(bytes) == expected);
  }
  // The listing a terminal gets holds no control character of a name or a text.
  const std::string shown = RegFile::RegQuery(p, key, name, true);
  FUZZ_CHECK(!HasControls(shown), LarkspanLib::EscapeControls(shown));
  return 0;
}
