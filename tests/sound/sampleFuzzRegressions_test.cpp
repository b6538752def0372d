// Replays the sample fuzzer's seeds and every input it ever failed on
// through the same checks, so that a mended fault stays mended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzzInputs.h"
#include "sampleFuzzCheck.h"

namespace {

TEST(SampleFuzzRegressionTest, SeedsAndFormerFindingsPassTheFuzzChecks) {
  auto inputs = fuzzInputs(SAMPLE_FUZZ_CORPUS_DIR, SAMPLE_FUZZ_REGRESSION_DIR);
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << SAMPLE_FUZZ_CORPUS_DIR;
  std::string path = ::testing::TempDir() + "sample_fuzz_replay_" + std::to_string(getpid());
  for (const auto& input : inputs) EXPECT_EQ(checkSampleBytes(readFuzzInput(input), path), "") << input;
  std::remove(path.c_str());
}

}  // namespace
