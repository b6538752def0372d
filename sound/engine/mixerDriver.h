#ifndef BATTERLARK_SOUND_MIXERDRIVER_H
#define BATTERLARK_SOUND_MIXERDRIVER_H

#include <allegro.h>

#include <cstdint>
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
  // (see setNextStartDue) takes these too, so that a voice stopped, freed or
  // given a new sample before its start is never started after all.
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

// Puts the driver at the head of the library's list of digital drivers, so
// that autodetection tries it before those already there. A driver already
// in the list is not added again, and without a Unix system driver (the
// library not initialised, or SYSTEM_NONE) nothing is done.
void registerDriverFirst(DIGI_DRIVER& driver);

// The same at the tail of the list: autodetection tries it after every
// other driver, and before it falls back to the library's silence.
void registerDriverLast(DIGI_DRIVER& driver);

// Given every block the installed driver mixes, in the order mixed, on the
// thread that mixes it: frames of 16-bit stereo, the silent ones mixed while
// the device is paused or gone included, so that they follow the clock. It
// must never wait. Null (the default) gives them to no one.
using mixedBlockTap = void (*)(const int16_t* samples, unsigned long frames);
void setMixedBlockTap(mixedBlockTap tap);

// Takes the mixing over from the installed driver and mixes what the voices
// still play straight into the tap, for at most ms and while any voice
// sounds, at once rather than in real time: a recording then ends with the
// ring of its last hits and the program still ends at once. From then on the
// driver's device gets silence, and the tap nothing more from the driver.
// For the thread that removes the sound, just before it does.
void ringOutIntoTap(int ms);

// For our drivers, on their mixing thread, in place of the library's
// _mix_some_samples and tapMixedBlock: a block of frames mixed and tapped,
// or silence once the ring-out has taken the mixing over. False for
// silence.
bool mixAndTap(int16_t* block, unsigned long frames);

// The rate of the blocks the tap is given; 0 while none of our drivers is
// installed (the library's own drivers give no mix to tap).
unsigned mixedBlockRate();

// For our drivers: the rate of their mix, set at install and 0 at removal,
// and each block as soon as it is mixed (nothing once the ring-out below has
// begun).
void setMixedBlockRate(unsigned rate);
void tapMixedBlock(const int16_t* samples, unsigned long frames);

// Starts at a moment of their own. A driver that can start a voice at a
// given frame of its mix says so while it is installed; the voice started
// next on the calling thread then sounds at dueNs (CLOCK_MONOTONIC, in ns)
// instead of at once, or at once when that moment has passed. Other drivers
// take no due time: with them every start sounds at once.
bool startsCanWait();
void setStartsCanWait(bool can);
// 0: the next start sounds at once.
void setNextStartDue(int64_t dueNs);
// For drivers, in their start_voice: the due time of this start (0 for
// none), cleared so that it holds for this one start only.
int64_t takeNextStartDue();

#endif
