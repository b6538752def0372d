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

// The voices a player started are its own: a kit played by one player
// never chokes what another one plays, and forgetting is per player too.
TEST_F(ChokeTest, EachPlayerChokesOnlyTheVoicesItStarted) {
  std::vector<instrument> kit = hats();
  KitPlayer first, second;
  first.hit(kit[1], 255, 0, 0);  // the open hat, group 1
  const int firstVoice = voice();
  playedSamples.clear();
  voiceCalls.clear();
  second.hit(kit[0], 255, 1, 1);  // the closed hat, group 1, on the other player
  EXPECT_TRUE(ramps().empty()) << "the second player faded a voice of the first";
  first.hit(kit[0], 255, 2, 2);
  EXPECT_EQ(ramps(), (Ramps{{firstVoice, HIHATOP}}));
}

}  // namespace
