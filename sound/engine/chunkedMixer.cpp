/*
 * Both render calls copy runs out of one stored block, which nextRun refills through the mix
 * callback; used_ carries the position between calls, so a request may end mid-block.
 */
#include "chunkedMixer.h"

#include <algorithm>

namespace {

const size_t CHANNELS = 2;
const float FULL_SCALE = 32768.0f;

}  // namespace

void ChunkedMixer::reset(size_t blockFrames) {
  blockFrames_ = blockFrames;
  block_.assign(blockFrames * CHANNELS, 0);
  // Counts as used up, so the first run mixes a fresh block.
  used_ = blockFrames;
}

const int16_t* ChunkedMixer::nextRun(size_t done, size_t left, Mix mix, size_t& run) {
  if (used_ == blockFrames_) {
    mix(block_.data(), done);
    used_ = 0;
  }
  const int16_t* from = block_.data() + used_ * CHANNELS;
  // With blocks of 64 frames, a request for 100 gets runs of 64 and 36, leaving 28 for the next
  // call.
  run = std::min(blockFrames_ - used_, left);
  used_ += run;
  return from;
}

void ChunkedMixer::render(float* left, float* right, size_t frames, Mix mix) {
  // Without a block size every run would be empty and the loop endless.
  if (blockFrames_ == 0) return;
  size_t done = 0;
  while (done < frames) {
    size_t run = 0;
    const int16_t* from = nextRun(done, frames - done, mix, run);
    if (left && right) {
      for (size_t i = 0; i < run; ++i) {
        left[done + i] = from[CHANNELS * i] / FULL_SCALE;
        right[done + i] = from[CHANNELS * i + 1] / FULL_SCALE;
      }
    }
    done += run;
  }
}

void ChunkedMixer::renderInterleaved(int16_t* out, size_t frames, Mix mix) {
  if (blockFrames_ == 0) return;
  size_t done = 0;
  while (done < frames) {
    size_t run = 0;
    const int16_t* from = nextRun(done, frames - done, mix, run);
    std::copy(from, from + CHANNELS * run, out + CHANNELS * done);
    done += run;
  }
}
