// The version of a program file.
//
// Linux program files carry no version resource. The running program knows its own version
// from the build (the project's VERSION in CMake, compiled in); any other file has no version
// that can be read, as a program file without version information.
#pragma once

#include <cstdint>
#include <string>

namespace Console {

// The version of a program file. Fields in declared order.
struct tFileVersion {
  int32_t iMajor = 0;    // first version number (0 to 65535)
  int32_t iMinor = 0;    // second
  int32_t iRelease = 0;  // third
  int32_t iBuild = 0;    // fourth
  std::string sVersion;  // the four numbers in decimal joined by "."
};

// Fills `version` for the file `fileName` (the program's own file when empty or when it names
// the running program): the four numbers and their text. A file that does not exist or has
// no readable version gives 0, 0, 0, 0 and "0.0.0.0". Raises nothing.
void GetFileVersion(const std::string& fileName, tFileVersion& version);

// The four numbers of the file's version joined by "." (as GetFileVersion), or empty text
// when the file does not exist or has no readable version. Raises nothing.
std::string GetVersionText(const std::string& fileName);

}  // namespace Console
