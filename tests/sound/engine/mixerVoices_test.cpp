/*
 * Checks how a full mixer chooses the voice that makes way, how long that voice's fade lasts, and
 * how loud the rest of a sample still is. The choice and the fade are worked out from plain
 * numbers in tables, with no sound playing. The level tests build small samples by hand, with one
 * or a few spikes in silence, so that each expected peak can be read off the spikes' places.
 * Levels noted for a sample stay on record until they are forgotten, which is done before the
 * sample is destroyed.
 */
#include "mixerVoices.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

const int MIXER = 64;

// count voices sounding at full level, from voice number first on.
std::vector<takenVoice> loud(int count, int first = 100) {
  std::vector<takenVoice> voices;
  // The fields are voice number, level, time played and whether it is already fading out. Numbers
  // from 100 on stay apart from the 1, 2 and 3 of the cases, and among these equals the first,
  // 100, is the one chosen.
  for (int i = 0; i < count; ++i) voices.push_back({first + i, 20000, 1000, false});
  return voices;
}

TEST(ChooseStealTest, TheQuietestNowMakesWayOnceEveryVoiceThatMaySoundSounds) {
  EXPECT_EQ(soundingVoices(MIXER), 61);
  struct {
    const char* what;
    std::vector<takenVoice> extra;  // beside loud voices, up to `taken` voices in all
    int taken;
    // The voice that is to begin fading, or -1. One is named once 61 voices sound, not counting
    // those already leaving: 62 taken with one leaving is enough.
    int fade;
    // The voice that stops at once, or -1. This happens only when all 64 are taken, and falls on
    // the quietest of those leaving, if there are any.
    int cut;
  } cases[] = {
      {"60 sounding: the hit takes a free voice", {}, 60, -1, -1},
      {"61 sounding, the quietest not the oldest",
       {{1, 300, 90000, false}, {2, 200, 10, false}, {3, 400, 500, false}},
       61,
       2,
       -1},
      {"equal levels: the one that has played longest",
       {{1, 200, 10, false}, {2, 200, 800, false}},
       61,
       2,
       -1},
      {"a voice fading out is not faded again", {{1, 0, 10, true}, {2, 500, 10, false}}, 62, 2, -1},
      {"no voice free: the silent one goes now",
       {{1, 0, 10, true}, {2, 900, 10, true}, {3, 5, 10, false}},
       64,
       3,
       1},
      {"no voice free: the quietest of those leaving goes now",
       {{1, 700, 10, true}, {2, 300, 10, true}, {3, 900, 10, true}},
       64,
       100,
       2},
      {"every voice sounding, none leaving: the one faded goes now", {{1, 50, 10, false}}, 64, -1, 1},
  };
  for (const auto& c : cases) {
    std::vector<takenVoice> taken = c.extra;
    std::vector<takenVoice> more = loud(c.taken - static_cast<int>(c.extra.size()));
    taken.insert(taken.end(), more.begin(), more.end());
    const voiceSteal steal = chooseSteal(taken.data(), static_cast<int>(taken.size()), MIXER);
    EXPECT_EQ(steal.fade, c.fade) << c.what;
    EXPECT_EQ(steal.cut, c.cut) << c.what;
  }
}

TEST(ChooseStealTest, SmallMixersKeepFewerVoicesForFades) {
  // The voices held back for fades go from 3 of 64 to 2 of 8, 1 of 4 and none of 3 or fewer. With
  // none held back, a new sound can only cut.
  const struct { int mixer, sounding; } cases[] = {{64, 61}, {8, 6}, {4, 3}, {3, 3}, {1, 1}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(soundingVoices(c.mixer), c.sounding) << c.mixer << " voices";
  std::vector<takenVoice> one = loud(1);
  EXPECT_EQ(chooseSteal(one.data(), 1, 1).cut, 100) << "a mixer of one voice";
  EXPECT_EQ(chooseSteal(nullptr, 0, 0).fade, -1) << "no mixer";
}

// 16 blocks of 64 frames at 44100 Hz last 23.2 ms, which gives 24. 16 of 16 frames at 48000 Hz
// last 5.3 ms and are raised to 10, and 16 of 256 last 93 ms and are held to 50.
TEST(StealFadeTest, AFadeTakesSixteenMixerBlocksWithinItsBounds) {
  const struct {
    int blockFrames, rate, ms;
  } cases[] = {
      {64, 44100, 24},    // our ALSA driver on a card: 16 blocks of 1.45 ms
      {32, 44100, 12},    // through a sound server
      {16, 48000, 10},    // at least the shortest fade
      {256, 44100, 50},   // at plain priority: no longer than the longest
      {1024, 44100, 50},  // the library's own driver
      {64, 0, 10},        // no mixer
  };
  for (const auto& c : cases)
    EXPECT_EQ(stealFadeMs(c.blockFrames, c.rate), c.ms) << c.blockFrames << " frames at " << c.rate << " Hz";
}

// A mono 16-bit sample of the given signed frames.
SAMPLE* sampleOf(const std::vector<int>& frames, int bits = 16, bool stereo = false) {
  // Stereo values alternate left and right, so two of them make one frame. The caller destroys the
  // sample.
  const int channels = stereo ? 2 : 1;
  SAMPLE* sample = create_sample(bits, stereo, 44100, static_cast<int>(frames.size()) / channels);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (bits == 8) {
      // Sample data is unsigned with silence at the middle: -100 is stored as 28 here, and 30000
      // as 62768 in 16 bits.
      static_cast<uint8_t*>(sample->data)[i] = static_cast<uint8_t>(frames[i] + 0x80);
    } else {
      static_cast<uint16_t*>(sample->data)[i] = static_cast<uint16_t>(frames[i] + 0x8000);
    }
  }
  return sample;
}

// Frames that are value at frame `at` and 0 elsewhere, count of them.
std::vector<int> spikeAt(int count, int at, int value) {
  // `at` counts values, not frames, when the result is used for stereo, and must be below `count`.
  std::vector<int> frames(count, 0);
  frames[at] = value;
  return frames;
}

TEST(SampleLevelsTest, ASamplesLevelIsTheLoudestStillToCome) {
  const int B = LEVEL_BLOCK_FRAMES;
  std::vector<int> frames(4 * B, 0);
  frames[10] = 30000;       // the hit
  frames[B + 5] = -20000;   // its ring, by block
  frames[2 * B + 7] = 100;  // and tail
  SAMPLE* sample = sampleOf(frames);
  // One entry a block, each the greatest distance from silence between that block's start and the
  // sample's end.
  EXPECT_EQ(remainingPeaks(sample), (std::vector<uint16_t>{30000, 20000, 100, 0}));
  noteSampleLevels(sample);
  const struct {
    long position;
    bool loops;
    int level;
  } cases[] = {
      {0, false, 30000}, {B - 1, false, 30000}, {B, false, 20000},  {2 * B + 100, false, 100},
      {3 * B, false, 0}, {5 * B, false, 0},     {-1, false, 30000}, {3 * B, true, 30000},
  };
  // The level goes by whole blocks, so B - 1 still gives 30000 though the hit at 10 is past.
  // Beyond the end it is 0, a negative position counts as the start, and a looping sample keeps
  // its overall peak since the hit comes round again.
  for (const auto& c : cases)
    EXPECT_EQ(remainingLevel(sample, c.position, c.loops), c.level)
        << "at " << c.position << (c.loops ? ", looping" : "");
  forgetSampleLevels(sample);
  EXPECT_EQ(remainingLevel(sample, 3 * B, false), 32767) << "a sample not noted counts as full level";
  destroy_sample(sample);
}

TEST(SampleLevelsTest, EightBitStereoAndTheLowestValue) {
  const int B = LEVEL_BLOCK_FRAMES;
  SAMPLE* eight = sampleOf(spikeAt(2 * B, B + 1, -100), 8);
  // 8-bit peaks are scaled to the 16-bit range, 100 to 25600. The spike lies in the second block,
  // yet the first has it too, as it is still to come there.
  EXPECT_EQ(remainingPeaks(eight), (std::vector<uint16_t>{100 << 8, 100 << 8}));
  // The right channel of frame B is element 2B + 1 of the data.
  SAMPLE* stereo = sampleOf(spikeAt(4 * B, 2 * B + 1, 1234), 16, true);
  EXPECT_EQ(remainingPeaks(stereo), (std::vector<uint16_t>{1234, 1234}));
  SAMPLE* lowest = sampleOf(spikeAt(3, 1, -32768));
  // -32768 lies 32768 from silence, one more than the highest level, and is held to 32767. Three
  // frames, far from a full block, still get an entry.
  EXPECT_EQ(remainingPeaks(lowest), (std::vector<uint16_t>{32767}));
  EXPECT_TRUE(remainingPeaks(nullptr).empty());
  destroy_sample(eight);
  destroy_sample(stereo);
  destroy_sample(lowest);
}

}  // namespace
