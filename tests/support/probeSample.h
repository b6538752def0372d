#ifndef BATTERLARK_TESTS_DRIVER_PROBESAMPLE_H
#define BATTERLARK_TESTS_DRIVER_PROBESAMPLE_H

#include <allegro.h>

#include <cstdint>

// A mono 16-bit sample whose every frame is far from silence, in runs of
// alternating sign, so that a recording of the driver's output shows where
// it starts and where each frame went.
inline SAMPLE* makeProbeSample(int rate, int frames) {
  SAMPLE* sample = create_sample(16, FALSE, rate, frames);
  auto* data = static_cast<uint16_t*>(sample->data);
  for (int i = 0; i < frames; ++i) {
    int magnitude = 2000 + (i * 7919) % 8000;
    int value = (i / 50) % 2 ? -magnitude : magnitude;
    data[i] = static_cast<uint16_t>(value + 0x8000);
  }
  return sample;
}

// The signed value of one frame of a 16-bit mono sample.
inline int sampleValue(const SAMPLE* sample, int frame) {
  return static_cast<const uint16_t*>(sample->data)[frame] - 0x8000;
}

#endif
