/*
 * Gathers the fuzz input paths from two folders and reads a file whole.
 */
#include "fuzzInputs.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

std::vector<std::filesystem::path> filesUnder(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  // With an error code the iterator does not throw: a folder that cannot be opened gives an empty
  // list.
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(dir, missing)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no specified order, so sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<std::filesystem::path> fuzzInputs(const std::string& corpusDir,
                                              const std::string& regressionDir) {
  std::vector<std::filesystem::path> inputs = filesUnder(corpusDir);
  for (const auto& regression : filesUnder(regressionDir)) inputs.push_back(regression);
  return inputs;
}

std::string readFuzzInput(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
