#ifndef BATTERLARK_BATTERLARK_KITLOADER_H
#define BATTERLARK_BATTERLARK_KITLOADER_H

#include <string>
#include <vector>

class Sound;
struct instrument;

// Kits beyond this many instruments are cut to it: no keyboard has the keys
// for more, and a mistyped count must not cost start-up its memory or time.
const int MAX_INSTRUMENTS = 1024;

// Reads the kit file at path into a new array of instruments (owned by the
// caller) and sets instruments to its count; null when the kit has none.
// warnings, when given, gets a line for every fault of the file (kitWarnings.h).
// The program's player forgets the voices of the kit before (kitPlayer.h).
instrument* loadDrumkit(std::string path, int& instruments, Sound* sounds,
                        std::vector<std::string>* warnings = nullptr);

#endif
