// Feeds arbitrary bytes to the INI reader and writer; any disagreement with
// the model of the format aborts, so that libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzzWorkDir.h"
#include "iniFuzzCheck.h"

namespace {

std::string workDir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every input is written to a file and saved again.
  workDir = makeFuzzWorkDir("ini_fuzz");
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
