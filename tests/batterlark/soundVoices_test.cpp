#include <gtest/gtest.h>

#include "Sound.h"
#include "fakeSamples.h"

namespace {

// A Sound fades or stops a voice only while that voice still plays its own
// sample: once the sample has ended the library hands the number on.
class SoundVoicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFakeVoices();
    playedSamples.clear();
    own.load("slot26.WAV");
    other.load("slot25.WAV");
  }

  Sound own;
  Sound other;
  Sound empty;
};

TEST_F(SoundVoicesTest, PlayGivesTheVoiceOfASampleOnly) {
  EXPECT_EQ(own.play(0, 200, 128, 1000), 0);
  EXPECT_EQ(own.play(0, 200, 128, 1000), 1);
  EXPECT_EQ(empty.play(0, 200, 128, 1000), -1);
  EXPECT_EQ(playedSamples.size(), 2u);
}

TEST_F(SoundVoicesTest, FadeAndStopReachOnlyAVoiceOfTheirOwnSample) {
  const int voice = own.play(0, 200, 128, 1000);
  // The voice ends and the next plays round take every number once.
  endFakeVoice(voice);
  for (int i = 0; i < FAKE_VOICES; ++i) other.play(0, 200, 128, 1000);
  const int otherVoice = playedSamples.back().voice;
  const int ownAgain = own.play(0, 200, 128, 1000);
  const struct {
    const char* what;
    Sound* sound;
    int voice;
    bool fades;
  } cases[] = {
      {"its own voice", &own, ownAgain, true},
      {"a voice now playing another sample", &own, voice, false},
      {"the other sample's voice", &other, otherVoice, true},
      {"no voice", &own, -1, false},
      {"an empty sound", &empty, ownAgain, false},
  };
  for (const auto& c : cases) {
    voiceCalls.clear();
    EXPECT_EQ(c.sound->fade(c.voice, 5), c.fades) << c.what;
    c.sound->stopVoice(c.voice);
    ASSERT_EQ(voiceCalls.size(), c.fades ? 2u : 0u) << c.what;
    if (c.fades) {
      EXPECT_EQ(voiceCalls[0].kind, VoiceCall::RAMP) << c.what;
      EXPECT_EQ(voiceCalls[0].time, 5) << c.what;
      EXPECT_EQ(voiceCalls[0].endVolume, 0) << c.what;
      EXPECT_EQ(voiceCalls[1].kind, VoiceCall::STOP) << c.what;
    }
  }
  // A stopped voice is no longer the sample's.
  voiceCalls.clear();
  EXPECT_FALSE(own.fade(ownAgain, 5));
  EXPECT_TRUE(voiceCalls.empty());
}

}  // namespace
