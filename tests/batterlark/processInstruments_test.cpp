#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drumkit.h"
#include "fakeSamples.h"
#include "keyStatesClass.h"
#include "mixerDriver.h"

namespace {

const int KEY_CODE_A = 1;
const int KEY_CODE_F = 6;
const int KEY_CODE_S = 19;
const int KEY_CODE_UP = 84;
const int KEY_CODE_DOWN = 85;
const int KEY_CODE_LSHIFT = 115;
const int KEY_CODE_LCONTROL = 117;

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

TEST_F(ProcessInstrumentsTest, AManualInstrumentPlaysOncePerPressWithItsVolumeAndPan) {
  std::vector<instrument> kit = {manual(29, KEY_CODE_S, 200, 0)};
  EXPECT_TRUE(pass(kit, {}, 10).empty());
  EXPECT_EQ(pass(kit, {KEY_CODE_S}, 11), std::vector<int>{29});
  ASSERT_EQ(playedSamples.size(), 1u);
  EXPECT_EQ(playedSamples[0].vol, 200);
  EXPECT_EQ(playedSamples[0].pan, 0);
  EXPECT_EQ(playedSamples[0].freq, 1000);
  EXPECT_EQ(playedSamples[0].loop, 0);
  // The key stays held: the tracker reports 0 for it from now on.
  EXPECT_TRUE(pass(kit, {}, 12).empty());
  EXPECT_TRUE(pass(kit, {KEY_CODE_A}, 13).empty());
}

TEST_F(ProcessInstrumentsTest, InstrumentsSharingAKeyPlayInIndexOrder) {
  std::vector<instrument> kit = {manual(38, KEY_CODE_S), manual(-1, KEY_CODE_S), manual(29, KEY_CODE_S),
                                 manual(7, KEY_CODE_F)};
  EXPECT_EQ(pass(kit, {KEY_CODE_S}, 0), (std::vector<int>{38, 29}));
}

TEST_F(ProcessInstrumentsTest, AManualInstrumentIgnoresItsAutoPlayFields) {
  instrument r = manual(29, KEY_CODE_S);
  r.fasterKey = KEY_CODE_UP;
  r.stepSize = 10;
  r.oldClock = 5;
  r.autoPlayActive = true;
  std::vector<instrument> kit = {r};
  EXPECT_TRUE(pass(kit, {KEY_CODE_UP}, 100).empty());
  EXPECT_EQ(kit[0].autoPlayFreq, 0);
  EXPECT_EQ(kit[0].oldClock, 5);
}

struct PeriodCase {
  const char* what;
  int period;
  int step;
  std::vector<std::vector<int>> presses;  // one pass per element
  std::vector<int> periods;               // the period after each pass
};

TEST_F(ProcessInstrumentsTest, FasterAndSlowerKeysChangeThePeriod) {
  const int up = KEY_CODE_UP, down = KEY_CODE_DOWN;
  const PeriodCase cases[] = {
      {"faster stops above 0", 100, 30, {{up}, {up}, {up}, {up}}, {70, 40, 10, 10}},
      {"step 0", 100, 0, {{up}, {down}}, {100, 100}},
      {"step equal to the period", 100, 100, {{up}, {down}, {up}}, {100, 200, 100}},
      {"both keys in one pass", 100, 30, {{up, down}}, {100}},
      {"slower has no limit below the int range", 100, 1000000, {{down}, {down}}, {1000100, 2000100}},
      {"slower never overflows", INT_MAX - 5, 10, {{down}, {up}}, {INT_MAX - 5, INT_MAX - 15}},
      // A negative step turns the keys round, but never to a period of 0 or less.
      {"negative step", 100, -30, {{down}, {down}, {down}, {down}, {up}}, {70, 40, 10, 10, 40}},
      {"negative step, faster near the limit", INT_MAX - 5, -10, {{up}}, {INT_MAX - 5}},
  };
  for (const PeriodCase& c : cases) {
    std::vector<instrument> kit = {autoPlay(c.period, c.step, 1000000, false)};
    for (size_t i = 0; i < c.presses.size(); ++i) {
      pass(kit, c.presses[i], 0);
      EXPECT_EQ(kit[0].autoPlayFreq, c.periods[i]) << c.what << ", pass " << i;
    }
    EXPECT_FALSE(kit[0].autoPlayActive) << c.what;
  }
}

TEST_F(ProcessInstrumentsTest, OneKeyAsFasterAndSlowerKeyGrowsThePeriod) {
  instrument r = autoPlay(100, 30, 1000000, false);
  r.slowerKey = KEY_CODE_UP;
  std::vector<instrument> kit = {r};
  pass(kit, {KEY_CODE_UP}, 0);
  EXPECT_EQ(kit[0].autoPlayFreq, 100);
  kit[0].autoPlayFreq = 20;
  pass(kit, {KEY_CODE_UP}, 0);
  EXPECT_EQ(kit[0].autoPlayFreq, 50);
}

TEST_F(ProcessInstrumentsTest, RunningAutoPlayBeatsOnItsGrid) {
  std::vector<instrument> kit = {autoPlay(250, 0, 1000, true)};
  EXPECT_TRUE(pass(kit, {}, 999).empty());
  EXPECT_EQ(pass(kit, {}, 1000), std::vector<int>{36});
  EXPECT_EQ(kit[0].oldClock, 1250);
  EXPECT_TRUE(pass(kit, {}, 1249).empty());
  EXPECT_EQ(pass(kit, {}, 1251), std::vector<int>{36});
  EXPECT_EQ(kit[0].oldClock, 1500);
}

TEST_F(ProcessInstrumentsTest, LatePassesSoundOneOverdueBeatEach) {
  std::vector<instrument> kit = {autoPlay(100, 0, 1000, true)};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pass(kit, {}, 1350 + i), std::vector<int>{36}) << i;
  }
  EXPECT_EQ(kit[0].oldClock, 1300);
  EXPECT_EQ(pass(kit, {}, 1353), std::vector<int>{36});
  EXPECT_TRUE(pass(kit, {}, 1354).empty());
  EXPECT_EQ(kit[0].oldClock, 1400);
}

struct RestartCase {
  int beat;
  int now;
  std::vector<int> sounded;
  int nextBeat;
};

TEST_F(ProcessInstrumentsTest, StartingCatchesUpToTheGrid) {
  const RestartCase cases[] = {
      {1000, 1350, {}, 1400},
      {1000, 1400, {36}, 1500},
      {1000, 999, {}, 1000},
      {1000, 1000, {36}, 1100},
      {1000, 1000001, {}, 1000100},
      // The grid runs on across the clock's turn from INT_MAX to INT_MIN.
      {INT_MAX - 50, INT_MIN + 10, {}, INT_MIN + 49},
      {INT_MAX - 50, INT_MIN + 49, {36}, INT_MIN + 149},
      {INT_MAX, INT_MAX, {36}, INT_MIN + 99},
  };
  for (const RestartCase& c : cases) {
    std::vector<instrument> kit = {autoPlay(100, 0, c.beat, false)};
    EXPECT_EQ(pass(kit, {KEY_CODE_A}, c.now), c.sounded) << c.beat << ", start at " << c.now;
    EXPECT_TRUE(kit[0].autoPlayActive);
    EXPECT_EQ(kit[0].oldClock, c.nextBeat) << c.beat << ", start at " << c.now;
  }
}

TEST_F(ProcessInstrumentsTest, StoppingSilencesAndKeepsTheNextBeat) {
  std::vector<instrument> kit = {autoPlay(100, 0, 1000, true)};
  EXPECT_TRUE(pass(kit, {KEY_CODE_A}, 1000).empty());
  EXPECT_FALSE(kit[0].autoPlayActive);
  EXPECT_EQ(kit[0].oldClock, 1000);
  EXPECT_TRUE(pass(kit, {}, 5000).empty());
  EXPECT_EQ(kit[0].oldClock, 1000);
}

TEST_F(ProcessInstrumentsTest, CatchUpEndsForAnyPeriod) {
  // The beat lies 2^31 - 1 ms behind now, on the far side of the clock's
  // turn. A grid point that falls on now sounds at once and moves on.
  const int now = 1000;
  const int beat = INT_MIN + 1001;
  const struct {
    int period;
    int nextBeat;
  } cases[] = {{1, now + 1}, {7, now + 6}, {1000000, now + 516353}, {INT_MAX, INT_MIN + 999}};
  for (const auto& c : cases) {
    std::vector<instrument> kit = {autoPlay(c.period, 0, beat, false)};
    pass(kit, {KEY_CODE_A}, now);
    EXPECT_EQ(kit[0].oldClock, c.nextBeat) << c.period;
  }
}

struct WrapPass {
  int now;
  bool sounds;
  int nextBeat;
};

// A running instrument keeps its period when the clock turns from INT_MAX to
// INT_MIN: no beat pinned at the top, none on every pass after it.
TEST_F(ProcessInstrumentsTest, ARunningInstrumentKeepsItsPeriodAcrossTheClocksTurn) {
  const struct {
    int period;
    int firstBeat;
    std::vector<WrapPass> passes;
  } cases[] = {
      {250,
       INT_MAX - 100,
       {{INT_MAX - 100, true, INT_MIN + 149},
        {INT_MAX, false, INT_MIN + 149},
        {INT_MIN, false, INT_MIN + 149},
        {INT_MIN + 1, false, INT_MIN + 149},
        {INT_MIN + 148, false, INT_MIN + 149},
        {INT_MIN + 149, true, INT_MIN + 399},
        {INT_MIN + 150, false, INT_MIN + 399}}},
      // The longest period: one beat, then none for 2^31 - 1 ms.
      {INT_MAX,
       0,
       {{0, true, INT_MAX},
        {1, false, INT_MAX},
        {INT_MAX - 1, false, INT_MAX},
        {INT_MAX, true, -2},
        {INT_MIN, false, -2},
        {-3, false, -2},
        {-2, true, INT_MAX - 2}}},
  };
  for (const auto& c : cases) {
    std::vector<instrument> kit = {autoPlay(c.period, 0, c.firstBeat, true)};
    for (const WrapPass& p : c.passes) {
      EXPECT_EQ(pass(kit, {}, p.now).size(), p.sounds ? 1u : 0u) << c.period << ", pass at " << p.now;
      EXPECT_EQ(kit[0].oldClock, p.nextBeat) << c.period << ", pass at " << p.now;
    }
  }
}

// A beat that is not played (a stopped instrument, a negative period) falls
// behind the clock. Left there for 2^31 ms its difference from now would make
// it look far ahead: it keeps its grid and comes back on it at once.
TEST_F(ProcessInstrumentsTest, ABeatLeftBehindForMonthsComesBackOnItsGrid) {
  const int lagged = 1000 + MAX_BEAT_LAG;
  // 2^31 + 50 ms after the beat at 1000.
  const int later = clockAt(1000 + (int64_t{1} << 31) + 50);
  const struct {
    const char* what;
    int period;
    int step;
    bool active;
    int key;  // pressed in the pass at later
    int sounded;
    int nextBeat;
  } cases[] = {
      {"stopped, started again", 100, 0, false, KEY_CODE_A, 0, INT_MIN + 1052},
      {"negative period, made positive", -100, 150, true, KEY_CODE_DOWN, 1, INT_MIN + 1100},
  };
  for (const auto& c : cases) {
    std::vector<instrument> kit = {autoPlay(c.period, c.step, 1000, c.active)};
    EXPECT_TRUE(pass(kit, {}, lagged).empty()) << c.what;
    EXPECT_TRUE(pass(kit, {}, lagged + 1).empty()) << c.what;
    EXPECT_EQ(pass(kit, {c.key}, later).size(), static_cast<size_t>(c.sounded)) << c.what;
    EXPECT_TRUE(kit[0].autoPlayActive) << c.what;
    EXPECT_EQ(kit[0].oldClock, c.nextBeat) << c.what;
  }
}

TEST_F(ProcessInstrumentsTest, TheClockRunsRoundTheIntRange) {
  const struct {
    int64_t elapsed;
    int clock;
  } cases[] = {
      {0, 0},
      {INT_MAX, INT_MAX},
      {int64_t{1} << 31, INT_MIN},
      {(int64_t{1} << 32) - 1, -1},
      {int64_t{1} << 32, 0},
      {(int64_t{5} << 32) + 7, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(clockAt(c.elapsed), c.clock) << c.elapsed;
}

TEST_F(ProcessInstrumentsTest, ANullSoundKeepsItsTimingInSilence) {
  instrument r = autoPlay(100, 10, 1000, true);
  r.sound = nullptr;
  std::vector<instrument> kit = {r, manual(-1, KEY_CODE_S)};
  EXPECT_TRUE(pass(kit, {KEY_CODE_S, KEY_CODE_UP}, 1000).empty());
  // The faster key acts before the beat, so the beat advances by the new period.
  EXPECT_EQ(kit[0].autoPlayFreq, 90);
  EXPECT_EQ(kit[0].oldClock, 1090);
}

// A negative period (a kit can give one) keeps the instrument silent, even
// started on a pass with an overdue beat, until its keys make it positive.
TEST_F(ProcessInstrumentsTest, ANegativePeriodIsSilentUntilItTurnsPositive) {
  std::vector<instrument> kit = {autoPlay(-100, 150, 1000, true)};
  EXPECT_TRUE(pass(kit, {}, 2000).empty());
  EXPECT_TRUE(pass(kit, {KEY_CODE_A}, 2001).empty());
  EXPECT_TRUE(pass(kit, {KEY_CODE_A}, 2002).empty());
  EXPECT_EQ(kit[0].oldClock, 2002);
  EXPECT_TRUE(pass(kit, {KEY_CODE_UP}, 2003).empty());
  EXPECT_EQ(kit[0].autoPlayFreq, -100);
  EXPECT_EQ(pass(kit, {KEY_CODE_DOWN}, 2004), std::vector<int>{36});
  EXPECT_EQ(kit[0].autoPlayFreq, 50);
  EXPECT_EQ(kit[0].oldClock, 2052);
}

// Every int around the snapshot reads as pressed, so a key code outside
// 0-126 that indexes the snapshot shows as a sound or a period change.
TEST_F(ProcessInstrumentsTest, KeyCodesOutsideTheTableNeverFire) {
  const int codes[] = {-KEYS_AT, -1, KEY_CODES, KEY_CODES + 1000};
  for (int code : codes) {
    std::vector<instrument> kit = {manual(29, code), autoPlay(100, 10, 1000000, false),
                                   autoPlay(100, 10, 1000000, false)};
    kit[1].key = code;
    kit[1].fasterKey = code;
    kit[2].slowerKey = code;
    EXPECT_TRUE(pass(kit, {}, 0, 1).empty()) << code;
    EXPECT_FALSE(kit[1].autoPlayActive) << code;
    EXPECT_EQ(kit[1].autoPlayFreq, 100) << code;
    EXPECT_EQ(kit[2].autoPlayFreq, 100) << code;
  }
}

// --- beats handed ahead to a driver that starts them on time ---------------

class TimedBeatsTest : public ProcessInstrumentsTest {
 protected:
  void SetUp() override {
    ProcessInstrumentsTest::SetUp();
    setStartsCanWait(true);
  }
  void TearDown() override {
    setStartsCanWait(false);
    setHitListener(nullptr);
  }
};

TEST_F(TimedBeatsTest, ABeatIsHandedAheadWithItsTimeOnlyToADriverThatCanWait) {
  struct Case {
    const char* what;
    bool canWait;
    int now;
    bool played;
    bool timed;
  };
  const Case cases[] = {
      {"just beyond the lead", true, 1000 - BEAT_LEAD_MS - 1, false, false},
      {"the lead ahead", true, 1000 - BEAT_LEAD_MS, true, true},
      {"a ms ahead", true, 999, true, true},
      {"due now", true, 1000, true, false},
      {"overdue", true, 1030, true, false},
      {"a ms ahead, a driver that cannot wait", false, 999, false, false},
      {"due now, a driver that cannot wait", false, 1000, true, false},
  };
  for (const Case& c : cases) {
    setStartsCanWait(c.canWait);
    std::vector<instrument> kit = {autoPlay(100, 0, 1000, true)};
    const int64_t dueNs = clockTimeNs(1000);
    EXPECT_EQ(pass(kit, {}, c.now).size(), c.played ? 1u : 0u) << c.what;
    if (!c.played) continue;
    EXPECT_EQ(playedSamples[0].due, c.timed ? dueNs : 0) << c.what;
    EXPECT_EQ(kit[0].oldClock, 1100) << c.what;
    // The beat is not played again by the passes up to its time.
    for (int now = c.now; now <= std::max(c.now, 1000); ++now) {
      EXPECT_TRUE(pass(kit, {}, now).empty()) << c.what << ", again at " << now;
    }
  }
}

TEST_F(TimedBeatsTest, TheClockTimesOfBeatsMapOntoTheMonotonicClockToTheMs) {
  const int now = millisecondClock();
  const int64_t steadyNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  EXPECT_NEAR(static_cast<double>(clockTimeNs(now)), static_cast<double>(steadyNs), 2e6);
  for (int ahead : {1, 4, 125, -30}) {
    EXPECT_EQ(clockTimeNs(clockAt(static_cast<int64_t>(now) + ahead)) - clockTimeNs(now), ahead * 1000000LL)
        << ahead << " ms ahead";
  }
}

int toldWhen = 0;

TEST_F(TimedBeatsTest, TheListenerIsToldWhenTheBeatSounds) {
  setHitListener([](const instrument&, int, int, int when, int) { toldWhen = when; });
  std::vector<instrument> kit = {autoPlay(100, 0, 1000, true), manual(29, KEY_CODE_S)};
  pass(kit, {}, 997);
  EXPECT_EQ(toldWhen, 1000);
  pass(kit, {KEY_CODE_S}, 998);
  EXPECT_EQ(toldWhen, 998);
}

TEST_F(TimedBeatsTest, StoppingDropsTheBeatStillWaitingButNotOneThatSounds) {
  std::vector<instrument> kit = {autoPlay(100, 0, 1000, true)};
  pass(kit, {}, 997);
  const int waiting = playedSamples.at(0).voice;
  pass(kit, {KEY_CODE_A}, 998);
  ASSERT_EQ(voiceCalls.size(), 1u);
  EXPECT_EQ(voiceCalls[0].kind, VoiceCall::STOP);
  EXPECT_EQ(voiceCalls[0].voice, waiting);

  kit = {autoPlay(100, 0, 1000, true)};
  pass(kit, {}, 1000);
  pass(kit, {KEY_CODE_A}, 1001);
  EXPECT_TRUE(voiceCalls.empty()) << "a beat that sounds was stopped";

  // A beat played in its pass looks ahead of a clock set back, but was
  // never handed ahead.
  kit = {autoPlay(100, 0, 1000, true)};
  pass(kit, {}, 1000);
  pass(kit, {KEY_CODE_A}, 500);
  EXPECT_TRUE(voiceCalls.empty()) << "a beat played at once was stopped after the clock went back";
}

// --- choke groups ------------------------------------------------------------

const int HIHATCL = 25, HIHATOP = 26, HIHATPD = 27;
const int KEY_CODE_Z = 26, KEY_CODE_Q = 17, KEY_CODE_W = 23;

class ChokeTest : public ProcessInstrumentsTest {
 protected:
  // Closed (A), open (S) and pedal (Z) hats in group 1; the open hat's
  // sample also on Q outside any group, and on W in group 2.
  std::vector<instrument> hats() {
    std::vector<instrument> kit = {manual(HIHATCL, KEY_CODE_A), manual(HIHATOP, KEY_CODE_S),
                                   manual(HIHATPD, KEY_CODE_Z), manual(HIHATOP, KEY_CODE_Q),
                                   manual(HIHATOP, KEY_CODE_W)};
    kit[0].chokeGroup = kit[1].chokeGroup = kit[2].chokeGroup = 1;
    kit[4].chokeGroup = 2;
    return kit;
  }

  // The hats, and an open hat in their group beating every 100 ms on F
  // from nextBeat on.
  std::vector<instrument> hatsWithBeat(int nextBeat) {
    std::vector<instrument> kit = hats();
    instrument beat = autoPlay(100, 0, nextBeat, true);
    beat.key = KEY_CODE_F;
    beat.sound = &sounds[HIHATOP];
    beat.chokeGroup = 1;
    kit.push_back(beat);
    return kit;
  }

  // The voice of the only play of the latest pass.
  int voice() {
    EXPECT_EQ(playedSamples.size(), 1u);
    return playedSamples.empty() ? -1 : playedSamples[0].voice;
  }

  std::vector<std::pair<int, int>> ramps() {
    std::vector<std::pair<int, int>> made;
    for (const VoiceCall& c : voiceCalls) {
      if (c.kind != VoiceCall::RAMP) continue;
      EXPECT_EQ(c.time, CHOKE_FADE_MS);
      EXPECT_EQ(c.endVolume, 0);
      made.push_back({c.voice, c.slot});
    }
    return made;
  }

  std::vector<int> stops() {
    std::vector<int> made;
    for (const VoiceCall& c : voiceCalls) {
      if (c.kind == VoiceCall::STOP) made.push_back(c.voice);
    }
    return made;
  }
};

using Ramps = std::vector<std::pair<int, int>>;

TEST_F(ChokeTest, AHitFadesTheVoicesOfItsGroupOnly) {
  std::vector<instrument> kit = hats();
  pass(kit, {KEY_CODE_S}, 0);
  int open = voice();
  pass(kit, {KEY_CODE_Q}, 1);
  pass(kit, {KEY_CODE_W}, 2);
  EXPECT_TRUE(ramps().empty());
  EXPECT_EQ(pass(kit, {KEY_CODE_A}, 3), std::vector<int>{HIHATCL});
  EXPECT_EQ(ramps(), (Ramps{{open, HIHATOP}}));
  // The new hit itself starts at its own volume and is not faded.
  EXPECT_EQ(playedSamples[0].vol, 255);
  int closed = voice();
  EXPECT_EQ(pass(kit, {KEY_CODE_Z}, 4), std::vector<int>{HIHATPD});
  EXPECT_EQ(ramps(), (Ramps{{closed, HIHATCL}}));
}

TEST_F(ChokeTest, AHitFadesItsOwnEarlierHits) {
  std::vector<instrument> kit = hats();
  pass(kit, {KEY_CODE_S}, 0);
  int first = voice();
  pass(kit, {KEY_CODE_S}, 1);
  EXPECT_EQ(ramps(), (Ramps{{first, HIHATOP}}));
  // A voice already fading is not faded again.
  pass(kit, {KEY_CODE_S}, 2);
  EXPECT_EQ(ramps().size(), 1u);
}

TEST_F(ChokeTest, AVoiceThatEndedOrWasHandedOnIsLeftAlone) {
  std::vector<instrument> kit = hats();
  pass(kit, {KEY_CODE_S}, 0);
  endFakeVoice(voice());
  pass(kit, {KEY_CODE_A}, 1);
  EXPECT_TRUE(ramps().empty());
  // The closed hat's voice ends, and the library hands its number to the
  // ungrouped open hat: the same sample as before, but no longer the group's.
  int closed = voice();
  endFakeVoice(closed);
  for (int i = 0; i < FAKE_VOICES; ++i) pass(kit, {KEY_CODE_Q}, 2);
  pass(kit, {KEY_CODE_Z}, 3);
  EXPECT_TRUE(ramps().empty());
}

TEST_F(ChokeTest, AutoPlayBeatsChokeAndAreChoked) {
  std::vector<instrument> kit = hatsWithBeat(10);
  pass(kit, {KEY_CODE_A}, 0);
  int closed = voice();
  EXPECT_EQ(pass(kit, {}, 10), std::vector<int>{HIHATOP});
  EXPECT_EQ(ramps(), (Ramps{{closed, HIHATCL}}));
  int open = voice();
  pass(kit, {KEY_CODE_Z}, 11);
  EXPECT_EQ(ramps(), (Ramps{{open, HIHATOP}}));
}

// A beat handed to the driver ahead of its time has not sounded yet: a hit
// of its group before that time leaves it alone.
TEST_F(ChokeTest, ABeatStillWaitingForItsTimeIsNotChoked) {
  setStartsCanWait(true);
  std::vector<instrument> kit = hatsWithBeat(1000);
  pass(kit, {}, 997);
  const int open = voice();
  pass(kit, {KEY_CODE_A}, 998);
  EXPECT_TRUE(ramps().empty());
  const int closed = voice();
  // Once it sounds, it is choked as any other.
  pass(kit, {KEY_CODE_Z}, 1000);
  EXPECT_EQ(ramps(), (Ramps{{open, HIHATOP}, {closed, HIHATCL}}));
  setStartsCanWait(false);
}

TEST_F(ChokeTest, AFadedVoiceIsLetGoOnceItsFadeIsOver) {
  std::vector<instrument> kit = hats();
  pass(kit, {KEY_CODE_S}, 1000);
  int open = voice();
  pass(kit, {KEY_CODE_A}, 1000);
  pass(kit, {}, 1000 + CHOKE_RELEASE_MS - 1);
  EXPECT_TRUE(stops().empty());
  pass(kit, {}, 1000 + CHOKE_RELEASE_MS);
  EXPECT_EQ(stops(), std::vector<int>{open});
  pass(kit, {}, 5000);
  EXPECT_TRUE(stops().empty());

  // Faded, then handed to another play before its release: that play goes on.
  pass(kit, {KEY_CODE_S}, 6000);
  int faded = voice();
  pass(kit, {KEY_CODE_A}, 6000);
  endFakeVoice(faded);
  while (pass(kit, {KEY_CODE_Q}, 6001), playedSamples[0].voice != faded) {
  }
  pass(kit, {}, 7000);
  EXPECT_TRUE(stops().empty());
}

TEST_F(ChokeTest, AKitWithoutGroupsMakesNoVoiceCalls) {
  std::vector<instrument> kit = hats();
  for (instrument& r : kit) r.chokeGroup = 0;
  for (int code : {KEY_CODE_S, KEY_CODE_A, KEY_CODE_Z, KEY_CODE_S, KEY_CODE_Q}) pass(kit, {code}, 0);
  pass(kit, {}, 10000);
  EXPECT_TRUE(voiceCalls.empty());
}

// --- accents and ghost notes -------------------------------------------------

struct ModifierCase {
  const char* what;
  std::vector<int> held;
  int volume;
};

TEST_F(ProcessInstrumentsTest, HeldModifiersSetThePressVolume) {
  const ModifierCase cases[] = {
      {"nothing held", {}, 180},
      {"accent", {KEY_CODE_LSHIFT}, 250},
      {"ghost", {KEY_CODE_LCONTROL}, 40},
      {"both: the accent wins", {KEY_CODE_LCONTROL, KEY_CODE_LSHIFT}, 250},
      {"another key held", {KEY_CODE_F}, 180},
  };
  for (const ModifierCase& c : cases) {
    instrument r = manual(38, KEY_CODE_S, 180);
    r.accentKey = KEY_CODE_LSHIFT;
    r.ghostKey = KEY_CODE_LCONTROL;
    r.accentVolume = 250;
    r.ghostVolume = 40;
    std::vector<instrument> kit = {r};
    // A modifier pressed in the same pass plays nothing by itself.
    std::vector<int> presses = c.held;
    presses.push_back(KEY_CODE_S);
    EXPECT_EQ(pass(kit, presses, 0, 0, c.held), std::vector<int>{38}) << c.what;
    EXPECT_EQ(playedSamples[0].vol, c.volume) << c.what;
    EXPECT_EQ(playedSamples[0].freq, 1000) << c.what;
  }
}

TEST_F(ProcessInstrumentsTest, AKitWithoutModifierKeysIgnoresHeldKeys) {
  // Key code 0 is no key: a record without modifiers has 0 for both.
  std::vector<instrument> kit = {manual(38, KEY_CODE_S, 180)};
  kit[0].accentVolume = 250;
  kit[0].ghostVolume = 40;
  pass(kit, {KEY_CODE_S}, 0, 0, {0, KEY_CODE_LSHIFT, KEY_CODE_LCONTROL});
  ASSERT_EQ(playedSamples.size(), 1u);
  EXPECT_EQ(playedSamples[0].vol, 180);
}

TEST_F(ProcessInstrumentsTest, AutoPlayBeatsAreNeitherAccentedNorGhosted) {
  instrument r = autoPlay(100, 0, 0, true);
  r.volume = 150;
  r.accentKey = KEY_CODE_LSHIFT;
  r.ghostKey = KEY_CODE_LCONTROL;
  r.accentVolume = 255;
  r.ghostVolume = 50;
  std::vector<instrument> kit = {r};
  EXPECT_EQ(pass(kit, {}, 0, 0, {KEY_CODE_LSHIFT}), std::vector<int>{36});
  EXPECT_EQ(playedSamples[0].vol, 150);
  EXPECT_EQ(pass(kit, {}, 100, 0, {KEY_CODE_LCONTROL}), std::vector<int>{36});
  EXPECT_EQ(playedSamples[0].vol, 150);
}

// --- humanized hits ----------------------------------------------------------

struct HumanizeCase {
  int volume;
  int humanize;
  int lowVolume, highVolume;  // held to 0..255
  int lowFreq, highFreq;      // 1000 * 2^(+-humanize / 1200), inside
};

TEST_F(ProcessInstrumentsTest, HumanizedHitsVaryWithinTheirRangeAndNeverRepeat) {
  const HumanizeCase cases[] = {
      {200, 20, 160, 240, 989, 1011},
      {250, 10, 225, 255, 995, 1005},
      {255, 100, 0, 255, 944, 1059},
      {10, 2, 10, 10, 999, 1001},
      {3, 50, 2, 4, 972, 1029},
      {-20, 50, 0, 0, 972, 1029},
      {1000, 5, 255, 255, 998, 1002},
      {90, 1, 90, 90, 1000, 1000} /* no hit can differ */,
      {200, 1, 198, 202, 1000, 1000} /* only the volume can */,
  };
  seedHumanize(12);
  for (const HumanizeCase& c : cases) {
    std::string what = std::to_string(c.volume) + "/" + std::to_string(c.humanize);
    instrument r = manual(31, KEY_CODE_S, c.volume);
    r.humanize = c.humanize;
    r.lastFreq = -1;
    std::vector<instrument> kit = {r};
    std::vector<std::pair<int, int>> hits;
    const int pitches = c.highFreq - c.lowFreq + 1;
    // Each hit before keeps out at most three volumes: itself and the two
    // beside it, which the mixer may not tell from it.
    const int fresh = std::min((c.highVolume - c.lowVolume) / 3, HUMANIZE_MEMORY);
    for (int i = 0; i < 300; ++i) {
      pass(kit, {KEY_CODE_S}, i);
      ASSERT_EQ(playedSamples.size(), 1u);
      const PlayedSample& p = playedSamples[0];
      EXPECT_TRUE(p.vol >= c.lowVolume && p.vol <= c.highVolume) << what << ": " << p.vol;
      EXPECT_TRUE(p.freq >= c.lowFreq && p.freq <= c.highFreq) << what << ": " << p.freq;
      // No level of the latest hits again, as far as the range has others.
      for (int back = 1; back <= fresh && back <= i; ++back) {
        EXPECT_GE(std::abs(p.vol - hits[i - back].first), 2)
            << what << ", hit " << i << " against " << back << " before";
      }
      bool canDiffer = c.lowVolume != c.highVolume || pitches > 1;
      if (canDiffer && i > 0) {
        EXPECT_NE(std::make_pair(p.vol, p.freq), hits.back()) << what << ", hit " << i;
      }
      hits.push_back({p.vol, p.freq});
    }
    // The draws spread over the whole range: into its lowest and highest tenth.
    int minVolume = 255, maxVolume = 0, minFreq = 2000, maxFreq = 0;
    for (const auto& [vol, freq] : hits) {
      minVolume = std::min(minVolume, vol);
      maxVolume = std::max(maxVolume, vol);
      minFreq = std::min(minFreq, freq);
      maxFreq = std::max(maxFreq, freq);
    }
    EXPECT_LE(minVolume, c.lowVolume + (c.highVolume - c.lowVolume) / 10) << what;
    EXPECT_GE(maxVolume, c.highVolume - (c.highVolume - c.lowVolume) / 10) << what;
    EXPECT_LE(minFreq, c.lowFreq + (c.highFreq - c.lowFreq) / 10) << what;
    EXPECT_GE(maxFreq, c.highFreq - (c.highFreq - c.lowFreq) / 10) << what;
  }
}

TEST_F(ProcessInstrumentsTest, AHumanizeTooSmallToVaryRepeatsTheOnePossibleHit) {
  instrument r = manual(31, KEY_CODE_S, 10);
  r.humanize = 1;
  std::vector<instrument> kit = {r};
  for (int i = 0; i < 3; ++i) {
    pass(kit, {KEY_CODE_S}, i);
    ASSERT_EQ(playedSamples.size(), 1u);
    EXPECT_EQ(playedSamples[0].vol, 10);
    EXPECT_EQ(playedSamples[0].freq, 1000);
  }
}

TEST_F(ProcessInstrumentsTest, HumanizedAutoPlayKeepsItsTimeAndTheSeedRepeatsARun) {
  std::vector<std::pair<int, int>> runs[2];
  for (auto& run : runs) {
    seedHumanize(99);
    instrument r = autoPlay(100, 0, 1000, true);
    r.volume = 200;
    r.humanize = 30;
    std::vector<instrument> kit = {r};
    for (int now = 1000; now < 2000; ++now) {
      std::vector<int> played = pass(kit, {}, now);
      EXPECT_EQ(played.size(), now % 100 == 0 ? 1u : 0u) << now;
      if (!played.empty()) run.push_back({playedSamples[0].vol, playedSamples[0].freq});
    }
  }
  EXPECT_EQ(runs[0], runs[1]);
  std::set<std::pair<int, int>> different(runs[0].begin(), runs[0].end());
  EXPECT_GT(different.size(), 1u);
}

}  // namespace
