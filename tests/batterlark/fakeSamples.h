#ifndef BATTERLARK_TESTS_KIT_FAKESAMPLES_H
#define BATTERLARK_TESTS_KIT_FAKESAMPLES_H

#include <cstdint>
#include <string>
#include <vector>

#include "Sound.h"

// The library's sample loader, player and voice calls are replaced in this
// test program: loading "slot<N>.WAV" gives a sample that stands for slot N,
// a sample made with create_sample one numbered from MADE_SAMPLE_SLOT,
// every play_sample call is recorded with the voice it was given, and the
// voice calls are recorded too.
struct PlayedSample {
  int slot;
  int vol;
  int pan;
  int freq;
  int loop;
  int voice;
  int order;    // of all recorded calls, counted from 0
  int64_t due;  // the moment the play was to sound at (Sound::playAt), 0 for at once
};

extern std::vector<PlayedSample> playedSamples;

// A ramp (voice_ramp_volume) or a stop (deallocate_voice) of a voice, with
// the slot that voice was playing.
struct VoiceCall {
  enum { RAMP, STOP } kind;
  int voice;
  int slot;
  int time;
  int endVolume;
  int order;
};

extern std::vector<VoiceCall> voiceCalls;

// The stand-in mixer has this many voices. A play takes the next one round,
// so that a voice number is handed on to later plays as the library does
// once a sample has ended.
const int FAKE_VOICES = 8;

// Every voice free, the next play on voice 0, no voice call recorded.
void resetFakeVoices();

// The sample on voice ends by itself: the voice is free for the next play.
void endFakeVoice(int voice);

// Samples made with create_sample (the kit's own sample files) play as
// this slot plus the number of the sample, counted from 0 in the order they
// were made since resetMadeSampleCount.
const int MADE_SAMPLE_SLOT = 1000;
void resetMadeSampleCount();

// Loads fake slot samples into every element of the bank.
void loadFakeBank(Sound* sounds, int count);

#endif
