#ifndef BATTERLARK_TESTS_FUZZ_INIFUZZCHECK_H
#define BATTERLARK_TESTS_FUZZ_INIFUZZCHECK_H

#include <string>

// Loads bytes as an INI file (written to workDir) and compares every answer
// of the reader - the walk, the entry count, each lookup and list value -
// with a plain model of the format, then copies the reader through the
// writer, loads the saved file and compares it with the model's merged
// categories. Returns the first disagreement, or the empty text.
std::string checkIniBytes(const std::string& bytes, const std::string& workDir);

#endif
