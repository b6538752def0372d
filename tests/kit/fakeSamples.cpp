/*
 * Replaces the library's sample and voice functions with fakes that play nothing and record what
 * was asked of them. load_sample turns a slot number in the file name into a fake sample,
 * play_sample puts that sample on a voice, and the later voice calls look the slot up there.
 * Starts go to playedSamples, ramps and stops to voiceCalls.
 */
#include "fakeSamples.h"

#include <allegro.h>

#include <cstdio>

#include "mixerDriver.h"

std::vector<PlayedSample> playedSamples;
std::vector<VoiceCall> voiceCalls;

namespace {

// A fake sample carries its slot number in its length field.
int slotOf(const SAMPLE* spl) { return static_cast<int>(spl->len); }

const SAMPLE* voiceSamples[FAKE_VOICES] = {};
int nextVoice = 0;
// Numbers the records of both lists in one sequence, so a start can be ordered against a stop;
// resetFakeVoices lets it run on.
int calls = 0;

bool isVoice(int voice) { return voice >= 0 && voice < FAKE_VOICES; }

int slotOn(int voice) { return isVoice(voice) && voiceSamples[voice] ? slotOf(voiceSamples[voice]) : -1; }

}  // namespace

SAMPLE* load_sample(AL_CONST char* filename) {
  int slot = -1;
  if (std::sscanf(filename, "slot%d.WAV", &slot) != 1) return nullptr;
  SAMPLE* spl = new SAMPLE();
  spl->len = static_cast<unsigned long>(slot);
  return spl;
}

void destroy_sample(SAMPLE* spl) { delete spl; }

int play_sample(AL_CONST SAMPLE* spl, int vol, int pan, int freq, int loop) {
  // Voices are handed out in turn, and one still in use is taken over without a STOP record.
  int voice = nextVoice;
  nextVoice = (nextVoice + 1) % FAKE_VOICES;
  voiceSamples[voice] = spl;
  // The due time a driver's start would take.
  playedSamples.push_back({slotOf(spl), vol, pan, freq, loop, voice, calls++, takeNextStartDue()});
  return voice;
}

SAMPLE* voice_check(int voice) { return isVoice(voice) ? const_cast<SAMPLE*>(voiceSamples[voice]) : nullptr; }

void voice_ramp_volume(int voice, int time, int endvol) {
  voiceCalls.push_back({VoiceCall::RAMP, voice, slotOn(voice), time, endvol, calls++});
}

void deallocate_voice(int voice) {
  // Recorded before the voice is cleared, since slotOn would give -1 afterwards.
  voiceCalls.push_back({VoiceCall::STOP, voice, slotOn(voice), 0, 0, calls++});
  if (isVoice(voice)) voiceSamples[voice] = nullptr;
}

void resetFakeVoices() {
  for (const SAMPLE*& spl : voiceSamples) spl = nullptr;
  nextVoice = 0;
  voiceCalls.clear();
}

// Frees the voice without recording a STOP, unlike deallocate_voice.
void endFakeVoice(int voice) {
  if (isVoice(voice)) voiceSamples[voice] = nullptr;
}

void loadFakeBank(Sound* sounds, int count) {
  for (int i = 0; i < count; ++i) sounds[i].load("slot" + std::to_string(i) + ".WAV");
}
