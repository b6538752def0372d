// Loads arbitrary kits and plays them with arbitrary keys and clock times
// (see kitFuzzCheck.h for the layout of an input); any broken promise of the
// loader or of playback aborts, so that libFuzzer keeps the input.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "drumkit.h"
#include "fakeSamples.h"
#include "kitFuzzCheck.h"

namespace {

std::string workDir;
std::string kitPath;
Sound sounds[SOUNDS];

void removeWorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(workDir, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every input is written to a kit file; a memory-backed file keeps that
  // from dominating the run. Parallel jobs each get a directory of their own.
  std::error_code noShm;
  std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", noShm) ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string pattern = (base / "kit_fuzz.XXXXXX").string();
  if (mkdtemp(&pattern[0]) == nullptr) {
    std::perror("kit_fuzz: cannot create a work directory");
    std::abort();
  }
  workDir = pattern;
  kitPath = workDir + "/kit.ini";
  std::atexit(removeWorkDir);
  loadFakeBank(sounds, SOUNDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure =
      checkKitBytes(std::string(reinterpret_cast<const char*>(data), size), kitPath, sounds);
  if (!failure.empty()) {
    std::fprintf(stderr, "kit_fuzz: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
