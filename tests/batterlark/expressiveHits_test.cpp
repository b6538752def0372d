/*
 * Plays kits of one instrument through the fixture's pass and checks the volume and pitch it
 * recorded. The first tests hold keys down: a held accent or ghost key sets the volume of a press,
 * but not of an auto-play beat. The others let humanize vary the hits, and check their range,
 * their spread and their distance from recent hits. The draws are random, so the tests that judge
 * their spread or sequence seed them first with seedHumanize.
 */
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
    // The three volumes differ, so the one recorded tells which was chosen.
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
  // With volumes set but no keys, a held code 0 taken for a match would show as 250 or 40 instead
  // of 180.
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
  // Percent of the volume either way, and cents of pitch. For 200 and 20 that is 160 to 240 and,
  // from 988.5 to 1011.6, the whole frequencies 989 to 1011; for 3 and 50, the volumes 1.5 to 4.5
  // leave 2 to 4.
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
  // One seed serves the whole table, so adding or moving a case can change the draws of those
  // after it.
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
        // For 200/1 the range 198 to 202 gives a fresh of 1: after a hit of 200 only 198 and 202
        // are left. For 3/50 it is 0 and nothing is compared.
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
    // For 200/20 the lowest volume must come down to 168 and the highest up to 232. Where a range
    // spans less than 10 the tenth rounds to 0, so its very ends must be drawn.
    EXPECT_LE(minVolume, c.lowVolume + (c.highVolume - c.lowVolume) / 10) << what;
    EXPECT_GE(maxVolume, c.highVolume - (c.highVolume - c.lowVolume) / 10) << what;
    EXPECT_LE(minFreq, c.lowFreq + (c.highFreq - c.lowFreq) / 10) << what;
    EXPECT_GE(maxFreq, c.highFreq - (c.highFreq - c.lowFreq) / 10) << what;
  }
}

// Volumes from 9.9 to 10.1 and frequencies from 999.4 to 1000.6 hold one whole number each, so the
// hit must repeat rather than be held back.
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
    // Seed and kit are both set anew for each run, so that the two start from the same state.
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
  // Hits that never vary would also make the runs equal, so the ten beats must hold more than one
  // pair.
  std::set<std::pair<int, int>> different(runs[0].begin(), runs[0].end());
  EXPECT_GT(different.size(), 1u);
}

}  // namespace
