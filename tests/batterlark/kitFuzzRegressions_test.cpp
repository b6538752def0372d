// Replays the kit fuzzer's seeds and every input it ever failed on through
// the same checks, so that a mended fault stays mended in the ordinary run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "drumkit.h"
#include "fakeSamples.h"
#include "fuzzInputs.h"
#include "kitFuzzCheck.h"

namespace {

TEST(KitFuzzRegressionTest, SeedsAndFormerFindingsPassTheFuzzChecks) {
  std::vector<std::filesystem::path> inputs = fuzzInputs(KIT_FUZZ_CORPUS_DIR, KIT_FUZZ_REGRESSION_DIR);
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << KIT_FUZZ_CORPUS_DIR;
  Sound sounds[SOUNDS];
  loadFakeBank(sounds, SOUNDS);
  // CTest may run this beside other test processes: the kit file is our own.
  std::string kitPath = ::testing::TempDir() + "kit_fuzz_replay_" + std::to_string(getpid()) + ".ini";
  for (const auto& input : inputs) {
    EXPECT_EQ(checkKitBytes(readFuzzInput(input), kitPath, sounds), "") << input;
  }
  std::remove(kitPath.c_str());
}

}  // namespace
