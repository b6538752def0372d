#include "fakeSamples.h"

#include <allegro.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "mixerDriver.h"

std::vector<PlayedSample> playedSamples;
std::vector<VoiceCall> voiceCalls;

namespace {

// The samples made with create_sample, as the kit's own sample files are
// made, by the order they were made in.
std::map<const SAMPLE*, int> madeSamples;
int samplesMade = 0;
// A kit's files are made on several threads at once.
std::mutex making;

// A fake sample carries its slot number in its length field; a made one is
// MADE_SAMPLE_SLOT plus its number.
int slotOf(const SAMPLE* spl) {
  auto made = madeSamples.find(spl);
  return made != madeSamples.end() ? made->second : static_cast<int>(spl->len);
}

const SAMPLE* voiceSamples[FAKE_VOICES] = {};
int nextVoice = 0;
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

SAMPLE* create_sample(int bits, int stereo, int freq, int len) {
  SAMPLE* spl = new SAMPLE();
  spl->bits = bits;
  spl->stereo = stereo;
  spl->freq = freq;
  spl->len = static_cast<unsigned long>(len);
  spl->data = new uint16_t[static_cast<size_t>(len) * (stereo ? 2 : 1)];
  std::lock_guard<std::mutex> turn(making);
  madeSamples[spl] = MADE_SAMPLE_SLOT + samplesMade++;
  return spl;
}

void destroy_sample(SAMPLE* spl) {
  std::unique_lock<std::mutex> turn(making);
  const bool made = madeSamples.erase(spl);
  turn.unlock();
  if (made) delete[] static_cast<uint16_t*>(spl->data);
  delete spl;
}

int play_sample(AL_CONST SAMPLE* spl, int vol, int pan, int freq, int loop) {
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
  voiceCalls.push_back({VoiceCall::STOP, voice, slotOn(voice), 0, 0, calls++});
  if (isVoice(voice)) voiceSamples[voice] = nullptr;
}

void resetMadeSampleCount() { samplesMade = 0; }

void resetFakeVoices() {
  for (const SAMPLE*& spl : voiceSamples) spl = nullptr;
  nextVoice = 0;
  voiceCalls.clear();
}

void endFakeVoice(int voice) {
  if (isVoice(voice)) voiceSamples[voice] = nullptr;
}

void loadFakeBank(Sound* sounds, int count) {
  for (int i = 0; i < count; ++i) sounds[i].load("slot" + std::to_string(i) + ".WAV");
}
