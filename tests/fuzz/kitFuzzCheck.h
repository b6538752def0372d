#ifndef BATTERLARK_TESTS_FUZZ_KITFUZZCHECK_H
#define BATTERLARK_TESTS_FUZZ_KITFUZZCHECK_H

#include <string>

#include "Sound.h"

// An input is a kit file, optionally followed by the line KIT_SCRIPT_MARKER
// and a playing script. The script is read as commands, each one byte whose
// low three bits choose it, some with argument bytes after it:
//   0 t       pass after the clock moved on by t ms (0-255)
//   1 k       press key code 1 + k % 126 in the next pass (code 0 belongs
//             to no key, so a key snapshot never holds it)
//   2 i w     press key, faster key or slower key (w % 3) of instrument
//             i % count in the next pass
//   3 hi lo   pass after a leap of the signed 16-bit value times 1000 ms
//   4 b0-b3   pass with the clock set to a 32-bit value (little endian)
//   5 n       n passes, the clock moving on by 1 ms each
//   6         pass after the clock moved on by 1 ms
//   7 m       hold the kit's accent key (m bit 0) and ghost key (bit 1)
//             from the next pass on, until the next command 7
// The clock wraps round the int range, so it can jump backwards and take
// any value. A kit without a script is played by a fixed one of 300 passes
// that presses every instrument's keys in turn. At most MAX_KIT_PASSES passes
// are run, fewer for kits of more than 128 instruments (down to 64 passes
// for 1024), since a pass costs time in proportion to the instruments.
extern const char KIT_SCRIPT_MARKER[];
const int MAX_KIT_PASSES = 512;

// Writes the kit text to kitPath, loads it with loadDrumkit into the bank
// sounds (whose samples must be the fakes that record play_sample), plays
// the script and checks the loaded records and every pass against what the
// loader and playback promise. Returns the first broken promise, or the
// empty text.
std::string checkKitBytes(const std::string& bytes, const std::string& kitPath, Sound* sounds);

#endif
