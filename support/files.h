// File and folder routines of the support library.
#pragma once

#include <string>
#include <string_view>

namespace LarkspanLib {

// The folder of the running program file, ending in "/" (from /proc/self/exe).
std::string GetProgramFileFolder();

// The program's folder of a program file in `programFileFolder` (ending in "/") when none
// is configured (Settings::GetAppPath): that folder itself for a build tree or a portable
// copy; DataFolder() for a folder named "bin" (an installed program: /usr/bin/,
// ~/.local/bin/) and for a folder the user cannot write. Creates nothing.
std::string ProgramFolderFor(const std::string& programFileFolder);

// `folder` with a "/" at its end, added when missing (also to the empty text: "/").
std::string FolderWithSlash(std::string folder);

// $XDG_DATA_HOME/larkspan/ (or ~/.local/share/larkspan/), ending in "/". Not created.
std::string DataFolder();

// $XDG_STATE_HOME/larkspan/ (or ~/.local/state/larkspan/), ending in "/": what a program
// keeps between its runs that is neither configuration nor data (the sampler's spool). Not
// created.
std::string StateFolder();

// Creates a folder and its missing parents with the given mode; true when it exists after.
bool ForceFolders(const std::string& folder, unsigned mode);

// How FileWriter writes a file.
enum class tWriteMode {
  wmReplace,  // a new content in place of the old (or a new file)
  wmAppend,   // at the end of the file, created when missing
};

// The one way files are written: piece by piece, so that a large text is never joined first.
//  - wmReplace: the pieces go into a new file beside `fileName` (same folder, a name of its
//    own), which Commit renames over `fileName`, so that a reader who looks meanwhile (a
//    viewer, another program) sees the old file or the whole new one, never a part of it.
//    The new file gets the old one's permissions, or `permissions` (less the umask) when
//    there is none. A file that exists but cannot be written is not replaced (the
//    constructor fails, as opening it would). A name that is not a plain file (a device, a
//    pipe, a link) is written in place.
//  - wmAppend: the pieces go to the end of `fileName`, created with `permissions` (less the
//    umask) when missing.
// Raises EInOutError naming `fileName` and the system's reason: the constructor when the
// file cannot be created or opened, Write when a piece cannot be written, Commit when the
// file cannot be closed or renamed. A writer destroyed without Commit closes its file; in
// wmReplace it removes the new file and leaves `fileName` as it was (one written in place
// keeps what was written). An interrupted write goes on by itself.
class FileWriter {
 public:
  FileWriter(const std::string& fileName, tWriteMode mode, unsigned permissions = 0666);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void Write(std::string_view bytes);
  // Makes what was written so far durable (fsync): on the disk before Sync returns, so that
  // a crash or a power cut afterwards keeps it. Raises EInOutError when it cannot.
  void Sync();
  void Commit();

 private:
  [[noreturn]] void Fail(const char* what, int error);
  std::string sFileName;
  std::string sNewName;  // wmReplace: the file that Commit renames; empty when writing in place
  int iFd = -1;
};

// Writes `text` unchanged (no line end added) into the file `fileName`. With `append` false an
// existing file is deleted first (a failed delete is not an error: the text then goes to the
// end of the old file); with `append` true the text goes to the end, the file is created when
// missing. An empty text only does the delete and gives true. Otherwise the result is whether
// the file exists after the write; an error while opening, writing, flushing or closing gives
// false and leaves the file as the failed step left it. Raises nothing, shows nothing. (The
// daily traffic file takes one row at a time this way: FileWriter in wmAppend.)
bool WriteTextToFile(const std::string& text, const std::string& fileName, bool append);

}  // namespace LarkspanLib
