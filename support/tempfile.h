// New files in the temporary folder.
#pragma once

#include <string>

namespace LarkspanLib {

// The temporary folder: $TMPDIR when set, else /tmp; ends in "/".
std::string TempFolderPath();

// A new, unique file in the temporary folder whose name ends in `extension` (with its dot,
// e.g. ".txt"). The file is created at once, empty, with mode 0600 (mkstemps), so nobody
// can take the name between choosing and creating it. Raises EInOutError (with the folder
// and the OS message) when no file can be created.
std::string MakeTempFileName(const std::string& extension);

}  // namespace LarkspanLib
