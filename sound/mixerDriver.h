#ifndef BATTERLARK_SOUND_MIXERDRIVER_H
#define BATTERLARK_SOUND_MIXERDRIVER_H

#include <allegro.h>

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

#endif
