#ifndef BATTERLARK_SOUND_DRIVERTABLE_H
#define BATTERLARK_SOUND_DRIVERTABLE_H

#include <allegro.h>

#include <string>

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
  // Null: the mixer's own. A driver that holds starts back for their moment
  // (see setNextStartDue in startDue.h) takes these too, so that a voice
  // stopped, freed or given a new sample before its start is never started
  // after all.
  void (*initVoice)(int voice, AL_CONST SAMPLE* sample) = nullptr;
  void (*releaseVoice)(int voice) = nullptr;
  void (*stopVoice)(int voice) = nullptr;
  int (*getPosition)(int voice) = nullptr;
};

// The library's driver table for a driver that runs the software mixer.
DIGI_DRIVER mixerDriverTable(const MixerDriverParts& parts);

// For a driver's detect, when its device is not there: notes why, in a few
// words ("JACK: no server"), for the line that says no device was found
// (noteMissingDevice) and for the start that asked for this driver
// (allegro_error). Gives FALSE, detect's answer.
int deviceNotFound(const std::string& why);

#endif
