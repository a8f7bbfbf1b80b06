// New files in the temporary folder, and opening a text in the desktop's viewer.
#pragma once

#include <string>

namespace Platform {
class WindowServices;
}

namespace LarkspanLib {

// The temporary folder: $TMPDIR when set, else /tmp; ends in "/".
std::string TempFolderPath();

// A new, unique file in the temporary folder whose name ends in `extension` (with its dot,
// e.g. ".txt"). The file is created at once, empty, with mode 0600 (mkstemps), so nobody
// can take the name between choosing and creating it. Raises EInOutError (with the folder
// and the OS message) when no file can be created.
std::string MakeTempFileName(const std::string& extension);

// Writes `text` followed by one CR LF into a new temporary ".txt" file, then asks the
// window services to open it with the desktop's viewer. Returns the file name. Raises
// EInOutError when the file cannot be created or written (nothing is opened then).
std::string OpenTextInTempFile(Platform::WindowServices& window, const std::string& text);

}  // namespace LarkspanLib
