#ifndef BATTERLARK_TESTS_KIT_FAKESAMPLES_H
#define BATTERLARK_TESTS_KIT_FAKESAMPLES_H

#include <string>
#include <vector>

#include "Sound.h"

// The library's sample loader and player are replaced in this test program:
// loading "slot<N>.WAV" gives a sample that stands for slot N, and every
// play_sample call is recorded.
struct PlayedSample {
  int slot;
  int vol;
  int pan;
  int freq;
  int loop;
};

extern std::vector<PlayedSample> playedSamples;

// Loads fake slot samples into every element of the bank.
void loadFakeBank(Sound* sounds, int count);

#endif
