// Replays the fuzzer's seeds and every input it ever failed on through the
// same checks, so that a mended fault stays mended in the ordinary test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "iniFuzzCheck.h"
#include "iniTestFiles.h"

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

TEST(IniFuzzRegressionTest, SeedsAndFormerFindingsPassTheFuzzChecks) {
  std::vector<std::filesystem::path> inputs = inputsUnder(INI_FUZZ_CORPUS_DIR);
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << INI_FUZZ_CORPUS_DIR;
  for (const auto& regression : inputsUnder(INI_FUZZ_REGRESSION_DIR)) inputs.push_back(regression);
  TempDir dir;
  for (const auto& input : inputs) {
    EXPECT_EQ(checkIniBytes(readBytes(input.string()), dir.path("")), "") << input;
  }
}

}  // namespace
