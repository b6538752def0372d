// Loads arbitrary bytes as a sample file of a kit; a crash, a hang or a
// broken promise of the loader (sampleFuzzCheck.h) aborts, so that
// libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzWorkDir.h"
#include "sampleFuzzCheck.h"

namespace {

std::string samplePath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  samplePath = makeFuzzWorkDir("sample_fuzz") + "/sample";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure = checkSampleBytes(std::string(reinterpret_cast<const char*>(data), size), samplePath);
  if (!failure.empty()) {
    std::fprintf(stderr, "sample_fuzz: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
