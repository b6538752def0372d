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

#include "playerFixture.h"
#include "mixerDriver.h"

namespace {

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
      // The grid runs on across the clock's wrap from INT_MAX to INT_MIN.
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
  // wrap. A grid point that falls on now sounds at once and moves on.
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

}  // namespace
