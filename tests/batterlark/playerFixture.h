#ifndef BATTERLARK_TESTS_BATTERLARK_PLAYERFIXTURE_H
#define BATTERLARK_TESTS_BATTERLARK_PLAYERFIXTURE_H

// A kit played pass by pass against the stand-in sample player
// (fakeSamples.h), for the tests of playback.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "drumkit.h"
#include "fakeSamples.h"
#include "keyStatesClass.h"

inline const int KEY_CODE_A = 1;
inline const int KEY_CODE_F = 6;
inline const int KEY_CODE_S = 19;
inline const int KEY_CODE_UP = 84;
inline const int KEY_CODE_DOWN = 85;
inline const int KEY_CODE_LSHIFT = 115;
inline const int KEY_CODE_LCONTROL = 117;

class ProcessInstrumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadFakeBank(sounds, SOUNDS);
    playedSamples.clear();
    resetFakeVoices();
    forgetVoices();
  }

  instrument manual(int slot, int keyCode, int volume = 255, int pan = 127) {
    instrument r{};
    r.sound = slot < 0 ? nullptr : &sounds[slot];
    r.key = keyCode;
    r.volume = volume;
    r.pan = pan;
    return r;
  }

  // An auto-play instrument on slot 36 with start/stop on A, faster on Up
  // and slower on Down.
  instrument autoPlay(int period, int step, int nextBeat, bool active) {
    instrument r = manual(36, KEY_CODE_A);
    r.fasterKey = KEY_CODE_UP;
    r.slowerKey = KEY_CODE_DOWN;
    r.stepSize = step;
    r.autoPlayFreq = period;
    r.oldClock = nextBeat;
    r.autoPlayActive = active;
    return r;
  }

  // Runs one pass with the given keys pressed, and the given keys held
  // (when any); gives the slots it played. The snapshot lies inside a larger
  // block whose ints outside the 127 key codes hold outsideTable, so that a
  // read past either end of the snapshot can be made to look like a press.
  std::vector<int> pass(std::vector<instrument>& kit, std::vector<int> pressedKeys, int now,
                        int outsideTable = 0, std::vector<int> heldKeys = {}) {
    std::fill(std::begin(keyBlock), std::end(keyBlock), outsideTable);
    int* keys = keyBlock + KEYS_AT;
    std::fill(keys, keys + KEY_CODES, 0);
    int held[KEY_CODES] = {};
    for (int code : pressedKeys) keys[code] = 1;
    for (int code : heldKeys) held[code] = 1;
    playedSamples.clear();
    voiceCalls.clear();
    processInstruments(kit.data(), static_cast<int>(kit.size()), keys, now,
                       heldKeys.empty() ? nullptr : held);
    std::vector<int> slots;
    for (const PlayedSample& p : playedSamples) slots.push_back(p.slot);
    return slots;
  }

  static const int KEYS_AT = 1024;
  int keyBlock[KEYS_AT + KEY_CODES + 1024];
  Sound sounds[SOUNDS];
};

#endif
