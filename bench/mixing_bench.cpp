// mixing_bench: prints what the library's mixer costs, in % of one core, to
// mix 44.1 kHz stereo in the 64-frame blocks of our ALSA driver with 0, 8,
// 32 and 64 voices ringing, and what a hit beyond the voices costs the main
// loop to choose and fade the voice that makes way. Figures only, never a
// test. The library needs an X display to start: run it with
// tests/support/withXvfb.sh (cmake --build BUILD --target bench-mixing).

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mixerDriver.h"
#include "mixerVoices.h"

namespace {

const int RATE = 44100;
const int BLOCK_FRAMES = 64;
const int RING_FRAMES = 4 * RATE;
const double SECONDS_MIXED = 5.0;
const int RUNS = 7;
const int DIGI_MIXING_BENCH = AL_ID('M', 'X', 'B', 'N');

int benchDetect(int) { return TRUE; }

// The mixer alone: nothing is written anywhere, the bench mixes each block
// itself.
int benchInit(int, int voices);
void benchExit(int) { _mixer_exit(); }
int benchBufferSize() { return BLOCK_FRAMES; }

DIGI_DRIVER benchDriver = mixerDriverTable({
    .id = DIGI_MIXING_BENCH,
    .asciiName = "mixing bench",
    .detect = benchDetect,
    .init = benchInit,
    .exit = benchExit,
    .bufferSize = benchBufferSize,
    .startVoice = _mixer_start_voice,
});

int benchInit(int, int voices) {
  benchDriver.voices = voices;
  return _mixer_init(BLOCK_FRAMES * 2, RATE, TRUE, TRUE, &benchDriver.voices);
}

// A decaying cymbal-like ring: noise through a slow decay, 16-bit mono.
SAMPLE* makeRing() {
  SAMPLE* sample = create_sample(16, FALSE, RATE, RING_FRAMES);
  uint32_t noise = 12345;
  for (int i = 0; i < RING_FRAMES; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double value = (static_cast<int>(noise >> 16) - 32768) * 0.5 * std::exp(-1.5 * i / RATE);
    static_cast<uint16_t*>(sample->data)[i] = static_cast<uint16_t>(static_cast<int>(value) + 0x8000);
  }
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// % of one core that mixing SECONDS_MIXED of sound takes, with `voices`
// looping voices playing (so that none ends during a run).
double mixingCost(SAMPLE* ring, int voices) {
  std::vector<int> started;
  for (int v = 0; v < voices; ++v)
    started.push_back(play_sample(ring, 100 + v * 2, (v * 37) % 256, 1000, TRUE));
  std::vector<int16_t> block(BLOCK_FRAMES * 2);
  const int blocks = static_cast<int>(SECONDS_MIXED * RATE / BLOCK_FRAMES);
  const auto begin = std::chrono::steady_clock::now();
  for (int b = 0; b < blocks; ++b) _mix_some_samples(reinterpret_cast<uintptr_t>(block.data()), 0, TRUE);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  for (int voice : started) deallocate_voice(voice);
  return 100.0 * took.count() / (blocks * static_cast<double>(BLOCK_FRAMES) / RATE);
}

// µs the main loop spends choosing and fading the voice that makes way, with
// every voice of the mixer taken.
double stealCost(SAMPLE* ring) {
  std::vector<int> started;
  for (int v = 0; v < digi_driver->voices; ++v)
    started.push_back(play_sample(ring, 100 + v, 128, 1000, TRUE));
  const int hits = 2000;
  const auto begin = std::chrono::steady_clock::now();
  for (int h = 0; h < hits; ++h) makeRoomForHit();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
  for (int voice : started) deallocate_voice(voice);
  return 1e6 * took.count() / hits;
}

}  // namespace

int main() {
  if (allegro_init() != 0) {
    std::fprintf(stderr, "mixing_bench: the library did not start (no X display?): %s\n", allegro_error);
    return 1;
  }
  registerDriverFirst(benchDriver);
  reserveMixerVoices();
  if (install_sound(DIGI_MIXING_BENCH, MIDI_NONE, nullptr) != 0) {
    std::fprintf(stderr, "mixing_bench: install_sound failed: %s\n", allegro_error);
    return 1;
  }
  SAMPLE* ring = makeRing();
  noteSampleLevels(ring);
  std::printf(
      "mixer: %d voices, %d Hz stereo, %d-frame blocks, quality %d; median of %d runs of %.0f s each\n",
      digi_driver->voices, RATE, BLOCK_FRAMES, get_mixer_quality(), RUNS, SECONDS_MIXED);
  const int counts[] = {0, 8, 32, 64};
  std::vector<std::vector<double>> costs(std::size(counts));
  // The counts take turns, so that a busy moment of the machine falls on
  // every count alike.
  for (int run = 0; run < RUNS; ++run) {
    for (size_t i = 0; i < std::size(counts); ++i) costs[i].push_back(mixingCost(ring, counts[i]));
  }
  for (size_t i = 0; i < std::size(counts); ++i)
    std::printf("%2d voices ringing: %5.2f %% of a core\n", counts[i], median(costs[i]));
  std::vector<double> steals;
  for (int run = 0; run < RUNS; ++run) steals.push_back(stealCost(ring));
  std::printf("a hit beyond the voices: %.2f us to choose and fade the voice that makes way\n",
              median(steals));
  forgetSampleLevels(ring);
  destroy_sample(ring);
  remove_sound();
  return 0;
}
