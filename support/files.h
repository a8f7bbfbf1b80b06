// File and folder routines of the support library.
#pragma once

#include <string>

namespace LarkspanLib {

// The folder of the running program file, ending in "/" (from /proc/self/exe).
std::string GetProgramFileFolder();

// The program's folder of a program file in `programFileFolder` (ending in "/") when none
// is configured (Console::GetAppPath): that folder itself for a build tree or a portable
// copy; DataFolder() for a folder named "bin" (an installed program: /usr/bin/,
// ~/.local/bin/) and for a folder the user cannot write. Creates nothing.
std::string ProgramFolderFor(const std::string& programFileFolder);

// `folder` with a "/" at its end, added when missing (also to the empty text: "/").
std::string FolderWithSlash(std::string folder);

// $XDG_DATA_HOME/larkspan/ (or ~/.local/share/larkspan/), ending in "/". Not created.
std::string DataFolder();

// Creates a folder and its missing parents with the given mode; true when it exists after.
bool ForceFolders(const std::string& folder, unsigned mode);

// Writes `text` unchanged (no line end added) into the file `fileName`. With `append` false an
// existing file is deleted first (a failed delete is not an error: the text then goes to the
// end of the old file); with `append` true the text goes to the end, the file is created when
// missing. An empty text only does the delete and gives true. Otherwise the result is whether
// the file exists after the write; an error while opening, writing, flushing or closing gives
// false and leaves the file as the failed step left it. Raises nothing, shows nothing.
bool WriteTextToFile(const std::string& text, const std::string& fileName, bool append);

}  // namespace LarkspanLib
