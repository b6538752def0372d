// Feeds arbitrary bytes to the INI reader and writer; any disagreement with
// the model of the format aborts, so that libFuzzer keeps the input.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "iniFuzzCheck.h"

namespace {

std::string workDir;

void removeWorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(workDir, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every input is written to a file and saved again; memory-backed files
  // keep that from dominating the run.
  std::error_code noShm;
  std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", noShm) ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string pattern = (base / "ini_fuzz.XXXXXX").string();
  if (mkdtemp(&pattern[0]) == nullptr) {
    std::perror("ini_fuzz: cannot create a work directory");
    std::abort();
  }
  workDir = pattern;
  std::atexit(removeWorkDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure = checkIniBytes(std::string(reinterpret_cast<const char*>(data), size), workDir);
  if (!failure.empty()) {
    std::fprintf(stderr, "ini_fuzz: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
