#ifndef BATTERLARK_TESTS_DRIVER_SERVERDRIVERTEST_H
#define BATTERLARK_TESTS_DRIVER_SERVERDRIVERTEST_H

// What the sound server drivers' tests share: waiting for a condition, the
// choice of driver that settings make, and checking that a recording, or
// the recording tap, holds the probe sample (probeSample.h) whole.

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "probeSample.h"

// The settings' lines, what install_sound is to give for them, and the
// driver it is to install when it succeeds.
struct DriverChoice {
  const char* what;
  const char* lines;
  int result;
  int card;
};

// Installs the sound with each case's lines (`useSettings(lines)` makes them
// the library's) and checks what it chose.
template <typename UseSettings>
void expectDriverChoices(const std::vector<DriverChoice>& cases, UseSettings useSettings) {
  for (const DriverChoice& c : cases) {
    SCOPED_TRACE(c.what);
    useSettings(c.lines);
    ASSERT_EQ(install_sound(DIGI_AUTODETECT, MIDI_NONE, NULL), c.result) << allegro_error;
    if (c.result == 0) {
      EXPECT_EQ(digi_card, c.card);
    }
    remove_sound();
  }
}

// The gains of the library's volume and pan scales, left and right.
inline double leftGain(int vol, int pan) { return vol / 255.0 * (255 - pan) / 255.0; }
inline double rightGain(int vol, int pan) { return vol / 255.0 * pan / 255.0; }

// What is wrong with a recording (left(frame) and right(frame) in floats,
// frames() of them) from `from` on, which is to hold silence, then the whole
// sample at the gains of `vol` and `pan`, then silence; empty when nothing
// is. `onset`, if given, gets the sample's first frame.
template <typename Recording>
std::string recordedSampleProblem(const Recording& recording, const SAMPLE* sample, size_t from, int vol,
                                  int pan, size_t* onset = nullptr) {
  const auto silent = [&](size_t frame) { return recording.left(frame) == 0 && recording.right(frame) == 0; };
  const size_t end = recording.frames();
  const size_t frames = static_cast<size_t>(sample->len);
  size_t first = from;
  while (first < end && silent(first)) ++first;
  std::ostringstream problem;
  if (first + frames > end) {
    problem << "the recording of " << end - from << " frames lacks the sample";
    return problem.str();
  }
  if (onset) *onset = first;
  const double left = leftGain(vol, pan), right = rightGain(vol, pan);
  for (size_t i = 0; i < frames; ++i) {
    const int value = sampleValue(sample, static_cast<int>(i));
    const double gotLeft = recording.left(first + i) * 32768, gotRight = recording.right(first + i) * 32768;
    if (std::abs(gotLeft - value * left) > 2 || std::abs(gotRight - value * right) > 2) {
      problem << "frame " << i << " of the sample is " << gotLeft << ", " << gotRight << " for "
              << value * left << ", " << value * right;
      return problem.str();
    }
  }
  size_t after = first + frames;
  while (after < end && silent(after)) ++after;
  if (after < end) problem << "not silent " << after - first - frames << " frames after the sample";
  return problem.str();
}

// What a recording is given: every mixed block, in order, as the server's
// thread mixes it, up to 4 s at 48 kHz. Filled without waiting, as a tap
// must be.
inline std::vector<int16_t> tapped(2 * 48000 * 4);
inline std::atomic<size_t> tappedFrames{0};

inline void keepTapped(const int16_t* samples, unsigned long frames) {
  const size_t at = tappedFrames.load(std::memory_order_relaxed);
  const size_t taken = std::min<size_t>(frames, tapped.size() / 2 - at);
  std::copy(samples, samples + 2 * taken, tapped.begin() + 2 * at);
  tappedFrames.store(at + taken, std::memory_order_release);
}

// The tap was given the whole sample at the gains of `vol` and `pan`.
inline void expectTappedSample(const SAMPLE* sample, int vol, int pan) {
  const size_t frames = tappedFrames.load(std::memory_order_acquire);
  const size_t sampleFrames = static_cast<size_t>(sample->len);
  size_t onset = 0;
  while (onset < frames && tapped[2 * onset] == 0 && tapped[2 * onset + 1] == 0) ++onset;
  ASSERT_LE(onset + sampleFrames, frames) << "the tap was given " << frames << " frames without the sample";
  const double left = leftGain(vol, pan), right = rightGain(vol, pan);
  for (size_t i = 0; i < sampleFrames; ++i) {
    const int value = sampleValue(sample, static_cast<int>(i));
    ASSERT_NEAR(tapped[2 * (onset + i)], value * left, 2) << "left, frame " << i;
    ASSERT_NEAR(tapped[2 * (onset + i) + 1], value * right, 2) << "right, frame " << i;
  }
}

#endif
