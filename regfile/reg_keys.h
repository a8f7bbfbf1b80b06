// The names the reg commands share: hives, keys with their hive ("HKLM\SOFTWARE\..."),
// the texts every command says, and the number a REG_DWORD holds.
//
// The reg commands (reg_command.h, reg_export.h, reg_import.h) are what larkspanctl's
// "reg" offers on the stores: the familiar query, add and delete, and registration files
// ("Windows Registry Editor Version 5.00" and "REGEDIT4") for export and import, so that
// history can move between a Windows machine and this one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/registry.h"

namespace RegFile {

enum class tRegHive { rhMachine, rhUser };

struct tRootedKey {
  tRegHive Hive = tRegHive::rhMachine;
  std::string sPath;  // below the hive, with a leading backslash ("\" for the hive's root)
};

// "HKLM\SOFTWARE\\LarkspanSrvc\Interface2", "HKEY_CURRENT_USER\...", "HKCU" (any case).
// The path keeps its backslashes as given. Raises ERegistryError "Invalid key name: ..."
// for another hive.
tRootedKey ParseRootedKey(const std::string& text);

// How deep keys nest below a hive, at most, as the system's registry allows.
inline constexpr int kMaxKeyDepth = 512;

// "the key is N levels deep; a key path has at most 512" when `path` (below a hive; backslashes
// in a row count as one) nests deeper than kMaxKeyDepth, else "".
std::string KeyTooDeep(std::string_view path);

// True (and `hive` set) when `name` is a hive's long or short name, in any case.
bool ParseHive(std::string_view name, tRegHive& hive);

// "HKEY_LOCAL_MACHINE" / "HKEY_CURRENT_USER".
const char* HiveName(tRegHive hive);

// The store of a hive in the bundle.
Platform::RegistryStore& HiveStore(Platform::tPlatform& p, tRegHive hive);

// What a reg command says of a key or value that is not there.
inline constexpr const char* kKeyNotFound =
    "The system was unable to find the specified registry key or value.";

// The first line of a registration file: version 5.00 (UTF-16LE) and REGEDIT4 (bytes).
inline constexpr const char* kRegHeader5 = "Windows Registry Editor Version 5.00";
inline constexpr const char* kRegHeader4 = "REGEDIT4";

// The number of a REG_DWORD's data: four bytes, least significant first (missing ones 0).
uint32_t DwordOf(std::string_view data);

}  // namespace RegFile
