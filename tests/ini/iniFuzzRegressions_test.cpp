// Replays the fuzzer's seeds and every input it ever failed on through the
// same checks, so that a mended fault stays mended in the ordinary test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzzInputs.h"
#include "iniFuzzCheck.h"
#include "iniTestFiles.h"

namespace {

TEST(IniFuzzRegressionTest, SeedsAndFormerFindingsPassTheFuzzChecks) {
  std::vector<std::filesystem::path> inputs = fuzzInputs(INI_FUZZ_CORPUS_DIR, INI_FUZZ_REGRESSION_DIR);
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << INI_FUZZ_CORPUS_DIR;
  TempDir dir;
  for (const auto& input : inputs) {
    EXPECT_EQ(checkIniBytes(readFuzzInput(input), dir.path("")), "") << input;
  }
}

}  // namespace
