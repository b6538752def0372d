// The lock that keeps the library's voices to one thread: a voice operation
// holding it and the mixing thread's tapped blocks never overlap.

#include "mixerLock.h"
#include "recordingTap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> voiceOperationUnderway{false};
std::atomic<int> blocksTapped{0};
std::atomic<int> blocksDuringOperation{0};

void noteBlock(const int16_t*, unsigned long) {
  ++blocksTapped;
  if (voiceOperationUnderway.load()) ++blocksDuringOperation;
}

// A stand-in for a voice operation: long enough that a block handed on
// without the lock lands inside it many times over in a run.
void holdLikeAVoiceOperation() {
  const MixerLock lock;
  voiceOperationUnderway.store(true);
  for (volatile int spin = 0; spin < 2000; ++spin) {
  }
  voiceOperationUnderway.store(false);
}

TEST(MixerLockTest, NoBlockIsTappedWhileAVoiceOperationHoldsTheLock) {
  setMixedBlockTap(noteBlock);
  std::atomic<bool> done{false};
  std::thread mixing([&] {
    static const int16_t block[2 * 64] = {};
    while (!done.load()) tapMixedBlock(block, 64);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  int operations = 0;
  while (std::chrono::steady_clock::now() < until || blocksTapped.load() < 1000) {
    holdLikeAVoiceOperation();
    ++operations;
  }
  done.store(true);
  mixing.join();
  setMixedBlockTap(nullptr);
  EXPECT_GT(operations, 0);
  EXPECT_EQ(blocksDuringOperation.load(), 0)
      << blocksTapped.load() << " blocks tapped, " << operations << " voice operations";
}

// The lock is taken again by the thread that holds it (Sound::playAt around
// Sound::play, a server driver around mixAndTap) without waiting for itself.
TEST(MixerLockTest, TheHolderTakesItAgain) {
  std::thread holder([] {
    const MixerLock outer;
    const MixerLock inner;
    setMixedBlockTap(noteBlock);
    static const int16_t block[2 * 64] = {};
    const int before = blocksTapped.load();
    tapMixedBlock(block, 64);
    EXPECT_EQ(blocksTapped.load(), before + 1);
    setMixedBlockTap(nullptr);
  });
  holder.join();
}

}  // namespace
