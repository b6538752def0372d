#ifndef BATTERLARK_TESTS_FUZZ_FUZZWORKDIR_H
#define BATTERLARK_TESTS_FUZZ_FUZZWORKDIR_H

#include <string>

// A fresh directory for one fuzzer process's files, removed again at exit.
// It lies in memory (/dev/shm) where there is one, so that writing every
// input to a file does not dominate the run; parallel jobs each get their
// own. Aborts when none can be made: a fuzzer cannot run without it.
std::string makeFuzzWorkDir(const char* fuzzer);

#endif
