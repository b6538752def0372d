#include "fakeSamples.h"

#include <allegro.h>

#include <cstdio>

std::vector<PlayedSample> playedSamples;

namespace {

// A fake sample carries its slot number in its length field.
int slotOf(const SAMPLE* spl) { return static_cast<int>(spl->len); }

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
  playedSamples.push_back({slotOf(spl), vol, pan, freq, loop});
  return 0;
}

void loadFakeBank(Sound* sounds, int count) {
  for (int i = 0; i < count; ++i) sounds[i].load("slot" + std::to_string(i) + ".WAV");
}
