#ifndef BATTERLARK_TESTS_FUZZ_FUZZINPUTS_H
#define BATTERLARK_TESTS_FUZZ_FUZZINPUTS_H

#include <filesystem>
#include <string>
#include <vector>

// A fuzzer's seeds followed by its former findings, each folder in name
// order, so that the ordinary test run replays them all.
std::vector<std::filesystem::path> fuzzInputs(const std::string& corpusDir, const std::string& regressionDir);

// The bytes of one input.
std::string readFuzzInput(const std::filesystem::path& path);

#endif
