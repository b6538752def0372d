// Replays the kit fuzzer's seeds and every input it ever failed on through
// the same checks, so that a mended fault stays mended in the ordinary run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drumkit.h"
#include "fakeSamples.h"
#include "kitFuzzCheck.h"

namespace {

std::vector<std::filesystem::path> inputsUnder(const std::string& dir) {
  std::vector<std::filesystem::path> inputs;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(dir, missing)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(KitFuzzRegressionTest, SeedsAndFormerFindingsPassTheFuzzChecks) {
  std::vector<std::filesystem::path> inputs = inputsUnder(KIT_FUZZ_CORPUS_DIR);
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << KIT_FUZZ_CORPUS_DIR;
  for (const auto& regression : inputsUnder(KIT_FUZZ_REGRESSION_DIR)) inputs.push_back(regression);
  Sound sounds[SOUNDS];
  loadFakeBank(sounds, SOUNDS);
  // CTest may run this beside other test processes: the kit file is our own.
  std::string kitPath = ::testing::TempDir() + "kit_fuzz_replay_" + std::to_string(getpid()) + ".ini";
  for (const auto& input : inputs) {
    EXPECT_EQ(checkKitBytes(readBytes(input), kitPath, sounds), "") << input;
  }
  std::remove(kitPath.c_str());
}

}  // namespace
