// The familiar "reg" commands on the stores: key names with their hive, the query listing,
// adding and deleting a value, and registration files ("Windows Registry Editor Version
// 5.00" and "REGEDIT4") for export and import, so that history can move between a Windows
// machine and this one.
//
// Texts in the store are bytes (UTF-8 in practice). A registration file of version 5.00 is
// UTF-16LE; bytes that are not valid UTF-8 travel as the lone surrogates U+DC80..U+DCFF,
// so every stored byte comes back unchanged on import.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/registry.h"

namespace Platform {

enum class THive { Machine, User };

struct tRootedKey {
  THive Hive = THive::Machine;
  std::string sPath;  // below the hive, with a leading backslash ("\" for the hive's root)
};

// "HKLM\SOFTWARE\\LarkspanSrvc\Interface2", "HKEY_CURRENT_USER\...", "HKCU" (any case).
// The path keeps its backslashes as given. Raises ERegistryError "Invalid key name: ..."
// for another hive.
tRootedKey ParseRootedKey(const std::string& text);

// "HKEY_LOCAL_MACHINE" / "HKEY_CURRENT_USER".
const char* HiveName(THive hive);

// The store of a hive in the bundle.
RegistryStore& HiveStore(TPlatform& p, THive hive);

// The listing of "reg query": a blank line, the key's full name, one line per value
// ("    NAME    REG_TYPE    DATA", binary as upper-case hex digits, a DWORD as 0x..., the
// unnamed value as "(Default)"), then a blank line and the full name of each subkey. With
// `valueName` only that value, and no subkeys. With `escapeControlChars` (the listing goes
// to a terminal) the names, key names and texts show their control characters and NULs as
// LarkspanLib::EscapeControls does; otherwise every byte is given as stored. Raises
// ERegistryError "The system was unable to find the specified registry key or value." when
// the key (or that value) is missing.
std::string RegQuery(TPlatform& p, const tRootedKey& key, const std::optional<std::string>& valueName,
                     bool escapeControlChars = false);

// Writes one value of "reg add", creating the key: typeName REG_SZ (default when empty),
// REG_EXPAND_SZ, REG_BINARY (data: hex digits, no separators) or REG_DWORD (decimal or
// 0x hex). Raises ERegistryError for an unknown type or data that does not fit it, and the
// store's errors.
void RegAdd(TPlatform& p, const tRootedKey& key, const std::string& valueName, const std::string& typeName,
            const std::string& data);

// True when the key holds the value.
bool RegValueExists(TPlatform& p, const tRootedKey& key, const std::string& valueName);

// True when the value existed and was deleted; false when key or value is missing.
bool RegDelete(TPlatform& p, const tRootedKey& key, const std::string& valueName);

// The key with all its values and subkeys as a registration file of version 5.00:
// UTF-16LE with a byte-order mark, CR LF line ends; keys in pre-order, subkeys and values
// in name order; strings as "...", binary as hex:, expandable strings as hex(2):, strings
// holding CR, LF or NUL as hex(1):, DWORDs as dword:. Cost grows with the size of the text
// written, however deep the tree. Raises ERegistryError when the key is missing or the
// store cannot be read.
std::string ExportRegText(TPlatform& p, const tRootedKey& key);
// The same text written into a file as it is made, in pieces of about 1 MiB, so that a
// large tree never sits in memory; a plain file is replaced whole once the text is complete
// (LarkspanLib::TFileWriter), so that nobody ever reads a part of it. A new file gets mode
// 0600 (it holds the stored password bytes). Raises ERegistryError when the key is missing
// or the store cannot be read, LarkspanLib::EInOutError when the file cannot be written;
// either way a plain file stays as it was. Returns the number of keys written.
int RegExport(TPlatform& p, const tRootedKey& key, const std::string& fileName);

// Imports a registration file: version 5.00 in UTF-16LE (with BOM) or UTF-8/ASCII, or
// REGEDIT4; comments (";"), continuation lines ("\" at the end), "name"=- (deletes the
// value). The whole file is checked before anything is written and then written in one
// update per hive: a malformed file raises ERegistryError "<source> line N: <reason>" and
// changes nothing. Cost grows with the file's size (continuation lines and deep trees
// included); memory holds little beyond the file. Returns the number of values written or
// deleted.
int RegImportText(TPlatform& p, const std::string& fileBytes, const std::string& source);
// RegImportText of a file's bytes. Only a regular file of at most 1 GiB is read: a folder
// raises LarkspanLib::EInOutError "<file> is a folder, not a registration file", a device or
// pipe "<file> is not a regular file" (before it is opened: nothing waits on it), a larger
// file "<file> is larger than 1024 MiB, ..."; a file that cannot be opened or read
// EInOutError with the system's reason.
int RegImport(TPlatform& p, const std::string& fileName);

}  // namespace Platform
