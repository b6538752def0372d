#include "recordingTap.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "mixerLock.h"

namespace {

std::atomic<mixedBlockTap> blockTap{nullptr};
std::atomic<unsigned> blockRate{0};
// Set once the ring-out has taken the mixing over. The drivers look at it
// under the MixerLock, which the ring-out takes after setting it: a block
// under way when the ring-out begins reaches the tap before the ring does,
// and none is mixed by a driver after.
std::atomic<bool> ringingOut{false};

}  // namespace

void setMixedBlockTap(mixedBlockTap tap) { blockTap.store(tap, std::memory_order_release); }

unsigned mixedBlockRate() { return blockRate.load(std::memory_order_acquire); }

void setMixedBlockRate(unsigned rate) { blockRate.store(rate, std::memory_order_release); }

// The tap runs under the lock too: the takes' clock reads voice positions
// in it (recorder.h).
void tapMixedBlock(const int16_t* samples, unsigned long frames) {
  const MixerLock lock;
  if (ringingOut.load()) return;
  if (mixedBlockTap tap = blockTap.load(std::memory_order_acquire)) tap(samples, frames);
}

bool mixAndTap(int16_t* block, unsigned long frames) {
  const MixerLock lock;
  if (ringingOut.load()) {
    std::fill(block, block + 2 * frames, 0);
    return false;
  }
  _mix_some_samples(reinterpret_cast<uintptr_t>(block), 0, TRUE);
  if (mixedBlockTap tap = blockTap.load(std::memory_order_acquire)) tap(block, frames);
  return true;
}

void ringOutIntoTap(int ms) {
  const unsigned rate = mixedBlockRate();
  if (ms <= 0 || rate == 0 || !digi_driver || !digi_driver->buffer_size || ringingOut.exchange(true)) return;
  // Waits out the block a driver may be mixing now; every later one sees
  // the ring-out and gives silence.
  { const MixerLock lock; }
  const mixedBlockTap tap = blockTap.load(std::memory_order_acquire);
  const unsigned long blockFrames = static_cast<unsigned long>(digi_driver->buffer_size());
  if (!tap || blockFrames == 0) return;
  auto sounding = [] {
    for (int voice = 0; voice < digi_driver->voices; ++voice) {
      if (_mixer_get_position(voice) >= 0) return true;
    }
    return false;
  };
  std::vector<int16_t> block(2 * blockFrames);
  unsigned long left = static_cast<unsigned long>(static_cast<uint64_t>(rate) * ms / 1000);
  // The lock is let go between blocks, so that a driver's mixing thread
  // waits for one block at most before it gives its device silence.
  while (left > 0) {
    const MixerLock lock;
    if (!sounding()) break;
    _mix_some_samples(reinterpret_cast<uintptr_t>(block.data()), 0, TRUE);
    const unsigned long frames = std::min(left, blockFrames);
    tap(block.data(), frames);
    left -= frames;
  }
}
