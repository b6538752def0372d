#ifndef BATTERLARK_TESTS_FUZZ_SAMPLEFUZZCHECK_H
#define BATTERLARK_TESTS_FUZZ_SAMPLEFUZZCHECK_H

#include <string>

// Writes the bytes to path as a sample file, loads it as a kit loads its
// sample files, and checks what the loader promises: a 16-bit sample at
// the mixer's rate of at most the longest sound kept, or none and a reason.
// Returns the first broken promise, or the empty text.
std::string checkSampleBytes(const std::string& bytes, const std::string& path);

#endif
