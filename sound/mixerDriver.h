#ifndef BATTERLARK_SOUND_MIXERDRIVER_H
#define BATTERLARK_SOUND_MIXERDRIVER_H

#include <allegro.h>

#include <cstdint>

// What sets one of our digital drivers apart; everything else in its table
// is the library's software mixer, which every one of them runs.
struct MixerDriverParts {
  int id;
  const char* asciiName;
  int (*detect)(int input);
  int (*init)(int input, int voices);
  void (*exit)(int input);
  int (*bufferSize)();
  void (*startVoice)(int voice);
};

// The library's driver table for a driver that runs the software mixer.
DIGI_DRIVER mixerDriverTable(const MixerDriverParts& parts);

// Puts the driver at the head of the library's list of digital drivers, so
// that autodetection tries it before those already there. A driver already
// in the list is not added again, and without a Unix system driver (the
// library not initialised, or SYSTEM_NONE) nothing is done.
void registerDriverFirst(DIGI_DRIVER& driver);

// Given every block the installed driver mixes, in the order mixed, on the
// thread that mixes it: frames of 16-bit stereo, the silent ones mixed while
// the device is paused or gone included, so that they follow the clock. It
// must never wait. Null (the default) gives them to no one.
using mixedBlockTap = void (*)(const int16_t* samples, unsigned long frames);
void setMixedBlockTap(mixedBlockTap tap);

// The rate of the blocks the tap is given; 0 while none of our drivers is
// installed (the library's own drivers give no mix to tap).
unsigned mixedBlockRate();

// For our drivers: the rate of their mix, set at install and 0 at removal,
// and each block as soon as it is mixed.
void setMixedBlockRate(unsigned rate);
void tapMixedBlock(const int16_t* samples, unsigned long frames);

#endif
