// Replays the Hydrogen kit fuzzer's seeds and every input it ever failed on
// through the same checks, so that a mended fault stays mended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "drumkit.h"
#include "fakeSamples.h"
#include "fuzzInputs.h"
#include "hydrogenFuzzCheck.h"

namespace {

TEST(HydrogenFuzzRegressionTest, SeedsAndFormerFindingsPassTheFuzzChecks) {
  auto inputs = fuzzInputs(HYDROGEN_FUZZ_CORPUS_DIR, HYDROGEN_FUZZ_REGRESSION_DIR);
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << HYDROGEN_FUZZ_CORPUS_DIR;
  Sound sounds[SOUNDS];
  loadFakeBank(sounds, SOUNDS);
  std::filesystem::path dir = ::testing::TempDir() + "hydrogen_fuzz_replay_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  for (const auto& input : inputs)
    EXPECT_EQ(checkHydrogenBytes(readFuzzInput(input), dir.string(), sounds), "") << input;
  std::filesystem::remove_all(dir);
}

}  // namespace
