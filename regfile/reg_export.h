// "reg export": a key with everything below it as a registration file of version 5.00.
#pragma once

#include <string>

#include "platform/platform.h"
#include "regfile/reg_keys.h"

namespace RegFile {

// The key with all its values and subkeys as a registration file of version 5.00:
// UTF-16LE with a byte-order mark, CR LF line ends; keys in pre-order, subkeys and values
// in name order; strings as "...", binary as hex:, expandable strings as hex(2):, strings
// holding CR, LF or NUL as hex(1):, DWORDs as dword:. Cost grows with the size of the text
// written, however deep the tree. Raises ERegistryError when the key is missing or the
// store cannot be read.
std::string ExportRegText(Platform::tPlatform& p, const tRootedKey& key);
// The same text written into a file as it is made, in pieces of about 1 MiB, so that a
// large tree never sits in memory; a plain file is replaced whole once the text is complete
// (LarkspanLib::FileWriter), so that nobody ever reads a part of it. A new file gets mode
// 0600 (it holds the stored password bytes). Raises ERegistryError when the key is missing
// or the store cannot be read, LarkspanLib::EInOutError when the file cannot be written;
// either way a plain file stays as it was. Returns the number of keys written.
int RegExport(Platform::tPlatform& p, const tRootedKey& key, const std::string& fileName);

}  // namespace RegFile
