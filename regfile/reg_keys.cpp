/*
 * Turns key texts into a hive and a path below it, and hives into their names and stores.
 * ParseRootedKey hands the part before the first backslash to ParseHive; nothing here opens a key.
 */
#include "regfile/reg_keys.h"

#include "support/text.h"

namespace RegFile {

using Platform::ERegistryError;

uint32_t DwordOf(std::string_view data) {
  uint32_t v = 0;
  // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
  // higher bits. The bytes 01 02 give 0x0201, which is 513.
  for (size_t i = 0; i < 4 && i < data.size(); ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return v;
}

bool ParseHive(std::string_view name, tRegHive& hive) {
  if (LarkspanLib::SameText(name, "HKEY_LOCAL_MACHINE") || LarkspanLib::SameText(name, "HKLM")) {
    hive = tRegHive::rhMachine;
    return true;
  }
  if (LarkspanLib::SameText(name, "HKEY_CURRENT_USER") || LarkspanLib::SameText(name, "HKCU")) {
    hive = tRegHive::rhUser;
    return true;
  }
  return false;
}

const char* HiveName(tRegHive hive) {
  return hive == tRegHive::rhMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

Platform::RegistryStore& HiveStore(Platform::tPlatform& p, tRegHive hive) {
  return hive == tRegHive::rhMachine ? *p.Machine : *p.User;
}

std::string KeyTooDeep(std::string_view path) {
  int depth = 0;
  // Counts the first character of each name, so "\A\\B" is 2 deep and "\" is 0.
  for (size_t at = 0; at < path.size(); ++at)
    if (path[at] != '\\' && (at == 0 || path[at - 1] == '\\')) ++depth;
  if (depth <= kMaxKeyDepth) return "";
  return "the key is " + std::to_string(depth) + " levels deep; a key path has at most " +
         std::to_string(kMaxKeyDepth);
}

tRootedKey ParseRootedKey(const std::string& text) {
  tRootedKey key;
  size_t slash = text.find('\\');
  // Without a backslash, substr takes the whole text: "HKCU" becomes the user hive with path "\".
  if (!ParseHive(std::string_view(text).substr(0, slash), key.Hive))
    throw ERegistryError("Invalid key name: " + text + " (it begins with HKLM\\ or HKCU\\)");
  key.sPath = slash == std::string::npos ? "\\" : text.substr(slash);
  return key;
}

}  // namespace RegFile
