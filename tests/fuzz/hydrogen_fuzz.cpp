// Reads arbitrary bytes as a Hydrogen kit (drumkit.xml or .h2drumkit);
// a crash, a hang or a broken promise (hydrogenFuzzCheck.h) aborts, so that
// libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drumkit.h"
#include "fakeSamples.h"
#include "fuzzWorkDir.h"
#include "hydrogenFuzzCheck.h"

namespace {

std::string workDir;
Sound sounds[SOUNDS];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  workDir = makeFuzzWorkDir("hydrogen_fuzz");
  loadFakeBank(sounds, SOUNDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure =
      checkHydrogenBytes(std::string(reinterpret_cast<const char*>(data), size), workDir, sounds);
  if (!failure.empty()) {
    std::fprintf(stderr, "hydrogen_fuzz: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
