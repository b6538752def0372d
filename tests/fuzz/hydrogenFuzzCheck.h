#ifndef BATTERLARK_TESTS_FUZZ_HYDROGENFUZZCHECK_H
#define BATTERLARK_TESTS_FUZZ_HYDROGENFUZZCHECK_H

#include <string>

#include "Sound.h"

// An input is a drumkit.xml, or (starting as gzip or a tar does) a
// .h2drumkit archive. The text is read as a kit, its keys drawn, and the
// kit file made of it loaded into the bank sounds; an archive is unpacked
// into a folder deep inside workDir. Checks what the reader, the key map and
// the unpacking promise (within the limits, distinct real keys, a kit file
// that loads with no fault but its missing samples, no file outside the
// folder). Returns the first broken promise, or the empty text.
std::string checkHydrogenBytes(const std::string& bytes, const std::string& workDir, Sound* sounds);

#endif
