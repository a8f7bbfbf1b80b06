// A temporary folder for a benchmark's files, under $TMPDIR (or /tmp), removed with
// everything in it at destruction.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

class TBenchFolder {
 public:
  TBenchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/larkspan-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    sPath = pattern + "/";
  }
  ~TBenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(sPath, ec);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;

  std::string sPath;  // ends in "/"
};
