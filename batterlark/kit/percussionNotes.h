#ifndef BATTERLARK_BATTERLARK_PERCUSSIONNOTES_H
#define BATTERLARK_BATTERLARK_PERCUSSIONNOTES_H

#include "drumkit.h"

// The General MIDI percussion note (channel 10) of a bank slot, and the
// instrument's General MIDI name.
struct percussionNote {
  const char* slot;
  int note;
  const char* instrument;
};

// One row per slot, in the bank's slot order.
extern const percussionNote PERCUSSION_NOTES[SOUNDS];

#endif
