// The chunked mixer against a fake mix that numbers its frames: every frame
// the server asks for must be the next frame mixed, whatever the run
// lengths, and no block may be mixed before it is needed.

#include "chunkedMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "watcherWake.h"

namespace {

int framesMixed = 0;
int blocksMixed = 0;
size_t fakeBlockFrames = 0;
// The stream's frame that the current run begins with, and the blocks whose
// offset did not say where in the run their first frame goes out.
int runStart = 0;
int misplacedBlocks = 0;

// Frame n of the stream holds n on the left and -n on the right, in units
// that survive the conversion to float exactly.
void numberFrames(int16_t* block, size_t offset) {
  ++blocksMixed;
  if (framesMixed != runStart + static_cast<int>(offset)) ++misplacedBlocks;
  for (size_t i = 0; i < fakeBlockFrames; ++i, ++framesMixed) {
    block[2 * i] = static_cast<int16_t>(framesMixed % 30000);
    block[2 * i + 1] = static_cast<int16_t>(-(framesMixed % 30000));
  }
}

TEST(ChunkedMixerTest, HandsOutEveryFrameInOrderWhateverTheRuns) {
  struct Case {
    const char* what;
    size_t block;
    std::vector<size_t> runs;
  };
  const Case cases[] = {
      {"runs of the block", 64, {64, 64, 64}},
      {"runs shorter than the block", 64, {32, 32, 16, 16, 16, 16}},
      {"runs longer than the block", 64, {128, 256, 64}},
      {"runs that straddle blocks", 64, {48, 48, 48, 100, 1, 3}},
      {"the period changes while playing", 64, {64, 128, 32, 96, 64}},
      {"empty runs", 16, {0, 5, 0, 11, 0}},
      {"a block of one frame", 1, {3, 1, 2}},
  };
  // Each as two float planes (a JACK port's) and as interleaved 16-bit
  // stereo (an ALSA device's).
  for (bool interleaved : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (interleaved ? ", interleaved" : ", planes"));
    framesMixed = 0;
    blocksMixed = 0;
    misplacedBlocks = 0;
    fakeBlockFrames = c.block;
    ChunkedMixer mixer;
    mixer.reset(c.block);
    EXPECT_EQ(mixer.blockFrames(), c.block);
    int expected = 0;
    for (size_t run : c.runs) {
      std::vector<float> left(run + 1, 9.0f), right(run + 1, 9.0f);
      std::vector<int16_t> frames(2 * (run + 1), 9);
      runStart = expected;
      if (interleaved) {
        mixer.renderInterleaved(frames.data(), run, numberFrames);
        for (size_t i = 0; i <= run; ++i) {
          left[i] = frames[2 * i] / 32768.0f;
          right[i] = frames[2 * i + 1] / 32768.0f;
        }
        left[run] = frames[2 * run] == 9 && frames[2 * run + 1] == 9 ? 9.0f : 0.0f;
        right[run] = left[run];
      } else {
        mixer.render(left.data(), right.data(), run, numberFrames);
      }
      for (size_t i = 0; i < run; ++i, ++expected) {
        ASSERT_EQ(left[i] * 32768.0f, expected) << "left, frame " << expected;
        ASSERT_EQ(right[i] * 32768.0f, -expected) << "right, frame " << expected;
      }
      EXPECT_EQ(left[run], 9.0f) << "written past the run";
      EXPECT_EQ(right[run], 9.0f) << "written past the run";
      // Only the blocks that the frames handed out so far need.
      EXPECT_EQ(blocksMixed, static_cast<int>((expected + c.block - 1) / c.block));
    }
    EXPECT_EQ(misplacedBlocks, 0) << "blocks given the wrong offset into their run";
  }
}

TEST(ChunkedMixerTest, NullChannelsDropTheSoundButKeepTheStreamMoving) {
  framesMixed = 0;
  fakeBlockFrames = 64;
  ChunkedMixer mixer;
  mixer.reset(64);
  mixer.render(nullptr, nullptr, 100, numberFrames);
  std::vector<float> left(10), right(10);
  mixer.render(left.data(), right.data(), 10, numberFrames);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(left[i] * 32768.0f, 100 + i) << "frame " << i;
}

TEST(ChunkedMixerTest, ResetDropsWhatWasLeftOfTheLastBlock) {
  framesMixed = 0;
  fakeBlockFrames = 64;
  ChunkedMixer mixer;
  mixer.reset(64);
  std::vector<float> left(64), right(64);
  mixer.render(left.data(), right.data(), 10, numberFrames);
  fakeBlockFrames = 32;
  mixer.reset(32);
  mixer.render(left.data(), right.data(), 1, numberFrames);
  EXPECT_EQ(left[0] * 32768.0f, 64) << "a frame of the old block was handed out after the reset";
}

TEST(ChunkedMixerTest, NothingIsMixedBeforeAReset) {
  blocksMixed = 0;
  ChunkedMixer mixer;
  float left = 9.0f, right = 9.0f;
  mixer.render(&left, &right, 1, numberFrames);
  EXPECT_EQ(blocksMixed, 0);
  EXPECT_EQ(left, 9.0f);
}

}  // namespace

// The mix handed between a server's thread and the watching thread: the
// watcher never takes it in the middle of a render, and the server's thread
// renders nothing until the mix is handed back.
TEST(MixOwnerTest, TheMixChangesHandsOnlyBetweenRenders) {
  MixOwner owner;
  EXPECT_FALSE(owner.beginServerRender()) << "the server's thread rendered before the mix was handed to it";
  owner.giveToServer();
  ASSERT_TRUE(owner.beginServerRender());
  EXPECT_FALSE(owner.takeForWatcher()) << "taken in the middle of a render";
  owner.endServerRender();
  EXPECT_TRUE(owner.takeForWatcher());
  EXPECT_TRUE(owner.takeForWatcher()) << "taken already: still the watcher's";
  EXPECT_FALSE(owner.beginServerRender()) << "the server's thread rendered the watcher's mix";
  owner.giveToServer();
  EXPECT_TRUE(owner.beginServerRender());
  owner.endServerRender();
}

// A hit started while the watcher makes a new connection, and the server
// takes its time to answer (a server busy with late cycles): it is mixed,
// in silence, up to the moment the connection is made, rather than waiting
// for the new connection's first cycle to sound that late.
std::atomic<bool> hitWaiting{false};
void mixTheWaitingHit(int16_t* block, size_t) {
  hitWaiting = false;
  std::fill(block, block + 2 * 16, 0);
}

TEST(MixOwnerTest, AHitStartedWhileTheServerIsSlowToAnswerDoesNotWaitForIt) {
  ChunkedMixer mixer;
  mixer.reset(16);
  MixOwner owner;
  owner.giveToServer();
  int64_t runStartNs = 0;
  std::atomic<bool> serverGone{true};
  WatcherWake watcher;
  int connection = 1;
  bool adopted = false;
  watcher.reconnect(
      {"the server went away", "the server"}, {mixer, owner, runStartNs, 48000, mixTheWaitingHit}, serverGone,
      [&] {
        hitWaiting = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return &connection;
      },
      [&](int*) {
        adopted = true;
        EXPECT_FALSE(hitWaiting) << "the hit waits for the new connection's first cycle";
      });
  EXPECT_TRUE(adopted);
  EXPECT_TRUE(owner.beginServerRender()) << "the mix was not handed back";
}
