// "reg import": a registration file of version 5.00 or REGEDIT4 into the stores, all or
// nothing.
#pragma once

#include <string>

#include "platform/platform.h"
#include "regfile/reg_keys.h"

namespace RegFile {

// Imports a registration file: version 5.00 in UTF-16LE (with BOM) or UTF-8/ASCII, or
// REGEDIT4; comments (";"), continuation lines ("\" at the end), "name"=- (deletes the
// value). The whole file is checked before anything is written and then written in one
// update per hive: a malformed file raises ERegistryError "<source> line N: <reason>" and
// changes nothing. Cost grows with the file's size (continuation lines and deep trees
// included); memory holds little beyond the file. Returns the number of values written or
// deleted.
int RegImportText(Platform::tPlatform& p, const std::string& fileBytes, const std::string& source);
// RegImportText of a file's bytes. Only a regular file of at most 1 GiB is read: a folder
// raises LarkspanLib::EInOutError "<file> is a folder, not a registration file", a device or
// pipe "<file> is not a regular file" (before it is opened: nothing waits on it), a larger
// file "<file> is larger than 1024 MiB, ..."; a file that cannot be opened or read
// EInOutError with the system's reason.
int RegImport(Platform::tPlatform& p, const std::string& fileName);

}  // namespace RegFile
