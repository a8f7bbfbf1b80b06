#include "regfile/reg_keys.h"

#include "support/text.h"

namespace RegFile {

using Platform::ERegistryError;

uint32_t DwordOf(std::string_view data) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < data.size(); ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return v;
}

bool ParseHive(std::string_view name, THive& hive) {
  if (LarkspanLib::SameText(name, "HKEY_LOCAL_MACHINE") || LarkspanLib::SameText(name, "HKLM")) {
    hive = THive::Machine;
    return true;
  }
  if (LarkspanLib::SameText(name, "HKEY_CURRENT_USER") || LarkspanLib::SameText(name, "HKCU")) {
    hive = THive::User;
    return true;
  }
  return false;
}

const char* HiveName(THive hive) {
  return hive == THive::Machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

Platform::RegistryStore& HiveStore(Platform::TPlatform& p, THive hive) {
  return hive == THive::Machine ? *p.Machine : *p.User;
}

std::string KeyTooDeep(std::string_view path) {
  int depth = 0;
  for (size_t at = 0; at < path.size(); ++at)
    if (path[at] != '\\' && (at == 0 || path[at - 1] == '\\')) ++depth;
  if (depth <= kMaxKeyDepth) return "";
  return "the key is " + std::to_string(depth) + " levels deep; a key path has at most " +
         std::to_string(kMaxKeyDepth);
}

tRootedKey ParseRootedKey(const std::string& text) {
  tRootedKey key;
  size_t slash = text.find('\\');
  if (!ParseHive(std::string_view(text).substr(0, slash), key.Hive))
    throw ERegistryError("Invalid key name: " + text + " (it begins with HKLM\\ or HKCU\\)");
  key.sPath = slash == std::string::npos ? "\\" : text.substr(slash);
  return key;
}

}  // namespace RegFile
