// Loads arbitrary kits and plays them with arbitrary keys and clock times
// (see kitFuzzCheck.h for the layout of an input); any broken promise of the
// loader or of playback aborts, so that libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <string>

#include "drumkit.h"
#include "fakeSamples.h"
#include "fuzzWorkDir.h"
#include "kitFuzzCheck.h"

namespace {

std::string kitPath;
Sound sounds[SOUNDS];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every input is written to a kit file.
  kitPath = makeFuzzWorkDir("kit_fuzz") + "/kit.ini";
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
