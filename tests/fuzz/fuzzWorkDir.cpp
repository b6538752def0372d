/*
 * Makes a uniquely named directory and registers its removal with atexit.
 */
#include "fuzzWorkDir.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

namespace {

// Kept at file scope because an atexit handler takes no arguments.
std::string workDir;

void removeWorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(workDir, ignored);
}

}  // namespace

std::string makeFuzzWorkDir(const char* fuzzer) {
  std::error_code noShm;
  std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", noShm) ? "/dev/shm" : std::filesystem::temp_directory_path();
  // mkdtemp replaces the six X's in place, so pattern afterwards holds the real path.
  std::string pattern = (base / (std::string(fuzzer) + ".XXXXXX")).string();
  if (mkdtemp(&pattern[0]) == nullptr) {
    std::fprintf(stderr, "%s: cannot create a work directory\n", fuzzer);
    std::abort();
  }
  workDir = pattern;
  std::atexit(removeWorkDir);
  return workDir;
}
